/*
 * Holds the shutdown action in a mutex-guarded shared pointer.
 */
#include "core/runtime.hpp"

#include <memory>
#include <mutex>

namespace corvalane::runtime {
namespace {
std::mutex slot_mutex;
std::shared_ptr<std::function<void()>> slot;
}  // namespace

void set_shutdown_hook(std::function<void()> hook) {
    std::lock_guard lock(slot_mutex);
    slot = hook ? std::make_shared<std::function<void()>>(std::move(hook)) : nullptr;
}

bool can_shut_down() {
    std::lock_guard lock(slot_mutex);
    return slot != nullptr;
}

bool request_shutdown() {
    std::shared_ptr<std::function<void()>> action;
    {
        std::lock_guard lock(slot_mutex);
        action = slot;
    }
    if (!action) return false;
    (*action)();
    return true;
}

}  // namespace corvalane::runtime
