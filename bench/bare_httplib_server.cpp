// A bare cpp-httplib server answering GET /healthz with the application's health body, as a
// reference beside the real server in the web benchmarks: same library, same connection
// settings, none of the frame's routing, sessions, headers or templates. GET /bytes/N answers a
// fixed HTML body of N bytes (at most 4 MiB), for comparing a page with the cost of sending its
// size alone.
//
//   bare_httplib_server PORT     listens on 127.0.0.1:PORT until SIGINT or SIGTERM
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "core/settings.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " PORT\n";
        return 2;
    }
    char* end = nullptr;
    const long port = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || port < 1 || port > 65535) {
        std::cerr << "not a port number: " << argv[1] << "\n";
        return 2;
    }

    // Blocked before the pool starts, so that only the waiting thread takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    httplib::Server server;
    // The connection settings of the application's server, so that the difference between the
    // two is the work of the frame itself.
    server.set_tcp_nodelay(true);
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    // It only answers GET: no body is wanted.
    server.set_payload_max_length(1024);

    const std::string body = std::string("{\"app\": \"") + corvalane::config::APP_NAME + "\", \"version\": \"" +
                             corvalane::config::APP_VERSION + "\"}";
    server.Get("/healthz",
               [&body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
    server.Get(R"(/bytes/(\d{1,7}))", [](const httplib::Request& req, httplib::Response& res) {
        // Made on first use, so that start-up and idle memory stay those of the /healthz server.
        static const std::string filler(4u << 20, 'x');
        const size_t n = std::stoul(req.matches[1]);
        if (n > filler.size()) {
            res.status = 400;
            return;
        }
        res.set_content(filler.data(), n, "text/html; charset=utf-8");
    });

    if (!server.bind_to_port("127.0.0.1", static_cast<int>(port))) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::thread([&server, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        // A signal that comes before the loop runs still stops it.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
    }).detach();
    server.listen_after_bind();
    return 0;
}
