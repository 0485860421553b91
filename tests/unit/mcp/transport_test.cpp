// The Streamable HTTP transport driven directly with whole requests over a real database:
// version negotiation, sessions, the JSON-RPC answers and error codes, batches by revision, and
// the refusals of foreign hosts and origins, wrong methods, types and sizes.
#include "mcp/transport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

using Json = db::Json;
using mcp::McpRequest;

// Each test gets a fresh database from the base fixture and one transport bound to the loopback
// address. The transport has a 4096-byte body cap, so ordinary requests fit and the 5000-byte body
// further down does not.
struct McpTransportTest : testsupport::DatabaseTest {
    mcp::Transport transport{mcp::TransportOptions{.bind_host = "127.0.0.1", .max_body_bytes = 4096}, database.engine};

    // Builds a valid POST to /mcp with a loopback Host, a JSON Content-Type and an Accept naming
    // both JSON and event streams. Extra headers are appended after these defaults, so a test that
    // must replace a default has to overwrite it in place, as `with` does below. content_length is
    // taken from the body, so the declared length always matches what is sent.
    static McpRequest post(std::string body, web::HeaderList extra = {}) {
        McpRequest rq{.method = "POST", .path = "/mcp"};
        rq.headers = {{"Host", "127.0.0.1:8421"},
                      {"Content-Type", "application/json"},
                      {"Accept", "application/json, text/event-stream"}};
        for (auto& h : extra) rq.headers.push_back(std::move(h));
        rq.content_length = body.size();
        rq.body = std::move(body);
        return rq;
    }

    // Opens a session at the revision; returns its id.
    std::string open(const std::string& version = "2025-11-25") {
        // Sends initialize without a session header; the new session's id comes back only as a
        // response header.
        auto res = transport.handle(post(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + version +
            R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
        EXPECT_EQ(res.status, 200);
        return res.header("Mcp-Session-Id");
    }

    // Passes the session id through unchecked, so tests also use it to send unknown ids.
    web::HttpResponse send(const std::string& session, std::string body) {
        return transport.handle(post(std::move(body), {{"Mcp-Session-Id", session}}));
    }

    Json json_of(const web::HttpResponse& res) { return Json::parse(res.body); }
};

// Each revision the transport knows is echoed back, and an unknown one is answered with the newest
// revision in the table.
TEST_F(McpTransportTest, InitializeNegotiatesTheRevisionAndOpensASession) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"1999-01-01", "2025-11-25"},
    };
    for (const auto& [asked, answered] : cases) {
        SCOPED_TRACE(asked);
        auto res = transport.handle(
            post(R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":")" + asked + R"("}})"));
        ASSERT_EQ(res.status, 200);
        EXPECT_EQ(res.header("Content-Type"), "application/json");
        // Ids differ on every call, so only their length is fixed.
        EXPECT_EQ(res.header("Mcp-Session-Id").size(), 43u);
        const Json body = json_of(res);
        EXPECT_EQ(body["id"], "a");
        EXPECT_EQ(body["result"]["protocolVersion"], answered);
        EXPECT_EQ(body["result"]["serverInfo"]["name"], "Corvalane");
        EXPECT_EQ(body["result"]["capabilities"].dump(), R"({"tools":{"listChanged":false}})");
        EXPECT_EQ(body["result"]["instructions"], mcp::SERVER_INSTRUCTIONS);
    }
    // Five initialize calls leave five sessions, so none of them was reused or replaced.
    EXPECT_EQ(transport.session_count(), cases.size());
    // Without a protocolVersion, initialize gets the invalid-params code instead of a default
    // revision.
    auto res = transport.handle(post(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{}})"));
    EXPECT_EQ(json_of(res)["error"]["code"], -32602);
}

