// The descriptor holder, mkdir -p, the numbered free name, running a program, the lock between
// processes and the paths shown as text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>

#include "support/error.hpp"
#include "support/files/dirs.hpp"
#include "support/files/fd.hpp"
#include "support/files/file_lock.hpp"
#include "support/files/free_name.hpp"
#include "support/files/run.hpp"
#include "support/files/shown_path.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
namespace files = support::files;
using files::UniqueFd;
using testsupport::error_of;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// The holder closes its descriptor once, when the last object that owns it ends. Moving empties
// the source, so a's number passes from held to moved to assigned and stays open until the scope
// ends.
TEST(UniqueFd, ClosesOnceAndHandsOver) {
    const int a = open_null();
    {
        UniqueFd held(a);
        EXPECT_TRUE(held);
        UniqueFd moved(std::move(held));
        // The moved-from holder reads false, so its destructor has nothing to close; if it still
        // held a, the descriptor would be closed twice.
        EXPECT_FALSE(held);
        EXPECT_EQ(moved.get(), a);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), a);
        EXPECT_TRUE(is_open(a));
    }
    // The destructor of assigned, the last owner, closed it.
    EXPECT_FALSE(is_open(a));

    const int b = open_null();
    int kept;
    {
        UniqueFd held(b);
        // release returns the number without closing it and empties the holder, so b outlives the
        // scope and the caller now owns it.
        kept = held.release();
        EXPECT_FALSE(held);
    }
    EXPECT_EQ(kept, b);
    EXPECT_TRUE(is_open(b));

    UniqueFd replaced(b);
    const int c = open_null();
    // reset closes the old descriptor b before taking c, so nothing is leaked on replacement.
    replaced.reset(c);
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(c));
    replaced.close();
    EXPECT_FALSE(is_open(c));
    EXPECT_FALSE(replaced);
    // A second close on an empty holder returns quietly rather than passing -1 to the system.
    replaced.close();  // holds nothing: nothing to close

    UniqueFd failed(-1);  // a failed open, held as is
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.get(), -1);
}

// A failing close is reported as an exception with the system's error text rather than ignored.
TEST(UniqueFd, CloseReportsItsError) {
    const int fd = open_null();
    UniqueFd held(fd);
    // Closing the raw number directly leaves the holder with a stale number, so its own close gets
    // EBADF.
    ASSERT_EQ(::close(fd), 0);  // closed behind its back: close now fails
    EXPECT_EQ(error_of([&] { held.close(); }), "Bad file descriptor (os error 9)");
    // Even after a failed close the holder is empty, so its destructor does not try again.
    EXPECT_FALSE(held);
}

