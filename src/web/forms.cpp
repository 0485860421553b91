/*
 * Turns posted and query text into checked values for routes. Free functions parse decimals, whole
 * numbers and page numbers. Form methods read request fields and record an error for each bad
 * field while returning nothing for it, so a route can gather every error before answering.
 */
#include "web/forms.hpp"

#include <charconv>

#include "core/text.hpp"

namespace corvalane::web {

// The trimmed text is returned instead of the parsed value, so the caller keeps the exact digits
// that were typed.
std::optional<std::string> parse_decimal_text(std::string_view text) {
    std::string trimmed = text::trim(text);
    if (!Decimal::parse(trimmed)) return std::nullopt;
    return trimmed;
}

std::optional<int64_t> parse_whole_number(std::string_view text) {
    std::string_view digits = text::trim_view(text);
    // A leading "+" is dropped before from_chars; a "-" stays. Out-of-range and trailing text both
    // fail, so " +42 " gives 42 and "4x" gives nothing.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

int64_t page_number(const Request& req) {
    const std::string text = req.query("page").value_or("1");
    int64_t page = 0;
    for (char c : text) {
        // Testing the bound before each new digit stops the number from overflowing: the largest
        // accepted page is 10,000,009. Leading zeros are allowed, so "007" gives 7.
        if (c < '0' || c > '9' || page > 1000000) throw HttpError(400, "The page number is not valid.");
        page = page * 10 + (c - '0');
    }
    // "page=" (empty) and "0" are both refused.
    if (text.empty() || page < 1) throw HttpError(400, "The page number is not valid.");
    return page;
}

std::optional<std::string> Form::required_text(const std::string& name, const std::string& message) {
    std::string value = text::trim(text(name));
    if (value.empty()) {
        error(name, message);
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> Form::decimal_text(const std::string& name, const std::string& message) {
    auto value = req_.form(name);
    // An absent or empty field gives nothing and records no error, which leaves the field
    // optional.
    if (!value || value->empty()) return std::nullopt;
    auto parsed = parse_decimal_text(*value);
    if (!parsed) error(name, message);
    return parsed;
}

std::optional<double> Form::decimal(const std::string& name, const std::string& message) {
    auto value = decimal_text(name, message);
    if (!value) return std::nullopt;
    // Dereferencing is sound here, because decimal_text returns only text that Decimal::parse
    // accepted.
    return Decimal::parse(*value)->to_double();
}

std::optional<int64_t> Form::whole_number(const std::string& name, const std::string& message) {
    auto value = req_.form(name);
    if (!value || value->empty()) return std::nullopt;
    auto parsed = parse_whole_number(*value);
    if (!parsed) error(name, message);
    return parsed;
}

std::vector<std::string> Form::list(const std::string& name) const { return text::split_list(text(name)); }

std::string Form::error_text() const {
    std::string out;
    for (const auto& e : errors_) out += (out.empty() ? "" : " ") + std::string(e.what());
    return out;
}

nlohmann::json Form::error_view() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& e : errors_)
        if (!out.contains(e.field())) out[e.field()] = e.what();
    return out;
}

}  // namespace corvalane::web
