/*
 * Judges a release's readiness against a fixed table of thirty rule definitions.
 * load_release_facts gathers everything the checks read into one ReleaseFacts. Each check is a
 * function from those facts to a RuleOutcome holding a verdict, a detail and an optional action.
 * evaluate_release seeds any missing rules into checklist_rules, picks the active rules for the
 * release type, replaces the release's stored results, maps each verdict to a status, then writes
 * the summary status and an audit event. waive_result overrides a single stored result afterwards.
 */
#include "services/checklist.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/errors.hpp"
#include "db/orm.hpp"
#include "models/marketing.hpp"
#include "services/audit.hpp"

namespace corvalane::services::checklist {

using models::AssetType;
using models::ChecklistCategory;
using models::ChecklistResult;
using models::ChecklistRule;
using models::ChecklistSeverity;
using models::ChecklistStatus;
using models::ReleaseType;

namespace {

// ---- outcomes -------------------------------------------------------------------------------

RuleOutcome satisfied_if(bool ok, std::string detail, std::string action = "") {
    // The detail text is the same whichever way the test goes. The action is carried even when the
    // verdict is SATISFIED, and evaluate_release stores any non-empty action, so a passed result
    // can still recommend one.
    return {ok ? Verdict::SATISFIED : Verdict::NOT_SATISFIED, std::move(detail), std::move(action)};
}
RuleOutcome satisfied(std::string detail, std::string action = "") {
    return {Verdict::SATISFIED, std::move(detail), std::move(action)};
}
RuleOutcome unsatisfied(std::string detail, std::string action = "") {
    return {Verdict::NOT_SATISFIED, std::move(detail), std::move(action)};
}
// NOT_APPLICABLE is stored by evaluate_release as WAIVED, so such a rule never counts toward a
// warning or a block.
RuleOutcome not_applicable(std::string detail, std::string action = "") {
    return {Verdict::NOT_APPLICABLE, std::move(detail), std::move(action)};
}

// Present and not the empty string (blanks count as text).
bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// "{label}: '{value}'." with `missing` in place of an empty value, satisfied when there is one.
RuleOutcome text_recorded(const std::optional<std::string>& value, const std::string& label, const std::string& missing,
                          std::string action) {
    // For example, genre "Pop" gives "Genre: 'Pop'." and passes. An unset or empty genre gives
    // "Genre: 'not set'." and fails. A value of only spaces passes.
    const bool ok = has_text(value);
    return satisfied_if(ok, label + ": '" + (ok ? *value : missing) + "'.", std::move(action));
}

// A rule that only looks whether the project has a current version of one type.
RuleOutcome registered(bool present, const char* yes, const char* no, const char* action) {
    // The satisfied outcome has no action; only the missing case carries one.
    return present ? satisfied(yes) : unsatisfied(no, action);
}

bool release_type_is(const ReleaseFacts& f, std::initializer_list<ReleaseType> types) {
    return std::find(types.begin(), types.end(), f.release.release_type) != types.end();
}

// ---- the audio rules ------------------------------------------------------------------------

RuleOutcome master_approved(const ReleaseFacts& f) {
    // Only the current master version's approval counts. A missing master and an unapproved one
    // give the same outcome.
    if (f.master && f.master->approval_status == models::ApprovalStatus::APPROVED)
        return satisfied("An approved current master is registered.");
    return unsatisfied("No approved master is registered.", "Register and approve a master under Assets.");
}

RuleOutcome master_wav_exists(const ReleaseFacts& f) {
    if (!f.master) return unsatisfied("No current master registered.", "Register a WAV master under Assets.");
    std::string name = f.master->original_filename;
    // The name is compared in lower case, so "Mix.WAV" passes, while the detail quotes the name as
    // stored.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.ends_with(".wav")) return satisfied("Current master is a WAV file.");
    return unsatisfied("Current master is '" + f.master->original_filename + "', not a WAV.", "Register a WAV master.");
}

RuleOutcome valid_sample_rate(const ReleaseFacts& f) {
    // A master, an analysis and a sample rate are all required. Without any of them the rule is
    // not applicable, so it ends up WAIVED rather than warning.
    if (!f.master || !f.master_analysis || !f.master_analysis->sample_rate)
        return not_applicable("Sample rate unknown (no analysis available).",
                              "Register a master and let Corvalane analyze it.");
    const int64_t rate = *f.master_analysis->sample_rate;
    // This needs an exact integer match against VALID_SAMPLE_RATES; a nearby value does not pass.
    const bool ok = std::find(VALID_SAMPLE_RATES.begin(), VALID_SAMPLE_RATES.end(), rate) != VALID_SAMPLE_RATES.end();
    return satisfied_if(ok, "Master sample rate: " + std::to_string(rate) + " Hz.",
                        "Deliver a standard sample rate (44.1/48/88.2/96 kHz).");
}

RuleOutcome valid_bit_depth(const ReleaseFacts& f) {
    if (!f.master || !f.master_analysis || !f.master_analysis->bit_depth)
        return not_applicable("Bit depth unknown (no analysis available).",
                              "Register a master and let Corvalane analyze it.");
    // Checked the same way as the sample rate: missing data is not applicable, and otherwise the
    // depth must be an exact member of VALID_BIT_DEPTHS.
    const int64_t depth = *f.master_analysis->bit_depth;
    const bool ok = std::find(VALID_BIT_DEPTHS.begin(), VALID_BIT_DEPTHS.end(), depth) != VALID_BIT_DEPTHS.end();
    return satisfied_if(ok, "Master bit depth: " + std::to_string(depth) + "-bit.", "Deliver 16/24/32-bit audio.");
}

RuleOutcome instrumental_exists(const ReleaseFacts& f) {
    // Required only for streaming singles, EPs, albums and remixes.
    if (!release_type_is(f, {ReleaseType::STREAMING_SINGLE, ReleaseType::EP, ReleaseType::ALBUM, ReleaseType::REMIX}))
        return not_applicable("Instrumental not required for this release type.");
    return registered(f.instrumental.has_value(), "Instrumental is registered.", "No instrumental registered.",
                      "Register an instrumental under Assets.");
}

RuleOutcome clean_version_exists(const ReleaseFacts& f) {
    // Any explicit status other than EXPLICIT, including NOT_SET, makes the clean version not
    // applicable.
    if (f.project.explicit_status != models::ExplicitStatus::EXPLICIT)
        return not_applicable("Clean version not required (release is not marked explicit).");
    return registered(f.clean_version.has_value(), "Clean version is registered.",
                      "Release is explicit but no clean version is registered.",
                      "Register a clean version under Assets.");
}

RuleOutcome acapella_exists(const ReleaseFacts& f) {
    // Required only for sync pitches and remixes.
    if (!release_type_is(f, {ReleaseType::SYNC_PITCH, ReleaseType::REMIX}))
        return not_applicable("Acapella not required for this release type.");
    return registered(f.acapella.has_value(), "Acapella is registered.", "No acapella registered.",
                      "Register an acapella under Assets.");
}

RuleOutcome stems_exist(const ReleaseFacts& f) {
    // Required only for sync pitches and client deliveries.
    if (!release_type_is(f, {ReleaseType::SYNC_PITCH, ReleaseType::CLIENT_DELIVERY}))
        return not_applicable("Stem package not required for this release type.");
    return registered(f.stems.has_value(), "Stem package is registered.", "No stem package registered.",
                      "Register a stems package under Assets.");
}

// ---- the metadata rules ---------------------------------------------------------------------

RuleOutcome final_title_exists(const ReleaseFacts& f) {
    return text_recorded(f.project.final_title, "Final title", "not set", "Set the final title on the project.");
}

RuleOutcome artist_exists(const ReleaseFacts& f) {
    // This checks only that an artist id is set, not that the artist row exists. The detail text
    // is the same whether it passes or fails.
    return satisfied_if(f.project.artist_id.has_value(), "Primary artist assignment.",
                        "Assign a primary artist to the project.");
}

RuleOutcome featured_artists_confirmed(const ReleaseFacts& f) {
    // Judged by the same split_confirmed flag as rights.splits_confirmed, but only when featured
    // artists are listed.
    if (f.project.featured_artists.empty()) return not_applicable("No featured artists on this release.");
    return satisfied_if(f.project.split_confirmed,
                        std::to_string(f.project.featured_artists.size()) + " featured artist(s) listed.",
                        "Confirm splits with featured artists.");
}

RuleOutcome genre_exists(const ReleaseFacts& f) {
    return text_recorded(f.project.genre, "Genre", "not set", "Set a genre on the project.");
}

RuleOutcome language_exists(const ReleaseFacts& f) {
    return text_recorded(f.project.language, "Language", "not set", "Set a language on the project.");
}

RuleOutcome explicit_status_set(const ReleaseFacts& f) {
    // The detail names the stored value of the status even when it is NOT_SET and the rule fails.
    return satisfied_if(f.project.explicit_status != models::ExplicitStatus::NOT_SET,
                        "Explicit status: " + db::value_str(f.project.explicit_status) + ".",
                        "Set explicit/clean status on the project.");
}

RuleOutcome contributors_entered(const ReleaseFacts& f) {
    const bool ok = f.contributors > 0;
    return satisfied_if(ok, ok ? "Contributors recorded." : "No contributors recorded.",
                        "Add writers/producers/performers under Rights.");
}

RuleOutcome rights_shares_validated(const ReleaseFacts& f) {
    // Having no shares at all fails rather than being not applicable.
    if (f.shares.empty())
        return unsatisfied("No rights shares recorded.", "Add master and composition rights shares under Rights.");
    bool ok = true;
    std::string detail;
    for (const auto& entry : f.shares) {
        // Passes only if every share type totals exactly 100 and is fully confirmed. The detail
        // joins one sentence per type with "; ": the entry's warning when it has one, otherwise
        // the confirmation sentence.
        ok = ok && entry.is_exactly_100 && entry.all_confirmed;
        if (!detail.empty()) detail += "; ";
        detail += entry.warning ? *entry.warning : db::value_str(entry.share_type) + " shares confirmed at 100%.";
    }
    return satisfied_if(ok, detail, "Reconcile and confirm rights shares so each type totals exactly 100%.");
}

RuleOutcome distributor_recorded(const ReleaseFacts& f) {
    // Social-only releases skip the distributor; every other type needs one recorded.
    if (f.release.release_type == ReleaseType::SOCIAL_ONLY)
        return not_applicable("Distributor not applicable for a social-only release.");
    return text_recorded(f.release.distributor, "Distributor", "not set", "Record the distributor for this release.");
}

RuleOutcome isrc_status_recorded(const ReleaseFacts& f) {
    // Social-only releases skip the ISRC, as they do the distributor.
    if (f.release.release_type == ReleaseType::SOCIAL_ONLY)
        return not_applicable("ISRC not applicable for a social-only release.");
    return text_recorded(f.release.isrc, "ISRC", "not recorded", "Record an ISRC for this release.");
}

RuleOutcome upc_status_recorded(const ReleaseFacts& f) {
    // Required only for EPs, albums and streaming singles.
    if (!release_type_is(f, {ReleaseType::EP, ReleaseType::ALBUM, ReleaseType::STREAMING_SINGLE}))
        return not_applicable("UPC not applicable for this release type.");
    return text_recorded(f.release.upc, "UPC", "not recorded", "Record a UPC for this release.");
}

// ---- the rights rules -----------------------------------------------------------------------

RuleOutcome splits_confirmed(const ReleaseFacts& f) {
    return satisfied_if(f.project.split_confirmed, "Split confirmation flag.",
                        "Confirm splits with all contributors under Rights.");
}

RuleOutcome sample_clearance_resolved(const ReleaseFacts& f) {
    // Each of the four statuses is handled. UNRESOLVED, and any value outside the cases, falls
    // through to the unresolved outcome below the switch.
    switch (f.project.sample_clearance_status) {
        case models::ClearanceStatus::NOT_APPLICABLE:
            return not_applicable("No sample clearance required.");
        case models::ClearanceStatus::CLEARED:
            return satisfied("Sample clearance resolved (cleared).");
        case models::ClearanceStatus::DENIED:
            // A denial is NOT_SATISFIED; with the rule's default BLOCKING severity it is stored as
            // BLOCKING.
            return unsatisfied("Sample clearance was DENIED.",
                               "This release cannot proceed with a denied sample clearance.");
        case models::ClearanceStatus::UNRESOLVED:
            break;
    }
    return unsatisfied("Sample clearance is unresolved.", "Resolve sample clearance under Rights.");
}

RuleOutcome master_owner_recorded(const ReleaseFacts& f) {
    return text_recorded(f.project.master_owner, "Master owner", "not set", "Record the master owner.");
}

RuleOutcome composition_owner_recorded(const ReleaseFacts& f) {
    return text_recorded(f.project.composition_owner, "Composition owner", "not set", "Record the composition owner.");
}

RuleOutcome collaborator_approval_recorded(const ReleaseFacts& f) {
    // With no contributors the rule is not applicable. Otherwise all of them must be approved: for
    // example, 2 of 3 gives "2/3 collaborators approved." and fails.
    if (f.contributors == 0) return not_applicable("No collaborators to approve.");
    return satisfied_if(
        f.approved_contributors == f.contributors,
        std::to_string(f.approved_contributors) + "/" + std::to_string(f.contributors) + " collaborators approved.",
        "Record collaborator approval under Rights.");
}

// ---- the marketing rules --------------------------------------------------------------------

RuleOutcome cover_artwork_exists(const ReleaseFacts& f) {
    const bool ok = f.artwork.has_value();
    return satisfied_if(ok, ok ? "Cover artwork registered." : "No cover artwork registered.",
                        "Register cover artwork under Assets.");
}

RuleOutcome release_description_exists(const ReleaseFacts& f) {
    const bool ok = has_text(f.release.description);
    return satisfied_if(ok, ok ? "Release description present." : "No release description.",
                        "Write a release description.");
}

RuleOutcome release_date_exists(const ReleaseFacts& f) {
    const bool ok = f.release.release_date.has_value();
    return satisfied_if(ok, ok ? "Release date set." : "No release date set.", "Set a release date.");
}

RuleOutcome campaign_exists(const ReleaseFacts& f) {
    return satisfied_if(f.has_campaign,
                        f.has_campaign ? "Marketing campaign exists." : "No marketing campaign created.",
                        "Create a marketing campaign.");
}

RuleOutcome short_form_asset_exists(const ReleaseFacts& f) {
    const bool ok = f.has_short_form_asset;
    return satisfied_if(ok, ok ? "At least one short-form asset exists." : "No short-form content asset yet.",
                        "Add a short-form content asset under Marketing.");
}

RuleOutcome smart_link_status_recorded(const ReleaseFacts& f) {
    // has_smart_link_asset comes from a content title containing "smart link", whatever the
    // content type.
    if (f.has_smart_link_asset) return satisfied("Smart-link status recorded.");
    return unsatisfied("Smart-link status not recorded.",
                       "Add a 'Smart Link' content asset under Marketing (mark not applicable if none is used).");
}

// Shorthands so that each row of DEFAULT_RULES fits the table.
constexpr auto AUDIO = ChecklistCategory::AUDIO;
constexpr auto METADATA = ChecklistCategory::METADATA;
constexpr auto RIGHTS = ChecklistCategory::RIGHTS;
constexpr auto MARKETING = ChecklistCategory::MARKETING;
constexpr auto BLOCKING = ChecklistSeverity::BLOCKING;
constexpr auto RECOMMENDED = ChecklistSeverity::RECOMMENDED;
constexpr auto WARNING = ChecklistSeverity::WARNING;

}  // namespace

// Each row holds a code, category, description, default severity, check, and release type (empty
// means any). Stored rules are linked to their check by the code alone, through
// find_rule_definition. Renaming a code here leaves the old stored rule with no result and seeds a
// new one.
const std::array<RuleDefinition, 30> DEFAULT_RULES = {{
    {"audio.master_approved", AUDIO, "Approved master exists", BLOCKING, master_approved, {}},
    {"audio.master_wav_exists", AUDIO, "WAV master exists", RECOMMENDED, master_wav_exists, {}},
    {"audio.valid_sample_rate", AUDIO, "Valid sample rate", WARNING, valid_sample_rate, {}},
    {"audio.valid_bit_depth", AUDIO, "Valid bit depth", WARNING, valid_bit_depth, {}},
    {"audio.instrumental_exists", AUDIO, "Instrumental exists when required", RECOMMENDED, instrumental_exists, {}},
    {"audio.clean_version_exists", AUDIO, "Clean version exists when required", BLOCKING, clean_version_exists, {}},
    {"audio.acapella_exists", AUDIO, "Acapella exists when required", RECOMMENDED, acapella_exists, {}},
    {"audio.stems_exist", AUDIO, "Stem package exists when required", RECOMMENDED, stems_exist, {}},
    {"metadata.final_title_exists", METADATA, "Final title exists", BLOCKING, final_title_exists, {}},
    {"metadata.artist_exists", METADATA, "Artist exists", BLOCKING, artist_exists, {}},
    {"metadata.featured_artists_confirmed",
     METADATA,
     "Featured artists confirmed",
     RECOMMENDED,
     featured_artists_confirmed,
     {}},
    {"metadata.genre_exists", METADATA, "Genre exists", WARNING, genre_exists, {}},
    {"metadata.language_exists", METADATA, "Language exists", WARNING, language_exists, {}},
    {"metadata.explicit_status_set", METADATA, "Explicit status set", BLOCKING, explicit_status_set, {}},
    {"metadata.contributors_entered", METADATA, "Contributors entered", RECOMMENDED, contributors_entered, {}},
    {"metadata.rights_shares_validated", METADATA, "Rights shares validated", RECOMMENDED, rights_shares_validated, {}},
    {"metadata.distributor_recorded",
     METADATA,
     "Distributor recorded where applicable",
     WARNING,
     distributor_recorded,
     {}},
    {"metadata.isrc_status_recorded", METADATA, "ISRC status recorded", WARNING, isrc_status_recorded, {}},
    {"metadata.upc_status_recorded", METADATA, "UPC status recorded", WARNING, upc_status_recorded, {}},
    {"rights.splits_confirmed", RIGHTS, "Splits confirmed", BLOCKING, splits_confirmed, {}},
    {"rights.sample_clearance_resolved", RIGHTS, "Sample clearance resolved", BLOCKING, sample_clearance_resolved, {}},
    {"rights.master_owner_recorded", RIGHTS, "Master owner recorded", RECOMMENDED, master_owner_recorded, {}},
    {"rights.composition_owner_recorded",
     RIGHTS,
     "Composition owner recorded",
     RECOMMENDED,
     composition_owner_recorded,
     {}},
    {"rights.collaborator_approval_recorded",
     RIGHTS,
     "Collaborator approval recorded",
     WARNING,
     collaborator_approval_recorded,
     {}},
    {"marketing.cover_artwork_exists", MARKETING, "Cover artwork exists", BLOCKING, cover_artwork_exists, {}},
    {"marketing.release_description_exists",
     MARKETING,
     "Release description exists",
     RECOMMENDED,
     release_description_exists,
     {}},
    {"marketing.release_date_exists", MARKETING, "Release date exists", BLOCKING, release_date_exists, {}},
    {"marketing.campaign_exists", MARKETING, "Marketing campaign exists", WARNING, campaign_exists, {}},
    {"marketing.short_form_asset_exists",
     MARKETING,
     "At least one short-form asset exists",
     WARNING,
     short_form_asset_exists,
     {}},
    {"marketing.smart_link_status_recorded",
     MARKETING,
     "Smart-link status recorded",
     WARNING,
     smart_link_status_recorded,
     {}},
}};

// A linear search over the table; null for codes the table does not define.
const RuleDefinition* find_rule_definition(std::string_view code) {
    for (const auto& d : DEFAULT_RULES)
        if (d.code == code) return &d;
    return nullptr;
}

ReleaseFacts load_release_facts(db::Session& session, const models::Release& release) {
    auto project = db::get<models::Project>(session, release.project_id);
    // A release whose project cannot be loaded is rejected before anything is read or written.
    if (!project) throw ValueError("Release has no associated project.");
    ReleaseFacts f{.release = release, .project = std::move(*project)};

    // The first slot of each type, in the order the database returns the project's slots, and
    // that slot's current version.
    const std::pair<AssetType, std::optional<models::AssetVersion> ReleaseFacts::*> wanted[] = {
        {AssetType::MASTER, &ReleaseFacts::master},
        {AssetType::INSTRUMENTAL, &ReleaseFacts::instrumental},
        {AssetType::CLEAN_VERSION, &ReleaseFacts::clean_version},
        {AssetType::ACAPELLA, &ReleaseFacts::acapella},
        {AssetType::STEMS, &ReleaseFacts::stems},
        {AssetType::ARTWORK, &ReleaseFacts::artwork},
    };
    // Holds the asset types already filled. Only the first slot of each type counts, even when
    // that slot has no current version; in that case the member stays empty and later slots of the
    // type are ignored.
    std::unordered_set<int> seen;
    for (const auto& slot : db::select<models::Asset>(session, "WHERE project_id = ?", f.project.id)) {
        for (const auto& [type, member] : wanted) {
            if (slot.asset_type != type || !seen.insert(static_cast<int>(type)).second) continue;
            f.*member = db::select_one<models::AssetVersion>(session, "WHERE asset_id = ? AND is_current = 1", slot.id);
        }
    }
    // An audio analysis is read only for the master version; it feeds the sample-rate and
    // bit-depth rules.
    if (f.master)
        f.master_analysis = db::select_one<models::AudioAnalysis>(session, "WHERE asset_version_id = ?", f.master->id);

    {
        // With no contributor rows, SUM yields NULL and COALESCE turns it into 0. COUNT(*) always
        // returns one row, so a single step is enough.
        auto st = session.prepare(
            "SELECT COUNT(*), COALESCE(SUM(CASE WHEN approved THEN 1 ELSE 0 END), 0) FROM contributors "
            "WHERE project_id = ?");
        db::bind_all(st.raw(), f.project.id);
        st.step();
        f.contributors = st.column(0).getInt64();
        f.approved_contributors = st.column(1).getInt64();
    }
    f.shares = rights::validate_rights_shares(session, f.project.id);
    f.has_campaign = db::count<models::MarketingCampaign>(session, "WHERE project_id = ?", f.project.id) > 0;
    for (const auto& content : db::select<models::ContentAsset>(session, "WHERE project_id = ?", f.project.id)) {
        using models::ContentAssetType;
        // Only short videos, stories and carousels count as short-form content.
        if (content.content_type == ContentAssetType::SHORT_VIDEO || content.content_type == ContentAssetType::STORY ||
            content.content_type == ContentAssetType::CAROUSEL)
            f.has_short_form_asset = true;
        std::string title = content.title;
        std::transform(title.begin(), title.end(), title.begin(), [](unsigned char c) { return std::tolower(c); });
        // The title is compared in lower case, so "Smart Link" and "SMART LINK" both set the flag.
        if (title.find("smart link") != std::string::npos) f.has_smart_link_asset = true;
    }
    return f;
}

// Inserts only the table's codes that are not yet stored. Repeated calls add nothing, and stored
// rules keep any edited severity or active flag.
void seed_default_rules(db::Session& session) {
    std::unordered_set<std::string> stored;
    {
        auto st = session.prepare("SELECT code FROM checklist_rules");
        while (st.step()) stored.insert(st.column(0).getString());
    }
    for (const auto& d : DEFAULT_RULES) {
        if (stored.count(std::string(d.code))) continue;
        ChecklistRule rule;
        rule.category = d.category;
        rule.code = d.code;
        rule.description = d.description;
        rule.severity = d.severity;
        rule.release_type = d.release_type;
        rule.is_active = true;
        rule.is_system_default = true;
        db::insert(session, rule);
    }
}

std::vector<ChecklistResult> evaluate_release(db::Session& session, models::Release& release,
                                              const std::optional<Uuid>& user_id) {
    const ReleaseFacts facts = load_release_facts(session, release);
    // Seeding here means a fresh database still has rules to evaluate, and table rows added later
    // get stored on the next run.
    seed_default_rules(session);
    // A rule with no release type applies to every release; otherwise its type must equal the
    // release's.
    const auto rules = db::select<ChecklistRule>(
        session, "WHERE is_active = 1 AND (release_type IS NULL OR release_type = ?)", release.release_type);
    // Earlier results for the release are deleted before new ones are inserted, so waivers made
    // with waive_result do not survive a new evaluation.
    db::execute(session, "DELETE FROM checklist_results WHERE release_id = ?", release.id);

    std::vector<ChecklistResult> results;
    results.reserve(rules.size());
    for (const auto& rule : rules) {
        const RuleDefinition* definition = find_rule_definition(rule.code);
        // A stored rule whose code has no definition in the table produces no result.
        if (!definition) continue;
        RuleOutcome outcome = definition->check(facts);
        ChecklistResult result;
        result.release_id = release.id;
        result.rule_id = rule.id;
        // The stored rule's severity decides the status, not the table's default. A failed
        // BLOCKING rule is stored as BLOCKING; a failed RECOMMENDED or WARNING rule is stored as
        // WARNING.
        switch (outcome.verdict) {
            case Verdict::NOT_APPLICABLE:
                result.status = ChecklistStatus::WAIVED;
                break;
            case Verdict::SATISFIED:
                result.status = ChecklistStatus::PASSED;
                break;
            case Verdict::NOT_SATISFIED:
                result.status =
                    rule.severity == ChecklistSeverity::BLOCKING ? ChecklistStatus::BLOCKING : ChecklistStatus::WARNING;
                break;
        }
        result.detail = std::move(outcome.detail);
        if (!outcome.action.empty()) result.recommended_action = std::move(outcome.action);
        result.evaluated_at = utcnow();
        db::insert(session, result);
        results.push_back(std::move(result));
    }
    // The summary is written back onto the caller's release object, and the audit message quotes
    // it.
    release.readiness_status = summarize_status(results);
    db::update(session, release);
    audit::log_event(session, "release.readiness_evaluated",
                     "Release readiness evaluated for '" + release.title + "': " + release.readiness_status + ".",
                     audit::about(user_id, "Release", release.id));
    return results;
}

// The first BLOCKING result returns "blocking" at once. Otherwise any WARNING or FAILED result
// gives "warning". An empty list, or one with only PASSED and WAIVED results, gives "ready".
std::string summarize_status(const std::vector<ChecklistResult>& results) {
    bool warning = false;
    for (const auto& r : results) {
        if (r.status == ChecklistStatus::BLOCKING) return "blocking";
        warning = warning || r.status == ChecklistStatus::WARNING || r.status == ChecklistStatus::FAILED;
    }
    return warning ? "warning" : "ready";
}

// Waives a result whatever its current status. The release's readiness_status is not recomputed
// here.
ChecklistResult& waive_result(db::Session& session, ChecklistResult& result, const Uuid& user_id,
                              const std::string& reason) {
    result.status = ChecklistStatus::WAIVED;
    result.waived_by = user_id;
    result.waived_reason = reason;
    db::update(session, result);
    audit::log_event(session, "release.checklist_waived", "Checklist result waived: " + reason,
                     audit::about(user_id, "ChecklistResult", result.id));
    return result;
}

}  // namespace corvalane::services::checklist
