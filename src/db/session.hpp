#pragma once
// The database engine (a pool of SQLite connections with the per-connection pragmas), the unit
// of work `Session`, and `session_scope`.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace corvalane::db {

// One pooled connection with its cache of prepared statements.
struct Connection {
    std::unique_ptr<SQLite::Database> db;
    std::unordered_map<std::string, std::vector<std::unique_ptr<SQLite::Statement>>> statements;
    // Values derived from the data (Session::remembered), each with the data version it was
    // computed at.
    struct Remembered {
        unsigned version = 0;
        const std::type_info* type = nullptr;
        std::shared_ptr<const void> value;
    };
    std::unordered_map<std::string, Remembered> remembered;
};

class Engine {
public:
    Engine(std::filesystem::path database_path, bool wal_mode);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::filesystem::path& database_path() const { return path_; }
    // A connection from the pool, or a new one with the pragmas applied.
    std::unique_ptr<Connection> acquire();
    void release(std::unique_ptr<Connection> conn);
    // Closes the idle pooled connections; errors are ignored.
    void dispose();
    // Closes the idle pooled connections but the two most recently used, and hands back the
    // page caches of those two (they stay open, with their prepared statements).
    void release_idle_memory();

    // The gate in front of the file. Every unit of work passes it while it holds a connection;
    // run_exclusively waits (up to `wait`) until the open ones have ended, holds new ones back,
    // closes every pooled connection, makes sure no other process has the file open, and runs
    // `fn` with the file to itself. Units of work go on with new connections afterwards.
    // Throws DatabaseBusyError when the wait runs out or another process holds the file; `fn`
    // has not run then. A thread that holds a session of its own must close it first.
    void run_exclusively(const std::function<void()>& fn, std::chrono::milliseconds wait);
    void enter();
    void leave();

private:
    std::unique_ptr<Connection> open_connection();
    void close_idle();

    std::filesystem::path path_;
    bool wal_mode_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
    bool disposed_ = false;

    // The gate: units of work inside, and whether one caller has the file to itself.
    std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    int inside_ = 0;
    bool exclusive_ = false;
    bool exclusive_waiting_ = false;
    // Shared lock on the file beside the database that tells other processes it is in use.
    int process_lock_fd_ = -1;
};

// The database is held by another unit of work or another process for longer than a caller
// may wait.
class DatabaseBusyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The shared engine on the settings' database path: built on first use (after
// ensure_directories), thread-safe.
std::shared_ptr<Engine> get_engine();
// Disposes of the engine and forgets it; the next get_engine() opens the file anew.
void reset_engine_cache();
// Use a specific engine (tests and tools that work on another file).
void set_engine_for_testing(std::shared_ptr<Engine> engine);

class Session;

// A prepared statement borrowed from the connection's cache; reset and returned on destruction.
class Statement {
public:
    Statement(Connection* conn, std::string sql, std::unique_ptr<SQLite::Statement> stmt);
    ~Statement();
    Statement(Statement&&) noexcept = default;
    Statement(const Statement&) = delete;

    SQLite::Statement& raw() { return *stmt_; }
    SQLite::Statement* operator->() { return stmt_.get(); }
    bool step() { return stmt_->executeStep(); }
    int exec() { return stmt_->exec(); }
    SQLite::Column column(int i) { return stmt_->getColumn(i); }

private:
    Connection* conn_;
    std::string sql_;
    std::unique_ptr<SQLite::Statement> stmt_;
};

// One unit of work: one pooled connection and one transaction, begun at the first statement
// ("BEGIN IMMEDIATE" for a session that intends to write, so concurrent writers queue on the busy
// time-out). Services write at once inside it and never commit; the owner commits on normal end
// and rolls back on an error (the destructor rolls back what was not committed).
class Session {
public:
    explicit Session(std::shared_ptr<Engine> engine, bool write_intent = true);
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Statement prepare(const std::string& sql);
    // Runs a statement without results (or several separated by semicolons).
    void exec(const std::string& sql);
    void commit();
    void rollback();
    bool in_transaction() const { return begun_; }
    SQLite::Database& database();
    int64_t last_changes();

    // A value that `compute(session)` derives from the data alone, kept with the connection under
    // `key`: later sessions on the same connection get the same value until the database changes
    // (a commit from any connection or process). A session that intends to write, or has written,
    // computes it afresh and keeps nothing. A connection keeps at most MAX_REMEMBERED values and
    // forgets them all when one more comes.
    static constexpr size_t MAX_REMEMBERED = 32;
    template <class T, class F>
    std::shared_ptr<const T> remembered(const std::string& key, F&& compute) {
        unsigned version = 0;
        if (!data_version(version)) return std::make_shared<const T>(compute(*this));
        if (auto it = conn_->remembered.find(key); it != conn_->remembered.end() && it->second.version == version &&
                                                   it->second.type == &typeid(T))
            return std::static_pointer_cast<const T>(it->second.value);
        auto value = std::make_shared<const T>(compute(*this));
        if (conn_->remembered.size() >= MAX_REMEMBERED) conn_->remembered.clear();
        conn_->remembered[key] = {version, &typeid(T), value};
        return value;
    }

private:
    void ensure_begun();
    // The connection's data version in this session's read transaction; false when the session
    // intends to write or has written.
    bool data_version(unsigned& version);

    std::shared_ptr<Engine> engine_;
    std::unique_ptr<Connection> conn_;
    bool write_intent_;
    bool begun_ = false;
    bool admitted_ = false;  // passed the engine's gate
};

// Runs fn(session) in a new session on the engine: commits when it returns, rolls back and
// rethrows when it throws.
template <class F>
auto session_scope(std::shared_ptr<Engine> engine, F&& fn) -> decltype(fn(std::declval<Session&>())) {
    Session session(std::move(engine), true);
    if constexpr (std::is_void_v<decltype(fn(session))>) {
        fn(session);
        session.commit();
    } else {
        auto result = fn(session);
        session.commit();
        return result;
    }
}

// The same on the shared engine.
template <class F>
auto session_scope(F&& fn) -> decltype(fn(std::declval<Session&>())) {
    return session_scope(get_engine(), std::forward<F>(fn));
}

}  // namespace corvalane::db
