#include "web/templates.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/resources.hpp"
#include "core/text.hpp"
#include "web/mustache.hpp"
#include "web/navigation.hpp"

namespace corvalane::web {

namespace {

using nlohmann::json;

const std::string PREFIX = "web/templates/";
const std::string PARTIALS = "partials/";

// ---- partials ----------------------------------------------------------------------------------

using Arguments = std::vector<std::pair<std::string, std::string>>;

struct Include {
    std::string name;
    Arguments args;
    size_t end = 0;  // just past the closing "}}"
};

[[noreturn]] void fail(const std::vector<std::string>& chain, const std::string& message) {
    std::string where = chain.front();
    for (size_t i = 1; i < chain.size(); ++i) where += " > " + chain[i];
    throw std::runtime_error("Template " + where + ": " + message);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses the include tag whose name starts at `pos` (just after "{{>").
Include parse_include(std::string_view text, size_t pos, const std::vector<std::string>& chain) {
    Include inc;
    auto skip_spaces = [&] {
        while (pos < text.size() && is_space(text[pos])) ++pos;
    };
    skip_spaces();
    while (pos < text.size() && !is_space(text[pos]) && text[pos] != '}') inc.name += text[pos++];
    if (inc.name.empty()) fail(chain, "an include without a partial name");
    for (;;) {
        skip_spaces();
        if (pos >= text.size()) fail(chain, "the include of " + inc.name + " is not closed with }}");
        if (text.compare(pos, 2, "}}") == 0) {
            inc.end = pos + 2;
            return inc;
        }
        std::string key;
        while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_'))
            key += text[pos++];
        if (key.empty() || pos + 1 >= text.size() || text[pos] != '=' ||
            (text[pos + 1] != '"' && text[pos + 1] != '\''))
            fail(chain, "the include of " + inc.name + " has a malformed argument; write key=\"value\" or key='value'");
        const char quote = text[pos + 1];
        const size_t close = text.find(quote, pos + 2);
        if (close == std::string_view::npos) fail(chain, "the argument " + key + " of " + inc.name + " is not closed");
        for (const auto& [k, v] : inc.args)
            if (k == key) fail(chain, "the argument " + key + " is given twice to " + inc.name);
        inc.args.emplace_back(std::move(key), std::string(text.substr(pos + 2, close - pos - 2)));
        pos = close + 1;
    }
}

// The argument names a partial reads: the keys of its [[key]], [[#key]], [[^key]], [[/key]] and
// [[&key]] tags.
std::set<std::string> argument_names(std::string_view text) {
    std::set<std::string> names;
    for (size_t open = text.find("[["); open != std::string_view::npos; open = text.find("[[", open + 2)) {
        size_t p = open + 2;
        while (p < text.size() && text[p] == ' ') ++p;
        if (p < text.size() && (text[p] == '#' || text[p] == '^' || text[p] == '/' || text[p] == '&')) ++p;
        while (p < text.size() && text[p] == ' ') ++p;
        size_t end = p;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        size_t close = end;
        while (close < text.size() && text[close] == ' ') ++close;
        if (end > p && text.compare(close, 2, "]]") == 0) names.emplace(text.substr(p, end - p));
    }
    return names;
}

// The text without the lines that hold nothing but [[#key]], [[^key]], [[/key]] and [[! ]] tags:
// such a line leaves its tags and no empty line behind.
std::string drop_tag_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(pos, end - pos);
        std::string tags;
        bool only_tags = true;
        for (size_t p = 0; p < line.size() && only_tags;) {
            if (line[p] == ' ' || line[p] == '\t' || line[p] == '\r' || line[p] == '\n') {
                ++p;
            } else if (line.compare(p, 2, "[[") == 0 && p + 2 < line.size() &&
                       std::string_view("#^/!").find(line[p + 2]) != std::string_view::npos &&
                       line.find("]]", p) != std::string_view::npos) {
                const size_t close = line.find("]]", p) + 2;
                tags.append(line.substr(p, close - p));
                p = close;
            } else {
                only_tags = false;
            }
        }
        if (only_tags && !tags.empty())
            out += tags;
        else
            out.append(line);
        pos = end;
    }
    return out;
}

// The partial's text with its arguments filled in (the first, [[ ]] pass).
std::string fill_arguments(const std::string& name, std::string_view text, const Arguments& args,
                           const std::vector<std::string>& chain) {
    const auto known = argument_names(text);
    for (const auto& [key, value] : args)
        if (!known.count(key)) fail(chain, name + " takes no argument " + key);
    if (text.find("[[") == std::string_view::npos) return std::string(text);
    std::optional<Mustache> m;
    try {
        m.emplace(drop_tag_lines(text), "[[", "]]");
    } catch (const std::runtime_error& e) {
        fail(chain, std::string("the argument tags are malformed: ") + e.what());
    }
    json values = json::object();
    for (const auto& [key, value] : args)
        if (!value.empty()) values[key] = value;
    std::string out;
    m->render({&values}, out, false);
    // A leading comment over several lines leaves its line break behind.
    const size_t start = out.find_first_not_of("\r\n");
    return start == std::string::npos ? std::string() : out.substr(start);
}

std::string expand(std::string_view text, std::vector<std::string>& chain);

// The partial's text for one include: arguments filled in, its own includes expanded, without
// the newline that ends the file.
std::string include_text(const Include& inc, std::vector<std::string>& chain) {
    if (inc.name.compare(0, PARTIALS.size(), PARTIALS) != 0)
        fail(chain, "cannot include " + inc.name + ": only templates under " + PARTIALS + " are partials");
    auto text = resources::find(PREFIX + inc.name + ".html");
    if (!text) fail(chain, "unknown partial " + inc.name + " (there is no " + PREFIX + inc.name + ".html)");
    for (const auto& outer : chain)
        if (outer == inc.name) fail(chain, inc.name + " includes itself");
    if (static_cast<int>(chain.size()) > MAX_PARTIAL_DEPTH)
        fail(chain, "partials are nested more than " + std::to_string(MAX_PARTIAL_DEPTH) + " deep at " + inc.name);
    chain.push_back(inc.name);
    std::string body = expand(fill_arguments(inc.name, *text, inc.args, chain), chain);
    chain.pop_back();
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    return body;
}

// The text with every {{> partials/...}} replaced by the partial. Comments and triple mustaches
// are copied as they are.
std::string expand(std::string_view text, std::vector<std::string>& chain) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t open = text.find("{{", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        size_t p = open + 2;
        while (p < text.size() && text[p] == ' ') ++p;
        if (p < text.size() && (text[p] == '!' || text[p] == '{')) {
            const size_t close = text.find(text[p] == '!' ? "}}" : "}}}", p);
            const size_t stop = close == std::string_view::npos ? text.size() : close + (text[p] == '!' ? 2 : 3);
            out.append(text.substr(pos, stop - pos));
            pos = stop;
            continue;
        }
        if (p >= text.size() || text[p] != '>') {
            out.append(text.substr(pos, open + 2 - pos));
            pos = open + 2;
            continue;
        }
        out.append(text.substr(pos, open - pos));
        const Include inc = parse_include(text, p + 1, chain);
        out += include_text(inc, chain);
        pos = inc.end;
    }
}

