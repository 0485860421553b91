#pragma once
// The web application: routes, response layers and the HTTP server that serves them.
#include <memory>
#include <string>

namespace corvalane::web {

class App {
public:
    virtual ~App() = default;
    // Binds and serves until stop() is called; returns false when binding failed.
    virtual bool listen(const std::string& host, int port) = 0;
    // Sets the exit flag; safe to call from any thread.
    virtual void stop() = 0;
};

// Builds the complete application (reads the settings and configures logging again).
std::unique_ptr<App> create_app();

}  // namespace corvalane::web
