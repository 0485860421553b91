#pragma once
// The commands of the command line; each returns the exit status (0 success, 1 failure).
#include <optional>
#include <string>

namespace corvalane::app {

struct RunOptions {
    std::optional<std::string> mode;
    std::optional<long long> port;
    bool no_browser = false;
};

int command_run(const RunOptions& options);
int command_db_upgrade();
int command_db_current();
int command_demo_load();
int command_demo_clean();
int command_backup_create();
int command_restore_dry_run(const std::string& backup_path);
int command_restore(const std::string& backup_path, bool yes);

}  // namespace corvalane::app
