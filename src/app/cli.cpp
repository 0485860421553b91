#include "app/cli.hpp"
namespace corvalane::app {
int main_cli(int, char**) { return 0; }
}
