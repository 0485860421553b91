/*
 * Resolves a path to an absolute form with every symbolic link followed, walking one component at
 * a time, and checks the result against a list of allowed roots. Components that do not exist are
 * kept as written instead of causing a failure, and ".." is applied after links are followed.
 * locate_within_allowed_roots resolves the candidate and each root in the same way and compares
 * them component by component.
 */
#include "security/paths.hpp"

#include <cwctype>
#include <deque>
#include <string>
#include <system_error>

#include "core/errors.hpp"

namespace fs = std::filesystem;

namespace corvalane::security {
namespace {

// Same bound as the kernel's own limit on links followed in one lookup.
constexpr int MAX_SYMLINK_HOPS = 40;

[[noreturn]] void fail_resolve(const std::string& error) {
    throw PathSecurityError("Could not resolve path: " + error);
}

[[noreturn]] void fail_error(const std::error_code& ec, const fs::path& where) {
    fail_resolve(ec.message() + ": '" + where.string() + "'");
}

// Only the components after the root are added, pushed in reverse so the first ends up in front:
// with pending ["c"] and p "x/y", pending becomes ["x", "y", "c"].
void push_components_front(std::deque<fs::path>& pending, const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_front(*it);
}

bool same_component(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    const auto& x = a.native();
    const auto& y = b.native();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (towlower(x[i]) != towlower(y[i])) return false;
    }
    return true;
#else
    return a.native() == b.native();
#endif
}

// True when `path` equals `root` or lies beneath it, component by component.
bool is_within(const fs::path& path, const fs::path& root) {
    auto pi = path.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri) {
        // Example: root "/music" contains "/music/a" and "/music" itself but not "/musicx",
        // because whole components are compared rather than text prefixes.
        if (ri->empty()) continue;  // trailing separator
        while (pi != path.end() && pi->empty()) ++pi;
        if (pi == path.end() || !same_component(*pi, *ri)) return false;
        ++pi;
    }
    return true;
}

}  // namespace

fs::path resolve_path(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) fail_resolve("embedded null byte");

    fs::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) fail_resolve(ec.message());
        absolute = cwd / path;
    }

    std::deque<fs::path> pending;
    push_components_front(pending, absolute);
    fs::path result = absolute.root_path();
    int hops = 0;

    while (!pending.empty()) {
        const fs::path part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            result = result.parent_path();
            // ".." at the top stays at the root instead of leaving an empty path.
            if (result.empty()) result = absolute.root_path();
            continue;
        }
        fs::path next = result / part;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(next, ec);
        if (ec || !fs::is_symlink(st)) {
            // Missing or unreadable components stay as written.
            result = std::move(next);
            continue;
        }
        // Every link followed in this call counts. More than 40 fails with
        // too_many_symbolic_link_levels, which also stops a loop of links.
        if (++hops > MAX_SYMLINK_HOPS) {
            fail_error(std::make_error_code(std::errc::too_many_symbolic_link_levels), path);
        }
        const fs::path link_target = fs::read_symlink(next, ec);
        if (ec) fail_error(ec, next);
        // An absolute target restarts from its own root. A relative one is resolved against the
        // directory that holds the link, which result still names, and its components run before
        // whatever was pending.
        if (link_target.is_absolute()) result = link_target.root_path();
        push_components_front(pending, link_target);
    }
    return result;
}

fs::path resolve_within_allowed_roots(const fs::path& candidate, const std::vector<fs::path>& roots) {
    return locate_within_allowed_roots(candidate, roots).path;
}

ContainedPath locate_within_allowed_roots(const fs::path& candidate, const std::vector<fs::path>& roots) {
    if (roots.empty()) throw PathSecurityError("No scanner roots are configured.");
    const fs::path resolved = resolve_path(candidate);
    for (const fs::path& root : roots) {
        fs::path resolved_root;
        try {
            resolved_root = resolve_path(root);
        } catch (const PathSecurityError&) {
            continue;
        }
        // The first root that contains the candidate wins, and both are returned in resolved form.
        if (is_within(resolved, resolved_root)) return {resolved, resolved_root};
    }
    throw PathSecurityError("Path '" + resolved.string() + "' is outside all approved scanner roots.");
}

}  // namespace corvalane::security
