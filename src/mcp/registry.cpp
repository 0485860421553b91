/*
 * Each tool is one ToolSpec in a fixed table, and its ArgSpec list is the single source for three
 * things. input_schema builds the advertised schema from it. check_arguments uses it to turn a
 * client's object into ToolArgs. argument_texts uses it to render those arguments for the audit
 * record. call_tool ties these together: it checks the arguments, then under a process-wide lock
 * runs the tool and logs the audit event in one session scope, turning each exception into a
 * failed ToolOutcome with a message.
 */
#include "mcp/registry.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "core/errors.hpp"
#include "core/json_out.hpp"
#include "core/logging.hpp"
#include "mcp/tools.hpp"
#include "services/audit.hpp"

namespace corvalane::mcp {

namespace {

const logging::Logger& mcp_log() {
    // Created on first use and shared by every later call.
    static const logging::Logger logger = logging::get_logger("mcp");
    return logger;
}

// Text and number arguments are built required, with no default; integer arguments always carry a
// default.
constexpr ArgSpec text(std::string_view name) { return {name, ArgType::TEXT, std::nullopt}; }
constexpr ArgSpec number(std::string_view name) { return {name, ArgType::NUMBER, std::nullopt}; }
ArgSpec integer(std::string_view name, int64_t default_value) { return {name, ArgType::INTEGER, Json(default_value)}; }

// The lambdas capture nothing, so each converts to the run function pointer. The names they read
// must match the tool's ArgSpec names, because ToolArgs uses at(). A mismatch throws out of the
// tool and is answered as a generic failure.
const std::vector<ToolSpec> TOOLS = {
    {"search_projects", "Search projects by title or internal code.", {text("query")}, true,
     [](db::Session& s, const ToolArgs& a) { return tools::search_projects(s, a.text("query")); }},
    {"get_project", "Get full detail for one project by ID.", {text("project_id")}, true,
     [](db::Session& s, const ToolArgs& a) { return tools::get_project(s, a.text("project_id")); }},
    {"list_active_projects", "List all projects not archived/released/on-hold.", {}, true,
     [](db::Session& s, const ToolArgs&) { return tools::list_active_projects(s); }},
    {"list_recent_versions", "List the most recently registered asset versions.", {integer("limit", 10)}, true,
     [](db::Session& s, const ToolArgs& a) { return tools::list_recent_versions(s, a.integer("limit")); }},
    {"find_missing_assets", "Find asset slots with no current version registered.", {}, true,
     [](db::Session& s, const ToolArgs&) { return tools::find_missing_assets(s); }},
    {"check_release_readiness", "Re-run the deterministic release-readiness checklist for a release.",
     {text("release_id")}, false,
     [](db::Session& s, const ToolArgs& a) { return tools::check_release_readiness(s, a.text("release_id")); }},
    {"list_upcoming_deadlines", "List upcoming, incomplete deadlines within N days.", {integer("days", 30)}, true,
     [](db::Session& s, const ToolArgs& a) { return tools::list_upcoming_deadlines(s, a.integer("days")); }},
    {"search_catalog_by_mood", "Search projects by mood text.", {text("mood")}, true,
     [](db::Session& s, const ToolArgs& a) { return tools::search_catalog_by_mood(s, a.text("mood")); }},
    {"search_catalog_by_bpm", "Search projects within a BPM range.", {number("min_bpm"), number("max_bpm")}, true,
     [](db::Session& s, const ToolArgs& a) {
         return tools::search_catalog_by_bpm(s, a.number("min_bpm"), a.number("max_bpm"));
     }},
    {"search_catalog_by_key", "Search projects by musical key.", {text("musical_key")}, true,
     [](db::Session& s, const ToolArgs& a) { return tools::search_catalog_by_key(s, a.text("musical_key")); }},
    {"get_marketing_plan", "Get a project's marketing campaigns and drafts.", {text("project_id")}, true,
     [](db::Session& s, const ToolArgs& a) { return tools::get_marketing_plan(s, a.text("project_id")); }},
    {"create_marketing_draft", "Generate a new local marketing draft for a project (draft-only, never sent).",
     {text("project_id"), text("draft_type")}, false,
     [](db::Session& s, const ToolArgs& a) {
         return tools::create_marketing_draft(s, a.text("project_id"), a.text("draft_type"));
     }},
    {"create_release_checklist_draft",
     "Create a draft release and run its readiness checklist (draft-only, not published).",
     {text("project_id"), text("release_type"), text("title")}, false,
     [](db::Session& s, const ToolArgs& a) {
         return tools::create_release_checklist_draft(s, a.text("project_id"), a.text("release_type"), a.text("title"));
     }},
    {"create_sync_pitch_draft", "Generate a local sync-pitch draft for a project (draft-only, never sent).",
     {text("project_id")}, false,
     [](db::Session& s, const ToolArgs& a) { return tools::create_sync_pitch_draft(s, a.text("project_id")); }},
};

// The return after the switch is reached only by a value outside the three enumerators.
const char* schema_type(ArgType type) {
    switch (type) {
        case ArgType::TEXT:
            return "string";
        case ArgType::INTEGER:
            return "integer";
        case ArgType::NUMBER:
            return "number";
    }
    return "string";
}

const char* type_sentence(ArgType type) {
    switch (type) {
        case ArgType::TEXT:
            return "text";
        case ArgType::INTEGER:
            return "an integer";
        case ArgType::NUMBER:
            return "a number";
    }
    return "text";
}

// The value as the argument's type, or nothing when it is not of that type. An integer may be
// sent as a number without a fractional part (10.0), as JSON Schema counts it.
std::optional<Json> conform(ArgType type, const Json& value) {
    // Traced: INTEGER accepts 10 and 10.0 as 10 but refuses 10.5, "10" and an unsigned value above
    // the int64_t maximum. NUMBER accepts any JSON number, so 120 becomes 120.0. TEXT accepts only
    // strings and converts nothing.
    switch (type) {
        case ArgType::TEXT:
            if (value.is_string()) return value;
            return std::nullopt;
        case ArgType::INTEGER:
            if (value.is_number_integer()) {
                if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
                    return std::nullopt;
                return Json(value.get<int64_t>());
            }
            if (value.is_number_float()) {
                const double d = value.get<double>();
                // The 9.2e18 bound keeps the cast inside int64_t, whose maximum is about 9.22e18;
                // larger whole numbers are refused.
                if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return Json(static_cast<int64_t>(d));
            }
            return std::nullopt;
        case ArgType::NUMBER:
            if (value.is_number()) return Json(value.get<double>());
            return std::nullopt;
    }
    return std::nullopt;
}

// Every tool call writes (its audit event at least). Taken one at a time here, calls queue on
// this lock instead of on SQLite's busy handler, which waits in steps of milliseconds.
std::mutex& tool_call_lock() {
    static std::mutex lock;
    return lock;
}

bool database_busy(const SQLite::Exception& e) {
    // The low byte of an extended result code is its primary code, so extended variants of
    // SQLITE_BUSY and SQLITE_LOCKED also count as busy.
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

}  // namespace

const std::vector<ToolSpec>& tool_registry() { return TOOLS; }

// Linear search over the table; a name that matches no tool gives nullptr.
const ToolSpec* find_tool(std::string_view name) {
    for (const auto& tool : TOOLS)
        if (tool.name == name) return &tool;
    return nullptr;
}

// For list_recent_versions this gives
// {"type":"object","properties":{"limit":{"type":"integer","default":10}},"additionalProperties":false}.
// "required" appears only when some argument has no default.
Json input_schema(const ToolSpec& tool) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& arg : tool.args) {
        Json property{{"type", schema_type(arg.type)}};
        if (arg.default_value)
            property["default"] = *arg.default_value;
        else
            required.push_back(arg.name);
        properties[std::string(arg.name)] = std::move(property);
    }
    Json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

ToolArgs check_arguments(const ToolSpec& tool, const Json& arguments) {
    if (!arguments.is_object()) throw ValueError("The arguments must be an object.");
    // Every sent key is checked before any declared argument is looked up, so an unknown argument
    // is reported ahead of a missing one.
    for (const auto& [name, value] : arguments.items()) {
        bool known = false;
        for (const auto& arg : tool.args) known = known || arg.name == name;
        if (!known) throw ValueError("Tool '" + std::string(tool.name) + "' takes no argument '" + name + "'.");
    }
    Json values = Json::object();
    for (const auto& arg : tool.args) {
        const std::string name(arg.name);
        auto it = arguments.find(name);
        if (it == arguments.end()) {
            if (!arg.default_value) throw ValueError("Missing required argument '" + name + "'.");
            // Defaults are filled in here, so every declared argument is present in the ToolArgs
            // returned.
            values[name] = *arg.default_value;
            continue;
        }
        auto value = conform(arg.type, *it);
        if (!value) throw ValueError("Argument '" + name + "' must be " + type_sentence(arg.type) + ".");
        values[name] = std::move(*value);
    }
    return ToolArgs(std::move(values));
}

// Relies on args from check_arguments, which holds every declared argument. A limit of 10 becomes
// "10", and a BPM of 120 is written by json_out::format_double.
Json argument_texts(const ToolSpec& tool, const ToolArgs& args) {
    Json out = Json::object();
    for (const auto& arg : tool.args) {
        const std::string name(arg.name);
        switch (arg.type) {
            case ArgType::TEXT:
                out[name] = args.text(name);
                break;
            case ArgType::INTEGER:
                out[name] = std::to_string(args.integer(name));
                break;
            case ArgType::NUMBER:
                out[name] = json_out::format_double(args.number(name));
                break;
        }
    }
    return out;
}

ToolOutcome call_tool(const std::shared_ptr<db::Engine>& engine, const ToolSpec& tool, const Json& arguments) {
    ToolOutcome outcome;
    try {
        const ToolArgs args = check_arguments(tool, arguments);
        // Taken after the check, so a call with bad arguments is refused without queuing. It is
        // held until the session scope returns.
        std::lock_guard one_at_a_time(tool_call_lock());
        outcome.result = db::session_scope(engine, [&](db::Session& session) {
            Json result = tool.run(session, args);
            const std::string name(tool.name);
            services::audit::EventOptions options;
            // The metadata records the tool name and the text form of its checked arguments,
            // defaults included.
            options.metadata = Json{{"tool", name}, {"args", argument_texts(tool, args)}};
            services::audit::log_event(session, "mcp.tool_called", "MCP tool '" + name + "' called.",
                                       std::move(options));
            return result;
        });
        outcome.ok = true;
    } catch (const ValueError& e) {
        // A ValueError's sentence goes to the client as it is. Database and other failures are
        // logged with their detail and answered with a fixed sentence.
        outcome.message = e.what();
    } catch (const SQLite::Exception& e) {
        // Busy and locked errors get a try-again sentence; any other database error gets a plain
        // failure sentence.
        mcp_log().warning("Tool '" + std::string(tool.name) + "' failed on the database: " + e.what());
        outcome.message = database_busy(e) ? "The database is busy with other work. Please try again in a moment."
                                           : "The tool failed on the database; nothing was changed.";
    } catch (const std::exception& e) {
        mcp_log().error("Tool '" + std::string(tool.name) + "' failed: " + e.what());
        outcome.message = "The tool failed; nothing was changed.";
    }
    return outcome;
}

}  // namespace corvalane::mcp
