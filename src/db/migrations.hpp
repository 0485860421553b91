#pragma once
// The migration runner built into the program: numbered SQL scripts embedded from migrations/,
// applied in order, with the current revision kept in the table "schema_revision".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvalane::db {

inline constexpr const char* REVISION_TABLE = "schema_revision";

struct Migration {
    std::string revision;     // file stem, e.g. "0001_initial_schema"
    std::string path;         // "migrations/0001_initial_schema.sql"
    std::string description;  // first comment line of the script
    std::string sql;
};

// The embedded migrations in ascending order.
std::vector<Migration> list_migrations();
std::string head_revision();

// Applies every migration newer than the database's revision, each in its own transaction, and
// with wal_mode switches the file to write-ahead logging first.
void upgrade_to_head(const std::filesystem::path& database_path, bool wal_mode = false);
std::optional<std::string> current_revision(const std::filesystem::path& database_path);
// The current revision in verbose form (revision, whether it is the head, parent, path and
// description), or a sentence saying that no migration has been applied.
std::string describe_current(const std::filesystem::path& database_path);

}  // namespace corvalane::db
