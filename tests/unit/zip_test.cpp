/*
 * Tests the zip::Archive reader against archives from several sources: ones written by the test
 * builder for each compression method, ones made by the zip, python3 and 7z tools when they are
 * installed, and hand-damaged ones. Each test writes bytes to a temporary directory, opens them
 * with zip::Archive, and streams entries out through extract callbacks, mostly by way of read_all.
 * Failures are checked through error_of, which turns a thrown error into its message so exact
 * wording can be compared. Some cases are checked at construction (end records, entry count) and
 * others only while extracting (CRC, sizes, codec data, local header offsets).
 */
#include "intake/zip/archive.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "test_env.hpp"
#include "support/error.hpp"
#include "zip_builder.hpp"

using testsupport::build_zip;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::ZipEntrySpec;

namespace {

using testsupport::error_of;

// Every entry's name and content, through the streaming interface.
std::vector<std::pair<std::string, std::string>> read_all(const std::string& path) {
    // Archive errors propagate out of read_all as exceptions, so tests wrap it in error_of when
    // they expect a failure.
    zip::Archive a(path);
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i < a.entries().size(); ++i) {
        std::string content;
        // extract may call back many times with consecutive pieces, so appending in call order
        // rebuilds the whole entry.
        a.extract(i, [&](const uint8_t* p, size_t n) { content.append(reinterpret_cast<const char*>(p), n); });
        out.emplace_back(a.entries()[i].name, content);
    }
    return out;
}

// Data that compresses but is not trivial: text with repeats at many distances.
std::string sample(size_t n) {
    std::string s;
    // The fixed seed makes sample deterministic, so the same n always yields the same bytes in
    // every test and run.
    uint32_t x = 7;
    while (s.size() < n) {
        // Linear congruential step; arithmetic on uint32_t wraps modulo 2^32.
        x = x * 1664525u + 1013904223u;
        // Numbers run 0 to 999 and bit 8 picks one of two tails, so lines repeat at irregular
        // distances.
        s += "take_" + std::to_string(x % 1000) + (x & 0x100 ? ",forest\n" : ",rain,wind\n");
        // Runs of one letter, up to 299 long, vary the match lengths; when x % 300 is 0 nothing is
        // appended.
        if (x % 7 == 0) s.append(x % 300, static_cast<char>('a' + x % 26));
    }
    // The loop overshoots by up to one line plus a run, so the string is cut to exactly n bytes.
    s.resize(n);
    return s;
}

}  // namespace

TEST(ZipReader, EveryMethodFromOurBuilder) {
    TempDir dir;
    const std::string data = sample(300000);
    // 12 and 14 are the values the python script's ZIP_BZIP2 and ZIP_LZMA are later checked to
    // produce; each method also gets an empty entry.
    for (uint16_t method : {0, 8, 12, 14, 93, 95}) {
        SCOPED_TRACE("method " + std::to_string(method));
        auto path = dir / ("m" + std::to_string(method) + ".zip");
        // The second entry has no data, so each codec is also checked on an empty stream.
        write_file(path, build_zip({{.name = "a/take.wav", .data = data, .method = method}, {.name = "empty.txt", .method = method}}));
        auto got = read_all(path);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].first, "a/take.wav");
        // EXPECT_TRUE on == keeps gtest from printing both 300000-byte strings when they differ.
        EXPECT_TRUE(got[0].second == data);
        EXPECT_EQ(got[1].second, "");
    }
}

TEST(ZipReader, LzmaWithoutEndMarkerStopsAtTheDeclaredSize) {
    TempDir dir;
    const std::string data = sample(100000);
    // The raw stream is compressed with the flag false, which the test name ties to no end marker,
    // so the reader has to stop at the declared size.
    write_file(dir / "a.zip", build_zip({{.name = "x", .data = data, .method = 14, .raw = testsupport::compress(14, data, false)}}));
    EXPECT_TRUE(read_all((dir / "a.zip").string())[0].second == data);
}

