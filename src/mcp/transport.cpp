/*
 * Sits between the HTTP listener and the tool registry. admit vets a request from its headers
 * alone, and handle re-runs those checks once the body is in hand, then turns a DELETE into a
 * session close and a POST into JSON-RPC work. A POST whose single message is initialize opens a
 * session and returns its token in the session header. Every other POST must carry a known token,
 * and dispatch handles each of its messages, with call_tool running the tools. Sessions live in a
 * map guarded by mutex_, each stamped from a shared counter on every use so the least recently
 * used one can be evicted.
 */
#include "mcp/transport.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "core/settings.hpp"
#include "mcp/registry.hpp"
#include "security/primitives.hpp"

namespace corvalane::mcp {

namespace {

// Transport-level errors carry this code (the range JSON-RPC leaves to servers).
constexpr int SERVER_ERROR = -32000;
// Sent with a 404 when a session token is not in the map, on both DELETE and POST.
constexpr int SESSION_NOT_FOUND = -32001;

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "127.0.0.1:8421" -> "127.0.0.1", "[::1]:80" -> "[::1]".
std::string_view host_without_port(std::string_view host) {
    // A bracketed IPv6 host keeps its brackets, and without a closing bracket the whole value
    // comes back. An unbracketed IPv6 literal is cut at its first colon and so yields an empty
    // name, which names_this_server refuses.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        return close == std::string_view::npos ? host : host.substr(0, close + 1);
    }
    const size_t colon = host.find(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

// Only the bracketed ::1 is listed here, since the host has already been taken from a Host or
// Origin value, where an IPv6 literal comes in brackets.
bool is_loopback_name(const std::string& name) {
    if (name == "localhost" || name == "[::1]") return true;
    in_addr addr{};
    return inet_pton(AF_INET, name.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

// Any loopback name passes whatever the bind address. Otherwise the name must equal the bind host,
// ignoring case, or its bracketed form, which lets a bound IPv6 literal match the way Host writes
// it.
bool names_this_server(std::string_view host, std::string_view bind_host) {
    const std::string name = lower(host_without_port(host));
    if (name.empty()) return false;
    if (is_loopback_name(name)) return true;
    const std::string bound = lower(bind_host);
    return name == bound || name == "[" + bound + "]";
}

// Every JSON answer forbids caching and content sniffing.
web::HttpResponse json_answer(int status, const Json& body) {
    web::HttpResponse res;
    res.status = status;
    res.body = jsonrpc::serialize(body);
    res.set_header("Content-Type", "application/json");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    return res;
}

// The id is null because a refusal is sent without reading any message id.
web::HttpResponse refusal(int status, const std::string& message, int code = SERVER_ERROR) {
    return json_answer(status, jsonrpc::error_response(nullptr, code, message));
}

std::string header_or_empty(const McpRequest& request, std::string_view name) {
    const std::string* value = web::find_header(request.headers, name);
    return value ? *value : std::string();
}

// The media type of a Content-Type or Accept entry, without parameters, lower-cased.
std::string media_type(std::string_view value) {
    const size_t semicolon = value.find(';');
    std::string_view type = value.substr(0, semicolon);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front()))) type.remove_prefix(1);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
    return lower(type);
}

bool accepts_json(std::string_view accept) {
    size_t start = 0;
    while (start <= accept.size()) {
        const size_t comma = accept.find(',', start);
        const std::string type = media_type(accept.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (type == "application/json" || type == "application/*" || type == "*/*") return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// PROTOCOL_VERSIONS comes from the registry; its first entry is the fallback used by
// negotiate_version.
bool supported_version(std::string_view version) {
    return std::find(PROTOCOL_VERSIONS.begin(), PROTOCOL_VERSIONS.end(), version) != PROTOCOL_VERSIONS.end();
}

// Every tool is marked non-destructive and closed-world; idempotentHint follows read_only, so only
// the reading tools claim it.
Json build_tool_list() {
    Json tools = Json::array();
    for (const auto& tool : tool_registry()) {
        tools.push_back(Json{{"name", tool.name},
                             {"description", tool.description},
                             {"inputSchema", input_schema(tool)},
                             {"annotations",
                              {{"readOnlyHint", tool.read_only},
                               {"destructiveHint", false},
                               {"idempotentHint", tool.read_only},
                               {"openWorldHint", false}}}});
    }
    return Json{{"tools", std::move(tools)}};
}

Json text_content(std::string text) { return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}}); }

}  // namespace

// An unsupported version is answered with the first entry of PROTOCOL_VERSIONS rather than
// refused.
std::string negotiate_version(std::string_view requested) {
    return std::string(supported_version(requested) ? requested : PROTOCOL_VERSIONS.front());
}

// A plain text comparison, which orders these fixed-width year-month-day version strings the way
// their dates are ordered; versions at or before the one shown accept batches.
bool accepts_batches(std::string_view version) { return version <= std::string_view("2025-03-26"); }

bool host_allowed(std::string_view host_header, std::string_view bind_host) {
    return names_this_server(host_header, bind_host);
}

bool origin_allowed(std::string_view origin, std::string_view bind_host) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (lower(origin.substr(0, scheme.size())) != scheme) continue;
        const std::string_view authority = origin.substr(scheme.size());
        // An origin is scheme, host and port only: no path, no user part.
        if (authority.find_first_of("/@?#") != std::string_view::npos) return false;
        return names_this_server(authority, bind_host);
    }
    return false;
}

