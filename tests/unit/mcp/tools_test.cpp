// The assistant tools as plain functions on a real migrated database: the exact shape of each
// answer, the searches' matching rules, null for an id that names nothing, and refusals of
// malformed ids and unknown type values.
#include "mcp/tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/calendar.hpp"
#include "services/catalog.hpp"
#include "services/marketing.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

namespace tools = mcp::tools;
using Json = db::Json;
using models::Project;

// Three projects built in SetUp through the catalog service: Glass Horizon with an artist, tags
// and full metadata, Paper Lanterns with no artist, bpm 120.5 and key "A", and Neon Freight with
// only a mood, moved to RELEASED so it is not active.
struct ToolsTest : testsupport::SessionTest {
    models::Artist artist;
    Project glass, paper, neon;

    void SetUp() override {
        SessionTest::SetUp();
        namespace catalog = services::catalog;
        artist = catalog::create_artist(s(), "Aurora Fields");
        // Metadata is given as text, with bpm "120"; the tools answer bpm as the float 120.0.
        glass = catalog::create_project(s(), "Glass Horizon", artist.id, std::nullopt,
                                        {{"bpm", "120"}, {"musical_key", "A minor"}, {"mood", "Dreamy, warm"},
                                         {"genre", "House"}, {"instruments", Json::array({"Juno", "808"})}});
        paper = catalog::create_project(s(), "Paper Lanterns", std::nullopt, std::nullopt,
                                        {{"bpm", "120.5"}, {"musical_key", "A"}, {"mood", "Calm"}});
        neon = catalog::create_project(s(), "Neon Freight", artist.id, std::nullopt, {{"mood", "Driving"}});
        catalog::change_project_state(s(), neon, models::ProjectState::RELEASED);
        catalog::set_project_tags(s(), glass, {"summer", "club"});
    }

    // The project summary of "Glass Horizon".
    Json glass_summary() const {
        // Compared by dump, so the key order here is the order the tools must emit; state keeps
        // its upper-case name and final_title is null until set.
        return Json{{"id", glass.id.str()},
                    {"internal_code", glass.internal_code},
                    {"working_title", "Glass Horizon"},
                    {"final_title", nullptr},
                    {"artist", "Aurora Fields"},
                    {"state", "IDEA"},
                    {"genre", "House"},
                    {"mood", "Dreamy, warm"},
                    {"musical_key", "A minor"},
                    {"bpm", 120.0}};
    }

    // Working titles in the answer's own order, so each case checks order as well as membership.
    std::vector<std::string> titles(const Json& projects) {
        std::vector<std::string> out;
        for (const auto& p : projects) out.push_back(p["working_title"].get<std::string>());
        return out;
    }
};

TEST_F(ToolsTest, GetProjectAnswersTheSummaryWithItsDetails) {
    Json expected = glass_summary();
    const Json details = {{"description", nullptr},
                          {"subgenre", nullptr},
                          {"energy", nullptr},
                          {"language", nullptr},
                          {"notes", nullptr},
                          {"instruments", {"Juno", "808"}},
                          {"tags", {"summer", "club"}},
                          {"release_readiness_status", "not_started"}};
    // The details follow the summary keys rather than being merged among them; unset columns are
    // null, instruments come from the metadata array and tags keep the order they were set in.
    for (const auto& [key, value] : details.items()) expected[key] = value;
    const Json got = tools::get_project(s(), glass.id.str());
    EXPECT_EQ(got.dump(), expected.dump());
    EXPECT_TRUE(got["bpm"].is_number_float());

    // The hex form of an id is accepted too; with no artist the artist key is present and null,
    // and an id naming no project gives null rather than an error.
    const Json without_artist = tools::get_project(s(), paper.id.hex());
    EXPECT_TRUE(without_artist["artist"].is_null());
    EXPECT_TRUE(tools::get_project(s(), Uuid::generate().str()).is_null());
}

