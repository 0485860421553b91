#pragma once
// The append-only audit log: one event per change of state or security-relevant action, written
// in the caller's unit of work.
#include <optional>
#include <string>

#include "db/session.hpp"
#include "models/system.hpp"

namespace corvalane::services::audit {

struct EventOptions {
    std::optional<Uuid> user_id;
    std::optional<Uuid> device_id;
    std::optional<std::string> entity_type;
    std::optional<Uuid> entity_id;
    db::Json metadata = db::Json::object();
    std::optional<std::string> ip_address;
};

// Options for an event about one record, done by the given user.
inline EventOptions about(const std::optional<Uuid>& user_id, const std::string& entity_type, const Uuid& entity_id,
                          db::Json metadata = db::Json::object()) {
    EventOptions options;
    options.user_id = user_id;
    options.entity_type = entity_type;
    options.entity_id = entity_id;
    options.metadata = std::move(metadata);
    return options;
}

models::AuditEvent log_event(db::Session& session, const std::string& event_type, const std::string& summary,
                             EventOptions options = {});

}  // namespace corvalane::services::audit
