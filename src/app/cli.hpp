#pragma once

namespace corvalane::app {
// Parses the arguments and runs one command; errors that end the command propagate.
int dispatch(int argc, char** argv);
// The command dispatcher of the "corvalane" program; returns the exit status; an error that ends a
// command is reported on standard error with status 1.
int main_cli(int argc, char** argv);
}  // namespace corvalane::app
