// The migrated schema against the table descriptors and against fixed facts of the data model,
// then row operations over the real record types on a real database file.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "db/migrations.hpp"
#include "db/orm.hpp"
#include "db/session.hpp"
#include "models/all.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

using models::all_tables;

// Both fixtures below build on this. The reference is bound at construction to the path of the
// database that the base fixture sets up. The schema tests expect that file to be at the head
// revision.
struct MigratedDb : testsupport::DatabaseTest {
    const std::filesystem::path& path = database.path;
};

// ---- schema --------------------------------------------------------------------------------

struct SchemaTest : MigratedDb {
    // This is a second connection that is separate from the application's engine. Because it is
    // opened read-only, the schema checks cannot change the file they inspect.
    std::unique_ptr<SQLite::Database> conn;

    void SetUp() override {
        // The base SetUp must run first so that the migrated file exists before it is opened.
        MigratedDb::SetUp();
        conn = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READONLY);
    }

    struct PragmaColumn {
        std::string name, type;
        bool notnull;
        int pk;
    };
    std::vector<PragmaColumn> table_info(const std::string& table) {
        SQLite::Statement q(*conn, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
        q.bind(1, table);
        std::vector<PragmaColumn> out;
        // Rows come back in declaration order, which lets the tests compare by position. An
        // unknown table yields an empty vector.
        while (q.executeStep())
            out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt() != 0,
                           q.getColumn(3).getInt()});
        return out;
    }
    struct PragmaIndex {
        std::string name, origin;
        bool unique;
        std::vector<std::string> columns;
    };
    std::vector<PragmaIndex> index_list(const std::string& table) {
        SQLite::Statement q(*conn, "SELECT name, \"unique\", origin FROM pragma_index_list(?)");
        q.bind(1, table);
        std::vector<PragmaIndex> out;
        while (q.executeStep())
            out.push_back({q.getColumn(0).getString(), q.getColumn(2).getString(), q.getColumn(1).getInt() != 0, {}});
        // A second pass fills each index's columns ordered by seqno, so multi-column keys keep
        // their declared order.
        for (auto& ix : out) {
            SQLite::Statement c(*conn, "SELECT name FROM pragma_index_info(?) ORDER BY seqno");
            c.bind(1, ix.name);
            while (c.executeStep()) ix.columns.push_back(c.getColumn(0).getString());
        }
        return out;
    }
    // Scans the table linearly. It returns nullopt both when the column is absent and when the
    // table does not exist.
    std::optional<PragmaColumn> find_column(const std::string& table, const std::string& column) {
        for (auto& c : table_info(table))
            if (c.name == column) return c;
        return std::nullopt;
    }
};