TEST(ZipReader, Deflate64LongLengthsAndFarDistances) {
    TempDir dir;
    // deflate64_sample gives a ready-made Deflate64 stream and its expected output; the builder
    // stores it as raw method 9.
    auto s = testsupport::deflate64_sample();
    write_file(dir / "a.zip", build_zip({{.name = "x.wav", .data = s.expected, .method = 9, .raw = s.stream}}));
    auto got = read_all((dir / "a.zip").string());
    // Comparing sizes first gives a readable message before the full-content check.
    EXPECT_EQ(got[0].second.size(), s.expected.size());
    EXPECT_TRUE(got[0].second == s.expected);
}

TEST(ZipReader, ArchivesMadeByRealTools) {
    TempDir dir;
    const std::string data = sample(700000);
    write_file(dir / "take.wav", data);
    write_file(dir / "s.csv", "a,b\n1,2\n");
    // py64.zip adds a third entry, stream.wav, written with force_zip64; the last archive goes to
    // stdout, which the pipe makes unseekable.
    write_file(dir / "make.py",
               "import sys, zipfile\n"
               "for n, m in (('py8.zip', zipfile.ZIP_DEFLATED), ('py12.zip', zipfile.ZIP_BZIP2), ('py14.zip', zipfile.ZIP_LZMA)):\n"
               "    with zipfile.ZipFile(n, 'w', m) as z:\n"
               "        z.write('take.wav'); z.write('s.csv')\n"
               "with zipfile.ZipFile('py64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    z.write('take.wav'); z.write('s.csv')\n"
               "    with z.open('stream.wav', 'w', force_zip64=True) as f: f.write(open('take.wav', 'rb').read())\n"
               "# Written to a pipe: data descriptors after every entry.\n"
               "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_BZIP2) as z:\n"
               "    z.write('take.wav'); z.write('s.csv')\n");
    // Every command runs from the temporary directory, so the tools see take.wav and s.csv by bare
    // name.
    const std::string cd = "cd " + dir.path().string() + " && ";
    struct Case {
        const char* tool;
        std::string command;
    } cases[] = {
        {"zip", cd + "zip -q -0 stored.zip take.wav s.csv"},
        {"zip", cd + "zip -q -9 deflate.zip take.wav s.csv"},
        {"zip", cd + "zip -q -fz z64.zip take.wav s.csv"},
        {"zip", cd + "zip -q - take.wav s.csv | cat > descr.zip"},
        {"python3", cd + "python3 make.py | cat > pypipe.zip"},
    };
    for (const auto& c : cases) {
        // A missing tool is skipped here; the loop below still reports each archive it should have
        // made.
        if (!testsupport::have_tool(c.tool)) continue;
        int st = -1;
        // Redirecting stderr into the captured output keeps tool chatter off the test log; only
        // the exit status is checked.
        testsupport::run(c.command + " 2>&1", &st);
        ASSERT_EQ(st, 0) << c.command;
    }
    // Prefers 7zz, then 7z; the empty string means neither is installed.
    std::string sevenzip = testsupport::have_tool("7zz") ? "7zz" : testsupport::have_tool("7z") ? "7z" : "";
    if (!sevenzip.empty()) {
        int st = -1;
        testsupport::run("cd " + dir.path().string() + " && " + sevenzip + " a -bd -tzip -mm=Deflate64 -mx=9 d64.zip take.wav s.csv >/dev/null", &st);
        ASSERT_EQ(st, 0);
        testsupport::run("cd " + dir.path().string() + " && " + sevenzip + " a -bd -tzip -mm=BZip2 bz.zip take.wav s.csv >/dev/null", &st);
        ASSERT_EQ(st, 0);
    }
    // Every archive is expected, so a missing tool shows as a failure, not a silent pass.
    for (const char* name : {"stored.zip", "deflate.zip", "z64.zip", "descr.zip", "pypipe.zip", "py8.zip", "py12.zip", "py14.zip", "py64.zip", "d64.zip", "bz.zip"}) {
        auto path = dir / name;
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << name << " was not made (tool missing?)";
            continue;
        }
        SCOPED_TRACE(name);
        std::map<std::string, std::string> got;
        // Keyed by name because tools may order entries differently from the builder.
        for (auto& [n, content] : read_all(path.string())) got[n] = std::move(content);
        EXPECT_TRUE(got["take.wav"] == data);
        EXPECT_EQ(got["s.csv"], "a,b\n1,2\n");
        // Only py64.zip has a third entry; the size test short-circuits before operator[] could
        // insert an empty stream.wav.
        EXPECT_TRUE(got.size() == 2 || got["stream.wav"] == data);
    }
    // The methods the tools were asked for are the ones read.
    auto method_of = [&](const char* zip_name) {
        // Returns take.wav's method, or -1 when no entry has that name.
        zip::Archive a((dir / zip_name).string());
        for (const auto& e : a.entries())
            if (e.name == "take.wav") return static_cast<int>(e.method);
        return -1;
    };
    if (!sevenzip.empty()) {
        // 9 is the method the builder used for Deflate64 above.
        EXPECT_EQ(method_of("d64.zip"), 9);
    }
    EXPECT_EQ(method_of("py14.zip"), 14);
    EXPECT_EQ(method_of("pypipe.zip"), 12);
    for (const char* piped : {"pypipe.zip", "descr.zip"})
        EXPECT_TRUE(zip::Archive((dir / piped).string()).entries()[0].flags & 8) << piped << ": expected a data descriptor";
}

