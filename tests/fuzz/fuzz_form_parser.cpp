// libFuzzer target: the form parser (URL-encoded and multipart) on arbitrary bytes cut into
// arbitrary pieces, under small limits, with checks of what any parse must give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/form_parser.hpp"

using corvalane::web::FormData;
using corvalane::web::FormLimits;
using corvalane::web::FormParser;
using corvalane::web::FormProblem;

namespace {

constexpr std::string_view TYPES[] = {
    "application/x-www-form-urlencoded",
    "multipart/form-data; boundary=XyZ",
    "multipart/form-data; boundary=\"a b\"",
    "multipart/form-data",
};

void check(const FormData& form, const FormLimits& limits) {
    if (!form.ok()) {
        // A refused form keeps nothing and says why.
        if (!form.fields.empty() || !form.files.empty() || form.problem_message.empty()) std::abort();
        return;
    }
    if (!form.problem_message.empty()) std::abort();
    size_t text = 0;
    for (const auto& [name, value] : form.fields) {
        if (name.size() > limits.max_field_bytes || value.size() > limits.max_field_bytes) std::abort();
        text += name.size() + value.size();
    }
    for (const auto& [name, file] : form.files) {
        if (file.content.size() > limits.max_file_bytes) std::abort();
        text += name.size();
    }
    if (text > limits.max_text_bytes) std::abort();
    if (form.fields.size() + form.files.size() > limits.max_fields) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the type and the piece size; the rest is the body.
    if (size < 1) return 0;
    const std::string_view type = TYPES[data[0] % 4];
    const size_t piece = 1 + (data[0] >> 2);
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    FormLimits limits;
    limits.max_field_bytes = 64;
    limits.max_text_bytes = 256;
    limits.max_file_bytes = 128;
    limits.max_fields = 8;

    auto whole_parser = FormParser::create(type, limits);
    auto cut_parser = FormParser::create(type, limits);
    if (!whole_parser || !cut_parser) std::abort();
    whole_parser->feed(body);
    const FormData whole = whole_parser->finish();
    for (size_t i = 0; i < body.size(); i += piece) cut_parser->feed(body.substr(i, piece));
    const FormData cut = cut_parser->finish();
    check(whole, limits);
    check(cut, limits);
    // However the body arrives, it reads the same.
    if (whole.problem != cut.problem || whole.fields != cut.fields || whole.files.size() != cut.files.size())
        std::abort();
    for (size_t i = 0; i < whole.files.size(); ++i) {
        if (whole.files[i].second.content != cut.files[i].second.content ||
            whole.files[i].second.filename != cut.files[i].second.filename)
            std::abort();
    }
    return 0;
}
