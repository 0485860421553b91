// The page renderer against the reference mustache library the templates were first written for:
// the same text for the same data, case by case and for every embedded template.
#include <gtest/gtest.h>

#include <kainjow/mustache.hpp>

#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_out.hpp"
#include "core/resources.hpp"
#include "web/mustache.hpp"
#include "web/templates.hpp"

namespace corvalane::web {
namespace {

using nlohmann::json;
namespace km = kainjow::mustache;

// The reference's data for a JSON value: numbers become their text, null becomes false.
km::data reference_data(const json& j) {
    // This builds the reference's view of the same JSON the renderer gets. Floats go through
    // json_out::format_double so 98.5 prints the same on both sides.
    switch (j.type()) {
        case json::value_t::object: {
            km::data d{km::data::type::object};
            for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), reference_data(it.value()));
            return d;
        }
        case json::value_t::array: {
            km::data d{km::data::type::list};
            for (const auto& item : j) d.push_back(reference_data(item));
            return d;
        }
        case json::value_t::string: return km::data(j.get<std::string>());
        case json::value_t::boolean: return km::data(j.get<bool>() ? km::data::type::bool_true : km::data::type::bool_false);
        case json::value_t::number_integer: return km::data(std::to_string(j.get<int64_t>()));
        case json::value_t::number_unsigned: return km::data(std::to_string(j.get<uint64_t>()));
        case json::value_t::number_float: return km::data(json_out::format_double(j.get<double>()));
        // This branch covers null and any other type, so {{nothing}} renders empty and
        // {{^nothing}} renders its content.
        default: return km::data(km::data::type::bool_false);
    }
}

// The reference's rendering, or "error: " and its message.
std::string reference(const std::string& source, const json& data) {
    km::mustache m(source);
    // Malformed templates compare as error strings, so the renderer's error message must equal the
    // reference's word for word.
    if (!m.is_valid()) return "error: " + m.error_message();
    return m.render(reference_data(data));
}

