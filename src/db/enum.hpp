#pragma once
// Table-driven enumerations: each member has a stored name (upper-case identifier) and a value
// (the text used everywhere outside the database). EnumTraits<E> is specialised per enumeration
// with its members in declaration order.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvalane::db {

struct EnumMember {
    std::string_view name;
    std::string_view value;
};

template <class E>
struct EnumTraits;  // static constexpr std::string_view type_name; static constexpr std::array members;

template <class E, class = void>
struct is_db_enum : std::false_type {};
template <class E>
struct is_db_enum<E, std::void_t<decltype(EnumTraits<E>::members)>> : std::true_type {};
template <class E>
inline constexpr bool is_db_enum_v = is_db_enum<E>::value;

template <class E>
constexpr std::string_view to_value(E e) {
    return EnumTraits<E>::members[static_cast<size_t>(e)].value;
}
template <class E>
constexpr std::string_view to_name(E e) {
    return EnumTraits<E>::members[static_cast<size_t>(e)].name;
}
template <class E>
std::string value_str(E e) {
    return std::string(to_value(e));
}
template <class E>
std::optional<E> from_value(std::string_view text) {
    const auto& m = EnumTraits<E>::members;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].value == text) return static_cast<E>(i);
    return std::nullopt;
}
template <class E>
std::optional<E> from_name(std::string_view text) {
    const auto& m = EnumTraits<E>::members;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i].name == text) return static_cast<E>(i);
    return std::nullopt;
}
// What a row write accepts: a member's name or its value.
template <class E>
std::optional<E> from_name_or_value(std::string_view text) {
    if (auto e = from_name<E>(text)) return e;
    return from_value<E>(text);
}
template <class E>
std::vector<E> all_members() {
    std::vector<E> out;
    for (size_t i = 0; i < EnumTraits<E>::members.size(); ++i) out.push_back(static_cast<E>(i));
    return out;
}
template <class E>
std::vector<std::string> all_values() {
    std::vector<std::string> out;
    for (const auto& m : EnumTraits<E>::members) out.emplace_back(m.value);
    return out;
}
// Declared column width: the length of the longest member name.
template <class E>
constexpr size_t enum_width() {
    size_t w = 0;
    for (const auto& m : EnumTraits<E>::members) w = m.name.size() > w ? m.name.size() : w;
    return w;
}

}  // namespace corvalane::db
