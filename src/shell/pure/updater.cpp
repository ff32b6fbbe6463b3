#include "shell/pure/updater.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/desktop.hpp"
#include "support/error.hpp"
#include "support/http.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace shell::updater {

namespace json = support::json;
using support::Error;

namespace {

constexpr std::uint64_t kMaxManifest = 1u << 20;
constexpr std::uint64_t kMaxArtefact = 1ull << 30;
constexpr auto kCheckTimeout = std::chrono::seconds(30);
// Bounds a whole download; the interface gives up much earlier, the download may go on.
constexpr auto kDownloadTimeout = std::chrono::minutes(30);

void require_https(const std::string& url, const std::string& what) {
    Url u = parse_url(url);
    if (u.scheme != "https") throw Error(what + " is not an HTTPS address: " + url);
}

std::string text_member(const json::Value& obj, const char* key, bool required) {
    if (!obj.contains(key) || obj[key].is_null()) {
        if (required) throw Error(std::string("The release manifest has no \"") + key + "\"");
        return {};
    }
    if (!obj[key].is_string()) throw Error(std::string("The release manifest's \"") + key + "\" is not a text");
    return obj[key].get<std::string>();
}

// Closes and optionally removes a file descriptor's file unless released.
struct PendingFile {
    int fd = -1;
    std::string path;
    std::string folder;  // a private folder around it, removed with it
    ~PendingFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
        if (!folder.empty()) ::rmdir(folder.c_str());
    }
    void release() {
        path.clear();
        folder.clear();
    }
};

std::string arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

