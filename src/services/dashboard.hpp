#pragma once
// The dashboard's summary of the producer's work, computed afresh on every visit from a handful
// of aggregate queries (their cost does not grow with one query per row).
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "db/session.hpp"
#include "models/all.hpp"

namespace corvalane::services::dashboard {

// Projects in these states are not active; every other state is.
inline constexpr std::array<models::ProjectState, 3> INACTIVE_STATES = {
    models::ProjectState::RELEASED, models::ProjectState::ARCHIVED, models::ProjectState::ON_HOLD};

bool is_active(models::ProjectState state);

inline constexpr size_t ACTIVE_PROJECTS_LIMIT = 8;
inline constexpr size_t RELEASES_LIMIT = 8;
inline constexpr size_t DEADLINES_LIMIT = 10;
inline constexpr int DEADLINE_WINDOW_DAYS = 14;
inline constexpr size_t RIGHTS_LIMIT = 8;
inline constexpr size_t VERSIONS_LIMIT = 8;
inline constexpr size_t FINDINGS_LIMIT = 8;
inline constexpr size_t DRAFTS_LIMIT = 8;
inline constexpr size_t IMPORTS_LIMIT = 5;

struct DashboardSummary {
    int64_t active_project_count = 0;
    int64_t release_attention_count = 0;
    int64_t deadline_count = 0;
    int64_t unconfirmed_rights_count = 0;
    // State value and count, in order of each state's first project in storage order.
    std::vector<std::pair<std::string, int64_t>> projects_by_stage;
    std::vector<models::Project> active_projects;
    std::vector<models::Release> releases_needing_attention;
    std::vector<models::Deadline> upcoming_deadlines;
    std::vector<models::Project> unconfirmed_rights_projects;
    std::vector<models::AssetVersion> recent_versions;
    std::vector<models::ScannerFinding> recent_findings;
    std::vector<models::MarketingDraft> marketing_tasks;
    std::vector<models::AnalyticsImport> recent_analytics_imports;
    std::optional<models::BackupRecord> last_backup;
};

// Reads only. `today` is the first day of the deadline window (the computer's local date).
DashboardSummary build_summary(db::Session& session, const Date& today = local_today());

// Names of the rows the summary's lists point at, loaded in one query per table for the ids the
// lists hold: project titles, artist names, asset slots of the versions, analytics sources.
struct SummaryNames {
    std::map<Uuid, models::Project> projects;
    std::map<Uuid, std::string> artists;
    std::map<Uuid, models::Asset> assets;
    std::map<Uuid, std::string> sources;
};
SummaryNames summary_names(db::Session& session, const DashboardSummary& summary);

// The summary with the names of its lists, built once per change of the database and day and
// shared by the pages that show it.
struct CurrentDashboard {
    DashboardSummary summary;
    SummaryNames names;
};
std::shared_ptr<const CurrentDashboard> current_dashboard(db::Session& session, const Date& today = local_today());

// What a new installation lacks: the first steps the dashboard offers until each is done.
struct FirstSteps {
    bool has_artist = false;
    bool has_project = false;
    bool has_scanner_root = false;
    bool demo_loaded = false;
    bool all_done() const { return has_artist && has_project && has_scanner_root; }
};
FirstSteps first_steps(db::Session& session);

}  // namespace corvalane::services::dashboard
