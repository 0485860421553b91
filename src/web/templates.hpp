#pragma once
// Page templates (mustache, logic-less): compiled once per thread from the embedded files under
// web/templates, fed with JSON view data built by the handlers.
#include <nlohmann/json.hpp>
#include <string>

namespace corvalane::web {

// Renders the named template ("auth/login.html") with the data; throws std::runtime_error for an
// unknown or malformed template.
std::string render_template(const std::string& name, const nlohmann::json& data);
// True when the template exists.
bool template_exists(const std::string& name);
// Checks that every embedded template compiles; throws on the first that does not.
void check_templates();

}  // namespace corvalane::web
