#pragma once
#include <string>

namespace corvalane::app {
// Entry of the packaged program: runs "run" when started without arguments and shows
// start-up failures.
int launcher_main(int argc, char** argv);
// The text shown for a start-up failure, around the given details.
std::string startup_error_text(const std::string& details);
}  // namespace corvalane::app
