// The tool server in the real binary beside the web server: started by `run` with its log lines,
// audited calls, attacks from foreign origins and hosts and oversized bodies refused with nothing
// changed, nothing listening when it is disabled, and a port in use ending only its own thread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/client.hpp"
#include "support/db.hpp"
#include "support/raw_http.hpp"
#include "support/server.hpp"

namespace testsupport {
namespace {

using nlohmann::json;

// One loopback connection attempt; true means something accepts connections on the port.
bool port_open(int port) {
    RawConnection c("127.0.0.1", port);
    return c.connected();
}

// The free port is chosen before the server starts and is handed to it through its environment;
// holding the server in a unique_ptr lets SetUp build it with that map.
struct McpServerTest : ::testing::Test {
    int mcp_port = free_port();
    std::unique_ptr<Server> server;

    // After starting, SetUp polls every 20 ms for up to 10 s until the tool port accepts
    // connections; if it never does, the loop just ends and the first request fails.
    void SetUp() override {
        server = std::make_unique<Server>(std::map<std::string, std::string>{
            {"CORVALANE_MCP_ENABLED", "true"}, {"CORVALANE_MCP_PORT", std::to_string(mcp_port)}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!port_open(mcp_port) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // A new client per request with a 10 s read timeout; the Accept header lists both JSON and
    // event-stream, and the body always goes to /mcp as JSON.
    httplib::Result post(const std::string& body, httplib::Headers headers = {}) {
        httplib::Client c("127.0.0.1", mcp_port);
        c.set_read_timeout(10, 0);
        headers.emplace("Accept", "application/json, text/event-stream");
        return c.Post("/mcp", headers, body, "application/json");
    }

    // The JSON-RPC initialize call opens a session, whose id comes back in the Mcp-Session-Id
    // header; with no answer the id is empty, which later calls then send.
    std::string open_session() {
        auto res = post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
        EXPECT_TRUE(res && res->status == 200);
        return res ? res->get_header_value("Mcp-Session-Id") : "";
    }
};

TEST_F(McpServerTest, AuditedCallsAndRefusedAttacks) {
    // The start-up line is expected on standard output and the listening line on standard error,
    // each naming the chosen port.
    server->child->pump(50);
    EXPECT_TRUE(contains(server->child->out, "MCP server enabled: http://127.0.0.1:" + std::to_string(mcp_port)));
    EXPECT_TRUE(contains(server->child->err, "Starting local MCP server on 127.0.0.1:" + std::to_string(mcp_port)));

    AdminClient admin(*server);
    const std::string page = new_project(admin, {{"working_title", "Glass Horizon"}});
    // The project id is whatever follows the last slash of the project page address.
    const std::string project_id = page.substr(page.rfind('/') + 1);
    const std::string session = open_session();
    // A tools/call request for the sync pitch tool on that project, reused unchanged by every
    // attack and by the successful call.
    const std::string draft_call =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_sync_pitch_draft","arguments":{"project_id":")" +
        project_id + R"("}}})";
    DbFile db(server->db_path());
    // Both counters query the file afresh on each call, so they reflect what the requests before
    // them stored.
    auto tool_events = [&] { return db.count("SELECT COUNT(*) FROM audit_events WHERE event_type = 'mcp.tool_called'"); };
    auto drafts = [&] { return db.count("SELECT COUNT(*) FROM marketing_drafts"); };

    // A request variant: a label for the trace, the headers sent with the draft call, and the HTTP
    // status expected.
    struct Attack {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    // A foreign Origin gives 403, a foreign Host 400, no session id 400, and a session id with one
    // extra leading character 404.
    const std::vector<Attack> attacks = {
        {"foreign origin", {{"Mcp-Session-Id", session}, {"Origin", "http://evil.example"}}, 403},
        {"foreign host", {{"Mcp-Session-Id", session}, {"Host", "evil.example:" + std::to_string(mcp_port)}}, 400},
        {"no session", {}, 400},
        {"unknown session", {{"Mcp-Session-Id", "x" + session}}, 404},
    };
    for (const auto& a : attacks) {
        SCOPED_TRACE(a.what);
        auto res = post(draft_call, a.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, a.status);
        // Even the refusals answer with a JSON-RPC 2.0 body.
        EXPECT_EQ(json::parse(res->body)["jsonrpc"], "2.0");
    }
    EXPECT_EQ(drafts(), 0);
    EXPECT_EQ(tool_events(), 0);

