/*
 * Runs real programs for tests and finds free loopback ports. A Child starts a program with
 * posix_spawn, sends its standard input to /dev/null and captures its output and errors through
 * non-blocking pipes. Those pipes are drained only when pump is called, directly or from wait and
 * wait_for_output, so a caller must keep pumping while the child runs. The destructor kills and
 * reaps a child that was never seen to exit. run wraps one Child and one wait and copies the
 * status and both outputs into a RunResult.
 */
#pragma once
// Test helpers: running the real binaries, free loopback ports (and temporary folders).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"

extern char** environ;

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
inline int free_port() {
    // Binding to port 0 makes the kernel choose a port, and getsockname reads the choice back. The
    // socket is closed before returning, so another process can take the port before the caller
    // binds it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// status is -1 until a wait fills it in.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Environment of the parent with overrides (an empty value removes the variable).
inline std::vector<std::string> make_env(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        // Overridden keys are skipped here so that each override replaces the parent's value
        // rather than adding a duplicate.
        if (overrides.count(key)) continue;
        env.push_back(kv);
    }
    for (const auto& [k, v] : overrides)
        if (!v.empty()) env.push_back(k + "=" + v);
    return env;
}

// A child process with its standard output and error captured.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env_overrides = {}) {
        int out_pipe[2], err_pipe[2];
        // If a pipe cannot be made, the object stays with pid -1 and no descriptors, and no
        // process is started.
        if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // With standard input on /dev/null, the child cannot wait on input from a terminal.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
        // The child closes its copies of the read ends; it writes only through descriptors 1 and
        // 2.
        posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
        posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        auto env = make_env(env_overrides);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so args[0] must be a path to the program.
        posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        close(out_pipe[1]);
        // The parent closes the write ends so that a read returns end of file once the child and
        // its descendants have exited.
        close(err_pipe[1]);
        out_fd_ = out_pipe[0];
        err_fd_ = err_pipe[0];
        // Non-blocking reads let pump's read loop stop as soon as a pipe is empty instead of
        // hanging.
        fcntl(out_fd_, F_SETFL, O_NONBLOCK);
        fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }
    Child(const Child&) = delete;

    // Reads what is available from the pipes into out/err.
    void pump(int timeout_ms = 0) {
        // poll waits up to timeout_ms for either pipe. Both pipes are then read until empty, which
        // is safe because reads do not block.
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0) return;
        char buf[8192];
        for (int i = 0; i < 2; ++i) {
            ssize_t n;
            while ((n = read(fds[i].fd, buf, sizeof buf)) > 0) (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
        }
    }

    // Waits for the process to end (killing it after the time-out) and returns its status.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            // Pumping on every turn keeps a chatty child from blocking on a full pipe while we
            // wait.
            pump(20);
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // A child killed by a signal reports 128 plus the signal number, so a SIGKILL
                // gives 137.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                exited_ = true;
                // -9 marks a time-out kill and can be told apart from an outside SIGKILL, which
                // gives 137.
                status_ = -9;
            }
        }
        // A few short pumps collect output that was written just before the exit.
        for (int i = 0; i < 5; ++i) pump(10);
        return status_;
    }

    // Waits until standard output contains the text; false on time-out or exit.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pump(50);
            if (out.find(text) != std::string::npos) return true;
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                // After an exit, one last pump picks up output that arrived with the exit before
                // the final check.
                pump(10);
                return out.find(text) != std::string::npos;
            }
        }
        return false;
    }

    void signal(int sig) { kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    std::string out;
    std::string err;

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

// The Child goes out of scope here; it has already been reaped by wait, so its destructor only
// closes the pipes.
inline RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    Child c(args, env);
    RunResult r;
    r.status = c.wait(timeout);
    r.out = c.out;
    r.err = c.err;
    return r;
}

}  // namespace testsupport
