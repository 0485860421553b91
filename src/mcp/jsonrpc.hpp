#pragma once
// JSON-RPC 2.0 messages as the tool server reads them: one body (a message or a batch) parsed
// and each message sorted into request, notification or response, or refused with its error.
#include <string>
#include <string_view>
#include <vector>

#include "db/table.hpp"

namespace corvalane::mcp::jsonrpc {

using Json = db::Json;

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

// Nesting deeper than this is refused before the text is parsed.
inline constexpr int MAX_DEPTH = 64;
// Messages in one batch.
inline constexpr size_t MAX_BATCH = 100;

enum class Kind { REQUEST, NOTIFICATION, RESPONSE, INVALID };

struct Message {
    Kind kind = Kind::INVALID;
    // A request's id (a string or an integer); null for the others and for an invalid message
    // whose id could not be read.
    Json id;
    std::string method;
    // The params object (empty when absent).
    Json params = Json::object();
    // Why an INVALID message was refused.
    int error_code = 0;
    std::string error_message;
};

struct Body {
    // Not JSON at all (or nested too deeply): answered with one parse error.
    bool parse_error = false;
    bool batch = false;
    // An empty batch, or one with more than MAX_BATCH messages: one invalid-request error.
    bool bad_batch = false;
    std::vector<Message> messages;
};

// The deepest nesting of arrays and objects in the text, outside strings; stops counting past
// `limit`.
int nesting_depth(std::string_view text, int limit = MAX_DEPTH + 1);

Body parse_body(std::string_view text);
Message classify(const Json& value);

Json result_response(const Json& id, Json result);
Json error_response(const Json& id, int code, const std::string& message);

// The response text: invalid UTF-8 in any string is replaced rather than refused.
std::string serialize(const Json& value);

}  // namespace corvalane::mcp::jsonrpc
