// Inputs a crashed recorder, a second window or a hostile session leave behind: every embed
// path either keeps the source byte for byte or writes a file with all of its audio.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/csv_parser.hpp"
#include "embed/embed.hpp"
#include "embed_test_util.hpp"
#include "intake/zip_import.hpp"
#include "lib/dispatcher.hpp"
#include "support/error.hpp"
#include "support/unicode.hpp"

namespace fs = std::filesystem;
using testsupport::error_of;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using testsupport::le32;

const std::string fmt_chunk = "fmt " + le32(16) + testsupport::fmt_body(1, 48000, 16);
const std::string audio = testsupport::sine_pcm16(48000, 1, 4800);
// A finished take of that audio.
const std::string take = "RIFF" + le32(uint32_t(36 + audio.size())) + "WAVE" + fmt_chunk + "data" +
                         le32(uint32_t(audio.size())) + audio;

// The folder names of the files in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The audio of a WAV as one text ("data" bodies in order); empty when it does not read.
std::string audio_of(const fs::path& p) {
    std::string out;
    try {
        for (const auto& c : riff::read_riff(p.string()))
            if (c.is("data")) out += embedtest::body_of(c);
    } catch (const support::Error&) {
        return {};
    }
    return out;
}

// session.csv with one row for take1.wav and wavs/take1.wav holding `wav`.
struct Session {
    TempDir dir;
    fs::path csv = dir / "session.csv";
    fs::path wavs = dir / "wavs";
    fs::path take = wavs / "take1.wav";

    explicit Session(const std::string& wav, const std::string& row = "take1.wav,AMBFORST,Birds,,\n") {
        write_file(csv, "filename,catid,fxname,notes,markers\n" + row);
        fs::create_directories(wavs);
        write_file(take, wav);
    }
    EmbedSettings settings(bool rename = false) const {
        EmbedSettings s;
        s.csv_path = csv.string();
        s.wav_folder = wavs.string();
        s.fps = 25;
        s.rename_files = rename;
        return s;
    }
};

std::optional<lib::Reply> call(const std::string& name, const support::json::Value& args) {
    static lib::ManagedState managed;
    return lib::dispatch(name, args, managed);
}

}  // namespace

// A take whose sizes were never finalised (or that is a pile of empty chunks) is refused by
// every path with the same error naming the file and its sizes: nothing is written, nothing
// deleted, and the detail view and the match list show the error instead of silence.
TEST(NoLoss, UnfinishedHeadersAreRefusedEverywhere) {
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "JUNK" + le32(0);
    std::string noise;
    for (uint32_t x = 7, i = 0; i < 2000; ++i) noise.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 16));
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // "{path}" stands for the take's path
    };
    const Case cases[] = {
        {"power lost before the header was finalised", "RIFF" + le32(36) + "WAVE" + fmt_chunk + "data" + le32(0) + audio,
         "Unfinished WAV header in {path}: its sizes account for 44 bytes but the file holds " +
             std::to_string(44 + audio.size())},
        {"sizes lag the audio", "RIFF" + le32(36 + 1000) + "WAVE" + fmt_chunk + "data" + le32(1000) + audio,
         "Unfinished WAV header in {path}: its sizes account for 1044 bytes but the file holds " +
             std::to_string(44 + audio.size())},
        {"riff size finalised, data size not",
         "RIFF" + le32(uint32_t(36 + audio.size())) + "WAVE" + fmt_chunk + "data" + le32(0) + audio,
         "Unfinished WAV header in {path}: the data chunk declares 0 bytes but " + std::to_string(audio.size()) +
             " bytes follow it"},
        {"noise after the audio", take + noise,
         "Unfinished WAV header in {path}: its sizes account for " + std::to_string(take.size()) +
             " bytes but the file holds " + std::to_string(take.size() + noise.size())},
        {"zero bytes after an empty take", "RIFF" + le32(36) + "WAVE" + fmt_chunk + "data" + le32(0) + std::string(4000, '\0'),
         "Unfinished WAV header in {path}: its sizes account for 44 bytes but the file holds 4044"},
        {"millions of empty chunks", "RIFF" + le32(uint32_t(4 + fmt_chunk.size() + many.size())) + "WAVE" + fmt_chunk + many,
         "Too many chunks in {path}: more than 10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.bytes);
        std::string want = c.error;
        want.replace(want.find("{path}"), 6, s.take.string());

        auto list = embed::embed_all(s.settings());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].status, MatchStatus::failed(want));
        EXPECT_EQ(error_of([&] { embed::embed_single(s.settings(), "take1.wav"); }), want);
        EXPECT_EQ(error_of([&] {
                      embed::re_embed_single(s.take.string(), embedtest::sample_meta(), std::nullopt, 25,
                                             MetadataStrategy::Replace, false);
                  }),
                  want);
        EXPECT_EQ(error_of([&] { embed::get_waveform(s.take.string()); }), want);
        EXPECT_EQ(embedtest::scan_and_match(csv_parser::parse(s.csv.string()), s.wavs.string())[0].status,
                  MatchStatus::failed(want));
        EXPECT_EQ(embedtest::scan_wav_only(s.wavs.string())[0].status, MatchStatus::failed(want));

        EXPECT_EQ(read_file(s.take), c.bytes);
        EXPECT_EQ(names_in(s.wavs), std::vector<std::string>{"take1.wav"});
    }
}

