// Delivery on a real migrated database and real files: presets and completeness, the package
// lifecycle with its audit events, every path rule of the export, and exports that succeed, are
// refused before anything is created, or fail halfway (a full disk, a folder replaced by a link),
// each leaving what existed before untouched.
#include "services/delivery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/no_clobber.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "scanners/hashing.hpp"
#include "services/assets.hpp"
#include "services/delivery_paths.hpp"
#include "unit/services/service_fixture.hpp"

namespace corvalane {
namespace {

namespace fs = std::filesystem;
namespace delivery = services::delivery;
namespace paths = services::delivery::paths;
using models::AssetType;
using models::AssetVersion;
using models::DeliveryManifestItem;
using models::DeliveryPackage;
using models::DeliveryPackageStatus;
using models::DeliveryPreset;
using models::DeliveryPresetType;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The error text of what fn raised ("" when it raised nothing).
template <class F>
std::string refusal(F&& fn) {
    // Only std::exception and its subclasses are caught, so any other throw escapes the test. An
    // empty result means the call went through.
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Every entry under the folder, links not followed, with identity, size, time and content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    // The iterator does not descend through directory links, and lstat reports the link itself, so
    // a link planted in the tree shows up as a link rather than as its target.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // Mode, inode, size and the nanosecond part of the modification time: replacing an entry
        // changes its inode even when the bytes match, and rewriting a file changes its time or
        // its content.
        std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) d += " " + read_file(entry.path());
        out[entry.path().string()] = d;
    }
    return out;
}

// ---- presets and completeness --------------------------------------------------------------------

struct Presets : ServiceFixture {
    // Stores a client preset with exactly these type names, unchecked, so completeness can be
    // tested on duplicates, an empty list or an unknown name.
    DeliveryPreset preset_with(std::vector<std::string> types) {
        DeliveryPreset p;
        p.name = "Custom";
        p.preset_type = DeliveryPresetType::CLIENT;
        p.required_asset_types = std::move(types);
        db::insert(s(), p);
        return p;
    }
};

TEST_F(Presets, SeedingCreatesTheThreeOnceAndNeverChangesAStoredOne) {
    DeliveryPreset mine;
    mine.name = "Client Package";
    mine.preset_type = DeliveryPresetType::SYNC;
    mine.required_asset_types = {"artwork"};
    mine.is_system_default = false;
    db::insert(s(), mine);

    // The stored preset named Client Package is kept as it is, with type SYNC and one required
    // type; seeding adds only the two missing names, and a second run adds none.
    delivery::seed_default_presets(s());
    delivery::seed_default_presets(s());
    // ORDER BY rowid lists presets in insertion order, so index 0 is the user's preset and 1 and 2
    // are the seeded ones.
    const auto stored = db::select<DeliveryPreset>(s(), "ORDER BY rowid");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].id, mine.id);
    EXPECT_EQ(stored[0].preset_type, DeliveryPresetType::SYNC);
    EXPECT_EQ(stored[0].required_asset_types, std::vector<std::string>{"artwork"});
    EXPECT_EQ(stored[1].name, "Sync Package");
    EXPECT_EQ(stored[1].required_asset_types,
              (std::vector<std::string>{"master", "instrumental", "clean_version", "no_drums_version",
                                        "no_vocals_version", "stems", "lyrics"}));
    EXPECT_EQ(stored[2].name, "Distributor Package");
    EXPECT_EQ(stored[2].preset_type, DeliveryPresetType::DISTRIBUTOR);
    EXPECT_TRUE(stored[2].is_system_default);
    // Seeding writes no audit event.
    EXPECT_TRUE(events().empty());

    // With the table emptied, seeding creates Client Package with its own five default types.
    db::execute(s(), "DELETE FROM delivery_presets");
    delivery::seed_default_presets(s());
    const auto fresh = db::select<DeliveryPreset>(s(), "ORDER BY rowid");
    ASSERT_EQ(fresh.size(), 3u);
    EXPECT_EQ(fresh[0].name, "Client Package");
    EXPECT_EQ(fresh[0].required_asset_types,
              (std::vector<std::string>{"mix", "master", "instrumental", "acapella", "stems"}));
}

