#pragma once
// Databases for tests: a database file of the test's own, migrated to the newest schema, with
// the engine and units of work over it; and a read-only look into the file of a running server.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/user.hpp"
#include "support/files.hpp"

namespace testsupport {

// A migrated database file in a temporary folder of its own, with a pooled engine over it.
struct TestDatabase {
    TempDir dir;
    fs::path path = dir / "corvalane.db";
    std::shared_ptr<corvalane::db::Engine> engine;

    TestDatabase() {
        corvalane::db::upgrade_to_head(path);
        engine = std::make_shared<corvalane::db::Engine>(path, true);
    }
    ~TestDatabase() { engine->dispose(); }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Runs fn in a unit of work of its own, commits it and returns what fn returns.
    template <class F>
    auto in_session(F&& fn) {
        return corvalane::db::session_scope(engine, std::forward<F>(fn));
    }
};

// A test with its own migrated database.
struct DatabaseTest : ::testing::Test {
    TestDatabase database;

    template <class F>
    auto in_session(F&& fn) {
        return database.in_session(std::forward<F>(fn));
    }
};

// A test with its own migrated database and one unit of work kept open over it (never
// committed: what the services write is seen inside it).
struct SessionTest : DatabaseTest {
    TempDir& dir = database.dir;
    std::unique_ptr<corvalane::db::Session> session;

    void SetUp() override { session = std::make_unique<corvalane::db::Session>(database.engine, true); }
    void TearDown() override { session.reset(); }

    corvalane::db::Session& s() { return *session; }
};

// A user row written directly (no password hashing).
inline corvalane::models::User insert_user(corvalane::db::Session& s, const std::string& username = "admin",
                                           const std::string& display_name = "Admin",
                                           const std::string& password_hash = "x") {
    corvalane::models::User user;
    user.username = username;
    user.password_hash = password_hash;
    user.display_name = display_name;
    corvalane::db::insert(s, user);
    return user;
}

// Read-only look into a database file that another process (the server under test) writes.
// Each call reads what is committed at that moment.
struct DbFile {
    SQLite::Database db;
    explicit DbFile(const fs::path& path) : db(path.string(), SQLite::OPEN_READONLY) {}

    // The first column of the first row as text: "<none>" without a row, "<null>" for NULL.
    std::string text(const std::string& sql, const std::string& arg = "") {
        SQLite::Statement st(db, sql);
        if (!arg.empty()) st.bind(1, arg);
        if (!st.executeStep()) return "<none>";
        return st.getColumn(0).isNull() ? "<null>" : st.getColumn(0).getString();
    }
    // The first column of the first row as a number (a COUNT(*) or the like).
    int64_t count(const std::string& sql, const std::string& arg = "") {
        SQLite::Statement st(db, sql);
        if (!arg.empty()) st.bind(1, arg);
        st.executeStep();
        return st.getColumn(0).getInt64();
    }
    // The first column of every row as text.
    std::vector<std::string> column(const std::string& sql, const std::string& arg = "") {
        SQLite::Statement st(db, sql);
        if (!arg.empty()) st.bind(1, arg);
        std::vector<std::string> out;
        while (st.executeStep()) out.push_back(st.getColumn(0).getString());
        return out;
    }
};

// A stored id (32 hex digits) in the hyphenated form that addresses carry.
inline std::string hyphenated(const std::string& hex) {
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

}  // namespace testsupport