TEST_F(ToolsTest, SearchesMatchByTheirOwnRules) {
    using Tool = std::function<Json()>;
    struct Case {
        const char* what;
        Tool tool;
        std::vector<std::string> titles;
    };
    // The code search trims spaces and ignores case. Mood matches any part of the text with % and
    // _ as wildcards: "%a%" takes "Dreamy, warm" and "Calm" but not "Driving", and "d_iv" takes
    // "Driving". Bpm bounds are inclusive, so 120 to 120 finds Glass but not 120.5, and a null bpm
    // never falls in any range. Key must match the whole text, so "A" finds Paper but not "A
    // minor".
    const std::vector<Case> cases = {
        {"code, any case", [&] { return tools::search_projects(s(), " prj-0001 "); }, {"Glass Horizon"}},
        {"empty query lists all, newest change first", [&] { return tools::search_projects(s(), ""); },
         {"Neon Freight", "Paper Lanterns", "Glass Horizon"}},
        {"active projects", [&] { return tools::list_active_projects(s()); }, {"Paper Lanterns", "Glass Horizon"}},
        {"mood part, any case", [&] { return tools::search_catalog_by_mood(s(), "DREAMY"); }, {"Glass Horizon"}},
        {"mood pattern", [&] { return tools::search_catalog_by_mood(s(), "%a%"); }, {"Glass Horizon", "Paper Lanterns"}},
        {"mood single-character pattern", [&] { return tools::search_catalog_by_mood(s(), "d_iv"); }, {"Neon Freight"}},
        {"bpm exact", [&] { return tools::search_catalog_by_bpm(s(), 120, 120); }, {"Glass Horizon"}},
        {"bpm range, storage order", [&] { return tools::search_catalog_by_bpm(s(), 100, 121); },
         {"Glass Horizon", "Paper Lanterns"}},
        {"bpm never matches a project without one", [&] { return tools::search_catalog_by_bpm(s(), -1e9, 1e9); },
         {"Glass Horizon", "Paper Lanterns"}},
        {"key, any case", [&] { return tools::search_catalog_by_key(s(), "a minor"); }, {"Glass Horizon"}},
        {"key is the whole text", [&] { return tools::search_catalog_by_key(s(), "A"); }, {"Paper Lanterns"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(titles(c.tool()), c.titles);
    }
    // A match answers exactly the project summary, with none of get_project's details added.
    const Json found = tools::search_catalog_by_bpm(s(), 120, 120);
    EXPECT_EQ(found[0].dump(), glass_summary().dump());
}

TEST_F(ToolsTest, VersionsAndMissingAssets) {
    // Inserts an asset directly with no versions, the state find_missing_assets looks for.
    auto asset = [&](const Project& p, models::AssetType type, const char* label) {
        models::Asset a;
        a.project_id = p.id;
        a.asset_type = type;
        a.label = label;
        db::insert(s(), a);
        return a;
    };
    // Names each file mix_vN.wav; only the current version is set to approved, the other keeps its
    // default status.
    auto version = [&](const models::Asset& a, int number, bool current) {
        models::AssetVersion v;
        v.asset_id = a.id;
        v.version_number = number;
        v.original_filename = "mix_v" + std::to_string(number) + ".wav";
        v.full_path = "/music/" + v.original_filename;
        v.is_current = current;
        if (current) v.approval_status = models::ApprovalStatus::APPROVED;
        db::insert(s(), v);
        return v;
    };
    const auto mix = asset(glass, models::AssetType::MIX, "Main mix");
    asset(paper, models::AssetType::STEMS, "Stems");
    const auto v1 = version(mix, 1, false);
    const auto v2 = version(mix, 2, true);

    // Two versions exist; v2, inserted after v1, comes first, and its approval status is given in
    // lower case.
    const Json versions = tools::list_recent_versions(s(), 10);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].dump(), (Json{{"id", v2.id.str()},
                                        {"asset_id", mix.id.str()},
                                        {"original_filename", "mix_v2.wav"},
                                        {"version_number", 2},
                                        {"is_current", true},
                                        {"approval_status", "approved"}})
                                      .dump());
    EXPECT_EQ(versions[1]["id"], v1.id.str());
    // The limit caps the list: 1 leaves only one of the two.
    EXPECT_EQ(tools::list_recent_versions(s(), 1).size(), 1u);

    // Only Paper's stems asset, which has no version, is reported; Glass's mix has versions and
    // Neon has no assets at all, so neither appears.
    EXPECT_EQ(tools::find_missing_assets(s()).dump(), (Json::array({Json{{"project_id", paper.id.str()},
                                                                         {"project_title", "Paper Lanterns"},
                                                                         {"asset_type", "stems"},
                                                                         {"asset_label", "Stems"}}}))
                                                          .dump());
}

