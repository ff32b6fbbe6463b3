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

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/pure/minisign.hpp"
#include "shell/pure/parsers.hpp"
#include "support/json.hpp"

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

// A downloaded artefact whose signature verified, waiting to be installed.
struct Verified {
    InstallKind kind;
    std::string file;     // the artefact
    std::string cleanup;  // what to remove when it is not installed (a file or a folder)
};

// Streams the release's artefact to a private file, then verifies its signature. For a
// portable install the file lies beside `program` (so the replacement is one rename), for a
// package install in a private temporary folder. Any failure removes what was written.
Verified download(const Release& release, const Settings& settings, InstallKind kind, const std::string& program,
                  const DownloadEvents& events);

// Installs a verified artefact: replaces `program` with it in one rename, or hands the
// package to the system's package tool with the user's authorisation (pkexec). Runs
// `package_tool` ({program, args...}) instead of the real one when it is given.
void install(const Verified& verified, const std::string& program,
             const std::vector<std::string>& package_tool = {});

// Removes what a verified download left (when it is dropped instead of installed).
void discard(const Verified& verified) noexcept;

// The package tool's command for a package file: pkexec apt-get install.
std::vector<std::string> package_install_command(const std::string& deb);

}  // namespace shell::updater