std::string ours(const std::string& source, const json& data) {
    // A malformed template throws runtime_error. Its message gets the same "error: " prefix so the
    // two outputs compare directly.
    try {
        return Mustache(source).render(data);
    } catch (const std::runtime_error& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(Mustache, RendersWhatTheReferenceRenders) {
    // big is the largest uint64, and text holds each character HTML escaping changes. The second
    // item has its own shadow while the first lacks one, so {{shadow}} inside the first item must
    // be looked up in the outer data.
    const json values = {
        {"text", "a <b> & \"c\" 'd'"},
        {"empty", ""},
        {"int", -42},
        {"big", 18446744073709551615ULL},
        {"real", 98.5},
        {"yes", true},
        {"no", false},
        {"nothing", nullptr},
        {"none", json::array()},
        {"blank", json::object()},
        {"words", {"one", "two"}},
        {"items", {{{"name", "first"}, {"n", 1}}, {{"name", "second"}, {"shadow", "inner"}}}},
        {"user", {{"name", "Mira"}, {"role", {{"title", "admin"}}}}},
        {"shadow", "outer"},
        {"name", "top"},
    };
    const std::vector<std::string> sources = {
        // variables
        "{{text}}|{{{text}}}|{{&text}}|{{ text }}|{{missing}}|{{empty}}",
        "{{int}} {{big}} {{real}} {{yes}} {{no}} {{nothing}} {{none}} {{blank}} {{words}} {{.}}",
        "{{user.name}} {{user.role.title}} {{user.missing}} {{user..name}} {{user.name.x}}",
        // sections over every kind of value
        "{{#yes}}Y{{/yes}}{{#no}}N{{/no}}{{#nothing}}0{{/nothing}}{{#none}}E{{/none}}{{#blank}}B{{/blank}}",
        "{{#text}}[{{.}}]{{/text}}{{#empty}}[{{.}}]{{/empty}}{{#int}}[{{.}}]{{/int}}{{#real}}[{{.}}]{{/real}}",
        "{{^yes}}Y{{/yes}}{{^no}}N{{.}}{{/no}}{{^nothing}}0{{/nothing}}{{^none}}E{{.}}{{/none}}{{^missing}}M{{/missing}}",
        "{{#words}}<{{.}}>{{/words}}{{#items}}{{name}}:{{n}}:{{shadow}}:{{text}};{{/items}}",
        "{{#user}}{{name}} {{role.title}} {{#role}}{{title}}/{{name}}{{/role}}{{/user}}",
        "{{#items}}{{user.name}}{{/items}} {{#user}}{{user.name}}{{/user}}",
        // lines that hold only section tags go, other lines stay
        "<ul>\n  {{#words}}\n  <li>{{.}}</li>\n  {{/words}}\n</ul>\n",
        "<ul>\n  {{#no}}\n  <li>x</li>\n  {{/no}}\n</ul>\n",
        "<ul>\n  {{^no}}\n  <li>x</li>\n  {{/no}}\n</ul>\n  {{#yes}}\n",
        "a\n  {{! a comment }}\n  {{missing}}\n\t{{#yes}}\t\n{{/yes}}\nb",
        "a\r\n  {{#yes}}\r\n  b\r\n  {{/yes}}\r\nc\rd",
        "{{#words}}\n{{empty}}\n{{/words}}\n",
        "{{#yes}}x{{/yes}}\n  {{#yes}}  {{/yes}}  \nz",
        "  {{#none}}\n  x\n  {{/none}}\n  {{^none}}\n  y\n  {{/none}}\n",
        // delimiters
        "{{=<% %>=}}<% text %> {{text}} <%={{ }}=%>{{text}}",
        "{{={{{ }}}=}}{{{text}}}",
        // malformed
        "{{#a}}", "{{/a}}", "{{#a}}{{/b}}", "{{#a}}{{#b}}{{/b}}", "x {{text", "{{= x =}}", "{{=a=}}",
        "{{#a}}{{#b}}{{/a}}{{/b}}", "{{{text}}", "",
    };
    // Each source is compared whole, errors included, with the source shown on failure.
    for (const auto& source : sources) EXPECT_EQ(ours(source, values), reference(source, values)) << source;
}

TEST(Mustache, NamesEveryValueItLooksUp) {
    // names() keeps only the first segment of a dotted name and leaves out "." and comments, as c
    // and h show.
    const Mustache m("{{a}} {{#b}}{{c.d}}{{.}}{{/b}}{{^e}}{{{f}}}{{&g}}{{/e}}{{! h }}");
    EXPECT_EQ(m.names(), (std::set<std::string>{"a", "b", "c", "e", "f", "g"}));
}

// Data that reaches every tag of a template: the names of its variables set to `leaf`, its
// sections to `section`, dotted names nested.
json data_for(const std::string& source, const json& leaf, const json& section) {
    // This matches {{x}}, {{{x}}} and {{#x}}, {{^x}} and {{&x}}, with optional blanks. Group 1 is
    // the sigil and group 2 the name. Closing tags, comments and delimiter changes do not match.
    static const std::regex tag(R"(\{\{\{?\s*([#^&]?)\s*([A-Za-z0-9_.]+)\s*\}?\}\})");
    json data = json::object();
    for (auto it = std::sregex_iterator(source.begin(), source.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::string sigil = (*it)[1], name = (*it)[2];
        // Names may contain '.', so {{.}} matches as "."; it is the current item, not a key to
        // set.
        if (name == ".") continue;
        json* at = &data;
        size_t start = 0;
        // Each dotted segment but the last becomes a nested object, replacing any leaf set there
        // earlier. For example, "user.role.title" yields user → role → title.
        for (size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1) {
            json& next = (*at)[name.substr(start, dot - start)];
            if (!next.is_object()) next = json::object();
            at = &next;
        }
        json& slot = (*at)[name.substr(start)];
        // The first use of a name decides its value: a name seen first as a variable keeps leaf
        // even if it later opens a section.
        if (slot.is_null()) slot = sigil.empty() || sigil == "&" ? leaf : section;
    }
    return data;
}

TEST(Mustache, EveryTemplateRendersAsTheReferenceDoes) {
    const std::string prefix = "web/templates/";
    int compared = 0;
    for (auto path : resources::list(prefix)) {
        const std::string name(path.substr(prefix.size()));
        // Only names ending in ".html" are rendered; other resources under the prefix are skipped.
        if (name.size() < 5 || name.substr(name.size() - 5) != ".html") continue;
        const std::string source = expanded_template_source(name);
        const json inner = data_for(source, "v <&> 'q'", true);
        // There are four data sets: nothing set, sections as two-item lists of fully set items,
        // number leaves with false sections, and empty-string leaves with empty-object sections.
        const std::vector<json> cases = {
            json::object(),
            data_for(source, "v <&> 'q'", json::array({inner, inner})),
            data_for(source, 7, false),
            data_for(source, "", json::object()),
        };
        for (const auto& data : cases) EXPECT_EQ(ours(source, data), reference(source, data)) << name;
        ++compared;
    }
    // This keeps the test from passing with nothing compared if the resource list comes back short
    // or empty.
    EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace corvalane::web
