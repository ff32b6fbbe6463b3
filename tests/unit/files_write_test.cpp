// The atomic writer, the no-replace rename, the sweep of stale temporary files and the folder flush.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
namespace files = support::files;
using files::AtomicWriter;
using files::Replace;
using files::TempName;
using files::WriterOptions;
using testsupport::error_of;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const TempName kCopy{".velquora_copy.", ".tmp"};

// Only the temporary-name kind is set; every other WriterOptions field keeps its default.
WriterOptions copy_options() { return WriterOptions{.temp = kCopy}; }

// Lists the entries of one folder without recursing, as a set, so comparisons ignore directory
// order. An exact expected set also proves that no stray temporary was left behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// Another process's view of the file: can it take the lock?
bool lock_is_free(const fs::path& p) {
    // O_NOFOLLOW makes a symbolic link fail to open, so a link counts as not free. A missing file
    // also returns false, so false alone does not prove that a lock is held.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // LOCK_NB fails at once instead of blocking. The fresh open gives a separate open file
    // description, so flock conflicts even with a lock held elsewhere in this same process.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// An open file description of its own, holding flock(LOCK_EX) on `path` like another process.
struct Holder {
    // Holds -1 if the open failed; flock then fails too, and the EXPECT records the failure.
    int fd;
    explicit Holder(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    }
    // Closing the only descriptor of this description drops the lock, which is what lets a later
    // sweep treat the file as stale.
    ~Holder() { ::close(fd); }
};

// Uses lstat, so a link's own mode is read rather than its target's. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type.
unsigned perms_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Sets the process umask for the scope and puts the previous one back on destruction, so mode
// expectations do not depend on the environment's umask.
class ScopedUmask {
public:
    // umask returns the previous mask, which is kept for the destructor.
    explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

TEST(TempName, MatchesOnlyItsOwnNames) {
    // With false as the third field, the cases expect exactly prefix and suffix joined, with
    // nothing between, to match; any character after the suffix breaks the match.
    const TempName fixed{"take.wav", ".velquora_tmp", false};
    // An empty prefix and suffix match nothing, since a bare name cannot be told apart from a
    // user's own file.
    const TempName none{"", ""};
    struct Case {
        const TempName* kind;
        const char* name;
        bool ours;
    } cases[] = {
        {&kCopy, ".velquora_copy.aZ09xY.tmp", true},
        {&kCopy, ".velquora_copy.aZ09x.tmp", false},    // five
        {&kCopy, ".velquora_copy.aZ09xYz.tmp", false},  // seven
        {&kCopy, ".velquora_copy.aZ-9xY.tmp", false},   // not one of ours
        {&kCopy, ".velquora_copy.aZ09xY.tmp.wav", false},
        {&kCopy, "velquora_copy.aZ09xY.tmp", false},
        {&fixed, "take.wav.velquora_tmp", true},
        {&fixed, "take.wav.velquora_tmpx", false},
        {&none, "abcdef", false},  // no prefix and no suffix: nothing is provably ours
    };
    // matches() is tested on the file name alone; the streamed name identifies a failing case.
    for (const auto& c : cases) EXPECT_EQ(c.kind->matches(c.name), c.ours) << c.name;
}

// Whatever stands at the target: replaced only when asked, never written through.
TEST(AtomicWriter, ReplacesOnlyWhenAskedAndNeverThroughALink) {
    // These are the four things that may stand at the target before commit. The two link kinds
    // check that a replace swaps the link itself and never opens the file it points at.
    enum class Before { nothing, file, dangling_link, link_to_victim };
    struct Case {
        const char* name;
        Before before;
        Replace replace;
        // This is what commit should return; false means the target was left as it stood.
        bool committed;
    } cases[] = {
        {"new name, no replace", Before::nothing, Replace::no, true},
        {"new name, replace", Before::nothing, Replace::yes, true},
        {"file, replace", Before::file, Replace::yes, true},
        {"file, no replace", Before::file, Replace::no, false},
        {"dangling link, no replace", Before::dangling_link, Replace::no, false},
        {"link, no replace", Before::link_to_victim, Replace::no, false},
        {"link, replace", Before::link_to_victim, Replace::yes, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so a leftover from one case cannot affect the next.
        TempDir dir;
        const fs::path target = dir / "take.wav", victim = dir / "victim";
        write_file(victim, "keep me");
        if (c.before == Before::file) write_file(target, "old");
        // A link to a name that does not exist still counts as taken without replace, and the
        // writer must not create "nowhere" by writing through it.
        if (c.before == Before::dangling_link) fs::create_symlink(dir / "nowhere", target);
        if (c.before == Before::link_to_victim) fs::create_symlink(victim, target);
        {
            // The inner scope makes the writer's destructor run before the checks, so a temporary
            // kept after a refused commit is already removed by then.
            AtomicWriter w(target.string(), copy_options());
            w.write("new bytes");
            EXPECT_EQ(w.commit(c.replace), c.committed);
        }
        // The victim keeps its bytes in every case, including "link, replace", where the link is
        // replaced rather than followed.
        EXPECT_EQ(read_file(victim), "keep me");
        if (c.committed) {
            // symlink_status looks at the entry itself, so the committed target must be a regular
            // file and not a link still pointing elsewhere.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
            EXPECT_EQ(read_file(target), "new bytes");
        } else if (c.before == Before::file) {
            EXPECT_EQ(read_file(target), "old");
        } else {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
        }
        // After a commit the temporary was renamed to the target; after a refusal it was removed
        // on destruction.
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"take.wav", "victim"}));  // no temporary left
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
}

TEST(AtomicWriter, TemporaryIsFreshBesideTheTargetAndLockedUntilCommitted) {
    TempDir dir;
    const fs::path target = dir / "take.wav";
    // Two writers for one target at once. Each creates its own randomly named temporary at
    // construction, with the given mode.
    AtomicWriter a(target.string(), {.temp = kCopy, .mode = 0600});
    AtomicWriter b(target.string(), {.temp = kCopy, .mode = 0600});
    const fs::path tmp = a.temporary_path();
    EXPECT_NE(a.temporary_path(), b.temporary_path());
    // The temporary sits in the target's own folder, so the final rename never crosses file
    // systems.
    EXPECT_EQ(tmp.parent_path(), dir.path());
    EXPECT_TRUE(kCopy.matches(tmp.filename().string())) << tmp;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp)));
    EXPECT_EQ(perms_of(tmp), 0600u);
    // The writer holds flock on its temporary from creation onward; sweep_temporaries relies on
    // this to tell a live file from a stale one.
    EXPECT_FALSE(lock_is_free(tmp));
    a.write("a");
    b.write("b");
    EXPECT_TRUE(a.commit(Replace::no));
    EXPECT_FALSE(fs::exists(tmp));
    // The rename moved the locked inode to the target name. Once the writer's descriptor is
    // closed, another open can take the lock.
    EXPECT_TRUE(lock_is_free(target));  // the lock went with the descriptor
    // The second writer finds the name taken and tries the next one instead.
    EXPECT_FALSE(b.commit(Replace::no));
    EXPECT_TRUE(fs::exists(b.temporary_path()));
    // commit_as takes a bare file name within the same folder.
    EXPECT_TRUE(b.commit_as("take_2.wav", Replace::no));
    EXPECT_EQ(read_file(target), "a");
    EXPECT_EQ(read_file(dir / "take_2.wav"), "b");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"take.wav", "take_2.wav"}));
    // A writer commits at most once; a second commit throws instead of renaming again.
    EXPECT_EQ(error_of([&] { b.commit(Replace::yes); }), "The temporary file " + b.temporary_path() + " was committed already");
}

