#include "shell/pure/restart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/decimal.hpp"
#include "support/error.hpp"

extern char** environ;

namespace shell::restart {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kVariable = "VV_STARTED_FD";
constexpr int kChildFd = 3;  // where the new process finds its end of the socket
int g_channel = -1;

std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    const std::string prefix = std::string(kVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    env.push_back(prefix + std::to_string(kChildFd));
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

int milliseconds_until(Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads one byte within the bound: 1 when it came, 0 at the end of the stream, -1 at the bound.
int read_confirmation(int fd, Clock::time_point until) {
    while (true) {
        int left = milliseconds_until(until);
        if (left == 0) return -1;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        char byte = 0;
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? 1 : 0;
    }
}

// The process ended or stayed silent: reaped (ended at once when it still runs after a short
// grace), and described.
std::string reap(pid_t pid, bool ended, std::chrono::milliseconds bound) {
    auto grace = Clock::now() + std::chrono::seconds(ended ? 2 : 0);
    int status = 0;
    while (true) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return "it could not be waited for: " + support::os_error_text(errno);
        if (Clock::now() >= grace) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (!ended)
                return "it did not confirm its start within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                       " seconds and was stopped";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) return "it ended with exit status " + std::to_string(WEXITSTATUS(status)) + " before it had started";
    return "it ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + " before it had started";
}

}  // namespace

std::string start_confirmed(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds bound) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return "no channel for its start: " + support::os_error_text(errno);
    // Above the number the child takes it under, so that dup2 in the child always copies.
    int child_end = ::fcntl(sv[1], F_DUPFD_CLOEXEC, kChildFd + 1);
    ::close(sv[1]);
    if (child_end < 0) {
        ::close(sv[0]);
        return "no channel for its start: " + support::os_error_text(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end, kChildFd);
    std::vector<std::string> argv_texts = args.empty() ? std::vector<std::string>{program} : args;
    std::vector<std::string> env_texts = child_environment();
    std::vector<char*> argv = pointers(argv_texts), env = pointers(env_texts);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_end);
    if (rc != 0) {
        ::close(sv[0]);
        return "it cannot be started: " + support::os_error_text(rc);
    }
    int got = read_confirmation(sv[0], Clock::now() + bound);
    // Confirmed: our end stays open until this process ends, which the new one waits for.
    if (got == 1) return {};
    ::close(sv[0]);
    return reap(pid, got == 0, bound);
}

void take_channel() {
    const char* value = std::getenv(kVariable);
    if (!value) return;
    const int fd = support::decimal::parse<int>(value, {.plus = false}).value_or(-1);
    struct stat st {};
    if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        g_channel = fd;
    }
    ::unsetenv(kVariable);
}

void confirm_started(std::chrono::milliseconds bound) {
    if (g_channel < 0) return;
    int fd = g_channel;
    g_channel = -1;
    char byte = 1;
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) == 1) {
        // The starter keeps its end until it ends: the end of the stream says it has.
        Clock::time_point until = Clock::now() + bound;
        while (read_confirmation(fd, until) == 1) {
        }
    }
    ::close(fd);
}

}  // namespace shell::restart
