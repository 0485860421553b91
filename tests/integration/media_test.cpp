// The media preview over real HTTP against the real binary: which registered files are served,
// that every refusal looks the same, the response headers, and byte ranges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"

using namespace testsupport;

namespace {

// Registers the path as the current version of the type and returns the version's preview address.
std::string register_file(Client& b, const std::string& project_url, const std::string& type, const std::string& path) {
    // mark_current is sent so the new version becomes the current one of its type.
    auto res =
        b.post(project_url + "/assets/register", {{"asset_type", type}, {"file_path", path}, {"mark_current", "on"}});
    // Any answer other than 303 throws with the path, which ends the test that called it.
    if (!res || res->status != 303) throw std::runtime_error("registration failed for " + path);
    // The newest asset_versions row by rowid is taken as the one just registered; its hex id is
    // hyphenated for the preview address.
    const std::string hex =
        DbFile(b.server().db_path()).text("SELECT id FROM asset_versions ORDER BY rowid DESC LIMIT 1");
    return "/asset-versions/" + hyphenated(hex) + "/preview";
}

// Bytes that differ from one offset to the next, so a shifted range cannot pass for the right one.
std::string patterned(size_t size) {
    // Byte i is (i × 131 + i / 251) & 0xff: i = 0 gives 0, i = 1 gives 131, i = 2 gives 262 & 0xff
    // = 6; the i / 251 term stops the pattern from repeating every 256 bytes.
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

// One header of a response exactly as it was sent.
std::string raw_header(const Client& b, const std::string& path, const std::string& name) {
    // A plain socket instead of the client library, so the header is read exactly as sent;
    // failures come back as marker strings rather than throwing.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(b.server().port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "<no connection>";
    }
    // The signed-in client's cookie goes along; Range bytes=0-0 keeps the body to one byte, and
    // Connection: close makes the read loop end when the server closes.
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + b.headers().find("Cookie")->second +
                                "\r\nRange: bytes=0-0\r\nConnection: close\r\n\r\n";
    // A short write counts as failure.
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return "<write failed>";
    }
    std::string response;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<size_t>(n));
    close(fd);
    // The leading CR LF anchors the match at the start of a header line; the name match is
    // case-sensitive.
    const std::string key = "\r\n" + name + ": ";
    size_t pos = response.find(key);
    if (pos == std::string::npos) return "<missing>";
    pos += key.size();
    return response.substr(pos, response.find("\r\n", pos) - pos);
}

// Every refusal must be 404 with exactly this JSON detail and must not contain the given path; the
// ASSERT only leaves this helper.
void expect_unavailable(const httplib::Result& res, const std::string& what, const std::string& secret_path) {
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, 404) << what;
    EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json({{"detail", "Preview unavailable."}})) << what;
    EXPECT_EQ(res->body.find(secret_path), std::string::npos) << what;
}

}  // namespace