TEST_F(SchemaTest, DatabaseHoldsExactlyTheRegisteredTablesInRegistryOrder) {
    const std::vector<std::string> registry_order = {"analytics_sources",
                                                     "analytics_imports",
                                                     "analytics_metrics",
                                                     "assets",
                                                     "asset_versions",
                                                     "audio_analyses",
                                                     "deadlines",
                                                     "artists",
                                                     "tags",
                                                     "project_tags",
                                                     "projects",
                                                     "tracks",
                                                     "project_versions",
                                                     "delivery_presets",
                                                     "delivery_packages",
                                                     "delivery_manifest_items",
                                                     "marketing_campaigns",
                                                     "content_assets",
                                                     "marketing_drafts",
                                                     "releases",
                                                     "checklist_rules",
                                                     "checklist_results",
                                                     "contributors",
                                                     "rights_shares",
                                                     "clearances",
                                                     "scanner_roots",
                                                     "scanner_runs",
                                                     "scanner_findings",
                                                     "approved_file_operations",
                                                     "audit_events",
                                                     "app_settings",
                                                     "backup_records",
                                                     "users",
                                                     "paired_devices"};
    std::vector<std::string> registered;
    // all_tables defines the registry order. This comparison is order-sensitive, while the file
    // check below is not.
    for (const auto* t : all_tables()) registered.push_back(t->name);
    EXPECT_EQ(registered, registry_order);

    // The set must match exactly, so any table in the file beyond the registry and the revision
    // table fails the test.
    std::set<std::string> in_file;
    SQLite::Statement q(*conn, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (q.executeStep()) in_file.insert(q.getColumn(0).getString());
    std::set<std::string> expected(registry_order.begin(), registry_order.end());
    // The migration revision table is in the file but not in the registry, so it is added to the
    // expected set by hand.
    expected.insert(db::REVISION_TABLE);
    EXPECT_EQ(in_file, expected);

    ASSERT_NE(models::find_table("projects"), nullptr);
    EXPECT_EQ(models::find_table("projects")->record_name, "Project");
    // Lookup is by the exact table name, so the singular form finds nothing.
    EXPECT_EQ(models::find_table("project"), nullptr);
    EXPECT_EQ(db::current_revision(path), db::head_revision());
}

TEST_F(SchemaTest, ColumnsMatchDescriptorsInOrderTypeNullabilityAndKey) {
    for (const auto* t : all_tables()) {
        SCOPED_TRACE(t->name);
        auto cols = table_info(t->name);
        // The sizes are asserted before the loop so that indexing t->columns[i] cannot run past
        // the descriptor.
        ASSERT_EQ(cols.size(), t->columns.size());
        for (size_t i = 0; i < cols.size(); ++i) {
            const auto& want = t->columns[i];
            EXPECT_EQ(cols[i].name, want.name);
            EXPECT_EQ(cols[i].type, want.sql_type) << want.name;
            EXPECT_EQ(cols[i].notnull, !want.nullable) << want.name;
            // pk is expected to be 1 only on the primary key column, which implies a single-column
            // key in every table.
            EXPECT_EQ(cols[i].pk, want.primary_key ? 1 : 0) << want.name;
        }
        // Every table ends with the shared identity and timestamp columns.
        ASSERT_GE(cols.size(), 4u);
        // Requiring at least four columns means each table has at least one column of its own. For
        // example, projects has 43 own columns, so n is 46 and id sits at index 43.
        size_t n = cols.size();
        EXPECT_EQ(cols[n - 3].name, "id");
        EXPECT_EQ(cols[n - 3].type, "CHAR(32)");
        EXPECT_EQ(cols[n - 2].name, "created_at");
        EXPECT_EQ(cols[n - 1].name, "updated_at");
        EXPECT_EQ(cols[n - 1].type, "DATETIME");
        EXPECT_TRUE(cols[n - 1].notnull);
    }
}

TEST_F(SchemaTest, UniqueConstraintsAndIndexesMatchDescriptors) {
    for (const auto* t : all_tables()) {
        SCOPED_TRACE(t->name);
        // A column-level unique flag counts as a one-column constraint alongside the table-level
        // ones. Multisets keep duplicates, so a constraint declared twice would not match one in
        // the file.
        std::multiset<std::vector<std::string>> want_unique, got_unique;
        for (const auto& c : t->columns)
            if (c.unique) want_unique.insert({c.name});
        for (const auto& u : t->unique_constraints) want_unique.insert(u.columns);
        std::multiset<std::tuple<std::string, std::vector<std::string>, bool>> want_index, got_index;
        for (const auto& ix : t->indexes) want_index.insert({ix.name, ix.columns, ix.unique});
        int pk_indexes = 0;
        for (const auto& ix : index_list(t->name)) {
            // Each table must have exactly one primary key index, and it must cover id alone.
            if (ix.origin == "pk") {
                ++pk_indexes;
                EXPECT_EQ(ix.columns, std::vector<std::string>{"id"});
            } else if (ix.origin == "u") {
                EXPECT_TRUE(ix.unique);
                got_unique.insert(ix.columns);
            } else {
                got_index.insert({ix.name, ix.columns, ix.unique});
            }
        }
        EXPECT_EQ(pk_indexes, 1);
        EXPECT_EQ(got_unique, want_unique);
        EXPECT_EQ(got_index, want_index);

        // Named constraints keep their names in the table's definition.
        SQLite::Statement q(*conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
        q.bind(1, t->name);
        ASSERT_TRUE(q.executeStep());
        std::string sql = q.getColumn(0).getString();
        for (const auto& u : t->unique_constraints) {
            // Unnamed constraints have no name to look for in the stored SQL, so they are skipped.
            if (u.name.empty()) continue;
            EXPECT_NE(sql.find("CONSTRAINT " + u.name + " UNIQUE"), std::string::npos) << u.name;
        }
        // These are case-sensitive substring searches over the whole CREATE TABLE text. Defaults
        // therefore cannot live in the schema; the defaults test further down shows what ends up
        // stored.
        EXPECT_EQ(sql.find("DEFAULT"), std::string::npos);
        EXPECT_EQ(sql.find("CHECK"), std::string::npos);
    }
}

TEST_F(SchemaTest, ForeignKeysMatchDescriptorsWithoutActions) {
    for (const auto* t : all_tables()) {
        SCOPED_TRACE(t->name);
        std::set<std::pair<std::string, std::string>> want, got;
        for (const auto& c : t->columns)
            if (!c.references.empty()) want.insert({c.name, c.references});
        SQLite::Statement q(*conn,
                            "SELECT \"from\", \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?)");
        q.bind(1, t->name);
        while (q.executeStep()) {
            got.insert({q.getColumn(0).getString(), q.getColumn(1).getString()});
            // Every key must point at the referenced table's id and carry NO ACTION on update and
            // delete. The row removals seen in the deletion tests therefore do not come from
            // foreign key actions.
            EXPECT_EQ(q.getColumn(2).getString(), "id");
            EXPECT_EQ(q.getColumn(3).getString(), "NO ACTION");
            EXPECT_EQ(q.getColumn(4).getString(), "NO ACTION");
        }
        EXPECT_EQ(got, want);
    }
}

// Facts of the data model written out independently of the descriptors, so that a wrong
// descriptor (and a script generated from it) is caught.
TEST_F(SchemaTest, FixedFactsOfTheDataModel) {
    // These counts exclude the three shared columns (id, created_at, updated_at). That is why the
    // check below adds 3; projects, for example, expects 43 + 3 = 46 columns.
    const std::map<std::string, size_t> own_columns = {{"users", 7},
                                                       {"paired_devices", 10},
                                                       {"audit_events", 9},
                                                       {"app_settings", 2},
                                                       {"backup_records", 7},
                                                       {"artists", 5},
                                                       {"projects", 43},
                                                       {"tracks", 6},
                                                       {"project_versions", 7},
                                                       {"tags", 2},
                                                       {"project_tags", 2},
                                                       {"assets", 5},
                                                       {"asset_versions", 18},
                                                       {"audio_analyses", 23},
                                                       {"contributors", 8},
                                                       {"rights_shares", 7},
                                                       {"clearances", 7},
                                                       {"releases", 12},
                                                       {"checklist_rules", 7},
                                                       {"checklist_results", 8},
                                                       {"marketing_campaigns", 9},
                                                       {"content_assets", 7},
                                                       {"marketing_drafts", 9},
                                                       {"deadlines", 9},
                                                       {"scanner_roots", 3},
                                                       {"scanner_runs", 9},
                                                       {"scanner_findings", 11},
                                                       {"approved_file_operations", 11},
                                                       {"delivery_presets", 4},
                                                       {"delivery_packages", 10},
                                                       {"delivery_manifest_items", 7},
                                                       {"analytics_sources", 3},
                                                       {"analytics_imports", 12},
                                                       {"analytics_metrics", 5}};
    // This guards the map against a dropped entry; 34 is the number of registered tables.
    ASSERT_EQ(own_columns.size(), 34u);
    for (const auto& [table, n] : own_columns) EXPECT_EQ(table_info(table).size(), n + 3) << table;

    auto projects = table_info("projects");
    EXPECT_EQ(projects.front().name, "internal_code");
    // Index 42 is the 43rd and last own column of projects, the one just before id.
    EXPECT_EQ(projects[42].name, "release_readiness_status");

    struct Fact {
        const char* table;
        const char* column;
        const char* type;
        bool notnull;
    };
    // Types are compared as exact declared text. For example, "NUMERIC(6,2)" without the space
    // after the comma would not match "NUMERIC(6, 2)".
    const Fact facts[] = {
        {"users", "username", "VARCHAR(64)", true},
        {"users", "is_admin", "BOOLEAN", true},
        {"users", "locked_until", "DATETIME", false},
        {"paired_devices", "status", "VARCHAR(7)", true},
        {"audit_events", "event_metadata", "JSON", true},
        {"audit_events", "summary", "TEXT", true},
        {"app_settings", "key", "VARCHAR(200)", true},
        {"projects", "state", "VARCHAR(13)", true},
        {"projects", "bpm", "NUMERIC(6, 2)", false},
        {"projects", "featured_artists", "JSON", true},
        {"projects", "release_type", "VARCHAR(16)", false},
        {"projects", "release_date", "DATE", false},
        {"projects", "explicit_status", "VARCHAR(8)", true},
        {"projects", "approval_status", "VARCHAR(20)", true},
        {"projects", "current_mix_asset_version_id", "CHAR(32)", false},
        {"tracks", "duration_seconds", "NUMERIC(8, 2)", false},
        {"assets", "asset_type", "VARCHAR(14)", true},
        {"asset_versions", "full_path", "VARCHAR(2048)", true},
        {"asset_versions", "parsed_bpm", "NUMERIC(6, 2)", false},
        {"asset_versions", "approval_status", "VARCHAR(8)", true},
        {"asset_versions", "registered_via", "VARCHAR(7)", true},
        {"audio_analyses", "duration_seconds", "NUMERIC(10, 3)", false},
        {"audio_analyses", "bpm_source", "VARCHAR(14)", false},
        {"audio_analyses", "analyzed_at", "DATETIME", true},
        {"contributors", "role", "VARCHAR(15)", true},
        {"rights_shares", "percentage", "NUMERIC(6, 3)", true},
        {"checklist_rules", "description", "VARCHAR(400)", true},
        {"checklist_results", "status", "VARCHAR(8)", true},
        {"marketing_drafts", "draft_type", "VARCHAR(21)", true},
        {"deadlines", "deadline_type", "VARCHAR(22)", true},
        {"deadlines", "due_date", "DATE", true},
        {"scanner_findings", "finding_type", "VARCHAR(19)", true},
        {"approved_file_operations", "operation_type", "VARCHAR(7)", true},
        {"delivery_packages", "status", "VARCHAR(16)", true},
        {"analytics_imports", "raw_or_calculated", "VARCHAR(10)", true},
        {"analytics_metrics", "value", "NUMERIC(18, 4)", true},
        {"analytics_metrics", "metric_type", "VARCHAR(18)", true},
    };
    for (const auto& f : facts) {
        auto c = find_column(f.table, f.column);
        ASSERT_TRUE(c) << f.table << "." << f.column;
        EXPECT_EQ(c->type, f.type) << f.table << "." << f.column;
        EXPECT_EQ(c->notnull, f.notnull) << f.table << "." << f.column;
    }

    // Only indexes that come from UNIQUE constraints are collected, across all 34 tables. The
    // exact set comparison means a unique constraint on any other table or column fails the test.
    std::set<std::pair<std::string, std::vector<std::string>>> uniques;
    for (const auto& [table, n] : own_columns)
        for (const auto& ix : index_list(table))
            if (ix.origin == "u") uniques.insert({table, ix.columns});
    const std::set<std::pair<std::string, std::vector<std::string>>> expected_uniques = {
        {"users", {"username"}},
        {"app_settings", {"key"}},
        {"projects", {"internal_code"}},
        {"tags", {"name"}},
        {"project_tags", {"project_id", "tag_id"}},
        {"audio_analyses", {"asset_version_id"}},
        {"checklist_rules", {"code"}},
        {"scanner_roots", {"path"}},
    };
    EXPECT_EQ(uniques, expected_uniques);

    // The content hash lookup index must exist but must not be unique, so several versions may
    // share a hash.
    auto av_indexes = index_list("asset_versions");
    auto hash_ix = std::find_if(av_indexes.begin(), av_indexes.end(),
                                [](const PragmaIndex& ix) { return ix.name == "ix_asset_versions_content_hash"; });
    ASSERT_NE(hash_ix, av_indexes.end());
    EXPECT_FALSE(hash_ix->unique);
    EXPECT_EQ(hash_ix->columns, std::vector<std::string>{"content_hash"});

    // The set holds (table, column, referenced table) triples, so a foreign key declared twice
    // identically would be counted once.
    std::set<std::tuple<std::string, std::string, std::string>> fks;
    for (const auto& [table, n] : own_columns) {
        SQLite::Statement q(*conn, "SELECT \"from\", \"table\" FROM pragma_foreign_key_list(?)");
        q.bind(1, table);
        while (q.executeStep()) fks.insert({table, q.getColumn(0).getString(), q.getColumn(1).getString()});
    }
    // This is the total number of foreign keys over all tables. The loop below only spot-checks a
    // few of them.
    EXPECT_EQ(fks.size(), 45u);
    // Each tuple is a table, its referencing column and the table it must point at.
    for (const auto& fk : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"paired_devices", "user_id", "users"},
             {"audit_events", "device_id", "paired_devices"},
             {"assets", "track_id", "tracks"},
             {"rights_shares", "contributor_id", "contributors"},
             {"checklist_results", "waived_by", "users"},
             {"scanner_findings", "related_asset_version_id", "asset_versions"},
             {"delivery_manifest_items", "package_id", "delivery_packages"},
             {"analytics_metrics", "import_id", "analytics_imports"}})
        EXPECT_TRUE(fks.count(fk)) << std::get<0>(fk) << "." << std::get<1>(fk);
    // Pointer columns are plain identifiers, not foreign keys.
    for (const auto& [table, column] :
         std::vector<std::pair<std::string, std::string>>{{"projects", "current_mix_asset_version_id"},
                                                          {"projects", "artwork_asset_version_id"},
                                                          {"releases", "artwork_asset_version_id"},
                                                          {"project_versions", "fl_project_asset_version_id"},
                                                          {"audit_events", "entity_id"}})
        for (const auto& fk : fks) EXPECT_FALSE(std::get<0>(fk) == table && std::get<1>(fk) == column) << column;
}

