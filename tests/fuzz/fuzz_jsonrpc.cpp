// libFuzzer target: the tool server's JSON-RPC reading on arbitrary bytes, with checks of what
// any reading must give and of the answers built from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/jsonrpc.hpp"

namespace rpc = corvalane::mcp::jsonrpc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const rpc::Body body = rpc::parse_body(text);
    if (body.parse_error || body.bad_batch) {
        if (!body.messages.empty()) std::abort();
        return 0;
    }
    if (!body.batch && body.messages.size() != 1) std::abort();
    if (body.batch && (body.messages.empty() || body.messages.size() > rpc::MAX_BATCH)) std::abort();
    // Whatever parsed was nested no deeper than the limit.
    if (rpc::nesting_depth(text) > rpc::MAX_DEPTH) std::abort();
    for (const auto& m : body.messages) {
        switch (m.kind) {
            case rpc::Kind::REQUEST:
                if (!(m.id.is_string() || m.id.is_number_integer()) || !m.params.is_object()) std::abort();
                (void)rpc::serialize(rpc::result_response(m.id, m.params));
                break;
            case rpc::Kind::NOTIFICATION:
            case rpc::Kind::RESPONSE:
                if (!m.id.is_null()) std::abort();
                break;
            case rpc::Kind::INVALID:
                if (m.error_code != rpc::INVALID_REQUEST && m.error_code != rpc::INVALID_PARAMS) std::abort();
                if (!(m.id.is_null() || m.id.is_string() || m.id.is_number_integer())) std::abort();
                (void)rpc::serialize(rpc::error_response(m.id, m.error_code, m.error_message));
                break;
        }
    }
    return 0;
}
