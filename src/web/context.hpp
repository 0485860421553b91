#pragma once
// What the web application needs from the process, built once and passed in: the settings, the
// database engine, the clock, the secret key with the token serializers keyed from it, and the
// pairing attempt register. A second application (the tool server) shares the same context.
#include <functional>
#include <memory>
#include <string>

#include "core/settings.hpp"
#include "core/time.hpp"
#include "db/session.hpp"
#include "security/tokens.hpp"
#include "services/pairing.hpp"

namespace corvalane::web {

struct AppContext {
    std::shared_ptr<const config::Settings> settings;
    std::shared_ptr<db::Engine> engine;
    std::function<Timestamp()> clock;
    std::string secret_key;
    // Keyed once for their purposes: login sessions, paired devices, flash messages.
    security::TokenSerializer session_tokens;
    security::TokenSerializer device_tokens;
    security::TokenSerializer flash_tokens;
    // Pairing confirmations per client address; shared by every request.
    mutable services::pairing::AttemptRegister pairing_attempts;

    AppContext(std::shared_ptr<const config::Settings> settings, std::shared_ptr<db::Engine> engine,
               std::string secret_key);
};

// The context of this process: its settings, its shared engine and the secret key of its data
// directory (created on first use).
std::shared_ptr<AppContext> make_app_context();

}  // namespace corvalane::web