TEST(Enumerations, TextFormsAndOrder) {
    using namespace models;
    // DEFAULT_PROJECT_STATES must hold the stored values of every ProjectState, in declaration
    // order.
    EXPECT_EQ(DEFAULT_PROJECT_STATES.size(), 12u);
    EXPECT_EQ(DEFAULT_PROJECT_STATES, db::all_values<ProjectState>());
    EXPECT_EQ(db::from_value<AssetType>("no_drums_version"), AssetType::NO_DRUMS);
    // to_name gives the enumerator's name, while to_value gives its stored text form. For
    // AssetType these differ, but for ProjectState they are the same.
    EXPECT_EQ(db::to_name(AssetType::NO_VOCALS), "NO_VOCALS");
    EXPECT_EQ(db::to_value(AssetType::NO_VOCALS), "no_vocals_version");
    EXPECT_EQ(db::from_value<AssetType>("NO_DRUMS"), std::nullopt);  // text converts by value only
    EXPECT_EQ(db::to_value(ProjectState::RELEASE_READY), "RELEASE_READY");
    EXPECT_EQ(db::to_name(MarketingDraftType::POST_RELEASE_CAMPAIGN), "POST_RELEASE_CAMPAIGN");
    EXPECT_EQ(db::all_values<ChecklistStatus>(),
              (std::vector<std::string>{"passed", "failed", "warning", "waived", "blocking"}));
    // from_name_or_value accepts either form and returns nullopt for text that matches neither.
    EXPECT_EQ(db::from_name_or_value<ApprovalStatus>("bogus"), std::nullopt);
}