// What editors and taggers append after the end a take's sizes declare is dropped by every
// path: the take is listed as ready, previewed as without it, and written with all of its
// audio and nothing of the tail.
TEST(NoLoss, TailsAfterTheDeclaredEndAreDropped) {
    const auto plain = [] {
        Session s(take);
        return embed::get_waveform(s.take.string());
    }();
    // The file ends where its sizes say.
    const auto whole = [](const std::string& path) {
        const std::string bytes = read_file(path);
        return bytes.size() >= 8 && bytes.size() == 8 + (uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8 |
                                                          uint8_t(bytes[6]) << 16 | uint32_t(uint8_t(bytes[7])) << 24);
    };
    for (const auto& tail : testsupport::droppable_tails()) {
        SCOPED_TRACE(tail.name);
        const std::string source = take + tail.bytes;
        Session s(source);
        EXPECT_EQ(embedtest::scan_and_match(csv_parser::parse(s.csv.string()), s.wavs.string())[0].status,
                  MatchStatus::ready());
        EXPECT_EQ(embedtest::scan_wav_only(s.wavs.string())[0].status, MatchStatus::ready());
        const auto w = embed::get_waveform(s.take.string());
        EXPECT_EQ(w.peaks, plain.peaks);
        EXPECT_EQ(w.total_samples, plain.total_samples);

        const auto list = embed::embed_all(s.settings());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].status, MatchStatus::embedded());
        EXPECT_EQ(audio_of(list[0].wav_path), audio);
        EXPECT_TRUE(whole(list[0].wav_path));
        EXPECT_EQ(read_file(s.take), source);

        const auto moved = embed::re_embed_single(s.take.string(), embedtest::sample_meta(), std::nullopt, 25,
                                                  MetadataStrategy::Merge, false);
        EXPECT_EQ(audio_of(moved.wav_path), audio);
        EXPECT_TRUE(whole(moved.wav_path));
        EXPECT_FALSE(fs::exists(s.take));

        write_file(s.take, source);
        EXPECT_EQ(embed::embed_single(s.settings(), "take1.wav").status, MatchStatus::embedded());
        EXPECT_EQ(audio_of(s.take), audio);
        EXPECT_TRUE(whole(s.take));
    }
}

