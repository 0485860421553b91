/*
 * Parses mustache text once into a tree of Nodes and renders that tree against a stack of JSON
 * values. The constructor keeps a stack of open sections, and each new node goes to the children
 * of the top one. Plain text is flushed into a node before every tag or line break, and each line
 * break gets its own node so rendering can drop lines that held only section tags. Renderer walks
 * the tree, pushing one scope per section or list item, and names() walks it without data.
 */
#include "web/mustache.hpp"

#include <cctype>
#include <stdexcept>
#include <utility>

#include "core/json_out.hpp"
#include "core/text.hpp"

namespace corvalane::web {

namespace {

using nlohmann::json;
using Node = Mustache::Node;

using text::trim;

// "a.b.c" -> a, b, c; an empty part between two dots counts, a trailing one does not.
std::vector<std::string> split_name(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < name.size()) {
        const size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(name.substr(start));
            break;
        }
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

bool valid_delimiter(std::string_view d) {
    for (char c : d)
        if (c == '=' || std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// "=<% %>=" -> "<%", "%>"
bool parse_delimiters(const std::string& tag, std::string& open, std::string& close) {
    // The trimmed tag starts with '=' (the constructor checks this), so "=a b=" is the shortest
    // valid form. Both '=' are stripped and the rest is split at the first space, so "=<%  %>="
    // gives "<%" and "%>"; find_first_not_of skips the extra spaces.
    if (tag.size() < 5 || tag.back() != '=') return false;
    const std::string inner = trim(std::string_view(tag).substr(1, tag.size() - 2));
    const size_t space = inner.find(' ');
    if (space == std::string::npos) return false;
    const size_t next = inner.find_first_not_of(' ', space + 1);
    if (next == std::string::npos) return false;
    std::string o = inner.substr(0, space), c = inner.substr(next);
    if (!valid_delimiter(o) || !valid_delimiter(c)) return false;
    open = std::move(o);
    close = std::move(c);
    return true;
}

Node named(Node::Kind kind, std::string name) {
    Node node;
    node.kind = kind;
    // "." alone means the innermost scope and is never split; any other name with a dot is split
    // once here, at parse time.
    node.dotted = name != "." && name.find('.') != std::string::npos;
    if (node.dotted) node.parts = split_name(name);
    node.text = std::move(name);
    return node;
}

// Only false, null, an empty array and the remaining non-data types are falsy; an empty string, an
// empty object and the number 0 all count as true.
bool is_falsy(const json& v) {
    switch (v.type()) {
        case json::value_t::boolean: return !v.get<bool>();
        case json::value_t::array: return v.empty();
        case json::value_t::object:
        case json::value_t::string:
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return false;
        default: return true;  // null, and what JSON cannot hold
    }
}

// Holds the state of one render. scopes is its own copy of the caller's list, used as a stack.
// line_start is the index in out where the current output line began, and section_on_line is set
// once a section tag has been met on that line.
struct Renderer {
    std::vector<const json*> scopes;
    std::string& out;
    bool escape;
    size_t line_start;
    bool section_on_line = false;

    const json* member(const json* v, const std::string& key) const {
        if (!v->is_object()) return nullptr;
        const auto it = v->find(key);
        return it == v->end() ? nullptr : &*it;
    }

    // A plain name takes the first scope, from the innermost outwards, that has it as a key. A
    // dotted name must resolve every part inside one scope, or the next outer scope is tried: with
    // scopes [{a:{b:1}}, {a:{}}], "a.b" fails in {a:{}} and yields 1 from the outer scope.
    const json* lookup(const Node& n) const {
        if (n.text.size() == 1 && n.text[0] == '.') return scopes.back();
        for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
            if (!n.dotted) {
                if (const json* v = member(*s, n.text)) return v;
                continue;
            }
            const json* v = *s;
            for (const auto& part : n.parts)
                if (!(v = member(v, part))) break;
            if (v) return v;
        }
        return nullptr;
    }

    void write(const json& v, bool escaped) {
        switch (v.type()) {
            case json::value_t::string: {
                const auto& s = v.get_ref<const std::string&>();
                if (escaped)
                    text::append_html_escaped(out, s);
                else
                    out += s;
                break;
            }
            case json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
            case json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
            case json::value_t::number_float: out += json_out::format_double(v.get<double>()); break;
            default: break;
        }
    }

    // The line so far holds nothing but spaces and tabs.
    bool line_is_blank() const {
        for (size_t i = line_start; i < out.size(); ++i)
            if (out[i] != ' ' && out[i] != '\t') return false;
        return true;
    }

    // A line that held a section tag and nothing else is dropped with its line break.
    void end_line(const std::string* line_break) {
        // When a section tag was on this line and the output since line_start is only spaces or
        // tabs, the output is cut back to line_start, so "  {{#a}}\n" leaves nothing, indentation
        // included. Otherwise the break is written if there is one; render passes null to settle a
        // last line that has no break.
        if (section_on_line && line_is_blank())
            out.resize(line_start);
        else if (line_break)
            out += *line_break;
        line_start = out.size();
        section_on_line = false;
    }

    void section(const Node& n, const json* v) {
        // Only a non-empty array repeats. An empty array reaches the single pass below, which is
        // how an inverted section over [] renders once with [] as its scope. The flag is set
        // before and after the children because the opening and closing tags each sit on whatever
        // line is current at that moment.
        if (v && v->is_array() && !v->empty()) {
            for (const auto& item : *v) {
                section_on_line = true;
                scopes.push_back(&item);
                walk(n.children);
                scopes.pop_back();
                section_on_line = true;
            }
            return;
        }
        section_on_line = true;
        if (v) scopes.push_back(v);
        walk(n.children);
        if (v) scopes.pop_back();
        section_on_line = true;
    }

    void walk(const std::vector<Node>& nodes) {
        for (const auto& n : nodes) {
            switch (n.kind) {
                case Node::Kind::text: out += n.text; break;
                case Node::Kind::newline: end_line(&n.text); break;
                case Node::Kind::variable:
                case Node::Kind::unescaped:
                    if (const json* v = lookup(n)) write(*v, escape && n.kind == Node::Kind::variable);
                    break;
                case Node::Kind::section:
                    if (const json* v = lookup(n); v && !is_falsy(*v)) section(n, v);
                    break;
                case Node::Kind::inverted:
                    if (const json* v = lookup(n); !v || is_falsy(*v)) section(n, v);
                    break;
            }
        }
    }
};

}  // namespace

Mustache::Mustache(std::string_view input, std::string_view open_delimiter, std::string_view close_delimiter) {
    std::string open(open_delimiter), close(close_delimiter);
    bool braces = open == "{{" && close == "}}";
    struct Open {
        std::vector<Node>* nodes;
        std::string name;
        size_t position;
    };
    // The root entry stands for the top level and is never popped: a closing tag with only the
    // root left throws.
    std::vector<Open> sections{{&nodes_, "", 0}};
    // The first section that is closed by another name or not at all, by position.
    size_t bad_position = std::string::npos;
    std::string bad_name;
    // Keeps the open section with the smallest position, so the error names the first bad section
    // in the text rather than the last one detected.
    auto unclosed = [&](const Open& s) {
        if (s.position < bad_position) {
            bad_position = s.position;
            bad_name = s.name;
        }
    };
    auto fail = [](const std::string& message, size_t at) {
        throw std::runtime_error(message + " at " + std::to_string(at));
    };

    std::string text;
    auto flush = [&] {
        if (text.empty()) return;
        Node node;
        node.text = std::move(text);
        sections.back().nodes->push_back(std::move(node));
        text.clear();
    };

    const size_t n = input.size();
    for (size_t pos = 0; pos < n;) {
        if (input.compare(pos, open.size(), open) != 0) {
            if (input[pos] == '\r' || input[pos] == '\n') {
                flush();
                const size_t length = input[pos] == '\r' && pos + 1 < n && input[pos + 1] == '\n' ? 2 : 1;
                Node node;
                node.kind = Node::Kind::newline;
                node.text = std::string(input.substr(pos, length));
                sections.back().nodes->push_back(std::move(node));
                pos += length;
            } else {
                text += input[pos++];
            }
            continue;
        }
        flush();
        const size_t tag_start = pos;
        size_t contents = pos + open.size();
        // With the default braces, an opening "{{" followed directly by "{" starts a triple tag,
        // which is closed by "}}}".
        const bool triple = braces && tag_start != n - 2 && contents < n && input[contents] == open[0];
        const std::string closing = triple ? "}}}" : close;
        if (triple) ++contents;
        const size_t tag_end = input.find(closing, contents);
        if (tag_end == std::string_view::npos) fail("Unclosed tag", tag_start);
        const std::string body = trim(input.substr(contents, tag_end - contents));
        pos = tag_end + closing.size();

        if (!body.empty() && body[0] == '=') {
            if (!parse_delimiters(body, open, close)) fail("Invalid set delimiter tag", tag_start);
            braces = open == "{{" && close == "}}";
            continue;
        }
        if (triple) {
            sections.back().nodes->push_back(named(Node::Kind::unescaped, body));
            continue;
        }
        const char sigil = body.empty() ? '\0' : body[0];
        const std::string name = sigil == '\0' ? std::string() : trim(std::string_view(body).substr(1));
        switch (sigil) {
            case '#':
            case '^': {
                // Only the vector of the top entry ever grows, so the pointer to the new node's
                // children stays valid while the section is open; its parent vector gets no more
                // nodes until this section closes.
                auto& nodes = *sections.back().nodes;
                nodes.push_back(named(sigil == '#' ? Node::Kind::section : Node::Kind::inverted, name));
                sections.push_back({&nodes.back().children, name, tag_start});
                break;
            }
            case '/':
                if (sections.size() == 1) fail("Unopened section \"" + name + "\"", tag_start);
                // A mismatched closing tag still closes the innermost section and parsing goes on;
                // the mismatch is reported only once the whole text is read.
                if (sections.back().name != name) unclosed(sections.back());
                sections.pop_back();
                break;
            case '&': sections.back().nodes->push_back(named(Node::Kind::unescaped, name)); break;
            case '!':  // a comment
            case '>':  // includes are expanded before parsing
                break;
            default: sections.back().nodes->push_back(named(Node::Kind::variable, body)); break;
        }
    }
    flush();
    for (size_t i = 1; i < sections.size(); ++i) unclosed(sections[i]);
    if (bad_position != std::string::npos) fail("Unclosed section \"" + bad_name + "\"", bad_position);
}

void Mustache::render(const std::vector<const json*>& scopes, std::string& out, bool escape) const {
    // line_start begins at the current end of out, so text already in out never counts toward a
    // blank line.
    Renderer r{scopes, out, escape, out.size()};
    r.walk(nodes_);
    r.end_line(nullptr);
}

std::set<std::string> Mustache::names() const {
    std::set<std::string> out;
    // Visits the tree depth first with an explicit stack; the order does not matter because the
    // result is a set. Section names count too, while "." is skipped.
    std::vector<const std::vector<Node>*> pending{&nodes_};
    while (!pending.empty()) {
        const auto* nodes = pending.back();
        pending.pop_back();
        for (const auto& n : *nodes) {
            if (n.kind == Node::Kind::text || n.kind == Node::Kind::newline || n.text == ".") continue;
            out.insert(n.dotted ? (n.parts.empty() ? std::string() : n.parts.front()) : n.text);
            if (!n.children.empty()) pending.push_back(&n.children);
        }
    }
    return out;
}

std::string Mustache::render(const json& data) const {
    std::string out;
    render({&data}, out);
    return out;
}

}  // namespace corvalane::web