// ---- row operations over the real records ----------------------------------------------------

struct OrmTest : MigratedDb {
    // This aliases the base fixture's engine. Each test gets a fresh Session on it, and
    // uncommitted work stays private to that session.
    std::shared_ptr<db::Engine>& engine = database.engine;
    std::unique_ptr<db::Session> s;

    void SetUp() override {
        MigratedDb::SetUp();
        s = std::make_unique<db::Session>(engine);
    }
    // Drops the session at the end of each test, before the fixture members are destroyed.
    void TearDown() override { s.reset(); }

    // Runs a one-parameter query on the session's own statement, so it sees the session's
    // uncommitted writes. The id is bound as its hex text, the form held in the CHAR(32) id
    // columns. The "<no row>" and "<null>" markers keep a missing row and a NULL apart from empty
    // text.
    std::string raw(const std::string& sql, const Uuid& id) {
        auto st = s->prepare(sql);
        st->bind(1, id.hex());
        if (!st.step()) return "<no row>";
        auto c = st.column(0);
        return c.isNull() ? "<null>" : c.getString();
    }
    // Sets only the two fields the test needs, so the inserted row carries all application
    // defaults. insert fills p.id, which the returned copy keeps. internal_code is unique, so
    // callers within one test must pass distinct codes.
    models::Project add_project(const std::string& code) {
        models::Project p;
        p.internal_code = code;
        p.working_title = "Night Drive";
        db::insert(*s, p);
        return p;
    }
    // Names are derived from the number; for example, 1 gives "mix_v1.wav" and
    // "/music/mix_v1.wav". Callers must insert the asset first, because asset_id is a foreign key.
    models::AssetVersion add_version(const Uuid& asset_id, int64_t number) {
        models::AssetVersion v;
        v.asset_id = asset_id;
        v.version_number = number;
        v.original_filename = "mix_v" + std::to_string(number) + ".wav";
        v.full_path = "/music/mix_v" + std::to_string(number) + ".wav";
        db::insert(*s, v);
        return v;
    }
};