TEST(MakeDirs, CreatesWhatIsMissingAndAcceptsWhatIsThere) {
    TempDir dir;
    const fs::path d = dir.path();
    fs::create_directory(d / "real");
    fs::create_directory_symlink(d / "real", d / "link");
    struct Case {
        fs::path path;
    } cases[] = {{d / "a/b/c"}, {d / "a/b/c"}, {d / "a/b/"}, {d / "real"}, {d / "link"}, {d / "link/inside/deeper"}, {"/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        files::make_dirs(c.path.string());
        EXPECT_TRUE(fs::is_directory(c.path));
    }
    // Making link/inside/deeper created the folders under real, the link's target.
    EXPECT_TRUE(fs::is_directory(d / "real/inside/deeper"));
    // An empty path returns without making anything and without throwing.
    files::make_dirs("");  // nothing to make
}

TEST(MakeDirs, ReportsTheFoldersItMade) {
    TempDir dir;
    const fs::path d = dir.path();
    fs::create_directory(d / "a");
    std::vector<std::string> made;
    // The third argument collects each folder actually created, outermost first. a already
    // existed, so only a/b and a/b/c are listed.
    files::make_dirs((d / "a/b/c").string(), 0777, &made);
    EXPECT_EQ(made, (std::vector<std::string>{(d / "a/b").string(), (d / "a/b/c").string()}));
    // The list is appended to, not cleared. It stays at two because a call where every folder
    // exists creates nothing.
    files::make_dirs((d / "a/b/c").string(), 0777, &made);  // all there: nothing more
    EXPECT_EQ(made.size(), 2u);
    // What was made before a failure is reported too: a first folder without write permission.
    if (::geteuid() == 0) return;  // permissions do not bind root
    made.clear();
    // With mode 0500, p is made without owner write, so q cannot be created inside it. p is still
    // reported, though the call throws.
    EXPECT_THROW(files::make_dirs((d / "p/q/r").string(), 0500, &made), files::PathError);
    EXPECT_EQ(made, (std::vector<std::string>{(d / "p").string()}));
    fs::permissions(d / "p", fs::perms::owner_all);
}

TEST(MakeDirs, ModeAppliesToEveryFolderMade) {
    TempDir dir;
    // Umask 022 clears none of 0700's bits, so each folder made must end up exactly owner rwx.
    // That includes the intermediate p, not only the last folder.
    const mode_t old = ::umask(022);
    files::make_dirs((dir / "p/q").string(), 0700);
    ::umask(old);
    for (const char* f : {"p", "p/q"}) EXPECT_EQ(fs::status(dir / f).permissions(), fs::perms::owner_all) << f;
}

TEST(MakeDirs, ANonFolderInTheWayIsNamed) {
    TempDir dir;
    const fs::path d = dir.path();
    write_file(d / "file", "x");
    fs::create_directory(d / "sub");
    fs::create_symlink(d / "nowhere", d / "dangling");
    struct Case {
        fs::path path;
        std::string error;
        fs::path named;
    } cases[] = {
        {d / "file", "File exists (os error 17)", d / "file"},
        {d / "file/x/y", "Not a directory (os error 20)", d / "file"},
        {d / "dangling", "File exists (os error 17)", d / "dangling"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            files::make_dirs(c.path.string());
            ADD_FAILURE() << "made";
        } catch (const files::PathError& e) {
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.path(), c.named.string());
        }
    }
    // A dangling link counts as existing: make_dirs reports EEXIST and never creates the link's
    // target.
    EXPECT_FALSE(fs::exists(d / "nowhere"));
    // A C path would end at the NUL and name sub, which exists. make_dirs refuses the whole string
    // instead and shows the NUL as \0 in the message.
    const std::string nul = (d / "sub").string() + std::string(1, '\0') + "x";
    EXPECT_EQ(error_of([&] { files::make_dirs(nul); }), "Path contains a NUL character: " + (d / "sub").string() + "\\0x");
}

TEST(MakeDirs, AFolderThatCannotBeMadeIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    fs::create_directory(dir / "ro");
    // Read and search but no write on ro, so creating a fails with EACCES. The error names ro/a,
    // the first folder that could not be made, not the full ro/a/b.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    try {
        files::make_dirs((dir / "ro/a/b").string());
        ADD_FAILURE() << "made";
    } catch (const files::PathError& e) {
        EXPECT_EQ(e.message(), "Permission denied (os error 13)");
        EXPECT_EQ(e.path(), (dir / "ro/a").string());
    }
}

TEST(SplitName, CutsAtTheLastDotThatDoesNotLeadTheName) {
    struct Case {
        const char* name;
        const char* stem;
        const char* ext;
        bool has_ext;
    } cases[] = {
        {"take.wav", "take", "wav", true}, {"a.b.wav", "a.b", "wav", true}, {"noext", "noext", "", false},
        {".hidden", ".hidden", "", false}, {"..", "..", "", false},         {"trailing.", "trailing", "", true},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        // The cases show has_ext tells "trailing." (a dot with empty extension) apart from
        // "noext". "a.b.wav" splits at its last dot, while ".hidden" and ".." are treated as
        // having no extension.
        const files::SplitName s = files::split_name(c.name);
        EXPECT_EQ(s.stem, c.stem) << c.name;
        EXPECT_EQ(s.ext, c.ext) << c.name;
        EXPECT_EQ(s.has_ext, c.has_ext) << c.name;
    }
}

