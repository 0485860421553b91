/*
 * Runs a program from an argument list with posix_spawn, which neither uses a shell nor searches
 * the executable search path, so argv[0] must be a path. Standard input reads /dev/null, while
 * output and errors go to two pipes that a poll loop drains until both close or the time-out
 * passes. Each stream keeps only its last MAX_CAPTURED_BYTES. The child then gets the rest of the
 * time-out to exit; otherwise it is killed with SIGKILL and reaped, so no zombie stays behind.
 */
#include "audio/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/errors.hpp"

// Passed to posix_spawn, so the child inherits this process's environment.
extern char** environ;

namespace corvalane::audio {
namespace {

// Owns both pipe ends; close_end marks an end -1, so closing twice and the destructor are
// harmless.
struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() { close_both(); }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void close_both() {
        close_end(0);
        close_end(1);
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

void append_capped(std::string& buffer, const char* data, std::size_t n) {
    buffer.append(data, n);
    // Trimming only once the buffer passes twice the cap keeps the erases rare; trim_to_cap
    // applies the exact cap at the end.
    if (buffer.size() > 2 * MAX_CAPTURED_BYTES) buffer.erase(0, buffer.size() - MAX_CAPTURED_BYTES);
}

void trim_to_cap(std::string& buffer) {
    if (buffer.size() > MAX_CAPTURED_BYTES) buffer.erase(0, buffer.size() - MAX_CAPTURED_BYTES);
}

}  // namespace

ProcessOutput run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    if (argv.empty()) throw OSError("No program given to run.");
    Pipe out, err;
    // O_CLOEXEC keeps these ends out of other programs; in the child, dup2 gives descriptors 1 and
    // 2 without that flag.
    if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
        throw OSError(std::string("Could not create a pipe: ") + std::strerror(errno));
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
    // The child keeps only descriptors 0 to 2.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t empty_mask, defaults;
    sigemptyset(&empty_mask);
    sigemptyset(&defaults);
    // The child starts with no blocked signals, and these signals at their defaults, whatever this
    // process set for itself.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0) throw OSError("[Errno " + std::to_string(rc) + "] " + std::strerror(rc) + ": '" + argv[0] + "'");
    // Without the parent's write ends closed, the reads would never see end-of-file after the
    // child exits.
    out.close_end(1);
    err.close_end(1);

    ProcessOutput result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto remaining_ms = [&]() -> long long {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? left.count() : 0;
    };

    char buffer[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        long long left = remaining_ms();
        if (left == 0) {
            result.timed_out = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        Pipe* owners[2];
        for (Pipe* p : {&out, &err}) {
            if (p->fd[0] >= 0) {
                fds[count] = pollfd{p->fd[0], POLLIN, 0};
                owners[count++] = p;
            }
        }
        // Each wait lasts at most one second and never past the deadline.
        int ready = ::poll(fds, count, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                append_capped(owners[i] == &out ? result.stdout_text : result.stderr_text, buffer,
                              static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                owners[i]->close_end(0);
            }
        }
    }
    trim_to_cap(result.stdout_text);
    trim_to_cap(result.stderr_text);

    // The program may still run after closing its output; it gets the rest of the time-out.
    while (!result.timed_out) {
        int status = 0;
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            result.wait_status = status;
            return result;
        }
        if (w < 0 && errno != EINTR) return result;  // already collected elsewhere
        if (remaining_ms() == 0) {
            result.timed_out = true;
            break;
        }
        // Polls for the exit every 5 ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.wait_status = status;
    return result;
}

}  // namespace corvalane::audio
