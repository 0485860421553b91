#pragma once
// The real server binary on a free loopback port with its own data directory.
#include <httplib.h>

#include <memory>

#include "support/process.hpp"

namespace testsupport {

struct Server {
    TempDir data;
    int port = 0;
    std::string host = "127.0.0.1";
    std::unique_ptr<Child> child;
    std::map<std::string, std::string> env;

    explicit Server(std::map<std::string, std::string> extra_env = {}, std::vector<std::string> extra_args = {}) {
        env = std::move(extra_env);
        // A test may start the server on a data directory it prepared.
        if (!env.count("CORVALANE_DATA_DIR")) env["CORVALANE_DATA_DIR"] = data.path.string();
        env["CORVALANE_OPEN_BROWSER"] = "false";
        // In LAN mode tests inject a loopback address in place of the private one.
        if (env.count("CORVALANE_LAN_ADDRESS_OVERRIDE")) host = env["CORVALANE_LAN_ADDRESS_OVERRIDE"];
        start(std::move(extra_args));
    }

    void start(std::vector<std::string> extra_args = {}) {
        port = free_port();
        std::vector<std::string> args = {CORVALANE_BINARY, "run", "--no-browser", "--port", std::to_string(port)};
        for (auto& a : extra_args) args.push_back(a);
        child = std::make_unique<Child>(args, env);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            child->pump(20);
            auto res = client().Get("/healthz");
            if (res && res->status == 200) {
                // What the server printed before it began to serve is in the pipe by now.
                child->pump(50);
                return;
            }
        }
        throw std::runtime_error("server did not start: " + child->out + child->err);
    }

    httplib::Client client() const {
        httplib::Client c(host, port);
        c.set_connection_timeout(2, 0);
        c.set_read_timeout(10, 0);
        return c;
    }

    fs::path db_path() const { return fs::path(env.at("CORVALANE_DATA_DIR")) / "corvalane.db"; }

    std::string url(const std::string& path = "/") const {
        return "http://" + host + ":" + std::to_string(port) + path;
    }

    int stop() {
        child->signal(SIGTERM);
        return child->wait(std::chrono::seconds(10));
    }

    ~Server() {
        if (child) {
            child->signal(SIGTERM);
            child->wait(std::chrono::seconds(5));
        }
    }
};

}  // namespace testsupport