TEST_F(OrmTest, InsertGeneratesIdOrKeepsTheGivenOne) {
    auto generated = add_project("PRJ-0001");
    EXPECT_FALSE(generated.id.is_nil());
    // In an RFC 4122 UUID the high nibble of byte 6 is the version, so 4 marks a random UUID.
    EXPECT_EQ(generated.id.bytes[6] >> 4, 4);  // version 4
    models::Project given;
    given.id = *Uuid::parse("0123456789abcdef0123456789abcdef");
    given.internal_code = "PRJ-0002";
    given.working_title = "Given";
    db::insert(*s, given);
    s->commit();

    // A second session can only see committed rows, so this read proves the commit and that the
    // given id was kept.
    db::Session other(engine);
    auto back = db::get<models::Project>(other, given.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->working_title, "Given");
    EXPECT_EQ(db::count<models::Project>(other), 2);
}

TEST_F(OrmTest, UpdateMovesUpdatedAtAndKeepsCreatedAt) {
    auto p = add_project("PRJ-0001");
    // Put both timestamps in the past so that the update is certainly later.
    db::execute(*s, "UPDATE projects SET created_at = ?, updated_at = ? WHERE id = ?",
                std::string("2020-01-01 00:00:00.000000"), std::string("2020-01-01 00:00:00.000000"), p.id);
    // The row is re-read so that the in-memory copy carries the back-dated timestamps before the
    // update writes it.
    p = *db::get<models::Project>(*s, p.id);
    p.state = models::ProjectState::MIX;
    db::update(*s, p);
    s->commit();
    auto back = *db::get<models::Project>(*s, p.id);
    // created_at is compared as stored text, six-digit fraction included, so the update must not
    // rewrite it.
    EXPECT_EQ(back.created_at.to_db(), "2020-01-01 00:00:00.000000");
    EXPECT_GT(back.updated_at, *Timestamp::parse("2020-01-01 00:00:00"));
    EXPECT_EQ(back.state, models::ProjectState::MIX);
}