// ---- compiling and rendering -------------------------------------------------------------------

bool is_partial(const std::string& name) { return name.compare(0, PARTIALS.size(), PARTIALS) == 0; }

// The template's text with its partials included. A partial on its own is checked as if it were
// included without arguments.
std::string expand_source(const std::string& name, std::string_view text) {
    std::vector<std::string> chain{name};
    return expand(is_partial(name) ? fill_arguments(name, text, {}, chain) : std::string(text), chain);
}

std::unique_ptr<Mustache> parse(const std::string& name, const std::string& source) {
    try {
        return std::make_unique<Mustache>(source);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("Template " + name + " is malformed: " + e.what());
    }
}

std::unique_ptr<Mustache> compile(const std::string& name) {
    return parse(name, expanded_template_source(name));
}

// Each template is compiled once per process and shared by every thread. Rendering only reads a
// compiled template, so threads render the same template at the same time without a lock.
std::shared_mutex cache_mutex;
std::unordered_map<std::string, std::unique_ptr<Mustache>> cache;

const Mustache& compiled(const std::string& name) {
    {
        std::shared_lock lock(cache_mutex);
        auto it = cache.find(name);
        if (it != cache.end()) return *it->second;
    }
    auto fresh = compile(name);  // outside the lock; a thread that compiled it first wins
    std::unique_lock lock(cache_mutex);
    return *cache.try_emplace(name, std::move(fresh)).first->second;
}

