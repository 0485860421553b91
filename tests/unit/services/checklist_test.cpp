// The readiness checklist on a real migrated database: the thirty rules' outcomes and texts for
// the cases that tell them apart, the summary, waivers, seeding and the release details' codes.
#include "services/checklist.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/releases.hpp"
#include "services/rights.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace checklist = services::checklist;
namespace releases = services::releases;
using models::AssetType;
using models::ChecklistResult;
using models::ChecklistStatus;
using models::ReleaseType;

// Adds row builders over the fixture's project, so each test writes only the facts that the rules
// under test read; s(), project and user_id come from ServiceFixture.
struct Checklist : ServiceFixture {
    // Inserts a release of the given type for the fixture's project and returns it; its title is
    // the one the readiness audit summary quotes.
    models::Release release(ReleaseType type = ReleaseType::STREAMING_SINGLE) {
        models::Release r;
        r.project_id = project.id;
        r.release_type = type;
        r.title = "Night Drive";
        db::insert(s(), r);
        return r;
    }

    // Evaluates and answers rule number (1 to 30) -> result.
    std::map<int, ChecklistResult> evaluate(models::Release& r) {
        // Results are keyed by their rule's position in DEFAULT_RULES plus one, so tests can name
        // rules by number whatever order evaluate_release returns them in.
        std::map<int, ChecklistResult> by_number;
        for (auto& result : checklist::evaluate_release(s(), r, user_id)) {
            auto rule = db::get<models::ChecklistRule>(s(), result.rule_id);
            // Linear search by code. A result whose rule code is not among the defaults, such as a
            // user's custom rule, adds no entry, so the map holds default rules only; a match at
            // index 19 is stored under key 20.
            for (size_t i = 0; i < checklist::DEFAULT_RULES.size(); ++i)
                if (checklist::DEFAULT_RULES[i].code == rule->code) by_number[static_cast<int>(i) + 1] = result;
        }
        return by_number;
    }

    // A slot of the type with a current version of the file name, and an analysis when given.
    models::AssetVersion current(AssetType type, const std::string& filename, std::optional<int64_t> rate = {},
                                 std::optional<int64_t> depth = {}) {
        // Each call makes a new slot, so two calls for one project leave two slots of that type,
        // each with a current version.
        models::Asset slot;
        slot.project_id = project.id;
        slot.asset_type = type;
        slot.label = "Slot";
        db::insert(s(), slot);
        models::AssetVersion v;
        v.asset_id = slot.id;
        v.version_number = 1;
        v.original_filename = filename;
        v.full_path = "/music/" + filename;
        // The version is written approved and current, which is what rule 1 reports as an approved
        // current master.
        v.approval_status = models::ApprovalStatus::APPROVED;
        v.is_current = true;
        db::insert(s(), v);
        // With neither value given, no analysis row exists, and that is the case the audio rules
        // report as 'no analysis available'; with only one given, the other is stored empty.
        if (rate || depth) {
            models::AudioAnalysis a;
            a.asset_version_id = v.id;
            a.sample_rate = rate;
            a.bit_depth = depth;
            a.analyzed_at = utcnow();
            db::insert(s(), a);
        }
        return v;
    }

    // Rules 29 and 30 read these rows; rule 30 goes by the title, as the rename to 'smart-link' in
    // the project-facts test shows.
    void content(const std::string& title, models::ContentAssetType type) {
        models::ContentAsset c;
        c.project_id = project.id;
        c.title = title;
        c.content_type = type;
        db::insert(s(), c);
    }
};

// Compares statuses as their stored text, e.g. ChecklistStatus::BLOCKING as "blocking", the same
// form readiness_status is compared in.
std::string status(const ChecklistResult& r) { return std::string(db::to_value(r.status)); }

