#include "app/launcher.hpp"
#include "app/cli.hpp"
namespace corvalane::app {
int launcher_main(int argc, char** argv) { return main_cli(argc, argv); }
std::string startup_error_text(const std::string& d) { return d; }
}