// All cases run in order on one session. Answers are compared as whole strings, so the
// serialiser's key order and spacing are part of what is checked.
TEST_F(McpTransportTest, RequestsOfASession) {
    const std::string session = open();
    struct Case {
        const char* body;
        int status;
        const char* answer;  // the whole JSON answer ("" for none)
    };
    // Client notifications and client responses (no id, or no method) get 202 with an empty body.
    // Method-level faults come back as 200 with a JSON-RPC error, and a tool's own failure as a
    // result with isError true. A broken envelope or unparseable body gets 400. When the id itself
    // is invalid (1.5) or the body cannot be parsed, the echoed id is null.
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", 200, R"({"jsonrpc":"2.0","id":7,"result":{}})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})", 202, ""},
        {R"({"jsonrpc":"2.0","id":3,"result":{}})", 202, ""},
        {R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})", 200,
         R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found: resources/list"}})"},
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"rm_rf"}})", 200,
         R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Unknown tool: rm_rf"}})"},
        {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"arguments":{}}})", 200,
         R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Invalid params: \"name\" must be a string."}})"},
        {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"get_project","arguments":"x"}})", 200,
         R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"Invalid params: \"arguments\" must be an object."}})"},
        {R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"get_project","arguments":{"project_id":"x"}}})",
         200,
         R"({"jsonrpc":"2.0","id":12,"result":{"content":[{"type":"text","text":"'x' is not a valid project id."}],"isError":true}})"},
        {R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"search_projects"}})", 200,
         R"({"jsonrpc":"2.0","id":13,"result":{"content":[{"type":"text","text":"Missing required argument 'query'."}],"isError":true}})"},
        {R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"search_projects","arguments":{"query":"zzz"}}})",
         200, R"({"jsonrpc":"2.0","id":14,"result":{"content":[{"type":"text","text":"[]"}],"structuredContent":{"result":[]},"isError":false}})"},
        {R"({"jsonrpc":"2.0","id":15,"method":"ping","params":[1]})", 400,
         R"({"jsonrpc":"2.0","id":15,"error":{"code":-32602,"message":"Invalid params: \"params\" must be an object."}})"},
        {R"({"jsonrpc":"1.0","id":16,"method":"ping"})", 400,
         R"({"jsonrpc":"2.0","id":16,"error":{"code":-32600,"message":"Invalid Request: \"jsonrpc\" must be \"2.0\"."}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: \"id\" must be a string or an integer."}})"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: \"id\" must be a string or an integer."}})"},
        {R"("ping")", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message must be an object."}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the body is not valid JSON."}})"},
        {"[", 400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: the body is not valid JSON."}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = send(session, c.body);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.answer);
    }
    // Nesting past the limit is refused before it is parsed.
    auto deep = send(session, std::string(100, '[') + std::string(100, ']'));
    EXPECT_EQ(deep.status, 400);
    EXPECT_EQ(json_of(deep)["error"]["code"], -32700);
}

TEST_F(McpTransportTest, ToolsListAndACallWithStructuredContent) {
    const std::string session = open();
    const Json list = json_of(send(session, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
    // The fourteen tools come in a fixed order with the BPM search at index 8, so reordering the
    // tool table breaks this test.
    ASSERT_EQ(list["result"]["tools"].size(), 14u);
    const Json& bpm = list["result"]["tools"][8];
    EXPECT_EQ(bpm["name"], "search_catalog_by_bpm");
    EXPECT_EQ(bpm["description"], "Search projects within a BPM range.");
    EXPECT_EQ(bpm["inputSchema"]["required"].dump(), R"(["min_bpm","max_bpm"])");
    EXPECT_EQ(bpm["annotations"]["readOnlyHint"], true);

    // The project is written through the catalog service into the same database the transport
    // reads, so the tool call that follows finds it.
    const auto project =
        in_session([](db::Session& s) { return services::catalog::create_project(s, "Glass Horizon"); });
    const Json call = json_of(send(
        session, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_project","arguments":{"project_id":")" +
                     project.id.str() + R"("}}})"));
    const Json& result = call["result"];
    EXPECT_EQ(result["isError"], false);
    EXPECT_EQ(result["structuredContent"]["result"]["working_title"], "Glass Horizon");
    // The text content must be exactly the structured result serialised, so parsing it back gives
    // an equal value.
    EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]["result"]);
}

TEST_F(McpTransportTest, BatchesOnlyWhereTheRevisionHasThem) {
    const std::string old_session = open("2025-03-26");
    // A session opened at a revision that allows batches: a request, a notification, an initialize
    // and an unknown method in one array.
    auto res = send(old_session, R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
                                       R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
                                       R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-03-26"}},)"
                                       R"({"jsonrpc":"2.0","id":3,"method":"nope"}])");
    ASSERT_EQ(res.status, 200);
    const Json answers = json_of(res);
    // The notification gets no answer, which leaves 3. Initialize inside a batch is an invalid
    // request (-32600), and the unknown method gets -32601. Answers keep the order of the
    // requests.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].dump(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(answers[1]["error"]["code"], -32600);
    EXPECT_EQ(answers[2]["error"]["code"], -32601);
    // A batch of only notifications has nothing to answer, so it gets 202 like a single
    // notification, while an empty array is an invalid request.
    EXPECT_EQ(send(old_session, R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])").status, 202);
    EXPECT_EQ(json_of(send(old_session, "[]"))["error"]["code"], -32600);

    const std::string new_session = open("2025-06-18");
    res = send(new_session, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])");
    // A session opened at a later revision refuses arrays with 400.
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(json_of(res)["error"]["code"], -32600);
    // The revision header of the request decides when it is sent.
    res = transport.handle(post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
                                {{"Mcp-Session-Id", new_session}, {"MCP-Protocol-Version", "2025-03-26"}}));
    EXPECT_EQ(res.status, 200);
}

