#pragma once
// Releases and the readiness checklist (rules and results).
#include <cstdint>
#include <optional>
#include <string>

#include "db/table.hpp"
#include "models/enums.hpp"

namespace corvalane::models {

// Table "releases".
struct Release : db::RowBase {
    Uuid project_id;
    ReleaseType release_type{};
    std::string title;
    std::optional<Date> release_date;
    std::optional<std::string> distributor;
    std::optional<std::string> isrc;
    std::optional<std::string> upc;
    ExplicitStatus explicit_status = ExplicitStatus::NOT_SET;
    std::optional<Uuid> artwork_asset_version_id;  // pointer to an "asset_versions" row, not a foreign key
    std::optional<std::string> description;
    ReleaseStatus status = ReleaseStatus::DRAFT;  // no operation of the system changes it
    // plain text: "not_started" until the first evaluation, then "blocking", "warning" or "ready"
    // as summarised by the checklist engine
    std::string readiness_status = "not_started";
};

// Table "checklist_rules".
struct ChecklistRule : db::RowBase {
    std::optional<ReleaseType> release_type;  // the release type the rule applies to; absent means every type
    ChecklistCategory category{};
    std::string code;
    std::string description;
    ChecklistSeverity severity{};
    bool is_active = true;  // only active rules are evaluated
    bool is_system_default = true;
};

// Table "checklist_results".
struct ChecklistResult : db::RowBase {
    Uuid release_id;
    Uuid rule_id;
    ChecklistStatus status{};
    std::optional<std::string> detail;
    std::optional<std::string> recommended_action;
    Timestamp evaluated_at;
    std::optional<Uuid> waived_by;
    std::optional<std::string> waived_reason;
};

}  // namespace corvalane::models

namespace corvalane::db {
template <>
const Table<models::Release>& table_of<models::Release>();
template <>
const Table<models::ChecklistRule>& table_of<models::ChecklistRule>();
template <>
const Table<models::ChecklistResult>& table_of<models::ChecklistResult>();
}  // namespace corvalane::db
