#pragma once
// The web application: routes, response layers and the HTTP server that serves them.
#include <memory>
#include <string>

namespace corvalane::web {

class Router;

class App {
public:
    virtual ~App() = default;
    // The route table (tests walk it).
    virtual const Router& routes() const = 0;
    // Binds the listening socket; false when the address cannot be had.
    virtual bool bind(const std::string& host, int port) = 0;
    // Serves on the bound socket until stop() is called.
    virtual void serve() = 0;
    // bind() then serve(); false when binding failed.
    bool listen(const std::string& host, int port) {
        if (!bind(host, port)) return false;
        serve();
        return true;
    }
    // Sets the exit flag; safe to call from any thread.
    virtual void stop() = 0;
};

struct AppContext;

// Builds the complete application on the context (configures logging with its settings).
std::unique_ptr<App> create_app(std::shared_ptr<const AppContext> context);
// The same on the context of this process (make_app_context).
std::unique_ptr<App> create_app();

}  // namespace corvalane::web
