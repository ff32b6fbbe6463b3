#pragma once
// The updater's work, without the window: its settings, the release manifest, the check,
// the verified download and the installation. The "updater" plug-in runs these on worker
// threads and reports to the page.
//
// Release manifest (JSON, served at the endpoint):
//   { "version": "1.7.0", "notes": "…", "pub_date": "2026-12-16T12:00:00Z",
//     "platforms": { "linux-x86_64":     { "url": "https://…", "signature": "<.minisig text>", "size": 123 },
//                    "linux-x86_64-deb": { "url": "https://…", "signature": "…", "size": 456 } } }
// "size" is optional. The portable program takes "linux-{arch}", a package install
// "linux-{arch}-deb".
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/pure/minisign.hpp"
#include "shell/pure/parsers.hpp"
#include "support/json/json.hpp"

namespace shell::updater {

struct Settings {
    std::vector<std::string> endpoints;
    minisign::PublicKey pubkey;
};

// The plug-in's entry of the plug-in settings; throws support::Error when it is missing
// (null), malformed, or names an address that is not HTTPS.
Settings parse_settings(const support::json::Value* entry);

// How the running program was installed, which decides how an update is installed.
enum class InstallKind { Portable, DebianPackage };

// A package install is the program at /usr/bin/{package} that dpkg lists as the package's.
InstallKind detect_install_kind(const std::string& program, const std::string& package,
                                const std::string& dpkg_info_dir = "/var/lib/dpkg/info");

// "linux-x86_64", and "-deb" after it for a package install.
std::string platform_key(InstallKind kind);

struct Release {
    std::string version;  // as the manifest writes it
    SemVer semver;
    std::string notes, date;
    std::string url;
    std::string signature;  // the .minisig text
    std::optional<std::uint64_t> size;
};

// Reads a manifest; `platform` selects the artefact. Throws support::Error naming what is wrong.
Release parse_manifest(const std::string& body, const std::string& platform);

// The release newer than `current` that the first endpoint answering offers, or nothing.
std::optional<Release> check(const Settings& settings, const SemVer& current, InstallKind kind);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t>)> started;
    std::function<void(std::size_t)> progress;
    std::function<void()> finished;
};

// When an attempt must have ended; none: only the download's own bound applies.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The page gives up on download_and_install after 60 s. The attempt stops a little earlier, so
// that a success reaches the page before it gives up and nothing is installed after it has.
inline constexpr std::chrono::seconds kInstallBound{55};

// A downloaded artefact whose signature verified, waiting to be installed.
struct Verified {
    InstallKind kind;
    std::string file;     // the artefact
    std::string cleanup;  // what to remove when it is not installed (a file or a folder)
};

// True when the trusted comment's first word names `version` (both without a leading "v"):
// "1.7.0 legacy" names 1.7.0, "1.7.0-rc.1" does not.
bool comment_names_version(std::string_view trusted_comment, std::string_view version);

// Streams the release's artefact to a private file, then verifies its signature. The
// signature's trusted comment must name the release's version (checked before anything is
// fetched). For a portable install the file lies beside `program` (so the replacement is one
// rename), for a package install in a private temporary folder. Any failure, the deadline
// passing included, removes what was written.
Verified download(const Release& release, const Settings& settings, InstallKind kind, const std::string& program,
                  const DownloadEvents& events, Deadline deadline = {});

// Throws unless `path` is an ELF executable for this machine: its processor, word size and
// byte order, of the type of a program (ET_EXEC or ET_DYN).
void check_program(const std::string& path);

// Where a portable install keeps the program it replaced until the new one has started:
// ".{name}.previous" beside it.
std::string previous_path(const std::string& program);

// Installs a verified artefact. Portable: refused unless it is a program for this machine
// (check_program); the old program stays at previous_path(program) and the new one takes its
// name in one rename; returns that path (keep_new or put_back decide its fate). Package: hands
// the package to the system's package tool with the user's authorisation (pkexec), runs
// `package_tool` ({program, args...}) instead of the real one when it is given, and returns "".
// When the deadline passes first nothing is replaced; a package tool still waiting for the
// authorisation is stopped (one that already runs as root is not: dpkg must not be cut short).
std::string install(const Verified& verified, const std::string& program,
                    const std::vector<std::string>& package_tool = {}, Deadline deadline = {});

// The new program has started: the previous one is removed.
void keep_new(const std::string& previous) noexcept;
// The new program did not start: the previous one takes its name back. Throws when it cannot.
void put_back(const std::string& previous, const std::string& program);

// Removes what a verified download left (when it is dropped instead of installed).
void discard(const Verified& verified) noexcept;

// The package tool's command for a package file: pkexec apt-get install.
std::vector<std::string> package_install_command(const std::string& deb);

}  // namespace shell::updater
