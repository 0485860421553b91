#pragma once
// The release readiness checklist: thirty fixed rules, each a small lookup in the confirmed data
// of a release and its project, stored as one result per rule and condensed into the release's
// readiness ("ready", "warning" or "blocking").
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.hpp"
#include "db/session.hpp"
#include "models/assets.hpp"
#include "models/catalog.hpp"
#include "models/release.hpp"
#include "services/rights.hpp"

namespace corvalane::services::checklist {

inline constexpr std::array<int64_t, 6> VALID_SAMPLE_RATES = {44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr std::array<int64_t, 3> VALID_BIT_DEPTHS = {16, 24, 32};

// Everything the rules read, loaded once per evaluation with a handful of queries.
struct ReleaseFacts {
    models::Release release;
    models::Project project;
    // The current version of the project's first slot of each type the rules look at.
    std::optional<models::AssetVersion> master, instrumental, clean_version, acapella, stems, artwork;
    std::optional<models::AudioAnalysis> master_analysis;
    int64_t contributors = 0;
    int64_t approved_contributors = 0;
    std::vector<rights::RightsShareValidation> shares;
    bool has_campaign = false;
    bool has_short_form_asset = false;
    bool has_smart_link_asset = false;
};

enum class Verdict { SATISFIED, NOT_SATISFIED, NOT_APPLICABLE };

struct RuleOutcome {
    Verdict verdict;
    std::string detail;
    std::string action;  // empty: no recommended action
};

struct RuleDefinition {
    std::string_view code;
    models::ChecklistCategory category;
    std::string_view description;
    models::ChecklistSeverity severity;
    RuleOutcome (*check)(const ReleaseFacts&);
    std::optional<models::ReleaseType> release_type;
};

extern const std::array<RuleDefinition, 30> DEFAULT_RULES;

// The definition of a rule code, or nullptr for a code that is not one of the thirty.
const RuleDefinition* find_rule_definition(std::string_view code);

// Reads what the rules need about the release and its project; raises ValueError "Release has
// no associated project." when the project does not exist.
ReleaseFacts load_release_facts(db::Session& session, const models::Release& release);

// Inserts each default rule whose code is not stored yet; stored rules are never changed.
void seed_default_rules(db::Session& session);

// Replaces the release's results by a fresh evaluation, sets its readiness and writes
// "release.readiness_evaluated". Returns the new results in evaluation order.
std::vector<models::ChecklistResult> evaluate_release(db::Session& session, models::Release& release,
                                                      const std::optional<Uuid>& user_id = std::nullopt);

// "blocking" when any result blocks, else "warning" when any warns or failed, else "ready".
std::string summarize_status(const std::vector<models::ChecklistResult>& results);

// Marks the result waived by the user for the reason (stored exactly as given) and writes
// "release.checklist_waived". The release's readiness is left to the caller.
models::ChecklistResult& waive_result(db::Session& session, models::ChecklistResult& result, const Uuid& user_id,
                                      const std::string& reason);

}  // namespace corvalane::services::checklist