TEST(AtomicWriter, ModesAtCreationAndExact) {
    // With umask 022, creation clears the group and other write bits, so 0666 becomes 0644.
    const ScopedUmask umask(022);
    struct Case {
        mode_t mode;
        // When set, this mode is applied after creation, so the umask has no effect on it.
        std::optional<mode_t> exact;
        unsigned want;
    } cases[] = {
        {0666, std::nullopt, 0644},  // the umask applies at creation
        {0600, std::nullopt, 0600},
        {0666, 0664, 0664},          // exact: the source's bits, whatever the umask
        {0666, 0440, 0440},          // read-only take stays read-only
        {0666, 0200, 0200},          // no owner read: kept readable until the rename only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        TempDir dir;
        const fs::path target = dir / "out";
        // Nothing is written: an empty file still commits, with the expected mode.
        AtomicWriter w(target.string(), {.temp = kCopy, .mode = c.mode, .exact_mode = c.exact});
        ASSERT_TRUE(w.commit(Replace::no));
        // The 0200 case shows that a file its owner cannot read can still be committed.
        EXPECT_EQ(perms_of(target), c.want);
    }
}

TEST(AtomicWriter, FailuresLeaveTheTargetAndNoTemporary) {
    TempDir dir;
    const fs::path target = dir / "take.wav";
    write_file(target, "old");
    // A failure while writing: the writer goes, and its file with it.
    EXPECT_THROW(
        {
            AtomicWriter w(target.string(), copy_options());
            w.write("half");
            throw std::runtime_error("source went away");
        },
        std::runtime_error);
    // The exception unwound through the writer's destructor, which removed the half-written
    // temporary and left the old target untouched.
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"take.wav"}));

    // A rename that fails: over a folder.
    const fs::path folder = dir / "folder.wav";
    // A non-empty folder stands at the target name, so a rename over it fails with EISDIR.
    fs::create_directory(folder);
    write_file(folder / "inside", "keep");
    {
        AtomicWriter w(folder.string(), copy_options());
        // With replace, a failing rename throws the OS error text; the temporary goes with the
        // writer.
        EXPECT_EQ(error_of([&] { w.commit(Replace::yes); }), "Is a directory (os error 21)");
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder.wav", "take.wav"}));
    {
        AtomicWriter w(folder.string(), copy_options());
        // Without replace, a folder is just a taken name: commit returns false and does not throw.
        EXPECT_FALSE(w.commit(Replace::no));  // taken, by a folder
    }
    EXPECT_EQ(read_file(folder / "inside"), "keep");
    // Kept when asked: the written file is then the caller's to keep.
    std::string kept;
    {
        // keep_after_failed_rename leaves the temporary in place when the rename fails; here it
        // uses a fixed name beside the folder.
        AtomicWriter w(folder.string(), {.temp = {"folder.wav", ".velquora_tmp", false}, .keep_after_failed_rename = true});
        w.write("written");
        kept = w.temporary_path();
        EXPECT_EQ(error_of([&] { w.commit(Replace::yes); }), "Is a directory (os error 21)");
    }
    // The kept file still holds its bytes after the writer is destroyed.
    EXPECT_EQ(read_file(kept), "written");
}