TEST_F(OrmTest, ApplicationDefaultsAreStoredAsNamesAndPlainText) {
    auto p = add_project("PRJ-0001");
    const std::vector<std::pair<std::string, std::string>> project_defaults = {
        {"state", "IDEA"},
        {"time_signature", "4/4"},
        {"featured_artists", "[]"},
        {"alternate_titles", "[]"},
        {"instruments", "[]"},
        {"similar_artists", "[]"},
        {"sample_clearance_status", "NOT_APPLICABLE"},
        {"one_stop_clearance_status", "NOT_APPLICABLE"},
        {"pro_registration_status", "NOT_REGISTERED"},
        {"explicit_status", "NOT_SET"},
        {"approval_status", "pending"},
        {"release_readiness_status", "not_started"},
        {"split_confirmed", "0"},
        {"artist_id", "<null>"},
        {"bpm", "<null>"},
    };
    // JSON lists default to "[]", booleans are stored as 0 or 1, and nullable columns without a
    // default stay NULL. raw reports a NULL as "<null>".
    for (const auto& [column, stored] : project_defaults)
        EXPECT_EQ(raw("SELECT " + column + " FROM projects WHERE id = ?", p.id), stored) << column;

    models::Release r;
    r.project_id = p.id;
    r.release_type = models::ReleaseType::EP;
    r.title = "Night Drive EP";
    db::insert(*s, r);
    models::ScannerRun run;
    run.started_at = utcnow();
    db::insert(*s, run);
    models::User u;
    u.username = "admin";
    u.password_hash = "x";
    u.display_name = "Admin";
    db::insert(*s, u);
    models::PairedDevice d;
    d.user_id = u.id;
    d.device_name = "Phone";
    db::insert(*s, d);

    struct Case {
        std::string sql;
        Uuid id;
        std::string stored;
    };
    // Concatenating columns with || checks several defaults in one query, and any NULL would turn
    // the whole result into "<null>". For scanner_runs, RUNNING, MANUAL, 1, 0, 0 and [] give
    // "RUNNINGMANUAL100[]". For users, is_admin 1 and failed_login_count 0 give "10".
    const std::vector<Case> others = {
        {"SELECT status FROM releases WHERE id = ?", r.id, "DRAFT"},
        {"SELECT explicit_status FROM releases WHERE id = ?", r.id, "NOT_SET"},
        {"SELECT readiness_status FROM releases WHERE id = ?", r.id, "not_started"},
        {"SELECT status || triggered_by || dry_run || files_scanned || findings_count || scanned_roots "
         "FROM scanner_runs WHERE id = ?",
         run.id, "RUNNINGMANUAL100[]"},
        {"SELECT is_admin || failed_login_count FROM users WHERE id = ?", u.id, "10"},
        {"SELECT status FROM paired_devices WHERE id = ?", d.id, "PENDING"},
    };
    for (const auto& c : others) EXPECT_EQ(raw(c.sql, c.id), c.stored) << c.sql;
}

TEST_F(OrmTest, EnumerationsAreStoredByNameAndReadBack) {
    auto p = add_project("PRJ-0001");
    p.featured_artists = {"Ana", "Beyoncé"};
    db::update(*s, p);
    EXPECT_EQ(raw("SELECT featured_artists FROM projects WHERE id = ?", p.id), "[\"Ana\", \"Beyonc\\u00e9\"]");

    models::Asset a;
    a.project_id = p.id;
    // The enumerator is picked from its value form, but the row stores its name, as the next line
    // checks.
    a.asset_type = *db::from_value<models::AssetType>("no_drums_version");
    a.label = "No Drums";
    db::insert(*s, a);
    EXPECT_EQ(raw("SELECT asset_type FROM assets WHERE id = ?", a.id), "NO_DRUMS");
    EXPECT_EQ(db::get<models::Asset>(*s, a.id)->asset_type, models::AssetType::NO_DRUMS);

    auto v = add_version(a.id, 1);
    // "approved" resolves to an enumerator whose name "APPROVED" is what gets stored.
    v.approval_status = *db::from_name_or_value<models::ApprovalStatus>("approved");
    db::update(*s, v);
    EXPECT_EQ(raw("SELECT approval_status FROM asset_versions WHERE id = ?", v.id), "APPROVED");
    EXPECT_EQ(raw("SELECT registered_via FROM asset_versions WHERE id = ?", v.id), "MANUAL");
    EXPECT_EQ(raw("SELECT parsed_metadata FROM asset_versions WHERE id = ?", v.id), "{}");

    // A stored name that is no member fails when the row is read.
    db::execute(*s, "UPDATE assets SET asset_type = 'no_drums_version' WHERE id = ?", a.id);
    // Reading accepts only stored names, so the value form written by raw SQL makes get throw
    // ValueError.
    EXPECT_THROW(db::get<models::Asset>(*s, a.id), ValueError);
}

TEST_F(OrmTest, DecimalsReadBackAtTheirColumnScale) {
    auto p = add_project("PRJ-0001");
    models::RightsShare share;
    share.project_id = p.id;
    share.holder_name = "Ana";
    share.share_type = models::RightsShareType::MASTER;
    share.percentage = *Decimal::parse("33.3333");
    db::insert(*s, share);
    // percentage has three decimal places, so 33.3333 comes back as 33.333.
    EXPECT_EQ(db::get<models::RightsShare>(*s, share.id)->percentage.to_string(), "33.333");

    models::AnalyticsSource src;
    src.name = "Stream";
    src.source_type = models::AnalyticsSourceType::STREAMING;
    db::insert(*s, src);
    models::AnalyticsImport imp;
    imp.source_id = src.id;
    imp.reporting_period_start = Date::from_ymd(2025, 3, 1);
    imp.reporting_period_end = Date::from_ymd(2025, 3, 31);
    imp.imported_at = utcnow();
    db::insert(*s, imp);
    // A concatenation of defaults, none NULL: currency USD, RAW, row_count 0 and warnings [] give
    // "USDRAW0[]".
    EXPECT_EQ(raw("SELECT currency || raw_or_calculated || row_count || warnings FROM analytics_imports WHERE id = ?",
                  imp.id),
              "USDRAW0[]");
    models::AnalyticsMetric m;
    m.import_id = imp.id;
    m.metric_type = models::AnalyticsMetricType::STREAMS;
    m.value = *Decimal::parse("1234.56789");
    db::insert(*s, m);
    // value has four decimal places, so 1234.56789 comes back rounded to 1234.5679, because the
    // dropped digit is 9.
    EXPECT_EQ(db::get<models::AnalyticsMetric>(*s, m.id)->value.to_string(), "1234.5679");
    // Dates are stored as YYYY-MM-DD text.
    EXPECT_EQ(raw("SELECT reporting_period_start FROM analytics_imports WHERE id = ?", imp.id), "2025-03-01");
}

