/*
 * Reads form bodies piece by piece under size and count limits. FormParser::create picks a
 * URL-encoded or a multipart reader from the Content-Type. Both readers derive from Collector,
 * which holds the fields gathered so far and counts text bytes and fields; on the first limit or
 * syntax problem it clears everything and records one message. Callers feed body pieces of any
 * size, then call finish once to take the FormData. The multipart reader keeps a buffer with a
 * read position and a state, and holds back bytes that might begin a delimiter until the next
 * piece arrives.
 */
#include "web/form_parser.hpp"

#include "web/message.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace corvalane::web {

namespace {

// Appended to every message built by fail, but not to a route's own too_large_message.
constexpr const char* NOTHING_SAVED = " Nothing was saved.";
// A part's header block, and the room a multipart form needs around each part.
constexpr size_t MAX_PART_HEADER_BYTES = 8 * 1024;
// A per-part allowance for boundary lines and part headers, counted for at most 128 parts in
// max_body_bytes.
constexpr uint64_t PART_OVERHEAD_BYTES = 512;
// Boundaries are at most 70 characters long.
constexpr size_t MAX_BOUNDARY_LENGTH = 70;

bool iequals(std::string_view a, std::string_view b) { return header_name_equals(a, b); }

// Strips only spaces and tabs, the blanks that surround header values and parameters.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// -1 marks a byte that is not a hexadecimal digit; callers test for it instead of checking ranges
// themselves.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string too_much_text(const FormLimits& limits) {
    return "The form is too large: its fields may hold at most " + readable_size(limits.max_text_bytes) + " together.";
}

