// Requests that run at the same time: a paired phone's reading requests never lose their login
// because other clients are writing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/server.hpp"

using namespace testsupport;

namespace {

const std::string PASSWORD = "correct horse battery";
const std::string CSRF = "concurrencytesttoken0123456789ab";

// The value of the named cookie among the answer's Set-Cookie headers.
std::string cookie_value(const httplib::Result& res, const std::string& name) {
    auto range = res->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        const std::string& c = it->second;
        if (c.rfind(name + "=", 0) == 0) return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
    }
    return "";
}

TEST(Concurrency, APairedPhoneStaysSignedInWhileSixteenClientsWrite) {
    setenv("CORVALANE_LAN_ADDRESS_OVERRIDE", "none", 1);
    Server server;
    auto client = server.client();
    const std::string csrf_cookie = "corvalane_csrf=" + CSRF;

    auto setup = client.Post("/setup", {{"Cookie", csrf_cookie}},
                             httplib::Params{{"csrf_token", CSRF}, {"username", "mira"}, {"password", PASSWORD},
                                             {"password_confirm", PASSWORD}});
    ASSERT_TRUE(setup);
    ASSERT_EQ(setup->status, 303);
    const std::string desktop = csrf_cookie + "; corvalane_session=" + cookie_value(setup, "corvalane_session");

    auto started = client.Post("/settings/lan/start", {{"Cookie", desktop}},
                               httplib::Params{{"csrf_token", CSRF}, {"device_name", "Studio phone"}});
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started->body, m, std::regex(R"(/lan/pair/([0-9a-f-]{36})\?code=([A-Z0-9]+))")));
    const std::string device_id = m[1], code = m[2];
    auto confirmed = client.Post(("/lan/pair/" + device_id + "/confirm").c_str(), {{"Cookie", csrf_cookie}},
                                 httplib::Params{{"csrf_token", CSRF}, {"code", code}});
    ASSERT_TRUE(confirmed);
    ASSERT_EQ(confirmed->status, 303);
    const std::string phone = csrf_cookie + "; corvalane_device=" + cookie_value(confirmed, "corvalane_device");

    // Sixteen writers add artists as fast as they can while the phone reads pages.
    std::atomic<bool> writing{true};
    std::atomic<int> writes{0};
    std::atomic<int> failed_writes{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 16; ++w) {
        writers.emplace_back([&, w] {
            auto c = server.client();
            for (int i = 0; writing && i < 200; ++i) {
                auto res = c.Post("/artists/new", {{"Cookie", desktop}},
                                  httplib::Params{{"csrf_token", CSRF}, {"name", "Writer " + std::to_string(w) + "-" + std::to_string(i)}});
                if (res && res->status == 303) ++writes;
                else ++failed_writes;
            }
        });
    }
    int phone_pages = 0;
    std::vector<std::string> refused;
    auto phone_client = server.client();
    while (writes < 16 * 20 && phone_pages < 2000) {
        for (const char* path : {"/", "/projects", "/artists"}) {
            auto res = phone_client.Get(path, {{"Cookie", phone}});
            ++phone_pages;
            if (!res || res->status != 200)
                refused.push_back(std::string(path) + " -> " + (res ? std::to_string(res->status) + " " + res->get_header_value("Location") : "no answer"));
        }
    }
    writing = false;
    for (auto& t : writers) t.join();

    EXPECT_GE(writes.load(), 16 * 20);
    EXPECT_EQ(failed_writes.load(), 0);
    EXPECT_GT(phone_pages, 0);
    EXPECT_TRUE(refused.empty()) << refused.size() << " of " << phone_pages << " phone requests refused, first: " << refused.front();
}

}  // namespace