    // A failing call stores nothing; a successful one its draft and exactly one event.
    auto failed = post(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"create_marketing_draft","arguments":{"project_id":")" +
                           project_id + R"(","draft_type":"skywriting"}}})",
                       {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(failed);
    // An unknown draft type fails inside the tool: the JSON-RPC result carries isError true, and
    // neither a draft nor a tool event is stored.
    EXPECT_EQ(json::parse(failed->body)["result"]["isError"], true);
    EXPECT_EQ(drafts(), 0);
    EXPECT_EQ(tool_events(), 0);

    auto ok = post(draft_call, {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // The success path stores exactly one draft and one tool_called event.
    EXPECT_EQ(json::parse(ok->body)["result"]["isError"], false);
    EXPECT_EQ(drafts(), 1);
    EXPECT_EQ(tool_events(), 1);
    // The metadata stores the tool name and its arguments exactly, including the spacing after
    // colons and commas.
    EXPECT_EQ(db.text("SELECT event_metadata FROM audit_events WHERE event_type = 'mcp.tool_called'"),
              R"({"tool": "create_sync_pitch_draft", "args": {"project_id": ")" + project_id + R"("}})");
}

TEST_F(McpServerTest, BodiesPastTheCapAreRefusedUnread) {
    const std::string session = open_session();
    // 300 KiB of spaces with a declared Content-Length, refused with 413.
    const std::string big(300 * 1024, ' ');
    auto declared = post(big, {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->status, 413);

    // In chunks, without a declared length: counted as it comes.
    RawConnection c("127.0.0.1", mcp_port);
    ASSERT_TRUE(c.connected());
    // No Content-Length: the head announces chunked encoding, so the size is only known as the
    // chunks arrive.
    std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nMcp-Session-Id: " +
                       session + "\r\nTransfer-Encoding: chunked\r\n\r\n";
    c.send(head);
    const std::string chunk(64 * 1024, ' ');
    char size_line[32];
    // The chunk size in hex: 64 × 1024 = 65536 is written as "10000".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    // Five chunks of 64 KiB make 320 KiB, more than the 300 KiB body refused above; the zero-size
    // chunk then ends the body.
    for (int i = 0; i < 5; ++i) c.send(std::string(size_line) + chunk + "\r\n");
    c.send("0\r\n\r\n");
    EXPECT_EQ(c.read_response().status, 413);

    // The server goes on answering.
    auto ping = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {{"Mcp-Session-Id", session}});
    // A ping in the same session still gets 200, so the refusals left the server serving.
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
}

// Only the port is set and the enabled flag is not, so nothing accepts connections there and no
// enabled line is printed.
TEST(McpServerOff, NothingListensWhenDisabled) {
    const int mcp_port = free_port();
    Server server(std::map<std::string, std::string>{{"CORVALANE_MCP_PORT", std::to_string(mcp_port)}});
    EXPECT_FALSE(port_open(mcp_port));
    server.child->pump(50);
    EXPECT_FALSE(contains(server.child->out, "MCP server enabled"));
}

TEST(McpServerPortTaken, OnlyTheToolServerThreadEnds) {
    // Something else holds the tool server's port: the web server still serves.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind takes any free loopback port, which getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // listen keeps the port occupied for the server started next.
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const int taken = ntohs(addr.sin_port);
    Server server(std::map<std::string, std::string>{{"CORVALANE_MCP_ENABLED", "true"},
                                                     {"CORVALANE_MCP_PORT", std::to_string(taken)}});
    // Waits up to 5 s for the tool server's stop message on standard error.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!contains(server.child->err, "The MCP server stopped") && std::chrono::steady_clock::now() < deadline)
        server.child->pump(50);
    EXPECT_TRUE(contains(server.child->err, "The MCP server stopped"));
    // /healthz on the web port still answers 200, so only the tool server stopped.
    auto health = server.client().Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // The port is held until the end of the test.
    close(fd);
}

}  // namespace
}  // namespace testsupport
