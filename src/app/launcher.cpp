/*
 * The entry of the packaged program: it points closed standard streams at /dev/null, supplies
 * "run" when no arguments are given, and dispatches through the command line. Any exception that
 * escapes is shown as a start-up error, labelled with its demangled type name, in a message box on
 * Windows or else on standard error.
 */
#include "app/launcher.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <typeinfo>
#include <vector>

#include "app/cli.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace corvalane::app {

namespace {

// A windowed process may start without standard streams; point missing ones at the null device
// so that writes to them are discarded instead of failing.
void repair_standard_streams() {
    for (int fd : {1, 2}) {
        if (fcntl(fd, F_GETFD) == -1) {
            int null_fd = open("/dev/null", O_WRONLY);
            // If the descriptor was closed, open may return that very number, in which case it is
            // already in place and is kept.
            if (null_fd >= 0 && null_fd != fd) {
                dup2(null_fd, fd);
                close(null_fd);
            }
        }
    }
}

void show_startup_error(const std::string& details) {
    std::string text = startup_error_text(details);
#ifdef _WIN32
    std::wstring wide(text.begin(), text.end());
    if (MessageBoxW(nullptr, wide.c_str(), L"Corvalane - Startup Error", 0x10) != 0) return;
#endif
    if (fcntl(2, F_GETFD) != -1) std::cerr << text << std::flush;
}

}  // namespace

std::string startup_error_text(const std::string& details) {
    return "Corvalane failed to start.\n\n" + details +
           "\n\nA full log is written to %LOCALAPPDATA%\\Corvalane\\logs\\corvalane.log\n";
}

int launcher_main(int argc, char** argv) {
    repair_standard_streams();
    std::vector<char*> args(argv, argv + argc);
    // A writable static array, because the argument vector needs char* and outlives this scope.
    static char run_word[] = "run";
    if (argc <= 1) {
        args.resize(1);
        args.push_back(run_word);
    }
    try {
        return dispatch(static_cast<int>(args.size()), args.data());
    } catch (const std::exception& e) {
        int status = 0;
        // Turns the mangled type name into a readable one, for example "St13runtime_error" into
        // "std::runtime_error"; the mangled name is kept if this fails.
        char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        std::string type = status == 0 && name ? name : typeid(e).name();
        std::free(name);
        show_startup_error(type + ": " + e.what());
        return 1;
    }
}

}  // namespace corvalane::app
