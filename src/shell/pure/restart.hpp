#pragma once
// A restart that knows whether the new process came up. The starting process hands the new
// one a socket (its number in VV_STARTED_FD); the new process confirms once its window exists.
// A new program that cannot be executed, ends, or stays silent has not started.
#include <chrono>
#include <string>
#include <vector>

namespace shell::restart {

// Starts `program` with `args` (argv[0] first) and this process's environment, and waits up to
// `bound` for its confirmation. Returns "" when it confirmed; else why it did not start, and a
// process that is still running then is ended.
std::string start_confirmed(const std::string& program, const std::vector<std::string>& args,
                            std::chrono::milliseconds bound);

// In every process, at its start before any thread: takes the socket named by VV_STARTED_FD
// (and removes the variable, so that children do not see it).
void take_channel();

// Tells the starting process that this one has started, then waits (at most `bound`) until it
// has ended, so that what it held is free again. Does nothing in a process started otherwise.
void confirm_started(std::chrono::milliseconds bound = std::chrono::seconds(2));

}  // namespace shell::restart