TEST_F(Presets, CompletenessCountsOnlyCurrentVersionsInThePresetsOrder) {
    delivery::seed_default_presets(s());
    // On a project with no files, each seeded preset reports one absent check per required type.
    for (const auto& preset : db::select<DeliveryPreset>(s(), "ORDER BY rowid")) {
        const auto checks = delivery::check_completeness(s(), project.id, preset);
        EXPECT_EQ(checks.size(), preset.required_asset_types.size());
        for (const auto& c : checks) EXPECT_FALSE(c.present);
    }

    // A mix whose only version is not current; a current master.
    auto mix = services::assets::register_asset_version(s(), project, AssetType::MIX, dir.file("mix.wav"));
    auto master = services::assets::register_asset_version(s(), project, AssetType::MASTER, dir.file("m.wav"),
                                                           {.mark_current = true});
    // Checks follow the preset's order and repeat a duplicated type, each repeat pointing at the
    // same current master.
    const auto checks = delivery::check_completeness(s(), project.id, preset_with({"mix", "master", "master"}));
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].asset_type, AssetType::MIX);
    EXPECT_FALSE(checks[0].present);
    EXPECT_FALSE(checks[0].asset_version_id);
    EXPECT_TRUE(checks[1].present);
    EXPECT_EQ(checks[1].asset_version_id, master.id);
    EXPECT_EQ(checks[2].asset_version_id, master.id);
    EXPECT_TRUE(delivery::check_completeness(s(), project.id, preset_with({})).empty());
    // An unknown type name is refused with the name quoted, even when it is listed after a valid
    // one.
    EXPECT_EQ(refusal([&] {
                  delivery::check_completeness(s(), project.id, preset_with({"mix", "kazoo"}));
              }),
              "'kazoo' is not an asset type.");
    (void)mix;
}

// ---- path rules ------------------------------------------------------------------------------------

TEST(DeliveryPaths, OutputFoldersMustBeAbsoluteLocalAndSafelyNamed) {
    // An empty expected text means accepted. Device names are refused as a whole name or before
    // the first dot, as in con.tar.gz, but not inside a longer name such as COM0, CONSOLE or
    // con0.txt. Trailing dots and spaces, ':', '?', control characters and '..' are refused, and
    // so are network and drive-letter forms.
    const std::pair<const char*, const char*> cases[] = {
        {"/srv/out", ""},
        {"/srv//./out/", ""},
        {"/srv/COM0/CONSOLE/con0.txt", ""},
        {"out", paths::NOT_ABSOLUTE_LOCAL},
        {"", paths::NOT_ABSOLUTE_LOCAL},
        {"//server/share/out", paths::NOT_ABSOLUTE_LOCAL},
        {"/\\server\\share", paths::NOT_ABSOLUTE_LOCAL},
        {"\\\\server\\share\\out", paths::NOT_ABSOLUTE_LOCAL},
        {"C:\\Deliveries\\x", paths::NOT_ABSOLUTE_LOCAL},
        {"/srv/CON", paths::UNSAFE_NAME},
        {"/srv/aux.wav", paths::UNSAFE_NAME},
        {"/srv/con.tar.gz", paths::UNSAFE_NAME},
        {"/srv/LPT1", paths::UNSAFE_NAME},
        {"/srv/com\xC2\xB3", paths::UNSAFE_NAME},
        {"/srv/name.", paths::UNSAFE_NAME},
        {"/srv/name ", paths::UNSAFE_NAME},
        {"/srv/a:b", paths::UNSAFE_NAME},
        {"/srv/a?b", paths::UNSAFE_NAME},
        {"/srv/a\tb", paths::UNSAFE_NAME},
        {"/srv/../etc", paths::UNSAFE_NAME},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal([&] { paths::absolute_local_path(text); }), expected);
    }
    // Accepted paths come back normalised: doubled slashes, '.' components and the trailing slash
    // are removed.
    EXPECT_EQ(paths::absolute_local_path("/srv//./out/"), "/srv/out");
}

