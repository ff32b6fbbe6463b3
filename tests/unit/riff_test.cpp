#include "engine/riff.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "test_env.hpp"
#include "support/error.hpp"
#include "wav_builder.hpp"

namespace fs = std::filesystem;
using testsupport::Chunk;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using testsupport::le32;

using testsupport::error_of;

// "id:size" of every chunk, for compact expectations.
std::string shape(const std::vector<riff::RiffChunk>& chunks) {
    std::string s;
    for (const auto& c : chunks) {
        if (!s.empty()) s += ' ';
        s += std::string(c.id_view()) + ":" + std::to_string(c.data.size());
    }
    return s;
}

std::string body_text(const riff::RiffChunk& c) {
    const auto b = c.data.bytes();
    return {b.begin(), b.end()};
}

// size_problem of the path and of the name in its open folder.
void expect_size_problem(const std::string& path, const std::optional<std::string>& want) {
    EXPECT_EQ(riff::size_problem(path), want) << path;
    const size_t slash = path.rfind('/');
    ASSERT_NE(slash, std::string::npos);
    const int dir = ::open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0) << path;
    EXPECT_EQ(riff::size_problem(dir, path.c_str() + slash + 1, path), want) << path;
    ::close(dir);
}

// ChunkIndex, which reads the chunk headers and then only the bodies asked for, agrees with
// read_riff: the same chunks with the same bodies, or the same error.
void expect_index_agrees(const std::string& path, const std::string& read_result) {
    std::string got;
    try {
        const riff::ChunkIndex index(path);
        const auto chunks = riff::read_riff(path);
        ASSERT_EQ(index.chunks().size(), chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            const auto& e = index.chunks()[i];
            if (!got.empty()) got += ' ';
            got += std::string(e.id.data(), 4) + ":" + std::to_string(e.size);
            EXPECT_EQ(e.id, chunks[i].id);
            EXPECT_EQ(index.body(e), body_text(chunks[i])) << got;
        }
        EXPECT_EQ(index.file_size(), fs::file_size(path));
    } catch (const support::Error& e) {
        got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, read_result) << path;
}

// size_problem, which reads only the chunk headers, agrees with read_riff: its error where
// read_riff refuses the sizes, none for every other file. So does ChunkIndex.
void expect_size_problem_agrees(const std::string& path, const std::string& read_result) {
    const bool sizes = read_result.starts_with("error: Unfinished WAV header") || read_result.starts_with("error: Too many chunks");
    expect_size_problem(path, sizes ? std::optional<std::string>(read_result.substr(7)) : std::nullopt);
    expect_index_agrees(path, read_result);
}

// Each case's bytes as a file, read: its chunks' shape or "error: ..." ("{path}" in the
// expected text stands for the file's path), and the header-only readers agree.
struct ReadCase {
    std::string name;
    std::string bytes;
    std::string expected;
};

void expect_read(const std::string& path, std::string want) {
    std::string got;
    try {
        got = shape(riff::read_riff(path));
    } catch (const support::Error& e) {
        got = std::string("error: ") + e.what();
    }
    if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path);
    EXPECT_EQ(got, want);
    expect_size_problem_agrees(path, got);
}

void expect_reads(const std::vector<ReadCase>& cases) {
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "case.wav").string();
        write_file(path, c.bytes);
        expect_read(path, c.expected);
    }
}

fs::path fixture(const std::string& name) { return testsupport::source_dir() / "tests/fixtures/wild-wav" / name; }

}  // namespace

