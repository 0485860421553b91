#pragma once
// Pieces of the web frame shared by the page areas.
#include <nlohmann/json.hpp>
#include <string>

#include "web/http.hpp"

namespace corvalane::web {

// The media type of a file name by its extension.
std::string media_type_for(const std::string& filename);

// Answers an HTTP error the way the error handler does: JSON {"detail"} unless the client
// accepts text/html, then "error.html".
void send_http_error(Request& req, int status, const std::string& detail);

}  // namespace corvalane::web