TEST_F(McpTransportTest, SessionsAreRequiredKnownAndEnded) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Without a session header a non-initialize request gets 400, an unknown id gets 404, and a
    // valid session with an unknown revision header gets 400.
    EXPECT_EQ(transport.handle(post(ping)).status, 400);
    EXPECT_EQ(send("no-such-session", ping).status, 404);
    const std::string session = open();
    EXPECT_EQ(send(session, ping).status, 200);
    EXPECT_EQ(transport.handle(post(ping, {{"Mcp-Session-Id", session}, {"MCP-Protocol-Version", "2030-01-01"}})).status,
              400);

    McpRequest end{.method = "DELETE", .path = "/mcp", .headers = {{"Host", "localhost:8421"}, {"Mcp-Session-Id", session}}};
    EXPECT_EQ(transport.handle(end).status, 200);
    EXPECT_EQ(send(session, ping).status, 404);
    // Once the session is ended its id is unknown, so a second DELETE also gets 404.
    EXPECT_EQ(transport.handle(end).status, 404);

    // Past the cap the least recently used session gives way.
    mcp::Transport small(mcp::TransportOptions{.max_sessions = 2}, database.engine);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(small.handle(post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"))
                          .header("Mcp-Session-Id"));
    EXPECT_EQ(small.session_count(), 2u);
    EXPECT_EQ(small.handle(post(ping, {{"Mcp-Session-Id", ids[0]}})).status, 404);
    EXPECT_EQ(small.handle(post(ping, {{"Mcp-Session-Id", ids[2]}})).status, 200);
}

// Every case carries a valid session and a tool call that would create a checklist draft for a
// random project id. Each must be refused with its status and still get a JSON-RPC body, and the
// audit-event count must stay zero.
TEST_F(McpTransportTest, RefusalsBeforeAnythingIsDone) {
    const std::string session = open();
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_release_checklist_draft","arguments":{"project_id":")" +
        Uuid::generate().str() + R"(","release_type":"ep","title":"T"}}})";
    struct Case {
        const char* what;
        McpRequest request;
        int status;
    };
    // Matches header names without regard to case, then overwrites the header or appends it, so
    // replacing Host, Content-Type or Accept never leaves the default beside the new value.
    auto with = [&](std::string name, std::string value) {
        auto rq = post(call, {{"Mcp-Session-Id", session}});
        bool replaced = false;
        for (auto& [k, v] : rq.headers)
            if (web::header_name_equals(k, name)) v = value, replaced = true;
        if (!replaced) rq.headers.emplace_back(name, value);
        return rq;
    };
    // Changes only the method and path, keeping a valid session and body, so the status comes from
    // the method or path alone.
    auto method = [&](std::string m, std::string path = "/mcp") {
        auto rq = post(call, {{"Mcp-Session-Id", session}});
        rq.method = std::move(m);
        rq.path = std::move(path);
        return rq;
    };
    // 5000 spaces exceed the 4096-byte cap, and post declares that full length, so the request
    // gets 413.
    auto oversized = post(std::string(5000, ' '), {{"Mcp-Session-Id", session}});
    // Origins that only contain a loopback name, as the start of a longer host or after a user
    // part, are foreign (403). A foreign Host gets 400 with or without a port.
    const std::vector<Case> cases = {
        {"foreign origin", with("Origin", "http://evil.example"), 403},
        {"origin naming loopback in a longer name", with("Origin", "http://127.0.0.1.evil.example"), 403},
        {"opaque origin", with("Origin", "null"), 403},
        {"origin with a user part", with("Origin", "http://localhost@evil.example"), 403},
        {"foreign host", with("Host", "evil.example:8421"), 400},
        {"rebinding host", with("Host", "evil.example"), 400},
        {"GET", method("GET"), 405},
        {"PUT", method("PUT"), 405},
        {"other path", method("POST", "/mcp/x"), 404},
        {"form body", with("Content-Type", "application/x-www-form-urlencoded"), 415},
        {"accepts no JSON", with("Accept", "text/html"), 406},
        {"declared length past the cap", oversized, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto res = transport.handle(c.request);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(json_of(res)["jsonrpc"], "2.0");
    }
    // A 405 response names the accepted methods.
    EXPECT_EQ(transport.handle(method("GET")).header("Allow"), "POST, DELETE");
    EXPECT_EQ(in_session([](db::Session& s) { return db::count<models::AuditEvent>(s); }), 0);

    // This computer's own names pass.
    for (const char* origin : {"http://localhost:6274", "http://127.0.0.1:8421", "https://[::1]:9"}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(transport.handle(with("Origin", origin)).status, 200);
    }
}

}  // namespace
}  // namespace corvalane