TEST(AtomicWriter, RefusedTargets) {
    TempDir dir;
    // An embedded NUL would cut a C path short at "cut". The writer refuses such a path and shows
    // the NUL as \0 in its message.
    const std::string nul = (dir / "cut").string() + std::string(1, '\0') + ".wav";
    struct Case {
        std::string target;
        std::string error;
    } cases[] = {
        {(dir / "no/such/x.wav").string(), "No such file or directory (os error 2)"},
        {(dir / "x.wav").string() + "/", "Is a directory (os error 21)"},
        {(dir / "..").string(), "Is a directory (os error 21)"},
        {nul, "Path contains a NUL character: " + (dir / "cut").string() + "\\0.wav"},
    };
    // Each bad target throws from the constructor.
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { AtomicWriter w(c.target, copy_options()); }), c.error) << c.target;
    // Temporary names that would not show they are ours, or would land elsewhere.
    for (const TempName& t : {TempName{"", ""}, TempName{"sub/", ".tmp"}, TempName{".x", "/y"}, TempName{".", ".", false}})
        EXPECT_EQ(error_of([&] { AtomicWriter w((dir / "x.wav").string(), {.temp = t}); }), "Invalid argument (os error 22)")
            << t.prefix << t.suffix;
    // None of the refused constructors left a file behind.
    EXPECT_TRUE(names_in(dir.path()).empty());
    AtomicWriter w((dir / "x.wav").string(), copy_options());
    // commit_as refuses an empty name, the dot names and any name containing a slash, so the
    // result lands in the target's own folder.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(error_of([&] { w.commit_as(bad, Replace::no); }), "Invalid argument (os error 22)") << bad;
}