// The navigation lists of a page whose active entry is `key`, built once per process and shared
// by every page that renders with them. Keys outside the navigation table are built for each page
// (and not kept).
const json* navigation_data(const std::string& key, std::optional<json>& uncached) {
    static std::shared_mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<const json>> built;
    {
        std::shared_lock lock(mutex);
        if (auto it = built.find(key); it != built.end()) return it->second.get();
    }
    bool known = key.empty();
    for (const auto& e : navigation_entries()) known = known || e.key == key;
    if (!known) return &uncached.emplace(navigation_view(key));
    auto fresh = std::make_unique<const json>(navigation_view(key));
    std::unique_lock lock(mutex);
    return built.try_emplace(key, std::move(fresh)).first->second.get();
}

// The size of the page's last rendering, to reserve room for the next one at once.
std::shared_mutex size_mutex;
std::unordered_map<std::string, size_t> sizes;

size_t size_hint(const std::string& name) {
    std::shared_lock lock(size_mutex);
    auto it = sizes.find(name);
    return it == sizes.end() ? 32 * 1024 : it->second + it->second / 8;
}

void note_size(const std::string& name, size_t size) {
    {
        std::shared_lock lock(size_mutex);
        auto it = sizes.find(name);
        if (it != sizes.end() && it->second >= size) return;
    }
    std::unique_lock lock(size_mutex);
    auto& known = sizes[name];
    known = std::max(known, size);
}

// Stand for the page's text and title while the layout renders; the page is then rendered in the
// place of its text instead of being copied through the layout's values and its renderer.
constexpr std::string_view CONTENT_MARK = "\x01" "corvalane-page-content" "\x01";
constexpr std::string_view TITLE_MARK = "\x01" "corvalane-page-title" "\x01";

// The layout's text around a page, cut where the page's title and text go: each piece of text is
// followed by the mark that ended it (none after the last).
struct Frame {
    enum class Mark { none, title, content };
    std::vector<std::pair<std::string, Mark>> parts;
};

Frame cut_frame(std::string_view text) {
    Frame frame;
    for (;;) {
        const size_t title = text.find(TITLE_MARK), content = text.find(CONTENT_MARK);
        if (title == std::string_view::npos && content == std::string_view::npos) break;
        const bool is_title = title < content;
        const size_t at = is_title ? title : content;
        frame.parts.emplace_back(std::string(text.substr(0, at)), is_title ? Frame::Mark::title : Frame::Mark::content);
        text.remove_prefix(at + (is_title ? TITLE_MARK : CONTENT_MARK).size());
    }
    frame.parts.emplace_back(std::string(text), Frame::Mark::none);
    return frame;
}

// The layouts rendered lately, by their values (the page's title aside), so that the pages of one
// area for one user and form token share one rendering. Pages with a message are not kept.
constexpr size_t MAX_FRAMES = 32;
std::shared_mutex frame_mutex;
std::unordered_map<std::string, std::shared_ptr<const Frame>> frames;

std::shared_ptr<const Frame> kept_frame(const std::string& key) {
    std::shared_lock lock(frame_mutex);
    auto it = frames.find(key);
    return it == frames.end() ? nullptr : it->second;
}

void keep_frame(const std::string& key, std::shared_ptr<const Frame> frame) {
    std::unique_lock lock(frame_mutex);
    if (frames.size() >= MAX_FRAMES) frames.clear();
    frames.emplace(key, std::move(frame));
}

}  // namespace

