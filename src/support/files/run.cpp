#include "support/files/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/error.hpp"
#include "support/files/fd.hpp"

extern char** environ;

namespace support::files {

namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's settings, released on every path.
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
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Pipe {
    UniqueFd read, write;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno();
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, int out, int err) {
    SpawnSetup s;
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out, 1);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&s.actions, err, 2);
    else
        posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own process group, so that the deadline ends what it started too; signals as a
    // fresh program has them, whatever this process blocks or ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&s.attr, 0);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> copy = args;
    std::string arg0 = program;
    std::vector<char*> argv{arg0.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) throw_os_error(rc);
    return pid;
}

// Reads what is there into `into`, keeping at most `max` bytes. False at the end of the stream.
bool drain(int fd, std::string& into, size_t max, bool& truncated) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    const size_t room = max - std::min(max, into.size());
    into.append(buf, std::min(room, static_cast<size_t>(n)));
    if (static_cast<size_t>(n) > room) truncated = true;
    return true;
}

// Collects both streams until they end or the deadline passes; false on the deadline.
bool collect(UniqueFd& out, UniqueFd& err, RunResult& r, const RunOptions& options, Clock::time_point until) {
    while (out || err) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        const int rc = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (rc < 0 && errno != EINTR) throw_errno();
        if (rc <= 0) continue;
        if (p[0].revents && !drain(out.get(), r.output, options.max_output, r.truncated)) out.reset();
        if (p[1].revents && !drain(err.get(), r.errors, options.max_output, r.truncated)) err.reset();
    }
    return true;
}

// Waits for `pid` to end, at most until `until` (none: without bound). False when it has not
// ended by then; `status` stays empty when another part of the process reaped it (ECHILD).
bool ended_by(pid_t pid, std::optional<Clock::time_point> until, std::optional<int>& status) {
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 50)) {
        int st = 0;
        const pid_t rc = ::waitpid(pid, &st, until ? WNOHANG : 0);
        if (rc == pid) {
            status = st;
            return true;
        }
        if (rc < 0 && errno == ECHILD) return true;
        if (rc < 0 && errno != EINTR) throw_errno();
        if (rc < 0 || !until) continue;
        if (Clock::now() >= *until) return false;
        ::poll(nullptr, 0, pause_ms);
    }
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    if (program.find('\0') != std::string::npos) throw_os_error(EINVAL);
    Pipe out = make_pipe();
    Pipe err = options.capture_errors ? make_pipe() : Pipe{};
    const pid_t pid = spawn(program, args, out.write.get(), err.write.get());
    out.write.reset();
    err.write.reset();

    const Clock::time_point until = Clock::now() + options.deadline;
    RunResult r;
    try {
        r.timed_out = !collect(out.read, err.read, r, options, until);
    } catch (...) {
        ::kill(-pid, SIGKILL);
        std::optional<int> status;
        ended_by(pid, std::nullopt, status);
        throw;
    }
    // Its output may end before it does (it closed its streams): the deadline bounds both.
    std::optional<int> status;
    if (r.timed_out || !ended_by(pid, until, status)) {
        r.timed_out = true;
        ::kill(-pid, SIGKILL);
        ended_by(pid, std::nullopt, status);
    }
    if (status && WIFEXITED(*status)) r.exit_code = WEXITSTATUS(*status);
    if (status && WIFSIGNALED(*status)) r.signal = WTERMSIG(*status);
    return r;
}

}  // namespace support::files