// One fixed temporary name per target: what stands under it without a writer is removed,
// never written through; a writer holding it makes a second writer fail.
TEST(AtomicWriter, FixedNameLeftoversAreReplacedNotWrittenThrough) {
    // Each case from the support plants something under the fixed temporary name, given the victim
    // to aim at.
    for (const auto& c : testsupport::temporary_leftovers()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir / "take.wav", tmp = dir / "take.wav.velquora_tmp", victim = dir / "victim.wav";
        write_file(target, "old");
        write_file(victim, "keep me");
        c.plant(tmp, victim);
        // The one-call form writes the bytes and commits with the given Replace; true means
        // committed.
        ASSERT_TRUE(files::write_file(target.string(), "new", {.temp = {"take.wav", ".velquora_tmp", false}}, Replace::yes));
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(read_file(victim), "keep me");
        // A link count of one shows that the victim gained no extra name through the temporary.
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        // Whatever kind of entry the leftover was, nothing is left under the fixed name.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        EXPECT_FALSE(fs::exists(dir / "no"));
    }
}

TEST(AtomicWriter, FixedNameHeldByAnotherWriterFails) {
    TempDir dir;
    const fs::path target = dir / "take.wav", tmp = dir / "take.wav.velquora_tmp";
    const WriterOptions fixed{.temp = {"take.wav", ".velquora_tmp", false}};
    write_file(target, "old");
    {
        // first holds the lock on the fixed temporary, so a second writer cannot clear it as a
        // leftover and throws instead.
        AtomicWriter first(target.string(), fixed);
        first.write("first writer's part");
        EXPECT_EQ(error_of([&] { AtomicWriter second(target.string(), fixed); }),
                  "Another write to " + target.string() + " is in progress (its temporary file is in use)");
        // The second writer's failure neither truncated nor removed the first writer's file.
        EXPECT_EQ(read_file(tmp), "first writer's part");
        EXPECT_EQ(read_file(target), "old");
    }
    EXPECT_FALSE(fs::exists(tmp));  // the first writer went without committing
}

TEST(AtomicWriter, ReleaseHandsTheFileOver) {
    TempDir dir;
    std::string path;
    {
        // An empty suffix is accepted here alongside a non-empty prefix, and exact_mode 0700 is
        // applied by the time of release.
        AtomicWriter w((dir / "program").string(), {.temp = {".program.update-", ""}, .exact_mode = 0700});
        w.write("verified later");
        // release returns the temporary's path and hands the file over: it is no longer locked or
        // removed by the writer, which now counts as committed.
        path = w.release();
        EXPECT_EQ(error_of([&] { w.commit(Replace::yes); }), "The temporary file " + path + " was committed already");
    }
    EXPECT_EQ(read_file(path), "verified later");
    EXPECT_EQ(perms_of(path), 0700u);
    EXPECT_TRUE(lock_is_free(path));
    // The target name was never used.
    EXPECT_FALSE(fs::exists(dir / "program"));
}

namespace {

// renameat2 as a file system without RENAME_NOREPLACE answers it.
int refuse_einval(int, const char*, int, const char*, unsigned) {
    errno = EINVAL;
    return -1;
}
int refuse_enosys(int, const char*, int, const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}
int refuse_enotsup(int, const char*, int, const char*, unsigned) {
    errno = ENOTSUP;
    return -1;
}
// EACCES does not mean the flag is unsupported, so no hard-link fallback should follow.
int deny(int, const char*, int, const char*, unsigned) {
    errno = EACCES;
    return -1;
}

}  // namespace

TEST(RenameNoReplace, FallsBackToAHardLinkWhereTheFlagIsRefused) {
    struct Case {
        const char* name;
        files::Rename2 rename2;
        bool taken;
        // This is the errno value that rename_no_replace returns, with 0 for success.
        int want;
    } cases[] = {
        {"renameat2", ::renameat2, false, 0},
        {"renameat2, taken", ::renameat2, true, EEXIST},
        {"EINVAL", refuse_einval, false, 0},
        {"EINVAL, taken", refuse_einval, true, EEXIST},
        {"ENOSYS", refuse_enosys, false, 0},
        {"ENOTSUP", refuse_enotsup, true, EEXIST},
        {"another error is no reason to link", deny, false, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path from = dir / ".tmp", to = dir / "final";
        write_file(from, "new");
        if (c.taken) write_file(to, "theirs");
        // For EINVAL, ENOSYS and ENOTSUP the function falls back to a hard link and then unlinks
        // the source. link fails with EEXIST on a taken name, so nothing is ever replaced.
        EXPECT_EQ(files::rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), c.rename2), c.want);
        if (c.want == 0) {
            EXPECT_EQ(read_file(to), "new");
            EXPECT_FALSE(fs::exists(from));
            // A link count of one shows that the source name was removed after the hard link was
            // made.
            EXPECT_EQ(fs::hard_link_count(to), 1u);
        } else {
            EXPECT_EQ(read_file(from), "new");
            EXPECT_EQ(fs::exists(to), c.taken);
            if (c.taken) {
                EXPECT_EQ(read_file(to), "theirs");
            }
        }
    }
}

