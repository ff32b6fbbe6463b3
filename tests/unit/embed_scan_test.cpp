#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "engine/csv_parser.hpp"
#include "embed/embed.hpp"
#include "embed_test_util.hpp"
#include "lib/dispatcher.hpp"
#include "support/unicode.hpp"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    testsupport::write_file(p, "x");
}

std::vector<std::string> names(const std::vector<MatchResult>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.filename);
    return out;
}

TEST(ScanWavs, FindsWavFilesByExtensionAtAnyDepth) {
    TempDir dir;
    for (const char* n : {"take1.WAV", "Take2.Wav", "a/b/c/d/deep.wav", "take1.wave", "take1.wav.bak", ".wav",
                          "..x.wav", "noext", ".hidden.wav"})
        touch(dir / n);
    embed::WavMap m = embed::scan_wavs(dir.path().string());
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"..x.wav", ".hidden.wav", "deep.wav", "take1.wav", "take2.wav"}));
    EXPECT_EQ(m["deep.wav"], dir.path().string() + "/a/b/c/d/deep.wav");
    EXPECT_EQ(m["take2.wav"], dir.path().string() + "/Take2.Wav");
}

TEST(ScanWavs, KeysAreLowerCasedWithTheUnicodeRules) {
    TempDir dir;
    touch(dir / "ÉTÉ_ΣΑΣ_1.WAV");
    embed::WavMap m = embed::scan_wavs(dir.path().string());
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.begin()->first, "été_σας_1.wav");  // final sigma
}

TEST(ScanWavs, MissingFolderOrFileGivesNothing) {
    TempDir dir;
    touch(dir / "f.wav");
    EXPECT_TRUE(embed::scan_wavs((dir / "missing").string()).empty());
    EXPECT_TRUE(embed::scan_wavs((dir / "f.wav").string()).empty());
}

TEST(ScanWavs, FollowsDirectoryLinksButEndsOnACycle) {
    TempDir dir;
    touch(dir / "root" / "a" / "one.wav");
    touch(dir / "elsewhere" / "two.wav");
    fs::create_directory_symlink(dir / "root", dir / "root" / "a" / "loop");  // back up the tree
    fs::create_directory_symlink(dir / "root" / "a", dir / "root" / "self");  // a sibling view of a/
    fs::create_directory_symlink(dir / "elsewhere", dir / "root" / "linked");
    fs::create_symlink(dir / "nowhere", dir / "root" / "dangling.wav");
    embed::WavMap m = embed::scan_wavs((dir / "root").string());
    EXPECT_EQ(m.size(), 3u);
    EXPECT_TRUE(m.contains("one.wav"));
    EXPECT_TRUE(m.contains("two.wav"));
    EXPECT_TRUE(m.contains("dangling.wav"));
}

TEST(ScanAndMatch, MatchesRowsByLowerCasedNameAndSortsByBytes) {
    TempDir dir;
    for (const char* n : {"b.wav", "D.wav", "a.wav", "take1.WAV", "x/extra.wav"}) touch(dir / n);
    csv_parser::MetadataMap csv;
    FileMetadata row = embedtest::sample_meta("TAKE1.wav");
    row.markers = {{"m", "00:00:00:01", ""}, {"n", "00:00:00:02", ""}};
    csv["take1.wav"] = row;
    csv["a"] = embedtest::sample_meta("a");          // no extension: matches nothing
    csv["gone.wav"] = embedtest::sample_meta("gone.wav");  // no file: not listed
    auto list = embedtest::scan_and_match(csv, dir.path().string());
    EXPECT_EQ(names(list), (std::vector<std::string>{"D.wav", "a.wav", "b.wav", "extra.wav", "take1.WAV"}));
    const MatchResult& t = list.back();
    EXPECT_EQ(t.wav_path, dir.path().string() + "/take1.WAV");
    EXPECT_EQ(t.marker_count, 2u);
    EXPECT_TRUE(t.has_metadata);
    EXPECT_EQ(t.status, MatchStatus::ready());
    EXPECT_EQ(t.csv_key, "take1.wav");
    const MatchResult& n = list.front();
    EXPECT_EQ(n.status, MatchStatus::no_match());
    EXPECT_FALSE(n.has_metadata);
    EXPECT_EQ(n.marker_count, 0u);
    EXPECT_FALSE(to_json(n).contains("csv_key"));
}

