/*
 * Extracts a ZIP archive into a newly created folder and reports where the CSV, the photos and the
 * WAV recordings landed. import_to sums the declared sizes of the entries it will keep and checks
 * the total against kMaxTotalBytes and the free space. It then creates the folder and streams each
 * kept entry into a file created below the folder's descriptor, counting written bytes against the
 * same bound. skipped() decides which entries are dropped, including names that is_enclosed_name
 * rejects. The file paths, counts and a session name taken from the archive's file name fill the
 * result that to_json serializes.
 */
#include "intake/zip_import.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"
#include "intake/zip/archive.hpp"

using support::json::Value;

Value to_json(const ZipImportResult& r) {
    Value v = Value::object();
    v["csv_path"] = r.csv_path;
    // A folder that received no file is written as JSON null.
    v["photos_dir"] = r.photos_dir ? Value(*r.photos_dir) : Value(nullptr);
    v["wav_dir"] = r.wav_dir ? Value(*r.wav_dir) : Value(nullptr);
    v["extract_dir"] = r.extract_dir;
    v["photo_count"] = r.photo_count;
    v["wav_count"] = r.wav_count;
    v["session_name"] = r.session_name;
    return v;
}

namespace zip_import {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string folder_name() {
    // Nanoseconds on the realtime clock, in lowercase hex. The product is computed in 128 bits so
    // it cannot overflow. A clock before 1970 gives 0, and the do-while still yields the digit
    // "0".
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned __int128 ns = 0;
    if (ts.tv_sec >= 0) ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + static_cast<unsigned>(ts.tv_nsec);
    std::string hex;
    do {
        hex.insert(hex.begin(), "0123456789abcdef"[static_cast<unsigned>(ns & 15)]);
        ns >>= 4;
    } while (ns);
    return "velquora_import_" + hex;
}

// The folder part of a target path, with trailing "/." components left out.
std::string parent_of(const std::string& path) {
    std::string p = support::paths::parent(path);
    while (ends_with(p, "/.")) p = support::paths::parent(p);
    return p;
}

// Owns one descriptor and closes it on destruction. A negative value means it owns none.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Gives up ownership so the caller can close the descriptor itself and see whether the close
    // failed.
    int release() { return std::exchange(fd_, -1); }
private:
    int fd_;
};

// Creates `name` below the folder `root`, making its parent folders. Every component is
// opened relative to its parent and never through a symbolic link, so nothing lands outside.
int create_below(int root, std::string_view name) {
    // Splits on '/' and drops empty and "." parts, so "a//b/./c.csv" becomes a, b, c.csv. A name
    // with no parts left throws EISDIR.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view part = name.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = slash + 1;
    }
    if (parts.empty()) support::throw_os_error(EISDIR);

    // Works on a duplicate so that replacing or closing dir never closes root.
    Fd dir(::dup(root));
    if (dir.get() < 0) support::throw_errno();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // EEXIST is tolerated so that entries in the same folder share it. O_NOFOLLOW makes a
        // component that is a symbolic link fail instead of being entered.
        if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) support::throw_errno();
        int sub = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) support::throw_errno();
        dir.reset(sub);
    }
    // O_TRUNC means a later entry with the same name replaces the earlier file's content, and
    // O_NOFOLLOW refuses a symbolic link already in that place.
    int fd = ::openat(dir.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) support::throw_errno();
    return fd;
}

void write_all(int fd, const uint8_t* p, size_t n) {
    // Loops because write may accept fewer bytes than asked. An interrupted call is retried.
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            support::throw_errno();
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
}

bool skipped(const std::string& name) {
    // Drops folder entries (trailing slash), macOS metadata, and names that could leave the
    // extraction folder.
    return ends_with(name, "/") || name.find("__MACOSX") != std::string::npos ||
           name.find(".DS_Store") != std::string::npos || !is_enclosed_name(name);
}

}  // namespace

std::string session_name(std::string_view zip_path) {
    // For "/data/field_day.zip" the stem is "field_day" and the result is "field day".
    std::string_view file = zip_path;
    while (file.size() > 1 && file.back() == '/') file.remove_suffix(1);
    if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::string_view stem = file;
    // ".", ".." and "/" give an empty name. dot > 0 keeps a leading-dot name such as ".notes"
    // whole.
    if (file == "." || file == ".." || file == "/") stem = {};
    else if (size_t dot = file.rfind('.'); dot != std::string_view::npos && dot > 0) stem = file.substr(0, dot);

    std::string name = support::unicode::lossy_utf8(stem);
    if (name.size() >= 12 && name[name.size() - 11] == '_') {
        int digits = 0;
        for (size_t i = name.size() - 10; i < name.size(); ++i) digits += name[i] >= '0' && name[i] <= '9';
        if (digits == 8) name.resize(name.size() - 11);
    }
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

bool is_enclosed_name(std::string_view name) {
    // Rejects empty names, absolute names (either slash), and names containing NUL.
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t sep = name.find_first_of("/\\", start);
        if (sep == std::string_view::npos) sep = name.size();
        // Components are split on both slash kinds, so "a\..\b" is rejected like "a/../b", while
        // "a..b" passes.
        if (name.substr(start, sep - start) == "..") return false;
        start = sep + 1;
    }
    return true;
}

