/*
 * Checks for and downloads signed updates. check asks each endpoint in turn for a size-limited
 * manifest and reads it with parse_manifest under the platform key built from detect_install_kind
 * and arch. download verifies the signature's comment against the release version, streams the
 * artefact into a PendingFile, puts it on disk, then verifies the signature over the file.
 * PendingFile owns the partial result, and its destructor removes it unless release() was called,
 * so any throw along the way leaves nothing behind. A Deadline limits the transfer and is checked
 * again after verification.
 */
#include "shell/pure/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "support/files/fd.hpp"
#include "support/http.hpp"
#include "support/paths.hpp"

namespace shell::updater {

namespace json = support::json;
namespace files = support::files;
using support::Error;

namespace {

// Limits the manifest to 1 MiB (1 << 20 bytes). The artefact is limited to 1 GiB when the manifest
// gives no size.
constexpr std::uint64_t kMaxManifest = 1u << 20;
constexpr std::uint64_t kMaxArtefact = 1ull << 30;
constexpr auto kCheckTimeout = std::chrono::seconds(30);
// Bounds a whole download that has no earlier deadline (one that is not installed at once).
constexpr auto kDownloadTimeout = std::chrono::minutes(30);

// Throws once the deadline has passed.
void require_time(const Deadline& deadline) {
    // An empty Deadline never expires.
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
        throw Error("The update did not finish in time and was stopped");
}

// What the download may take: its own bound, or less when the deadline comes first.
std::chrono::milliseconds download_bound(const Deadline& deadline) {
    auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadTimeout);
    if (!deadline) return bound;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // Clamped to at least 1 ms, so a deadline that has already passed still gives a positive
    // timeout. With 10 s left the result is 10000 ms, and with 45 minutes left it is the 30-minute
    // bound of 1800000 ms.
    return std::max(std::chrono::milliseconds(1), std::min(bound, left));
}

// Only one leading lowercase "v" is dropped.
std::string_view without_v(std::string_view v) { return !v.empty() && v[0] == 'v' ? v.substr(1) : v; }
// Returns the whole text when it contains no space or tab.
std::string_view first_word(std::string_view text) { return text.substr(0, text.find_first_of(" \t")); }

// The signature must be the release key's, over a trusted comment that names this version.
minisign::Signature signature_for(const Release& release, const Settings& settings) {
    // The comment is checked against the key before its version is compared, so the version is
    // read only from a comment that passed verification.
    minisign::Signature sig = minisign::parse_signature(release.signature);
    minisign::verify_trusted_comment(sig, settings.pubkey);
    if (!comment_names_version(sig.trusted_comment, release.version))
        throw Error("The update's signature is for \"" + std::string(first_word(sig.trusted_comment)) + "\", not for version " +
                    release.version + ": the release manifest does not match what was signed");
    return sig;
}

void require_https(const std::string& url, const std::string& what) {
    Url u = parse_url(url);
    if (u.scheme != "https") throw Error(what + " is not an HTTPS address: " + url);
}

std::string text_member(const json::Value& obj, const char* key, bool required) {
    // An absent member and a null one are treated alike. An optional member then gives "", and an
    // empty url later means the platform has no artefact.
    if (!obj.contains(key) || obj[key].is_null()) {
        if (required) throw Error(std::string("The release manifest has no \"") + key + "\"");
        return {};
    }
    if (!obj[key].is_string()) throw Error(std::string("The release manifest's \"") + key + "\" is not a text");
    return obj[key].get<std::string>();
}

// Where a download goes, removed unless released: beside the portable program, locked while
// it is written; or a package in a private folder of its own, removed with it.
struct PendingFile {
    std::optional<files::AtomicWriter> beside;
    files::UniqueFd fd;
    std::string path;
    std::string folder;
    // The descriptor is closed before anything is removed. While the writer is still held, it
    // removes its own temporary file. After finish() has taken the path from the writer, the path
    // is unlinked here, which also empties the private folder so that rmdir can remove it.
    ~PendingFile() {
        fd.reset();
        if (!path.empty() && !beside) ::unlink(path.c_str());  // else the writer removes its file
        if (!folder.empty()) ::rmdir(folder.c_str());
    }
    // The descriptor the download writes to, whichever way the file was opened.
    int out() const { return beside ? beside->fd() : fd.get(); }
    // The download on stable storage and closed, before it is verified.
    void finish() {
        try {
            if (beside) {
                beside->flush();
                // The writer gives up its file, and beside is reset, so from now on this
                // destructor is what unlinks that path if a later step fails.
                path = beside->release();
                beside.reset();
            } else {
                // fsync puts the package bytes on stable storage before the descriptor is closed
                // and the file is verified.
                if (::fsync(fd.get()) != 0) support::throw_errno();
                fd.reset();
            }
        } catch (const Error& e) {
            throw Error(std::string("Cannot write the update: ") + e.what());
        }
    }
    void release() {
        // Clearing both strings stops the destructor from removing anything; the caller then owns
        // the file through Verified.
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

}  // namespace

Settings parse_settings(const json::Value* entry) {
    const std::string prefix = "Invalid updater settings: ";
    if (!entry) throw Error(prefix + "the plug-in settings have no \"updater\" entry");
    if (!entry->is_object()) throw Error(prefix + "expected an object");
    Settings s;
    // Every endpoint must be an HTTPS address, and all are checked before the key is read; their
    // order is kept, and check tries them in that order.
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
    // The program must be exactly "/usr/bin/{package}", and the package's .list file must contain
    // that path as a whole line. If the list cannot be opened, it reads as empty and the result is
    // Portable.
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
    // The leading "v" is stripped only for parsing. For example, "v1.7.0" stays in version, while
    // semver is parsed from "1.7.0".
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
    // A manifest without this platform still parses, leaving url and signature empty; check makes
    // that an error only when the release is newer.
    if (platforms.contains(platform)) {
        const json::Value& p = platforms[platform];
        if (!p.is_object()) throw Error("The release manifest's entry for " + platform + " is not an object");
        r.url = text_member(p, "url", true);
        r.signature = text_member(p, "signature", true);
        if (p.contains("size") && !p["size"].is_null()) {
            // Only a non-negative whole number is accepted as a byte count.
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
    // A failed fetch or an answer other than 200 or 204 moves on to the next endpoint, and only
    // the last message is kept. A manifest that does not parse, or a newer release with no
    // artefact, throws at once without trying the rest.
    for (const std::string& endpoint : settings.endpoints) {
        support::http::Response res;
        try {
            res = support::http::get(endpoint, {{"Accept", "application/json"}}, opts);
        } catch (const std::exception& e) {
            last_error = std::string("Could not fetch the release manifest: ") + e.what();
            continue;
        }
        // 204 ends the check with no release, and later endpoints are not asked.
        if (res.status == 204) return std::nullopt;  // the server's way to say "nothing new"
        if (res.status != 200) {
            last_error = "Could not fetch the release manifest: the server answered " + std::to_string(res.status) + " " +
                         std::string(support::http::reason_phrase(res.status));
            continue;
        }
        Release r = parse_manifest(res.body, platform);
        // A release equal to or older than the current one gives nothing, whatever later endpoints
        // might offer.
        if (compare_semver(r.semver, current) <= 0) return std::nullopt;
        if (r.url.empty()) throw Error("Version " + r.version + " is available, but not for " + platform);
        require_https(r.url, "The update's download address");
        minisign::parse_signature(r.signature);  // a malformed signature is refused before anything is fetched
        return r;
    }
    throw Error(last_error);
}

bool comment_names_version(std::string_view comment, std::string_view version) {
    std::string_view first = first_word(comment);
    // Both sides lose one leading "v": the comment "v1.7.0 legacy" matches version "1.7.0". An
    // empty comment never matches.
    return !first.empty() && without_v(first) == without_v(version);
}

namespace {

// Beside the program, so that installing is one rename on the same file system; not
// executable until it has verified.
void open_beside(PendingFile& out, const std::string& program) {
    // The writer targets the program's own path, and its temporary file ".{name}.update-…" sits in
    // the same folder with mode 0600. flush is off because finish() flushes.
    const std::string name = support::paths::file_name(program).value_or("program");
    const std::string dir = support::paths::parent(program);
    try {
        out.beside.emplace(support::paths::join(dir.empty() ? "." : dir, name),
                           files::WriterOptions{.temp = {"." + name + ".update-", ""}, .mode = 0600, .flush = false});
    } catch (const Error& e) {
        throw Error("Cannot write the update into the program's folder " + dir + ": " + e.what());
    }
    out.path = out.beside->temporary_path();
}

// A package goes into a private temporary folder of its own.
void open_in_private_folder(PendingFile& out) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the trailing XXXXXX with a unique suffix
    // and creates the folder with mode 0700.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/redavide-vevav-update-XXXXXX";
    if (!::mkdtemp(tmpl.data())) support::throw_errno("Cannot make a folder for the update: ");
    out.folder = tmpl;
    std::string file = tmpl + "/update.deb";
    // O_EXCL in a freshly made folder means the file is new, and mode 0600 keeps it private.
    out.fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.fd) support::throw_errno("Cannot write the update: ");
    out.path = file;
}

// Streams the artefact into `out`; throws unless the server answered 200 with every byte it
// announced and the manifest's size.
void fetch_artefact(const Release& release, PendingFile& out, const DownloadEvents& events, const Deadline& deadline) {
    support::http::Options opts;
    opts.timeout = download_bound(deadline);
    opts.follow_redirects = true;  // HTTPS only, the client sees to that
    // When the manifest gives a size, the body is limited to exactly that many bytes.
    opts.max_body = release.size.value_or(kMaxArtefact);
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    support::http::DownloadEvents ev;
    // The callbacks capture locals by reference; they run only during the download call below.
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
        res = support::http::download(release.url, {}, out.out(), ev, opts);
    } catch (const std::exception& e) {
        // A failure after the deadline has passed is reported as running out of time, not as the
        // transfer error.
        require_time(deadline);
        throw Error(std::string("The download failed: ") + e.what());
    }
    if (res.status != 200)
        throw Error("The download failed: the server answered " + std::to_string(res.status) + " " +
                    std::string(support::http::reason_phrase(res.status)));
    // Checks the announced length: 400 bytes received of 456 announced fails here as cut short.
    if (announced && *announced != received)
        throw Error("The download was cut short: " + std::to_string(received) + " of " + std::to_string(*announced) + " bytes");
    if (release.size && *release.size != received)
        throw Error("The download has " + std::to_string(received) + " bytes, the release manifest says " +
                    std::to_string(*release.size));
}

}  // namespace

Verified download(const Release& release, const Settings& settings, InstallKind kind, const std::string& program,
                  const DownloadEvents& events, Deadline deadline) {
    // The address and signature are checked first, so a bad release fails before any file is
    // created.
    require_https(release.url, "The update's download address");
    minisign::Signature sig = signature_for(release, settings);

    PendingFile out;
    if (kind == InstallKind::Portable) open_beside(out, program);
    else open_in_private_folder(out);
    fetch_artefact(release, out, events, deadline);
    // The file is synced and closed before the finished event and before verification. A throw
    // from here on removes it through the PendingFile destructor.
    out.finish();
    if (events.finished) events.finished();

    minisign::verify_file(out.path, sig, settings.pubkey);
    // The deadline is checked again after verification, so a result that comes too late is
    // discarded along with its file.
    require_time(deadline);
    // For a package, cleanup names the private folder, whose removal takes the file with it; for a
    // portable download it names the file itself.
    Verified v{kind, out.path, out.folder.empty() ? out.path : out.folder};
    // release() comes only after Verified is built, so ownership passes to the caller without a
    // gap.
    out.release();
    return v;
}

}  // namespace shell::updater
