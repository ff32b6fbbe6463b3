// What the Beam receiver advertises and where: the computer's name, its local address, and the
// DNS-SD registration.
#include "intake/beam/advertise.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <vector>

#include "support/desktop.hpp"
#include "support/files/fd.hpp"
#include "support/files/run.hpp"
#include "support/unicode.hpp"

namespace beam_server {

namespace {

// Standard output of `program args`, when it exits with success within `limit`.
std::optional<std::string> output_of(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
    try {
        support::files::RunResult r = support::files::run_program(program, args, {.deadline = limit, .max_output = 65536});
        if (r.succeeded()) return std::move(r.output);
    } catch (const std::exception&) {
        // not startable: as if it had failed
    }
    return std::nullopt;
}

// PRETTY_HOSTNAME of an os-release style file (shell quoting of the common forms).
std::string pretty_from_machine_info(const std::string& path) {
    std::ifstream in(path);
    std::string line, value;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
        std::string v = line.substr(16);
        value.clear();
        char quote = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            char ch = v[i];
            if (quote == 0 && (ch == '"' || ch == '\'')) quote = ch;
            else if (quote != 0 && ch == quote) quote = 0;
            else if (ch == '\\' && quote != '\'' && i + 1 < v.size()) value += v[++i];
            else value += ch;
        }
    }
    return value;
}

}  // namespace

std::string get_computer_name(const std::string& machine_info) {
    if (std::optional<std::string> prog = support::desktop::find_on_path("hostnamectl")) {
        // Without systemd it fails at once; with a stuck bus it must not hold up start-up.
        if (auto out = output_of(*prog, {"--pretty"}, std::chrono::milliseconds(3000))) {
            std::string name(support::unicode::trim(support::unicode::lossy_utf8(*out)));
            if (!name.empty()) return name;
        }
    }
    std::string pretty(support::unicode::trim(support::unicode::lossy_utf8(pretty_from_machine_info(machine_info))));
    if (!pretty.empty()) return pretty;
    if (const char* user = std::getenv("USER")) return user;
    return "Velquora Desktop";
}

std::string get_local_ip() {
    support::files::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return "127.0.0.1";
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return "127.0.0.1";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &to.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return "127.0.0.1";
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return "127.0.0.1";
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return "127.0.0.1";
    return text;
}

std::optional<pid_t> start_bonjour(const std::string& name, uint16_t port) {
    std::optional<std::string> publish = support::desktop::find_on_path("avahi-publish-service");
    if (!publish) return std::nullopt;
    // "--" keeps a name that begins with "-" a name.
    std::vector<std::string> args = {"--domain=local", "--", name, kServiceType, std::to_string(port)};
    try {
        // setpriv ties the child's life to ours: it gets SIGTERM however this process ends.
        if (std::optional<std::string> setpriv = support::desktop::find_on_path("setpriv")) {
            std::vector<std::string> wrapped = {"--pdeathsig", "TERM", "--", *publish};
            wrapped.insert(wrapped.end(), args.begin(), args.end());
            return support::desktop::spawn_detached(*setpriv, wrapped);
        }
        return support::desktop::spawn_detached(*publish, args);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace beam_server
