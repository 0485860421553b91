// The tool server's start-up: the disabled message, the warning for an address that is not
// loopback, and what counts as loopback.
#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/logging.hpp"
#include "support/files.hpp"

namespace corvalane {
namespace {

struct McpStartTest : ::testing::Test {
    testsupport::TempDir dir;

    void SetUp() override { logging::configure_logging(dir / "logs", "INFO"); }
    void TearDown() override { logging::configure_logging(std::nullopt, "CRITICAL"); }

    std::string log_text() {
        std::ifstream in(dir / "logs" / "corvalane.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(McpStartTest, DisabledReturnsAtOnceAndSaysSo) {
    config::Settings settings;
    mcp::run_mcp_server_blocking(settings);
    EXPECT_NE(log_text().find(R"("logger": "corvalane.mcp", "message": "MCP server is disabled (config.toml [mcp] enabled = false); not starting.")"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(mcp::start_mcp_server_thread(std::make_shared<config::Settings>(settings)), nullptr);
}

TEST_F(McpStartTest, AnAddressThatIsNotLoopbackIsWarnedAbout) {
    config::Settings settings;
    settings.mcp_enabled = true;
    // A documentation address that no interface of this machine holds: the bind fails, nothing
    // is sent anywhere.
    settings.mcp_bind = "192.0.2.1";
    settings.mcp_port = 18499;
    EXPECT_THROW(mcp::run_mcp_server_blocking(settings), std::runtime_error);
    const std::string log = log_text();
    EXPECT_NE(log.find("Starting local MCP server on 192.0.2.1:18499"), std::string::npos) << log;
    EXPECT_NE(log.find("192.0.2.1, which is not a loopback address"), std::string::npos) << log;
}

TEST(McpLoopback, WhichAddressesCount) {
    for (const char* yes : {"127.0.0.1", "127.8.9.10", "::1", "localhost"}) EXPECT_TRUE(mcp::is_loopback_address(yes)) << yes;
    for (const char* no : {"0.0.0.0", "192.168.1.20", "::", "128.0.0.1", "localhost.evil.example", ""})
        EXPECT_FALSE(mcp::is_loopback_address(no)) << no;
}

}  // namespace
}  // namespace corvalane
