#pragma once
// Runs tests/support/fake_https.py (the loopback HTTPS fake server) as a child process for
// C++ tests: the echo routes listed in that script, a certificate made for this run.
// The server lives as long as this object; its certificate is trusted by setting
// VV_HTTP_EXTRA_CA_FILE to ca_file() (trust_ca() does that for the whole test process).
#include <string>
#include <sys/types.h>

namespace testsupport {

class FakeHttpsServer {
public:
    // `san`: the only name the certificate is made for; empty for localhost and 127.0.0.1.
    // `files_dir`: also serve that folder's files under /files/NAME and, cut short, /cut/NAME.
    explicit FakeHttpsServer(const std::string& san = "", const std::string& files_dir = "");
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    int port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }
    // "https://localhost:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    // Sets VV_HTTP_EXTRA_CA_FILE to this server's certificate.
    void trust_ca() const;

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    std::string ca_file_;
};

}  // namespace testsupport
