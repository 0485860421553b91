#pragma once
// Posted forms, URL-encoded or multipart, read piece by piece as the body streams in and held to
// limits: a field that is too long, too many fields or too much text end the reading with one
// sentence saying what was too long, and nothing of the form is kept.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalane::web {

struct FormLimits {
    // One text field's value, and any field's name.
    size_t max_field_bytes = 64 * 1024;
    // The names and text values of all fields together.
    size_t max_text_bytes = 1024 * 1024;
    // One file's content.
    size_t max_file_bytes = 64 * 1024;
    // Fields and files together.
    size_t max_fields = 1000;
    // When not zero, the most body bytes a request may send, in place of the bound that follows
    // from the limits above.
    uint64_t max_body_bytes_override = 0;
    // When not empty, the message of a refusal for the size of the body or of a file, in place
    // of the message that names the limit.
    std::string too_large_message;

    // The most body bytes a form within these limits can take (URL-encoding makes one byte of
    // text three at most, a multipart form adds a little per part). Bodies over it are refused
    // before they are read.
    uint64_t max_body_bytes() const;
};

struct FormFile {
    std::string filename;
    std::string content_type;
    std::string content;
};

enum class FormProblem {
    NONE,
    TOO_LARGE,  // a limit was passed
    MALFORMED,  // the body is not a form of its declared kind
};

struct FormData {
    // Text fields and files, each in the order posted.
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, FormFile>> files;
    FormProblem problem = FormProblem::NONE;
    // One sentence for the user when there is a problem.
    std::string problem_message;

    bool ok() const { return problem == FormProblem::NONE; }
};

// Reads one form body. Feed the body in pieces of any size, then finish once.
class FormParser {
public:
    // The parser for a Content-Type, or null when the type is neither form encoding.
    static std::unique_ptr<FormParser> create(std::string_view content_type, const FormLimits& limits = {});
    virtual ~FormParser() = default;
    virtual void feed(std::string_view data) = 0;
    virtual FormData finish() = 0;
};

// The whole body at once; a body of another type gives an empty form.
FormData parse_form(std::string_view content_type, std::string_view body, const FormLimits& limits = {});

// The message for a body that is larger than any form within the limits.
std::string form_too_large_message(const FormLimits& limits);

// %XX escapes decoded (a "%" without two hexadecimal digits stays as it is); "+" stays a "+".
std::string percent_decode(std::string_view text);

// "64 KB", "1 MB", "100 bytes".
std::string readable_size(uint64_t bytes);

}  // namespace corvalane::web