// A release built by hand with the default readiness of not_started; the tool must evaluate it,
// store the result on the row and write one audit event.
TEST_F(ToolsTest, ReleaseReadinessIsEvaluatedAndStored) {
    models::Release release;
    release.project_id = glass.id;
    release.release_type = models::ReleaseType::STREAMING_SINGLE;
    release.title = "Glass Horizon";
    db::insert(s(), release);
    const Json got = tools::check_release_readiness(s(), release.id.str());
    std::vector<std::string> keys;
    for (const auto& [k, v] : got.items()) keys.push_back(k);
    // Keys compared as a list to pin their order.
    EXPECT_EQ(keys, (std::vector<std::string>{"release_id", "title", "readiness_status", "checks"}));
    EXPECT_EQ(got["release_id"], release.id.str());
    EXPECT_EQ(got["title"], "Glass Horizon");
    const auto stored = db::get<models::Release>(s(), release.id);
    EXPECT_NE(stored->readiness_status, "not_started");
    EXPECT_EQ(got["readiness_status"], stored->readiness_status);
    // One check per ChecklistResult row stored for this release, each check holding exactly status
    // and detail.
    EXPECT_EQ(got["checks"].size(),
              size_t(db::count<models::ChecklistResult>(s(), "WHERE release_id = ?", release.id)));
    EXPECT_EQ(got["checks"][0].size(), 2u);
    EXPECT_TRUE(got["checks"][0].contains("status") && got["checks"][0].contains("detail"));
    EXPECT_EQ(db::count<models::AuditEvent>(s(), "WHERE event_type = 'release.readiness_evaluated'"), 1);
    // An unknown release id answers null.
    EXPECT_TRUE(tools::check_release_readiness(s(), Uuid::generate().str()).is_null());
}

TEST_F(ToolsTest, UpcomingDeadlinesWithinTheWindow) {
    namespace calendar = services::calendar;
    // A fixed date so the window does not depend on the clock; deadlines are placed by their
    // offset in days from it.
    const Date today = Date::from_ymd(2026, 3, 10);
    auto add = [&](const char* title, int days) {
        return calendar::create_deadline(s(), title, models::DeadlineType::MIX_DELIVERY, today.plus_days(days),
                                         glass.id);
    };
    // Of the five, only those due from today up to today plus the window and not completed count:
    // Yesterday is past, Done today is completed, In forty lies outside 30 days.
    const auto due_today = add("Today", 0);
    add("Yesterday", -1);
    add("In five", 5);
    add("In forty", 40);
    auto done = add("Done today", 0);
    calendar::complete_deadline(s(), done);

    // A window of 0 still includes a deadline due today; dates come as year-month-day text and the
    // type in lower case.
    EXPECT_EQ(tools::list_upcoming_deadlines(s(), 0, today).dump(),
              (Json::array({Json{{"id", due_today.id.str()},
                                 {"title", "Today"},
                                 {"due_date", "2026-03-10"},
                                 {"type", "mix_delivery"}}}))
                  .dump());
    std::vector<std::string> titles;
    for (const auto& d : tools::list_upcoming_deadlines(s(), 30, today)) titles.push_back(d["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Today", "In five"}));
    // A window of nine trillion days reaches In forty as well, giving three, without an error; a
    // negative window finds nothing.
    EXPECT_EQ(tools::list_upcoming_deadlines(s(), 9'000'000'000'000LL, today).size(), 3u);
    EXPECT_TRUE(tools::list_upcoming_deadlines(s(), -5, today).empty());
}