namespace {

// The two spellings in use: zero-filled from 002, and plain from 2.
const files::Numbering kPadded{[](std::string_view stem, unsigned n, std::string_view ext) {
    char number[16];
    // The width of 3 pads small numbers, so 4 becomes "004", while larger numbers simply grow.
    // Sixteen bytes hold any unsigned value's digits.
    std::snprintf(number, sizeof number, "%03u", n);
    // The dot is added even when ext is empty, which is why "noext" becomes "noext_2.".
    return std::string(stem) + "_" + number + "." + std::string(ext);
}};
const files::Numbering kPlain{[](std::string_view stem, unsigned n, std::string_view ext) {
    // No padding: 3 becomes "take_3.wav".
    return std::string(stem) + "_" + std::to_string(n) + "." + std::string(ext);
}};

}  // namespace

// free_path returns the name itself when nothing occupies it, with number 0. Otherwise it tries
// numbers from the first upward. Padded take.wav skips 002 (a file) and 003 (a dangling link) to
// reach 004. Plain skips take_2.wav, a folder, to reach 3.
TEST(FreeName, FirstNameNothingOccupies) {
    TempDir dir;
    const fs::path d = dir.path();
    write_file(d / "take.wav", "x");
    write_file(d / "take_002.wav", "x");
    // The name is checked without following the link, so a link to nothing still blocks
    // take_003.wav.
    fs::create_symlink(d / "nowhere", d / "take_003.wav");  // a dangling link occupies its name
    fs::create_directory(d / "take_2.wav");
    write_file(d / "noext", "x");
    const std::string base = d.string();
    struct Case {
        const char* name;
        const files::Numbering* numbering;
        std::set<std::string> in_use;
        std::string want;
        unsigned number;
    } cases[] = {
        {"free.wav", &kPadded, {}, base + "/free.wav", 0},
        {"take.wav", &kPadded, {}, base + "/take_004.wav", 4},
        {"take.wav", &kPadded, {base + "/take_004.wav"}, base + "/take_005.wav", 5},
        {"take.wav", &kPlain, {}, base + "/take_3.wav", 3},
        {"free.wav", &kPlain, {base + "/free.wav"}, base + "/free_2.wav", 2},
        {"noext", &kPlain, {}, base + "/noext_2.", 2},  // the spellings keep their dot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // Names this predicate reports count as taken although nothing is on disk, as take_004.wav
        // does in the third case.
        const auto in_use = [&](const std::string& p) { return c.in_use.contains(p); };
        const auto got = files::free_path((d / c.name).string(), *c.numbering, in_use);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->path, c.want);
        EXPECT_EQ(got->number, c.number);
    }
}

TEST(FreeName, NoneWhenEveryNumberIsTakenAndTheFolderIsKeptAsGiven) {
    TempDir dir;
    write_file(dir / "t_2.x", "");
    write_file(dir / "t_3.x", "");
    // The plain spelling limited to numbers 2 through 3, both already on disk.
    files::Numbering two_to_three = kPlain;
    two_to_three.last = 3;
    // free_name tries only numbered names: t.x is absent, yet nothing is returned once 2 and 3 are
    // taken.
    EXPECT_FALSE(files::free_name(dir.path().string(), "t", "x", two_to_three));
    two_to_three.first = 4;
    // With last at the maximum, counting must stop there rather than wrap to 0. Here t_4.x is free
    // at once.
    two_to_three.last = UINT_MAX;  // counting stops at the end, never wraps
    EXPECT_EQ(files::free_name(dir.path().string(), "t", "x", two_to_three)->path, (dir / "t_4.x").string());
    files::Numbering at_max = kPlain;
    // A range of the single number UINT_MAX must still try that number and report it, not overflow
    // before testing it.
    at_max.first = at_max.last = UINT_MAX;
    EXPECT_EQ(files::free_name(dir.path().string(), "t", "x", at_max)->number, UINT_MAX);
    // A bare name stays bare: numbered beside it in the working folder.
    const auto in_use = [](const std::string& p) { return p == "bare.wav"; };
    // A path with no folder yields a result with no folder, checked against the working folder and
    // the predicate.
    EXPECT_EQ(files::free_path("bare.wav", kPlain, in_use)->path, "bare_2.wav");
}