// Where neither the flag nor a hard link serves, nothing is renamed: a look at the name and a
// plain rename could replace a file that appears in between.
TEST(RenameNoReplace, NoLookThenRenameWhereLinksFailToo) {
    TempDir dir;
    const fs::path from = dir / "folder", to = dir / "final";
    fs::create_directory(from);  // a folder cannot be hard-linked (EPERM), as on FAT-like volumes
    // The flag is refused and link fails with EPERM. The error is returned instead of checking the
    // name and renaming, since a file could appear in between.
    EXPECT_EQ(files::rename_no_replace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), refuse_einval), EPERM);
    EXPECT_TRUE(fs::is_directory(from));
    EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
}

TEST(SweepTemporaries, RemovesOnlyStaleFilesThatAreProvablyOurs) {
    TempDir dir;
    const fs::path d = dir.path();
    write_file(d / "victim", "keep me");
    // Two unlocked files in the six-character form are the only ones the first sweep may remove.
    write_file(d / ".velquora_copy.Stale1.tmp", "leftover");
    write_file(d / ".velquora_copy.Stale2.tmp", "leftover");
    // Held00 is locked below through a separate description, as another process's writer would
    // lock it.
    write_file(d / ".velquora_copy.Held00.tmp", "a writer of another process");
    // A five-character middle and one with a dash do not fit the form, so they are never touched.
    write_file(d / ".velquora_copy.Short.tmp", "not our form");
    write_file(d / ".velquora_copy.Sta-le.tmp", "not our form");
    write_file(d / "take.wav", "a take");
    // A different prefix, which is left for a later sweep with its own predicate.
    write_file(d / ".velquora-0123456789abcdef.tmp", "another kind");
    // A link, a folder and a FIFO under matching names are not regular files, and all three stay.
    fs::create_symlink(d / "victim", d / ".velquora_copy.Link00.tmp");
    fs::create_directory(d / ".velquora_copy.Fold00.tmp");
    ASSERT_EQ(::mkfifo((d / ".velquora_copy.Fifo00.tmp").c_str(), 0600), 0);
    const int held = ::open((d / ".velquora_copy.Held00.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A live writer's temporary fits the form but is locked, so the sweep must keep it.
    AtomicWriter live((d / "take_2.wav").string(), copy_options());
    const std::string live_name = fs::path(live.temporary_path()).filename().string();

    // The count of removed files: Stale1 and Stale2.
    EXPECT_EQ(files::sweep_temporaries(d.string(), kCopy), 2u);
    std::set<std::string> want = {"victim", ".velquora_copy.Held00.tmp", ".velquora_copy.Short.tmp",
                                  ".velquora_copy.Sta-le.tmp", "take.wav", ".velquora-0123456789abcdef.tmp",
                                  ".velquora_copy.Link00.tmp", ".velquora_copy.Fold00.tmp",
                                  ".velquora_copy.Fifo00.tmp", live_name};
    EXPECT_EQ(names_in(d), want);
    EXPECT_EQ(read_file(d / "victim"), "keep me");
    // The live writer still writes and commits after the sweep.
    live.write("still writing");
    EXPECT_TRUE(live.commit(Replace::no));
    EXPECT_EQ(read_file(d / "take_2.wav"), "still writing");

    // Once its writer is gone, the held one is stale too; other forms by a caller's own test.
    ::close(held);
    EXPECT_EQ(files::sweep_temporaries(d.string(), kCopy), 1u);
    // A predicate on the name can replace a TempName; here it selects the other prefix.
    EXPECT_EQ(files::sweep_temporaries(d.string(), [](std::string_view n) { return n.starts_with(".velquora-"); }), 1u);
    // A missing folder sweeps nothing and does not throw.
    EXPECT_EQ(files::sweep_temporaries((d / "missing").string(), kCopy), 0u);
    EXPECT_FALSE(fs::exists(d / ".velquora_copy.Held00.tmp"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(d / ".velquora_copy.Link00.tmp")));
}

// Only root can give a file away; a file of another user is never provably ours.
TEST(SweepTemporaries, KeepsFilesOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
    TempDir dir;
    const fs::path theirs = dir / ".velquora_copy.Theirs.tmp";
    write_file(theirs, "another user's");
    // This gives the file to a different uid and gid; the sweep keeps it even though its name fits
    // and it is unlocked.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(files::sweep_temporaries(dir.path().string(), kCopy), 0u);
    EXPECT_TRUE(fs::exists(theirs));
}

// The names earlier versions gave ("{prefix}{hex digits and -}{suffix}") are swept as well.
TEST(TempFiles, StaleOnesAreRemovedAndNothingElse) {
    TempDir dir;
    const fs::path d = dir.path();
    // Middles made of hex digits and dashes, of any length, count as stale.
    const char* stale[] = {".velquora_copy.123-0-456.tmp", ".velquora_copy.0123abcd.tmp"};
    const char* kept[] = {".velquora_copy.held-by-name.tmp", ".velquora_copy..txt", ".velquora_copy.12.tmp.bak",
                          "velquora_copy.12.tmp", ".velquora_imports.12.tmp", "take.wav"};
    for (const char* n : stale) testsupport::write_file(d / n, "left by a kill");
    for (const char* n : kept) testsupport::write_file(d / n, "not ours");
    // Locked below by Holder, so it stays until that lock is gone.
    testsupport::write_file(d / ".velquora_copy.99-9-9.tmp", "being written");
    fs::create_directory(d / ".velquora_copy.77.tmp");
    fs::create_symlink(d / "take.wav", d / ".velquora_copy.88.tmp");
    {
        Holder writer(d / ".velquora_copy.99-9-9.tmp");  // another process at work
        AtomicWriter live((d / "take.wav").string(), {.temp = kCopy, .mode = 0600});
        // Only the two stale files go; the live writer's temporary and the held file are locked.
        EXPECT_EQ(files::sweep_temporaries(d.string(), kCopy), 2u);
        EXPECT_TRUE(fs::exists(live.temporary_path()));
        EXPECT_TRUE(fs::exists(d / ".velquora_copy.99-9-9.tmp"));
    }
    for (const char* n : stale) EXPECT_FALSE(fs::exists(d / n)) << n;
    for (const char* n : kept) EXPECT_TRUE(fs::exists(d / n)) << n;
    EXPECT_TRUE(fs::is_directory(d / ".velquora_copy.77.tmp"));
    EXPECT_TRUE(fs::is_symlink(d / ".velquora_copy.88.tmp"));
    // Once its writer is gone, that one is stale too; the live one removed itself.
    EXPECT_EQ(files::sweep_temporaries(d.string(), kCopy), 1u);
}

TEST(TempFiles, MovedIntoPlaceWithItsModeOrRemoved) {
    TempDir dir;
    // Flushed by the caller; the mode known only once the file is made.
    const WriterOptions options{.temp = {".velquora-", ".tmp"}, .mode = 0600, .flush = false};
    {
        // flush = false leaves flushing to the caller, which calls flush() itself before commit.
        AtomicWriter t((dir / "a.json").string(), options);
        t.write("abc");
        // The exact mode is set after creation and the bytes are already written, so 0200 does not
        // stop the write.
        t.set_exact_mode(0200);  // not even readable by its owner once in place
        t.flush();
        EXPECT_TRUE(t.commit(Replace::no));
    }
    EXPECT_EQ(fs::status(dir / "a.json").permissions() & fs::perms::all, fs::perms::owner_write);
    // Owner read is restored so that the test can check the contents.
    fs::permissions(dir / "a.json", fs::perms::owner_all);
    EXPECT_EQ(testsupport::read_file(dir / "a.json"), "abc");
    {
        AtomicWriter t((dir / "a.json").string(), options);
        EXPECT_FALSE(t.commit(Replace::no));  // taken
    }
    // The refused writer's temporary is gone, leaving a.json alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}
