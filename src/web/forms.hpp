#pragma once
// Typed reading of a posted form. Each reader returns the value, or nothing when the field is
// absent or empty, and records a FieldError for a value it cannot use; the handler looks at
// ok() once, after reading every field, so that the page can show every problem at once.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/errors.hpp"
#include "db/enum.hpp"
#include "web/http.hpp"

namespace corvalane::web {

class Form {
public:
    explicit Form(const Request& req) : req_(req) {}

    // Whether the form carries the field at all (an empty value counts).
    bool has(const std::string& name) const { return req_.form(name).has_value(); }
    // The text as posted, absent when the field is missing.
    std::optional<std::string> raw(const std::string& name) const { return req_.form(name); }
    // The text as posted, "" when the field is missing.
    std::string text(const std::string& name) const { return req_.form(name).value_or(""); }
    // The trimmed text; a missing or blank field records `message`.
    std::optional<std::string> required_text(const std::string& name, const std::string& message);
    // A decimal number in plain notation (blanks around it allowed), as its trimmed text; absent
    // when the field is missing or empty.
    std::optional<std::string> decimal_text(const std::string& name, const std::string& message);
    std::optional<double> decimal(const std::string& name, const std::string& message);
    std::optional<int64_t> whole_number(const std::string& name, const std::string& message);
    // One member of the enumeration by its value; absent when missing or empty.
    template <class E>
    std::optional<E> choice(const std::string& name, const std::string& message) {
        auto value = req_.form(name);
        if (!value || value->empty()) return std::nullopt;
        auto member = db::from_value<E>(*value);
        if (!member) error(name, message);
        return member;
    }
    // The text split at every ",", each item trimmed, blank items dropped.
    std::vector<std::string> list(const std::string& name) const;
    // Ticked only when the posted value is exactly "on".
    bool checkbox(const std::string& name) const { return req_.form(name) == std::optional<std::string>("on"); }

    void error(const std::string& field, const std::string& message) { errors_.emplace_back(field, message); }
    bool ok() const { return errors_.empty(); }
    const std::vector<FieldError>& errors() const { return errors_; }
    // Every message, in the order recorded, joined by a space.
    std::string error_text() const;
    // {field: message} for the form-field partial (the first message of each field).
    nlohmann::json error_view() const;

private:
    const Request& req_;
    std::vector<FieldError> errors_;
};

// The page of a paged list from the query's "page", 1 when it is absent; anything but a whole
// number from 1 to 1,000,000 is refused with 400.
int64_t page_number(const Request& req);

// A plain decimal number (blanks around it allowed) as its trimmed text.
std::optional<std::string> parse_decimal_text(std::string_view text);
// A whole number with an optional "+" (blanks around it allowed).
std::optional<int64_t> parse_whole_number(std::string_view text);

}  // namespace corvalane::web
