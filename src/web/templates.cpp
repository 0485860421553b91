#include "web/templates.hpp"

#include <kainjow/mustache.hpp>

#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "core/resources.hpp"
#include "core/json_out.hpp"

namespace corvalane::web {

namespace {

using kainjow::mustache::data;
using kainjow::mustache::mustache;

const std::string PREFIX = "web/templates/";

// Converts the view data. Every value is moved into its place: set() and push_back() copy the
// finished subtree at every level above it, and a growing list copies its elements again.
data to_data(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::object: {
            data d{data::type::object};
            for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = to_data(it.value());
            return d;
        }
        case nlohmann::json::value_t::array: {
            // Empty placeholders first (cheap to copy while the list grows), then each value.
            data d{data::type::list};
            for (size_t i = 0; i < j.size(); ++i) d.push_back(data(false));
            auto& items = const_cast<kainjow::mustache::list&>(d.list_value());
            for (size_t i = 0; i < j.size(); ++i) items[i] = to_data(j[i]);
            return d;
        }
        case nlohmann::json::value_t::string:
            return data(j.get_ref<const std::string&>());
        case nlohmann::json::value_t::boolean:
            return data(j.get<bool>() ? data::type::bool_true : data::type::bool_false);
        case nlohmann::json::value_t::number_integer:
            return data(std::to_string(j.get<int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return data(std::to_string(j.get<uint64_t>()));
        case nlohmann::json::value_t::number_float:
            return data(json_out::format_double(j.get<double>()));
        default:
            return data(data::type::bool_false);
    }
}

std::unique_ptr<mustache> compile(const std::string& name) {
    auto text = resources::find(PREFIX + name);
    if (!text) throw std::runtime_error("Unknown template: " + name);
    auto m = std::make_unique<mustache>(std::string(*text));
    if (!m->is_valid()) throw std::runtime_error("Template " + name + " is malformed: " + m->error_message());
    return m;
}

// Compiled templates are kept per thread, so that rendering needs no lock.
mustache& compiled(const std::string& name) {
    thread_local std::unordered_map<std::string, std::unique_ptr<mustache>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, compile(name)).first;
    return *it->second;
}

}  // namespace

std::string render_template(const std::string& name, const nlohmann::json& view) {
    return compiled(name).render(to_data(view));
}

bool template_exists(const std::string& name) { return resources::find(PREFIX + name).has_value(); }

void check_templates() {
    for (auto path : resources::list(PREFIX)) {
        std::string name(path.substr(PREFIX.size()));
        if (name.size() > 5 && name.substr(name.size() - 5) == ".html") compile(name);
    }
}

}  // namespace corvalane::web
