// The restart after an update: the new process's confirmation decides whether it started.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "shell/pure/restart.hpp"
#include "test_env.hpp"

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes an executable sh script in dir and returns its path, for use as a program to start.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms(0755));
    return p.string();
}

}  // namespace

// start_confirmed returns "" when the child writes to the descriptor named in VV_STARTED_FD, and
// otherwise a reason.
TEST(UpdaterRestart, ANewProgramHasStartedOnlyWhenItSaysSo) {
    TempDir dir;
    fs::path seen = dir / "seen";
    // Notes how it was started, then says so on the descriptor it was given.
    std::string confirms = script(dir, "confirms",
                                  "printf '%s\\n' \"$VV_STARTED_FD\" \"$@\" > '" + seen.string() + "'\nprintf x >&\"$VV_STARTED_FD\"\n");
    // The first element is the child's argv[0], so "$@" in the script sees only the last two
    // arguments.
    EXPECT_EQ(shell::restart::start_confirmed(confirms, {confirms, "--automation", "two words"}, 10s), "");
    // The child sees its confirmation descriptor as number 3, and the argument holding a space
    // arrives as one word.
    EXPECT_EQ(read_file(seen), "3\n--automation\ntwo words\n");
    // The variable is given only to the child, so it is not set here.
    EXPECT_EQ(std::getenv("VV_STARTED_FD"), nullptr) << "this process's environment is not changed";

    struct Case {
        const char* name;
        std::string program;
        const char* says;
    } cases[] = {
        {"ends without a word", "/bin/true", "it ended with exit status 0 before it had started"},
        {"fails at once", script(dir, "fails", "exit 101\n"), "it ended with exit status 101 before it had started"},
        {"cannot be executed", [&] {
             fs::path p = dir / "not-a-program";
             write_file(p, "neither ELF nor script");
             fs::permissions(p, fs::perms(0755));
             return p.string();
         }(),
         "it cannot be started: Exec format error (os error 8)"},
        {"is missing", (dir / "missing").string(), "it cannot be started: No such file or directory (os error 2)"},
    };
    // These children end or fail to exec without writing; the reason quotes their exit status or
    // the OS error text and number.
    for (const auto& c : cases) EXPECT_EQ(shell::restart::start_confirmed(c.program, {c.program}, 10s), c.says) << c.name;
}

TEST(UpdaterRestart, ASilentNewProgramIsStoppedAtTheBound) {
    TempDir dir;
    fs::path pid_file = dir / "pid";
    std::string silent = script(dir, "silent", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
    // The silent child is killed when the 1000 ms bound passes, and the message gives the bound in
    // whole seconds.
    EXPECT_EQ(shell::restart::start_confirmed(silent, {silent}, 1000ms), "it did not confirm its start within 1 seconds and was stopped");
    // On a loaded machine the shell may be stopped before it has written its pid.
    const std::string pid = fs::exists(pid_file) ? read_file(pid_file) : "";
    // kill is checked only when the pid line is complete (it ends in a newline); kill(pid, 0)
    // returning -1 means no such process remains.
    if (!pid.empty() && pid.back() == '\n') {
        EXPECT_EQ(::kill(std::stoi(pid), 0), -1) << "the silent process is gone";
    }
}

// This test plays the started process: it owns sv[1] as if it had been inherited, and a thread on
// sv[0] plays the starter.
TEST(UpdaterRestart, TheStartedProcessConfirmsAndWaitsForTheStarterToEnd) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ::setenv("VV_STARTED_FD", std::to_string(sv[1]).c_str(), 1);
    // take_channel reads the descriptor number and removes the variable, so later children do not
    // inherit it.
    shell::restart::take_channel();
    EXPECT_EQ(std::getenv("VV_STARTED_FD"), nullptr) << "children do not see it";

    // The starter reads the word, then ends (closes its end) a little later.
    char got = 0;
    std::thread starter([&] {
        ASSERT_EQ(::read(sv[0], &got, 1), 1);
        std::this_thread::sleep_for(300ms);
        ::close(sv[0]);
    });
    auto t0 = std::chrono::steady_clock::now();
    // confirm_started writes one byte (1, checked below) and then blocks until the starter closes
    // its end, or until 20 s pass.
    shell::restart::confirm_started(20s);
    auto waited = std::chrono::steady_clock::now() - t0;
    starter.join();
    EXPECT_EQ(got, 1);
    // The starter sleeps 300 ms after the read, so 250 ms leaves some slack for timing.
    EXPECT_GE(waited, 250ms) << "it waited for the starter's end";
    EXPECT_LT(waited, 20s);
    // F_GETFD failing with -1 shows that sv[1] has been closed.
    EXPECT_EQ(::fcntl(sv[1], F_GETFD), -1) << "its end is closed";
    shell::restart::confirm_started();  // a second call, or a process started otherwise: nothing
}
