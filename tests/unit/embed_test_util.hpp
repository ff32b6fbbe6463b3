#pragma once
// Small helpers shared by the embed tests: chunk lists of written files, old/new labels, the
// scan commands' answers read back as records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "embed/embed.hpp"
#include "engine/csv_parser.hpp"
#include "engine/records.hpp"
#include "test_env.hpp"
#include "engine/riff.hpp"
#include "wav_builder.hpp"

namespace embedtest {

inline std::string body_of(const riff::RiffChunk& c) {
    std::vector<uint8_t> b = c.data.bytes();
    return std::string(b.begin(), b.end());
}

// "LIST" chunks are labelled with their list type: "LIST/INFO", "LIST/adtl".
inline std::string label(const std::string& id, const std::string& body) {
    if (id == "LIST" && body.size() >= 4) return "LIST/" + body.substr(0, 4);
    return id;
}

inline std::vector<std::string> ids_of(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : riff::read_riff(p.string())) out.push_back(label(std::string(c.id_view()), body_of(c)));
    return out;
}

// Each written chunk as "old X" when its body equals a source chunk of that id, else "new X".
inline std::vector<std::string> old_new(const std::vector<testsupport::Chunk>& source, const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : riff::read_riff(p.string())) {
        std::string id(c.id_view()), body = body_of(c);
        bool old = false;
        for (const auto& s : source) old = old || (s.id == id && s.body == body);
        out.push_back((old ? "old " : "new ") + label(id, body));
    }
    return out;
}

inline FileMetadata sample_meta(const std::string& name = "take1.wav") {
    FileMetadata m;
    m.recorder_filename = name;
    m.take = 1;
    m.project = "Forest";
    m.category = "AMBIENCE";
    m.sub_category = "FOREST";
    m.cat_id = "AMBFORST";
    m.fx_name = "Morning Birds";
    m.description = "Dawn chorus";
    m.recordist = "JD";
    m.location = "Black Wood";
    m.microphone = "MKH416";
    return m;
}

// A match list's JSON text as records. Whatever the text holds is read: written again, the
// records give the same text.
inline std::vector<MatchResult> match_records(const std::string& text) {
    std::vector<MatchResult> out;
    for (const auto& e : support::json::Value::parse(text)) {
        MatchResult r;
        r.filename = e.at("filename").get<std::string>();
        r.wav_path = e.at("wav_path").get<std::string>();
        r.marker_count = e.at("marker_count").get<uint64_t>();
        r.has_metadata = e.at("has_metadata").get<bool>();
        const auto& status = e.at("status");
        if (status.is_object()) {
            r.status = MatchStatus::failed(status.at("Error").get<std::string>());
        } else {
            const std::string kind = status.get<std::string>();
            r.status = kind == "Ready" ? MatchStatus::ready() : kind == "Embedded" ? MatchStatus::embedded()
                                                                                    : MatchStatus::no_match();
        }
        if (e.contains("csv_key")) r.csv_key = e.at("csv_key").get<std::string>();
        out.push_back(std::move(r));
    }
    EXPECT_EQ(json_text(out), text);
    return out;
}

// The scans as the command runs them, over rows held in memory: each row's marker count.
inline std::vector<MatchResult> scan_and_match(const csv_parser::MetadataMap& csv, const std::string& wav_folder) {
    csv_parser::MarkerCounts counts;
    for (const auto& [key, row] : csv) counts[key] = row.markers.size();
    return match_records(embed::scan_and_match_json([&] { return counts; }, wav_folder));
}

inline std::vector<MatchResult> scan_wav_only(const std::string& wav_folder) {
    return match_records(embed::scan_wav_only_json(wav_folder));
}

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace embedtest