// A field's name as a message may quote it: at most 60 bytes, cut at a character boundary,
// control characters shown as "?".
std::string quoted_name(std::string_view name) {
    std::string out;
    size_t cut = name.size();
    // When byte 60 is a UTF-8 continuation byte (10xxxxxx), the cut moves back to the lead byte of
    // that character, so no character is split; "..." then marks the shortened name.
    if (cut > 60) {
        cut = 60;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    }
    for (size_t i = 0; i < cut; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out += (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    if (cut < name.size()) out += "...";
    return "'" + out + "'";
}

std::string with_thousands(uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits after it: 1234567 has
        // seven digits, so commas come before the digits at indexes 1 and 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The parameter of a header value such as `form-data; name="x"` or `multipart/form-data;
// boundary=y`, unquoted; absent when the header has no such parameter.
std::optional<std::string> header_parameter(std::string_view value, std::string_view wanted) {
    // Only text after the first ";" is searched, so the main value such as "form-data" is never
    // taken as a key.
    size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
        size_t eq = pos;
        while (eq < value.size() && value[eq] != '=' && value[eq] != ';') ++eq;
        const std::string_view key = trim(value.substr(pos, eq - pos));
        // A parameter with no "=" is skipped; the scan resumes at its ";" or stops at the end of
        // the value.
        if (eq >= value.size() || value[eq] == ';') {
            pos = eq;
            continue;
        }
        size_t v = eq + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        std::string result;
        size_t end = v;
        // A quoted value ends at the next unescaped quote, and a backslash makes the byte after it
        // literal, so a quoted a\"b yields a"b. An unclosed quote takes the rest of the value.
        if (v < value.size() && value[v] == '"') {
            end = v + 1;
            while (end < value.size() && value[end] != '"') {
                if (value[end] == '\\' && end + 1 < value.size()) ++end;
                result += value[end];
                ++end;
            }
            if (end < value.size()) ++end;  // the closing quote
            end = value.find(';', end);
        } else {
            end = value.find(';', v);
            result =
                std::string(trim(value.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v)));
        }
        // The first parameter with a matching key wins. A key such as "filename*" differs from
        // "filename", so it is not taken for it.
        if (iequals(key, wanted)) return result;
        pos = end;
    }
    return std::nullopt;
}

// What every form reader shares: the data collected so far, the limits and the first problem.
class Collector : public FormParser {
public:
    explicit Collector(const FormLimits& limits) : limits_(limits) {}

protected:
    bool failed() const { return !data_.ok(); }

    // Only the first problem is kept: later calls return at once. The collected fields and files
    // are discarded, so nothing of a refused form reaches the route.
    void fail(FormProblem problem, std::string message) {
        if (failed()) return;
        data_ = FormData{};
        data_.problem = problem;
        data_.problem_message = std::move(message) + NOTHING_SAVED;
    }
    void too_large(std::string message) { fail(FormProblem::TOO_LARGE, std::move(message)); }
    // A file over its limit: the route's own message when it has one, as it is.
    void file_too_large(std::string message) {
        // A route's own message replaces both the limit sentence and the NOTHING_SAVED ending.
        if (limits_.too_large_message.empty()) return too_large(std::move(message));
        if (failed()) return;
        data_ = FormData{};
        data_.problem = FormProblem::TOO_LARGE;
        data_.problem_message = limits_.too_large_message;
    }
    void malformed() { fail(FormProblem::MALFORMED, "The form could not be read."); }

    // Checks a growing field: its name, its value (a text value or a file's content) and the
    // form's text as a whole. False once a limit is passed.
    bool within_limits(std::string_view name, size_t value_bytes, bool is_file, std::string_view filename = {}) {
        // The checks run in order: name length, then the value against the file or field limit,
        // then the form's text total. A file's content counts only against max_file_bytes, and
        // only its name adds to the total. For example, with the 1 MB total and 1,040,000 bytes
        // already added, a new 10,000-byte value fails because 1,050,000 > 1,048,576.
        if (failed()) return false;
        if (name.size() > limits_.max_field_bytes) {
            too_large("A field name is too long: a name may hold at most " + readable_size(limits_.max_field_bytes) +
                      ".");
        } else if (is_file && value_bytes > limits_.max_file_bytes) {
            file_too_large("The file " + quoted_name(filename.empty() ? name : filename) +
                           " is too large: a file may hold at most " + readable_size(limits_.max_file_bytes) + ".");
        } else if (!is_file && value_bytes > limits_.max_field_bytes) {
            too_large("The field " + quoted_name(name) + " is too long: a field may hold at most " +
                      readable_size(limits_.max_field_bytes) + ".");
        } else if (text_bytes_ + name.size() + (is_file ? 0 : value_bytes) > limits_.max_text_bytes) {
            too_large(too_much_text(limits_));
        }
        return !failed();
    }

    // Counts one more field; false (and the problem) when there are too many.
    bool count_field() {
        if (failed()) return false;
        // The count is raised before the test, so with max_fields 1000 the 1001st field fails.
        if (++fields_ > limits_.max_fields) {
            too_large("The form has too many fields: it may have at most " + with_thousands(limits_.max_fields) + ".");
            return false;
        }
        return true;
    }

    void add_text(std::string name, std::string value) {
        if (failed()) return;
        // text_bytes_ grows only when a field is completed, so within_limits adds a growing field
        // on top of the finished ones.
        text_bytes_ += name.size() + value.size();
        data_.fields.emplace_back(std::move(name), std::move(value));
    }
    void add_file(std::string name, FormFile file) {
        if (failed()) return;
        text_bytes_ += name.size();
        data_.files.emplace_back(std::move(name), std::move(file));
    }

    const FormLimits limits_;
    FormData data_;

private:
    size_t text_bytes_ = 0;
    size_t fields_ = 0;
};

// application/x-www-form-urlencoded: name=value pairs joined by "&", "+" for a space and %XX
// for any byte. A "%" not followed by two hexadecimal digits stands for itself.
class UrlEncodedParser final : public Collector {
public:
    using Collector::Collector;

    // After a "%", one hex digit is stored and pending_ becomes 2, and a second digit completes
    // the byte, so "%2B" gives a literal "+". Any other byte first flushes the "%" and any stored
    // digit as text and is then handled as usual. So "%%20" gives "% ", and "%zz" stays "%zz".
    void feed(std::string_view data) override {
        for (char c : data) {
            if (failed()) return;
            if (pending_ > 0) {
                const int h = hex_value(c);
                if (h >= 0 && pending_ == 1) {
                    first_digit_ = c;
                    pending_ = 2;
                    continue;
                }
                if (h >= 0) {
                    pending_ = 0;
                    append(static_cast<char>(hex_value(first_digit_) * 16 + h));
                    continue;
                }
                flush_percent();
            }
            switch (c) {
                case '&':
                    end_pair();
                    break;
                // Only the first "=" divides name from value; later ones belong to the value, so
                // "a=b=c" gives a → "b=c".
                case '=':
                    if (in_value_)
                        append('=');
                    else
                        in_value_ = true;
                    break;
                // Only a bare "+" becomes a space; an escaped "%2B" does not reach this case.
                case '+':
                    append(' ');
                    break;
                case '%':
                    pending_ = 1;
                    break;
                default:
                    append(c);
            }
        }
    }

    // A trailing "%" or "%X" is kept as text before the last pair is closed.
    FormData finish() override {
        flush_percent();
        end_pair();
        return std::move(data_);
    }

private:
    void append(char c) {
        if (failed()) return;
        (in_value_ ? value_ : name_).push_back(c);
        // Limits are checked after each byte, so an oversize name or value fails one byte past its
        // limit and is never held in full.
        within_limits(name_, value_.size(), false);
    }

    // A "%" that turned out not to start an escape is kept as text, with the digit after it.
    void flush_percent() {
        const int pending = pending_;
        pending_ = 0;
        if (pending >= 1) append('%');
        if (pending == 2) append(first_digit_);
    }

    void end_pair() {
        // A pair with an empty name, such as "=x" or the gap in "a=1&&b=2", is dropped and does
        // not count as a field.
        if (!name_.empty() && count_field()) add_text(std::move(name_), std::move(value_));
        name_.clear();
        value_.clear();
        in_value_ = false;
    }

    std::string name_;
    std::string value_;
    bool in_value_ = false;
    int pending_ = 0;  // hexadecimal digits still owed to a "%": 0, or 1 and 2 while reading it
    char first_digit_ = 0;
};

// multipart/form-data: parts between "--boundary" lines, each with its own headers; a part with
// a file name or a content type of its own is a file, any other part a text field.
class MultipartParser final : public Collector {
public:
    MultipartParser(const FormLimits& limits, std::string_view boundary) : Collector(limits) {
        // A bad boundary fails at construction, so every later feed returns at once and finish
        // returns the MALFORMED form.
        if (boundary.empty() || boundary.size() > MAX_BOUNDARY_LENGTH) {
            malformed();
            return;
        }
        // The boundary "xyz" gives the delimiter "\r\n--xyz"; the line break before each later
        // boundary belongs to the delimiter, not to the part before it.
        delimiter_ = "\r\n--" + std::string(boundary);
        // The first boundary line has no line break before it; one is supplied so that every
        // delimiter looks the same.
        buffer_ = "\r\n";
    }

    void feed(std::string_view data) override {
        // Pieces that arrive after the closing delimiter are ignored.
        if (failed() || state_ == State::DONE || data.empty()) return;
        fed_ = true;
        buffer_.append(data);
        process();
        // Consumed bytes are dropped after each piece, so the buffer keeps only bytes not yet
        // settled: a possible partial delimiter, an unfinished header block or boundary padding.
        buffer_.erase(0, pos_);
        pos_ = 0;
    }

    FormData finish() override {
        // A body that was never fed gives an empty form with no problem. A body that ends before
        // the closing delimiter is malformed.
        if (!failed() && fed_ && state_ != State::DONE) malformed();
        return std::move(data_);
    }

private:
    enum class State { PREAMBLE, AFTER_DELIMITER, HEADERS, BODY, DONE };

    std::string_view rest() const { return std::string_view(buffer_).substr(pos_); }

    void process() {
        while (!failed() && state_ != State::DONE) {
            const std::string_view rest = this->rest();
            switch (state_) {
                case State::PREAMBLE: {
                    const size_t at = rest.find(delimiter_);
                    if (at == std::string_view::npos) {
                        // Only the end may still begin a delimiter; the preamble is dropped.
                        if (rest.size() >= delimiter_.size()) pos_ += rest.size() - delimiter_.size() + 1;
                        return;
                    }
                    pos_ += at + delimiter_.size();
                    state_ = State::AFTER_DELIMITER;
                    break;
                }
                case State::AFTER_DELIMITER: {
                    if (rest.size() < 2) return;
                    // "--" right after a delimiter closes the form, and the epilogue after it is
                    // never read.
                    if (rest.substr(0, 2) == "--") {
                        state_ = State::DONE;
                        return;
                    }
                    // Blanks may pad the boundary line before its line break.
                    size_t i = 0;
                    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
                    if (i + 2 > rest.size()) {
                        // The line break has not arrived yet; more than 256 bytes buffered without
                        // it is malformed, which bounds how much padding is held.
                        if (rest.size() > 256) malformed();
                        return;
                    }
                    if (rest.substr(i, 2) != "\r\n") return malformed();
                    pos_ += i + 2;
                    state_ = State::HEADERS;
                    break;
                }
                case State::HEADERS: {
                    size_t end;
                    size_t skip;
                    // A part with no headers has its blank line right after the boundary line, so
                    // its header block is empty and only those two bytes are skipped.
                    if (rest.substr(0, 2) == "\r\n") {
                        end = 0;
                        skip = 2;
                    } else {
                        end = rest.find("\r\n\r\n");
                        skip = 4;
                    }
                    if (end == std::string_view::npos) {
                        // The blank line has not arrived yet; more than 8 KB buffered without it
                        // is malformed.
                        if (rest.size() > MAX_PART_HEADER_BYTES) malformed();
                        return;
                    }
                    if (end > MAX_PART_HEADER_BYTES) return malformed();
                    begin_part(rest.substr(0, end));
                    pos_ += end + skip;
                    state_ = State::BODY;
                    break;
                }
                case State::BODY: {
                    const size_t at = rest.find(delimiter_);
                    if (at == std::string_view::npos) {
                        // Everything but a possible start of the delimiter belongs to the part.
                        if (rest.size() >= delimiter_.size()) {
                            // The same hold-back as in the preamble. Content is passed on in
                            // pieces, so its limits are checked as it grows.
                            const size_t take = rest.size() - delimiter_.size() + 1;
                            part_data(rest.substr(0, take));
                            pos_ += take;
                        }
                        return;
                    }
                    // The line break that ends a part's content is the start of the delimiter, so
                    // it is not kept in the value.
                    part_data(rest.substr(0, at));
                    end_part();
                    pos_ += at + delimiter_.size();
                    state_ = State::AFTER_DELIMITER;
                    break;
                }
                case State::DONE:
                    return;
            }
        }
    }

    void begin_part(std::string_view headers) {
        name_.clear();
        value_.clear();
        filename_.clear();
        content_type_.clear();
        bool has_disposition = false;
        size_t pos = 0;
        // A last line without CRLF ends at the end of the block, and pos then passes the size and
        // stops the loop; an empty block yields one empty line, which is skipped.
        while (pos <= headers.size()) {
            size_t end = headers.find("\r\n", pos);
            if (end == std::string_view::npos) end = headers.size();
            const std::string_view line = headers.substr(pos, end - pos);
            pos = end + 2;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view key = trim(line.substr(0, colon));
            const std::string_view value = trim(line.substr(colon + 1));
            if (iequals(key, "Content-Disposition")) {
                const size_t semi = value.find(';');
                // A disposition other than form-data, or one without a name, is ignored. If
                // several valid ones appear, the last one sets the name and the file name.
                if (!iequals(trim(value.substr(0, semi)), "form-data")) continue;
                auto name = header_parameter(value, "name");
                if (!name) continue;
                has_disposition = true;
                name_ = std::move(*name);
                filename_ = header_parameter(value, "filename").value_or("");
            } else if (iequals(key, "Content-Type")) {
                content_type_ = std::string(value);
            }
        }
        // A part without a field name is read past and dropped.
        keep_ = has_disposition;
        // A part with a content type but no file name is still a file, with an empty file name.
        is_file_ = !filename_.empty() || !content_type_.empty();
        // The zero-byte check tests the name before any content arrives. When count_field fails,
        // the parser has failed, so later calls for this part do nothing.
        if (keep_ && count_field()) within_limits(name_, 0, is_file_, filename_);
    }

    void part_data(std::string_view data) {
        if (!keep_ || failed() || data.empty()) return;
        // The new size is checked before appending, so an oversize value is never stored.
        if (within_limits(name_, value_.size() + data.size(), is_file_, filename_)) value_.append(data);
    }

    void end_part() {
        if (!keep_ || failed()) return;
        if (is_file_)
            add_file(std::move(name_), FormFile{std::move(filename_), std::move(content_type_), std::move(value_)});
        else
            add_text(std::move(name_), std::move(value_));
    }

    std::string delimiter_;
    std::string buffer_;
    size_t pos_ = 0;
    bool fed_ = false;
    State state_ = State::PREAMBLE;
    bool keep_ = false;
    bool is_file_ = false;
    std::string name_;
    std::string value_;
    std::string filename_;
    std::string content_type_;
};

}  // namespace