TEST_F(OrmTest, UniqueConstraintsRefuseDuplicates) {
    auto p = add_project("PRJ-0001");
    EXPECT_THROW(add_project("PRJ-0001"), SQLite::Exception);

    models::Tag t1;
    t1.name = "dark";
    db::insert(*s, t1);
    models::Tag t2;
    t2.name = "dark";
    EXPECT_THROW(db::insert(*s, t2), SQLite::Exception);
    t2.name = "Dark";  // compared exactly by the database
    EXPECT_NO_THROW(db::insert(*s, t2));

    models::ProjectTag link;
    link.project_id = p.id;
    link.tag_id = t1.id;
    db::insert(*s, link);
    models::ProjectTag again = link;
    // The copy's id is reset to nil so that insert generates a fresh one. Without that, the insert
    // would fail on the primary key instead of the constraint under test.
    again.id = Uuid{};
    EXPECT_THROW(db::insert(*s, again), SQLite::Exception);

    models::Asset a;
    a.project_id = p.id;
    a.asset_type = models::AssetType::MIX;
    a.label = "Mix";
    db::insert(*s, a);
    auto v = add_version(a.id, 1);
    models::AudioAnalysis first;
    first.asset_version_id = v.id;
    first.analyzed_at = utcnow();
    db::insert(*s, first);
    // Concatenation of the warnings and ffmpeg_used defaults: [] and 0.
    EXPECT_EQ(raw("SELECT warnings || ffmpeg_used FROM audio_analyses WHERE id = ?", first.id), "[]0");
    models::AudioAnalysis second = first;
    second.id = Uuid{};
    EXPECT_THROW(db::insert(*s, second), SQLite::Exception);

    models::ScannerRoot r1;
    r1.path = "/music";
    db::insert(*s, r1);
    models::ScannerRoot r2 = r1;
    r2.id = Uuid{};
    EXPECT_THROW(db::insert(*s, r2), SQLite::Exception);

    models::AppSetting k1;
    k1.key = "first_run_complete";
    k1.value = "true";
    db::insert(*s, k1);
    models::AppSetting k2 = k1;
    k2.id = Uuid{};
    EXPECT_THROW(db::insert(*s, k2), SQLite::Exception);
}

TEST_F(OrmTest, DeletingAProjectTakesItsOwnedRowsButNotReferencingOnes) {
    auto p = add_project("PRJ-0001");
    models::Track tr;
    tr.project_id = p.id;
    tr.title = "Night Drive";
    db::insert(*s, tr);
    models::ProjectVersion pv;
    pv.project_id = p.id;
    pv.version_number = 1;
    pv.occurred_at = utcnow();
    db::insert(*s, pv);
    models::Contributor c;
    c.project_id = p.id;
    c.name = "Ana";
    c.role = models::ContributorRole::WRITER;
    db::insert(*s, c);
    s->commit();

    // contributors still reference the project, and foreign keys are enforced, so this removal
    // throws.
    EXPECT_THROW(db::remove(*s, p), SQLite::Exception);
    s->rollback();  // the unit of work is abandoned as a whole
    // After the rollback the track is still there, so no partial work of the failed removal
    // survives.
    EXPECT_EQ(db::count<models::Track>(*s), 1);

    // Once the referencing contributor is removed first, removing the project also takes its
    // tracks and project versions.
    db::remove(*s, c);
    db::remove(*s, p);
    s->commit();
    EXPECT_EQ(db::count<models::Project>(*s), 0);
    EXPECT_EQ(db::count<models::Track>(*s), 0);
    EXPECT_EQ(db::count<models::ProjectVersion>(*s), 0);
}