// Covers ZIP64 records, data descriptors, bytes prepended to the archive, and a comment holding a
// false end-record signature that the reader must not take for the real one.
TEST(ZipReader, Zip64DataDescriptorsPrefixAndComment) {
    TempDir dir;
    const std::string data = sample(50000);
    struct Case {
        const char* name;
        testsupport::ZipOptions options;
        bool descriptor;
    } cases[] = {
        {"zip64", {.zip64 = true}, false},
        {"zip64+descriptor", {.zip64 = true}, true},
        {"descriptor", {}, true},
        {"prefix+comment", {.prefix = std::string(1000, 'S'), .comment = "PK\x05\x06 fake end inside the comment"}, false},
        {"zip64+prefix", {.zip64 = true, .prefix = "#!/bin/sh\nexit 0\n"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / "a.zip";
        write_file(path, build_zip({{.name = "one.wav", .data = data, .method = 8, .data_descriptor = c.descriptor},
                                    {.name = "two.csv", .data = "x,y", .method = 0, .data_descriptor = c.descriptor}},
                                   c.options));
        auto got = read_all(path.string());
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0].second == data);
        // The second entry is stored (method 0), so this also checks a stored entry after a
        // deflated one.
        EXPECT_EQ(got[1], (std::pair<std::string, std::string>("two.csv", "x,y")));
    }
}

TEST(ZipReader, ArchiveErrors) {
    TempDir dir;
    std::string good = build_zip({{.name = "a.csv", .data = sample(5000), .method = 8}});
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"text", "hello, this is not an archive at all\n", "Not a ZIP archive, or an invalid one (no end of central directory record)"},
        {"empty", "", "Not a ZIP archive, or an invalid one (file too short)"},
        {"cut before the end record", good.substr(0, good.size() - 10), "Corrupt ZIP archive (truncated: no end of central directory record)"},
        {"front cut off", good.substr(100), "Corrupt ZIP archive (truncated: central directory lies outside the file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "x.zip", c.bytes);
        EXPECT_EQ(error_of([&] { zip::Archive a((dir / "x.zip").string()); }), c.message);
    }
    // The OS error text and code are passed through in the message.
    EXPECT_EQ(error_of([&] { zip::Archive a((dir / "missing.zip").string()); }), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { zip::Archive a(dir.path().string()); }), "Is a directory (os error 21)");
}

