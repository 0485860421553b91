/*
 * A body passes through parse_body: a scan of the raw text for nesting depth, a parse that does
 * not throw, then classify on the single message or on each batch element. classify checks the
 * version, method, id and params in a fixed order. It yields either a sorted message or an INVALID
 * one carrying the error code and text to answer with. result_response, error_response and
 * serialize build the replies.
 */
#include "mcp/jsonrpc.hpp"

namespace corvalane::mcp::jsonrpc {

namespace {

// Only strings and integers are ids a reply may echo; null, fractions, objects and arrays are not.
bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

Message invalid(Json id, int code, std::string message) {
    Message m;
    m.kind = Kind::INVALID;
    m.id = std::move(id);
    m.error_code = code;
    m.error_message = std::move(message);
    return m;
}

}  // namespace

// Quoted text is skipped along with its escapes, so brackets inside strings and an escaped quote
// do not count. The scan stops at limit: with the default of 65, a text opening 1000 arrays
// returns 65, which parse_body refuses as deeper than 64 without scanning further.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest >= limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Message classify(const Json& value) {
    // Not an object, so no id can be read and the error carries null.
    if (!value.is_object()) return invalid(nullptr, INVALID_REQUEST, "Invalid Request: a message must be an object.");
    const auto id_it = value.find("id");
    const bool has_id = id_it != value.end();
    // The id is echoed only when it is one a response may carry.
    Json id = has_id && valid_id(*id_it) ? *id_it : Json(nullptr);
    const auto version = value.find("jsonrpc");
    if (version == value.end() || !version->is_string() || version->get<std::string>() != "2.0")
        return invalid(id, INVALID_REQUEST, "Invalid Request: \"jsonrpc\" must be \"2.0\".");
    const auto method = value.find("method");
    if (method == value.end()) {
        // A response to a request of ours: a result or an error, with the id of that request.
        const bool answer = value.contains("result") != value.contains("error");
        // != acts as exclusive or, so exactly one of result and error makes an answer. Its id may
        // be null, as on an error sent for an unreadable request. Such a response is returned
        // without id or method.
        if (answer && has_id && (valid_id(*id_it) || id_it->is_null())) {
            Message m;
            m.kind = Kind::RESPONSE;
            return m;
        }
        return invalid(id, INVALID_REQUEST, "Invalid Request: a message needs a \"method\".");
    }
    if (!method->is_string()) return invalid(id, INVALID_REQUEST, "Invalid Request: \"method\" must be a string.");
    // Checked after the method, so a present but unusable id such as 1.5 is refused with a null
    // id.
    if (has_id && !valid_id(*id_it))
        return invalid(nullptr, INVALID_REQUEST, "Invalid Request: \"id\" must be a string or an integer.");
    Message m;
    m.kind = has_id ? Kind::REQUEST : Kind::NOTIFICATION;
    m.id = std::move(id);
    m.method = method->get<std::string>();
    // params may be absent; when present only an object is accepted, so positional params in an
    // array are refused with the request's own id.
    if (const auto params = value.find("params"); params != value.end()) {
        if (!params->is_object())
            return invalid(m.id, INVALID_PARAMS, "Invalid params: \"params\" must be an object.");
        m.params = *params;
    }
    return m;
}

Body parse_body(std::string_view text) {
    Body body;
    if (nesting_depth(text) > MAX_DEPTH) {
        body.parse_error = true;
        return body;
    }
    // Parsed without exceptions: malformed text gives a discarded value instead of throwing.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        body.parse_error = true;
        return body;
    }
    if (!value.is_array()) {
        body.messages.push_back(classify(value));
        return body;
    }
    body.batch = true;
    // An empty batch, or one above MAX_BATCH, is refused whole before any element is classified.
    if (value.empty() || value.size() > MAX_BATCH) {
        body.bad_batch = true;
        return body;
    }
    for (const auto& element : value) body.messages.push_back(classify(element));
    return body;
}

Json result_response(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_response(const Json& id, int code, const std::string& message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Compact output with no indentation; non-ASCII characters are written as UTF-8 rather than
// escaped.
std::string serialize(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace corvalane::mcp::jsonrpc