// A NUL would cut a path short at the system call (the temporary name became the source, a
// CSV path read another file): every such path is refused with one clear error.
TEST(NoLoss, PathsWithANulAreRefused) {
    Session s(testsupport::riff_bytes(testsupport::pcm_chunks()));
    const std::string nul(1, '\0');
    const std::string take = s.take.string();
    const std::string take_nul = take + nul + ".wav";
    const std::string shown = take + "\\0.wav";
    auto refusal = [](const std::string& shown_path) { return "Path contains a NUL character: " + shown_path; };

    struct Case {
        const char* name;
        std::function<void()> call;
        std::string error;
    };
    EmbedSettings nul_csv = s.settings();
    nul_csv.csv_path = "/etc/passwd" + nul + ".csv";
    EmbedSettings nul_out = s.settings();
    nul_out.output_folder = s.wavs.string() + nul + "x";
    const Case cases[] = {
        {"parse_csv", [&] { csv_parser::parse_csv("/etc/passwd" + nul + ".csv"); }, refusal("/etc/passwd\\0.csv")},
        {"import_zip", [&] { zip_import::import_zip(take_nul); }, refusal(shown)},
        {"read_photo folder", [&] { embed::read_photo(s.wavs.string() + nul, "take1.wav"); }, refusal(s.wavs.string() + "\\0")},
        {"read_photo name", [&] { embed::read_photo(s.wavs.string(), "take1.wav" + nul + "x"); }, refusal("take1.wav\\0x")},
        {"get_waveform", [&] { embed::get_waveform(take_nul); }, refusal(shown)},
        {"embed_all csv", [&] { embed::embed_all(nul_csv); }, refusal("/etc/passwd\\0.csv")},
        {"embed_all output folder", [&] { embed::embed_all(nul_out); }, refusal(s.wavs.string() + "\\0x")},
        {"embed_single", [&] { embed::embed_single(s.settings(), "take1.wav" + nul); }, refusal("take1.wav\\0")},
        {"re_embed", [&] {
             embed::re_embed_single(take_nul, embedtest::sample_meta(), std::nullopt, 25, MetadataStrategy::Replace, false);
         },
         refusal(shown)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.call), c.error);
    }
    // The command layer passes the text through as JSON gives it ("\u0000").
    for (const char* command : {"is_directory", "parse_csv"}) {
        SCOPED_TRACE(command);
        support::json::Value args = support::json::Value::object();
        args[std::string(command) == "is_directory" ? "path" : "csvPath"] = s.wavs.string() + nul + "x";
        auto reply = call(command, args);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->resolved);
        EXPECT_EQ(reply->json, support::json::write_compact(support::json::Value(refusal(s.wavs.string() + "\\0x"))));
    }
    EXPECT_TRUE(embed::scan_wavs(s.wavs.string() + nul + "/..").empty());
    EXPECT_EQ(names_in(s.wavs), std::vector<std::string>{"take1.wav"});
}

// Control characters in a record (a NUL cell, a line feed in the notes) become "_" in the UCS
// name: the take keeps its ".wav", the source is untouched, the scan still sees the result.
TEST(NoLoss, ControlCharactersNeverReachAFileName) {
    const std::string wav = testsupport::riff_bytes(testsupport::pcm_chunks());
    struct Case {
        const char* name;
        std::string row;
        std::string written;
    };
    const Case cases[] = {
        {"NUL cell in the CatID", std::string("take1.wav,AMB\0,Birds,,\n", 23), "AMB__Birds.wav"},
        {"NUL at the end of the FX name", std::string("take1.wav,AMBFORST,Birds\0,,\n", 28), "AMBFORST_Birds_.wav"},
        {"line feed in the notes", "take1.wav,AMBFORST,Birds,\"Dawn\nchorus\",\n", "AMBFORST_Birds_Dawn_chorus.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s(wav, c.row);
        auto list = embed::embed_all(s.settings(true));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].status, MatchStatus::embedded());
        EXPECT_EQ(list[0].wav_path, (s.wavs / c.written).string());
        EXPECT_EQ(read_file(s.take), wav);
        EXPECT_EQ(audio_of(s.wavs / c.written), audio_of(s.take));
        EXPECT_TRUE(embed::scan_wavs(s.wavs.string()).contains(support::unicode::to_lower(c.written)));

        // The same record sent by the interface for a re-embed.
        FileMetadata meta = csv_parser::parse(s.csv.string()).at("take1.wav");
        const auto moved = embed::re_embed_single((s.wavs / c.written).string(), meta, std::nullopt, 25,
                                                  MetadataStrategy::Replace, true);
        EXPECT_EQ(moved.filename, fs::path(c.written).stem().string() + "_002.wav");
        EXPECT_EQ(audio_of(moved.wav_path), audio_of(s.take));
    }
}

