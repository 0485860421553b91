#pragma once
// The assistant tools: plain functions over the caller's unit of work that read the catalogue, or
// create drafts, and answer plain JSON data. Nothing here deletes, publishes, sends or touches a
// file. Ids are read as UUIDs (a malformed one raises ValueError); a well-formed id that names
// nothing answers null. Type values outside their enumeration raise ValueError.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/time.hpp"
#include "db/session.hpp"
#include "db/table.hpp"

namespace corvalane::mcp::tools {

using Json = db::Json;

// Project states outside which a project counts as active (stored names).
inline constexpr std::array<std::string_view, 3> INACTIVE_STATES = {"RELEASED", "ARCHIVED", "ON_HOLD"};

Json search_projects(db::Session& session, const std::string& query);
Json get_project(db::Session& session, const std::string& project_id);
Json list_active_projects(db::Session& session);
Json list_recent_versions(db::Session& session, int64_t limit = 10);
Json find_missing_assets(db::Session& session);
Json check_release_readiness(db::Session& session, const std::string& release_id);
Json list_upcoming_deadlines(db::Session& session, int64_t days = 30, const Date& today = local_today());
Json search_catalog_by_mood(db::Session& session, const std::string& mood);
Json search_catalog_by_bpm(db::Session& session, double min_bpm, double max_bpm);
Json search_catalog_by_key(db::Session& session, const std::string& musical_key);
Json get_marketing_plan(db::Session& session, const std::string& project_id);
Json create_marketing_draft(db::Session& session, const std::string& project_id, const std::string& draft_type);
Json create_release_checklist_draft(db::Session& session, const std::string& project_id,
                                    const std::string& release_type, const std::string& title);
Json create_sync_pitch_draft(db::Session& session, const std::string& project_id);

}  // namespace corvalane::mcp::tools
