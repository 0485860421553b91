// The HTTP engine at its limits and under attack, against the real server: bodies refused before
// they are read, chunked bodies counted, ranges only where they belong, slow and idle connections
// that cost a legitimate client nothing, form limits with readable answers, a restart that binds
// at once, the port message, pages that are never stored, a busy database, and a server that goes
// on serving fresh data after it falls quiet.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Waits until /healthz answers on the port; false after the time-out.
bool answers_health(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(0, 300000);
        auto res = c.Get("/healthz");
        if (res && res->status == 200) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::vector<std::string> run_args(int port) {
    return {CORVALANE_BINARY, "run", "--no-browser", "--port", std::to_string(port)};
}

}  // namespace

TEST(Engine, BodiesAreRefusedBeforeTheyAreReadUnlessTheRouteTakesOne) {
    Server server;
    struct Case {
        std::string what;
        std::string head;
        int status;
    };
    const std::string sixty_mb = "Content-Length: " + std::to_string(60 * 1024 * 1024);
    const std::vector<Case> cases = {
        {"a body on a page", raw_request("GET", "/healthz", {"Content-Length: 100"}), 413},
        {"a body in chunks on a page", raw_request("GET", "/healthz", {"Transfer-Encoding: chunked"}), 411},
        {"a post where only GET is served", raw_request("POST", "/healthz", {sixty_mb}), 405},
        {"an unknown address", raw_request("POST", "/nowhere", {sixty_mb}), 404},
        {"an unauthenticated 60 MB form",
         raw_request("POST", "/projects/new", {sixty_mb, "Content-Type: application/x-www-form-urlencoded"}), 413},
        {"a 60 MB login", raw_request("POST", "/login", {sixty_mb, "Content-Type: application/x-www-form-urlencoded"}),
         413},
        {"a 5 MB title",
         raw_request("POST", "/projects/new",
                     {"Content-Length: 5242880", "Content-Type: application/x-www-form-urlencoded"}),
         413},
    };
    for (const auto& c : cases) {
        // Only the head is sent: the answer comes without the server waiting for the body.
        RawConnection conn("127.0.0.1", server.port);
        ASSERT_TRUE(conn.send(c.head)) << c.what;
        auto res = conn.read_response(3s);
        EXPECT_EQ(res.status, c.status) << c.what;
        EXPECT_EQ(res.header("X-Frame-Options"), "DENY") << c.what;
    }
    // A browser that sends the whole body anyway is told what was too large, in a page of its
    // own (the server answers at once and reads none of it).
    const std::string title = "working_title=" + std::string(5 * 1024 * 1024, 't');
    RawConnection page("127.0.0.1", server.port);
    page.send(raw_request("POST", "/projects/new",
                          {"Content-Length: " + std::to_string(title.size()), "Accept: text/html",
                           "Content-Type: application/x-www-form-urlencoded"},
                          title));
    auto res = page.read_response(3s);
    EXPECT_EQ(res.status, 413);
    EXPECT_NE(res.header("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(res.body.find("The form is too large: its fields may hold at most 1 MB together. Nothing was saved."),
              std::string::npos)
        << res.body;
    EXPECT_TRUE(answers_health(server.port, 2s));
}

TEST(Engine, ChunkedBodiesCountAgainstTheSameLimit) {
    Server server;
    Client b(server);
    b.get("/setup");
    // A form in chunks within the limits is read like any other.
    const std::string form = "csrf_token=" + b.csrf() +
                             "&username=mira&password=correct+horse+battery&password_confirm=correct+horse+battery";
    RawConnection setup("127.0.0.1", server.port);
    setup.send(raw_request("POST", "/setup",
                           {"Cookie: corvalane_csrf=" + b.csrf(), "Content-Type: application/x-www-form-urlencoded",
                            "Transfer-Encoding: chunked"},
                           chunked({form.substr(0, 20), form.substr(20)})));
    auto created = setup.read_response(5s);
    EXPECT_EQ(created.status, 303) << created.head << created.body;
    EXPECT_EQ(DbFile(server.db_path()).count("SELECT COUNT(*) FROM users"), 1);

    // 96 MB in chunks to the login form: dropped past the limit, the connection ended, the
    // server's memory untouched.
    const long before = resident_kib(server.child->pid());
    RawConnection flood("127.0.0.1", server.port);
    flood.send(raw_request("POST", "/login",
                           {"Content-Type: application/x-www-form-urlencoded", "Transfer-Encoding: chunked"}));
    const std::string piece = "a=" + std::string(64 * 1024 - 2, 'x');
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string one_chunk = size + piece + "\r\n";
    size_t sent = 0;
    while (sent < 96u * 1024 * 1024 && flood.send(one_chunk)) sent += piece.size();
    flood.send("0\r\n\r\n");
    auto refused = flood.read_response(3s);
    EXPECT_TRUE(refused.status == 413 || refused.status == 0) << refused.head;
    const long after = resident_kib(server.child->pid());
    EXPECT_LT(after - before, 20 * 1024) << "grew from " << before << " KiB to " << after << " KiB";
    EXPECT_TRUE(answers_health(server.port, 2s));
}

TEST(Engine, OnlyThePreviewHonoursRanges) {
    Server server;
    std::string many = "bytes=0-";
    for (int i = 0; i < 1000; ++i) many += ",0-";
    for (const char* path :
         {"/static/css/app.css", "/static/js/app.js", "/healthz", "/offline.html", "/service-worker.js", "/setup"}) {
        auto whole = server.client().Get(path);
        ASSERT_TRUE(whole) << path;
        ASSERT_EQ(whole->status, 200) << path;
        for (const std::string& range : {std::string("bytes=0-0"), std::string("bytes=-1"), many}) {
            auto res = server.client().Get(path, {{"Range", range}});
            ASSERT_TRUE(res) << path << " " << range.substr(0, 20);
            EXPECT_EQ(res->status, 200) << path << " " << range.substr(0, 20);
            EXPECT_FALSE(res->has_header("Content-Range")) << path;
            EXPECT_EQ(res->get_header_value("Content-Type"), whole->get_header_value("Content-Type")) << path;
            // The page itself is the same (a fresh CSRF token aside).
            if (std::string(path) != "/setup") {
                EXPECT_TRUE(res->body == whole->body) << path;
            }
            EXPECT_EQ(res->body.size() / 100, whole->body.size() / 100) << path;
        }
    }
}

TEST(Engine, HeadersAsLongAsBrowsersSendAreReadAndMoreAreRefused) {
    Server server;
    // 8 KB in one cookie line and 12 KB of headers in all, as a browser with many cookies sends.
    auto res = server.client().Get("/offline.html", {{"Cookie", "pad=" + std::string(8 * 1024, 'c')},
                                              {"X-Padding", std::string(4 * 1024, 'p')}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Far beyond that the request is refused, and the server goes on answering.
    auto huge = server.client().Get("/offline.html", {{"Cookie", "pad=" + std::string(64 * 1024, 'c')}});
    EXPECT_TRUE(!huge || huge->status == 431 || huge->status == 400) << (huge ? huge->status : 0);
    EXPECT_TRUE(answers_health(server.port, 2s));
}

TEST(Engine, SlowAndIdleConnectionsFromOtherAddressesCostALegitimateClientNothing) {
    raise_open_file_limit();
    Server server;
    // 500 idle connections from 127.0.0.2-21 and 200 that trickle a header line every 3 s from
    // 127.0.0.30-39; all of them stop with the test.
    std::vector<RawConnection> idle;
    std::vector<RawConnection> slow;
    for (int i = 0; i < 500; ++i) {
        idle.emplace_back("127.0.0.1", server.port, "127.0.0." + std::to_string(2 + i / 25));
        ASSERT_TRUE(idle.back().connected()) << "idle " << i;
    }
    for (int i = 0; i < 200; ++i) {
        slow.emplace_back("127.0.0.1", server.port, "127.0.0." + std::to_string(30 + i / 20));
        ASSERT_TRUE(slow.back().connected()) << "slow " << i;
        slow.back().send("GET /setup HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    const auto held_since = std::chrono::steady_clock::now();
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        auto next = std::chrono::steady_clock::now() + 3s;
        while (trickling) {
            std::this_thread::sleep_for(50ms);
            if (std::chrono::steady_clock::now() < next) continue;
            for (auto& c : slow) c.send("X-Slow: 1\r\n");
            next += 3s;
        }
    });
    // The trickling ends with the test, however it ends.
    struct Stop {
        std::atomic<bool>& flag;
        std::thread& thread;
        ~Stop() {
            flag = false;
            thread.join();
        }
    } stop{trickling, trickler};

    // The legitimate client, for 7 s: health checks and a page that reads the database, each on a
    // new connection.
    std::vector<double> latencies;
    const auto until = std::chrono::steady_clock::now() + 7s;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        httplib::Client c("127.0.0.1", server.port);
        c.set_connection_timeout(3, 0);
        c.set_read_timeout(5, 0);
        const auto start = std::chrono::steady_clock::now();
        auto res = c.Get(i % 2 ? "/healthz" : "/setup");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        latencies.push_back(res && res->status == 200 ? seconds : 10.0);
        std::this_thread::sleep_for(10ms);
    }
    std::sort(latencies.begin(), latencies.end());
    ASSERT_GE(latencies.size(), 50u);
    const double p99 = latencies[latencies.size() * 99 / 100];
    EXPECT_LT(p99, 1.0) << latencies.size() << " requests, median " << latencies[latencies.size() / 2];

    // They were held all along, not dropped.
    size_t held = 0;
    for (auto& c : idle) held += c.still_open();
    for (auto& c : slow) held += c.still_open();
    EXPECT_GE(held, 690u);

    // A connection that stays silent is closed after the time-out; a trickling one is not.
    std::this_thread::sleep_until(held_since + 11s);
    size_t idle_open = idle.size();
    while (idle_open > 0 && std::chrono::steady_clock::now() < held_since + 16s) {
        std::this_thread::sleep_for(200ms);
        idle_open = 0;
        for (auto& c : idle) idle_open += c.still_open();
    }
    EXPECT_EQ(idle_open, 0u);
    size_t slow_open = 0;
    for (auto& c : slow) slow_open += c.still_open();
    EXPECT_GE(slow_open, 190u);
}

TEST(Engine, OneAddressGetsABoundedNumberOfConnections) {
    raise_open_file_limit();
    Server server;
    std::vector<RawConnection> conns;
    for (int i = 0; i < 100; ++i) conns.emplace_back("127.0.0.1", server.port, "127.0.0.50");
    // The ones over the limit are closed as the server takes them in.
    size_t open = conns.size();
    for (auto until = std::chrono::steady_clock::now() + 5s; open > 64 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        open = 0;
        for (auto& c : conns) open += c.still_open();
    }
    EXPECT_LE(open, 64u);
    EXPECT_GE(open, 32u);
    // Headers larger than a connection's memory are refused without harm.
    RawConnection huge("127.0.0.1", server.port);
    huge.send(raw_request("GET", "/healthz", {"Cookie: a=" + std::string(200 * 1024, 'c')}));
    auto res = huge.read_response(3s);
    EXPECT_TRUE(res.status == 0 || (res.status >= 400 && res.status < 500)) << res.head;
    EXPECT_TRUE(answers_health(server.port, 2s));
}

TEST(Engine, FormsTakeLongTextUpToTheLimitsAndRefuseMoreReadably) {
    Server server;
    AdminClient b(server);
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});
    const std::string notes_sql = "SELECT COALESCE(length(notes), 0) FROM projects";
    DbFile db(server.db_path());

    // Notes of 8,200 characters, then a field of exactly 64 KB, are kept.
    expect_redirect(b.post(project + "/edit", {{"notes", std::string(8200, 'n')}}), project);
    EXPECT_EQ(db.count(notes_sql), 8200);
    expect_redirect(b.post(project + "/edit", {{"notes", std::string(64 * 1024, 'm')}}), project);
    EXPECT_EQ(db.count(notes_sql), 64 * 1024);

    httplib::Params many;
    for (const char* field : {"notes", "description", "genre", "subgenre", "mood", "language", "vocal_style",
                              "musical_key", "time_signature", "producer_name", "final_title", "revision_notes",
                              "master_owner", "composition_owner", "distributor", "release_description", "isrc", "upc"})
        many.emplace(field, std::string(60 * 1024, 'z'));
    struct Case {
        std::string what;
        std::function<httplib::Result(const httplib::Headers&)> post;
        std::string detail;
    };
    const std::string field_detail =
        "The field 'notes' is too long: a field may hold at most 64 KB. Nothing was saved.";
    const std::string total_detail =
        "The form is too large: its fields may hold at most 1 MB together. Nothing was saved.";
    const std::vector<Case> refused = {
        {"a field one byte too long",
         [&](const httplib::Headers& h) {
             return server.client().Post(
                 (project + "/edit").c_str(), h,
                 httplib::Params{{"csrf_token", b.csrf()}, {"notes", std::string(64 * 1024 + 1, 'x')}});
         },
         field_detail},
        {"the same as a multipart form",
         [&](const httplib::Headers& h) {
             return server.client().Post(
                 (project + "/edit").c_str(), h,
                 httplib::MultipartFormDataItems{{"csrf_token", b.csrf(), "", ""},
                                                 {"notes", std::string(64 * 1024 + 1, 'x'), "", ""}});
         },
         field_detail},
        {"more than 1 MB of fields",
         [&](const httplib::Headers& h) {
             httplib::Params p = many;
             p.emplace("csrf_token", b.csrf());
             return server.client().Post((project + "/edit").c_str(), h, p);
         },
         total_detail},
    };
    for (const auto& c : refused) {
        auto json = c.post(b.headers());
        ASSERT_TRUE(json) << c.what;
        EXPECT_EQ(json->status, 413) << c.what;
        EXPECT_EQ(nlohmann::json::parse(json->body), nlohmann::json({{"detail", c.detail}})) << c.what;
        auto page = c.post(b.headers({{"Accept", "text/html"}}));
        ASSERT_TRUE(page) << c.what;
        EXPECT_EQ(page->status, 413) << c.what;
        EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos) << c.what;
        EXPECT_NE(page->body.find(c.detail.substr(c.detail.find(':'))), std::string::npos) << c.what;
        EXPECT_EQ(db.count(notes_sql), 64 * 1024) << c.what << " changed the notes";
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM projects"), 1) << c.what;
    }
}