// The search for a free numbered name ends with an error instead of looping.
TEST(NoLoss, NumberedNameSearchIsBounded) {
    TempDir dir;
    const std::string base = (dir / "x.wav").string();
    embed::UsedPaths used;
    used.insert(support::unicode::to_lower(base));
    for (uint32_t n = 2; n <= embed::max_numbered_name; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/x_%03u.wav", n);
        used.insert(support::unicode::to_lower(dir.path().string() + name));
    }
    EXPECT_EQ(error_of([&] { embed::dedup_output_path(base, used); }),
              "No free numbered name for " + base + " (tried up to 99999)");
    // Numbers are still handed out in order, around names that exist on disk.
    write_file(dir / "y.wav", "x");
    write_file(dir / "y_003.wav", "x");
    embed::UsedPaths run;
    const std::string y = (dir / "y.wav").string(), d = dir.path().string();
    EXPECT_EQ(embed::dedup_output_path(y, run), d + "/y_002.wav");
    EXPECT_EQ(embed::dedup_output_path(y, run), d + "/y_004.wav");
    EXPECT_EQ(embed::dedup_output_path(y, run), d + "/y_005.wav");
    EXPECT_EQ(embed::dedup_output_path(d + "/Y.wav", run), d + "/Y.wav");
    // Another case is another name on disk, but the same in the run's set: y_002 is taken.
    EXPECT_EQ(embed::dedup_output_path(d + "/Y.wav", run), d + "/Y_003.wav");
}

// The import CSV names the files as written: a numbered take is listed under its number.
TEST(NoLoss, SoundminerCsvListsTheNamesWritten) {
    Session s(testsupport::riff_bytes(testsupport::pcm_chunks()));
    for (const char* written : {"take1_002.wav", "take1_003.wav"}) {
        SCOPED_TRACE(written);
        auto list = embed::embed_all(s.settings());
        const std::string csv = read_file(s.wavs / "soundminer_import.csv");
        EXPECT_EQ(csv.substr(csv.find('\n') + 1, 17), "\"" + std::string(written) + "\",\"");
        // The result keeps the name chosen before numbering, as the interface expects.
        ASSERT_EQ(list[0].status, MatchStatus::embedded());
        EXPECT_EQ(list[0].filename, "take1.wav");
        EXPECT_EQ(list[0].wav_path, (s.wavs / written).string());
    }
}

// New files keep the source's permission bits; a read-only take stays read-only.
TEST(NoLoss, PermissionBitsOfTheSourceAreKept) {
    struct Case {
        fs::perms mode;
    } cases[] = {{fs::perms::owner_read | fs::perms::group_read},
                 {fs::perms::owner_read | fs::perms::owner_write},
                 {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Session s(testsupport::riff_bytes(testsupport::pcm_chunks()));
        fs::permissions(s.take, c.mode);
        auto list = embed::embed_all(s.settings());
        EXPECT_EQ(fs::status(list[0].wav_path).permissions(), c.mode);
        const auto moved = embed::re_embed_single(s.take.string(), embedtest::sample_meta(), std::nullopt, 25,
                                                  MetadataStrategy::Replace, false);
        EXPECT_EQ(fs::status(moved.wav_path).permissions(), c.mode);
        EXPECT_FALSE(fs::exists(s.take));
    }
}

// Named pipes chosen as the CSV or the ZIP, or standing where the import CSV goes, fail at once
// instead of blocking the command forever.
TEST(NoLoss, NamedPipesNeverBlock) {
    Session s(testsupport::riff_bytes(testsupport::pcm_chunks()));
    const fs::path pipe = s.dir / "pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    const std::string refusal = "Not a regular file: " + pipe.string();
    EXPECT_EQ(error_of([&] { csv_parser::parse_csv(pipe.string()); }), refusal);
    EXPECT_EQ(error_of([&] { zip_import::import_zip(pipe.string()); }), refusal);
    EmbedSettings settings = s.settings();
    settings.csv_path = pipe.string();
    EXPECT_EQ(error_of([&] { embed::embed_all(settings); }), refusal);
    // A pipe under the import CSV's name: the batch completes, the CSV is only a warning.
    ASSERT_EQ(::mkfifo((s.wavs / "soundminer_import.csv").c_str(), 0644), 0);
    auto list = embed::embed_all(s.settings());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].status, MatchStatus::embedded());
    EXPECT_EQ(audio_of(list[0].wav_path), audio_of(s.take));
}

