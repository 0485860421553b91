#pragma once
// Files embedded in the binary at build time: migrations, page templates and static assets,
// looked up by their path relative to the source tree ("web/templates/base.html").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalane::resources {

struct Entry {
    const char* path;
    const char* begin;
    const char* end;
};
extern const Entry ENTRIES[];

std::optional<std::string_view> find(std::string_view path);
// Paths that start with the prefix, in ascending order.
std::vector<std::string_view> list(std::string_view prefix);

}  // namespace corvalane::resources