TEST(Media, OnlyAllowedFilesInsideTheRootsAreServed) {
    TempDir root;
    TempDir outside;
    TempDir project_folder;
    // A relative root pointing at the outside folder must not count.
    const std::string relative_root = fs::relative(outside.path, fs::current_path()).string();
    ASSERT_FALSE(fs::path(relative_root).is_absolute());
    // Scanner roots are passed as a JSON array of strings.
    Server server({{"CORVALANE_SCANNER_ROOTS", "[\"" + root.path.string() + "\", \"" + relative_root + "\"]"}});
    AdminClient b(server);
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});

    const std::string wav = "RIFF....WAVEfmt not really audio";
    write_file(outside.path / "outside.wav", wav);
    write_file(root.path / "cover.png", "\x89PNG\r\n\x1a\nnot really an image");
    write_file(root.path / "notes.txt", "plain text");
    write_file(root.path / "real.mp3", "ID3 not really mp3");
    write_file(root.path / "a:b" / "colon.wav", wav);
    // Links: a text file and an mp3 under .wav names, plus a file link and a folder link that lead
    // out of the root.
    fs::create_symlink(root.path / "notes.txt", root.path / "text-link.wav");
    fs::create_symlink(root.path / "real.mp3", root.path / "mp3-link.wav");
    fs::create_symlink(outside.path / "outside.wav", root.path / "escape.wav");
    fs::create_symlink(outside.path, root.path / "escape-dir");

    struct Case {
        std::string what;
        std::string type;
        std::string path;
    };
    // Each case is registered, which must succeed, and then its preview must be refused.
    const std::vector<Case> refused = {
        {"outside every root (and only under a relative root)", "mix", (outside.path / "outside.wav").string()},
        {"relative path", "mix", "outside.wav"},
        {"png registered as a mix", "mix", (root.path / "cover.png").string()},
        {"wav link to a text file", "mix", (root.path / "text-link.wav").string()},
        {"dot-dot out of the root", "mix",
         root.path.string() + "/../" + outside.path.filename().string() + "/outside.wav"},
        {"file link out of the root", "master", (root.path / "escape.wav").string()},
        {"folder link out of the root", "master", (root.path / "escape-dir" / "outside.wav").string()},
        {"colon in a later component", "mix", (root.path / "a:b" / "colon.wav").string()},
        {"text file registered as artwork", "artwork", (root.path / "notes.txt").string()},
        {"missing file", "mix", (root.path / "gone.wav").string()},
    };
    // Two requests per case check the body for the outside folder's path and the root's path in
    // turn.
    for (const auto& c : refused) {
        const std::string url = register_file(b, project, c.type, c.path);
        expect_unavailable(b.get(url), c.what, outside.path.string());
        expect_unavailable(b.get(url), c.what, root.path.string());
    }
    // Also as a page for a browser, without saying why.
    auto html =
        b.get(register_file(b, project, "mix", (outside.path / "outside.wav").string()), {{"Accept", "text/html"}});
    // Asked for HTML, the refusal is still 404 and shows the message but not the path.
    EXPECT_EQ(html->status, 404);
    EXPECT_NE(html->body.find("Preview unavailable."), std::string::npos);
    EXPECT_EQ(html->body.find(outside.path.string()), std::string::npos);

    // What is served: the artwork as an image, a wav link by its target's type, the project's own
    // folder as a root of its own versions only.
    auto png = b.get(register_file(b, project, "artwork", (root.path / "cover.png").string()));
    // The artwork preview is served with image/png.
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // A .wav link to the mp3 is served with the target's type, bytes and file name.
    auto mp3 = b.get(register_file(b, project, "mix", (root.path / "mp3-link.wav").string()));
    EXPECT_EQ(mp3->status, 200);
    EXPECT_EQ(mp3->get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(mp3->body, "ID3 not really mp3");
    EXPECT_NE(mp3->get_header_value("Content-Disposition").find("filename=\"real.mp3\""), std::string::npos);

    // A folder that is no scanner root; only the project that names it as its root folder may
    // serve from it.
    write_file(project_folder.path / "bounce.wav", wav);
    const std::string other = new_project(b, {{"working_title", "Other"}});
    // The other project registers the same file before any project names the folder.
    const std::string elsewhere = register_file(b, other, "mix", (project_folder.path / "bounce.wav").string());
    b.post(project + "/edit", {{"project_root_path", project_folder.path.string()}});
    const std::string own = register_file(b, project, "mix", (project_folder.path / "bounce.wav").string());
    EXPECT_EQ(b.get(own)->status, 200);
    // After the first project names the folder as its root, its own version is served while the
    // other project's stays refused.
    expect_unavailable(b.get(elsewhere), "another project's folder", project_folder.path.string());

    // The project page plays and shows them through the preview route.
    auto page = b.get(project);
    // The project page plays the current mix through its preview address.
    EXPECT_NE(page->body.find("<audio controls preload=\"metadata\" src=\"" + own + "\">"), std::string::npos);
    // The artwork image uses the preview route and an alt text built from the working title.
    EXPECT_NE(page->body.find("/preview\" alt=\"Cover artwork of Night Drive\""), std::string::npos);
}

TEST(Media, TheDataDirectoryIsNeverServedEvenInsideARoot) {
    TempDir sibling;
    // The temporary folder holds the data directory and the sibling folder alike.
    Server server({{"CORVALANE_SCANNER_ROOTS", "[\"" + fs::temp_directory_path().string() + "\"]"}});
    AdminClient b(server);
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});
    write_file(server.data.path / "audio_cache" / "cached.wav", "RIFF cached");
    write_file(sibling.path / "fine.wav", "RIFF fine");

    expect_unavailable(
        b.get(register_file(b, project, "mix", (server.data.path / "audio_cache" / "cached.wav").string())),
        "inside the data directory", server.data.path.string());
    // A wav-named link in the sibling folder pointing at a key file inside the data directory.
    fs::create_symlink(server.data.path / "secret.key", sibling.path / "key.wav");
    expect_unavailable(b.get(register_file(b, project, "mix", (sibling.path / "key.wav").string())),
                       "link into the data directory", server.data.path.string());
    // A plain file in the sibling folder under the same root is served.
    EXPECT_EQ(b.get(register_file(b, project, "mix", (sibling.path / "fine.wav").string()))->body, "RIFF fine");
}

