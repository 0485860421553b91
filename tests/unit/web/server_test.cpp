// The HTTP engine with a handler of the test's own: where answers are made and when the idle hook
// (which hands memory back after a burst) runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <httplib.h>

#include "web/server.hpp"

namespace corvalane::web {
namespace {

using namespace std::chrono_literals;

class CountingHandler : public HttpHandler {
public:
    Admission admit(const HttpRequest& request) override {
        Admission a;
        a.runs_inline = request.path == "/inline";
        return a;
    }
    void respond(const HttpRequest& request, const Admission&, HttpResponse& response) override {
        response.status = 200;
        response.body = request.path;
        response.set_header("Content-Type", "text/plain");
    }
    void idle() override { ++idle_calls; }

    std::atomic<int> idle_calls{0};
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServerLimits limits;
        limits.network_threads = 2;
        limits.workers = 2;
        server_ = std::make_unique<HttpServer>(handler_, limits);
        for (port_ = 18700; port_ < 18800 && !server_->bind("127.0.0.1", port_); ++port_) {
        }
        ASSERT_LT(port_, 18800);
        thread_ = std::thread([this] { server_->serve(); });
    }
    void TearDown() override {
        server_->stop();
        thread_.join();
    }
    std::string get(const std::string& path) {
        httplib::Client client("127.0.0.1", port_);
        auto res = client.Get(path);
        return res && res->status == 200 ? res->body : "";
    }
    bool idle_called_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (handler_.idle_calls > 0) return true;
            std::this_thread::sleep_for(20ms);
        }
        return handler_.idle_calls > 0;
    }

    CountingHandler handler_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(ServerTest, IdleHookRunsAfterInlineWorkButNotWhileRequestsKeepComing) {
    ASSERT_EQ(get("/inline"), "/inline");
    // Requests every 100 ms for a second and a half: never a quiet second, so no idle hook.
    handler_.idle_calls = 0;
    for (int i = 0; i < 15; ++i) {
        ASSERT_EQ(get("/inline"), "/inline");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(handler_.idle_calls, 0);
    // Then quiet: the hook runs once within a few seconds, and not again without more work.
    EXPECT_TRUE(idle_called_within(5s));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(handler_.idle_calls, 1);
}

TEST_F(ServerTest, WorkerAnswersAndIdleHookFollowsIt) {
    EXPECT_EQ(get("/on-a-worker"), "/on-a-worker");
    EXPECT_TRUE(idle_called_within(5s));
}

}  // namespace
}  // namespace corvalane::web