// Offsets near 2^64 in the ZIP64 records must not wrap round into the file.
TEST(ZipReader, HugeZip64OffsetsDoNotWrap) {
    TempDir dir;
    auto put64_at = [](std::string& z, size_t at, uint64_t v) {
        // Writes v little-endian, low byte first, at offset at.
        for (int i = 0; i < 8; ++i) z[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    const std::string prefix = "#!/bin/sh\nexit 0\n";
    std::string z = build_zip({{.name = "a.csv", .data = "x,y"}}, {.zip64 = true, .prefix = prefix});

    // The locator's offset of the ZIP64 end record (before the 22-byte classic record).
    std::string bad_locator = z;
    // The 20-byte locator sits just before the 22-byte classic end record; +8 skips its signature
    // and disk number to its 8-byte offset, set 15 below 2^64 so any addition would wrap.
    put64_at(bad_locator, z.size() - 22 - 20 + 8, UINT64_MAX - 15);
    write_file(dir / "l.zip", bad_locator);
    EXPECT_EQ(error_of([&] { zip::Archive a((dir / "l.zip").string()); }),
              "Corrupt ZIP archive (bad ZIP64 end of central directory locator)");

    // The locator points at bytes that are not the ZIP64 end record.
    std::string no_record = z;
    // rfind takes the last match, the real ZIP64 end record.
    const size_t end64 = z.rfind("PK\x06\x06");
    ASSERT_NE(end64, std::string::npos);
    // Zeroing the fourth signature byte leaves the locator valid but pointing at bytes that no
    // longer match the record.
    no_record[end64 + 3] = 0;
    write_file(dir / "r.zip", no_record);
    EXPECT_EQ(error_of([&] { zip::Archive a((dir / "r.zip").string()); }),
              "Corrupt ZIP archive (ZIP64 end of central directory record missing)");

    // An entry's local header offset that only the prefix's shift would carry past 2^64.
    std::string bad_offset = z;
    const size_t cd = z.find("PK\x01\x02");
    ASSERT_NE(cd, std::string::npos);
    // Skips the 46-byte fixed central header, the 5-byte name, the extra field's 4-byte tag and
    // length, and two 8-byte sizes to reach the 64-bit offset. The prefix is 17 bytes, so the
    // value is 2^64 - 17 and adding 17 gives exactly 2^64, which would wrap to 0.
    put64_at(bad_offset, cd + 46 + 5 + 4 + 16, UINT64_MAX - prefix.size() + 1);
    write_file(dir / "o.zip", bad_offset);
    // The local header is only reached while extracting, so this error comes from read_all, not
    // the constructor.
    EXPECT_EQ(error_of([&] { read_all((dir / "o.zip").string()); }),
              "Corrupt ZIP archive (truncated: local header of entry `a.csv` lies outside the file)");
}

TEST(ZipReader, EntryErrors) {
    TempDir dir;
    const std::string data = sample(200000);
    auto deflated = testsupport::compress(8, data);
    std::string corrupt = deflated;
    // Two bytes in the middle are damaged so the stream cannot decode cleanly.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x21;
    struct Case {
        const char* name;
        ZipEntrySpec spec;
        std::string message;
    } cases[] = {
        {"encrypted", {.name = "s.csv", .data = "x", .encrypted = true},
         "Encrypted ZIP entry `s.csv` is not supported (no password given)"},
        {"unknown method", {.name = "s.csv", .data = "x", .method = 98, .raw = "x"},
         "Unsupported compression method 98 in ZIP entry `s.csv`"},
        {"bad crc", {.name = "s.csv", .data = data, .method = 8, .crc = 0x12345678}, "Corrupt ZIP entry `s.csv`: CRC-32 mismatch"},
        {"stored bad crc", {.name = "s.csv", .data = "abc", .crc = 1}, "Corrupt ZIP entry `s.csv`: CRC-32 mismatch"},
        {"more than declared", {.name = "s.csv", .data = data, .method = 8, .declared_size = 1000},
         "Corrupt ZIP entry `s.csv`: larger than its declared size (1000 bytes)"},
        {"less than declared", {.name = "s.csv", .data = "abc", .declared_size = 10},
         "Corrupt ZIP entry `s.csv`: shorter than its declared size (3 of 10 bytes)"},
        {"cut deflate", {.name = "s.csv", .data = data, .method = 8, .raw = deflated.substr(0, deflated.size() / 2)},
         "Corrupt data in ZIP entry `s.csv`: unexpected end of compressed data"},
        {"cut deflate64", {.name = "s.csv", .data = testsupport::deflate64_sample().expected, .method = 9, .raw = testsupport::deflate64_sample().stream.substr(0, 30000)},
         "Corrupt data in ZIP entry `s.csv`: Deflate64: unexpected end of compressed data"},
        {"deflate64 bad block", {.name = "s.csv", .data = "x", .method = 9, .raw = "\x07"},
         "Corrupt data in ZIP entry `s.csv`: Deflate64: invalid block type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "x.zip", build_zip({c.spec}));
        EXPECT_EQ(error_of([&] { read_all((dir / "x.zip").string()); }), c.message);
    }
    // Corrupt streams of every codec end in an error, never in wrong output passed as good.
    for (uint16_t method : {8, 12, 14, 93, 95}) {
        SCOPED_TRACE("method " + std::to_string(method));
        std::string body = testsupport::compress(method, data);
        // Byte flips near a third, the middle and the very end of each stream; any thrown error
        // passes, only silent success fails.
        for (size_t at : {body.size() / 3, body.size() / 2, body.size() - 3}) {
            std::string bad = body;
            bad[at] ^= 0x5A;
            write_file(dir / "x.zip", build_zip({{.name = "s.csv", .data = data, .method = method, .raw = bad}}));
            std::string err = error_of([&] { read_all((dir / "x.zip").string()); });
            // "(no error)" is what error_of returns when nothing was thrown.
            EXPECT_NE(err, "(no error)") << "flipped byte " << at;
        }
        // Half a stream must also fail instead of yielding a short entry.
        write_file(dir / "x.zip", build_zip({{.name = "s.csv", .data = data, .method = method, .raw = body.substr(0, body.size() / 2)}}));
        EXPECT_NE(error_of([&] { read_all((dir / "x.zip").string()); }), "(no error)");
    }
}

TEST(ZipReader, LargeEntryArrivesInBoundedPieces) {
    TempDir dir;
    // 24 MiB of one byte, so compressed methods shrink it to little while output stays large.
    const std::string data(24u << 20, 'w');
    for (uint16_t method : {0, 8, 93}) {
        write_file(dir / "a.zip", build_zip({{.name = "big.wav", .data = data, .method = method}}));
        zip::Archive a((dir / "a.zip").string());
        size_t largest = 0, total = 0;
        a.extract(0, [&](const uint8_t*, size_t n) {
            largest = std::max(largest, n);
            total += n;
        });
        EXPECT_EQ(total, data.size());
        // No piece handed to the callback exceeds 1 MiB, so extract streams instead of buffering
        // the whole entry.
        EXPECT_LE(largest, 1u << 20) << "method " << method;
    }
}

TEST(ZipReader, TooManyEntriesIsRefusedBeforeReadingThem) {
    TempDir dir;
    std::vector<ZipEntrySpec> many(zip::kMaxEntries + 1);
    for (size_t i = 0; i < many.size(); ++i) many[i].name = std::to_string(i);
    // 100001 entries exceed the classic record's 16-bit count, so ZIP64 is needed to carry it.
    write_file(dir / "a.zip", build_zip(many, {.zip64 = true}));
    // The message implies kMaxEntries is 100000; the error comes from the constructor, before any
    // entry is extracted.
    EXPECT_EQ(error_of([&] { zip::Archive a((dir / "a.zip").string()); }),
              "ZIP archive has too many entries (100001, at most 100000)");
}

TEST(ZipReader, LzmaDictionaryBeyondTheBoundIsRefused) {
    TempDir dir;
    // ZIP LZMA header (version, properties size 5), then lc/lp/pb and a 1 GiB dictionary.
    std::string raw = std::string("\x09\x14\x05\x00\x5d", 5) + std::string("\x00\x00\x00\x40", 4) + std::string(64, '\0');
    // The declared size of 2^30 matches the dictionary, so only the dictionary bound can trigger
    // the refusal.
    write_file(dir / "a.zip", build_zip({{.name = "x.wav", .data = "abc", .method = 14, .raw = raw, .declared_size = 1ull << 30}}));
    // Only the start of the message is matched, so its wording after the dictionary size may vary.
    EXPECT_NE(error_of([&] { read_all((dir / "a.zip").string()); }).find("LZMA: dictionary of 1073741824 bytes"),
              std::string::npos);
}
