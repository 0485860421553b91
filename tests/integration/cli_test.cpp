// The command line and the server launch, run as the real binaries.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/server.hpp"

using namespace testsupport;

namespace {

// Each run gets its own data directory from the given TempDir and never opens a browser, so every
// file the binary writes lands under dir.path. The returned map is copied into the caller's env
// and can be edited before use.
std::map<std::string, std::string> env_for(const TempDir& dir) {
    return {{"CORVALANE_DATA_DIR", dir.path.string()}, {"CORVALANE_OPEN_BROWSER", "false"}};
}

}  // namespace

TEST(Cli, UsageErrorsExitWithStatusTwo) {
    TempDir dir;
    // Each case is either missing a required argument, has an unknown command or option, or has a
    // bad value. The empty case runs the binary with no arguments at all. Each one must exit 2,
    // print the usage text on stderr and print nothing on stdout.
    const std::vector<std::vector<std::string>> cases = {
        {},          {"nonsense"},        {"run", "--mode", "wifi"}, {"run", "--port", "abc"}, {"run", "--bogus"},
        {"restore"}, {"restore-dry-run"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {CORVALANE_BINARY};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = run(args, env_for(dir));
        EXPECT_EQ(r.status, 2) << testing::PrintToString(extra);
        EXPECT_NE(r.err.find("Usage"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // No case got past argument parsing, so the shared data directory must still hold no database
    // file.
    EXPECT_FALSE(fs::exists(dir.path / "corvalane.db"));
}

TEST(Cli, HelpListsTheCommandsWithTheirTexts) {
    auto r = run({CORVALANE_BINARY, "--help"});
    EXPECT_EQ(r.status, 0);
    // Each text is one command's one-line description and must appear somewhere in the top-level
    // help on stdout.
    for (const char* text :
         {"Corvalane command-line interface.", "Run the Corvalane web application.", "Apply database migrations.",
          "Show current migration revision.", "Load the synthetic demo catalog.", "Remove demo-tagged data.",
          "Create a database backup now.", "Preview a backup file (integrity check, table counts) before restoring it.",
          "Restore the live database from a backup file. Destructive; requires --yes."}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    auto restore = run({CORVALANE_BINARY, "restore", "--help"});
    // The --yes option is described only in the restore command's own help, so that help is run
    // separately.
    EXPECT_NE(restore.out.find("Confirm the destructive restore."), std::string::npos);
}

TEST(Cli, DbUpgradeAndCurrent) {
    TempDir dir;
    // On an empty data directory, db-current still exits 0 and reports that no migration has been
    // applied.
    auto before = run({CORVALANE_BINARY, "db-current"}, env_for(dir));
    EXPECT_EQ(before.status, 0);
    EXPECT_NE(before.out.find("No migration has been applied"), std::string::npos) << before.out;

    auto up = run({CORVALANE_BINARY, "db-upgrade"}, env_for(dir));
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(up.out, "Database at " + (dir.path / "corvalane.db").string() + " is up to date.\n");
    // A second upgrade with nothing left to apply must also exit 0.
    auto again = run({CORVALANE_BINARY, "db-upgrade"}, env_for(dir));
    EXPECT_EQ(again.status, 0);

    auto cur = run({CORVALANE_BINARY, "db-current"}, env_for(dir));
    EXPECT_EQ(cur.status, 0);
    // After the upgrade, the only revision shown is the initial schema, marked as head, and its
    // parent is the base.
    EXPECT_NE(cur.out.find("Rev: 0001_initial_schema (head)"), std::string::npos) << cur.out;
    EXPECT_NE(cur.out.find("Parent: <base>"), std::string::npos);
    // These subdirectories of the data directory exist after the commands above have run.
    for (const char* d : {"logs", "backups", "audio_cache"}) EXPECT_TRUE(fs::is_directory(dir.path / d)) << d;
    // Commands other than run never configure logging.
    EXPECT_FALSE(fs::exists(dir.path / "logs" / "corvalane.log"));
}

// The journal mode is the file's: a database created by db-upgrade alone is already in the mode
// the settings ask for, and a later upgrade keeps it.
TEST(Cli, DbUpgradeLeavesTheJournalModeTheSettingsAskFor) {
    // An empty setting leaves CORVALANE_DB_WAL_MODE unset, so the first case checks the default.
    // "true" also gives wal, and "false" gives delete.
    const std::vector<std::pair<std::string, std::string>> cases = {{"", "wal"}, {"true", "wal"}, {"false", "delete"}};
    for (const auto& [setting, expected] : cases) {
        TempDir dir;
        auto env = env_for(dir);
        if (!setting.empty()) env["CORVALANE_DB_WAL_MODE"] = setting;
        // Round 0 creates the file and round 1 upgrades the existing file, so the mode must
        // already be right after creation and must stay right afterwards. The file is opened
        // read-only and closed before the next round.
        for (int round = 0; round < 2; ++round) {
            auto up = run({CORVALANE_BINARY, "db-upgrade"}, env);
            ASSERT_EQ(up.status, 0) << up.err;
            SQLite::Database db((dir.path / "corvalane.db").string(), SQLite::OPEN_READONLY);
            EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), expected) << setting << " round " << round;
        }
    }
}

TEST(Cli, RestoreWithoutYesRefusesAndChangesNothing) {
    TempDir dir;
    // The backup path holds a space, so the expected hint shows it inside double quotes. Exit
    // status 1 and an absent database show that the refusal comes before the live database is
    // touched.
    auto r = run({CORVALANE_BINARY, "restore", "/tmp/some backup.db"}, env_for(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Refusing to restore without --yes -- this replaces your live database.\n"
              "Run 'corvalane restore-dry-run \"/tmp/some backup.db\"' first to preview it.\n");
    EXPECT_FALSE(fs::exists(dir.path / "corvalane.db"));
}

TEST(Cli, RefusedStoragePathsStopBeforeAnythingIsCreated) {
    {
        TempDir dir;
        fs::create_directory(dir.path / "real");
        // The data directory is link/data, where link is a symlink to real. Both commands must
        // exit 1 and name the linked component, not the full data path.
        fs::create_directory_symlink(dir.path / "real", dir.path / "link");
        auto env = env_for(dir);
        env["CORVALANE_DATA_DIR"] = (dir.path / "link" / "data").string();
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {CORVALANE_BINARY, "db-upgrade"}, {CORVALANE_BINARY, "run", "--no-browser"}}) {
            auto r = run(args, env);
            EXPECT_EQ(r.status, 1) << args[1];
            EXPECT_NE(r.err.find("Refusing a linked app storage path: " + (dir.path / "link").string()),
                      std::string::npos)
                << r.err;
        }
        // Neither command created the data directory through the link.
        EXPECT_FALSE(fs::exists(dir.path / "real" / "data"));
    }
    {
        TempDir dir;
        fs::create_directories(dir.path / "logs");
        std::ofstream(dir.path / "logs" / "corvalane.log") << "";
        // Giving the existing log file a second name raises its link count to two, and run must
        // then refuse it.
        fs::create_hard_link(dir.path / "logs" / "corvalane.log", dir.path / "elsewhere.log");
        auto r = run({CORVALANE_BINARY, "run", "--no-browser"}, env_for(dir));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(
            r.err.find("Refusing a hard-linked app storage file: " + (dir.path / "logs" / "corvalane.log").string()),
            std::string::npos)
            << r.err;
        // The refusal comes before the database is created, although the data directory already
        // exists.
        EXPECT_FALSE(fs::exists(dir.path / "corvalane.db"));
    }
}

TEST(Cli, BadConfigurationStopsWithAClearError) {
    TempDir dir;
    // The table header is never closed, so the file is not valid TOML. Only the exit status 1 and
    // a non-empty stderr are checked.
    std::ofstream(dir.path / "config.toml") << "[server\nport = 1\n";
    auto r = run({CORVALANE_BINARY, "db-upgrade"}, env_for(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.err.empty());

    TempDir dir2;
    auto env = env_for(dir2);
    // A port value that is not a number fails with exit 1, and the message names the variable.
    env["CORVALANE_PORT"] = "eighty";
    auto r2 = run({CORVALANE_BINARY, "db-upgrade"}, env);
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(r2.err.find("CORVALANE_PORT"), std::string::npos) << r2.err;
}

TEST(Run, ServesHealthAndStopsOnSignal) {
    // Server starts the binary and its destructor cleans up. Its port, env, data directory and
    // child output are used below.
    Server server;
    auto res = server.client().Get("/healthz");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto body = nlohmann::json::parse(res->body);
    EXPECT_EQ(body, nlohmann::json({{"app", "Corvalane"}, {"version", "0.2.1"}}));
    EXPECT_NE(server.child->out.find("Desktop mode: binding to 127.0.0.1:" + std::to_string(server.port) +
                                     " (localhost only)."),
              std::string::npos)
        << server.child->out;

    // A second instance on the same port sees the first and ends successfully.
    auto second = run({CORVALANE_BINARY, "run", "--no-browser", "--port", std::to_string(server.port)}, server.env);
    EXPECT_EQ(second.status, 0) << second.err;
    // The exact line on stdout, naming the first instance's address, is the whole of the second
    // instance's output.
    EXPECT_EQ(second.out, "Corvalane is already running at http://127.0.0.1:" + std::to_string(server.port) +
                              "/ -- opening it in your browser.\n");

    // After stop the log is complete, and the test expects exit status 0.
    EXPECT_EQ(server.stop(), 0);
    // Log lines are JSON objects with the four members in order.
    std::ifstream log(server.data.path / "logs" / "corvalane.log");
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) {
        // ordered_json keeps the keys in the order they appear in the line, so the first four can
        // be compared by position. Any further keys are allowed.
        auto j = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        ASSERT_GE(keys.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
                  (std::vector<std::string>{"time", "level", "logger", "message"}));
        ++lines;
    }
    // Only a lower bound on the number of lines is checked.
    EXPECT_GE(lines, 2);
}

TEST(Run, PortHeldByAnotherProgram) {
    TempDir dir;
    // A foreign HTTP service whose health answer names another application.
    httplib::Server foreign;
    // The health answer names another application, so the binary must treat the port as held by a
    // different program, not by a running Corvalane.
    foreign.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"app\": \"Other\"}", "application/json");
    });
    int port = foreign.bind_to_any_port("127.0.0.1");
    std::thread t([&] { foreign.listen_after_bind(); });
    // run returns once the binary exits, so the foreign server is stopped and joined only after
    // that.
    auto r = run({CORVALANE_BINARY, "run", "--no-browser", "--port", std::to_string(port)}, env_for(dir));
    foreign.stop();
    t.join();
    EXPECT_EQ(r.status, 1);
    // The suggested port is one above the busy one. For example, if port 40000 is busy, the hint
    // is "corvalane run --port 40001".
    std::string expected = "Port " + std::to_string(port) +
                           " on 127.0.0.1 is already being used by another program, so Corvalane cannot start.\n\n"
                           "Close whatever is using that port, or start Corvalane on a different one, for example:\n"
                           "    corvalane run --port " +
                           std::to_string(port + 1);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    // The failure comes before the database is created.
    EXPECT_FALSE(fs::exists(dir.path / "corvalane.db"));

    // A port outside the range is refused without claiming that anything uses it.
    auto out_of_range = run({CORVALANE_BINARY, "run", "--no-browser", "--port", "70000"}, env_for(dir));
    // 70000 is above 65535, the largest TCP port, so the message must say that the port cannot be
    // used, not that something is using it.
    EXPECT_EQ(out_of_range.status, 1);
    EXPECT_NE(out_of_range.err.find("Port 70000 on 127.0.0.1 cannot be used"), std::string::npos);
}