TEST(DeliveryPaths, DestinationsMustBeRelativeAndLeaveTheManifestAlone) {
    // Backslashes separate components like slashes do. A leading separator, a drive prefix, or
    // nothing left after dropping './' is not relative. manifest.json is reserved in any case, but
    // only as the first component, as a file or a folder; it may sit deeper.
    const std::pair<const char*, const char*> cases[] = {
        {"master/PRJ-0001_master_v01.wav", ""},
        {"stems\\drums.wav", ""},
        {"./mix//a.wav", ""},
        {"/master/a.wav", paths::NOT_RELATIVE},
        {"\\master\\a.wav", paths::NOT_RELATIVE},
        {"C:master.wav", paths::NOT_RELATIVE},
        {"", paths::NOT_RELATIVE},
        {"./", paths::NOT_RELATIVE},
        {"../a.wav", paths::UNSAFE_NAME},
        {"mix/nul.wav", paths::UNSAFE_NAME},
        {"Manifest.JSON", paths::MANIFEST_RESERVED},
        {"MANIFEST.json/x.wav", paths::MANIFEST_RESERVED},
        {"mix/manifest.json", ""},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal([&] { paths::relative_destination(text); }), expected);
    }
    // The result is the list of components, here split at the backslash.
    EXPECT_EQ(paths::relative_destination("stems\\drums.wav"), (std::vector<std::string>{"stems", "drums.wav"}));
}

// ---- the lifecycle and the export ------------------------------------------------------------------

struct Packages : ServiceFixture {
    // The package name, audit summaries and manifest checks below quote this title.
    std::string project_title() const override { return "Glass Horizon"; }
    // Holds the source files and, under deliveries/, the export folders, so one snapshot of it
    // covers both.
    testsupport::TempDir music;
    DeliveryPreset client;

    void SetUp() override {
        ServiceFixture::SetUp();
        // The packages use the seeded Client Package, whose required types put mix before master,
        // so item 0 is the mix and item 1 the master.
        delivery::seed_default_presets(s());
        client = *db::select_one<DeliveryPreset>(s(), "WHERE name = 'Client Package'");
        project.revision_notes = "Louder chorus, caf\xC3\xA9 \xF0\x9F\x8E\xB5";
        db::update(s(), project);
    }

    // Writes the bytes first, then registers them as the current version of that type, so the
    // registered hash is of these bytes.
    AssetVersion current(AssetType type, const std::string& name, const std::string& bytes) {
        testsupport::write_file(music / name, bytes);
        return services::assets::register_asset_version(s(), project, type, music.file(name),
                                                        {.mark_current = true, .user_id = user_id});
    }

    // Only a path under music/deliveries; nothing is created here.
    std::string out(const std::string& name = "out") const { return music.file("deliveries/" + name); }

    // Runs the three steps an export needs, in order: create, generate the manifest, approve. The
    // padded name shows that it is stored trimmed.
    DeliveryPackage approved(const std::string& output) {
        DeliveryPackage p =
            delivery::create_package(s(), project, client, "  Glass Horizon -- Client  ", output, user_id);
        delivery::generate_manifest(s(), p, user_id);
        delivery::approve_package(s(), p, user_id);
        return p;
    }

    DeliveryPackage reload(const DeliveryPackage& p) { return *db::get<DeliveryPackage>(s(), p.id); }
    std::vector<DeliveryManifestItem> items(const DeliveryPackage& p) { return delivery::package_items(s(), p.id); }
    // Audit event types starting with "delivery.", in the order events() returns them.
    std::vector<std::string> event_types() {
        std::vector<std::string> out;
        for (const auto& e : events())
            if (e.event_type.rfind("delivery.", 0) == 0) out.push_back(e.event_type);
        return out;
    }
};

