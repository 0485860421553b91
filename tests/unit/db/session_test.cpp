// Values remembered with a pooled connection: kept while the data stays the same, computed again
// after any commit (this process or another), never kept by a session that writes.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <string>

#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

using testsupport::DatabaseTest;

struct RememberedTest : DatabaseTest {
    int computed = 0;

    // The number of projects, remembered under one key; counts each computation.
    int64_t projects(db::Session& s) {
        return *s.remembered<int64_t>("test.projects", [this](db::Session& inner) {
            ++computed;
            return db::count<models::Project>(inner);
        });
    }
    int64_t read_projects() {
        db::Session s(database.engine, false);
        return projects(s);
    }
    void add_project(db::Session& s, const std::string& code) {
        models::Project p;
        p.internal_code = code;
        p.working_title = "Night Drive";
        db::insert(s, p);
    }
};

TEST_F(RememberedTest, KeptUntilAnyCommitChangesTheData) {
    EXPECT_EQ(read_projects(), 0);
    EXPECT_EQ(read_projects(), 0);
    EXPECT_EQ(computed, 1);

    // A commit through the engine, then one from a connection of another program.
    in_session([&](db::Session& s) { add_project(s, "PRJ-0001"); });
    EXPECT_EQ(read_projects(), 1);
    EXPECT_EQ(computed, 2);
    {
        SQLite::Database outside(database.path.string(), SQLite::OPEN_READWRITE);
        outside.exec("UPDATE projects SET working_title = 'Renamed'");
        outside.exec("DELETE FROM projects");
    }
    EXPECT_EQ(read_projects(), 0);
    EXPECT_EQ(read_projects(), 0);
    EXPECT_EQ(computed, 3);

    // A session that wrote sees its own rows and keeps nothing for others.
    {
        db::Session reading(database.engine, false);
        add_project(reading, "PRJ-0002");
        EXPECT_EQ(projects(reading), 1);
    }  // rolled back
    {
        db::Session writing(database.engine, true);
        EXPECT_EQ(projects(writing), 0);
        add_project(writing, "PRJ-0003");
        EXPECT_EQ(projects(writing), 1);
    }
    EXPECT_EQ(computed, 6);
    EXPECT_EQ(read_projects(), 0);
}

}  // namespace
}  // namespace corvalane