TEST(Run, LanModeBindsTheDetectedAddress) {
    // The detected address is injected: a loopback address stands in for the private one.
    Server server({{"CORVALANE_LAN_ADDRESS_OVERRIDE", "127.0.0.2"}}, {"--mode", "lan"});
    EXPECT_NE(server.child->out.find("LAN mode: binding to 127.0.0.2:" + std::to_string(server.port) +
                                     ". Do not forward this port through your router."),
              std::string::npos)
        << server.child->out;
    httplib::Client c("127.0.0.2", server.port);
    auto res = c.Get("/healthz");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(Run, DesktopLauncherRunsWithoutArgumentsAndShowsStartupErrors) {
    TempDir dir;
    auto env = env_for(dir);
    // free_port supplies the port through the environment, because the desktop launcher takes no
    // arguments.
    env["CORVALANE_PORT"] = std::to_string(free_port());
    Child launcher({CORVALANE_DESKTOP_BINARY}, env);
    // The launcher prints the same desktop-mode line as run. After it appears, SIGTERM must end
    // the launcher with status 0.
    ASSERT_TRUE(launcher.wait_for_output("Desktop mode: binding to"));
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(), 0);

    TempDir bad;
    std::ofstream(bad.path / "config.toml") << "not toml at all [";
    auto r = run({CORVALANE_DESKTOP_BINARY}, env_for(bad));
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 matches only at the very start, so this checks that stderr begins with
    // the failure header.
    EXPECT_EQ(r.err.rfind("Corvalane failed to start.\n\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n\nA full log is written to %LOCALAPPDATA%\\Corvalane\\logs\\corvalane.log"),
              std::string::npos);
}
