/*
 * Runs the LAN address helpers on fixed inputs: a table through is_private_ipv4, candidate lists
 * through choose_private_ipv4, and an environment override read by detect_private_ipv4. The
 * override test unsets the variable at the end, so later tests see no override.
 */
#include "services/network.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace net = corvalane::services::network;

namespace {

TEST(Network, PrivateIpv4Table) {
    // Each row pairs an input with its expected verdict. Malformed, padded, zero-prefixed and IPv6
    // text must be refused just like loopback or public addresses.
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"10.0.0.1", true},         {"10.255.255.254", true}, {"172.16.0.1", true},
        {"172.31.255.254", true},   {"192.168.1.20", true},   {"100.64.0.1", true},
        {"172.15.255.255", false},  {"172.32.0.1", false},    {"127.0.0.1", false},
        {"127.0.0.2", false},       {"169.254.10.20", false}, {"0.0.0.0", false},
        {"8.8.8.8", false},         {"192.169.0.1", false},   {"224.0.0.1", false},
        {"255.255.255.255", false}, {"192.0.0.9", false},     {"", false},
        {"garbage", false},         {"10.0.0", false},        {"10.0.0.1.5", false},
        {"10.0.0.256", false},      {"010.0.0.1", false},     {" 10.0.0.1", false},
        {"10.0.0.1 ", false},       {"::1", false},           {"fd00::1", false},
    };
    // The streamed address names the failing row.
    for (const auto& c : cases) EXPECT_EQ(net::is_private_ipv4(c.address), c.accepted) << c.address;
}

TEST(Network, ChoosesFirstAcceptableCandidate) {
    EXPECT_EQ(net::choose_private_ipv4({"127.0.1.1", "169.254.3.4", "203.0.114.5", "192.168.0.7", "10.1.2.3"}),
              "192.168.0.7");
    EXPECT_EQ(net::choose_private_ipv4({"127.0.0.1", "169.254.3.4", "8.8.8.8", "not an address"}), std::nullopt);
    EXPECT_EQ(net::choose_private_ipv4({}), std::nullopt);
}

TEST(Network, OverrideIsReturnedWithoutLookingAtTheNetwork) {
    ::setenv(net::LAN_ADDRESS_OVERRIDE_ENV, "127.0.0.2", 1);
    EXPECT_EQ(net::detect_private_ipv4(), "127.0.0.2");
    ::setenv(net::LAN_ADDRESS_OVERRIDE_ENV, "not-an-address", 1);
    // Text that is not an address gives nullopt, not a detected address.
    EXPECT_EQ(net::detect_private_ipv4(), std::nullopt);
    ::unsetenv(net::LAN_ADDRESS_OVERRIDE_ENV);
}

}  // namespace
