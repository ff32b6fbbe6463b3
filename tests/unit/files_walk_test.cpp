// The tree walker: its link, skip and revisit rules, its errors and its raw bytes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "support/files/walk.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
namespace files = support::files;
using files::Kind;
using files::Step;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Makes the parent folders first, so one call can place a file at any depth.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    write_file(p, "x");
}

const char* kind_text(Kind k) {
    switch (k) {
        case Kind::file: return "file";
        case Kind::folder: return "folder";
        case Kind::link: return "link";
        case Kind::other: return "other";
    }
    // Falls back to "?" for a value outside the four named kinds.
    return "?";
}

// "relative path:kind" of every entry, sorted (listing order is the file system's).
std::vector<std::string> walked(const fs::path& root, const files::WalkOptions& options) {
    std::vector<std::string> out;
    const std::string base = root.string() + "/";
    files::walk(root.string(), options, [&](const files::WalkEntry& e) {
        EXPECT_EQ(e.path.substr(0, base.size()), base);
        EXPECT_EQ(e.path.substr(e.path.size() - e.name.size()), e.name);
        // Depth counts path parts below the root: "a/one.wav" has one slash, so depth 2.
        EXPECT_EQ(std::count(e.path.begin() + base.size(), e.path.end(), '/') + 1, static_cast<long>(e.depth));
        out.push_back(std::string(e.path.substr(base.size())) + ":" + kind_text(e.kind));
        return Step::go_on;
    });
    // Sorting removes the file system's listing order, so lists compare as sets.
    std::sort(out.begin(), out.end());
    return out;
}

// root/
//   a/one.wav   a/.hid.wav   a/loop -> root   .hidden/h.wav   self -> a   linked -> elsewhere
//   file.lnk -> a/one.wav   dangling -> nowhere   pipe   .velquora_copy.AbCd12.tmp
// elsewhere/two.wav
fs::path make_tree(const TempDir& dir) {
    const fs::path root = dir / "root";
    touch(root / "a" / "one.wav");
    touch(root / "a" / ".hid.wav");
    touch(root / ".hidden" / "h.wav");
    touch(dir / "elsewhere" / "two.wav");
    touch(root / ".velquora_copy.AbCd12.tmp");
    // A link back to the root, so a walk that follows links must stop at it rather than loop.
    fs::create_directory_symlink(root, root / "a" / "loop");
    fs::create_directory_symlink(root / "a", root / "self");
    fs::create_directory_symlink(dir / "elsewhere", root / "linked");
    fs::create_symlink(root / "a" / "one.wav", root / "file.lnk");
    fs::create_symlink(dir / "nowhere", root / "dangling");
    // A FIFO is neither file, folder nor link, so it is reported as other.
    EXPECT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    return root;
}

}  // namespace

