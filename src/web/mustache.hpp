#pragma once
// The mustache renderer behind the page templates: a template is parsed once into a tree and
// rendered straight from the handlers' JSON view data, with no conversion of the data and no
// per-character work beyond escaping.
//
// What it reads, and how (the same rules the templates were written against):
//   {{name}}  {{a.b}}  {{.}}   a string or a number, HTML-escaped (& < > " ')
//   {{{name}}}  {{&name}}      the same, unescaped
//   {{#name}}...{{/name}}      skipped for false, null and an empty list; repeated for each item
//                              of a list; otherwise rendered once with the value on top
//   {{^name}}...{{/name}}      rendered when the value is missing, false, null or an empty list
//   {{! comment}}  {{=<% %>=}} a comment; a change of delimiters
// A name is looked up from the innermost value outwards; a dotted name must resolve whole in one
// value. true, false, null, objects and lists render nothing as variables. A line that holds a
// section tag and otherwise only spaces and tabs is dropped whole, line break included.
// Includes ({{> name}}) are expanded before parsing (see templates.hpp) and render nothing here.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvalane::web {

class Mustache {
public:
    // Parses the text with the given opening and closing delimiters; throws std::runtime_error
    // ("Unclosed tag at 12", "Unclosed section \"list\" at 3", "Unopened section \"x\" at 7",
    // "Invalid set delimiter tag at 0") for malformed text.
    explicit Mustache(std::string_view text, std::string_view open = "{{", std::string_view close = "}}");

    // Appends the rendering to `out`. `scopes` holds the values the names are looked up in,
    // outermost first; it must not be empty. Without `escape` variables are written as they are.
    void render(const std::vector<const nlohmann::json*>& scopes, std::string& out, bool escape = true) const;
    std::string render(const nlohmann::json& data) const;
    // Every name the template looks up, or the first part of a dotted one ("a" for "a.b").
    std::set<std::string> names() const;

    struct Node;

private:
    std::vector<Node> nodes_;
};

struct Mustache::Node {
    enum class Kind : unsigned char { text, newline, variable, unescaped, section, inverted };
    Kind kind = Kind::text;
    std::string text;                // the text, the line break, or the tag's name
    bool dotted = false;             // a name with a "." other than "." itself
    std::vector<std::string> parts;  // a dotted name's parts
    std::vector<Node> children;      // a section's content
};

}  // namespace corvalane::web