// run_program starts the given executable directly, captures standard output, and reports the exit
// status. The cases show standard error is dropped unless capture_errors is set, and arguments
// reach the program unchanged. A trailing "sh" becomes $0 and the rest become $1 onward, so $HOME
// and * are never expanded. Standard input is empty, so cat ends at once. Output past max_output
// is still read, so the program runs to its exit 5, but only the first 1000 bytes are kept and
// truncated is set.
TEST(RunProgram, OutputStatusAndStreams) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        files::RunOptions options;
        std::optional<int> exit_code;
        std::string output, errors;
        bool truncated;
    } cases[] = {
        {"output and success", {"-c", "printf 'pretty name\\n'"}, {}, 0, "pretty name\n", "", false},
        {"exit status", {"-c", "printf partial; exit 3"}, {}, 3, "partial", "", false},
        {"errors discarded", {"-c", "printf out; printf err >&2"}, {}, 0, "out", "", false},
        {"errors captured", {"-c", "printf out; printf err >&2"}, {.capture_errors = true}, 0, "out", "err", false},
        {"no shell between: argv as given", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*", "'q'"}, {}, 0,
         "a b|$HOME|*|'q'|", "", false},
        {"standard input is empty", {"-c", "cat"}, {}, 0, "", "", false},
        {"output beyond the cap is read and dropped", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; exit 5"},
         {.max_output = 1000}, 5, std::string(1000, 'x'), "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const files::RunResult r = files::run_program("/bin/sh", c.args, c.options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.truncated, c.truncated);
        // succeeded holds only for a normal exit with code 0.
        EXPECT_EQ(r.succeeded(), c.exit_code == 0);
    }
}

// The three scripts defeat the deadline in different ways. The first gives no output. The second
// closes its output so end-of-file comes early while it runs on. In the third, the shell exits but
// a background child keeps the pipe open.
TEST(RunProgram, TheDeadlineEndsItAndWhatItStarted) {
    TempDir dir;
    const fs::path mark = dir / "grandchild-ran";
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"silent and slow", "sleep 30"},
        {"closes its output and lingers", "exec >/dev/null; sleep 30"},
        // The child is done, but what it started still holds the output open.
        {"a child holding the output", "(sleep 1; touch '" + mark.string() + "') & printf started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 300 ms is far shorter than any script's run, so each must end by the deadline.
        const files::RunResult r = files::run_program("/bin/sh", {"-c", c.script}, {.deadline = std::chrono::milliseconds(300)});
        EXPECT_TRUE(r.timed_out);
        EXPECT_FALSE(r.succeeded());
    }
    ::sleep(2);
    EXPECT_FALSE(fs::exists(mark));  // killed with its process group
}

TEST(RunProgram, SignalsAndStartFailures) {
    // $$ is the shell's own process, so it dies of SIGTERM. No exit code is reported, only the
    // signal.
    const files::RunResult r = files::run_program("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_FALSE(r.exit_code);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_FALSE(r.succeeded());
    TempDir dir;
    write_file(dir / "not-executable", "#!/bin/sh\n");
    // Start failures come back as exceptions with the system error. A missing file gives ENOENT,
    // and a file without execute permission gives EACCES.
    EXPECT_EQ(error_of([&] { files::run_program((dir / "missing").string(), {}); }), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { files::run_program((dir / "not-executable").string(), {}); }), "Permission denied (os error 13)");
    // A bare name is not searched for in PATH, so "sh" fails as a path that does not exist here.
    EXPECT_EQ(error_of([&] { files::run_program("sh", {}); }), "No such file or directory (os error 2)");  // no search
}

namespace {

// The UTF-8 bytes of U+FFFD, the mark a shown path uses where the name's bytes are not UTF-8.
constexpr const char* fffd = "\xef\xbf\xbd";

}  // namespace