TEST(Walk, LinkSkipAndRevisitRules) {
    TempDir dir;
    const fs::path root = make_tree(dir);
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        files::WalkOptions options;
        V want;
    } cases[] = {
        {"links not followed",
         {},
         {".hidden/h.wav:file", ".hidden:folder", ".velquora_copy.AbCd12.tmp:file", "a/.hid.wav:file", "a/loop:link",
          "a/one.wav:file", "a:folder", "dangling:link", "file.lnk:link", "linked:link", "pipe:other", "self:link"}},
        {"hidden skipped, temporaries skipped",
         {.hidden = files::Hidden::skip, .skip_temporaries = {files::TempName{".velquora_copy.", ".tmp"}}},
         {"a/loop:link", "a/one.wav:file", "a:folder", "dangling:link", "file.lnk:link", "linked:link", "pipe:other",
          "self:link"}},
        {"hidden folders skipped, hidden files kept",
         {.hidden = files::Hidden::skip_folders, .skip_temporaries = {files::TempName{".velquora_copy.", ".tmp"}}},
         {"a/.hid.wav:file", "a/loop:link", "a/one.wav:file", "a:folder", "dangling:link", "file.lnk:link",
          "linked:link", "pipe:other", "self:link"}},
    };
    // Unfollowed links are reported as links and not entered, so self and loop list nothing below
    // them. Hidden::skip drops every dot name, while skip_folders keeps a/.hid.wav but drops
    // .hidden and its contents. Temporaries are matched by their prefix and suffix.
    for (const auto& c : cases) EXPECT_EQ(walked(root, c.options), c.want) << c.name;

    // Followed: a/ is reached as "a" and as "self" (which first depends on the listing), the
    // loop back to the root is reported but never entered again.
    V followed = walked(root, {.follow_links = true, .hidden = files::Hidden::skip});
    // Whichever of a and self was entered first lists the contents. The other is reported as a
    // folder but not walked again.
    const bool via_a = std::find(followed.begin(), followed.end(), "a/one.wav:file") != followed.end();
    const std::string a = via_a ? "a" : "self";
    // Followed links report their target's kind: file.lnk is a file and linked is walked into.
    // dangling, with no target, stays a link. loop reads as a folder, but the root it leads back
    // to is not re-entered.
    V want = {a + "/loop:folder", a + "/one.wav:file", "a:folder",          "dangling:link", "file.lnk:file",
              "linked/two.wav:file", "linked:folder", "pipe:other", "self:folder"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(followed, want);

    // Only what is on the path is cut: a/ is walked both ways, the loop still ends.
    followed = walked(root, {.follow_links = true, .hidden = files::Hidden::skip, .revisit = files::Revisit::off_the_path});
    want = {"a/loop:folder",    "a/one.wav:file",    "a:folder",          "dangling:link",
            "file.lnk:file",    "linked/two.wav:file", "linked:folder",   "pipe:other",
            "self/loop:folder", "self/one.wav:file", "self:folder"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(followed, want);
}

TEST(Walk, EntriesCarryTheirBytesAndWhatTheWalkLookedAt) {
    TempDir dir;
    const fs::path root = dir / "r";
    const std::string bad = "caf\xe9.wav";  // not UTF-8: kept as the bytes on disk
    touch(root / bad);
    fs::create_symlink(root / bad, root / "l.wav");
    std::map<std::string, bool> looked;
    files::walk(root.string(), {.follow_links = true}, [&](const files::WalkEntry& e) {
        struct stat st {};
        // folder_fd and name let the callback look at the entry through its open folder without
        // rebuilding the path. This works for bytes that are not UTF-8.
        EXPECT_EQ(::fstatat(e.folder_fd, std::string(e.name).c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        looked[std::string(e.path)] = e.st != nullptr;
        if (e.st) {
            // For the followed link, st describes its target, a regular file, not the link.
            EXPECT_TRUE(S_ISREG(e.st->st_mode));  // the link's target
        }
        return Step::go_on;
    });
    // Only the file and the link: following a link to a file adds no further entry.
    EXPECT_EQ(looked.size(), 2u);
    EXPECT_TRUE(looked.contains((root / bad).string()));
    EXPECT_TRUE(looked[(root / "l.wav").string()]);
}

TEST(Walk, CallbacksSkipAndStop) {
    TempDir dir;
    const fs::path root = dir / "r";
    touch(root / "skip" / "inside.wav");
    touch(root / "keep" / "inside.wav");
    std::vector<std::string> seen;
    files::walk(root.string(), {}, [&](const files::WalkEntry& e) {
        seen.emplace_back(e.name);
        // A folder answered with skip is reported but not entered, so skip/inside.wav never
        // appears.
        return e.name == "skip" ? Step::skip : Step::go_on;
    });
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"inside.wav", "keep", "skip"}));

    size_t calls = 0;
    files::walk(root.string(), {}, [&](const files::WalkEntry&) {
        ++calls;
        // stop on the first entry ends the whole walk after one call.
        return Step::stop;
    });
    EXPECT_EQ(calls, 1u);
}

namespace {

size_t open_descriptors() {
    size_t n = 0;
    // The iterator's own descriptor is open in both counts, so before and after compare fairly.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace

TEST(Walk, ErrorsAreReportedAndTheWalkGoesOn) {
    TempDir dir;
    const fs::path root = dir / "r";
    touch(root / "open" / "a.wav");
    touch(root / "closed" / "b.wav");
    std::vector<std::pair<std::string, int>> errors;
    auto collect = [&](const files::WalkError& e) { errors.emplace_back(std::string(e.path), e.error); };
    auto count = [](size_t& n) { return [&n](const files::WalkEntry&) { return ++n, Step::go_on; }; };

    size_t n = 0;
    // Root failures go to the error callback with their errno: ENOENT for a missing root, ENOTDIR
    // for a file, and EINVAL for an embedded NUL. No entry is reported for any of them.
    files::walk((dir / "missing").string(), {}, count(n), collect);
    files::walk((root / "open" / "a.wav").string(), {}, count(n), collect);
    files::walk(root.string() + std::string(1, '\0') + "x", {}, count(n), collect);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{(dir / "missing").string(), ENOENT},
                                                               {(root / "open" / "a.wav").string(), ENOTDIR},
                                                               {root.string() + std::string(1, '\0') + "x", EINVAL}}));
    files::walk((dir / "missing").string(), {}, count(n));  // no error callback: nothing reported

    if (::geteuid() != 0) {
        errors.clear();
        // With no permissions, closed is still listed as an entry, but opening it fails with
        // EACCES. The walk reports that and goes on to open/a.wav.
        fs::permissions(root / "closed", fs::perms::none);
        std::vector<std::string> names;
        files::walk(root.string(), {}, [&](const files::WalkEntry& e) { return names.emplace_back(e.name), Step::go_on; },
                    collect);
        fs::permissions(root / "closed", fs::perms::owner_all);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "closed", "open"}));
        EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{(root / "closed").string(), EACCES}}));
    }

    // A callback that throws ends the walk and leaves no folder open.
    const size_t before = open_descriptors();
    // Depth 2 throws at the first entry inside a subfolder, while the root and that subfolder are
    // open. An unchanged count afterwards shows both were closed as the exception passed.
    EXPECT_THROW(files::walk(root.string(), {}, [](const files::WalkEntry& e) -> Step {
        if (e.depth == 2) throw std::runtime_error("stop here");
        return Step::go_on;
    }),
                 std::runtime_error);
    EXPECT_EQ(open_descriptors(), before);
}