TEST(Engine, SignedInPagesAreNeverStored) {
    Server server;
    AdminClient b(server);
    const std::string project = new_project(b, {{"working_title", "Night Drive"}});
    for (const std::string& path : {std::string("/"), std::string("/more"), std::string("/projects"),
                                    std::string("/artists"), std::string("/settings/lan"), project}) {
        auto res = b.get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
    }
    // The answers of signed-in form posts too; static files keep their own rule.
    EXPECT_EQ(b.post("/artists/new", {{"name", "Mira"}})->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(b.get("/static/css/app.css")->get_header_value("Cache-Control"), "no-cache");
}

TEST(Engine, ABusyDatabaseAnswersAReadablePage) {
    Server server;
    AdminClient b(server);
    SQLite::Database lock(server.db_path().string(), SQLite::OPEN_READWRITE);
    lock.exec("PRAGMA busy_timeout = 5000");
    lock.exec("BEGIN EXCLUSIVE");
    auto c = server.client();
    c.set_read_timeout(20, 0);
    auto busy = c.Post("/artists/new", b.headers({{"Accept", "text/html"}}),
                       httplib::Params{{"csrf_token", b.csrf()}, {"name", "Mira"}});
    lock.exec("ROLLBACK");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->status, 503);
    EXPECT_NE(busy->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(busy->body.find("The database is busy with other work. Please try again in a moment."),
              std::string::npos);
    EXPECT_EQ(busy->get_header_value("Retry-After"), "5");
    expect_redirect(b.post("/artists/new", {{"name", "Mira"}}), "/artists");
    EXPECT_EQ(DbFile(server.db_path()).count("SELECT COUNT(*) FROM artists"), 1);
}

TEST(Engine, ARestartRightAfterAShutdownBindsAtOnce) {
    TempDir data;
    const std::map<std::string, std::string> env = {{"CORVALANE_DATA_DIR", data.path.string()},
                                                    {"CORVALANE_OPEN_BROWSER", "false"}};
    const int port = free_port();
    Child first(run_args(port), env);
    ASSERT_TRUE(answers_health(port, 20s)) << first.out << first.err;
    // A browser's connection stays open across the shutdown.
    RawConnection browser("127.0.0.1", port);
    browser.send(raw_request("GET", "/setup"));
    ASSERT_EQ(browser.read_response(5s).status, 200);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(10s), 0);

    Child second(run_args(port), env);
    EXPECT_TRUE(answers_health(port, 5s)) << second.out << second.err;
    EXPECT_EQ(second.err.find("already being used"), std::string::npos) << second.err;
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(10s), 0);
}

