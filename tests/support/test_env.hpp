#pragma once
// Where the tests find the source tree, the build tree and a scratch folder of their own.
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();
// A fresh empty folder, removed when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

// What may stand under a fixed temporary name `tmp` before a write, none of which it may write
// through: links (a dangling one points into a folder "no" beside `victim`, which must never
// be made), the leftover of a crash, a read-only leftover, a named pipe.
struct Leftover {
    const char* name;
    void (*plant)(const std::filesystem::path& tmp, const std::filesystem::path& victim);
};
const std::vector<Leftover>& temporary_leftovers();
// Runs a shell command and returns its standard output; `status` gets the exit status.
std::string run(const std::string& command, int* status = nullptr);
bool have_tool(const std::string& name);
// The message of the support::Error that `f` throws, or "(no error)".
std::string error_of(const std::function<void()>& f);

// Sets (or, given nothing, unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace testsupport

// Skips when a reader is missing on a developer machine; in CI a missing reader fails.
#define REQUIRE_TOOL(name)                                                                      \
    do {                                                                                        \
        if (!testsupport::have_tool(name)) {                                                    \
            const char* ci = std::getenv("CI");                                                 \
            if (ci && std::string(ci) == "true") FAIL() << (name) << " is not installed (CI)";  \
            GTEST_SKIP() << (name) << " is not installed; install it with scripts/deps.sh";     \
        }                                                                                       \
    } while (0)