// Two windows re-embed one take at the same moment, again and again: one of them moves the
// take, the other fails or makes a second complete copy, and the audio is always whole in a
// valid file. The source goes only when its replacement is complete.
TEST(NoLoss, TwoProcessesReEmbeddingOneTake) {
    std::string big;
    for (uint32_t i = 0; i < (2u << 20) / 4; ++i) big += le32(i * 2654435761u);
    const std::string wav = "RIFF" + le32(uint32_t(4 + fmt_chunk.size() + 8 + big.size())) + "WAVE" + fmt_chunk + "data" +
                            le32(uint32_t(big.size())) + big;
    int moved_by_both = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const fs::path take = dir / "take1.wav";
        write_file(take, wav);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char b;
                ::close(go[1]);
                (void)::read(go[0], &b, 1);  // both start together
                try {
                    embed::re_embed_single(take.string(), embedtest::sample_meta(), std::nullopt, 25,
                                           MetadataStrategy::Replace, round % 2 == 1);
                    ::_exit(0);
                } catch (const support::Error&) {
                    ::_exit(1);
                }
            }
        }
        ::close(go[0]);
        ::close(go[1]);  // releases both
        int succeeded = 0;
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            succeeded += WEXITSTATUS(status) == 0;
        }
        EXPECT_GE(succeeded, 1);
        moved_by_both += succeeded == 2;
        int whole = 0;
        for (const auto& name : names_in(dir.path())) {
            EXPECT_FALSE(name.ends_with(".velquora_tmp")) << name;
            const std::string a = audio_of(dir / name);
            EXPECT_EQ(a.size(), big.size()) << name;
            whole += a == big;
        }
        EXPECT_GE(whole, 1);
        if (fs::exists(take)) {
            EXPECT_EQ(read_file(take), wav);
        }
    }
    RecordProperty("rounds_where_both_succeeded", moved_by_both);
}

// kill -9 at any moment of a large re-embed: the source, or its complete replacement, is there.
TEST(NoLoss, KilledReEmbedLosesNothing) {
    std::string big;
    for (uint32_t i = 0; i < (16u << 20) / 4; ++i) big += le32(i * 2246822519u);
    const std::string wav = "RIFF" + le32(uint32_t(4 + fmt_chunk.size() + 8 + big.size())) + "WAVE" + fmt_chunk + "data" +
                            le32(uint32_t(big.size())) + big;
    for (int delay_ms : {1, 10, 40, 150, 500}) {
        SCOPED_TRACE(delay_ms);
        TempDir dir;
        const fs::path take = dir / "take1.wav";
        write_file(take, wav);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                embed::re_embed_single(take.string(), embedtest::sample_meta(), std::nullopt, 25,
                                       MetadataStrategy::Replace, false);
            } catch (const support::Error&) {
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (fs::exists(take)) {
            EXPECT_EQ(read_file(take), wav);
        } else {
            EXPECT_EQ(audio_of(dir / "take1_002.wav"), big);
        }
        // A leftover temporary file never blocks the next write to that name.
        const auto again = embed::re_embed_single(fs::exists(take) ? take.string() : (dir / "take1_002.wav").string(),
                                                  embedtest::sample_meta(), std::nullopt, 25,
                                                  MetadataStrategy::Replace, false);
        EXPECT_EQ(audio_of(again.wav_path), big);
    }
}