std::string render_page(const std::string& name, const nlohmann::json& view, const SharedViews& shared) {
    // The navigation lists and the shared views sit beneath the page's own values in the lookup,
    // for the layout and for the pages that list the sections; they are not copied into either.
    std::optional<json> uncached;
    const json* nav = nullptr;
    std::string nav_key;
    if (auto it = view.find("active_nav"); it != view.end() && it->is_string()) {
        nav_key = it->get_ref<const std::string&>();
        nav = navigation_data(nav_key, uncached);
    }
    std::vector<const json*> scopes;
    if (nav) scopes.push_back(nav);

    // The layout reads the plain top-level values, the user and the request, and the page's text;
    // only the values it names are given to it (copied when the frame is rendered, not per page),
    // and it reads nothing else.
    const Mustache& layout = compiled(LAYOUT_TEMPLATE);
    static const std::set<std::string> layout_names = layout.names();
    auto read_by_layout = [&](const json::const_iterator& it) {
        if (it->is_array() || !layout_names.count(it.key())) return false;
        return !it->is_object() || it.key() == "current_user" || it.key() == "request";
    };
    auto layout_reads = [&](const char* name) {
        const auto it = view.find(name);
        return it != view.end() && read_by_layout(it);
    };
    const auto title_it = view.find("title");
    const bool has_title = title_it != view.end() && read_by_layout(title_it);
    const bool keep = !layout_reads("flash") && !layout_reads("error") && (!has_title || title_it->is_string());
    std::string title;
    if (keep && has_title) title = title_it->get<std::string>();

    // The layout, rendered once for all the pages with the same values (the title apart), then
    // the page in the place of its text, in one string.
    std::shared_ptr<const Frame> frame;
    std::string key;
    if (keep) {
        key = nav_key;
        for (auto it = view.begin(); it != view.end(); ++it) {
            if (!read_by_layout(it)) continue;
            key += '\n';
            key += it.key();
            if (it == title_it) continue;  // put in per page
            key += '=';
            key += it->dump();
        }
        frame = kept_frame(key);
    }
    if (!frame) {
        json shell = json::object();
        for (auto it = view.begin(); it != view.end(); ++it)
            if (read_by_layout(it)) shell[it.key()] = it.value();
        shell["content"] = std::string(CONTENT_MARK);
        if (keep && has_title) shell["title"] = std::string(TITLE_MARK);
        std::string text;
        scopes.push_back(&shell);
        layout.render(scopes, text);
        scopes.pop_back();
        frame = std::make_shared<const Frame>(cut_frame(text));
        if (keep) keep_frame(key, frame);
    }
    for (const auto& value : shared)
        if (value) scopes.push_back(value.get());
    scopes.push_back(&view);
    std::string out;
    out.reserve(size_hint(name));
    for (const auto& [text, mark] : frame->parts) {
        out += text;
        if (mark == Frame::Mark::title)
            text::append_html_escaped(out, title);  // as the layout's {{title}} writes it
        else if (mark == Frame::Mark::content)
            compiled(name).render(scopes, out);
    }
    note_size(name, out.size());
    return out;
}

std::string render_template(const std::string& name, const nlohmann::json& view) { return compiled(name).render(view); }

std::vector<std::string> render_templates(const std::vector<std::string>& names, const nlohmann::json& view,
                                          const SharedViews& shared) {
    std::vector<const json*> scopes;
    for (const auto& value : shared)
        if (value) scopes.push_back(value.get());
    scopes.push_back(&view);
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        std::string& text = out.emplace_back();
        compiled(name).render(scopes, text);
    }
    return out;
}

bool template_exists(const std::string& name) { return resources::find(PREFIX + name).has_value(); }

void check_templates() {
    for (auto path : resources::list(PREFIX)) {
        std::string name(path.substr(PREFIX.size()));
        if (name.size() > 5 && name.substr(name.size() - 5) == ".html") compiled(name);
    }
}

std::string expanded_template_source(const std::string& name) {
    auto text = resources::find(PREFIX + name);
    if (!text) throw std::runtime_error("Unknown template: " + name);
    return expand_source(name, *text);
}

std::string render_template_source(const std::string& name, const std::string& source, const nlohmann::json& view) {
    return parse(name, expand_source(name, source))->render(view);
}

}  // namespace corvalane::web