TEST_F(OrmTest, DeletingAnAssetTakesItsVersionsAndTheirAnalyses) {
    auto p = add_project("PRJ-0001");
    models::Asset keep, drop;
    // Sets up two identical assets, each of which gets two versions with one analysis per version.
    // The loop over pointers fills both assets in place.
    for (auto* a : {&keep, &drop}) {
        a->project_id = p.id;
        a->asset_type = models::AssetType::MASTER;
        a->label = "Master";
        db::insert(*s, *a);
    }
    for (auto* a : {&keep, &drop}) {
        for (int n = 1; n <= 2; ++n) {
            auto v = add_version(a->id, n);
            models::AudioAnalysis an;
            an.asset_version_id = v.id;
            an.analyzed_at = utcnow();
            db::insert(*s, an);
        }
    }
    db::remove(*s, drop);
    s->commit();
    EXPECT_EQ(db::count<models::Asset>(*s), 1);
    // Only the removed asset's two versions and their two analyses go; the other asset's rows
    // stay.
    EXPECT_EQ(db::count<models::AssetVersion>(*s), 2);
    EXPECT_EQ(db::count<models::AudioAnalysis>(*s), 2);
    EXPECT_EQ(db::count<models::AssetVersion>(*s, "WHERE asset_id = ?", keep.id), 2);
}

TEST_F(OrmTest, DeletingADeliveryPackageTakesItsManifestItems) {
    auto p = add_project("PRJ-0001");
    models::DeliveryPreset preset;
    preset.name = "Sync";
    preset.preset_type = models::DeliveryPresetType::SYNC;
    preset.required_asset_types = {"no_drums_version", "no_vocals_version"};
    db::insert(*s, preset);
    // The list is stored as JSON text with ", " between items.
    EXPECT_EQ(raw("SELECT required_asset_types FROM delivery_presets WHERE id = ?", preset.id),
              "[\"no_drums_version\", \"no_vocals_version\"]");
    models::DeliveryPackage pkg;
    pkg.project_id = p.id;
    pkg.preset_id = preset.id;
    pkg.name = "Sync delivery";
    db::insert(*s, pkg);
    models::DeliveryManifestItem item;
    item.package_id = pkg.id;
    item.role_in_package = "master";
    item.source_path = "/music/master.wav";
    item.destination_relative_path = "master.wav";
    db::insert(*s, item);
    db::remove(*s, pkg);
    s->commit();
    EXPECT_EQ(db::count<models::DeliveryManifestItem>(*s), 0);
    // The preset is referenced by the package, not owned by it, so it survives the package's
    // removal.
    EXPECT_EQ(db::count<models::DeliveryPreset>(*s), 1);
}

TEST_F(OrmTest, AuditEventWithoutMetadataStoresTheEmptyMap) {
    models::AuditEvent e;
    e.occurred_at = utcnow();
    e.event_type = "project.created";
    e.summary = "Project 'Night Drive' was created.";
    e.entity_id = Uuid::generate();  // may name a row that does not exist
    db::insert(*s, e);
    // Missing metadata is stored as "{}" rather than NULL and reads back as an empty map.
    EXPECT_EQ(raw("SELECT event_metadata FROM audit_events WHERE id = ?", e.id), "{}");
    EXPECT_TRUE(db::get<models::AuditEvent>(*s, e.id)->event_metadata.empty());

    // The id is reset so that the second insert gets a fresh one and fails on user_id alone.
    // entity_id is not a foreign key, but user_id is.
    e.id = Uuid{};
    e.user_id = Uuid::generate();  // no such user
    EXPECT_THROW(db::insert(*s, e), SQLite::Exception);
}

TEST_F(OrmTest, TimestampsAreStoredInUtcWithoutZone) {
    models::ScannerRun run;
    run.started_at = *Timestamp::parse("2025-03-01T12:00:00+02:00");
    run.completed_at = *Timestamp::parse("2025-03-01 12:00:00");
    db::insert(*s, run);
    // The +02:00 offset is converted, so 12:00 becomes 10:00 UTC. A time without a zone is taken
    // as UTC as it stands, and both are stored without a zone with six fraction digits.
    EXPECT_EQ(raw("SELECT started_at FROM scanner_runs WHERE id = ?", run.id), "2025-03-01 10:00:00.000000");
    EXPECT_EQ(raw("SELECT completed_at FROM scanner_runs WHERE id = ?", run.id), "2025-03-01 12:00:00.000000");
    auto back = *db::get<models::ScannerRun>(*s, run.id);
    // On reading back, a zone is attached again as +00:00.
    EXPECT_EQ(back.started_at.to_iso(), "2025-03-01T10:00:00+00:00");
    EXPECT_EQ(back.completed_at->to_iso(), "2025-03-01T12:00:00+00:00");
}

TEST_F(OrmTest, ForeignKeysAreEnforcedAndJournalIsWal) {
    models::Track orphan;
    orphan.project_id = Uuid::generate();
    orphan.title = "Orphan";
    // SQLite checks foreign keys only on connections that turn them on, so this throw shows that
    // the session's connection has them enabled.
    EXPECT_THROW(db::insert(*s, orphan), SQLite::Exception);

    // The deadline's references are left empty and the insert succeeds, which shows they are
    // nullable.
    models::Deadline free_standing;  // a deadline may belong to nothing
    free_standing.deadline_type = models::DeadlineType::RELEASE;
    free_standing.title = "Release day";
    free_standing.due_date = Date::from_ymd(2025, 6, 1);
    EXPECT_NO_THROW(db::insert(*s, free_standing));
    s->commit();

    auto st = s->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column(0).getString(), "wal");
}

}  // namespace
}  // namespace corvalane
