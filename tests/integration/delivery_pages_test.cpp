// The delivery pages over real HTTP against the real binary: a package from creation to its
// export with every checksum checked by the system's sha256sum, refusals and bad input, and a
// server killed in the middle of a large export.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"

using namespace testsupport;

namespace {

// Turns the 32-digit hex id stored in the database into the 8-4-4-4-12 form used in addresses,
// e.g. "0123456789abcdef0123456789abcdef" becomes "01234567-89ab-cdef-0123-456789abcdef".
std::string hyphenated(const std::string& hex) {
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// Reads the whole file as bytes, with no newline translation.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The checksum the system's own tool computes.
std::string sha256sum(const fs::path& file) {
    // sha256sum prints "<64 hex digits>  <name>", so the first 64 characters are the digest.
    // EXPECT lets the test go on, naming the file, when the tool fails.
    auto r = run({"/usr/bin/sha256sum", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 64);
}

// Every entry under the folder except those under `skip`, with identity, size, time and (for
// files) the checksum.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string p = entry.path().string();
        // Skips the folder itself and anything below it. The "/" suffix keeps a sibling such as
        // "big-2" in the snapshot when the skipped folder is "big".
        if (p == skip.string() || p.rfind(skip.string() + "/", 0) == 0) continue;
        // lstat records a symbolic link itself rather than what it points to.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        // A folder's own time changes when the export adds an entry to it; its entries are compared.
        out[p] = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
        // Non-folders also record size, modification time to the nanosecond and, for regular
        // files, the checksum, so a rewrite, a touch or a change in content all make the snapshot
        // differ.
        if (!S_ISDIR(st.st_mode))
            out[p] += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + (S_ISREG(st.st_mode) ? " " + sha256sum(p) : "");
    }
    return out;
}

// Members are built in declaration order: server first, then the client and database handle that
// need it. The project is created last, so every test starts with one project named Glass Horizon.
struct DeliveryPages : ::testing::Test {
    Server server;
    AdminClient b{server};
    DbFile db{server.db_path()};
    TempDir music;
    std::string project_url = new_project(b, {{"working_title", "Glass Horizon"}});

    void register_file(const std::string& type, const fs::path& file) {
        auto res = b.post(project_url + "/assets/register",
                          {{"asset_type", type}, {"file_path", file.string()}, {"mark_current", "on"}});
        // 303 is the redirect that follows a successful registration.
        ASSERT_EQ(res->status, 303);
    }

    std::string preset_id(const std::string& name = "Client Package") {
        // The overview is visited first because the presets exist only after it has been shown;
        // the first test counts three after such a visit. The database keeps ids as bare hex,
        // hence the hyphenation.
        b.page("/delivery");
        return hyphenated(db.text("SELECT id FROM delivery_presets WHERE name = ?", name));
    }

    // Creates a package and returns its page's address.
    std::string create(const std::string& output, const std::string& name = "") {
        // substr(10) drops "/projects/" (10 characters), leaving the project's id.
        auto res = b.post("/delivery/packages/new", {{"project_id", project_url.substr(10)},
                                                     {"preset_id", preset_id()},
                                                     {"output_directory", output},
                                                     {"name", name}});
        EXPECT_EQ(res->status, 303);
        // On success this is the new package's page, "/delivery/packages/<id>".
        return res->get_header_value("Location");
    }

    std::string status_of(const std::string& url) {
        std::string hex;
        // The last segment of the address with its hyphens removed, matching the bare hex kept in
        // the id column.
        for (char c : url.substr(url.rfind('/') + 1))
            if (c != '-') hex += c;
        return db.text("SELECT status FROM delivery_packages WHERE id = ?", hex);
    }

    // The Location header of a post exactly as the server sent it (the test client decodes it).
    std::string raw_post_location(const std::string& path) {
        RawConnection c("127.0.0.1", server.port);
        std::string jar;
        // The client's cookies are joined as "k1=v1; k2=v2" so the raw request is signed in like
        // the client.
        for (const auto& [k, v] : b.cookies) jar += (jar.empty() ? "" : "; ") + k + "=" + v;
        const std::string body = "csrf_token=" + b.csrf();
        // Only the CSRF token is sent in the body; "Connection: close" ends the exchange after one
        // response.
        c.send(raw_request("POST", path,
                           {"Cookie: " + jar, "Content-Type: application/x-www-form-urlencoded",
                            "Content-Length: " + std::to_string(body.size()), "Connection: close"},
                           body));
        return c.read_response().header("Location");
    }