TEST_F(Packages, AnExportCopiesTheCurrentFilesAndWritesTheManifestLast) {
    const auto mix = current(AssetType::MIX, "Glass Horizon mix.wav", "mix bytes");
    // 3 << 20 is 3145728 bytes, a larger file alongside the small mix for the byte counters.
    const auto master = current(AssetType::MASTER, "PRJ-0001_master_v01.wav", std::string(3 << 20, 'm'));
    DeliveryPackage p = approved(out());
    EXPECT_EQ(p.name, "Glass Horizon -- Client");
    // The dry run creates one item per current version in preset order, each going to its type
    // folder under its original file name; none is copied yet.
    auto listed = items(p);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].role_in_package, "Mix");
    EXPECT_EQ(listed[0].source_path, mix.full_path);
    EXPECT_EQ(listed[0].destination_relative_path, "mix/Glass Horizon mix.wav");
    EXPECT_EQ(listed[1].destination_relative_path, "master/PRJ-0001_master_v01.wav");
    EXPECT_FALSE(listed[1].copied);

    delivery::ExportProgress progress;
    // The progress object is filled as files are copied, and at the end its two byte counters
    // agree.
    delivery::execute_package(s(), p, user_id, &progress);
    EXPECT_EQ(p.status, DeliveryPackageStatus::COMPLETED);
    EXPECT_TRUE(reload(p).completed_at);
    EXPECT_EQ(progress.files_done, 2u);
    EXPECT_EQ(progress.bytes_done.load(), progress.bytes_total.load());
    listed = items(p);
    for (const auto& item : listed) {
        EXPECT_TRUE(item.copied);
        // Each checksum is the hash of the copy written; for the unchanged master it equals the
        // hash taken at registration.
        EXPECT_EQ(item.checksum_sha256, scanners::hash_file(out() + "/" + item.destination_relative_path));
    }
    EXPECT_EQ(listed[1].checksum_sha256, master.content_hash);

    const std::string manifest = read_file(out() + "/manifest.json");
    // 17 is the length of the key with its quotes, colon, space and opening quote; the next 32
    // characters are taken as the timestamp and must parse.
    const std::string generated = manifest.substr(manifest.find("\"generated_at\": \"") + 17, 32);
    EXPECT_TRUE(Timestamp::parse(generated)) << generated;
    // The manifest byte for byte: two-space indents, items in package order with role, original
    // name, destination and hash, and the revision notes with their non-ASCII characters escaped.
    EXPECT_EQ(manifest,
              "{\n"
              "  \"package_name\": \"Glass Horizon -- Client\",\n"
              "  \"project\": \"Glass Horizon\",\n"
              "  \"internal_code\": \"" +
                  project.internal_code +
                  "\",\n"
                  "  \"generated_at\": \"" +
                  generated +
                  "\",\n"
                  "  \"items\": [\n"
                  "    {\n"
                  "      \"role\": \"Mix\",\n"
                  "      \"original_filename\": \"Glass Horizon mix.wav\",\n"
                  "      \"destination\": \"mix/Glass Horizon mix.wav\",\n"
                  "      \"sha256\": \"" +
                  *listed[0].checksum_sha256 +
                  "\"\n"
                  "    },\n"
                  "    {\n"
                  "      \"role\": \"Master\",\n"
                  "      \"original_filename\": \"PRJ-0001_master_v01.wav\",\n"
                  "      \"destination\": \"master/PRJ-0001_master_v01.wav\",\n"
                  "      \"sha256\": \"" +
                  *listed[1].checksum_sha256 +
                  "\"\n"
                  "    }\n"
                  "  ],\n"
                  "  \"revision_notes\": \"Louder chorus, caf\\u00e9 \\ud83c\\udfb5\"\n"
                  "}");
    // One audit event per step, in order.
    EXPECT_EQ(event_types(), (std::vector<std::string>{"delivery.package_created", "delivery.manifest_generated",
                                                       "delivery.package_approved", "delivery.package_completed"}));
    const auto last = events().back();
    EXPECT_EQ(last.summary, "Delivery package 'Glass Horizon -- Client' copied to '" + out() + "'.");
    EXPECT_EQ(last.entity_type, "DeliveryPackage");
    EXPECT_EQ(last.entity_id, p.id);
    // Fourth from the end is the creation event, whose summary names the package, the project and
    // the preset.
    EXPECT_EQ(events()[events().size() - 4].summary,
              "Delivery package 'Glass Horizon -- Client' created for 'Glass Horizon' (Client Package).");

    // Regenerating withdraws everything and makes new items; the same folder can never be used again.
    delivery::generate_manifest(s(), p, user_id);
    // The new dry run resets the package: status back to DRY_RUN, completed_at cleared, new item
    // rows.
    EXPECT_EQ(p.status, DeliveryPackageStatus::DRY_RUN);
    EXPECT_FALSE(reload(p).completed_at);
    EXPECT_NE(items(p)[0].id, listed[0].id);
    delivery::approve_package(s(), p, user_id);
    // The folder written by the first export now exists, so executing again is refused and the
    // package is marked failed.
    EXPECT_EQ(refusal([&] { delivery::execute_package(s(), p, user_id); }), delivery::OUTPUT_EXISTS);
    EXPECT_EQ(p.status, DeliveryPackageStatus::FAILED);
}