TEST(ScanAndMatch, NamesEqualAfterLowerCasingShareOneEntry) {
    TempDir dir;
    touch(dir / "one" / "A.wav");
    touch(dir / "two" / "a.wav");
    EXPECT_EQ(embedtest::scan_and_match({}, dir.path().string()).size(), 1u);
}

TEST(ScanWavOnly, EveryFileIsReadyWithItsKey) {
    TempDir dir;
    touch(dir / "Take2.WAV");
    touch(dir / "take1.wav");
    auto list = embedtest::scan_wav_only(dir.path().string());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (MatchResult{"Take2.WAV", dir.path().string() + "/Take2.WAV", 0, true, MatchStatus::ready(),
                                    "take2.wav"}));
    EXPECT_EQ(list[1].csv_key, "take1.wav");
}

lib::Reply call(const std::string& name, const support::json::Value& args) {
    lib::ManagedState state;
    auto r = lib::dispatch(name, args, state);
    EXPECT_TRUE(r.has_value());
    return r.value_or(lib::Reply{false, ""});
}

TEST(ScanAndMatchCommand, CloudMarkerListsWithoutACsv) {
    TempDir dir;
    touch(dir / "take1.wav");
    auto r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", dir.path().string()}});
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, "[{\"filename\":\"take1.wav\",\"wav_path\":\"" + dir.path().string() +
                          "/take1.wav\",\"marker_count\":0,\"has_metadata\":true,\"status\":\"Ready\","
                          "\"csv_key\":\"take1.wav\"}]");
    // A folder that cannot be listed is an error, not an empty session; an empty one is an empty list.
    const std::string missing = (dir / "missing").string(), file = (dir / "take1.wav").string();
    r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", missing}});
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.json, "\"Cannot read the WAV folder " + missing + ": No such file or directory (os error 2)\"");
    EXPECT_THROW(embedtest::scan_and_match({}, file), support::Error);
    fs::create_directory(dir / "empty");
    r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", (dir / "empty").string()}});
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, "[]");
    // In capitals it is a path, and the parser fails on it.
    r = call("scan_and_match", {{"csvPath", "__CLOUD__"}, {"wavFolder", dir.path().string()}});
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.json, "\"No such file or directory (os error 2)\"");
    // The CSV is read beside the walk, and its error still comes before the folder's.
    r = call("scan_and_match", {{"csvPath", "__CLOUD__"}, {"wavFolder", missing}});
    EXPECT_EQ(r.json, "\"No such file or directory (os error 2)\"");
    testsupport::write_file(dir / "ok.csv", "filename\ntake1.wav\n");
    r = call("scan_and_match", {{"csvPath", (dir / "ok.csv").string()}, {"wavFolder", missing}});
    EXPECT_EQ(r.json, "\"Cannot read the WAV folder " + missing + ": No such file or directory (os error 2)\"");
    r = call("scan_and_match", support::json::Value::object());
    EXPECT_FALSE(r.resolved);
    EXPECT_NE(r.json.find("`csvPath`"), std::string::npos);
}

// The list as the plain pairing of scan_wavs with the CSV's rows makes it, one record at a time.
std::vector<MatchResult> paired(const csv_parser::MetadataMap* csv, const std::string& tree) {
    std::vector<MatchResult> out;
    for (const auto& [key, path] : embed::scan_wavs(tree)) {
        MatchResult r;
        // The walk keeps the bytes found on disk; the list shows them as text.
        r.filename = support::unicode::lossy_utf8(std::filesystem::path(path).filename().string());
        r.wav_path = support::unicode::lossy_utf8(path);
        auto row = csv ? csv->find(key) : csv_parser::MetadataMap::const_iterator{};
        if (csv && row == csv->end()) {
            r.status = MatchStatus::no_match();
        } else {
            r.marker_count = csv ? row->second.markers.size() : 0;
            r.has_metadata = true;
            auto problem = riff::size_problem(path);
            r.status = problem ? MatchStatus::failed(*problem) : MatchStatus::ready();
            r.csv_key = key;
        }
        out.push_back(r);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.filename < b.filename; });
    return out;
}

