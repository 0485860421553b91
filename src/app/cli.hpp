#pragma once

namespace corvalane::app {
// The command dispatcher of the "corvalane" program; returns the exit status.
int main_cli(int argc, char** argv);
}  // namespace corvalane::app