// The tool list stays fixed for the transport's life, which matches listChanged false in the
// initialize answer.
Transport::Transport(TransportOptions options, std::shared_ptr<db::Engine> engine)
    : options_(std::move(options)), engine_(std::move(engine)), tool_list_(build_tool_list()) {}

size_t Transport::session_count() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

// The checks run in a fixed order and the first failure decides the answer: Host 400, Origin 403,
// path 404, method 405, declared length 413, then for POST only Content-Type 415 and Accept 406.
// The listener calls this when the headers arrive, before any body is read, and handle calls it
// again.
std::optional<web::HttpResponse> Transport::admit(const McpRequest& request) const {
    // A request without Host (HTTP/1.0) names no other site; HTTP/1.1 requires one.
    if (const std::string* host = web::find_header(request.headers, "Host"); host && !host_allowed(*host, options_.bind_host))
        return refusal(400, "Invalid host header.");
    if (const std::string* origin = web::find_header(request.headers, "Origin");
        origin && !origin_allowed(*origin, options_.bind_host))
        return refusal(403, "Forbidden: requests from other sites are refused.");
    if (request.path != ENDPOINT) return refusal(404, "Not Found");
    if (request.method != "POST" && request.method != "DELETE") {
        auto res = refusal(405, "Method Not Allowed: this server offers no event stream; use POST.");
        res.set_header("Allow", "POST, DELETE");
        return res;
    }
    // Only the declared length can be checked here; handle checks the size actually received.
    if (request.content_length > options_.max_body_bytes) return too_large();
    if (request.method == "POST") {
        if (media_type(header_or_empty(request, "Content-Type")) != "application/json")
            return refusal(415, "Unsupported Media Type: the body must be application/json.");
        // An absent Accept header passes; only one that lists no JSON-compatible type is refused.
        if (const std::string* accept = web::find_header(request.headers, "Accept"); accept && !accepts_json(*accept))
            return refusal(406, "Not Acceptable: the client must accept application/json.");
    }
    return std::nullopt;
}

web::HttpResponse Transport::too_large() const {
    return refusal(413, "Payload Too Large: a request body may hold at most " +
                            std::to_string(options_.max_body_bytes) + " bytes.");
}

web::HttpResponse Transport::handle(const McpRequest& request) {
    if (auto refused = admit(request)) return std::move(*refused);
    // Covers a body whose size was never declared, such as a chunked one.
    if (request.body.size() > options_.max_body_bytes) return too_large();
    return request.method == "DELETE" ? handle_delete(request) : handle_post(request);
}

