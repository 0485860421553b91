#pragma once
// The shutdown slot: `run` fills it with an action that stops the server while it serves, so
// the settings page can quit the application from inside.
#include <functional>

namespace corvalane::runtime {

// Puts an action into the slot, or empties it when given none.
void set_shutdown_hook(std::function<void()> hook);
// True while the slot holds an action.
bool can_shut_down();
// Runs the action and returns true, or returns false when the slot is empty.
bool request_shutdown();

}  // namespace corvalane::runtime