    // Dry run, approval and export; returns where the export sent the browser.
    std::string export_package(const std::string& url) {
        // The steps must come in this order; the refusals test shows approval and execution
        // refused before it. A redirect to the package page itself means the step succeeded.
        expect_redirect(b.post(url + "/generate-manifest"), url);
        expect_redirect(b.post(url + "/approve"), url);
        // On success execution redirects to the package page; on failure the Location carries an
        // error query.
        return b.post(url + "/execute")->get_header_value("Location");
    }

    // The manifest's items, each checksum compared with the system tool's.
    void expect_manifest_matches_copies(const fs::path& output, size_t expected_items) {
        // ordered_json keeps the keys in file order, so the comparison below also checks their
        // order.
        const auto manifest = nlohmann::ordered_json::parse(read_file(output / "manifest.json"));
        std::vector<std::string> keys;
        for (const auto& [k, v] : manifest.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"package_name", "project", "internal_code", "generated_at", "items",
                                                  "revision_notes"}));
        // ASSERT stops before the loop when the item count is wrong.
        ASSERT_EQ(manifest["items"].size(), expected_items);
        for (const auto& item : manifest["items"]) {
            const std::string destination = item["destination"];
            // Each destination is relative to the output folder.
            EXPECT_EQ(item["sha256"], sha256sum(output / destination)) << destination;
        }
    }
};

TEST_F(DeliveryPages, APackageFromCreationToExportWithTheSystemToolsChecksums) {
    // A file name with spaces and parentheses must survive the copy.
    testsupport::write_file(music / "Glass Horizon (Mix).wav", std::string(70000, 'x'));
    // 5 << 20 = 5,242,880 bytes. Byte i is (i × 7919) >> 5 truncated to a char: i = 1 gives 247, i
    // = 2 gives 15838 >> 5 = 494, stored as 238. A block copied to the wrong place would change
    // the checksum.
    std::string master(5 << 20, '\0');
    for (size_t i = 0; i < master.size(); ++i) master[i] = static_cast<char>((i * 7919) >> 5);
    testsupport::write_file(music / "PRJ-0001_master_v01.wav", master);
    register_file("mix", music / "Glass Horizon (Mix).wav");
    register_file("master", music / "PRJ-0001_master_v01.wav");

    EXPECT_TRUE(contains(b.page("/delivery"), "No packages yet"));
    b.page("/delivery");
    // Showing the overview three times has left exactly three presets, so repeated visits do not
    // add duplicates.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM delivery_presets"), 3);

    // Neither folder exists yet; the export creates them.
    const fs::path output = music / "Deliveries" / "client-2027";
    const std::string url = create(output.string());
    ASSERT_EQ(url.rfind("/delivery/packages/", 0), 0u);
    // With no name given, the package is named "<working title> -- <preset name>".
    EXPECT_EQ(db.text("SELECT name FROM delivery_packages"), "Glass Horizon -- Client Package");
    std::string page = b.page(url);
    EXPECT_TRUE(contains(page, "3 missing"));
    EXPECT_TRUE(contains(page, "No dry run yet"));

    EXPECT_EQ(export_package(url), url);
    EXPECT_EQ(status_of(url), "COMPLETED");
    expect_manifest_matches_copies(output, 2);
    // The master is copied byte for byte into a master subfolder.
    EXPECT_EQ(read_file(output / "master" / "PRJ-0001_master_v01.wav"), master);

    page = b.page(url);
    EXPECT_TRUE(contains(page, "Status: Completed"));
    // Every checksum stored for the manifest items is shown on the package page.
    for (const auto& checksum : db.column("SELECT checksum_sha256 FROM delivery_manifest_items"))
        EXPECT_TRUE(contains(page, checksum)) << checksum;
    EXPECT_FALSE(contains(page, "changed since it was registered"));
    // The audit trail holds exactly these four delivery events, in this order.
    EXPECT_EQ(db.column("SELECT event_type FROM audit_events WHERE event_type LIKE 'delivery.%' ORDER BY rowid"),
              (std::vector<std::string>{"delivery.package_created", "delivery.manifest_generated",
                                        "delivery.package_approved", "delivery.package_completed"}));

    // A file edited after registration is delivered as it is now, and the page says so.
    testsupport::write_file(music / "Glass Horizon (Mix).wav", "edited");
    // A second package needs a new folder, because an existing output folder makes the export
    // fail.
    const fs::path second = music / "Deliveries" / "client-2027-b";
    const std::string again = create(second.string(), "Second try");
    EXPECT_EQ(export_package(again), again);
    // The checksums match the current content, so the edited file was hashed as it is now.
    expect_manifest_matches_copies(second, 2);
    EXPECT_TRUE(contains(b.page(again), "The file changed since it was registered."));
}

