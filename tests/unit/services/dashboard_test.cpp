// The dashboard summary over a real database: what counts as active, attention, the deadline
// window, unsettled rights, and the newest rows of each list.
#include "services/dashboard.hpp"

#include <gtest/gtest.h>

#include "db/orm.hpp"
#include "services/calendar.hpp"
#include "services/catalog.hpp"
#include "services/rights.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

using namespace models;
namespace catalog = services::catalog;
namespace dashboard = services::dashboard;

// Fixes today, so the deadline window and every date offset come out the same on each run.
struct Dashboard : testsupport::SessionTest {
    const Date today = Date::from_ymd(2026, 3, 10);

    // Creates a project in the given state, then overwrites updated_at with a fixed time at the
    // given minute, so newest-first lists have a known order. The minute is padded to two digits:
    // 5 gives "10:05", 33 gives "10:33".
    Project project(const std::string& title, ProjectState state = ProjectState::IDEA, int updated_minute = 0) {
        Project p = catalog::create_project(s(), title);
        catalog::change_project_state(s(), p, state);
        db::execute(s(), "UPDATE projects SET updated_at = ? WHERE id = ?",
                    "2026-03-01 10:" + std::string(updated_minute < 10 ? "0" : "") + std::to_string(updated_minute) +
                        ":00.000000",
                    p.id);
        return p;
    }

    // Adds one rights share held by "H" with the given type, percentage and confirmation.
    void share(const Project& p, RightsShareType type, double percentage, bool confirmed) {
        services::rights::add_rights_share(
            s(), p.id, {.holder_name = "H", .share_type = type, .percentage = percentage, .confirmed = confirmed});
    }

    // Builds the summary as of the fixed today.
    dashboard::DashboardSummary summary() { return dashboard::build_summary(s(), today); }
};

// Working titles in list order, so a project list can be compared in one assertion.
std::vector<std::string> titles(const std::vector<Project>& projects) {
    std::vector<std::string> out;
    for (const auto& p : projects) out.push_back(p.working_title);
    return out;
}

// A fresh database gives zero counts, empty lists, no last backup and no first step done.
TEST_F(Dashboard, EmptyCatalogueHasNothing) {
    const auto sum = summary();
    EXPECT_EQ(sum.active_project_count, 0);
    EXPECT_EQ(sum.release_attention_count, 0);
    EXPECT_EQ(sum.deadline_count, 0);
    EXPECT_EQ(sum.unconfirmed_rights_count, 0);
    EXPECT_TRUE(sum.projects_by_stage.empty());
    EXPECT_TRUE(sum.active_projects.empty());
    EXPECT_TRUE(sum.recent_versions.empty());
    EXPECT_FALSE(sum.last_backup.has_value());
    const auto steps = dashboard::first_steps(s());
    EXPECT_FALSE(steps.has_artist || steps.has_project || steps.has_scanner_root || steps.demo_loaded);
}

TEST_F(Dashboard, ActiveProjectsNewestFirstAndStagesInOrderOfFirstOccurrence) {
    // Nine MIX projects at minutes 1 to 9, then four other states at minutes 30 to 33, so the idea
    // project is the newest.
    for (int i = 1; i <= 9; ++i) project("Active " + std::to_string(i), ProjectState::MIX, i);
    project("Paused", ProjectState::ON_HOLD, 30);
    project("Archived", ProjectState::ARCHIVED, 31);
    project("Out", ProjectState::RELEASED, 32);
    project("Idea", ProjectState::IDEA, 33);

    const auto sum = summary();
    // 10 active: the nine MIX projects and the idea; the on-hold, archived and released projects
    // are not counted.
    EXPECT_EQ(sum.active_project_count, 10);
    // The list is capped at 8, newest updated first, which leaves out Active 2 and Active 1.
    ASSERT_EQ(sum.active_projects.size(), 8u);
    EXPECT_EQ(titles(sum.active_projects),
              (std::vector<std::string>{"Idea", "Active 9", "Active 8", "Active 7", "Active 6", "Active 5", "Active 4",
                                        "Active 3"}));
    // Stages count every project, active or not, in the order each state first appears among the
    // created projects.
    const std::vector<std::pair<std::string, int64_t>> stages = {
        {"MIX", 9}, {"ON_HOLD", 1}, {"ARCHIVED", 1}, {"RELEASED", 1}, {"IDEA", 1}};
    EXPECT_EQ(sum.projects_by_stage, stages);
}

TEST_F(Dashboard, UnsettledRightsCoverActiveProjectsOnly) {
    struct Case {
        const char* title;
        ProjectState state;
        std::vector<std::tuple<RightsShareType, double, bool>> shares;
        bool unsettled;
    };
    // Settled needs confirmed master shares totalling 100. Composition shares count only when
    // present: 99.5 composition fails next to 100 master, while a master-only project passes.
    // 33.333 + 33.333 + 33.334 counts as 100, and the archived project is not listed even without
    // shares.
    const std::vector<Case> cases = {
        {"No shares", ProjectState::MIX, {}, true},
        {"Master 100 confirmed", ProjectState::MIX, {{RightsShareType::MASTER, 60, true}, {RightsShareType::MASTER, 40, true}}, false},
        {"Master 90", ProjectState::MIX, {{RightsShareType::MASTER, 90, true}}, true},
        {"Master unconfirmed", ProjectState::MIX, {{RightsShareType::MASTER, 100, false}}, true},
        {"Composition short", ProjectState::MIX,
         {{RightsShareType::MASTER, 100, true}, {RightsShareType::COMPOSITION, 99.5, true}}, true},
        {"Thirds", ProjectState::MIX,
         {{RightsShareType::MASTER, 33.333, true}, {RightsShareType::MASTER, 33.333, true},
          {RightsShareType::MASTER, 33.334, true}}, false},
        {"Archived without shares", ProjectState::ARCHIVED, {}, false},
    };
    // All these projects share updated minute 0; the expected list follows the order in which the
    // cases are created.
    for (const auto& c : cases) {
        Project p = project(c.title, c.state);
        for (const auto& [type, percentage, confirmed] : c.shares) share(p, type, percentage, confirmed);
    }
    const auto sum = summary();
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (c.unsettled) expected.push_back(c.title);
    EXPECT_EQ(titles(sum.unconfirmed_rights_projects), expected);
    EXPECT_EQ(sum.unconfirmed_rights_count, static_cast<int64_t>(expected.size()));
}