int run_and_wait(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw Error("Cannot start " + command[0] + ": " + support::os_error_text(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) support::throw_errno("Cannot wait for " + command[0] + ": ");
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

Settings parse_settings(const json::Value* entry) {
    const std::string prefix = "Invalid updater settings: ";
    if (!entry) throw Error(prefix + "the plug-in settings have no \"updater\" entry");
    if (!entry->is_object()) throw Error(prefix + "expected an object");
    Settings s;
    if (!entry->contains("endpoints") || !(*entry)["endpoints"].is_array() || (*entry)["endpoints"].empty())
        throw Error(prefix + "\"endpoints\" must be a list of one or more addresses");
    for (const auto& e : (*entry)["endpoints"]) {
        if (!e.is_string()) throw Error(prefix + "\"endpoints\" must hold addresses");
        std::string url = e.get<std::string>();
        try {
            require_https(url, "the endpoint");
        } catch (const std::exception& ex) {
            throw Error(prefix + ex.what());
        }
        s.endpoints.push_back(url);
    }
    if (!entry->contains("pubkey") || !(*entry)["pubkey"].is_string())
        throw Error(prefix + "\"pubkey\" must be the base64 text of a minisign public key");
    try {
        s.pubkey = minisign::parse_public_key_base64((*entry)["pubkey"].get<std::string>());
    } catch (const std::exception& ex) {
        throw Error(prefix + "\"pubkey\": " + ex.what());
    }
    return s;
}

InstallKind detect_install_kind(const std::string& program, const std::string& package, const std::string& dpkg_info_dir) {
    if (program != "/usr/bin/" + package) return InstallKind::Portable;
    std::ifstream list(dpkg_info_dir + "/" + package + ".list");
    std::string line;
    while (std::getline(list, line))
        if (line == program) return InstallKind::DebianPackage;
    return InstallKind::Portable;
}

std::string platform_key(InstallKind kind) {
    return "linux-" + arch() + (kind == InstallKind::DebianPackage ? "-deb" : "");
}

Release parse_manifest(const std::string& body, const std::string& platform) {
    json::Value m;
    try {
        m = json::parse(body);
    } catch (const std::exception& e) {
        throw Error(std::string("The release manifest is not valid JSON: ") + e.what());
    }
    if (!m.is_object()) throw Error("The release manifest is not a JSON object");
    Release r;
    r.version = text_member(m, "version", true);
    std::string v = r.version;
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    try {
        r.semver = parse_semver(v);
    } catch (const std::exception& e) {
        throw Error(std::string("The release manifest's version is not valid: ") + e.what());
    }
    r.notes = text_member(m, "notes", false);
    r.date = text_member(m, "pub_date", false);
    if (!m.contains("platforms") || !m["platforms"].is_object()) throw Error("The release manifest has no \"platforms\"");
    const json::Value& platforms = m["platforms"];
    if (platforms.contains(platform)) {
        const json::Value& p = platforms[platform];
        if (!p.is_object()) throw Error("The release manifest's entry for " + platform + " is not an object");
        r.url = text_member(p, "url", true);
        r.signature = text_member(p, "signature", true);
        if (p.contains("size") && !p["size"].is_null()) {
            if (!p["size"].is_number_unsigned()) throw Error("The release manifest's \"size\" is not a byte count");
            r.size = p["size"].get<std::uint64_t>();
        }
    }
    return r;
}

std::optional<Release> check(const Settings& settings, const SemVer& current, InstallKind kind) {
    support::http::Options opts;
    opts.timeout = kCheckTimeout;
    opts.max_body = kMaxManifest;
    std::string platform = platform_key(kind);
    std::string last_error;
    for (const std::string& endpoint : settings.endpoints) {
        support::http::Response res;
        try {
            res = support::http::get(endpoint, {{"Accept", "application/json"}}, opts);
        } catch (const std::exception& e) {
            last_error = std::string("Could not fetch the release manifest: ") + e.what();
            continue;
        }
        if (res.status == 204) return std::nullopt;  // the server's way to say "nothing new"
        if (res.status != 200) {
            last_error = "Could not fetch the release manifest: the server answered " + std::to_string(res.status) + " " +
                         std::string(support::http::reason_phrase(res.status));
            continue;
        }
        Release r = parse_manifest(res.body, platform);
        if (compare_semver(r.semver, current) <= 0) return std::nullopt;
        if (r.url.empty()) throw Error("Version " + r.version + " is available, but not for " + platform);
        require_https(r.url, "The update's download address");
        minisign::parse_signature(r.signature);  // a malformed signature is refused before anything is fetched
        return r;
    }
    throw Error(last_error);
}

Verified download(const Release& release, const Settings& settings, InstallKind kind, const std::string& program,
                  const DownloadEvents& events) {
    require_https(release.url, "The update's download address");
    minisign::Signature sig = minisign::parse_signature(release.signature);
    if (sig.key_id != settings.pubkey.key_id)
        throw Error("The update is signed with another key (key ID " + minisign::key_id_text(sig.key_id) + ", expected " +
                    minisign::key_id_text(settings.pubkey.key_id) + ")");

    PendingFile out;
    if (kind == InstallKind::Portable) {
        // Beside the program, so that installing is one rename on the same file system; not
        // executable until it has verified.
        std::string dir = support::paths::parent(program);
        std::string tmpl = support::paths::join(dir, "." + support::paths::file_name(program).value_or("program") + ".update-XXXXXX");
        out.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (out.fd < 0) support::throw_errno("Cannot write the update into the program's folder " + dir + ": ");
        out.path = tmpl;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/redavide-vevav-update-XXXXXX";
        if (!::mkdtemp(tmpl.data())) support::throw_errno("Cannot make a folder for the update: ");
        out.folder = tmpl;
        std::string file = tmpl + "/update.deb";
        out.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd < 0) support::throw_errno("Cannot write the update: ");
        out.path = file;
    }

    support::http::Options opts;
    opts.timeout = kDownloadTimeout;
    opts.follow_redirects = true;  // HTTPS only, the client sees to that
    opts.max_body = release.size.value_or(kMaxArtefact);
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    support::http::DownloadEvents ev;
    ev.started = [&](std::optional<std::uint64_t> len) {
        announced = len;
        if (events.started) events.started(len);
    };
    ev.progress = [&](std::size_t n) {
        received += n;
        if (events.progress) events.progress(n);
    };
    support::http::Response res;
    try {
        res = support::http::download(release.url, {}, out.fd, ev, opts);
    } catch (const std::exception& e) {
        throw Error(std::string("The download failed: ") + e.what());
    }
    if (res.status != 200)
        throw Error("The download failed: the server answered " + std::to_string(res.status) + " " +
                    std::string(support::http::reason_phrase(res.status)));
    if (announced && *announced != received)
        throw Error("The download was cut short: " + std::to_string(received) + " of " + std::to_string(*announced) + " bytes");
    if (release.size && *release.size != received)
        throw Error("The download has " + std::to_string(received) + " bytes, the release manifest says " +
                    std::to_string(*release.size));
    if (::fsync(out.fd) != 0) support::throw_errno("Cannot write the update: ");
    ::close(out.fd);
    out.fd = -1;
    if (events.finished) events.finished();

    minisign::verify_file(out.path, sig, settings.pubkey);
    Verified v{kind, out.path, out.folder.empty() ? out.path : out.folder};
    out.release();
    return v;
}

std::vector<std::string> package_install_command(const std::string& deb) {
    return {"pkexec", "/usr/bin/apt-get", "install", "-y", deb};
}

void install(const Verified& v, const std::string& program, const std::vector<std::string>& package_tool) {
    if (v.kind == InstallKind::DebianPackage) {
        std::vector<std::string> cmd = package_install_command(v.file);
        if (!package_tool.empty()) {
            cmd = package_tool;
            cmd.push_back(v.file);
        } else if (!support::desktop::find_on_path("pkexec")) {
            discard(v);
            throw Error("Cannot install the package: pkexec is not installed");
        }
        int status = run_and_wait(cmd);
        discard(v);
        if (status == 126) throw Error("The installation was not authorised");
        if (status == 127) throw Error("The installation could not be authorised");
        if (status != 0) throw Error("The package tool failed with exit status " + std::to_string(status));
        return;
    }
    // Portable: the verified file takes the program's mode and then its name, in one rename.
    struct stat st {};
    mode_t mode = ::stat(program.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    mode |= S_IRUSR | S_IXUSR;
    if (::chmod(v.file.c_str(), mode) != 0 || ::rename(v.file.c_str(), program.c_str()) != 0) {
        int err = errno;
        discard(v);
        throw Error("Cannot replace the program " + program + ": " + support::os_error_text(err));
    }
    int dir = ::open(support::paths::parent(program).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void discard(const Verified& v) noexcept {
    std::error_code ec;
    std::filesystem::remove_all(v.cleanup, ec);
}

}  // namespace shell::updater
