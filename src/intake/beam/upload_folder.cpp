#include "intake/beam/upload_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
        fd_.reset(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd_) support::throw_errno("Cannot open the Beam folder lock: ");
        // Holders only rename and list; a few seconds means a stuck process, not a busy one.
        for (int i = 0; ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0; ++i) {
            if (errno != EWOULDBLOCK && errno != EINTR) support::throw_errno("Cannot lock the Beam folder: ");
            if (i == 1000) throw support::Error("Timed out waiting for the Beam folder lock");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The clock, but never at or below a stamp handed out before.
    int64_t next_stamp() {
        int64_t last = 0;
        if (::pread(fd_.get(), &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last)) last = 0;
        int64_t stamp = std::max(now_ns(), last + 1);
        if (::pwrite(fd_.get(), &stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp))
            support::throw_errno("Cannot write the Beam folder lock: ");
        return stamp;
    }

private:
    support::files::UniqueFd fd_;
};

// A work folder that no living upload holds: taken (locked) here, for removal.
struct Stale {
    std::string path;
    support::files::UniqueFd fd;
};

std::vector<Stale> take_stale_work(const std::string& folder, const std::string& own) {
    std::vector<Stale> out;
    for (const std::string& name : entries(folder)) {
        if (name.rfind(kWorkPrefix, 0) != 0) continue;
        std::string path = folder + "/" + name;
        if (path == own) continue;
        support::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) out.push_back({path, std::move(fd)});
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
    work_fd_.reset(::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!work_fd_ || ::flock(work_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        work_fd_.reset();
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
        support::throw_os_error(err);
    }
}

Upload::~Upload() {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
    // The lock goes with work_fd_, after the removal.
}

std::string Upload::zip_path() const { return work_ + "/" + stem_ + ".zip"; }

std::string Upload::extract_dir() const { return work_ + "/extract"; }

ZipImportResult Upload::land(ZipImportResult r) {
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
        // Earlier extractions stay. Work folders of uploads that died part-way go: none landed.
        stale = take_stale_work(folder_, work_);
    }
    for (Stale& s : stale) {
        std::error_code ec;
        std::filesystem::remove_all(s.path, ec);
        s.fd.reset();
    }

    const std::string from = support::unicode::lossy_utf8(extract_dir());
    const std::string to = support::unicode::lossy_utf8(final_dir);
    for (std::string* p : {&r.csv_path, &r.extract_dir}) move_prefix(*p, from, to);
    for (std::optional<std::string>* p : {&r.wav_dir, &r.photos_dir})
        if (*p) move_prefix(**p, from, to);
    return r;
}

}  // namespace beam_uploads
