/*
 * Parses and classifies strict dotted-decimal IPv4 text and finds a private address for LAN mode.
 * Addresses are handled as 32-bit integers with the first octet in the top byte; is_private_ipv4
 * tests them against a fixed list of prefixes after excluding two anycast addresses.
 * detect_private_ipv4 returns the environment override when one is set, otherwise gathers
 * candidates from a host-name lookup and then from a routed datagram socket, and returns the first
 * private one.
 */
#include "services/network.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace corvalane::services::network {
namespace {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t start = i;
        unsigned part = 0;
        // The three-digit cap keeps part at most 999, and "1234.0.0.0" then fails at the dot test.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            part = part * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        const std::size_t digits = i - start;
        if (digits == 0 || part > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        // Each part shifts the earlier ones up eight bits, so after four parts the first octet
        // sits in bits 24 to 31, the layout addr produces.
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return value;
}

// Unsigned shifts keep an octet of 128 or more in the top byte without signed overflow.
constexpr std::uint32_t addr(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

bool in_network(std::uint32_t ip, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (ip & mask) == network;
}

struct Network {
    std::uint32_t base;
    int prefix;
};

// Every base is already aligned to its prefix, which in_network needs since it compares the masked
// address with the base as stored.
constexpr std::array<Network, 9> LOCAL_NETWORKS{{
    {addr(10, 0, 0, 0), 8},
    {addr(100, 64, 0, 0), 10},
    {addr(172, 16, 0, 0), 12},
    {addr(192, 0, 0, 0), 24},
    {addr(192, 0, 2, 0), 24},
    {addr(192, 168, 0, 0), 16},
    {addr(198, 18, 0, 0), 15},
    {addr(198, 51, 100, 0), 24},
    {addr(203, 0, 113, 0), 24},
}};

void add_host_name_addresses(std::vector<std::string>& out) {
    std::array<char, 256> host{};
    // Passing size - 1 leaves the last zeroed byte untouched, so a truncated host name is still
    // terminated.
    if (::gethostname(host.data(), host.size() - 1) != 0) return;
    addrinfo hints{};
    // IPv4 only; SOCK_STREAM limits the results to one entry per address rather than one per
    // socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // On failure nothing is added and there is no list to free.
    if (::getaddrinfo(host.data(), nullptr, &hints, &list) != 0 || list == nullptr) return;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        std::array<char, INET_ADDRSTRLEN> text{};
        // Addresses are added in resolver order; duplicates are kept.
        if (::inet_ntop(AF_INET, &sin->sin_addr, text.data(), text.size()) != nullptr) out.emplace_back(text.data());
    }
    ::freeaddrinfo(list);
}

void add_routing_address(std::vector<std::string>& out) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(1);
    remote.sin_addr.s_addr = htonl(addr(10, 255, 255, 255));
    // Connecting a datagram socket only chooses the route and the local address; nothing is sent.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            std::array<char, INET_ADDRSTRLEN> text{};
            if (::inet_ntop(AF_INET, &local.sin_addr, text.data(), text.size()) != nullptr) {
                out.emplace_back(text.data());
            }
        }
    }
    ::close(fd);
}

}  // namespace

bool is_ipv4_text(std::string_view text) { return parse_ipv4(text).has_value(); }

bool is_private_ipv4(std::string_view text) {
    const auto ip = parse_ipv4(text);
    if (!ip) return false;
    // Globally reachable anycast addresses inside 192.0.0.0/24.
    if (*ip == addr(192, 0, 0, 9) || *ip == addr(192, 0, 0, 10)) return false;
    for (const Network& net : LOCAL_NETWORKS) {
        if (in_network(*ip, net.base, net.prefix)) return true;
    }
    return false;
}

std::optional<std::string> choose_private_ipv4(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (is_private_ipv4(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> detect_private_ipv4() {
    // A valid override is returned even when it is not private, so loopback works; an invalid one
    // gives absent without falling back to detection.
    if (const char* forced = std::getenv(LAN_ADDRESS_OVERRIDE_ENV); forced != nullptr && *forced != '\0') {
        if (!is_ipv4_text(forced)) return std::nullopt;
        return std::string(forced);
    }
    // Host-name addresses come first, so they win over the routing address when both are private.
    std::vector<std::string> candidates;
    try {
        add_host_name_addresses(candidates);
        add_routing_address(candidates);
    } catch (...) {
        // Either source may fail; whatever was gathered is still judged.
    }
    return choose_private_ipv4(candidates);
}

}  // namespace corvalane::services::network