namespace {

// The import itself: into a new "velquora_import_{}" folder under the temporary folder, or,
// given `into`, into that folder, which must not exist yet.
ZipImportResult import_to(const std::string& zip_path, const std::string* into) {
    zip::Archive archive(zip_path);

    // With `into` given, the free-space check runs on the folder that will hold it.
    const std::string tmp = into ? support::paths::parent(*into) : support::paths::temp_dir();
    const support::Error too_large("ZIP archive too large to extract (more than " + std::to_string(kMaxTotalBytes) +
                                   " bytes uncompressed)");
    // Only entries that will be written count toward the bound and the space check.
    uint64_t declared = 0;
    for (const auto& e : archive.entries()) {
        if (skipped(support::unicode::lossy_utf8(e.name))) continue;
        declared += e.uncompressed_size;
        // declared < size catches a sum that wrapped around 64 bits.
        if (declared > kMaxTotalBytes || declared < e.uncompressed_size) throw too_large;
    }
    // Refuse before writing rather than fill the disk part-way.
    struct statvfs fs {};
    // If statvfs fails the space check is skipped. f_bavail counts the blocks available to
    // unprivileged users.
    if (::statvfs(tmp.c_str(), &fs) == 0) {
        uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (declared > free_bytes)
            throw support::Error("Not enough free space to extract the ZIP archive (" + std::to_string(declared) +
                                 " bytes needed, " + std::to_string(free_bytes) + " available)");
    }

    ZipImportResult result;
    result.session_name = session_name(zip_path);

    std::string dir;
    if (into) {
        dir = *into;
        // mkdir fails on an existing path, which enforces that `into` must not exist yet.
        if (::mkdir(dir.c_str(), 0700) != 0) support::throw_errno();
    } else {
        std::error_code ec;
        std::filesystem::create_directories(tmp, ec);
        if (ec) support::throw_os_error(ec.value());
        // Created, not reused: two imports that read the same clock value never share a folder.
        dir = tmp + "/" + folder_name();
        // Up to 1000 fresh names are tried while mkdir reports EEXIST; any other error throws at
        // once.
        for (int tries = 1; ::mkdir(dir.c_str(), 0755) != 0; ++tries) {
            if (errno != EEXIST || tries == 1000) support::throw_errno();
            dir = tmp + "/" + folder_name();
        }
    }
    // Every entry is created relative to this descriptor rather than to the path string.
    Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) support::throw_errno();
    result.extract_dir = support::unicode::lossy_utf8(dir);

    bool have_csv = false;
    // The bound holds for what is written, not only for what the directory declares.
    uint64_t written = 0;
    for (size_t i = 0; i < archive.entries().size(); ++i) {
        // An entry that cannot be opened fails the import even where it would be skipped.
        archive.require_readable(i);
        // Each entry is written under its own name bytes, so two entries whose names differ only
        // in bytes that are not UTF-8 never land in one file; the result shows the names as text.
        const std::string& raw = archive.entries()[i].name;
        const std::string name = support::unicode::lossy_utf8(raw);
        if (skipped(name)) continue;

        Fd out(create_below(root.get(), raw));
        archive.extract(i, [&](const uint8_t* p, size_t n) {
            // Written this way so that written + n cannot overflow.
            if (n > kMaxTotalBytes - written) throw too_large;
            written += n;
            write_all(out.get(), p, n);
        });
        // Closed explicitly so that a failing close throws instead of being ignored by Fd's
        // destructor.
        if (::close(out.release()) != 0) support::throw_errno();

        std::string target = support::unicode::lossy_utf8(dir) + "/" + name;
        std::string lower = support::unicode::to_lower(name);
        // Extensions are matched case-insensitively. A later CSV replaces an earlier csv_path,
        // while each folder is taken from the first photo or WAV entry.
        if (ends_with(lower, ".csv")) {
            result.csv_path = target;
            have_csv = true;
        } else if (ends_with(lower, ".wav")) {
            ++result.wav_count;
            if (!result.wav_dir) result.wav_dir = parent_of(target);
        } else if (ends_with(lower, ".jpg") || ends_with(lower, ".jpeg") || ends_with(lower, ".png")) {
            ++result.photo_count;
            if (!result.photos_dir) result.photos_dir = parent_of(target);
        }
    }
    if (!have_csv) throw support::Error("No CSV file found in ZIP");
    return result;
}

}  // namespace

ZipImportResult import_zip(const std::string& zip_path) { return import_to(zip_path, nullptr); }

ZipImportResult import_zip_into(const std::string& zip_path, const std::string& dir) { return import_to(zip_path, &dir); }

}  // namespace zip_import