TEST_F(DeliveryPages, RefusalsAndBadInputChangeNothing) {
    // Not created yet; it is only created further down to make the export fail.
    const fs::path output = music / "out";
    // Missing fields, a wrong token, unknown rows: back to the overview, nothing created.
    expect_redirect(
        b.post("/delivery/packages/new",
               {{"project_id", project_url.substr(10)}, {"preset_id", preset_id()}, {"output_directory", ""}}),
        "/delivery");
    // A forged token sends the user back to the overview with nothing created.
    expect_redirect(b.post("/delivery/packages/new", {{"csrf_token", "forged"},
                                                      {"project_id", project_url.substr(10)},
                                                      {"preset_id", preset_id()},
                                                      {"output_directory", output.string()}}),
                    "/delivery");
    // A well-formed id that matches no project is treated like the missing field and the forged
    // token.
    expect_redirect(b.post("/delivery/packages/new", {{"project_id", "00000000-0000-4000-8000-000000000000"},
                                                      {"preset_id", preset_id()},
                                                      {"output_directory", output.string()}}),
                    "/delivery");
    // Malformed ids and texts too long for their columns: the form again, with the reason.
    auto res =
        b.post("/delivery/packages/new",
               {{"project_id", "x'; DROP TABLE projects; --"}, {"preset_id", "nope"}, {"output_directory", "/o"}});
    // Ids that do not parse, including text that looks like SQL, bring back the form with 400 and
    // a message for each field.
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(contains(res->body, "Choose one of the projects."));
    EXPECT_TRUE(contains(res->body, "Choose one of the presets."));
    // An output path of 1101 characters, over the 1024 limit, and a name of 201 characters, over
    // 200.
    res = b.post("/delivery/packages/new", {{"project_id", project_url.substr(10)},
                                            {"preset_id", preset_id()},
                                            {"output_directory", "/" + std::string(1100, 'o')},
                                            {"name", std::string(201, 'n')}});
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(contains(res->body, "at most 1024 characters"));
    EXPECT_TRUE(contains(res->body, "at most 200 characters"));
    // None of the attempts above created a package.
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM delivery_packages"), 0);

    const std::string unknown = "/delivery/packages/00000000-0000-4000-8000-000000000000";
    // An id that does not parse gets 404 on every route, while a well-formed unknown one
    // redirects.
    EXPECT_EQ(b.get("/delivery/packages/not-a-uuid")->status, 404);
    EXPECT_EQ(b.post("/delivery/packages/not-a-uuid/execute")->status, 404);
    EXPECT_EQ(b.get("/delivery/packages/not-a-uuid/progress")->status, 404);
    expect_redirect(b.get(unknown), "/delivery");
    for (const char* step : {"/generate-manifest", "/approve", "/execute"})
        expect_redirect(b.post(unknown + step), unknown);

    // Steps out of order come back as the page's error and change nothing (the test client shows the
    // Location header decoded; raw_post_location below sees it as sent).
    const std::string url = create(output.string());
    // The error text travels in the query of the redirect back to the package page.
    expect_redirect(b.post(url + "/approve"), url + "?error=Generate the manifest before approving a package.");
    expect_redirect(b.post(url + "/execute"), url + "?error=Only an approved package may be executed.");
    EXPECT_EQ(status_of(url), "DRAFT");
    // With a forged token the step is not taken, and the status stays DRAFT.
    expect_redirect(b.post(url + "/generate-manifest", {{"csrf_token", "forged"}}), url);
    EXPECT_EQ(status_of(url), "DRAFT");
    // An idle package reports running false on its progress endpoint.
    const auto idle = nlohmann::json::parse(b.get(url + "/progress")->body);
    EXPECT_EQ(idle["running"], false);

    // An existing output folder, even empty: the package fails and the folder stays as it was.
    fs::create_directories(output);
    // As sent, the Location has spaces encoded as %20; the test client would show it decoded.
    const std::string expected =
        url + "?error=The%20output%20path%20already%20exists.%20Choose%20a%20new%20delivery%20folder.";
    expect_redirect(b.post(url + "/generate-manifest"), url);
    expect_redirect(b.post(url + "/approve"), url);
    // The raw post is used to compare the header exactly as the server wrote it.
    EXPECT_EQ(raw_post_location(url + "/execute"), expected);
    EXPECT_EQ(status_of(url), "FAILED");
    // The export left the existing folder empty, as it was.
    EXPECT_TRUE(fs::is_empty(output));
    // The package page, fetched at the error address, shows the decoded message and the failed
    // status.
    const std::string page = b.page(expected);
    EXPECT_TRUE(contains(page, "The output path already exists. Choose a new delivery folder."));
    EXPECT_TRUE(contains(page, "Status: Failed"));
    // The failure is recorded in the audit trail with the package name and the same reason.
    EXPECT_EQ(db.text("SELECT summary FROM audit_events WHERE event_type = 'delivery.package_failed'"),
              "Delivery package 'Glass Horizon -- Client Package' execution failed: The output path already exists. "
              "Choose a new delivery folder.");
}

