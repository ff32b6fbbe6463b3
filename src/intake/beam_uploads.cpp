#include "intake/beam_uploads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace beam_uploads {

namespace {

constexpr std::string_view kExtractPrefix = "velquora_import_";
constexpr std::string_view kWorkPrefix = ".work-";

std::string hex(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The stamp of an extraction's name, or -1 for a name that is not one.
int64_t stamp_of(std::string_view name) {
    if (name.substr(0, kExtractPrefix.size()) != kExtractPrefix) return -1;
    name.remove_prefix(kExtractPrefix.size());
    if (name.empty() || name.size() > 16) return -1;
    uint64_t v = 0;
    for (char c : name) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(v);
}

// The names in `dir`; none when it cannot be read (only clearing up reads them).
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
    }
    ::closedir(d);
    return out;
}

void rename_or_throw(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) support::throw_errno();
}

// The folder's lock, taken around every change of what it holds, by every process. Its file
// also keeps the last stamp handed out, so that starts and landings are strictly ordered.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) support::throw_errno("Cannot open the Beam folder lock: ");
        // Holders only rename and list; a few seconds means a stuck process, not a busy one.
        for (int i = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; ++i) {
            if (errno != EWOULDBLOCK && errno != EINTR) support::throw_errno("Cannot lock the Beam folder: ");
            if (i == 1000) {
                ::close(fd_);
                throw support::Error("Timed out waiting for the Beam folder lock");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FolderLock() { ::close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The clock, but never at or below a stamp handed out before.
    int64_t next_stamp() {
        int64_t last = 0;
        if (::pread(fd_, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
        int64_t stamp = std::max(now_ns(), last + 1);
        if (::pwrite(fd_, &stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp))
            support::throw_errno("Cannot write the Beam folder lock: ");
        return stamp;
    }

private:
    int fd_ = -1;
};

// A work folder that no living upload holds: taken (locked) here, for removal.
struct Stale {
    std::string path;
    int fd;
};

std::vector<Stale> take_stale_work(const std::string& folder, const std::string& own) {
    std::vector<Stale> out;
    for (const std::string& name : entries(folder)) {
        if (name.rfind(kWorkPrefix, 0) != 0) continue;
        std::string path = folder + "/" + name;
        if (path == own) continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) out.push_back({path, fd});
        else ::close(fd);
    }
    return out;
}

// `text` with a leading `from` replaced by `to`.
void move_prefix(std::string& text, const std::string& from, const std::string& to) {
    if (text == from || text.rfind(from + "/", 0) == 0) text = to + text.substr(from.size());
}

}  // namespace

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string private_folder() {
    const std::string path = support::paths::temp_dir() + "/velquora_beam-" + std::to_string(::geteuid());
    const std::string what = "Beam folder " + support::unicode::lossy_utf8(path);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) support::throw_errno(what + ": ");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) support::throw_errno(what + ": ");
    if (S_ISLNK(st.st_mode)) throw support::Error(what + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) throw support::Error(what + " is not a folder");
    if (st.st_uid != ::geteuid()) throw support::Error(what + " belongs to another user");
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw support::Error(what + " is open to other users (mode " + mode + ")");
    }
    return path;
}

Upload::Upload(std::string folder, std::string stem) : folder_(std::move(folder)), stem_(std::move(stem)) {
    // Under the folder lock, so that no landing sees the work folder before it is held.
    FolderLock lock(folder_);
    started_ = lock.next_stamp();
    std::string templ = folder_ + "/" + std::string(kWorkPrefix) + "XXXXXX";
    if (!::mkdtemp(templ.data())) support::throw_errno();
    work_ = templ;
    work_fd_ = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (work_fd_ < 0 || ::flock(work_fd_, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (work_fd_ >= 0) ::close(work_fd_);
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
        support::throw_os_error(err);
    }
}

Upload::~Upload() {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    ::close(work_fd_);
}

std::string Upload::zip_path() const { return work_ + "/" + stem_ + ".zip"; }

std::string Upload::extract_dir() const { return work_ + "/extract"; }

ZipImportResult Upload::land(ZipImportResult r, std::chrono::nanoseconds keep_landed) {
    const std::string name_dir = folder_ + "/" + stem_;
    const std::string zip_place = folder_ + "/" + stem_ + ".zip";
    std::string final_dir;
    std::vector<Stale> stale;
    {
        FolderLock lock(folder_);
        const int64_t landed = lock.next_stamp();
        if (::mkdir(name_dir.c_str(), 0700) != 0 && errno != EEXIST) support::throw_errno();
        struct stat st {};
        if (::lstat(name_dir.c_str(), &st) != 0) support::throw_errno();
        if (!S_ISDIR(st.st_mode)) support::throw_os_error(ENOTDIR);

        // The ZIP's time is when its upload began: the name goes to the upload that began last.
        const timespec times[2] = {{0, UTIME_OMIT}, {started_ / 1000000000, started_ % 1000000000}};
        if (::utimensat(AT_FDCWD, zip_path().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) support::throw_errno();
        final_dir = name_dir + "/" + std::string(kExtractPrefix) + hex(static_cast<uint64_t>(landed));
        rename_or_throw(extract_dir(), final_dir);
        struct stat held {};
        bool newer_holds = ::lstat(zip_place.c_str(), &held) == 0 &&
                           static_cast<int64_t>(held.st_mtim.tv_sec) * 1000000000 + held.st_mtim.tv_nsec > started_;
        if (!newer_holds) rename_or_throw(zip_path(), zip_place);

        // Earlier extractions of the name go into this work folder, which is removed after the
        // answer. One that landed after this upload began is another upload's whole arrival; one
        // that landed only just now may still be loading in the window (whose next event for the
        // name replaces it there): both stay until a later landing. A failure here only leaves
        // an extraction for the next landing to remove.
        int n = 0;
        for (const std::string& entry : entries(name_dir)) {
            int64_t stamp = stamp_of(entry);
            if (stamp < 0 || stamp >= started_ || landed - stamp < keep_landed.count()) continue;
            const std::string to = work_ + "/replaced-" + std::to_string(n++);
            if (::rename((name_dir + "/" + entry).c_str(), to.c_str()) != 0) {
                // left for a later landing
            }
        }

        stale = take_stale_work(folder_, work_);
    }
    for (Stale& s : stale) {
        std::error_code ec;
        std::filesystem::remove_all(s.path, ec);
        ::close(s.fd);
    }

    const std::string from = support::unicode::lossy_utf8(extract_dir());
    const std::string to = support::unicode::lossy_utf8(final_dir);
    for (std::string* p : {&r.csv_path, &r.extract_dir}) move_prefix(*p, from, to);
    for (std::optional<std::string>* p : {&r.wav_dir, &r.photos_dir})
        if (*p) move_prefix(**p, from, to);
    return r;
}

}  // namespace beam_uploads
