#pragma once
// A migrated database in a temporary folder with one user and one project, in an open session.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "unit/db/test_support.hpp"

namespace corvalane {

struct ServiceFixture : ::testing::Test {
    testing::TempDir dir;
    std::shared_ptr<db::Engine> engine;
    std::unique_ptr<db::Session> session;
    Uuid user_id;
    models::Project project;

    virtual std::string project_title() const { return "Song"; }

    void SetUp() override {
        auto path = dir / "corvalane.db";
        db::upgrade_to_head(path);
        engine = std::make_shared<db::Engine>(path, true);
        session = std::make_unique<db::Session>(engine, true);
        models::User user;
        user.username = "admin";
        user.password_hash = "x";
        user.display_name = "Admin";
        db::insert(*session, user);
        user_id = user.id;
        project = services::catalog::create_project(*session, project_title());
    }
    void TearDown() override {
        session.reset();
        engine->dispose();
    }

    db::Session& s() { return *session; }
    // Events after the project's creation.
    std::vector<models::AuditEvent> events() {
        return db::select<models::AuditEvent>(s(), "WHERE event_type != 'project.created' ORDER BY rowid");
    }
};

}  // namespace corvalane