TEST_F(Packages, StepsOutOfOrderAreRefusedAndChangeNothing) {
    DeliveryPackage p = delivery::create_package(s(), project, client, "P", out(), user_id);
    // Approval needs a dry run first and execution needs an approval; a refusal leaves the status
    // where it was.
    EXPECT_EQ(refusal([&] { delivery::approve_package(s(), p, user_id); }), delivery::NOT_DRY_RUN);
    EXPECT_EQ(refusal([&] { delivery::execute_package(s(), p, user_id); }), delivery::NOT_APPROVED);
    delivery::generate_manifest(s(), p, user_id);
    EXPECT_EQ(refusal([&] { delivery::execute_package(s(), p, user_id); }), delivery::NOT_APPROVED);
    EXPECT_EQ(reload(p).status, DeliveryPackageStatus::DRY_RUN);
    delivery::approve_package(s(), p, user_id);
    // A second approval is refused, because only a package in DRY_RUN can be approved.
    EXPECT_EQ(refusal([&] { delivery::approve_package(s(), p, user_id); }), delivery::NOT_DRY_RUN);
    // The refused calls add no audit event, and nothing was created on disk.
    EXPECT_EQ(event_types(), (std::vector<std::string>{"delivery.package_created", "delivery.manifest_generated",
                                                       "delivery.package_approved"}));
    EXPECT_FALSE(fs::exists(out()));

    // A package whose project has no current file delivers only the manifest.
    delivery::execute_package(s(), p, user_id);
    EXPECT_EQ(p.status, DeliveryPackageStatus::COMPLETED);
    const std::string manifest = read_file(out() + "/manifest.json");
    EXPECT_NE(manifest.find("  \"items\": [],\n"), std::string::npos);
    // The first entry the output folder lists is the manifest.
    EXPECT_EQ(fs::directory_iterator(out())->path().filename(), "manifest.json");
}