TEST_F(DeliveryPages, AServerKilledDuringAnExportLeavesTheSourcesAndEverythingElseAlone) {
    // Four large files (sparse on disk, so that writing them is quick).
    const char* types[] = {"mix", "master", "instrumental", "acapella"};
    for (const char* type : types) {
        const fs::path file = music / (std::string(type) + ".wav");
        // Each file is written with a short head and then extended to 256 MiB (268,435,456 bytes),
        // which leaves the rest sparse.
        testsupport::write_file(file, std::string("head of ") + type);
        fs::resize_file(file, 256u << 20);
        register_file(type, file);
    }
    // The parent already exists, so "big" is the only new folder the export can create.
    fs::create_directories(music / "Deliveries");
    const fs::path output = music / "Deliveries" / "big";
    const std::string url = create(output.string());
    expect_redirect(b.post(url + "/generate-manifest"), url);
    expect_redirect(b.post(url + "/approve"), url);
    // Taken after approval and before execution, leaving out the output folder, which the export
    // may have partly written when the server dies.
    const auto before = snapshot(music.path, output);

    // Headers and token are read before the thread starts, so the thread never touches the client
    // object.
    const auto headers = b.headers();
    const std::string token = b.csrf();
    // Execution blocks until the export ends or the server dies, so it runs on its own thread with
    // a long read timeout while this thread polls progress.
    std::thread post([&] {
        auto client = server.client();
        client.set_read_timeout(120, 0);
        client.Post((url + "/execute").c_str(), headers, httplib::Params{{"csrf_token", token}});
    });
    bool killed = false;
    // Polls up to 4000 times, 5 ms apart, and kills the server outright once an export is running
    // and has copied some bytes.
    for (int i = 0; i < 4000 && !killed; ++i) {
        auto res = server.client().Get((url + "/progress").c_str(), headers);
        if (res && res->status == 200) {
            const auto state = nlohmann::json::parse(res->body);
            if (state["running"] == true && state["bytes_done"].get<uint64_t>() > 0) {
                server.child->signal(SIGKILL);
                killed = true;
            }
        }
        if (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The post returns once the killed server drops its connection.
    post.join();
    ASSERT_TRUE(killed) << "the export was never seen running";
    // Reaps the killed process before the files are compared and the server restarts.
    server.child->wait();

    // Sources and everything beside the new folder as they were; no manifest in it.
    EXPECT_EQ(snapshot(music.path, output), before);
    EXPECT_FALSE(fs::exists(output / "manifest.json"));

    // Restarted on the same data directory.
    server.start();
    // The interrupted package stays APPROVED, neither COMPLETED nor FAILED.
    EXPECT_EQ(status_of(url), "APPROVED");
    const std::string page = b.page(url);
    EXPECT_FALSE(contains(page, "Status: Completed"));
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM audit_events WHERE event_type = 'delivery.package_completed'"), 0);

    // A new package in a new folder exports all four files in full.
    const fs::path fresh = music / "Deliveries" / "big-2";
    const std::string again = create(fresh.string(), "Big, again");
    EXPECT_EQ(export_package(again), again);
    EXPECT_EQ(status_of(again), "COMPLETED");
    expect_manifest_matches_copies(fresh, 4);
}

}  // namespace
