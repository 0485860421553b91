// Requests that run at the same time: a paired phone's reading requests never lose their login
// because other clients are writing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/server.hpp"

using namespace testsupport;

namespace {

TEST(Concurrency, APairedPhoneStaysSignedInWhileSixteenClientsWrite) {
    // The variable is set in this test process's own environment before the server starts.
    setenv("CORVALANE_LAN_ADDRESS_OVERRIDE", "none", 1);
    Server server;
    AdminClient desktop(server);
    auto started = desktop.post("/settings/lan/start", {{"device_name", "Studio phone"}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200);
    std::smatch m;
    // The start page holds a pairing link. The first capture is a 36-character id made of hex
    // digits and dashes, and the second is the code in upper-case letters and digits.
    ASSERT_TRUE(std::regex_search(started->body, m, std::regex(R"(/lan/pair/([0-9a-f-]{36})\?code=([A-Z0-9]+))")));
    Client phone(server);
    phone.get("/lan/pair/" + std::string(m[1]) + "?code=" + std::string(m[2]));
    expect_redirect(phone.post("/lan/pair/" + std::string(m[1]) + "/confirm", {{"code", m[2]}}), "/");
    // The phone holds only the device cookie and no session cookie, so every later request is
    // authorised as a paired device.
    ASSERT_TRUE(phone.cookies.count("corvalane_device"));
    ASSERT_FALSE(phone.cookies.count("corvalane_session"));

    const std::string seen_sql = "SELECT last_seen_at FROM paired_devices";
    // The last-seen value is read as text before the load and compared as a string at the end.
    const std::string seen_before = DbFile(server.data.path / "corvalane.db").text(seen_sql);

    // Sixteen writers add artists as fast as they can while the phone reads pages.
    const httplib::Headers desktop_headers = desktop.headers();
    // The headers and the CSRF token are taken once and shared by every writer thread, so the
    // threads never call into AdminClient at the same time.
    const std::string token = desktop.csrf();
    std::atomic<bool> writing{true};
    std::atomic<int> writes{0};
    std::atomic<int> failed_writes{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 16; ++w) {
        // Each writer has its own client and sends up to 200 posts, stopping early once writing is
        // cleared. Only a 303 redirect counts as a successful write.
        writers.emplace_back([&, w] {
            auto c = server.client();
            for (int i = 0; writing && i < 200; ++i) {
                auto res = c.Post("/artists/new", desktop_headers,
                                  httplib::Params{{"csrf_token", token},
                                                  {"name", "Writer " + std::to_string(w) + "-" + std::to_string(i)}});
                if (res && res->status == 303)
                    ++writes;
                else
                    ++failed_writes;
            }
        });
    }
    const httplib::Headers phone_headers = phone.headers();
    auto phone_client = server.client();
    int phone_pages = 0;
    std::vector<std::string> refused;
    // Each pass reads three pages. The loop ends after at least 320 successful writes (16 times
    // 20), or after 3000 page requests if the writes are slower.
    while (writes < 16 * 20 && phone_pages < 3000) {
        for (const char* path : {"/", "/projects", "/artists"}) {
            auto res = phone_client.Get(path, phone_headers);
            ++phone_pages;
            if (!res || res->status != 200)
                refused.push_back(
                    std::string(path) + " -> " +
                    (res ? std::to_string(res->status) + " " + res->get_header_value("Location") : "no answer"));
        }
    }
    // Clearing the flag lets each writer finish its current request and then leave its loop before
    // the join.
    writing = false;
    for (auto& t : writers) t.join();

    EXPECT_GE(writes.load(), 16 * 20);
    EXPECT_EQ(failed_writes.load(), 0);
    // The streamed message, and so refused.front(), is built only when the expectation fails,
    // which is when refused holds at least one entry.
    EXPECT_TRUE(refused.empty()) << refused.size() << " of " << phone_pages
                                 << " phone requests refused, first: " << refused.front();
    // The visits were recorded although they met the writers.
    EXPECT_GT(DbFile(server.data.path / "corvalane.db").text(seen_sql), seen_before);
}

}  // namespace
