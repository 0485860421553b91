#pragma once
// A migrated database in a temporary folder with one user and one project, in an open session;
// and the check of the audit events the services write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "support/db.hpp"

namespace corvalane {

struct ServiceFixture : testsupport::SessionTest {
    Uuid user_id;
    models::Project project;

    virtual std::string project_title() const { return "Song"; }

    void SetUp() override {
        SessionTest::SetUp();
        user_id = testsupport::insert_user(s()).id;
        project = services::catalog::create_project(s(), project_title());
    }

    // Events after the project's creation.
    std::vector<models::AuditEvent> events() {
        return db::select<models::AuditEvent>(s(), "WHERE event_type != 'project.created' ORDER BY rowid");
    }
};

// Checks the events against the expected rows in order: the event type, summary and entity of
// each (the row's members type, summary, entity_type and entity_id), then what `more` checks.
template <class Row, class More>
void expect_events(const std::vector<models::AuditEvent>& got, const std::vector<Row>& expected, More&& more) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].summary);
        EXPECT_EQ(got[i].event_type, expected[i].type);
        EXPECT_EQ(got[i].summary, expected[i].summary);
        EXPECT_EQ(got[i].entity_type, expected[i].entity_type);
        EXPECT_EQ(got[i].entity_id, expected[i].entity_id);
        more(got[i], expected[i]);
    }
}

}  // namespace corvalane
