#include "db/migrations.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>

#include "core/resources.hpp"
#include "core/settings.hpp"

namespace corvalane::db {

namespace {

// The file is made owner-only before SQLite creates it, foreign keys are enforced, and a locked
// file is waited on for up to 5000 ms.
SQLite::Database open(const std::filesystem::path& path) {
    config::create_private_file(path);  // owner-only, like the engine's connections
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA foreign_keys=ON");
    db.exec("PRAGMA busy_timeout=5000");
    return db;
}

// The stored revision in one query; absent when nothing was applied yet (no revision table).
std::optional<std::string> read_revision(SQLite::Database& db) {
    std::optional<SQLite::Statement> q;
    try {
        q.emplace(db, std::string("SELECT revision FROM ") + REVISION_TABLE + " LIMIT 1");
    } catch (const SQLite::Exception&) {
        // Preparing fails when the table is missing; any failure while the table exists is
        // rethrown.
        if (db.tableExists(REVISION_TABLE)) throw;
        return std::nullopt;
    }
    // An existing but empty table also gives nullopt.
    if (q->executeStep()) return q->getColumn(0).getString();
    return std::nullopt;
}

}  // namespace

std::vector<Migration> list_migrations() {
    std::vector<Migration> out;
    for (auto path : resources::list("migrations/")) {
        if (path.size() < 4 || path.substr(path.size() - 4) != ".sql") continue;
        Migration m;
        m.path = std::string(path);
        // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept.
        std::string file = m.path.substr(m.path.rfind('/') + 1);
        m.revision = file.substr(0, file.size() - 4);
        m.sql = std::string(*resources::find(path));
        // With no newline, find gives npos and substr runs to the end of the script: "-- add
        // users" gives "add users".
        if (m.sql.rfind("-- ", 0) == 0) m.description = m.sql.substr(3, m.sql.find('\n') - 3);
        out.push_back(std::move(m));
    }
    // Plain string order, so revisions need zero-padded numbers: "0010_x" sorts after "0009_y",
    // but "10_x" would sort before "9_y".
    std::sort(out.begin(), out.end(), [](const Migration& a, const Migration& b) { return a.revision < b.revision; });
    return out;
}

std::string head_revision() {
    auto all = list_migrations();
    return all.empty() ? std::string() : all.back().revision;
}

void upgrade_to_head(const std::filesystem::path& database_path, bool wal_mode) {
    auto db = open(database_path);
    // The journal mode is a property of the file: set here, a database created by this call is
    // already in the mode the server's connections expect.
    if (wal_mode) db.exec("PRAGMA journal_mode=WAL");
    auto migrations = list_migrations();
    // A current database costs one query.
    if (!migrations.empty() && read_revision(db) == migrations.back().revision) return;
    for (const auto& m : migrations) {
        // The write lock is taken before the revision is read, so a second upgrader waits on the
        // busy timeout, then sees the newer revision and commits nothing.
        db.exec("BEGIN IMMEDIATE");
        try {
            db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + REVISION_TABLE +
                    " (revision VARCHAR(64) NOT NULL PRIMARY KEY)");
            auto current = read_revision(db);
            // A stored revision that sorts after every script skips them all.
            if (current && *current >= m.revision) {
                db.exec("COMMIT");
                continue;
            }
            db.exec(m.sql);
            // Delete then insert keeps exactly one row.
            db.exec(std::string("DELETE FROM ") + REVISION_TABLE);
            SQLite::Statement ins(db, std::string("INSERT INTO ") + REVISION_TABLE + " (revision) VALUES (?)");
            ins.bind(1, m.revision);
            ins.exec();
            db.exec("COMMIT");
        } catch (...) {
            try {
                // A failing rollback is ignored so that the original error is the one rethrown.
                db.exec("ROLLBACK");
            } catch (...) {}
            throw;
        }
    }
}

std::optional<std::string> current_revision(const std::filesystem::path& database_path) {
    auto db = open(database_path);
    return read_revision(db);
}

std::string describe_current(const std::filesystem::path& database_path) {
    auto current = current_revision(database_path);
    if (!current) return "No migration has been applied to " + database_path.string() + " yet.";
    auto migrations = list_migrations();
    std::string parent = "<base>";
    const Migration* found = nullptr;
    // The loop does not stop at the match; the parent is the previous revision in sorted order, or
    // "<base>" for the first.
    for (size_t i = 0; i < migrations.size(); ++i) {
        if (migrations[i].revision == *current) {
            found = &migrations[i];
            if (i > 0) parent = migrations[i - 1].revision;
        }
    }
    std::string out = "Rev: " + *current;
    if (found && found->revision == migrations.back().revision) out += " (head)";
    out += "\nParent: " + parent;
    if (found) {
        out += "\nPath: " + found->path;
        if (!found->description.empty()) out += "\n\n    " + found->description;
    } else {
        out += "\n(unknown to this version of the program)";
    }
    return out;
}

}  // namespace corvalane::db
