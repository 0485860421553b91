/*
 * Entry point of the command-line program, delegating to main_cli.
 */
#include "app/cli.hpp"

int main(int argc, char** argv) { return corvalane::app::main_cli(argc, argv); }