// The command writes its answer straight from the walk: the same text as the records' writer
// and as the plain pairing, for names that are not ASCII, not UTF-8, equal but for case, rows
// without files and files without rows, takes whose header was never finalised (with and
// without a row), with and without a CSV.
TEST(ScanAndMatchCommand, AnswerIsTheRecordsJson) {
    TempDir dir;
    for (const char* n : {"b.wav", "D.wav", "Straße.WAV", "x/y/ÉTÉ.wav", "one/A.wav", "two/a.wav", "bad\xff.wav",
                          "nomatch.wav", "c.WAV"})
        touch(dir / "tree" / n);
    // Sizes that account for 12 bytes of a 22-byte file.
    const std::string unfinished = std::string("RIFF\x04\0\0\0WAVE", 12) + std::string(10, 'x');
    testsupport::write_file(dir / "tree" / "cut.wav", unfinished);
    testsupport::write_file(dir / "tree" / "cut\xe9.wav", unfinished);  // checked by its own bytes
    fs::create_directories(dir / "tree" / "sub");
    testsupport::write_file(dir / "tree" / "sub" / "cut-norow.wav", unfinished);
    // A link to a take is checked as the take; a named pipe never blocks the check.
    fs::create_symlink(dir / "tree" / "cut.wav", dir / "tree" / "sub" / "linked.wav");
    ASSERT_EQ(::mkfifo((dir / "tree" / "pipe.wav").c_str(), 0644), 0);
    testsupport::write_file(dir / "s.csv",
                            "filename,markers\nB.wav,m@00:00:01:00;n@00:00:02:00[x]\nstrasse.wav,\nété.wav,a@1\n"
                            "a.wav,\nc.wav,\nc.wav,z@00:00:00:01\ngone.wav,\ncut.wav,\nlinked.wav,\npipe.wav,\n"
                            "cut\xef\xbf\xbd.wav,\n");
    const std::string csv = (dir / "s.csv").string(), tree = (dir / "tree").string();
    const csv_parser::MetadataMap rows = csv_parser::parse(csv);
    auto r = call("scan_and_match", {{"csvPath", csv}, {"wavFolder", tree}});
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, json_text(paired(&rows, tree)));
    EXPECT_EQ(r.json, json_text(embedtest::scan_and_match(rows, tree)));
    EXPECT_NE(r.json.find("{\"Error\":\"Unfinished WAV header in " + tree + "/cut.wav: its sizes account for 12 bytes"),
              std::string::npos);
    EXPECT_NE(r.json.find("{\"Error\":\"Unfinished WAV header in " + tree + "/sub/linked.wav: its sizes"), std::string::npos);
    EXPECT_NE(r.json.find("{\"Error\":\"Unfinished WAV header in " + tree + "/cut\xef\xbf\xbd.wav: its sizes"),
              std::string::npos);
    r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", tree}});
    EXPECT_EQ(r.json, json_text(paired(nullptr, tree)));
    EXPECT_EQ(r.json, json_text(embedtest::scan_wav_only(tree)));
    EXPECT_NE(r.json.find("bad\xef\xbf\xbd.wav"), std::string::npos);  // U+FFFD for the bad byte
    EXPECT_NE(r.json.find("sub/cut-norow.wav: its sizes"), std::string::npos);
}

// A tree large enough that the header checks are shared among threads: each row still gets
// its own take's answer.
TEST(ScanAndMatchCommand, ManyTakesEachWithItsOwnHeaderAnswer) {
    TempDir dir;
    const std::string unfinished = std::string("RIFF\x04\0\0\0WAVE", 12);
    for (int i = 0; i < 1500; ++i) {
        const fs::path take = dir / "tree" / ("d" + std::to_string(i % 9)) / ("t" + std::to_string(i) + ".wav");
        fs::create_directories(take.parent_path());
        testsupport::write_file(take, i % 7 == 3 ? unfinished + std::string(size_t(i % 5 + 2), 'x') : unfinished);
    }
    const std::string tree = (dir / "tree").string();
    auto r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", tree}});
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, json_text(paired(nullptr, tree)));
    EXPECT_NE(r.json.find("t3.wav: its sizes account for 12 bytes but the file holds 17"), std::string::npos);
}