TEST_F(Checklist, ABareProjectBlocksWithEveryRuleInItsPlace) {
    auto r = release();
    auto results = evaluate(r);
    // One result per default rule. The three lists below hold 7, 15 and 8 numbers, covering all
    // 30, so nothing passes on a bare project and the summary is blocking.
    ASSERT_EQ(results.size(), 30u);
    std::map<std::string, std::vector<int>> by_status;
    for (const auto& [n, result] : results) by_status[status(result)].push_back(n);
    EXPECT_EQ(by_status["blocking"], (std::vector<int>{1, 9, 10, 14, 20, 25, 27}));
    EXPECT_EQ(by_status["warning"], (std::vector<int>{2, 5, 12, 13, 15, 16, 17, 18, 19, 22, 23, 26, 28, 29, 30}));
    EXPECT_EQ(by_status["waived"], (std::vector<int>{3, 4, 6, 7, 8, 11, 21, 24}));
    // The readiness is written both to the passed-in release object and to the stored row.
    EXPECT_EQ(r.readiness_status, "blocking");
    EXPECT_EQ(db::get<models::Release>(s(), r.id)->readiness_status, "blocking");

    // Texts and actions of a few outcomes, word for word; a not-applicable rule keeps its action.
    EXPECT_EQ(*results[9].detail, "Final title: 'not set'.");
    EXPECT_EQ(*results[19].detail, "UPC: 'not recorded'.");
    EXPECT_EQ(*results[3].recommended_action, "Register a master and let Corvalane analyze it.");
    // Rule 21 is waived here and has no action, while waived rule 3 keeps one, so whether an
    // action is kept is decided per rule.
    EXPECT_FALSE(results[21].recommended_action.has_value());
    EXPECT_EQ(*results[16].detail, "No rights shares recorded.");
    EXPECT_EQ(*results[14].detail, "Explicit status: not_set.");
    // A waived outcome produced by evaluation names no user; waived_by is left for explicit
    // waivers, which the waiver test counts by that column.
    EXPECT_FALSE(results[3].waived_by.has_value());

    // Exactly one audit event per evaluation, naming the release by title and giving the overall
    // status.
    auto events = db::select<models::AuditEvent>(s(), "WHERE event_type = 'release.readiness_evaluated'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].summary, "Release readiness evaluated for 'Night Drive': blocking.");
    EXPECT_EQ(events[0].entity_type, "Release");
}

TEST_F(Checklist, ReleaseTypesDecideWhichRulesApply) {
    struct Case {
        ReleaseType type;
        std::map<int, std::string> expected;
    };
    // Only the listed rules are checked for each type. Rule 5, for one, is waived for social-only,
    // sync-pitch and client-delivery releases but is a warning for remix and album releases.
    const std::vector<Case> cases = {
        {ReleaseType::SOCIAL_ONLY, {{5, "waived"}, {17, "waived"}, {18, "waived"}, {19, "waived"}, {7, "waived"}}},
        {ReleaseType::SYNC_PITCH, {{5, "waived"}, {7, "warning"}, {8, "warning"}, {19, "waived"}, {17, "warning"}}},
        {ReleaseType::REMIX, {{5, "warning"}, {7, "warning"}, {8, "waived"}, {19, "waived"}}},
        {ReleaseType::CLIENT_DELIVERY, {{5, "waived"}, {7, "waived"}, {8, "warning"}}},
        {ReleaseType::ALBUM, {{5, "warning"}, {19, "warning"}}},
    };
    // Every case adds a release to the same bare project, so only the release type differs between
    // cases.
    for (const auto& c : cases) {
        auto r = release(c.type);
        auto results = evaluate(r);
        for (const auto& [n, expected] : c.expected)
            EXPECT_EQ(status(results[n]), expected) << db::to_value(c.type) << " rule " << n;
    }
}

TEST_F(Checklist, MasterFactsDecideTheAudioRules) {
    struct Case {
        std::string filename;
        std::optional<int64_t> rate, depth;
        std::map<int, std::pair<std::string, std::string>> expected;  // rule -> status, detail
    };
    // The upper-case .WAV name passes rule 2, so the extension check ignores case. 22050 Hz and
    // 12-bit give warnings, not blocks, and a master without analysis waives rule 3 rather than
    // warning on it.
    const std::vector<Case> cases = {
        {"Song.WAV",
         44100,
         24,
         {{1, {"passed", "An approved current master is registered."}},
          {2, {"passed", "Current master is a WAV file."}},
          {3, {"passed", "Master sample rate: 44100 Hz."}},
          {4, {"passed", "Master bit depth: 24-bit."}}}},
        {"song.flac",
         22050,
         12,
         {{2, {"warning", "Current master is 'song.flac', not a WAV."}},
          {3, {"warning", "Master sample rate: 22050 Hz."}},
          {4, {"warning", "Master bit depth: 12-bit."}}}},
        {"song.wav", std::nullopt, std::nullopt, {{3, {"waived", "Sample rate unknown (no analysis available)."}}}},
    };
    for (const auto& c : cases) {
        // A fresh project per case: current() adds its master to whatever project is set, so each
        // release sees only its own case's master.
        project = services::catalog::create_project(s(), "Case " + c.filename);
        current(AssetType::MASTER, c.filename, c.rate, c.depth);
        auto r = release();
        auto results = evaluate(r);
        for (const auto& [n, expected] : c.expected) {
            EXPECT_EQ(status(results[n]), expected.first) << c.filename << " rule " << n;
            // value_or("") lets a missing detail compare as an empty string instead of
            // dereferencing nothing.
            EXPECT_EQ(results[n].detail.value_or(""), expected.second) << c.filename << " rule " << n;
        }
    }
}

TEST_F(Checklist, ProjectFactsDecideTheOtherRules) {
    // Explicit with no clean version makes rule 6 block, a genre of a single space still counts as
    // set for rule 12, and a denied clearance makes rule 21 block.
    project.explicit_status = models::ExplicitStatus::EXPLICIT;
    project.featured_artists = {"Ava", "Bo"};
    project.split_confirmed = true;
    project.sample_clearance_status = models::ClearanceStatus::DENIED;
    project.genre = " ";
    db::update(s(), project);
    namespace rights = services::rights;
    // Every share here is confirmed, so rule 16's warning comes from the totals alone: master 60 +
    // 40 = 100 passes its half, composition 50 + 40 = 90 fails, and the two findings are joined
    // with "; ".
    auto share = [&](models::RightsShareType type, double pct) {
        rights::RightsShareFields f;
        f.holder_name = "H";
        f.share_type = type;
        f.percentage = pct;
        f.confirmed = true;
        rights::add_rights_share(s(), project.id, f);
    };
    share(models::RightsShareType::MASTER, 60);
    share(models::RightsShareType::MASTER, 40);
    share(models::RightsShareType::COMPOSITION, 50);
    share(models::RightsShareType::COMPOSITION, 40);
    // One approved and one unapproved contributor give rule 24 its "1/2 collaborators approved."
    // warning.
    rights::ContributorFields writer;
    writer.name = "Writer";
    writer.approved = true;
    rights::add_contributor(s(), project.id, writer);
    writer.name = "Singer";
    writer.approved = false;
    rights::add_contributor(s(), project.id, writer);
    // An OTHER item whose title mentions a smart link and a STORY item; with these two rows, rules
    // 29 and 30 pass.
    content("Smart Link - pending", models::ContentAssetType::OTHER);
    content("Teaser", models::ContentAssetType::STORY);

    auto r = release();
    auto results = evaluate(r);
    const std::map<int, std::pair<std::string, std::string>> expected = {
        {6, {"blocking", "Release is explicit but no clean version is registered."}},
        {11, {"passed", "2 featured artist(s) listed."}},
        {12, {"passed", "Genre: ' '."}},
        {14, {"passed", "Explicit status: explicit."}},
        {16, {"warning", "master shares confirmed at 100%.; Composition shares total 90.0%, not 100%."}},
        {21, {"blocking", "Sample clearance was DENIED."}},
        {24, {"warning", "1/2 collaborators approved."}},
        {29, {"passed", "At least one short-form asset exists."}},
        {30, {"passed", "Smart-link status recorded."}},
    };
    for (const auto& [n, e] : expected) {
        EXPECT_EQ(status(results[n]), e.first) << "rule " << n;
        EXPECT_EQ(results[n].detail.value_or(""), e.second) << "rule " << n;
    }
    // "smart-link" is not "smart link".
    db::execute(s(), "UPDATE content_assets SET title = 'smart-link'");
    EXPECT_EQ(status(evaluate(r)[30]), "warning");
}

TEST_F(Checklist, WaiversLastUntilTheNextEvaluation) {
    auto r = release();
    auto results = checklist::evaluate_release(s(), r, user_id);
    // Waives the 7 blocking and 15 warning results of the bare project and leaves passed and
    // waived ones as they are.
    for (auto& result : results) {
        if (result.status == ChecklistStatus::BLOCKING || result.status == ChecklistStatus::WARNING)
            releases::waive_and_summarize(s(), result, user_id, "Not for this one");
    }
    // With no unwaived blocking or warning result left, the stored readiness becomes ready.
    EXPECT_EQ(db::get<models::Release>(s(), r.id)->readiness_status, "ready");
    auto waived = db::select<models::AuditEvent>(s(), "WHERE event_type = 'release.checklist_waived'");
    // 22 = 7 blocking + 15 warning, one audit event per waiver.
    ASSERT_EQ(waived.size(), 22u);
    EXPECT_EQ(waived[0].summary, "Checklist result waived: Not for this one");
    EXPECT_EQ(waived[0].entity_type, "ChecklistResult");
    // The reason given to the waiver is stored on the result row itself.
    EXPECT_EQ(*db::select<ChecklistResult>(s(), "WHERE waived_by IS NOT NULL")[0].waived_reason, "Not for this one");

    // A new evaluation discards the waivers: the same 22 rules come back blocking or warning, and
    // the release blocks again.
    checklist::evaluate_release(s(), r, user_id);
    EXPECT_EQ(r.readiness_status, "blocking");
    EXPECT_EQ(db::count<ChecklistResult>(s(), "WHERE waived_by IS NOT NULL"), 0);
    // Still 30 rows for the release, so evaluation replaces earlier results rather than adding to
    // them.
    EXPECT_EQ(db::count<ChecklistResult>(s(), "WHERE release_id = ?", r.id), 30);

    // The summary on its own.
    auto with = [](std::initializer_list<ChecklistStatus> statuses) {
        std::vector<ChecklistResult> out;
        for (auto st : statuses) {
            ChecklistResult r;
            r.status = st;
            out.push_back(r);
        }
        return checklist::summarize_status(out);
    };
    // Precedence of the summary: no results, or only passed and waived ones, are ready; a failed
    // result gives warning; any blocking result outranks a warning.
    EXPECT_EQ(with({}), "ready");
    EXPECT_EQ(with({ChecklistStatus::PASSED, ChecklistStatus::WAIVED}), "ready");
    EXPECT_EQ(with({ChecklistStatus::PASSED, ChecklistStatus::FAILED}), "warning");
    EXPECT_EQ(with({ChecklistStatus::WARNING, ChecklistStatus::BLOCKING}), "blocking");
}

TEST_F(Checklist, SeedingKeepsTheUsersChoicesAndUnknownRulesAreIgnored) {
    // Seeding twice still leaves 30 rules, so a second run adds nothing.
    checklist::seed_default_rules(s());
    checklist::seed_default_rules(s());
    EXPECT_EQ(db::count<models::ChecklistRule>(s()), 30);
    // A user's edit: rule 20 is switched off and its description changed.
    db::execute(
        s(), "UPDATE checklist_rules SET is_active = 0, description = 'Mine' WHERE code = 'rights.splits_confirmed'");
    // A rule outside the defaults. The evaluate helper drops any result for it, so the 29 below
    // counts default rules only.
    models::ChecklistRule custom;
    custom.code = "custom.rule";
    custom.category = models::ChecklistCategory::AUDIO;
    custom.description = "Custom";
    custom.severity = models::ChecklistSeverity::BLOCKING;
    db::insert(s(), custom);

    auto r = release();
    auto results = evaluate(r);
    // 29 results: the inactive rule 20 produced none.
    EXPECT_EQ(results.size(), 29u);
    EXPECT_EQ(results.count(20), 0u);
    // The user's edits to the rule are still stored after the evaluation.
    auto rule = db::select_one<models::ChecklistRule>(s(), "WHERE code = 'rights.splits_confirmed'");
    EXPECT_FALSE(rule->is_active);
    EXPECT_EQ(rule->description, "Mine");
}

TEST_F(Checklist, AReleaseWithoutItsProjectIsRefusedAndNothingChanges) {
    auto r = release();
    evaluate(r);
    // With foreign-key checks off, the refusal below has to come from evaluate_release's own
    // lookup of the project.
    db::execute(s(), "PRAGMA foreign_keys = OFF");
    // The random id exists only on the in-memory release; the stored row keeps its project.
    r.project_id = Uuid::generate();
    const int64_t events = db::count<models::AuditEvent>(s());
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees a ValueError.
    EXPECT_THROW(
        {
            try {
                checklist::evaluate_release(s(), r, user_id);
            } catch (const ValueError& e) {
                EXPECT_STREQ(e.what(), "Release has no associated project.");
                throw;
            }
        },
        ValueError);
    // The 30 results of the first evaluation remain and no audit event was added, so the refusal
    // comes before anything is written.
    EXPECT_EQ(db::count<ChecklistResult>(s(), "WHERE release_id = ?", r.id), 30);
    EXPECT_EQ(db::count<models::AuditEvent>(s()), events);
}

TEST(ReleaseCodes, IsrcAndUpcAreCheckedAndNormalised) {
    // Hyphens and surrounding spaces are dropped and letters are upper-cased, but placement
    // matters: 'GBA-BC-25-00012' has the right characters yet fails. A digit first, a letter among
    // the year digits, eleven characters or underscores are refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> isrc = {
        {"GB-ABC-25-00012", "GBABC2500012"},   {"gbabc2500012", "GBABC2500012"},
        {" US-S1Z-99-00001 ", "USS1Z9900001"}, {"GB-ABC-25-0001", std::nullopt},
        {"1BABC2500012", std::nullopt},        {"GBABC25A0012", std::nullopt},
        {"GBA-BC-25-00012", std::nullopt},     {"", std::nullopt},
        {"GB_ABC_25_00012", std::nullopt},
    };
    for (const auto& [text, expected] : isrc) EXPECT_EQ(releases::normalize_isrc(text), expected) << text;
    // A UPC is 12 or 13 digits after trimming, with no separators or letters. The last digit is
    // checked against the rest, so changing only the last digit of a valid code gets it refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> upc = {
        {"036000291452", "036000291452"}, {"4006381333931", "4006381333931"}, {" 036000291452 ", "036000291452"},
        {"036000291453", std::nullopt},   {"4006381333932", std::nullopt},    {"03600029145", std::nullopt},
        {"03600029145a", std::nullopt},   {"0360-0029-1452", std::nullopt},
    };
    for (const auto& [text, expected] : upc) EXPECT_EQ(releases::normalize_upc(text), expected) << text;
}

}  // namespace
}  // namespace corvalane
