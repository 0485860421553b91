#pragma once
// Page templates (mustache, logic-less): compiled once per process from the embedded files under
// web/templates, fed with JSON view data built by the handlers (web/mustache.hpp renders them).
//
// Partials: shared markup lives in web/templates/partials/ and is included by its path without
// ".html":
//     {{> partials/csrf_input}}
// An include is replaced by the partial's text when the including template is compiled, so a
// partial costs nothing when a page is rendered. It reads the page's data at the place where it
// stands, like any other part of the page (inside {{#list}} it sees the list item first).
// Partials may include partials, up to MAX_PARTIAL_DEPTH levels.
//
// Arguments: an include may carry arguments, key="value" or key='value', for the markup that
// differs from one use to the next (ids, names, labels):
//     {{> partials/form_field id="edit-bpm" name="bpm" label="BPM" value="{{project.bpm_text}}"}}
// They are filled in at the same time, by a first mustache pass over the partial with the
// delimiters [[ ]]: [[key]] is the argument's text as written (template source, not escaped, so
// it may hold {{tags}}), [[#key]]...[[/key]] and [[^key]]...[[/key]] keep their text when the
// argument is given or not given (an empty value counts as not given), and [[! ... ]] is a
// comment; a line that holds only such section and comment tags leaves no empty line. A partial
// therefore cannot hold "[[" as text.
//
// Compiling fails with std::runtime_error naming the template for an unknown partial, an include
// outside partials/, an argument that the partial never reads, a malformed include, and partials
// nested too deeply (or including themselves).
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalane::web {

inline constexpr int MAX_PARTIAL_DEPTH = 8;

// View values that outlive the request (ones remembered until the data changes), looked up beneath
// the page's own values instead of being copied into them. Each is an object whose keys the page's
// own data does not use.
using SharedViews = std::vector<std::shared_ptr<const nlohmann::json>>;

inline constexpr const char* LAYOUT_TEMPLATE = "layout.html";

namespace detail {
inline void add_view_fields(nlohmann::json::object_t&) {}
template <class V, class... Rest>
void add_view_fields(nlohmann::json::object_t& object, std::string_view key, V&& value, Rest&&... rest) {
    object.emplace(std::string(key), nlohmann::json(std::forward<V>(value)));
    add_view_fields(object, std::forward<Rest>(rest)...);
}
}  // namespace detail

// A view object from alternating keys and values, built in place:
//     view_object("name", a.name, "url", url)
// is {{"name", a.name}, {"url", url}} without the two-element array that the braces build for
// every key first (several times the allocations), for the items of lists built per request.
template <class... Args>
nlohmann::json view_object(Args&&... args) {
    static_assert(sizeof...(Args) % 2 == 0, "view_object takes keys and values in pairs");
    nlohmann::json out(nlohmann::json::value_t::object);
    detail::add_view_fields(out.get_ref<nlohmann::json::object_t&>(), std::forward<Args>(args)...);
    return out;
}

// Renders the page template into the layout: the page with the data, then the layout with the
// data's plain top-level values, "current_user", "request" and the page's text as "content". When
// the data names its "active_nav", both also read the lists of navigation_view() for it.
std::string render_page(const std::string& name, const nlohmann::json& data, const SharedViews& shared = {});
// Renders the named template ("auth/login.html") with the data; throws std::runtime_error for an
// unknown or malformed template.
std::string render_template(const std::string& name, const nlohmann::json& data);
// Renders several templates with the same data (and the shared views beneath it); one text per
// name, in order.
std::vector<std::string> render_templates(const std::vector<std::string>& names, const nlohmann::json& data,
                                          const SharedViews& shared = {});
// True when the template exists.
bool template_exists(const std::string& name);
// Checks that every embedded template compiles, partials included (each on its own, without
// arguments, and inside every template that includes it), and keeps them compiled; throws on the
// first that does not.
void check_templates();
// The named template's text with its partials included: the text the renderer parses. Throws as
// check_templates does.
std::string expanded_template_source(const std::string& name);
// Compiles the text as if it were the named template (partials included, same errors as
// check_templates) and renders it with the data; for tests of templates and partials.
std::string render_template_source(const std::string& name, const std::string& source, const nlohmann::json& data);

}  // namespace corvalane::web
