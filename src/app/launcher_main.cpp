/*
 * Entry point of the packaged program, delegating to launcher_main.
 */
#include "app/launcher.hpp"

int main(int argc, char** argv) { return corvalane::app::launcher_main(argc, argv); }
