#pragma once
// Running a program for its output: no shell, a deadline, bounded capture.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace support::files {

struct RunOptions {
    std::chrono::milliseconds deadline{3000};  // then the program (and its process group) is killed
    size_t max_output = 64 * 1024;             // bytes of standard output kept; the rest is read and dropped
    bool capture_errors = false;               // standard error kept (same bound) instead of /dev/null
};

struct RunResult {
    std::optional<int> exit_code{};  // when it exited by itself
    int signal = 0;                // the signal that ended it otherwise
    bool timed_out = false;        // the deadline passed before its output ended; it was killed
    std::string output{};
    std::string errors{};
    bool truncated = false;        // more output than max_output (either stream)
    // Exited with status 0 before the deadline.
    bool succeeded() const { return !timed_out && exit_code == 0; }
};

// Starts `program` (a path: no search, no shell) with `args` as its argv[1…], the process's
// environment, standard input from /dev/null, in a process group of its own, and waits for
// its output to end and for it to exit, at most until the deadline. Throws support::Error
// "{os error}" when it cannot be started (no such program, not executable).
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace support::files