TEST(Media, StreamsWithHeadersAndByteRanges) {
    TempDir root;
    Server server({{"CORVALANE_SCANNER_ROOTS", "[\"" + root.path.string() + "\"]"}});
    AdminClient b(server);
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});
    // 5 × 1024 × 1024 + 123 = 5,243,003 bytes.
    const size_t size = 5 * 1024 * 1024 + 123;
    const std::string content = patterned(size);
    // A name with double quotes and a two-byte UTF-8 character.
    const std::string name = "Mira \"Night\" Drive \xc3\xb1.wav";
    write_file(root.path / name, content);
    const std::string url = register_file(b, project, "master", (root.path / name).string());

    auto whole = b.get(url);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_TRUE(whole->body == content);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
    // Read off the wire: the client library would decode the percent escapes.
    EXPECT_EQ(
        raw_header(b, url, "Content-Disposition"),
        "inline; filename=\"Mira _Night_ Drive __.wav\"; filename*=UTF-8''Mira%20%22Night%22%20Drive%20%C3%B1.wav");
    EXPECT_EQ(whole->get_header_value("Cache-Control"), "private, no-store");
    EXPECT_EQ(whole->get_header_value("X-Content-Type-Options"), "nosniff");
    // The nosniff header must appear exactly once.
    EXPECT_EQ(whole->get_header_value_count("X-Content-Type-Options"), 1u);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    // The total after the slash in Content-Range, "/5243003" here.
    const std::string total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        size_t first;
        size_t last;
    };
    // "-100" is the last 100 bytes, 5,242,903 to 5,243,002; an end past the file is clamped to
    // size - 1, and a suffix longer than the file gives the whole file.
    const std::vector<Case> ranges = {
        {"bytes=1000000-1999999", 1000000, 1999999},
        {"bytes=-100", size - 100, size - 1},
        {"bytes=" + std::to_string(size - 10) + "-", size - 10, size - 1},
        {"bytes=4-4", 4, 4},
        {"bytes=3000000-99999999999", 3000000, size - 1},
        {"bytes=-99999999", 0, size - 1},
    };
    for (const auto& c : ranges) {
        auto res = b.get(url, {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, 206) << c.range;
        EXPECT_EQ(res->get_header_value("Content-Range"),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + total)
            << c.range;
        // Content-Length is last - first + 1: the first case gives 1,999,999 - 1,000,000 + 1 =
        // 1,000,000.
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.last - c.first + 1)) << c.range;
        EXPECT_TRUE(res->body == content.substr(c.first, c.last - c.first + 1)) << c.range;
        EXPECT_EQ(res->get_header_value("Cache-Control"), "private, no-store") << c.range;
    }
    for (const std::string& range :
         {"bytes=" + std::to_string(size) + "-", std::string("bytes=99999999999-"), std::string("bytes=-0")}) {
        auto res = b.get(url, {{"Range", range}});
        ASSERT_TRUE(res) << range;
        EXPECT_EQ(res->status, 416) << range;
        EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */" + std::to_string(size)) << range;
        EXPECT_TRUE(res->body.empty()) << range;
    }
    // Several ranges, or a range with a validator to check, get the whole file.
    for (const httplib::Headers& h : {httplib::Headers{{"Range", "bytes=0-1,5-6"}},
                                      httplib::Headers{{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}}}) {
        auto res = b.get(url, h);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body.size(), size);
    }
    // The same server goes on answering after all of it.
    EXPECT_EQ(b.get(url, {{"Range", "bytes=0-3"}})->body, content.substr(0, 4));
}

TEST(Media, VersionIdsThatAreNoUuidAreRefusedAsJson) {
    Server server;
    AdminClient b(server);
    // The last id is a well-formed UUID except for a final 'g', so only its non-hex character
    // makes it fail.
    for (const char* id : {"not-a-uuid", "123", "00000000-0000-4000-8000-00000000000g"}) {
        auto res = b.get(std::string("/asset-versions/") + id + "/preview", {{"Accept", "text/html"}});
        ASSERT_TRUE(res) << id;
        EXPECT_EQ(res->status, 422) << id;
        // A malformed id is answered as JSON with 422 even when HTML is asked for; detail[0] names
        // the path parameter and echoes the input.
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << id;
        auto body = nlohmann::json::parse(res->body);
        EXPECT_EQ(body["detail"][0]["loc"], nlohmann::json({"path", "version_id"})) << id;
        EXPECT_EQ(body["detail"][0]["input"], id);
    }
    // A well-formed unknown id gets the same refusal; passing "/" as the path means the body may
    // contain no slash at all.
    expect_unavailable(b.get("/asset-versions/00000000-0000-4000-8000-000000000000/preview"), "unknown version", "/");
    // Without a login the browser is sent to sign in, whatever the id.
    auto res = server.client().Get("/asset-versions/not-a-uuid/preview");
    // Without a sign-in a malformed id gets 303, not 422, so the sign-in check comes before the id
    // is validated.
    EXPECT_EQ(res->status, 303);
}
