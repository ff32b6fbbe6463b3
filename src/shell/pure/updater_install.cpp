// Installing a verified update: the portable program's replacement (with the previous program
// kept until the new one has started) and the package tool's run.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "shell/pure/updater.hpp"
#include "support/desktop.hpp"
#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "support/files/fd.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace shell::updater {

using support::Error;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#else
constexpr int kMachine = EM_NONE;  // no program is taken for one
#endif
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

bool passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// Best effort: the rename is done by then.
void fsync_folder(const std::string& dir) { (void)support::files::sync_folder(dir); }

// Waits for `pid`; a `deadline` bounds the wait unless the process cannot be stopped.
// Returns the exit status, or -1 when the process was stopped at the deadline.
int wait_tool(pid_t pid, const std::string& name, const Deadline& deadline) {
    bool stopping = false;
    auto kill_at = Clock::time_point::max();
    while (true) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, stopping || deadline ? WNOHANG : 0);
        if (got == pid) {
            // Stopped by us, unless it had ended of its own just before the signal.
            if (stopping && !WIFEXITED(status)) return -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (got < 0 && errno != EINTR) support::throw_errno("Cannot wait for " + name + ": ");
        if (!stopping && passed(deadline)) {
            // pkexec can still be stopped while it waits for the authorisation; once it runs the
            // package tool as root the signal is refused, and the installation is waited for.
            if (::kill(pid, SIGTERM) == 0) {
                stopping = true;
                kill_at = Clock::now() + std::chrono::seconds(2);
            } else {
                return wait_tool(pid, name, std::nullopt);
            }
        }
        if (stopping && Clock::now() >= kill_at) ::kill(pid, SIGKILL);
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int run_tool(const std::vector<std::string>& command, const Deadline& deadline) {
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw Error("Cannot start " + command[0] + ": " + support::os_error_text(rc));
    return wait_tool(pid, command[0], deadline);
}

void install_package(const Verified& v, const std::vector<std::string>& package_tool, const Deadline& deadline) {
    std::vector<std::string> cmd = package_install_command(v.file);
    if (!package_tool.empty()) {
        cmd = package_tool;
        cmd.push_back(v.file);
    } else if (!support::desktop::find_on_path("pkexec")) {
        discard(v);
        throw Error("Cannot install the package: pkexec is not installed");
    }
    if (passed(deadline)) {
        discard(v);
        throw Error("The update did not finish in time and was stopped");
    }
    int status = run_tool(cmd, deadline);
    discard(v);
    if (status == -1) throw Error("The update did not finish in time: the package tool was stopped");
    if (status == 126) throw Error("The installation was not authorised");
    if (status == 127) throw Error("The installation could not be authorised");
    if (status != 0) throw Error("The package tool failed with exit status " + std::to_string(status));
}

// The new program takes the name; the old one stays at `previous`, which is returned ("" when
// there was no old program). A link keeps the name taken throughout; where the file system
// has no links, the old program is moved aside first.
std::string replace_program(const std::string& file, const std::string& program, const std::string& previous) {
    ::unlink(previous.c_str());  // left by an update whose new program was never started
    bool linked = ::link(program.c_str(), previous.c_str()) == 0;
    bool had_program = linked || errno != ENOENT;
    if (!linked && had_program && ::rename(program.c_str(), previous.c_str()) != 0)
        support::throw_errno("Cannot keep the program " + program + " beside: ");
    if (::rename(file.c_str(), program.c_str()) != 0) {
        int err = errno;
        if (linked) ::unlink(previous.c_str());
        else if (had_program) ::rename(previous.c_str(), program.c_str());
        throw Error("Cannot replace the program " + program + ": " + support::os_error_text(err));
    }
    return had_program ? previous : std::string();
}

}  // namespace

void check_program(const std::string& path) {
    const std::string prefix = "The update is not a program for this machine: ";
    unsigned char h[20] = {};
    ssize_t n = 0;
    {
        const support::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) support::throw_errno("Cannot read the update: ");
        n = ::read(fd.get(), h, sizeof h);
        if (n < 0) support::throw_errno("Cannot read the update: ");
    }
    if (n < EI_NIDENT || std::memcmp(h, ELFMAG, SELFMAG) != 0) throw Error(prefix + "it is not an ELF executable");
    if (h[EI_CLASS] != kClass)
        throw Error(prefix + "it is a " + (h[EI_CLASS] == ELFCLASS32 ? "32" : h[EI_CLASS] == ELFCLASS64 ? "64" : "?") +
                    "-bit program, this machine runs " + (kClass == ELFCLASS64 ? "64" : "32") + "-bit ones");
    if (h[EI_DATA] != kByteOrder) throw Error(prefix + "its byte order is not this machine's");
    if (n < static_cast<ssize_t>(sizeof h)) throw Error(prefix + "its ELF header is cut short");
    // e_type and e_machine lie at the same offsets in both classes, in the file's byte order,
    // which is now this machine's.
    std::uint16_t type = 0, machine = 0;
    std::memcpy(&type, h + 16, 2);
    std::memcpy(&machine, h + 18, 2);
    if (type != ET_EXEC && type != ET_DYN) throw Error(prefix + "it is not an executable (ELF type " + std::to_string(type) + ")");
    if (machine != kMachine || kMachine == EM_NONE)
        throw Error(prefix + "it is for another processor (ELF machine " + std::to_string(machine) + ")");
}

std::string previous_path(const std::string& program) {
    return support::paths::join(support::paths::parent(program),
                                "." + support::paths::file_name(program).value_or("program") + ".previous");
}

std::vector<std::string> package_install_command(const std::string& deb) {
    return {"pkexec", "/usr/bin/apt-get", "install", "-y", deb};
}

std::string install(const Verified& v, const std::string& program, const std::vector<std::string>& package_tool,
                    Deadline deadline) {
    if (v.kind == InstallKind::DebianPackage) {
        install_package(v, package_tool, deadline);
        return {};
    }
    // Portable: the verified file takes the program's mode, then its name.
    try {
        check_program(v.file);
        struct stat st {};
        mode_t mode = ::stat(program.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
        mode |= S_IRUSR | S_IXUSR;
        if (::chmod(v.file.c_str(), mode) != 0) support::throw_errno("Cannot replace the program " + program + ": ");
        if (passed(deadline)) throw Error("The update did not finish in time and was stopped");
        std::string previous = replace_program(v.file, program, previous_path(program));
        fsync_folder(support::paths::parent(program));
        return previous;
    } catch (...) {
        discard(v);
        throw;
    }
}

void keep_new(const std::string& previous) noexcept {
    if (!previous.empty()) ::unlink(previous.c_str());
}

void put_back(const std::string& previous, const std::string& program) {
    if (previous.empty()) return;
    if (::rename(previous.c_str(), program.c_str()) != 0)
        support::throw_errno("Cannot put the previous program back (it is at " + previous + "): ");
    fsync_folder(support::paths::parent(program));
}

void discard(const Verified& v) noexcept {
    std::error_code ec;
    std::filesystem::remove_all(v.cleanup, ec);
}

}  // namespace shell::updater