TEST(Engine, APortIsCalledInUseOnlyWhenSomethingAnswersThere) {
    TempDir data;
    const std::map<std::string, std::string> env = {{"CORVALANE_DATA_DIR", data.path.string()},
                                                    {"CORVALANE_OPEN_BROWSER", "false"}};
    // A socket holds the port without listening: the port cannot be had, yet nothing answers.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    auto r = run(run_args(port), env);
    close(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("already being used"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Port " + std::to_string(port) + " on 127.0.0.1 cannot be used, so Corvalane cannot start"),
              std::string::npos)
        << r.err;
    // The example names this program as it is called here, not the Windows executable.
    EXPECT_NE(r.err.find("    corvalane run --port " + std::to_string(port + 1)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Corvalane.exe"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(data.path / "corvalane.db"));
}

TEST(Engine, AfterAQuietSecondTheServerGoesOnServingFreshData) {
    Server server;
    AdminClient b(server);
    // A burst of parallel pages opens a connection for each request that overlaps another.
    const auto headers = b.headers();
    std::vector<std::thread> burst;
    std::atomic<int> ok{0};
    for (int i = 0; i < 12; ++i)
        burst.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                auto res = server.client().Get("/", headers);
                if (res && res->status == 200) ++ok;
            }
        });
    for (auto& t : burst) t.join();
    EXPECT_EQ(ok.load(), 60);

    // A second and a half without requests: the server closes all idle connections but two and
    // empties their page caches. What it keeps still sees what another program wrote meanwhile,
    // and writes go on.
    std::this_thread::sleep_for(1500ms);
    {
        SQLite::Database other(server.db_path().string(), SQLite::OPEN_READWRITE);
        other.exec("UPDATE users SET display_name = 'Renamed Elsewhere'");
    }
    EXPECT_TRUE(contains(b.page("/"), "Renamed Elsewhere"));
    EXPECT_EQ(b.post("/artists/new", {{"name", "After The Pause"}})->status, 303);
    EXPECT_TRUE(contains(b.page("/artists"), "After The Pause"));
}
