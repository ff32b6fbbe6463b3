/*
 * Tests the shell's persistent key-value store and the helpers that decide where it lives.
 * app_data_dir takes the data folder from XDG_DATA_HOME only when that is absolute, and otherwise
 * from HOME or, without one, the password database. drop_relative_xdg_homes removes relative XDG
 * variables, and resolve_store_path keeps store names inside the folder. StoreFile is driven as
 * load, then set or erase, then save: a missing file loads empty, and save writes the whole file
 * and clears dirty. A file that does not hold a JSON object is renamed aside, not overwritten. The
 * tests change this process's environment and restore it afterwards.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "test_env.hpp"
#include "shell/pure/store.hpp"
#include "support/error.hpp"

using namespace shell;
namespace fs = std::filesystem;
using support::json::Value;

TEST(ShellStore, DataDirFollowsXdg) {
    // The old value is saved first because setenv changes the environment of the whole test
    // process, not just this test.
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    std::string saved = old_xdg ? old_xdg : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(app_data_dir("did.ezezuzaz.oruza"), fs::path("/tmp/xdg-test/did.ezezuzaz.oruza"));
    // A relative XDG_DATA_HOME is not used, so the result falls back to HOME/.local/share, the
    // same as when the variable is unset.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(app_data_dir("did.ezezuzaz.oruza"), fs::path(std::getenv("HOME")) / ".local/share/did.ezezuzaz.oruza");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(app_data_dir("did.ezezuzaz.oruza"), fs::path(std::getenv("HOME")) / ".local/share/did.ezezuzaz.oruza");
    // Restore it only if it was set before; otherwise the unsetenv above has already left it
    // unset.
    if (old_xdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(ShellStore, WithoutHomeTheHomeComesFromThePasswordDatabase) {
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const fs::path want = fs::path(pw->pw_dir) / ".local/share/did.ezezuzaz.oruza";
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    // nullopt leaves HOME unset and "" sets it empty; both count as no home, so pw_dir from
    // getpwuid is used.
    for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
        testsupport::ScopedEnv h("HOME", home);
        EXPECT_EQ(home_dir(), fs::path(pw->pw_dir));
        EXPECT_EQ(app_data_dir("did.ezezuzaz.oruza"), want);
    }
}

TEST(ShellStore, RelativeXdgHomesAreDropped) {
    testsupport::ScopedEnv data("XDG_DATA_HOME", "rel/data");
    testsupport::ScopedEnv cache("XDG_CACHE_HOME", "./cache");
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", "/abs/config");
    testsupport::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    // "rel/data" and "./cache" are relative and removed, "/abs/config" is kept, and an unset
    // variable stays unset.
    drop_relative_xdg_homes();
    EXPECT_EQ(std::getenv("XDG_DATA_HOME"), nullptr);
    EXPECT_EQ(std::getenv("XDG_CACHE_HOME"), nullptr);
    EXPECT_STREQ(std::getenv("XDG_CONFIG_HOME"), "/abs/config");
    EXPECT_EQ(std::getenv("XDG_STATE_HOME"), nullptr);
}

TEST(ShellStore, PathsStayInTheFolder) {
    EXPECT_EQ(resolve_store_path("/d", "store.json"), fs::path("/d/store.json"));
    EXPECT_EQ(resolve_store_path("/d", "sub/s.json"), fs::path("/d/sub/s.json"));
    // Refused: empty, absolute, escaping by ".." (for example "a/../../b.json" resolves to
    // "../b.json"), a name ending in "/" with no file part, and ".." itself.
    for (const char* bad : {"", "/etc/passwd", "../store.json", "a/../../b.json", "sub/", ".."})
        EXPECT_THROW(resolve_store_path("/d", bad), support::Error) << bad;
}

TEST(ShellStore, MissingFileIsEmptyAndSaveWritesWhole) {
    testsupport::TempDir t;
    // The "app" folder does not exist yet, and the read at the end shows that save creates it.
    StoreFile s(t / "app" / "store.json");
    s.load();
    EXPECT_TRUE(s.entries().empty());
    EXPECT_FALSE(s.dirty());
    s.set("pref_fps", 24);
    s.set("pref_metadata_strategy", "Merge");
    s.set("recent", Value::array({Value::object({{"csv", "/a.csv"}})}));
    EXPECT_TRUE(s.dirty());
    s.save();
    EXPECT_FALSE(s.dirty());
    // Two-space indent, the keys in the order shown, and no trailing newline.
    EXPECT_EQ(testsupport::read_file(t / "app" / "store.json"),
              "{\n  \"pref_fps\": 24,\n  \"pref_metadata_strategy\": \"Merge\",\n  \"recent\": [\n    {\n      \"csv\": \"/a.csv\"\n    }\n  ]\n}");
    StoreFile again(t / "app" / "store.json");
    again.load();
    EXPECT_EQ(again.entries(), s.entries());
    ASSERT_TRUE(again.get("pref_fps"));
    EXPECT_EQ(*again.get("pref_fps"), 24);
    // erase reports true only when the key was present, so the second call on the same key gives
    // false.
    EXPECT_TRUE(again.erase("pref_fps"));
    EXPECT_FALSE(again.erase("pref_fps"));
    EXPECT_FALSE(again.get("pref_fps"));
    // No temporary file is left beside it.
    size_t files = 0;
    // Only regular files are counted, so 1 means store.json is alone in the folder.
    for (auto& e : fs::directory_iterator(t / "app")) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(ShellStore, CorruptFileIsSetAsideNotLost) {
    // The bodies are truncated JSON, an array, a string, and bytes that are not UTF-8; each must
    // be treated as corrupt.
    for (const char* body : {"{\"pref_fps\": 24,", "[1,2]", "\"text\"", "\xff\xfe"}) {
        testsupport::TempDir t;
        testsupport::write_file(t / "store.json", body);
        StoreFile s(t / "store.json");
        s.load();
        EXPECT_TRUE(s.entries().empty()) << body;
        EXPECT_FALSE(fs::exists(t / "store.json"));
        std::vector<fs::path> aside;
        for (auto& e : fs::directory_iterator(t.path())) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u);
        // rfind with position 0 is a starts-with test on the set-aside file's name.
        EXPECT_EQ(aside[0].filename().string().rfind("store.json.corrupt-", 0), 0u);
        EXPECT_EQ(testsupport::read_file(aside[0]), body);
        s.set("k", 1);
        s.save();
        EXPECT_EQ(testsupport::read_file(aside[0]), body);  // the set-aside copy survives the next save
    }
}

// Each load moves store.json aside, so after three rounds the folder holds only the copies; three
// distinct bodies prove that no copy was written over another.
TEST(ShellStore, RepeatedCorruptionKeepsEveryCopy) {
    testsupport::TempDir t;
    for (int i = 0; i < 3; ++i) {
        testsupport::write_file(t / "store.json", "broken " + std::to_string(i));
        StoreFile s(t / "store.json");
        s.load();
    }
    std::set<std::string> bodies;
    for (auto& e : fs::directory_iterator(t.path())) bodies.insert(testsupport::read_file(e.path()));
    EXPECT_EQ(bodies, (std::set<std::string>{"broken 0", "broken 1", "broken 2"}));
}
