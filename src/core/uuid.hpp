#pragma once
// UUIDs: stored as 32 lower-case hex digits, shown in URLs in the hyphenated form.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvalane {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    auto operator<=>(const Uuid&) const = default;

    bool is_nil() const;
    // A new random (version 4) UUID from the operating system's secure source.
    static Uuid generate();
    // 32 lower-case hex digits: the stored form.
    std::string hex() const;
    // 8-4-4-4-12 hyphenated lower-case form.
    std::string str() const;
    // Accepts the 32-digit and the hyphenated form (either case); nothing else.
    static std::optional<Uuid> parse(std::string_view text);
};

}  // namespace corvalane

template <>
struct std::hash<corvalane::Uuid> {
    size_t operator()(const corvalane::Uuid& u) const noexcept {
        uint64_t a = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
        uint64_t b = 0;
        for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
        return std::hash<uint64_t>{}(a ^ (b * 0x9e3779b97f4a7c15ULL));
    }
};
