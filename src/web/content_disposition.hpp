#pragma once
// The Content-Disposition header of a file sent to the browser.
#include <string>
#include <string_view>

namespace corvalane::web {

// A Content-Disposition value of the type ("inline", "attachment") naming the file twice: a plain
// ASCII fallback in quotes (`default_name` when nothing of the name is left), and the exact name
// in the UTF-8 extended form. No character of the name can end the header or the quoted string.
std::string content_disposition(std::string_view type, std::string_view name, std::string_view default_name);

}  // namespace corvalane::web
