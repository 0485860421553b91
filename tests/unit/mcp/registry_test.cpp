// The tool registry and the audit wrapper on a real database: the advertised schemas, the check
// of the arguments against the same description, and one committed audit event per successful
// call while a failing call stores nothing.
#include "mcp/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/orm.hpp"
#include "models/all.hpp"
#include "services/catalog.hpp"
#include "support/db.hpp"

namespace corvalane {
namespace {

using Json = db::Json;

// Every advertised schema leaves out the session parameter and closes the object to extra keys;
// the names must come back in exactly this order, fourteen of them.
TEST(McpRegistry, FourteenToolsInOrderWithSchemasFromTheirArguments) {
    std::vector<std::string> names;
    for (const auto& tool : mcp::tool_registry()) {
        names.emplace_back(tool.name);
        const Json schema = mcp::input_schema(tool);
        EXPECT_FALSE(schema["properties"].contains("session")) << tool.name;
        EXPECT_EQ(schema["additionalProperties"], false);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "search_projects", "get_project", "list_active_projects", "list_recent_versions",
                         "find_missing_assets", "check_release_readiness", "list_upcoming_deadlines",
                         "search_catalog_by_mood", "search_catalog_by_bpm", "search_catalog_by_key",
                         "get_marketing_plan", "create_marketing_draft", "create_release_checklist_draft",
                         "create_sync_pitch_draft"}));
    // Compared as dumped text, so key order counts too: properties before required before
    // additionalProperties, required only when a tool has one, and a default shown beside its
    // type.
    const std::vector<std::pair<const char*, const char*>> schemas = {
        {"search_catalog_by_bpm",
         R"({"type":"object","properties":{"min_bpm":{"type":"number"},"max_bpm":{"type":"number"}},"required":["min_bpm","max_bpm"],"additionalProperties":false})"},
        {"list_recent_versions",
         R"({"type":"object","properties":{"limit":{"type":"integer","default":10}},"additionalProperties":false})"},
        {"list_active_projects", R"({"type":"object","properties":{},"additionalProperties":false})"},
        {"create_release_checklist_draft",
         R"({"type":"object","properties":{"project_id":{"type":"string"},"release_type":{"type":"string"},"title":{"type":"string"}},"required":["project_id","release_type","title"],"additionalProperties":false})"},
    };
    for (const auto& [name, schema] : schemas) EXPECT_EQ(mcp::input_schema(*mcp::find_tool(name)).dump(), schema);
    // An unknown name yields a null pointer, not an exception.
    EXPECT_EQ(mcp::find_tool("delete_everything"), nullptr);
}

TEST(McpRegistry, ArgumentsAreCheckedAgainstTheSameDescription) {
    struct Case {
        const char* tool;
        const char* arguments;
        const char* checked;  // the values after the check, or the refusal
    };
    // One expected string serves both outcomes: the dumped values when the check passes, or the
    // ValueError text when it refuses. A whole float such as 3.0 becomes integer 3 while 2.5, text
    // and 18446744073709551615 are refused; integer 120 for a number becomes 120.0; a missing key
    // takes its default if it has one and is otherwise refused; null counts as a wrong type.
    const std::vector<Case> cases = {
        {"list_recent_versions", "{}", R"({"limit":10})"},
        {"list_recent_versions", R"({"limit":3.0})", R"({"limit":3})"},
        {"list_recent_versions", R"({"limit":2.5})", "Argument 'limit' must be an integer."},
        {"list_recent_versions", R"({"limit":"3"})", "Argument 'limit' must be an integer."},
        {"list_recent_versions", R"({"limit":18446744073709551615})", "Argument 'limit' must be an integer."},
        {"search_catalog_by_bpm", R"({"min_bpm":120,"max_bpm":128.5})", R"({"min_bpm":120.0,"max_bpm":128.5})"},
        {"search_catalog_by_bpm", R"({"min_bpm":120})", "Missing required argument 'max_bpm'."},
        {"search_catalog_by_bpm", R"({"min_bpm":null,"max_bpm":1})", "Argument 'min_bpm' must be a number."},
        {"search_projects", R"({"query":["a"]})", "Argument 'query' must be text."},
        {"search_projects", R"({"query":"a","session":"x"})", "Tool 'search_projects' takes no argument 'session'."},
        {"search_projects", R"(["a"])", "The arguments must be an object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        const auto& tool = *mcp::find_tool(c.tool);
        // A result whose dump differs, or an exception of another type, fails the case; a
        // ValueError is matched only on its message.
        try {
            EXPECT_EQ(mcp::check_arguments(tool, Json::parse(c.arguments)).values().dump(), c.checked);
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.checked);
        }
    }
}