TEST_F(Dashboard, DeadlinesOfTheNextTwoWeeksAndReleasesThatNeedAttention) {
    Project p = project("Song");
    struct D {
        const char* title;
        int days;
        bool completed, cancelled, listed;
    };
    // The window runs from today through today + 14 days inclusive: -1 and 15 fall outside it, and
    // completed or cancelled deadlines are left out even inside it.
    const std::vector<D> deadlines = {{"Yesterday", -1, false, false, false}, {"Today", 0, false, false, true},
                                      {"Fourteen", 14, false, false, true},   {"Fifteen", 15, false, false, false},
                                      {"Done", 3, true, false, false},        {"Cancelled", 4, false, true, false},
                                      {"Five", 5, false, false, true}};
    for (const auto& d : deadlines) {
        Deadline row = services::calendar::create_deadline(s(), d.title, DeadlineType::RELEASE, today.plus_days(d.days), p.id);
        if (d.completed) services::calendar::complete_deadline(s(), row);
        // Cancellation is written straight to cancelled_at, reusing the row's updated_at as the
        // time.
        if (d.cancelled) db::execute(s(), "UPDATE deadlines SET cancelled_at = updated_at WHERE id = ?", row.id);
    }
    // Of these four readiness values, only blocking and warning need attention.
    for (const char* readiness : {"not_started", "blocking", "ready", "warning"}) {
        Release r;
        r.project_id = p.id;
        r.title = readiness;
        r.readiness_status = readiness;
        db::insert(s(), r);
    }

    const auto sum = summary();
    EXPECT_EQ(sum.deadline_count, 3);
    std::vector<std::string> due;
    for (const auto& d : sum.upcoming_deadlines) due.push_back(d.title);
    // Due deadlines are listed by date: Five was created after Fourteen but comes before it.
    EXPECT_EQ(due, (std::vector<std::string>{"Today", "Five", "Fourteen"}));
    EXPECT_EQ(sum.release_attention_count, 2);
    ASSERT_EQ(sum.releases_needing_attention.size(), 2u);
    EXPECT_EQ(sum.releases_needing_attention[0].title, "blocking");
    EXPECT_EQ(sum.releases_needing_attention[1].title, "warning");
}

TEST_F(Dashboard, NewestRowsOfEachListAndTheLastBackup) {
    Project p = project("Song");
    // Ten drafts with created_at minutes 0 to 9; Draft 9 is edited and so is not a marketing task,
    // which leaves nine.
    for (int i = 0; i < 10; ++i) {
        MarketingDraft d;
        d.project_id = p.id;
        d.title = "Draft " + std::to_string(i);
        d.draft_type = MarketingDraftType::INSTAGRAM_CAPTION;
        d.status = i == 9 ? DraftStatus::EDITED : DraftStatus::DRAFT;
        d.generated_at = utcnow();
        db::insert(s(), d);
        db::execute(s(), "UPDATE marketing_drafts SET created_at = ? WHERE id = ?",
                    "2026-03-01 10:0" + std::to_string(i) + ":00.000000", d.id);
    }
    // Backups are inserted out of date order; the last backup must be the one with the latest
    // created_at, not the one inserted last.
    for (const char* when : {"2026-01-02 09:00:00.000000", "2026-02-02 09:00:00.000000", "2026-01-05 09:00:00.000000"}) {
        BackupRecord b;
        b.file_path = std::string("/backups/") + when;
        db::insert(s(), b);
        db::execute(s(), "UPDATE backup_records SET created_at = ? WHERE id = ?", when, b.id);
    }

    const auto sum = summary();
    // Capped at 8, newest first: Draft 8 down to Draft 1, so Draft 0 is dropped.
    ASSERT_EQ(sum.marketing_tasks.size(), 8u);
    EXPECT_EQ(sum.marketing_tasks.front().title, "Draft 8");  // the edited one is no task
    EXPECT_EQ(sum.marketing_tasks.back().title, "Draft 1");
    ASSERT_TRUE(sum.last_backup.has_value());
    EXPECT_EQ(sum.last_backup->file_path, "/backups/2026-02-02 09:00:00.000000");

    // summary_names maps the ids in the summary to their rows, here giving the project's working
    // title.
    const auto names = dashboard::summary_names(s(), sum);
    ASSERT_TRUE(names.projects.count(p.id));
    EXPECT_EQ(names.projects.at(p.id).working_title, "Song");
}

}  // namespace
}  // namespace corvalane
