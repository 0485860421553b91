#include "db/session.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "core/settings.hpp"

namespace corvalane::db {

namespace {
constexpr size_t MAX_IDLE_CONNECTIONS = 16;
constexpr size_t MAX_CACHED_STATEMENTS_PER_SQL = 4;
// Idle connections kept open, with their prepared statements, once the server falls quiet.
constexpr size_t WARM_CONNECTIONS = 2;
// How long a new connection waits for another process that has the file to itself.
constexpr auto PROCESS_LOCK_WAIT = std::chrono::seconds(30);

std::mutex engine_mutex;
std::shared_ptr<Engine> cached_engine;

// Units of work this thread holds per engine, so that a nested one is not held back by a
// caller that waits for the thread's outer one to end.
thread_local std::vector<std::pair<const Engine*, int>> held_by_this_thread;

int& held_here(const Engine* engine) {
    for (auto& [e, n] : held_by_this_thread)
        if (e == engine) return n;
    return held_by_this_thread.emplace_back(engine, 0).second;
}

#ifndef _WIN32
std::filesystem::path process_lock_path(const std::filesystem::path& database) {
    auto path = database;
    path += ".lock";
    return path;
}

// A descriptor of the lock file holding the requested lock, or -1 when it is not granted
// (`blocking` retries until the wait runs out). A lock file that cannot be opened at all (a
// read-only folder) gives no protection and no error either.
int take_process_lock(const std::filesystem::path& database, int operation, std::chrono::milliseconds wait,
                      bool* granted) {
    *granted = true;
    int fd = ::open(process_lock_path(database).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, operation | LOCK_NB) != 0) {
        const int err = errno;
        if ((err != EWOULDBLOCK && err != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            *granted = err != EWOULDBLOCK;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fd;
}
#endif
}  // namespace

Engine::Engine(std::filesystem::path database_path, bool wal_mode)
    : path_(std::move(database_path)), wal_mode_(wal_mode) {}

Engine::~Engine() { dispose(); }

std::unique_ptr<Connection> Engine::open_connection() {
#ifndef _WIN32
    // While this engine has connections, a shared lock beside the file tells another process that
    // wants the file to itself (a restore) that it is in use; a restore elsewhere holds new
    // connections back until it has finished.
    bool need_lock;
    {
        std::lock_guard lock(mutex_);
        need_lock = process_lock_fd_ < 0;
    }
    if (need_lock) {
        bool granted = true;
        int fd = take_process_lock(path_, LOCK_SH, PROCESS_LOCK_WAIT, &granted);
        if (!granted)
            throw DatabaseBusyError("The database is being restored by another Corvalane program. Try again in a moment.");
        std::lock_guard lock(mutex_);
        if (process_lock_fd_ < 0)
            process_lock_fd_ = fd;
        else if (fd >= 0)
            ::close(fd);
    }
#endif
    // A new database file is created owner-only first; its journal and write-ahead log follow
    // its mode.
    config::create_private_file(path_);
    auto conn = std::make_unique<Connection>();
    // A pooled connection serves one session at a time, so it needs no lock of its own around
    // every call (the pool hands it over under the engine's mutex).
    conn->db = std::make_unique<SQLite::Database>(
        path_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
    // The busy handler first: the log-mode switch may meet another connection recovering the log.
    conn->db->exec("PRAGMA busy_timeout=5000");
    if (wal_mode_) conn->db->exec("PRAGMA journal_mode=WAL");
    conn->db->exec("PRAGMA foreign_keys=ON");
    conn->db->exec("PRAGMA cache_size=-1024");  // at most 1 MiB of pages per connection
    // Plans that do not depend on the values bound: without this, a statement that compares with
    // LIKE against a parameter is compiled again for every new value (a third of a search).
    sqlite3_db_config(conn->db->getHandle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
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
    {
        std::lock_guard lock(mutex_);
        disposed_ = true;
#ifndef _WIN32
        if (process_lock_fd_ >= 0) ::close(process_lock_fd_);
        process_lock_fd_ = -1;
#endif
    }
    close_idle();
}

void Engine::release_idle_memory() {
    std::vector<std::unique_ptr<Connection>> doomed;
    {
        std::lock_guard lock(mutex_);
        // The most recently used connections are at the back and are handed out first.
        const size_t extra = idle_.size() > WARM_CONNECTIONS ? idle_.size() - WARM_CONNECTIONS : 0;
        std::move(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(extra), std::back_inserter(doomed));
        idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(extra));
        for (auto& conn : idle_) sqlite3_db_release_memory(conn->db->getHandle());
    }
    try {
        doomed.clear();  // closed outside the lock
    } catch (...) {}
}

void Engine::close_idle() {
    std::vector<std::unique_ptr<Connection>> doomed;
    {
        std::lock_guard lock(mutex_);
        doomed.swap(idle_);
    }
    try {
        doomed.clear();
    } catch (...) {}
}

void Engine::enter() {
    int& mine = held_here(this);
    std::unique_lock lock(gate_mutex_);
    if (mine == 0) gate_changed_.wait(lock, [this] { return !exclusive_ && !exclusive_waiting_; });
    ++inside_;
    ++mine;
}

void Engine::leave() {
    int& mine = held_here(this);
    {
        std::lock_guard lock(gate_mutex_);
        --inside_;
        --mine;
    }
    gate_changed_.notify_all();
}

void Engine::run_exclusively(const std::function<void()>& fn, std::chrono::milliseconds wait) {
    if (held_here(this) > 0) throw std::logic_error("A unit of work of this thread is still open.");
    constexpr const char* BUSY = "The database is busy. Try again in a moment.";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    {
        std::unique_lock lock(gate_mutex_);
        if (!gate_changed_.wait_until(lock, deadline, [this] { return !exclusive_ && !exclusive_waiting_; }))
            throw DatabaseBusyError(BUSY);
        exclusive_waiting_ = true;
        if (!gate_changed_.wait_until(lock, deadline, [this] { return inside_ == 0; })) {
            exclusive_waiting_ = false;
            lock.unlock();
            gate_changed_.notify_all();
            throw DatabaseBusyError(BUSY);
        }
        exclusive_waiting_ = false;
        exclusive_ = true;
    }
    int exclusive_fd = -1;
    auto open_gate = [&] {
#ifndef _WIN32
        if (exclusive_fd >= 0) ::close(exclusive_fd);
#endif
        {
            std::lock_guard lock(gate_mutex_);
            exclusive_ = false;
        }
        gate_changed_.notify_all();
    };
    try {
        close_idle();
#ifndef _WIN32
        {
            std::lock_guard lock(mutex_);
            if (process_lock_fd_ >= 0) ::close(process_lock_fd_);
            process_lock_fd_ = -1;
        }
        bool granted = true;
        exclusive_fd = take_process_lock(path_, LOCK_EX, std::chrono::milliseconds(0), &granted);
        if (!granted)
            throw DatabaseBusyError(
                "Another Corvalane program has the database open. Quit it and run the restore again.");
#endif
        fn();
    } catch (...) {
        open_gate();
        throw;
    }
    open_gate();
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

namespace {

// The connection's cached statement for the SQL, or a newly prepared one; it goes back to the
// cache when the returned Statement ends.
Statement borrow(Connection& conn, const std::string& sql) {
    auto it = conn.statements.find(sql);
    if (it != conn.statements.end() && !it->second.empty()) {
        auto stmt = std::move(it->second.back());
        it->second.pop_back();
        return Statement(&conn, sql, std::move(stmt));
    }
    return Statement(&conn, sql, std::make_unique<SQLite::Statement>(*conn.db, sql));
}

// BEGIN, COMMIT and ROLLBACK run on every request: prepared once per connection, not parsed
// each time.
const std::string BEGIN_SQL = "BEGIN", BEGIN_IMMEDIATE_SQL = "BEGIN IMMEDIATE", COMMIT_SQL = "COMMIT",
                  ROLLBACK_SQL = "ROLLBACK", DATA_VERSION_SQL = "PRAGMA data_version";

void run_cached(Connection& conn, const std::string& sql) { borrow(conn, sql).exec(); }

}  // namespace

Session::Session(std::shared_ptr<Engine> engine, bool write_intent)
    : engine_(std::move(engine)), write_intent_(write_intent) {}

Session::Session() : Session(get_engine(), true) {}

Session::~Session() {
    if (conn_) {
        if (begun_) {
            try {
                run_cached(*conn_, ROLLBACK_SQL);
            } catch (...) {
                conn_.reset();  // a connection in an unknown state is not pooled
            }
        }
        if (conn_) engine_->release(std::move(conn_));
    }
    if (admitted_) engine_->leave();
}

void Session::ensure_begun() {
    if (!admitted_) {
        engine_->enter();
        admitted_ = true;
    }
    if (!conn_) conn_ = engine_->acquire();
    if (!begun_) {
        run_cached(*conn_, write_intent_ ? BEGIN_IMMEDIATE_SQL : BEGIN_SQL);
        begun_ = true;
    }
}

SQLite::Database& Session::database() {
    ensure_begun();
    return *conn_->db;
}

Statement Session::prepare(const std::string& sql) {
    ensure_begun();
    return borrow(*conn_, sql);
}

void Session::exec(const std::string& sql) {
    ensure_begun();
    conn_->db->exec(sql);
}

bool Session::data_version(unsigned& version) {
    if (write_intent_) return false;
    ensure_begun();
    sqlite3* handle = conn_->db->getHandle();
    // The pragma starts the read transaction, which is when SQLite notices commits from elsewhere;
    // once it is open, the version holds until it ends.
    if (sqlite3_txn_state(handle, "main") != SQLITE_TXN_READ) borrow(*conn_, DATA_VERSION_SQL).step();
    if (sqlite3_txn_state(handle, "main") != SQLITE_TXN_READ) return false;
    return sqlite3_file_control(handle, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
}

int64_t Session::last_changes() {
    ensure_begun();
    return sqlite3_changes64(conn_->db->getHandle());
}

void Session::commit() {
    if (!begun_) return;
    run_cached(*conn_, COMMIT_SQL);
    begun_ = false;
}

void Session::rollback() {
    if (!begun_) return;
    begun_ = false;
    run_cached(*conn_, ROLLBACK_SQL);
}

}  // namespace corvalane::db
