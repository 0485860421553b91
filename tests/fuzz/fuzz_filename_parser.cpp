// libFuzzer target: the filename parser on arbitrary bytes, with checks of its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scanners/filename_parser.hpp"

using corvalane::scanners::as_metadata_dict;
using corvalane::scanners::parse_filename;

// The fuzzer's bytes are viewed in place as a name of any content, NULs and invalid UTF-8
// included; each check below aborts on the first broken invariant, which libFuzzer reports as a
// crash for that input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view name(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_filename(name);
    if (parsed.original_filename != name) std::abort();
    // A version label, when present, is never empty and always starts with a lowercase 'v'.
    if (parsed.version_label && (parsed.version_label->empty() || (*parsed.version_label)[0] != 'v')) std::abort();
    if (parsed.version_number && *parsed.version_number < 0) std::abort();
    // A musical key is only accepted together with a tempo, so a key without a bpm breaks the
    // parse's rule.
    if (parsed.musical_key && !parsed.bpm) std::abort();
    if (parsed.bpm && (*parsed.bpm < 0 || *parsed.bpm > 999)) std::abort();
    // An asset hint and leftover raw tokens never appear together; when there are raw tokens, none
    // of them is empty.
    if (parsed.asset_hint && !parsed.raw_tokens.empty()) std::abort();
    for (const auto& t : parsed.raw_tokens) {
        if (t.empty()) std::abort();
    }
    auto dict = as_metadata_dict(parsed);
    // The dictionary has nine entries whatever the parse found, with fields left unset as well.
    if (dict.size() != 9) std::abort();
    return 0;
}
