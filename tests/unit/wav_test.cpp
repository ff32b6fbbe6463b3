// The chunk-list rules on lists in memory (the files they come from are embed_file_test's).
#include <gtest/gtest.h>

#include "engine/wav.hpp"
#include "support/error.hpp"
#include "wav_builder.hpp"

namespace {

// Builds a chunk list from IDs alone: "fmt " gets a real format body so the list passes the format
// check, LIST gets an adtl body, and every other ID a three-byte placeholder.
wav::Chunks list_of(const std::vector<std::string>& ids) {
    wav::Chunks out;
    for (const auto& id : ids) {
        if (id == "fmt ") {
            out.emplace_back(id, riff::ChunkData(testsupport::fmt_body(1, 48000, 16)));
        } else if (id == "LIST") {
            out.emplace_back(id, riff::ChunkData(std::string_view("adtl")));
        } else {
            out.emplace_back(id, riff::ChunkData(std::string_view("old")));
        }
    }
    return out;
}

}  // namespace

// A kept chunk costs no read: the photo and the file date are asked for only when the chunk
// they feed is built.
TEST(WavEmbedChunks, TakeInputsAreAskedForOnlyWhenNeeded) {
    struct Case {
        const char* name;
        std::vector<std::string> source;
        MetadataStrategy strategy;
        bool has_creation_date;
        int date_asks;
        int cover_asks;
    };
    // The last two numbers count the fallback-date and cover requests. Append keeps an existing
    // bext and id3, so neither is read; an uppercase "ID3 " also counts as present, so only the
    // missing bext asks for the date. A record with a creation date needs no fallback date, and a
    // list without data is refused before anything is asked.
    const Case cases[] = {
        {"append keeps bext and id3", {"fmt ", "bext", "data", "id3 "}, MetadataStrategy::AppendOnly, false, 0, 0},
        {"append builds what is missing", {"fmt ", "data", "ID3 "}, MetadataStrategy::AppendOnly, false, 1, 0},
        {"replace builds both", {"fmt ", "bext", "data", "id3 "}, MetadataStrategy::Replace, false, 1, 1},
        {"the record's date needs no file date", {"fmt ", "data"}, MetadataStrategy::Merge, true, 0, 1},
        {"a refused list asks for nothing", {"fmt "}, MetadataStrategy::Replace, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileMetadata meta;
        if (c.has_creation_date) meta.creation_date = "2024-01-31";
        int date_asks = 0, cover_asks = 0;
        const wav::TakeInputs take{
            .fps = 25,
            .fallback_date = [&] { ++date_asks; return std::string("2000-01-01"); },
            .cover = [&] { ++cover_asks; return std::optional<std::vector<uint8_t>>(); },
        };
        // The refused list throws; its counts are still checked after the catch.
        try {
            wav::embed_chunks(list_of(c.source), meta, c.strategy, take);
        } catch (const support::Error&) {
        }
        EXPECT_EQ(date_asks, c.date_asks);
        EXPECT_EQ(cover_asks, c.cover_asks);
    }
}

TEST(WavEmbedChunks, FmtIsCheckedBeforeData) {
    // The JUNK-only list lacks both fmt and data yet reports the missing fmt, which shows fmt is
    // checked first.
    for (const auto& [ids, error] : {std::pair{std::vector<std::string>{"JUNK"}, "No fmt chunk found"},
                                     std::pair{std::vector<std::string>{"fmt "}, "No data chunk"}}) {
        try {
            wav::embed_chunks(list_of(ids), FileMetadata{}, MetadataStrategy::Merge, {});
            ADD_FAILURE() << error;
        } catch (const support::Error& e) {
            EXPECT_STREQ(e.what(), error);
        }
    }
}

TEST(WavEmbedChunks, UnsetInputsGiveNoDateAndNoArtwork) {
    FileMetadata meta;
    meta.photo_filename = "p1.jpg";
    // Default TakeInputs carry no date or cover callback: Replace still builds bext and iXML, but
    // no id3 chunk appears even though a photo file name is set.
    const wav::Chunks out = wav::embed_chunks(list_of({"fmt ", "data"}), meta, MetadataStrategy::Replace, {});
    std::vector<std::string> ids;
    for (const auto& c : out) ids.emplace_back(c.id_view());
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "bext", "iXML", "data"}));
    EXPECT_EQ(out[1].data.bytes()[320], 0) << "no origination date";
}
