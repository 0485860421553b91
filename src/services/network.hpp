#pragma once
// Finding the machine's private IPv4 address for LAN mode.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalane::services::network {

// When set and non-empty, detect_private_ipv4 answers with this address without looking at the
// network (used by tests to run LAN mode on a loopback address).
inline constexpr const char* LAN_ADDRESS_OVERRIDE_ENV = "CORVALANE_LAN_ADDRESS_OVERRIDE";

// Strict dotted-decimal IPv4 text: four decimal numbers 0-255 without leading zeros.
bool is_ipv4_text(std::string_view text);

// True for an IPv4 address in a range that is not globally reachable and that a host can use on a
// local network: 10/8, 100.64/10, 172.16/12, 192.0.0/24 (except its two global anycast
// addresses), 192.0.2/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24. Loopback,
// link-local, "this network" (0/8), reserved (240/4), multicast, broadcast, public addresses and
// text that is not an IPv4 address give false.
bool is_private_ipv4(std::string_view text);

// The first candidate that is_private_ipv4 accepts, in the given order.
std::optional<std::string> choose_private_ipv4(const std::vector<std::string>& candidates);

// The machine's private IPv4 address, or absent. Honours LAN_ADDRESS_OVERRIDE_ENV (an override that
// is not IPv4 text yields absent). Otherwise the candidates are the IPv4 addresses of the host name
// and the local address the system picks for a datagram socket connected to 10.255.255.255:1
// (connecting a datagram socket sends nothing); errors of either source are ignored.
std::optional<std::string> detect_private_ipv4();

}  // namespace corvalane::services::network
