#pragma once
// Runs an outside program from an argument vector (never through a shell) with a time-out,
// capturing its standard output and error output.
#include <chrono>
#include <string>
#include <vector>

namespace corvalane::audio {

struct ProcessOutput {
    std::string stdout_text;
    std::string stderr_text;
    // True when the program was killed because it ran past the time-out.
    bool timed_out = false;
    // The wait status from waitpid, or -1 when it could not be collected.
    int wait_status = -1;
};

// Each captured stream keeps at most its last this many bytes.
inline constexpr std::size_t MAX_CAPTURED_BYTES = 32u * 1024u * 1024u;

// argv[0] is the program's path (not searched on PATH). Standard input is /dev/null; no other
// descriptor of this process is inherited. Throws OSError when the program cannot be started.
ProcessOutput run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace corvalane::audio