// A take whose path is longer than the system takes, in a folder whose path it takes, is
// listed (the walk goes folder by folder) but cannot be opened by its path, so its header is
// not checked: the answer stays what the path gives, though the folder could reach the take.
TEST(ScanAndMatchCommand, TakesBeyondThePathLimitKeepTheirAnswer) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    const std::string tree = (dir / "tree").string();
    std::string folder = tree;
    int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto add = [&](size_t length) {
        const std::string name(length, 'n');
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = sub;
        folder += "/" + name;
    };
    while (folder.size() + 101 < PATH_MAX - 200) add(100);
    add(PATH_MAX - 150 - folder.size() - 1);
    ASSERT_GE(fd, 0);
    const std::string name = std::string(196, 't') + ".wav";
    ASSERT_GE(folder.size() + 1 + name.size(), size_t(PATH_MAX));
    const std::string unfinished = std::string("RIFF\x04\0\0\0WAVE", 12) + "wxyz";
    const int take = ::openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(take, 0);
    ASSERT_EQ(::write(take, unfinished.data(), unfinished.size()), static_cast<ssize_t>(unfinished.size()));
    ::close(take);
    auto r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", tree}});
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, json_text(paired(nullptr, tree)));
    EXPECT_NE(r.json.find(name + "\",\"marker_count\":0,\"has_metadata\":true,\"status\":\"Ready\""), std::string::npos);
}

}  // namespace

namespace {

// Folders one inside the other under `base` until their path is longer than the system takes
// at once; returns the innermost one's descriptor, its path in `path`. Undone by
// remove_nested, which goes back up by descriptors as well.
int make_nested(const std::string& base, size_t beyond, std::string& path, std::vector<std::string>& names) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path = base;
    for (size_t i = 0; fd >= 0 && path.size() < PATH_MAX + beyond; ++i) {
        names.push_back(std::string(200, char('a' + i % 26)));
        if (::mkdirat(fd, names.back().c_str(), 0755) != 0) return -1;
        const int sub = ::openat(fd, names.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = sub;
        path += "/" + names.back();
    }
    return fd;
}

void remove_nested(const std::string& base, const std::vector<std::string>& names, const std::vector<std::string>& files) {
    std::vector<int> fds{::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (const auto& n : names) fds.push_back(::openat(fds.back(), n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& f : files) ::unlinkat(fds.back(), f.c_str(), 0);
    for (size_t i = names.size(); i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], names[i - 1].c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

}  // namespace

// The walk shares its folders out among threads, yet keeps the one walk's answer: among takes
// whose names are equal but for case, the one it meets last; links into the tree and back up
// it as the one walk follows them; a folder whose path is not UTF-8 left out; each take with its
// own header's answer.
TEST(ScanAndMatchCommand, SharedWalkKeepsTheOneWalksAnswer) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    const std::string unfinished = std::string("RIFF\x04\0\0\0WAVE", 12);
    for (int i = 0; i < 60; ++i) {
        const fs::path folder = tree / ("f" + std::to_string(i % 12)) / ("g" + std::to_string(i % 5));
        fs::create_directories(folder);
        const std::string same = i % 3 == 0 ? "SAME.wav" : i % 3 == 1 ? "same.WAV" : "Same.wav";
        testsupport::write_file(folder / same, i % 4 == 0 ? unfinished + std::string(size_t(i % 5 + 1), 'x') : unfinished);
        testsupport::write_file(folder / ("t" + std::to_string(i) + ".wav"), unfinished + (i % 2 ? "y" : ""));
    }
    // A take and a folder holding its twin side by side: which comes last is the listing's order.
    for (int k = 0; k < 20; ++k) {
        const fs::path m = tree / ("m" + std::to_string(k));
        fs::create_directories(m / "sub");
        testsupport::write_file(m / ("dup" + std::to_string(k) + ".wav"), unfinished);
        testsupport::write_file(m / "sub" / ("DUP" + std::to_string(k) + ".wav"), unfinished + "z");
    }
    fs::create_directory_symlink(tree, tree / "f3" / "up");      // back up the tree: ends there
    fs::create_directory_symlink(tree / "f7", tree / "f1" / "view");  // a second way into f7
    fs::create_directories(tree / "bad\xff" / "in");
    testsupport::write_file(tree / "bad\xff" / "in" / "hidden.wav", unfinished);
    std::string rows = "filename\nsame.wav\n";
    for (int i = 0; i < 60; i += 2) rows += "t" + std::to_string(i) + ".wav\n";
    testsupport::write_file(dir / "s.csv", rows);
    const csv_parser::MetadataMap csv = csv_parser::parse((dir / "s.csv").string());
    for (int round = 0; round < 3; ++round) {
        auto r = call("scan_and_match", {{"csvPath", (dir / "s.csv").string()}, {"wavFolder", tree.string()}});
        EXPECT_EQ(r.json, json_text(paired(&csv, tree.string())));
        r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", tree.string()}});
        EXPECT_EQ(r.json, json_text(paired(nullptr, tree.string())));
        EXPECT_EQ(json_text(embedtest::scan_and_match(csv, tree.string())), json_text(paired(&csv, tree.string())));
    }
    EXPECT_EQ(embedtest::scan_wav_only(tree.string()).size(), 81u);  // SAME.wav once, t0 to t59, dup0 to dup19
}

// A list long enough to be kept, sorted and written in parts on several threads reads as the
// one list: names equal but for case in many folders kept once (the walk's last), every part's
// rows in name order across the joins, rows without files and files without rows, and
// unfinished headers with and without a row.
TEST(ScanAndMatchCommand, LongListWrittenInPartsIsTheOneList) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    const std::string unfinished = std::string("RIFF\x04\0\0\0WAVE", 12);
    std::string rows = "filename,markers\nsame.wav,a@1\ngone.wav,\n";
    for (int i = 0; i < 9000; ++i) {
        const fs::path folder = tree / ("d" + std::to_string(i % 37));
        fs::create_directories(folder);
        const std::string name = (i % 3 ? "T" : "t") + std::to_string(i * 7919 % 9000) + ".wav";
        testsupport::write_file(folder / name, i % 11 == 5 ? unfinished + "zzzz" : unfinished);
        if (i % 5) rows += name + "," + (i % 4 ? "" : "m@00:00:01:00") + "\n";
        if (i % 450 == 0) testsupport::write_file(folder / (i % 900 ? "SAME.wav" : "same.WAV"), unfinished);
    }
    testsupport::write_file(dir / "s.csv", rows);
    const std::string csv = (dir / "s.csv").string();
    const csv_parser::MetadataMap map = csv_parser::parse(csv);
    auto r = call("scan_and_match", {{"csvPath", csv}, {"wavFolder", tree.string()}});
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, json_text(paired(&map, tree.string())));
    EXPECT_EQ(json_text(embedtest::scan_and_match(map, tree.string())), r.json);
    r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", tree.string()}});
    EXPECT_EQ(r.json, json_text(paired(nullptr, tree.string())));
    EXPECT_EQ(embedtest::scan_wav_only(tree.string()).size(), 9001u);
}

