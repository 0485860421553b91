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

models::AuditEvent log_event(db::Session& session, const std::string& event_type, const std::string& summary,
                             EventOptions options = {});

}  // namespace corvalane::services::audit