TEST(RiffRead, AwkwardRealFiles) {
    struct Case {
        const char* file;
        const char* expected;  // the shape, or "error: {text}" (the path appended for format errors)
    };
    const Case cases[] = {
        {"alaw.wav", "fmt :18 fact:4 data:56800"},
        {"duplicate_tags.wav", "fmt :16 data:14700 ID3 :1086 id3 :1086 LIST:52 LIST:52"},
        {"empty.wav", "fmt :16 data:14700"},
        {"float64.wav", "fmt :16 fact:4 PEAK:24 data:68496"},
        // A chunk after "data" runs past the end: the data size lags what follows it.
        {"infloop.wav", "error: Unfinished WAV header in {path}: the data chunk declares 14083 bytes but 14228 bytes follow it"},
        {"invalid-chunk.wav", "error: failed to fill whole buffer"},
        {"pcm_with_fact_chunk.wav", "fmt :16 data:14700 fact:4"},
        {"rf64.wav", "error: Not a RIFF file: "},
        {"segfault.wav", "fmt :2 data:0"},
        {"uint8we.wav", "fmt :40 data:46986 afsp:93 LIST:76"},
        // The RIFF size ends the list after the first chunk, before the audio.
        {"zero-size-chunk.wav", "error: Unfinished WAV header in {path}: its sizes account for 36 bytes but the file holds 1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file).string();
        const std::string before = read_file(path);
        std::string got;
        try {
            got = shape(riff::read_riff(path));
        } catch (const support::Error& e) {
            got = std::string("error: ") + e.what();
        }
        std::string want = c.expected;
        if (want.starts_with("error: Not a")) want += path;
        if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, path);
        EXPECT_EQ(got, want);
        expect_size_problem_agrees(path, got);
        EXPECT_EQ(read_file(path), before);
    }
}

TEST(RiffRead, RoundTripOfRealFilesIsStable) {
    TempDir dir;
    for (const char* name : {"alaw.wav", "duplicate_tags.wav", "float64.wav", "uint8we.wav", "segfault.wav"}) {
        SCOPED_TRACE(name);
        const auto chunks = riff::read_riff(fixture(name).string());
        const std::string out = (dir / name).string();
        riff::write_riff(out, chunks);
        const auto again = riff::read_riff(out);
        ASSERT_EQ(shape(again), shape(chunks));
        for (size_t i = 0; i < chunks.size(); ++i) EXPECT_TRUE(again[i].data == chunks[i].data);
        // A second pass gives the same bytes: writing is idempotent.
        const std::string out2 = (dir / (std::string("2") + name)).string();
        riff::write_riff(out2, again);
        EXPECT_EQ(read_file(out2), read_file(out));
    }
}

