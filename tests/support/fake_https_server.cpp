/*
 * Starts the Python fake HTTPS server as a child process and reads its port and certificate path
 * from the first line it prints. Two pipes link the processes. The child's stdin stays open
 * through this object, and closing it in the destructor makes the server end, after which the
 * destructor reaps the child. url and trust_ca only use what the constructor parsed, so they are
 * meaningful only after construction has succeeded.
 */
#include "fake_https_server.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testsupport {

FakeHttpsServer::FakeHttpsServer(const std::string& san, const std::string& files_dir) {
    int in[2], out[2];
    // in carries the parent's writes to the child's stdin; out carries the child's stdout back to
    // the parent.
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must drop its copy of in[1]; otherwise it would hold its own stdin's write end
    // open and never see end of input when the destructor closes stdin_fd_.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string script = std::string(VV_SOURCE_DIR) + "/tests/support/fake_https.py";
    std::vector<std::string> args = {"python3", script};
    if (!san.empty()) {
        args.push_back("--san");
        args.push_back(san);
    }
    if (!files_dir.empty()) {
        args.push_back("--files");
        args.push_back(files_dir);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start python3");
    stdin_fd_ = in[1];
    FILE* f = ::fdopen(out[0], "r");
    char line[4096] = {0};
    // Reads only the first line. fclose also closes out[0], so nothing here reads the child's
    // later stdout.
    bool ok = f && std::fgets(line, sizeof line, f);
    if (f) std::fclose(f);
    char ca[4000] = {0};
    // The line must be "PORT CAFILE"; %3999s leaves room for the terminating NUL in ca.
    if (!ok || std::sscanf(line, "%d %3999s", &port_, ca) != 2) throw std::runtime_error("fake HTTPS server did not start");
    ca_file_ = ca;
}

FakeHttpsServer::~FakeHttpsServer() {
    // waitpid blocks until the child has exited, so the server is gone once the destructor
    // returns.
    if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the server ends when its input closes
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string FakeHttpsServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

void FakeHttpsServer::trust_ca() const { ::setenv("VV_HTTP_EXTRA_CA_FILE", ca_file_.c_str(), 1); }

}  // namespace testsupport