TEST_F(ToolsTest, MarketingPlanAndDrafts) {
    // The campaign is made through the marketing service so the plan below has one to list.
    auto campaign = services::marketing::create_campaign(s(), {.name = "Launch", .project_id = glass.id});
    const Json draft = tools::create_marketing_draft(s(), glass.id.str(), "instagram_caption");
    std::vector<std::string> keys;
    for (const auto& [k, v] : draft.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "body", "status"}));
    EXPECT_EQ(draft["status"], "draft");
    // The title joins the type's display name and the project's working title.
    EXPECT_EQ(draft["title"], "Instagram Caption -- Glass Horizon");

    const Json pitch = tools::create_sync_pitch_draft(s(), glass.id.str());
    // The pitch id is parsed back to a Uuid to load the stored row and confirm its type.
    const auto stored = db::get<models::MarketingDraft>(s(), *Uuid::parse(pitch["id"].get<std::string>()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->draft_type, models::MarketingDraftType::SYNC_PITCH);

    // The plan lists campaigns and then drafts, each in the order they were created, with the
    // pitch's generated title taken from its own answer.
    EXPECT_EQ(tools::get_marketing_plan(s(), glass.id.str()).dump(),
              (Json{{"project_id", glass.id.str()},
                    {"campaigns", Json::array({Json{{"id", campaign.id.str()}, {"name", "Launch"}, {"status", "draft"}}})},
                    {"drafts", Json::array({Json{{"id", draft["id"]},
                                                 {"type", "instagram_caption"},
                                                 {"title", "Instagram Caption -- Glass Horizon"},
                                                 {"status", "draft"}},
                                            Json{{"id", pitch["id"]},
                                                 {"type", "sync_pitch"},
                                                 {"title", pitch["title"]},
                                                 {"status", "draft"}}})}})
                  .dump());
    // An unknown project gives null, not an error, both for reading the plan and for creating a
    // draft.
    EXPECT_TRUE(tools::get_marketing_plan(s(), Uuid::generate().str()).is_null());
    EXPECT_TRUE(tools::create_marketing_draft(s(), Uuid::generate().str(), "instagram_caption").is_null());
}

TEST_F(ToolsTest, ReleaseChecklistDraft) {
    // Creates a DRAFT release titled by the caller and evaluates its readiness at once; the answer
    // has no title key, unlike check_release_readiness.
    const Json got = tools::create_release_checklist_draft(s(), glass.id.str(), "streaming_single", "First cut");
    std::vector<std::string> keys;
    for (const auto& [k, v] : got.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"release_id", "readiness_status", "checks"}));
    const auto release = db::get<models::Release>(s(), *Uuid::parse(got["release_id"].get<std::string>()));
    ASSERT_TRUE(release);
    EXPECT_EQ(release->title, "First cut");
    EXPECT_EQ(release->status, models::ReleaseStatus::DRAFT);
    EXPECT_EQ(release->readiness_status, got["readiness_status"]);
    EXPECT_FALSE(got["checks"].empty());
    // An unknown project id gives null.
    EXPECT_TRUE(tools::create_release_checklist_draft(s(), Uuid::generate().str(), "streaming_single", "x").is_null());
}

TEST_F(ToolsTest, MalformedIdsAndUnknownTypesAreRefused) {
    const std::string id = glass.id.str();
    // Ids that are not UUIDs are refused even when they name something, such as the project code
    // PRJ-0001, and type values must be in their lower-case form, so SYNC_PITCH and unknown types
    // are refused.
    const std::vector<std::pair<const char*, std::function<Json()>>> cases = {
        {"get_project", [&] { return tools::get_project(s(), "PRJ-0001"); }},
        {"check_release_readiness", [&] { return tools::check_release_readiness(s(), "1234"); }},
        {"get_marketing_plan", [&] { return tools::get_marketing_plan(s(), ""); }},
        {"create_marketing_draft id", [&] { return tools::create_marketing_draft(s(), "x", "sync_pitch"); }},
        {"create_marketing_draft type", [&] { return tools::create_marketing_draft(s(), id, "SYNC_PITCH"); }},
        {"create_sync_pitch_draft", [&] { return tools::create_sync_pitch_draft(s(), "../etc"); }},
        {"create_release_checklist_draft id",
         [&] { return tools::create_release_checklist_draft(s(), "nope", "streaming_single", "t"); }},
        {"create_release_checklist_draft type",
         [&] { return tools::create_release_checklist_draft(s(), id, "vinyl_boxset", "t"); }},
    };
    for (const auto& [what, call] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(call(), ValueError);
    }
    // No refused call leaves a release or a draft behind in this session.
    EXPECT_EQ(db::count<models::Release>(s()), 0);
    EXPECT_EQ(db::count<models::MarketingDraft>(s()), 0);
}

}  // namespace
}  // namespace corvalane