TEST(RiffRead, ContainerEdgeCases) {
    const std::string fmt = "fmt " + le32(2) + "ab";
    const std::vector<ReadCase> cases = {
        {"header only", "RIFF" + le32(4) + "WAVE", ""},
        {"riff size 4, one pad byte after", "RIFF" + le32(4) + "WAVE" + "x", ""},
        {"riff size 0 with chunks after", "RIFF" + le32(0) + "WAVE" + fmt,
         "error: Unfinished WAV header in {path}: its sizes account for 12 bytes but the file holds 22"},
        {"riff size 4 with chunks after", "RIFF" + le32(4) + "WAVE" + fmt,
         "error: Unfinished WAV header in {path}: its sizes account for 12 bytes but the file holds 22"},
        // Within a RIFF size that claims more: too short to be a chunk header, nothing lost.
        {"one stray byte", "RIFF" + le32(100) + "WAVE" + fmt + "x", "fmt :2"},
        {"three stray bytes", "RIFF" + le32(100) + "WAVE" + fmt + "xyz", "fmt :2"},
        {"pad byte beyond the riff size", "RIFF" + le32(14) + "WAVE" + fmt + "x", "fmt :2"},
        {"two bytes beyond the riff size", "RIFF" + le32(14) + "WAVE" + fmt + "xy", "fmt :2"},
        // The sizes a recorder writes before it has audio (36 and 0), audio after them.
        {"unfinished header", "RIFF" + le32(36) + "WAVE" + "fmt " + le32(16) + std::string(16, 'f') + "data" + le32(0) +
             std::string(1000, 'a'),
         "error: Unfinished WAV header in {path}: its sizes account for 44 bytes but the file holds 1044"},
        {"sizes lag the audio", "RIFF" + le32(36 + 100) + "WAVE" + "fmt " + le32(16) + std::string(16, 'f') + "data" +
             le32(100) + std::string(1000, 'a'),
         "error: Unfinished WAV header in {path}: its sizes account for 144 bytes but the file holds 1044"},
        // A finalised RIFF size, a data size of 0: the audio reads as chunks that run off the end.
        {"data size lags, riff size right", "RIFF" + le32(36 + 1000) + "WAVE" + "fmt " + le32(16) + std::string(16, 'f') +
             "data" + le32(0) + std::string(1000, 'a'),
         "error: Unfinished WAV header in {path}: the data chunk declares 0 bytes but 1000 bytes follow it"},
        {"id without size", "RIFF" + le32(100) + "WAVE" + fmt + "dataxy", "error: failed to fill whole buffer"},
        {"odd last chunk without pad", "RIFF" + le32(100) + "WAVE" + "abc " + le32(3) + "xyz", "abc :3"},
        {"body cut short", "RIFF" + le32(100) + "WAVE" + fmt + "data" + le32(10) + "12345",
         "error: failed to fill whole buffer"},
        {"size claims 4 GiB", "RIFF" + le32(100) + "WAVE" + "data" + le32(0xFFFFFFFF) + "1234",
         "error: failed to fill whole buffer"},
        {"bytes beyond the riff size", "RIFF" + le32(14) + "WAVE" + fmt + "junk" + le32(1000),
         "error: Unfinished WAV header in {path}: its sizes account for 22 bytes but the file holds 30"},
        {"zero-size chunks", "RIFF" + le32(20) + "WAVE" + "LIST" + le32(0) + "LIST" + le32(0), "LIST:0 LIST:0"},
        {"RIFX", "RIFX" + le32(4) + "WAVE", "error: Not a RIFF file: {path}"},
        {"RF64", "RF64" + le32(0xFFFFFFFF) + "WAVE", "error: Not a RIFF file: {path}"},
        {"text", "hello, this is text\n", "error: Not a RIFF file: {path}"},
        {"AVI", "RIFF" + le32(4) + "AVI ", "error: Not a WAVE file: {path}"},
        {"under 4 bytes", "RIF", "error: failed to fill whole buffer"},
        {"empty file", "", "error: failed to fill whole buffer"},
        {"no form type", "RIFF" + le32(4) + "WA", "error: failed to fill whole buffer"},
        // Chunk headers far beyond the first block of the file.
        {"chunk after a long body", "RIFF" + le32(4 + 8 + 40000 + 8 + 4) + "WAVE" + "data" + le32(40000) +
             std::string(40000, 'a') + "LIST" + le32(4) + "abcd",
         "data:40000 LIST:4"},
        {"long data size lags, riff size right", "RIFF" + le32(4 + 8 + 40000) + "WAVE" + "data" + le32(20000) +
             std::string(40000, 'a'),
         "error: Unfinished WAV header in {path}: the data chunk declares 20000 bytes but 40000 bytes follow it"},
    };
    expect_reads(cases);
}