// The token must name an open session. Closing it erases its state at once, so a second DELETE
// with the same token gets 404. A successful close answers 200 with an empty body.
web::HttpResponse Transport::handle_delete(const McpRequest& request) {
    const std::string id = header_or_empty(request, SESSION_HEADER);
    if (id.empty()) return refusal(400, "Bad Request: Mcp-Session-Id header is required.");
    std::lock_guard lock(mutex_);
    if (sessions_.erase(id) == 0) return refusal(404, "Session not found.", SESSION_NOT_FOUND);
    web::HttpResponse res;
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    return res;
}

web::HttpResponse Transport::handle_post(const McpRequest& request) {
    // The order matters: body errors come first, then a lone initialize is served without a
    // session, and only after that is a session token required, so a client can always open its
    // first session.
    const jsonrpc::Body body = jsonrpc::parse_body(request.body);
    if (body.parse_error)
        return refusal(400, "Parse error: the body is not valid JSON.", jsonrpc::PARSE_ERROR);
    if (body.bad_batch)
        return refusal(400, "Invalid Request: a batch must hold from 1 to " + std::to_string(jsonrpc::MAX_BATCH) +
                                " messages.", jsonrpc::INVALID_REQUEST);
    // A lone malformed message is answered at HTTP 400 with its own id and code; inside a batch,
    // the same message goes through dispatch and is answered at 200 among the others.
    if (!body.batch && body.messages[0].kind == jsonrpc::Kind::INVALID) {
        const auto& m = body.messages[0];
        return json_answer(400, jsonrpc::error_response(m.id, m.error_code, m.error_message));
    }
    if (!body.batch && body.messages[0].kind == jsonrpc::Kind::REQUEST && body.messages[0].method == "initialize")
        return initialize(body.messages[0]);

    const std::string session_id = header_or_empty(request, SESSION_HEADER);
    if (session_id.empty()) return refusal(400, "Bad Request: Mcp-Session-Id header is required.");
    const auto negotiated = session_version(session_id);
    if (!negotiated) return refusal(404, "Session not found.", SESSION_NOT_FOUND);
    std::string version = *negotiated;
    // A version header overrides the session's negotiated version for this request only, provided
    // the server supports it.
    if (const std::string* sent = web::find_header(request.headers, VERSION_HEADER)) {
        if (!supported_version(*sent)) return refusal(400, "Bad Request: Unsupported protocol version: " + *sent + ".");
        version = *sent;
    }
    if (body.batch && !accepts_batches(version))
        return refusal(400, "Invalid Request: protocol version " + version + " does not accept batches.",
                       jsonrpc::INVALID_REQUEST);

    Json answers = Json::array();
    for (const auto& message : body.messages) {
        Json answer = dispatch(message, session_id);
        // Notifications and responses yield null and are dropped, so a batch's answer array can be
        // shorter than the batch.
        if (!answer.is_null()) answers.push_back(std::move(answer));
    }
    if (answers.empty()) {
        // Notifications and responses only: accepted, nothing to say.
        web::HttpResponse res;
        res.status = 202;
        return res;
    }
    // A lone message is answered as a single object, a batch as an array.
    return json_answer(200, body.batch ? answers : answers[0]);
}

