#pragma once
// Releases: creation (evaluated at once), the release details a producer records, the readiness
// after a waiver, and the read models of the release pages.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "db/session.hpp"
#include "models/catalog.hpp"
#include "models/release.hpp"

namespace corvalane::services::releases {

// An ISRC as two letters, three letters or digits, two digits and five digits, with or without
// hyphens and in any letter case, normalised to its twelve characters in capitals; none when the
// text is not one.
std::optional<std::string> normalize_isrc(std::string_view text);

// A UPC (12 digits) or EAN (13 digits) whose check digit is right, blanks around it dropped.
std::optional<std::string> normalize_upc(std::string_view text);

// Inserts the release for the project and evaluates it for the user.
models::Release create_release(db::Session& session, const Uuid& project_id, const std::string& title,
                               models::ReleaseType release_type, const std::optional<Uuid>& user_id);

// The details recorded on the release page; an empty text is stored as none.
struct ReleaseDetails {
    std::optional<Date> release_date;
    std::optional<std::string> distributor;
    std::optional<std::string> isrc;
    std::optional<std::string> upc;
    std::optional<std::string> description;
    models::ExplicitStatus explicit_status = models::ExplicitStatus::NOT_SET;
};

// Stores the details, writes "release.updated" naming the fields that changed (none when nothing
// did), and evaluates the release again.
void update_release_details(db::Session& session, models::Release& release, const ReleaseDetails& details,
                            const Uuid& user_id);

// Waives the result for the user and sets the release's readiness from all its stored results;
// returns the release's id.
Uuid waive_and_summarize(db::Session& session, models::ChecklistResult& result, const Uuid& user_id,
                         const std::string& reason);

// Every release, newest first, with the working title of its project.
std::vector<std::pair<models::Release, std::string>> list_releases(db::Session& session);

// One checklist line: the rule and its result.
struct ChecklistLine {
    models::ChecklistRule rule;
    models::ChecklistResult result;
};

// The release's results in evaluation order, each with its rule (results whose rule is gone are
// left out).
std::vector<ChecklistLine> checklist_lines(db::Session& session, const Uuid& release_id);

}  // namespace corvalane::services::releases
