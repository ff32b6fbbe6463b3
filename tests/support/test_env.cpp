/*
 * Implements the test helpers: a scratch folder, whole-file reads and writes, shell commands and
 * tool lookup, planted leftovers under a temporary name, error capture and scoped environment
 * variables. Setup failures are reported as std::runtime_error. The destructors ignore errors, so
 * cleanup never throws.
 */
#include "test_env.hpp"

#include "support/error.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace testsupport {

std::filesystem::path source_dir() { return VV_SOURCE_DIR; }
std::filesystem::path binary_dir() { return VV_BINARY_DIR; }

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vvtest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why tmpl's own data is passed and
    // then kept as the path.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner full access to the folder again before removal; both calls report errors
    // through ec, so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + p.string());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string run(const std::string& command, int* status) {
    std::string out;
    // popen runs the command through the shell and captures stdout only, unless the command itself
    // redirects stderr.
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    // A command killed by a signal reports -1 instead of an exit code.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool have_tool(const std::string& name) {
    int st = 0;
    // name is placed into the shell command unquoted; only the exit status is used.
    run("command -v " + name + " >/dev/null 2>&1", &st);
    return st == 0;
}

const std::vector<Leftover>& temporary_leftovers() {
    namespace fs = std::filesystem;
    // Built once and shared by every caller. Each plant creates one kind of entry at tmp; the
    // dangling link targets victim's parent / "no/such/x", a path that must never be created.
    static const std::vector<Leftover> kinds = {
        {"dangling symbolic link", [](const fs::path& tmp, const fs::path& v) { fs::create_symlink(v.parent_path() / "no/such/x", tmp); }},
        {"symbolic link to a file", [](const fs::path& tmp, const fs::path& v) { fs::create_symlink(v, tmp); }},
        {"hard link to a file", [](const fs::path& tmp, const fs::path& v) { fs::create_hard_link(v, tmp); }},
        {"leftover of a crash", [](const fs::path& tmp, const fs::path&) { write_file(tmp, "RIFF half-written"); }},
        {"read-only leftover", [](const fs::path& tmp, const fs::path&) {
             write_file(tmp, "x");
             // Leaves only owner read permission, so opening the file for writing is refused to an
             // ordinary user.
             fs::permissions(tmp, fs::perms::owner_read);
         }},
        {"named pipe", [](const fs::path& tmp, const fs::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0644), 0); }},
    };
    return kinds;
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const support::Error& e) {
        // Only support::Error is caught; any other exception passes through to the test.
        return e.what();
    }
    return "(no error)";
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Remembers the previous value so the destructor can restore it, or unset the variable if
    // there was none.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

}  // namespace testsupport