// Bytes after the end the sizes declare: dropped when they are what editors and taggers
// append, refused as audio the header never counted otherwise.
TEST(RiffRead, TailsAfterTheDeclaredEnd) {
    const std::string fmt = "fmt " + le32(16) + testsupport::fmt_body(1, 48000, 16);
    const std::string audio = testsupport::sine_pcm16(48000, 1, 500);
    const std::string take = testsupport::riff_bytes({{"fmt ", fmt.substr(8)}, {"data", audio}});
    const std::string shape_of_take = "fmt :16 data:1000";
    const std::string info = "LIST" + le32(16) + "INFOINAM" + le32(4) + "Dawn";
    // A RIFF size that ends inside the data chunk: the chunk is read whole, the tail after it.
    const std::string riff_short = "RIFF" + le32(4 + 24 + 8) + take.substr(8);
    // The sizes a recorder writes before it has audio.
    const std::string empty_take = "RIFF" + le32(36) + "WAVE" + fmt + "data" + le32(0);
    std::string noise;
    for (uint32_t x = 1, i = 0; i < 3000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "JUNK" + le32(0);
    std::string id3_unsafe = testsupport::id3v2_tag(3);
    id3_unsafe[9] = '\x80';  // not a synchsafe size

    std::vector<ReadCase> cases;
    for (const auto& t : testsupport::droppable_tails()) cases.push_back({t.name, take + t.bytes, shape_of_take});
    const auto refused = [&](const std::string& bytes, const std::string& accounted) {
        return "error: Unfinished WAV header in {path}: its sizes account for " + accounted + " bytes but the file holds " +
               std::to_string(bytes.size());
    };
    const std::string n = std::to_string(take.size());
    const auto add_refused = [&](const char* name, const std::string& bytes, const std::string& accounted) {
        cases.push_back({name, bytes, refused(bytes, accounted)});
    };
    cases.push_back({"riff size short of the data chunk, a chunk after it", riff_short + info, shape_of_take});
    cases.push_back({"zero padding up to the bound", take + std::string(riff::max_zero_tail, '\0'), shape_of_take});
    cases.push_back({"three stray bytes after an empty take", empty_take + "xyz", "fmt :16 data:0"});
    cases.push_back({"zero padding after a chunk after an empty take", empty_take + info + std::string(100, '\0'),
                     "fmt :16 data:0"});
    add_refused("audio after an empty take", empty_take + audio, "44");
    add_refused("zero bytes after an empty take", empty_take + std::string(1000, '\0'), "44");
    add_refused("data chunk short of the samples after it", "RIFF" + le32(36 + 400) + "WAVE" + fmt + "data" + le32(400) + audio,
                "444");
    add_refused("random bytes", take + noise, n);
    add_refused("four stray bytes", take + "wxyz", n);
    add_refused("zero padding beyond the bound", take + std::string(riff::max_zero_tail + 1, '\0'), n);
    add_refused("zero padding and then a byte", take + std::string(5000, '\0') + "x" + std::string(100, '\0'), n);
    add_refused("the data chunk after the declared end", "RIFF" + le32(4 + 24) + take.substr(8), "36");
    add_refused("a fmt chunk after the declared end", "RIFF" + le32(4) + take.substr(8), "12");
    add_refused("a chunk and then noise", take + info + noise, n);
    add_refused("a chunk that runs past the end", take + info.substr(0, 20), n);
    add_refused("a chunk id that is not text", take + "LI\x01T" + le32(4) + "INFO", n);
    add_refused("ID3v2 tag and then noise", take + testsupport::id3v2_tag(3) + noise.substr(0, 20), n);
    add_refused("ID3v2 tag cut short", take + testsupport::id3v2_tag(3).substr(0, 200), n);
    add_refused("ID3v2 size not synchsafe", take + id3_unsafe, n);
    add_refused("ID3v2.4 footer missing", take + testsupport::id3v2_tag(4, true).substr(0, 343) + std::string(10, 'f'), n);
    add_refused("ID3v1 tag cut short", take + testsupport::id3v1_tag().substr(0, 100), n);
    cases.push_back({"too many chunks in the tail", take + many, "error: Too many chunks in {path}: more than 10000"});

    expect_reads(cases);
}

// A tail far larger than any padding is judged from its headers: a whole chunk of 2 GiB is
// dropped, 2 GiB of zero bytes are refused (sparse files: nothing of them is on disk).
TEST(RiffRead, LargeTails) {
    TempDir dir;
    const std::string take = testsupport::riff_bytes(testsupport::pcm_chunks(48000, 1, 500));
    const uint64_t big = uint64_t{2} << 30;
    struct Case {
        const char* name;
        std::string header;  // after the take; the file is then extended with zero bytes
        uint64_t tail;       // the tail's length
        std::string expected;
    };
    const Case cases[] = {
        {"a whole chunk", "JUNK" + le32(static_cast<uint32_t>(big - 8)), big, "fmt :16 data:1000"},
        {"zero bytes", "", big,
         "error: Unfinished WAV header in {path}: its sizes account for " + std::to_string(take.size()) +
             " bytes but the file holds " + std::to_string(take.size() + big)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "big.wav").string();
        write_file(path, take + c.header);
        fs::resize_file(path, take.size() + c.tail);
        expect_read(path, c.expected);
    }
}

TEST(RiffRead, IdsAndBodiesExactly) {
    TempDir dir;
    const auto path = testsupport::write_wav(dir / "a.wav", {{"fmt ", "12345678"}, {"cue ", "odd"}, {"iXML", "<x/>"}});
    const auto chunks = riff::read_riff(path.string());
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_TRUE(chunks[1].is("cue "));
    EXPECT_FALSE(chunks[1].is("cue"));
    EXPECT_EQ(body_text(chunks[1]), "odd");
    EXPECT_EQ(body_text(chunks[2]), "<x/>");
}

TEST(RiffRead, SystemErrors) {
    TempDir dir;
    EXPECT_EQ(error_of([&] { riff::read_riff((dir / "missing.wav").string()); }),
              "No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { riff::read_riff(dir.path().string()); }), "Is a directory (os error 21)");
    // A named pipe fails at once instead of blocking the command.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
    EXPECT_EQ(error_of([&] { riff::read_riff((dir / "pipe.wav").string()); }),
              "Not a regular file: " + (dir / "pipe.wav").string());
    // The system would read a path only up to a NUL: such a path is refused, not cut.
    write_file(dir / "a", "RIFF" + le32(4) + "WAVE");
    EXPECT_EQ(error_of([&] { riff::read_riff((dir / "a").string() + std::string(1, '\0') + ".wav"); }),
              "Path contains a NUL character: " + (dir / "a").string() + "\\0.wav");
    EXPECT_EQ(error_of([&] { riff::write_riff((dir / "a").string() + std::string(1, '\0') + ".wav", {}); }),
              "Path contains a NUL character: " + (dir / "a").string() + "\\0.wav");
    EXPECT_EQ(read_file(dir / "a"), "RIFF" + le32(4) + "WAVE");
    // size_problem has nothing to say of what read_riff cannot open, and never waits on a pipe.
    write_file(dir / "cut", "RIFF" + le32(4) + "WAVE" + "wxyz");
    EXPECT_NE(riff::size_problem((dir / "cut").string()), std::nullopt);
    fs::create_directory(dir / "sub");
    for (const std::string& p : {(dir / "missing.wav").string(), (dir / "sub").string(), (dir / "pipe.wav").string(),
                                 (dir / "cut").string() + std::string(1, '\0') + ".wav"})
        expect_size_problem(p, std::nullopt);
    // ChunkIndex opens as read_riff does, with its errors.
    for (const std::string& p : {(dir / "missing.wav").string(), (dir / "sub").string(), (dir / "pipe.wav").string(),
                                 (dir / "a").string() + std::string(1, '\0') + ".wav"})
        EXPECT_EQ(error_of([&] { riff::ChunkIndex index(p); }), error_of([&] { riff::read_riff(p); })) << p;
}

// Bodies in the block the headers came from, across its end, and far beyond it; parts of them.
TEST(RiffChunkIndex, BodiesWhereverTheyStand) {
    TempDir dir;
    std::string straddling(1000, 'x'), beyond(3001, 'y');
    for (size_t i = 0; i < straddling.size(); ++i) straddling[i] = static_cast<char>('a' + i % 26);
    const auto path = testsupport::write_wav(dir / "a.wav", {{"fmt ", "12345678"},
                                                             {"JUNK", std::string(16300, '\0')},
                                                             {"iXML", straddling},
                                                             {"data", std::string(40000, 'd')},
                                                             {"LIST", "INFO" + beyond}});
    const riff::ChunkIndex index(path.string());
    ASSERT_EQ(index.chunks().size(), 5u);
    const auto& ixml = index.chunks()[2];
    const auto& list = index.chunks()[4];
    EXPECT_TRUE(ixml.is("iXML"));
    EXPECT_EQ(index.body(ixml), straddling);
    EXPECT_EQ(index.body(list), "INFO" + beyond);
    EXPECT_EQ(index.read(list, 0, 4), "INFO");
    EXPECT_EQ(index.read(ixml, 10, 5), straddling.substr(10, 5));
    EXPECT_EQ(index.read(ixml, 998, 100), straddling.substr(998));  // cut at the body's end
    EXPECT_EQ(index.read(ixml, 5000, 10), "");
    EXPECT_EQ(index.body(index.chunks()[0]), "12345678");
    // A file that shrank since its headers were read (the last block read held the list).
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    EXPECT_EQ(error_of([&] { index.body(ixml); }), riff::unexpected_eof_text);
    EXPECT_EQ(index.read(list, 0, 4), "INFO");
}

TEST(RiffWrite, ExactBytes) {
    TempDir dir;
    const std::string path = (dir / "out.wav").string();
    riff::write_riff(path, {});
    EXPECT_EQ(read_file(path), "RIFF" + le32(4) + "WAVE");

    riff::write_riff(path, {riff::RiffChunk("abc ", std::string_view("xyz")), riff::RiffChunk("even", std::string_view("12"))});
    EXPECT_EQ(read_file(path), "RIFF" + le32(4 + 12 + 10) + "WAVE" + "abc " + le32(3) + "xyz" + std::string(1, '\0') +
                                   "even" + le32(2) + "12");
    EXPECT_FALSE(fs::exists(path + ".velquora_tmp"));
}

TEST(RiffWrite, StrayPadBytesBecomeZero) {
    TempDir dir;
    const std::string src = (dir / "in.wav").string();
    write_file(src, "RIFF" + le32(16) + "WAVE" + "abc " + le32(3) + "xyzQ");
    const std::string out = (dir / "out.wav").string();
    riff::write_riff(out, riff::read_riff(src));
    EXPECT_EQ(read_file(out), "RIFF" + le32(16) + "WAVE" + "abc " + le32(3) + "xyz" + std::string(1, '\0'));
}

TEST(RiffWrite, FailedRenameKeepsTargetAndTemporary) {
    TempDir dir;
    const fs::path target = dir / "target.wav";
    fs::create_directory(target);
    write_file(target / "inside", "keep");
    const std::string err = error_of([&] { riff::write_riff(target.string(), {}); });
    EXPECT_EQ(err, "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_file(target / "inside"), "keep");
    EXPECT_EQ(read_file(target.string() + ".velquora_tmp"), "RIFF" + le32(4) + "WAVE");
}

TEST(RiffWrite, CannotCreateTemporary) {
    TempDir dir;
    EXPECT_EQ(error_of([&] { riff::write_riff((dir / "no/such/dir/x.wav").string(), {}); }),
              "No such file or directory (os error 2)");
}

// What stands under the temporary name is never written through: links (symbolic or hard)
// and leftovers of a crashed write are removed and the write goes to a fresh file of its own.
TEST(RiffWrite, WhateverStandsUnderTheTemporaryNameIsReplacedNotWrittenThrough) {
    for (const auto& c : testsupport::temporary_leftovers()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir / "take.wav", tmp = dir / "take.wav.velquora_tmp", victim = dir / "victim.wav";
        write_file(target, "old");
        write_file(victim, "keep me");
        c.plant(tmp, victim);
        riff::write_riff(target.string(), {riff::RiffChunk("abc ", std::string_view("xyz"))});
        EXPECT_EQ(read_file(target), "RIFF" + le32(16) + "WAVE" + "abc " + le32(3) + "xyz" + std::string(1, '\0'));
        EXPECT_EQ(read_file(victim), "keep me");
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        EXPECT_FALSE(fs::exists(dir / "no"));
    }
}

// A write in progress holds its temporary file: a second write to the same target fails and
// touches neither the target nor the first write's file.
TEST(RiffWrite, SecondWriterToOneTargetFails) {
    TempDir dir;
    const fs::path target = dir / "take.wav", tmp = dir / "take.wav.velquora_tmp";
    write_file(target, "old");
    write_file(tmp, "first writer's part");
    const int held = ::open(tmp.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(error_of([&] { riff::write_riff(target.string(), {}); }),
              "Another write to " + target.string() + " is in progress (its temporary file is in use)");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_file(tmp), "first writer's part");
    ::close(held);
    // Once the first writer is gone its file is a leftover like any other.
    riff::write_riff(target.string(), {});
    EXPECT_EQ(read_file(target), "RIFF" + le32(4) + "WAVE");
}

TEST(RiffWrite, NoReplaceAndMode) {
    TempDir dir;
    const fs::path target = dir / "take_002.wav";
    riff::write_riff(target.string(), {}, {.no_replace = true, .mode = 0440u});
    EXPECT_EQ(read_file(target), "RIFF" + le32(4) + "WAVE");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
    // A file that appeared after the name was chosen is not replaced, and nothing is left over.
    fs::permissions(target, fs::perms::owner_all);
    write_file(target, "someone else's");
    EXPECT_EQ(error_of([&] { riff::write_riff(target.string(), {}, {.no_replace = true}); }),
              "Not replacing " + target.string() + ": another write created it meanwhile");
    EXPECT_EQ(read_file(target), "someone else's");
    EXPECT_FALSE(fs::exists(target.string() + ".velquora_tmp"));
}

// Millions of empty chunks cost memory and time in every reader: the count is bounded.
TEST(RiffRead, ChunkCountIsBounded) {
    TempDir dir;
    const std::string empty_chunk = "JUNK" + le32(0);
    struct Case {
        size_t chunks;
        bool ok;
    } cases[] = {{riff::max_chunks, true}, {riff::max_chunks + 1, false}, {1000000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunks);
        std::string body;
        for (size_t i = 0; i < c.chunks; ++i) body += empty_chunk;
        const std::string path = (dir / "many.wav").string();
        write_file(path, "RIFF" + le32(static_cast<uint32_t>(4 + body.size())) + "WAVE" + body);
        if (c.ok) {
            EXPECT_EQ(riff::read_riff(path).size(), c.chunks);
            expect_size_problem(path, std::nullopt);
        } else {
            const std::string want = "Too many chunks in " + path + ": more than 10000";
            EXPECT_EQ(error_of([&] { riff::read_riff(path); }), want);
            expect_size_problem(path, want);
        }
    }
}

TEST(RiffWrite, RefusesTotalsBeyond32Bits) {
    TempDir dir;
    const fs::path src = dir / "small.wav";
    write_file(src, "0123456789");
    const auto file = riff::SourceFile::open(src.string());
    const fs::path target = dir / "target.wav";
    write_file(target, "old");
    // Exactly at the limit's edge: 4 + 8 + body must stay <= 2^32 - 1.
    for (uint64_t body : {uint64_t{0xFFFFFFFF} - 11, uint64_t{0xFFFFFFFF}, uint64_t{5} << 30}) {
        SCOPED_TRACE(body);
        const std::vector<riff::RiffChunk> chunks{riff::RiffChunk("data", riff::ChunkData::view(file, 0, body))};
        const std::string err = error_of([&] { riff::write_riff(target.string(), chunks); });
        EXPECT_TRUE(err.starts_with("WAV file too large: ")) << err;
        EXPECT_EQ(read_file(target), "old");
        EXPECT_FALSE(fs::exists(target.string() + ".velquora_tmp"));
    }
}

// A second open of the file reads the file that was opened, not what its name names now.
TEST(RiffSource, ReopenReadsTheOpenedFile) {
    TempDir dir;
    write_file(dir / "take.wav", "first take");
    const auto file = riff::SourceFile::open((dir / "take.wav").string());
    fs::rename(dir / "take.wav", dir / "moved.wav");
    write_file(dir / "take.wav", "a stranger");
    const auto again = file->reopen();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->fd(), file->fd());
    EXPECT_EQ(again->inode(), file->inode());
    char buf[10];
    again->read_at(0, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, sizeof buf), "first take");
    // Each has a read position of its own.
    EXPECT_EQ(::lseek(again->fd(), 5, SEEK_SET), 5);
    EXPECT_EQ(::lseek(file->fd(), 0, SEEK_CUR), 0);
}

// Large bodies stay views of the source and are copied on write.
class RiffStreaming : public ::testing::Test {
protected:
    void SetUp() override {
        // 1.5 MiB of stereo audio, then a small chunk of odd length.
        chunks_ = testsupport::pcm_chunks(48000, 2, 393217);
        chunks_.push_back({"note", "odd"});
        src_ = testsupport::write_wav(dir_ / "src.wav", chunks_);
        original_ = read_file(src_);
    }
    TempDir dir_;
    std::vector<Chunk> chunks_;
    fs::path src_;
    std::string original_;
};

TEST_F(RiffStreaming, LargeBodyIsAViewAndCopiesExactly) {
    const auto chunks = riff::read_riff(src_.string());
    ASSERT_EQ(shape(chunks), "fmt :16 data:1572868 note:3");
    EXPECT_FALSE(chunks[0].data.is_view());
    EXPECT_TRUE(chunks[1].data.is_view());
    EXPECT_TRUE(chunks[1].data == riff::ChunkData(std::string_view(chunks_[1].body)));
    const std::string out = (dir_ / "out.wav").string();
    riff::write_riff(out, chunks);
    EXPECT_EQ(read_file(out), original_);
}

TEST_F(RiffStreaming, ReplacingTheSourceItself) {
    auto chunks = riff::read_riff(src_.string());
    chunks.insert(chunks.begin() + 1, riff::RiffChunk("bext", std::string_view("new")));
    riff::write_riff(src_.string(), chunks, {.durable = true});
    const auto again = riff::read_riff(src_.string());
    ASSERT_EQ(shape(again), "fmt :16 bext:3 data:1572868 note:3");
    EXPECT_TRUE(again[2].data == riff::ChunkData(std::string_view(chunks_[1].body)));
    EXPECT_FALSE(fs::exists(src_.string() + ".velquora_tmp"));
}

TEST_F(RiffStreaming, OtherFileSystemFallsBackToBufferedCopy) {
    // /dev/shm is tmpfs: copying from there into the scratch folder may cross file systems.
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const fs::path shm = fs::path("/dev/shm") / ("vv-riff-" + std::to_string(getpid()) + ".wav");
    write_file(shm, original_);
    const std::string out = (dir_ / "out.wav").string();
    riff::write_riff(out, riff::read_riff(shm.string()));
    fs::remove(shm);
    EXPECT_EQ(read_file(out), original_);
}

TEST_F(RiffStreaming, SourceCutShortFailsAndLeavesNoTrace) {
    const auto chunks = riff::read_riff(src_.string());
    ASSERT_EQ(truncate(src_.c_str(), 100000), 0);
    const std::string out = (dir_ / "out.wav").string();
    write_file(out, "old");
    EXPECT_EQ(error_of([&] { riff::write_riff(out, chunks); }), "failed to fill whole buffer");
    EXPECT_EQ(read_file(out), "old");
    EXPECT_FALSE(fs::exists(out + ".velquora_tmp"));
}

TEST(RiffChunkData, ReadBoundsAndEquality) {
    const riff::ChunkData d(std::string_view("abcdef"));
    char buf[3];
    d.read(3, buf, 3);
    EXPECT_EQ(std::string(buf, 3), "def");
    EXPECT_THROW(d.read(4, buf, 3), support::Error);
    EXPECT_FALSE(d == riff::ChunkData(std::string_view("abcdeg")));
    EXPECT_TRUE(riff::ChunkData() == riff::ChunkData(std::vector<uint8_t>{}));
}