// A refusal before anything was created: the package fails with the message, the failure is
// audited with it, and nothing on disk changes.
TEST_F(Packages, EveryPathRuleIsCheckedBeforeAnythingIsCreated) {
    struct Case {
        const char* label;
        // Each case changes one thing after approval and names the refusal that change must cause.
        std::function<std::string(Packages&, DeliveryPackage&)> arrange;  // returns the output folder
        std::string expected;
    };
    // Edits one stored item, picked from the package's item list, and writes it back, so the
    // change is what execution reads.
    auto set_item = [](Packages& t, DeliveryPackage& p, size_t index, auto&& change) {
        auto listed = t.items(p);
        change(listed[index]);
        db::update(t.s(), listed[index]);
    };
    const std::vector<Case> cases = {
        {"existing empty output folder",
         [](Packages& t, DeliveryPackage&) {
             // An existing output folder is refused even when it is empty.
             fs::create_directories(t.out());
             return t.out();
         },
         delivery::OUTPUT_EXISTS},
        {"no output folder", [](Packages&, DeliveryPackage&) { return std::string(); }, delivery::NO_OUTPUT},
        {"relative output", [](Packages&, DeliveryPackage&) { return std::string("out"); }, paths::NOT_ABSOLUTE_LOCAL},
        {"network share", [](Packages&, DeliveryPackage&) { return std::string("//server/share/out"); },
         paths::NOT_ABSOLUTE_LOCAL},
        {"reserved name", [](Packages& t, DeliveryPackage&) { return t.out("CON"); }, paths::UNSAFE_NAME},
        {"through a link",
         [](Packages& t, DeliveryPackage&) {
             // The output's parent is reached through a link, which is refused even though the
             // link stays inside music.
             fs::create_directories(t.music / "real");
             fs::create_symlink(t.music / "real", t.music / "linked");
             return t.music.file("linked/out");
         },
         paths::THROUGH_LINK},
        {"a file above the output",
         [](Packages& t, DeliveryPackage&) {
             // A regular file sits where a folder above the output would have to be.
             testsupport::write_file(t.music / "plain", "x");
             return t.music.file("plain/out");
         },
         paths::NOT_A_FOLDER},
        {"destinations differing in case",
         [set_item](Packages& t, DeliveryPackage& p) {
             // The master's destination differs from the mix's only in letter case, which counts
             // as a clash.
             set_item(t, p, 1, [](auto& i) { i.destination_relative_path = "MIX/Glass.wav"; });
             return t.out();
         },
         delivery::DESTINATIONS_CONFLICT},
        {"a destination inside another",
         [set_item](Packages& t, DeliveryPackage& p) {
             // Places the master under a path that uses the mix's file as a folder.
             set_item(t, p, 1, [](auto& i) { i.destination_relative_path = "mix/glass.wav/x.wav"; });
             return t.out();
         },
         delivery::DESTINATIONS_CONFLICT},
        {"the manifest's name",
         [set_item](Packages& t, DeliveryPackage& p) {
             // The manifest's name in other letter case, which the path rule treats as the same
             // name.
             set_item(t, p, 0, [](auto& i) { i.destination_relative_path = "Manifest.JSON"; });
             return t.out();
         },
         paths::MANIFEST_RESERVED},
        {"a source deleted after the dry run",
         [](Packages& t, DeliveryPackage&) {
             // The source file is removed after the dry run listed it.
             fs::remove(t.music / "master.wav");
             return t.out();
         },
         delivery::SOURCE_DIFFERS},
        {"a source path that is no longer the registered one",
         [set_item](Packages& t, DeliveryPackage& p) {
             // The item's source path now points at a real file that is not the registered one.
             testsupport::write_file(t.music / "other.wav", "other");
             set_item(t, p, 0, [&](auto& i) { i.source_path = t.music.file("other.wav"); });
             return t.out();
         },
         delivery::SOURCE_DIFFERS},
        {"a source replaced by a link",
         [](Packages& t, DeliveryPackage&) {
             // The master's path now holds a link to another file, so reading it would follow the
             // link.
             testsupport::write_file(t.music / "elsewhere.wav", "elsewhere");
             fs::remove(t.music / "master.wav");
             fs::create_symlink(t.music / "elsewhere.wav", t.music / "master.wav");
             return t.out();
         },
         paths::THROUGH_LINK},
        {"a version of another project",
         [set_item](Packages& t, DeliveryPackage& p) {
             // A version of another project registered from the same file, so only the ownership
             // differs.
             auto other = services::catalog::create_project(t.s(), "Other");
             auto v = services::assets::register_asset_version(t.s(), other, AssetType::MIX, t.music.file("glass.wav"));
             set_item(t, p, 0, [&](auto& i) { i.asset_version_id = v.id; });
             return t.out();
         },
         delivery::SOURCE_NOT_OWNED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts over: the tables are emptied and the music folder rebuilt, then a mix
        // and a master are registered and approved.
        db::execute(s(), "DELETE FROM delivery_manifest_items");
        db::execute(s(), "DELETE FROM delivery_packages");
        fs::remove_all(music.path);
        fs::create_directories(music.path);
        current(AssetType::MIX, "glass.wav", "mix");
        current(AssetType::MASTER, "master.wav", "master");
        DeliveryPackage p = approved(out());
        // The arranged output replaces the approved one on the stored package, so execution checks
        // the path as it is stored now.
        const std::string output = c.arrange(*this, p);
        p.output_directory = output;
        db::update(s(), p);
        // The snapshot is taken after arranging, so only the export's own effects would show as
        // differences.
        const auto before = snapshot(music.path);

        // The refusal must leave the tree identical, mark the package failed, audit the message
        // and copy no item.
        EXPECT_EQ(refusal([&] { delivery::execute_package(s(), p, user_id); }), c.expected);
        EXPECT_EQ(snapshot(music.path), before);
        EXPECT_EQ(reload(p).status, DeliveryPackageStatus::FAILED);
        EXPECT_EQ(events().back().summary,
                  "Delivery package 'Glass Horizon -- Client' execution failed: " + c.expected);
        for (const auto& item : items(p)) EXPECT_FALSE(item.copied);
    }
}

// A failure after the first copy: the copies and folders made stay, the items copied keep their
// checksums, nothing that existed before is touched, and no manifest is written.
TEST_F(Packages, AFailureHalfwayKeepsWhatWasWrittenAndTouchesNothingElse) {
    struct Case {
        const char* label;
        // Runs after the first file is copied and changes the tree under the running export.
        std::function<void(Packages&)> between_files;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"output folder replaced by a link",
         [](Packages& t) {
             // The output folder is moved aside and a link to elsewhere is put in its place.
             fs::rename(t.out(), t.out("moved"));
             fs::create_symlink(t.music / "elsewhere", t.out());
         },
         paths::THROUGH_LINK},
        {"output folder replaced by another folder",
         [](Packages& t) {
             // A new, empty folder takes the output's path, so the path still resolves, but to a
             // different folder.
             fs::rename(t.out(), t.out("moved"));
             fs::create_directory(t.out());
         },
         paths::FOLDER_CHANGED},
        {"type folder replaced by a link",
         [](Packages& t) {
             // The mix folder, already written, becomes a link to elsewhere; the master goes to
             // master/, yet the export must still stop.
             fs::rename(t.out() + "/mix", t.out() + "/mix-moved");
             fs::create_symlink(t.music / "elsewhere", t.out() + "/mix");
         },
         paths::THROUGH_LINK},
        {"disk full", [](Packages&) {}, delivery::EXPORT_UNFINISHED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        db::execute(s(), "DELETE FROM delivery_manifest_items");
        db::execute(s(), "DELETE FROM delivery_packages");
        fs::remove_all(music.path);
        // elsewhere holds one file, and nothing may be written beside it or over it through the
        // links.
        fs::create_directories(music.path / "elsewhere");
        testsupport::write_file(music / "elsewhere/keep.wav", "keep");
        current(AssetType::MIX, "glass.wav", "mix");
        // 4 << 20 bytes, twice the 2 << 20 limit set below, so the master's copy stops partway.
        current(AssetType::MASTER, "master.wav", std::string(4 << 20, 'M'));
        DeliveryPackage p = approved(out());
        const auto before = snapshot(music.path);

        delivery::ExportProgress progress;
        // The hook receives the count of files done; the case acts only after the first file.
        progress.after_file = [&](std::uint64_t done) {
            if (done == 1) c.between_files(*this);
        };
        // A full disk: the process may not write a file beyond 2 MiB.
        const bool disk_full = c.expected == delivery::EXPORT_UNFINISHED;
        // The current limits are saved so they can be restored after the call.
        struct rlimit old_limit {};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        if (disk_full) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = old_limit;
            // 2 << 20 = 2097152 bytes, applied to the soft limit only; the hard limit is kept, so
            // the old value can be restored.
            small.rlim_cur = 2 << 20;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        std::string raised;
        std::string cause;
        // The refusal is a ValueError; the OS error behind it is nested inside and read from
        // there.
        try {
            delivery::execute_package(s(), p, user_id, &progress);
        } catch (const ValueError& e) {
            raised = e.what();
            try {
                std::rethrow_if_nested(e);
            } catch (const no_clobber::FileSystemError& os) {
                cause = "errno " + std::to_string(os.error_number());
            }
        }
        // The limit is restored before any assertion, so a failing check cannot leave it in place.
        if (disk_full) ::setrlimit(RLIMIT_FSIZE, &old_limit);
        EXPECT_EQ(raised, c.expected);
        if (disk_full) {
            EXPECT_EQ(cause, "errno " + std::to_string(EFBIG));
        }

        // What existed before is unchanged; everything new is the export's own.
        const auto after = snapshot(music.path);
        // Each entry present before is unchanged; a vanished one compares as "gone".
        for (const auto& [path, state] : before) {
            EXPECT_EQ(after.count(path) ? after.at(path) : "gone", state) << path;
        }
        EXPECT_EQ(read_file(music / "elsewhere/keep.wav"), "keep");
        // Only keep.wav is in elsewhere, so nothing was written into it through the links.
        EXPECT_EQ(std::distance(fs::directory_iterator(music / "elsewhere"), fs::directory_iterator()), 1);

        EXPECT_EQ(reload(p).status, DeliveryPackageStatus::FAILED);
        const auto listed = items(p);
        // The first file keeps its copied flag and checksum; the second has neither, and no
        // manifest exists in either place the output folder has been.
        EXPECT_TRUE(listed[0].copied);
        EXPECT_EQ(listed[0].checksum_sha256, scanners::hash_file(music.file("glass.wav")));
        EXPECT_FALSE(listed[1].copied);
        EXPECT_FALSE(listed[1].checksum_sha256);
        EXPECT_FALSE(fs::exists(out() + "/manifest.json"));
        EXPECT_FALSE(fs::exists(out("moved") + "/manifest.json"));
        if (disk_full) {
            // The partial copy stays where it is.
            EXPECT_EQ(fs::file_size(out() + "/master/master.wav"), 2u << 20);
            // The failure's audit summary carries the OS error number and text.
            EXPECT_NE(events().back().summary.find("execution failed: [Errno 27] File too large:"), std::string::npos);
        }
    }
}

TEST_F(Packages, AFileChangedAfterRegistrationIsDeliveredAsItIsNow) {
    // The file is edited after registration. The export copies the bytes as they are at execution
    // time and hashes those, so the checksum differs from the registered hash.
    const auto mix = current(AssetType::MIX, "glass.wav", "as registered");
    testsupport::write_file(music / "glass.wav", "edited since");
    DeliveryPackage p = approved(out());
    delivery::execute_package(s(), p, user_id);
    const auto item = items(p).front();
    EXPECT_EQ(read_file(out() + "/mix/glass.wav"), "edited since");
    EXPECT_EQ(item.checksum_sha256, scanners::hash_file(music.file("glass.wav")));
    EXPECT_NE(item.checksum_sha256, mix.content_hash);
}

}  // namespace
}  // namespace corvalane