// The walk goes folder by folder, so folders deeper than the system's path limit are listed as
// well; their takes' paths are too long to be opened, so their headers go unchecked.
TEST(ScanAndMatchCommand, FoldersBeyondThePathLimitAreListed) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    const std::string tree = (dir / "tree").string();
    std::string folder;
    std::vector<std::string> names;
    const int fd = make_nested(tree, 600, folder, names);
    ASSERT_GE(fd, 0);
    const std::string unfinished = std::string("RIFF\x04\0\0\0WAVE", 12) + "wxyz";
    const int take = ::openat(fd, "deep.wav", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(take, 0);
    ASSERT_EQ(::write(take, unfinished.data(), unfinished.size()), static_cast<ssize_t>(unfinished.size()));
    ::close(take);
    testsupport::write_file(dir / "tree" / "top.wav", unfinished);
    auto r = call("scan_and_match", {{"csvPath", "__cloud__"}, {"wavFolder", tree}});
    const std::string one_walk = json_text(paired(nullptr, tree));
    remove_nested(tree, names, {"deep.wav"});
    EXPECT_TRUE(r.resolved);
    EXPECT_EQ(r.json, one_walk);
    EXPECT_NE(r.json.find("/deep.wav\",\"marker_count\":0,\"has_metadata\":true,\"status\":\"Ready\""), std::string::npos);
    EXPECT_NE(r.json.find("top.wav: its sizes account for 12 bytes"), std::string::npos);
}