// A missing or non-string protocolVersion is a JSON-RPC error at HTTP 200 and opens no session.
// Otherwise the version is negotiated, a session is opened with it, and the session's token is
// returned in SESSION_HEADER.
web::HttpResponse Transport::initialize(const jsonrpc::Message& message) {
    const auto requested = message.params.find("protocolVersion");
    if (requested == message.params.end() || !requested->is_string())
        return json_answer(200, jsonrpc::error_response(message.id, jsonrpc::INVALID_PARAMS,
                                                        "Invalid params: \"protocolVersion\" must be a string."));
    const std::string version = negotiate_version(requested->get<std::string>());
    const std::string id = open_session(version);
    Json result{{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", SERVER_NAME}, {"version", config::APP_VERSION}}},
                {"instructions", SERVER_INSTRUCTIONS}};
    auto res = json_answer(200, jsonrpc::result_response(message.id, std::move(result)));
    res.set_header(SESSION_HEADER, id);
    return res;
}

// Responses from the client are ignored, and notifications get no answer.
// notifications/initialized marks the session, if it still exists, and other notifications are
// dropped. Requests fall through to the method checks below, where an initialize can only have
// come inside a batch.
Json Transport::dispatch(const jsonrpc::Message& message, const std::string& session_id) {
    using jsonrpc::Kind;
    switch (message.kind) {
        case Kind::RESPONSE:
            return nullptr;
        case Kind::INVALID:
            return jsonrpc::error_response(message.id, message.error_code, message.error_message);
        case Kind::NOTIFICATION:
            if (message.method == "notifications/initialized") {
                std::lock_guard lock(mutex_);
                if (auto it = sessions_.find(session_id); it != sessions_.end()) it->second.initialized = true;
            }
            return nullptr;
        case Kind::REQUEST:
            break;
    }
    if (message.method == "ping") return jsonrpc::result_response(message.id, Json::object());
    if (message.method == "tools/list") return jsonrpc::result_response(message.id, tool_list_);
    if (message.method == "tools/call") return call_tool(message);
    if (message.method == "initialize")
        return jsonrpc::error_response(message.id, jsonrpc::INVALID_REQUEST,
                                       "Invalid Request: initialize must be sent alone, not in a batch.");
    return jsonrpc::error_response(message.id, jsonrpc::METHOD_NOT_FOUND, "Method not found: " + message.method);
}

// Protocol faults (no name, an unknown tool, arguments that are not an object) are JSON-RPC
// errors. A failure inside the tool is instead a normal result with isError true, carrying its
// message as text. Absent or null arguments become an empty object.
Json Transport::call_tool(const jsonrpc::Message& message) {
    const auto name = message.params.find("name");
    if (name == message.params.end() || !name->is_string())
        return jsonrpc::error_response(message.id, jsonrpc::INVALID_PARAMS, "Invalid params: \"name\" must be a string.");
    const ToolSpec* tool = find_tool(name->get<std::string>());
    if (!tool)
        return jsonrpc::error_response(message.id, jsonrpc::INVALID_PARAMS, "Unknown tool: " + name->get<std::string>());
    Json arguments = Json::object();
    if (const auto args = message.params.find("arguments"); args != message.params.end() && !args->is_null()) {
        if (!args->is_object())
            return jsonrpc::error_response(message.id, jsonrpc::INVALID_PARAMS,
                                           "Invalid params: \"arguments\" must be an object.");
        arguments = *args;
    }
    // Uses the engine given at construction, or the one from db::get_engine when none was given.
    const ToolOutcome outcome = mcp::call_tool(engine_ ? engine_ : db::get_engine(), *tool, arguments);
    if (!outcome.ok)
        return jsonrpc::result_response(message.id, Json{{"content", text_content(outcome.message)}, {"isError", true}});
    // The result is sent twice: serialised as text in content, and as structured data under a
    // result key.
    return jsonrpc::result_response(message.id, Json{{"content", text_content(jsonrpc::serialize(outcome.result))},
                                                     {"structuredContent", {{"result", outcome.result}}},
                                                     {"isError", false}});
}

// Each lookup stamps the session with the next counter value, so every use pushes it further from
// eviction.
std::optional<std::string> Transport::session_version(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    it->second.last_used = ++clock_;
    return it->second.version;
}

// The token is made before the lock is taken. Worked example: with a cap of 2 and sessions stamped
// 3 and 5, a new session evicts the one stamped 3 and takes the next counter value. The empty
// check ends the loop when max_sessions is 0, so at that cap one session is still kept.
std::string Transport::open_session(const std::string& version) {
    std::string id = security::generate_session_token();
    std::lock_guard lock(mutex_);
    // The least recently used session gives way to a new one past the cap.
    while (sessions_.size() >= options_.max_sessions && !sessions_.empty()) {
        auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.last_used < b.second.last_used;
        });
        sessions_.erase(oldest);
    }
    sessions_[id] = SessionState{version, false, ++clock_};
    return id;
}

}  // namespace corvalane::mcp