// Each test starts with one project created and committed in SetUp, which also leaves the single
// audit event that AFailingCallStoresNothing counts.
struct McpAuditTest : testsupport::DatabaseTest {
    models::Project project;

    void SetUp() override {
        project = in_session([](db::Session& s) { return services::catalog::create_project(s, "Glass Horizon"); });
    }

    // call_tool is given the engine, not a session, so whatever it stores is read back afterwards
    // through fresh sessions from in_session.
    mcp::ToolOutcome call(const char* name, const Json& arguments) {
        return mcp::call_tool(database.engine, *mcp::find_tool(name), arguments);
    }

    std::vector<models::AuditEvent> tool_events() {
        return in_session([](db::Session& s) {
            // Only tool-call events, in insertion order by rowid, so index i is the i-th
            // successful call and the project's creation event is left out.
            return db::select<models::AuditEvent>(s, "WHERE event_type = 'mcp.tool_called' ORDER BY rowid");
        });
    }

    template <class R>
    int64_t count() {
        return in_session([](db::Session& s) { return db::count<R>(s); });
    }
};

TEST_F(McpAuditTest, ASuccessfulCallCommitsItsWorkAndOneEvent) {
    // The id goes in its hex form here and in str form at the draft call below; the stored args
    // keep the text exactly as passed.
    const auto got = call("get_project", {{"project_id", project.id.hex()}});
    ASSERT_TRUE(got.ok) << got.message;
    EXPECT_EQ(got.result["working_title"], "Glass Horizon");
    auto events = tool_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].summary, "MCP tool 'get_project' called.");
    EXPECT_EQ(events[0].event_metadata.dump(),
              (Json{{"tool", "get_project"}, {"args", {{"project_id", project.id.hex()}}}}).dump());
    // Tool calls record neither a user nor an address.
    EXPECT_FALSE(events[0].user_id);
    EXPECT_FALSE(events[0].ip_address);

    // Numbers in their decimal form, defaults included; a null answer is a success too.
    ASSERT_TRUE(call("search_catalog_by_bpm", {{"min_bpm", 120}, {"max_bpm", 99.5}}).ok);
    // An empty object is filled with the limit default, which then shows up in the stored args.
    ASSERT_TRUE(call("list_recent_versions", Json::object()).ok);
    // A random id finds no plan; the null answer still counts as ok and still adds an event,
    // making four.
    ASSERT_TRUE(call("get_marketing_plan", {{"project_id", Uuid::generate().str()}}).ok);
    events = tool_events();
    ASSERT_EQ(events.size(), 4u);
    // Stored args are strings: integer 120 for a number reads "120.0", and min_bpm above max_bpm
    // is still a successful call.
    EXPECT_EQ(events[1].event_metadata["args"].dump(), R"({"min_bpm":"120.0","max_bpm":"99.5"})");
    EXPECT_EQ(events[2].event_metadata["args"].dump(), R"({"limit":"10"})");

    // A writing tool commits its draft together with its event, so both are visible in later
    // sessions.
    ASSERT_TRUE(call("create_sync_pitch_draft", {{"project_id", project.id.str()}}).ok);
    EXPECT_EQ(count<models::MarketingDraft>(), 1);
    EXPECT_EQ(tool_events().size(), 5u);
}

TEST_F(McpAuditTest, AFailingCallStoresNothing) {
    const std::string id = project.id.str();
    // Each case fails at a different point: a malformed id, an unknown draft type, an unknown
    // release type, a missing required title, and text where a number is wanted.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"get_project", {{"project_id", "not-a-uuid"}}},
        {"create_marketing_draft", {{"project_id", id}, {"draft_type", "billboard"}}},
        {"create_release_checklist_draft", {{"project_id", id}, {"release_type", "cassette"}, {"title", "T"}}},
        {"create_release_checklist_draft", {{"project_id", id}, {"release_type", "ep"}}},
        {"search_catalog_by_bpm", {{"min_bpm", "fast"}, {"max_bpm", 1}}},
    };
    for (const auto& [name, arguments] : cases) {
        SCOPED_TRACE(name);
        const auto got = call(name, arguments);
        EXPECT_FALSE(got.ok);
        EXPECT_FALSE(got.message.empty());
    }
    // No event, draft or release is left by any failing call, so the only audit row is the one
    // from SetUp.
    EXPECT_TRUE(tool_events().empty());
    EXPECT_EQ(count<models::MarketingDraft>(), 0);
    EXPECT_EQ(count<models::Release>(), 0);
    EXPECT_EQ(count<models::AuditEvent>(), 1);  // the project's creation
}

}  // namespace
}  // namespace corvalane