// on_disk turns a shown text back into the bytes on disk, matching each U+FFFD against folder
// entries part by part. With Absent::Keep, parts not found stay as text after the found prefix, as
// d\xff/n plus U+FFFD shows. With Absent::Fail, they raise "Not found". Two entries that read as
// the same text are ambiguous even with Keep.
TEST(ShownPath, FindsTheOneFileATextShowsAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> on_disk;  // files made first
        std::string text;                  // relative to the folder
        files::Absent absent;
        std::string want;  // the path relative to the folder, or the error with {dir} for the folder
    } cases[] = {
        {{"caf\xe9.wav"}, std::string("caf") + fffd + ".wav", files::Absent::Fail, "caf\xe9.wav"},
        {{"d\xff/t\x81.wav"}, std::string("d") + fffd + "/t" + fffd + ".wav", files::Absent::Fail, "d\xff/t\x81.wav"},
        // A name that holds U+FFFD itself, alone, is itself.
        {{std::string("x") + fffd + ".wav"}, std::string("x") + fffd + ".wav", files::Absent::Fail,
         std::string("x") + fffd + ".wav"},
        // Without U+FFFD a text is itself, whether there or not.
        {{}, "plain.wav", files::Absent::Fail, "plain.wav"},
        {{"caf\xe9.wav"}, std::string("new") + fffd + ".wav", files::Absent::Keep, std::string("new") + fffd + ".wav"},
        {{"d\xff/a.wav"}, std::string("d") + fffd + "/n" + fffd + "/x.wav", files::Absent::Keep,
         std::string("d\xff/n") + fffd + "/x.wav"},
        {{"caf\xe9.wav"}, std::string("other") + fffd + ".wav", files::Absent::Fail,
         std::string("Not found on disk: {dir}/other") + fffd + ".wav"},
        {{"bad\xff.wav", std::string("bad") + fffd + ".wav"}, std::string("bad") + fffd + ".wav", files::Absent::Keep,
         std::string("Ambiguous name {dir}/bad") + fffd + ".wav: 2 entries of {dir} read as this name (they differ "
                                                          "only in bytes that are not UTF-8)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.on_disk) {
            fs::create_directories((dir / f).parent_path());
            testsupport::write_file(dir / f, "x");
        }
        const std::string base = dir.path().string();
        std::string got;
        try {
            got = files::on_disk(base + "/" + c.text, c.absent);
            // rfind from position 0 is a prefix test: the result must lie inside the folder before
            // the folder is cut off.
            ASSERT_EQ(got.rfind(base + "/", 0), 0u);
            got = got.substr(base.size() + 1);
        } catch (const std::exception& e) {
            got = e.what();
            // Each occurrence of the temporary folder becomes {dir}, so messages compare the same
            // wherever the folder was made.
            for (size_t at; (at = got.find(base)) != std::string::npos;) got.replace(at, base.size(), "{dir}");
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(ShownPath, TheBytesFoundAreKeptWhileTheyReadAsTheText) {
    TempDir dir;
    const std::string raw = (dir / "caf\xe9.wav").string(), text = (dir / "caf").string() + fffd + ".wav";
    // When the raw bytes still read as the text, they are returned as they are: caf\xe9.wav does
    // not exist, yet it comes back.
    EXPECT_EQ(files::on_disk(raw, text), raw);  // nothing on disk is looked at
    // A text that the bytes no longer show (the caller changed it) is looked up instead.
    testsupport::write_file(dir / "other\xff.wav", "x");
    // For a different text, the lookup runs as in the one-argument form and finds the \xff name on
    // disk.
    EXPECT_EQ(files::on_disk(raw, (dir / "other").string() + fffd + ".wav"), (dir / "other\xff.wav").string());
}

TEST(FileLock, WaitsForTheHolderWithABound) {
    TempDir dir;
    const std::string path = (dir / ".lock").string();
    {
        // A zero wait means a single try.
        files::FileLock first(path, std::chrono::milliseconds(0));
        const auto t0 = std::chrono::steady_clock::now();
        // The second lock keeps trying for its full bound and then throws, showing the wait in
        // seconds.
        EXPECT_EQ(error_of([&] { files::FileLock second(path, std::chrono::milliseconds(200)); }),
                  path + " is locked by another process (waited 0.2 s)");
        // This checks the failure came only after the whole 200 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    }
    // Destroying first released the lock, so a zero-wait try now succeeds.
    files::FileLock again(path, std::chrono::milliseconds(0));  // free once its holder is gone
    // With the folder missing, the lock file cannot be opened. The error carries ENOENT, not the
    // "locked" message.
    EXPECT_NE(error_of([&] { files::FileLock none((dir / "no" / "lock").string(), std::chrono::milliseconds(0)); })
                  .find("No such file or directory"),
              std::string::npos);
}