uint64_t FormLimits::max_body_bytes() const {
    if (max_body_bytes_override != 0) return max_body_bytes_override;
    // With the default limits: 3 × 1,048,576 + 65,536 + 512 × 128 + 65,536 = 3,342,336 bytes. The
    // factor 3 allows a "%XX" escape for every text byte.
    return 3 * static_cast<uint64_t>(max_text_bytes) + static_cast<uint64_t>(max_file_bytes) +
           PART_OVERHEAD_BYTES * static_cast<uint64_t>(std::min<size_t>(max_fields, 128)) + 64 * 1024;
}

std::unique_ptr<FormParser> FormParser::create(std::string_view content_type, const FormLimits& limits) {
    // Only the media type before ";" selects the reader. A multipart type without a boundary gets
    // an empty one, which its reader refuses as malformed.
    const std::string_view type = trim(content_type.substr(0, content_type.find(';')));
    if (iequals(type, "application/x-www-form-urlencoded")) return std::make_unique<UrlEncodedParser>(limits);
    if (iequals(type, "multipart/form-data"))
        return std::make_unique<MultipartParser>(limits, header_parameter(content_type, "boundary").value_or(""));
    return nullptr;
}

FormData parse_form(std::string_view content_type, std::string_view body, const FormLimits& limits) {
    auto parser = FormParser::create(content_type, limits);
    // Any type other than the two form encodings gives default FormData, with no fields and no
    // problem.
    if (!parser) return {};
    parser->feed(body);
    return parser->finish();
}

std::string form_too_large_message(const FormLimits& limits) {
    if (!limits.too_large_message.empty()) return limits.too_large_message;
    // A refusal of the body's size has no field to name, so it names the text limit.
    return too_much_text(limits) + NOTHING_SAVED;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the "%", so "50%" and a trailing "%4" are copied as they are.
        const int hi = (text[i] == '%' && i + 2 < text.size()) ? hex_value(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string readable_size(uint64_t bytes) {
    constexpr uint64_t KB = 1024;
    constexpr uint64_t MB = 1024 * 1024;
    // Larger units are used only for exact multiples: 65,536 gives "64 KB", 1,536 gives "1,536
    // bytes", 0 gives "0 bytes" and 1 gives "1 byte".
    if (bytes >= MB && bytes % MB == 0) return with_thousands(bytes / MB) + " MB";
    if (bytes >= KB && bytes % KB == 0) return with_thousands(bytes / KB) + " KB";
    return with_thousands(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace corvalane::web
