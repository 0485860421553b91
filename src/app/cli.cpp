#include "app/cli.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <sqlite3.h>

#include "app/commands.hpp"

namespace corvalane::app {

namespace {

// Usage errors: the usage text and the reason on standard error, status 2.
int usage_error(const CLI::App& app, const CLI::Error& e) {
    const CLI::App* target = &app;
    for (const auto* sub : app.get_subcommands()) target = sub;
    std::cerr << target->help("", CLI::AppFormatMode::Normal);
    std::cerr << "corvalane: error: " << e.what() << "\n";
    return 2;
}

}  // namespace

int dispatch(int argc, char** argv) {
    CLI::App app("Corvalane command-line interface.", "corvalane");
    app.require_subcommand(1, 1);
    app.fallthrough(false);

    RunOptions run_options;
    std::string mode;
    long long port = 0;
    auto* run = app.add_subcommand("run", "Run the Corvalane web application.");
    auto* mode_opt = run->add_option("--mode", mode, "Bind mode (default: the configured bind_mode).")
                         ->check(CLI::IsMember({"desktop", "lan"}));
    auto* port_opt = run->add_option("--port", port, "Port (default: the configured port).");
    run->add_flag("--no-browser", run_options.no_browser, "Do not open the browser.");

    app.add_subcommand("db-upgrade", "Apply database migrations.");
    app.add_subcommand("db-current", "Show current migration revision.");
    app.add_subcommand("demo-load", "Load the synthetic demo catalog.");
    app.add_subcommand("demo-clean", "Remove demo-tagged data.");
    app.add_subcommand("backup-create", "Create a database backup now.");
    std::string dry_path;
    auto* dry = app.add_subcommand("restore-dry-run",
                                   "Preview a backup file (integrity check, table counts) before restoring it.");
    dry->add_option("backup_path", dry_path, "Path of the backup file.")->required();
    std::string restore_path;
    bool yes = false;
    auto* restore =
        app.add_subcommand("restore", "Restore the live database from a backup file. Destructive; requires --yes.");
    restore->add_option("backup_path", restore_path, "Path of the backup file.")->required();
    restore->add_flag("--yes", yes, "Confirm the destructive restore.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* target = &app;
        for (const auto* sub : app.get_subcommands()) target = sub;
        std::cout << target->help("", CLI::AppFormatMode::Normal);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e);
    }

    const std::string name = app.get_subcommands().front()->get_name();
    if (name == "run") {
        if (*mode_opt) run_options.mode = mode;
        if (*port_opt) run_options.port = port;
        return command_run(run_options);
    }
    if (name == "db-upgrade") return command_db_upgrade();
    if (name == "db-current") return command_db_current();
    if (name == "demo-load") return command_demo_load();
    if (name == "demo-clean") return command_demo_clean();
    if (name == "backup-create") return command_backup_create();
    if (name == "restore-dry-run") return command_restore_dry_run(dry_path);
    return command_restore(restore_path, yes);
}

int main_cli(int argc, char** argv) {
    // SQLite's allocation statistics take one process-wide lock on every allocation, which
    // request threads would queue on; nothing here reads them. Set before SQLite starts.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    // No up-front block of page-cache memory for each cache: pages are allocated as they are
    // needed. The temporary tables behind IN lists and sorts open a cache each, several times
    // per page, and rarely need more than a page or two.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    try {
        return dispatch(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace corvalane::app
