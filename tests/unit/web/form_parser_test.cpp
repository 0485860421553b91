// The form parser: what URL-encoded and multipart bodies read as, the same however the body is cut
// into pieces, and what each limit refuses (keeping nothing and naming what was too long).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "web/form_parser.hpp"

namespace corvalane::web {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* URLENCODED = "application/x-www-form-urlencoded";
// Every multipart body in these tests marks its parts with the boundary XyZ. part() writes each
// part as a "--XyZ" line, and the bodies close with "--XyZ--".
constexpr const char* MULTIPART = "multipart/form-data; boundary=XyZ";

// The body fed in pieces of `piece` bytes.
FormData parse_in_pieces(std::string_view type, std::string_view body, size_t piece, const FormLimits& limits = {}) {
    // create gives a null parser for a type it does not read, such as text/plain or
    // application/json. The default FormData returned here then stands for that refusal.
    auto parser = FormParser::create(type, limits);
    if (!parser) return {};
    // substr stops at the end of the body, so the last piece may be shorter: "abcde" in pieces of
    // 2 is fed as "ab", "cd", "e". An empty body feeds nothing, and only finish runs.
    for (size_t i = 0; i < body.size(); i += piece) parser->feed(body.substr(i, piece));
    return parser->finish();
}

// Parses in one piece and in every piece size up to 9, and checks that all agree.
FormData parse_all_ways(std::string_view type, std::string_view body, const FormLimits& limits = {}) {
    // The one-call parse is the baseline every split must match. Pieces of 1 to 9 bytes put cuts
    // inside "%XX" escapes, header lines and the "\r\n--XyZ" boundary.
    FormData whole = parse_form(type, body, limits);
    for (size_t piece = 1; piece <= 9; ++piece) {
        FormData cut = parse_in_pieces(type, body, piece, limits);
        EXPECT_EQ(cut.fields, whole.fields) << "pieces of " << piece << ": " << body;
        EXPECT_EQ(cut.problem, whole.problem) << "pieces of " << piece << ": " << body;
        EXPECT_EQ(cut.problem_message, whole.problem_message) << "pieces of " << piece;
        // Files are compared only by count here; callers check their contents on the whole-body
        // result.
        EXPECT_EQ(cut.files.size(), whole.files.size()) << "pieces of " << piece;
    }
    // Callers check the fields once on this result, since every split was shown to agree with it.
    return whole;
}

// One multipart part: a boundary line, a Content-Disposition header naming the field, then `extra`
// (further parameters, or more header lines after its own \r\n), a blank line, and the value ended
// by \r\n. For example, part("a", "1") gives "--XyZ\r\nContent-Disposition: form-data;
// name=\"a\"\r\n\r\n1\r\n".
std::string part(const std::string& name, const std::string& value, const std::string& extra = "") {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"" + extra + "\r\n\r\n" + value + "\r\n";
}

TEST(FormParser, UrlEncodedFieldsDecodeLikeABrowserSentThem) {
    // The cases cover the decoding rules. A + is a space, and %XX escapes decode byte by byte in
    // either case. Repeated names keep every value in order, and only the first = splits a pair.
    // Pairs with an empty name are dropped, and a broken escape stays as written.
    const std::vector<std::pair<std::string, Fields>> cases = {
        {"a=1&b=two+words", {{"a", "1"}, {"b", "two words"}}},
        {"title=%20Night%20&empty=", {{"title", " Night "}, {"empty", ""}}},
        {"n=%C3%B1%e2%82%ac", {{"n", "\xc3\xb1\xe2\x82\xac"}}},
        {"tag=a&tag=b&tag=", {{"tag", "a"}, {"tag", "b"}, {"tag", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"bare&x=1", {{"bare", ""}, {"x", "1"}}},
        {"&&=lost&a=1&", {{"a", "1"}}},
        {"p=100%&q=%zz&r=%4", {{"p", "100%"}, {"q", "%zz"}, {"r", "%4"}}},
        {"k%3Dey=v%26al", {{"k=ey", "v&al"}}},
        {"", {}},
    };
    for (const auto& [body, fields] : cases) {
        FormData form = parse_all_ways(URLENCODED, body);
        EXPECT_TRUE(form.ok()) << body;
        EXPECT_EQ(form.fields, fields) << body;
        EXPECT_TRUE(form.files.empty()) << body;
    }
}

TEST(FormParser, MultipartPartsAreTextFieldsOrFiles) {
    // The preamble before the first boundary and the epilogue after "--XyZ--" are skipped. "--XyZ"
    // inside a value does not start a line, so it is no boundary. A part with no name is dropped.
    const std::string body = "preamble to ignore\r\n" + part("csrf_token", "abc") +
                             part("notes", "line 1\r\nline 2 --XyZ not a boundary") + part("empty", "") +
                             part("upload", "a,b\r\n1,2\r\n", "; filename=\"data.csv\"\r\nContent-Type: text/csv") +
                             part("no_file", "", "; filename=\"\"\r\nContent-Type: application/octet-stream") +
                             "--XyZ\r\nContent-Disposition: form-data; name=\"quoted \\\"name\\\"\"\r\n\r\nq\r\n" +
                             "--XyZ\r\nContent-Type: text/plain\r\n\r\nno name, dropped\r\n" + "--XyZ--\r\nepilogue";
    FormData form = parse_all_ways(MULTIPART, body);
    ASSERT_TRUE(form.ok()) << form.problem_message;
    EXPECT_EQ(form.fields, (Fields{{"csrf_token", "abc"},
                                   {"notes", "line 1\r\nline 2 --XyZ not a boundary"},
                                   {"empty", ""},
                                   {"quoted \"name\"", "q"}}));
    // Only the two parts that carry a filename are files, in body order. "no_file" stays a file
    // with empty content even though its filename is empty.
    ASSERT_EQ(form.files.size(), 2u);
    EXPECT_EQ(form.files[0].first, "upload");
    EXPECT_EQ(form.files[0].second.filename, "data.csv");
    EXPECT_EQ(form.files[0].second.content_type, "text/csv");
    EXPECT_EQ(form.files[0].second.content, "a,b\r\n1,2\r\n");
    EXPECT_EQ(form.files[1].first, "no_file");
    EXPECT_EQ(form.files[1].second.content, "");

    // The boundary may be quoted, and the type written in any case.
    FormData quoted = parse_form("Multipart/Form-Data; charset=utf-8; boundary=\"XyZ\"", part("a", "1") + "--XyZ--");
    EXPECT_EQ(quoted.fields, (Fields{{"a", "1"}}));
}

TEST(FormParser, BrokenBodiesAndOtherTypesKeepNothing) {
    // Each body must be refused whole. The faults are: no boundary parameter, no closing
    // "--XyZ--", headers without the blank line, text after the boundary on its line, a 9000-byte
    // header line, and a boundary 71 characters long.
    const std::vector<std::pair<std::string, std::string>> broken = {
        {"multipart/form-data", part("a", "1") + "--XyZ--"},                     // no boundary
        {MULTIPART, part("a", "1")},                                             // never ends
        {MULTIPART, "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n"},  // headers cut off
        {MULTIPART, "--XyZjunk\r\n\r\n"},                                        // not a boundary line
        {MULTIPART, "--XyZ\r\n" + std::string(9000, 'h') + "\r\n\r\nx\r\n--XyZ--"},
        {"multipart/form-data; boundary=" + std::string(71, 'b'), "--" + std::string(71, 'b') + "--"},
    };
    for (const auto& [type, body] : broken) {
        FormData form = parse_all_ways(type, body);
        EXPECT_EQ(form.problem, FormProblem::MALFORMED) << body.substr(0, 60);
        EXPECT_EQ(form.problem_message, "The form could not be read. Nothing was saved.");
        EXPECT_TRUE(form.fields.empty());
    }
    // Types other than URL-encoded and multipart get no parser, and parse_form then yields no
    // fields.
    EXPECT_EQ(FormParser::create("text/plain"), nullptr);
    EXPECT_EQ(FormParser::create("application/json"), nullptr);
    EXPECT_TRUE(parse_form("text/plain", "csrf_token=abc").fields.empty());
    // An empty multipart body is an empty form.
    EXPECT_TRUE(parse_form(MULTIPART, "").ok());
}

TEST(FormParser, LimitsRefuseTheWholeFormAndSayWhatWasTooLong) {
    const FormLimits limits;  // 64 KB a field, 1 MB in all, 64 KB a file, 1,000 fields
    // at_limit is exactly 65,536 bytes and over is one byte more, so each limit is shown to be
    // inclusive.
    const std::string at_limit(64 * 1024, 'x');
    const std::string over(64 * 1024 + 1, 'x');
    // At the limits everything is kept.
    EXPECT_EQ(parse_form(URLENCODED, "notes=" + at_limit + "&a=1").fields.size(), 2u);
    EXPECT_TRUE(
        parse_form(MULTIPART, part("notes", at_limit) + part("f", at_limit, "; filename=\"a.txt\"") + "--XyZ--").ok());

    std::string seventeen_fields;
    // Each of the 17 values is 63,488 bytes, under the 64 KB field limit. Together they hold
    // 1,079,296 bytes, which exceeds 1 MB (1,048,576), so only the total limit refuses them.
    // Sixteen such fields would be 1,015,808 bytes.
    for (int i = 0; i < 17; ++i) seventeen_fields += "f" + std::to_string(i) + "=" + std::string(62 * 1024, 'y') + "&";
    std::string many;
    // These are 1,001 empty-valued fields, one over the 1,000 limit. The trailing & adds no field,
    // as the empty-pair case above shows.
    for (int i = 0; i < 1001; ++i) many += "a=&";
    struct Case {
        std::string what, type, body, message;
    };
    // Messages cut a long field name to 60 characters plus "...", and they print control
    // characters as "?", so %0A shows as "a?b". A file that is too large is named by its filename,
    // not its field name.
    const std::vector<Case> cases = {
        {"a field one byte too long", URLENCODED, "a=1&notes=" + over + "&b=2",
         "The field 'notes' is too long: a field may hold at most 64 KB. Nothing was saved."},
        {"the same in a multipart form", MULTIPART, part("a", "1") + part("notes", over) + "--XyZ--",
         "The field 'notes' is too long: a field may hold at most 64 KB. Nothing was saved."},
        {"a file too large", MULTIPART, part("upload", over, "; filename=\"big.csv\"") + "--XyZ--",
         "The file 'big.csv' is too large: a file may hold at most 64 KB. Nothing was saved."},
        {"a name too long", URLENCODED, over + "=1",
         "A field name is too long: a name may hold at most 64 KB. Nothing was saved."},
        {"too much text in all", URLENCODED, seventeen_fields,
         "The form is too large: its fields may hold at most 1 MB together. Nothing was saved."},
        {"too many fields", URLENCODED, many,
         "The form has too many fields: it may have at most 1,000. Nothing was saved."},
        {"a long name quoted short", URLENCODED, std::string(100, 'n') + "=" + over,
         "The field '" + std::string(60, 'n') + "...' is too long: a field may hold at most 64 KB. Nothing was saved."},
        {"control characters in a name", URLENCODED, "a%0Ab=" + over,
         "The field 'a?b' is too long: a field may hold at most 64 KB. Nothing was saved."},
    };
    for (const auto& c : cases) {
        // Whichever piece split hits the limit, the refusal leaves both fields and files empty.
        FormData form = parse_all_ways(c.type, c.body, limits);
        EXPECT_EQ(form.problem, FormProblem::TOO_LARGE) << c.what;
        EXPECT_EQ(form.problem_message, c.message) << c.what;
        EXPECT_TRUE(form.fields.empty()) << c.what;
        EXPECT_TRUE(form.files.empty()) << c.what;
    }
    // A route that takes larger files says so in its own limits.
    FormLimits uploads;
    // Raising only max_file_bytes to 10 MB lets the one-byte-over file through. max_body_bytes
    // grows with it and stays above one such file plus three times the text limit.
    uploads.max_file_bytes = 10 * 1024 * 1024;
    EXPECT_TRUE(parse_form(MULTIPART, part("upload", over, "; filename=\"big.csv\"") + "--XyZ--", uploads).ok());
    EXPECT_GT(uploads.max_body_bytes(), uploads.max_file_bytes + 3 * uploads.max_text_bytes);
}

TEST(FormParser, ReadableSizesPathDecodingAndTheBodyLimit) {
    // Unlike form fields, percent_decode keeps + as it is, and broken escapes and a trailing %
    // stay as written.
    EXPECT_EQ(percent_decode("/a%20b%2Fc+d%zz%4%"), "/a b/c+d%zz%4%");
    EXPECT_EQ(readable_size(64 * 1024), "64 KB");
    EXPECT_EQ(readable_size(1024 * 1024), "1 MB");
    // Whole KB and MB counts get their unit with thousands separators. 1000 is not a multiple of
    // 1024, so it stays in bytes, and 1 is singular.
    EXPECT_EQ(readable_size(2048 * 1024 * 1024ull), "2,048 MB");
    EXPECT_EQ(readable_size(1000), "1,000 bytes");
    EXPECT_EQ(readable_size(1), "1 byte");
    // {} is the default FormLimits, so the message quotes the default 1 MB total.
    EXPECT_EQ(form_too_large_message({}),
              "The form is too large: its fields may hold at most 1 MB together. Nothing was saved.");
    // A body that URL-encodes a full form of text fits; three times as much does not.
    const FormLimits limits;
    // URL-encoding a byte as %XX triples it, so the body limit must admit three times the text
    // limit. The upper bound keeps it under four times.
    EXPECT_GE(limits.max_body_bytes(), 3u * limits.max_text_bytes);
    EXPECT_LT(limits.max_body_bytes(), 4u * limits.max_text_bytes);
}

}  // namespace
}  // namespace corvalane::web
