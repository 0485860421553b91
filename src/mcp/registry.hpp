#pragma once
// The tool registry: each tool's name, description and one description of its arguments, from
// which both its advertised input schema and the check of the arguments a client sends are
// derived; and the audit wrapper that runs a call in its own unit of work.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/session.hpp"
#include "db/table.hpp"

namespace corvalane::mcp {

using Json = db::Json;

enum class ArgType { TEXT, INTEGER, NUMBER };

struct ArgSpec {
    std::string_view name;
    ArgType type;
    // Absent: the argument is required.
    std::optional<Json> default_value;
};

// Arguments that passed the check, every declared one present (defaults filled in).
class ToolArgs {
public:
    explicit ToolArgs(Json values) : values_(std::move(values)) {}
    std::string text(std::string_view name) const { return values_.at(name).get<std::string>(); }
    int64_t integer(std::string_view name) const { return values_.at(name).get<int64_t>(); }
    double number(std::string_view name) const { return values_.at(name).get<double>(); }
    const Json& values() const { return values_; }

private:
    Json values_;
};

struct ToolSpec {
    std::string_view name;
    std::string_view description;
    std::vector<ArgSpec> args;
    // Reads only (no draft, no re-evaluation).
    bool read_only;
    Json (*run)(db::Session&, const ToolArgs&);
};

// The fourteen tools in registration order.
const std::vector<ToolSpec>& tool_registry();
const ToolSpec* find_tool(std::string_view name);

// The JSON Schema object of the tool's arguments.
Json input_schema(const ToolSpec& tool);

// The arguments a client sent (an object) checked against the tool's description; raises
// ValueError with one sentence on a missing, unknown or mistyped argument.
ToolArgs check_arguments(const ToolSpec& tool, const Json& arguments);

// The audit metadata's text form of each argument: text as is, numbers in decimal form.
Json argument_texts(const ToolSpec& tool, const ToolArgs& args);

struct ToolOutcome {
    bool ok = false;
    Json result;          // the tool's answer when ok
    std::string message;  // why it failed otherwise
};

// The audit wrapper: checks the arguments, then in one unit of work runs the tool and appends
// "mcp.tool_called"; commits both together. A failure rolls everything back and is answered as
// a failed outcome with its message; nothing is stored for it.
ToolOutcome call_tool(const std::shared_ptr<db::Engine>& engine, const ToolSpec& tool, const Json& arguments);

}  // namespace corvalane::mcp
