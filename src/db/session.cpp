#include "db/session.hpp"

#include <sqlite3.h>

#include "core/settings.hpp"

namespace corvalane::db {

namespace {
constexpr size_t MAX_IDLE_CONNECTIONS = 16;
constexpr size_t MAX_CACHED_STATEMENTS_PER_SQL = 4;

std::mutex engine_mutex;
std::shared_ptr<Engine> cached_engine;
}  // namespace

Engine::Engine(std::filesystem::path database_path, bool wal_mode)
    : path_(std::move(database_path)), wal_mode_(wal_mode) {}

Engine::~Engine() { dispose(); }

std::unique_ptr<Connection> Engine::open_connection() {
    // A new database file is created owner-only first; its journal and write-ahead log follow
    // its mode.
    config::create_private_file(path_);
    auto conn = std::make_unique<Connection>();
    conn->db = std::make_unique<SQLite::Database>(
        path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
    if (wal_mode_) conn->db->exec("PRAGMA journal_mode=WAL");
    conn->db->exec("PRAGMA foreign_keys=ON");
    conn->db->exec("PRAGMA busy_timeout=5000");
    conn->db->exec("PRAGMA cache_size=-1024");  // at most 1 MiB of pages per connection
    return conn;
}

std::unique_ptr<Connection> Engine::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return conn;
        }
    }
    return open_connection();
}

void Engine::release(std::unique_ptr<Connection> conn) {
    if (!conn) return;
    std::lock_guard lock(mutex_);
    if (disposed_ || idle_.size() >= MAX_IDLE_CONNECTIONS) return;  // closed on scope exit
    idle_.push_back(std::move(conn));
}

void Engine::dispose() {
    std::vector<std::unique_ptr<Connection>> doomed;
    {
        std::lock_guard lock(mutex_);
        disposed_ = true;
        doomed.swap(idle_);
    }
    try {
        doomed.clear();
    } catch (...) {}
}

std::shared_ptr<Engine> get_engine() {
    std::lock_guard lock(engine_mutex);
    if (!cached_engine) {
        auto settings = config::get_settings();
        settings->ensure_directories();
        cached_engine = std::make_shared<Engine>(settings->database_path(), settings->db_wal_mode);
    }
    return cached_engine;
}

void reset_engine_cache() {
    std::shared_ptr<Engine> old;
    {
        std::lock_guard lock(engine_mutex);
        old.swap(cached_engine);
    }
    if (old) {
        try {
            old->dispose();
        } catch (...) {}
    }
}

void set_engine_for_testing(std::shared_ptr<Engine> engine) {
    std::lock_guard lock(engine_mutex);
    cached_engine = std::move(engine);
}

Statement::Statement(Connection* conn, std::string sql, std::unique_ptr<SQLite::Statement> stmt)
    : conn_(conn), sql_(std::move(sql)), stmt_(std::move(stmt)) {}

Statement::~Statement() {
    if (!stmt_ || !conn_) return;
    try {
        stmt_->reset();
        stmt_->clearBindings();
        auto& slot = conn_->statements[sql_];
        if (slot.size() < MAX_CACHED_STATEMENTS_PER_SQL) slot.push_back(std::move(stmt_));
    } catch (...) {}
}

Session::Session(std::shared_ptr<Engine> engine, bool write_intent)
    : engine_(std::move(engine)), write_intent_(write_intent) {}

Session::Session() : Session(get_engine(), true) {}

Session::~Session() {
    if (conn_) {
        if (begun_) {
            try {
                conn_->db->exec("ROLLBACK");
            } catch (...) {
                conn_.reset();  // a connection in an unknown state is not pooled
            }
        }
        if (conn_) engine_->release(std::move(conn_));
    }
}

void Session::ensure_begun() {
    if (!conn_) conn_ = engine_->acquire();
    if (!begun_) {
        conn_->db->exec(write_intent_ ? "BEGIN IMMEDIATE" : "BEGIN");
        begun_ = true;
    }
}

SQLite::Database& Session::database() {
    ensure_begun();
    return *conn_->db;
}

Statement Session::prepare(const std::string& sql) {
    ensure_begun();
    auto it = conn_->statements.find(sql);
    if (it != conn_->statements.end() && !it->second.empty()) {
        auto stmt = std::move(it->second.back());
        it->second.pop_back();
        return Statement(conn_.get(), sql, std::move(stmt));
    }
    return Statement(conn_.get(), sql, std::make_unique<SQLite::Statement>(*conn_->db, sql));
}

void Session::exec(const std::string& sql) {
    ensure_begun();
    conn_->db->exec(sql);
}

int64_t Session::last_changes() {
    ensure_begun();
    return sqlite3_changes64(conn_->db->getHandle());
}

void Session::commit() {
    if (!begun_) return;
    conn_->db->exec("COMMIT");
    begun_ = false;
}

void Session::rollback() {
    if (!begun_) return;
    begun_ = false;
    conn_->db->exec("ROLLBACK");
}

}  // namespace corvalane::db
