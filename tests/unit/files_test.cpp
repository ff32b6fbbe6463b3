#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/files/file_lock.hpp"
#include "support/files/shown_path.hpp"
#include "support/files/temp_file.hpp"
#include "test_env.hpp"

namespace fs = std::filesystem;
namespace files = support::files;
using testsupport::error_of;
using testsupport::TempDir;

namespace {

constexpr const char* fffd = "\xef\xbf\xbd";

// An open file description of its own, holding flock(LOCK_EX) on `path` like another process.
struct Holder {
    int fd;
    explicit Holder(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~Holder() { ::close(fd); }
};

}  // namespace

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
            ASSERT_EQ(got.rfind(base + "/", 0), 0u);
            got = got.substr(base.size() + 1);
        } catch (const std::exception& e) {
            got = e.what();
            for (size_t at; (at = got.find(base)) != std::string::npos;) got.replace(at, base.size(), "{dir}");
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(ShownPath, TheBytesFoundAreKeptWhileTheyReadAsTheText) {
    TempDir dir;
    const std::string raw = (dir / "caf\xe9.wav").string(), text = (dir / "caf").string() + fffd + ".wav";
    EXPECT_EQ(files::on_disk(raw, text), raw);  // nothing on disk is looked at
    // A text that the bytes no longer show (the caller changed it) is looked up instead.
    testsupport::write_file(dir / "other\xff.wav", "x");
    EXPECT_EQ(files::on_disk(raw, (dir / "other").string() + fffd + ".wav"), (dir / "other\xff.wav").string());
}

TEST(TempFiles, StaleOnesAreRemovedAndNothingElse) {
    TempDir dir;
    const fs::path d = dir.path();
    const char* stale[] = {".velquora_copy.123-0-456.tmp", ".velquora_copy.0123abcd.tmp"};
    const char* kept[] = {".velquora_copy.held-by-name.tmp", ".velquora_copy..txt", ".velquora_copy.12.tmp.bak",
                          "velquora_copy.12.tmp", ".velquora_imports.12.tmp", "take.wav"};
    for (const char* n : stale) testsupport::write_file(d / n, "left by a kill");
    for (const char* n : kept) testsupport::write_file(d / n, "not ours");
    testsupport::write_file(d / ".velquora_copy.99-9-9.tmp", "being written");
    fs::create_directory(d / ".velquora_copy.77.tmp");
    fs::create_symlink(d / "take.wav", d / ".velquora_copy.88.tmp");
    {
        Holder writer(d / ".velquora_copy.99-9-9.tmp");  // another process at work
        files::TempFile live(d.string(), ".velquora_copy.", 0600);
        EXPECT_EQ(files::remove_stale_temps(d.string(), ".velquora_copy."), 2u);
        EXPECT_TRUE(fs::exists(live.path()));
        EXPECT_TRUE(fs::exists(d / ".velquora_copy.99-9-9.tmp"));
    }
    for (const char* n : stale) EXPECT_FALSE(fs::exists(d / n)) << n;
    for (const char* n : kept) EXPECT_TRUE(fs::exists(d / n)) << n;
    EXPECT_TRUE(fs::is_directory(d / ".velquora_copy.77.tmp"));
    EXPECT_TRUE(fs::is_symlink(d / ".velquora_copy.88.tmp"));
    // Once its writer is gone, that one is stale too; the live one removed itself.
    EXPECT_EQ(files::remove_stale_temps(d.string(), ".velquora_copy."), 1u);
}

TEST(TempFiles, MovedIntoPlaceWithItsModeOrRemoved) {
    TempDir dir;
    {
        files::TempFile t(dir.path().string(), ".velquora-", 0600);
        t.write_all("abc");
        t.set_mode(0200);  // not even readable by its owner once in place
        t.sync();
        EXPECT_EQ(t.move_if_free((dir / "a.json").string()), 0);
    }
    EXPECT_EQ(fs::status(dir / "a.json").permissions() & fs::perms::all, fs::perms::owner_write);
    fs::permissions(dir / "a.json", fs::perms::owner_all);
    EXPECT_EQ(testsupport::read_file(dir / "a.json"), "abc");
    {
        files::TempFile t(dir.path().string(), ".velquora-", 0600);
        EXPECT_EQ(t.move_if_free((dir / "a.json").string()), EEXIST);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileLock, WaitsForTheHolderWithABound) {
    TempDir dir;
    const std::string path = (dir / ".lock").string();
    {
        files::FileLock first(path, std::chrono::milliseconds(0));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of([&] { files::FileLock second(path, std::chrono::milliseconds(200)); }),
                  path + " is locked by another process (waited 0.2 s)");
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    }
    files::FileLock again(path, std::chrono::milliseconds(0));  // free once its holder is gone
    EXPECT_NE(error_of([&] { files::FileLock none((dir / "no" / "lock").string(), std::chrono::milliseconds(0)); })
                  .find("No such file or directory"),
              std::string::npos);
}
