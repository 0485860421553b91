/*
 * Builds one audit event stamped with the current UTC time from the caller's options, stores it
 * and returns the stored copy.
 */
#include "services/audit.hpp"

#include "db/orm.hpp"

namespace corvalane::services::audit {

models::AuditEvent log_event(db::Session& session, const std::string& event_type, const std::string& summary,
                             EventOptions options) {
    models::AuditEvent event;
    event.occurred_at = utcnow();
    event.user_id = options.user_id;
    event.device_id = options.device_id;
    event.event_type = event_type;
    event.entity_type = std::move(options.entity_type);
    event.entity_id = options.entity_id;
    event.summary = summary;
    // Null metadata is stored as an empty JSON object, so the column never holds null.
    event.event_metadata = options.metadata.is_null() ? db::Json::object() : std::move(options.metadata);
    event.ip_address = std::move(options.ip_address);
    db::insert(session, event);
    return event;
}

}  // namespace corvalane::services::audit
