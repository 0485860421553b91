/*
 * Case-insensitive header lookup over an ordered list of name/value pairs, and the response's
 * header edits built on it. set_header removes every matching pair before appending, so a replaced
 * header moves to the end of the list. clear returns a response to its defaults and closes any
 * file body through FileBody::reset.
 */
#include "web/message.hpp"

#include <algorithm>

namespace corvalane::web {

bool header_name_equals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        // Only ASCII A to Z are folded; every other byte, non-ASCII ones included, must match
        // exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

const std::string* find_header(const HeaderList& headers, std::string_view name) noexcept {
    for (const auto& [k, v] : headers)
        if (header_name_equals(k, name)) return &v;
    return nullptr;
}

std::string HttpResponse::header(std::string_view name) const {
    const std::string* value = find_header(headers, name);
    return value ? *value : std::string();
}

void HttpResponse::set_header(const std::string& name, std::string value) {
    erase_header(name);
    headers.emplace_back(name, std::move(value));
}

void HttpResponse::erase_header(std::string_view name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return header_name_equals(h.first, name); }),
                  headers.end());
}

void HttpResponse::clear() {
    status = 200;
    headers.clear();
    body.clear();
    file.reset();
}

}  // namespace corvalane::web
