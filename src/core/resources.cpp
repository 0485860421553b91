/*
 * Scans the ENTRIES table in order, stopping at the first entry whose path is null; results are
 * views into the embedded bytes.
 */
#include "core/resources.hpp"

namespace corvalane::resources {

std::optional<std::string_view> find(std::string_view path) {
    for (const Entry* e = ENTRIES; e->path; ++e) {
        if (path == e->path) return std::string_view(e->begin, static_cast<size_t>(e->end - e->begin));
    }
    return std::nullopt;
}

std::vector<std::string_view> list(std::string_view prefix) {
    std::vector<std::string_view> out;
    for (const Entry* e = ENTRIES; e->path; ++e) {
        std::string_view p(e->path);
        // An empty prefix matches every entry, and results keep the table's order.
        if (p.substr(0, prefix.size()) == prefix) out.push_back(p);
    }
    return out;
}

}  // namespace corvalane::resources
