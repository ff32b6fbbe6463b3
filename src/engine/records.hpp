#pragma once
// The records that cross the engine and the command interface, with their JSON forms.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json/json.hpp"

struct MarkerData {
    std::string name;
    std::string timecode;  // HH:MM:SS:FF, validated only when converted to samples
    std::string comment;
    bool operator==(const MarkerData&) const = default;
};

struct FileMetadata {
    std::string recorder_filename;
    uint32_t take = 0;
    std::string scene;
    std::string project;
    std::string category;
    std::string sub_category;
    std::string cat_id;
    std::string fx_name;
    std::string description;
    std::string recordist;
    std::string source;
    std::string library;
    std::string location;
    std::string full_location;
    std::string latitude;
    std::string longitude;
    std::string user_category;
    std::string vendor_category;
    std::string notes;
    std::string open_tier;
    std::string microphone;
    std::string mic_perspective;
    std::string session_notes;
    bool wild_track = false;
    std::string timecode_start;
    std::vector<MarkerData> markers;
    std::string photo_filename;
    std::string altitude;
    std::string creation_date;
    bool operator==(const FileMetadata&) const = default;
};

// Ready, Embedded, Error(text), NoMatch.
struct MatchStatus {
    enum class Kind { Ready, Embedded, Error, NoMatch };
    Kind kind = Kind::Ready;
    std::string error;  // only for Error

    static MatchStatus ready() { return {Kind::Ready, {}}; }
    static MatchStatus embedded() { return {Kind::Embedded, {}}; }
    static MatchStatus no_match() { return {Kind::NoMatch, {}}; }
    static MatchStatus failed(std::string text) { return {Kind::Error, std::move(text)}; }
    bool operator==(const MatchStatus&) const = default;
};

struct MatchResult {
    std::string filename;
    std::string wav_path;
    uint64_t marker_count = 0;
    bool has_metadata = false;
    MatchStatus status;
    std::optional<std::string> csv_key;  // absent for NoMatch
    bool operator==(const MatchResult&) const = default;
};

// A MatchStatus whose error text lies elsewhere.
struct MatchStatusView {
    MatchStatus::Kind kind = MatchStatus::Kind::Ready;
    std::string_view error;  // only for Error
};

// A MatchResult whose texts lie elsewhere: a folder scan's answer, written without copies.
struct MatchResultView {
    std::string_view filename;
    std::string_view wav_path;
    uint64_t marker_count = 0;
    bool has_metadata = false;
    MatchStatusView status;
    std::optional<std::string_view> csv_key;
};

enum class MetadataStrategy { Replace, Merge, AppendOnly };

struct EmbedSettings {
    std::string csv_path;
    std::string wav_folder;
    std::optional<std::string> output_folder;
    std::optional<std::string> photos_dir;
    double fps = 0;
    std::optional<std::string> session_name;
    MetadataStrategy metadata_strategy = MetadataStrategy::Merge;
    bool rename_files = false;
};

// JSON forms.
support::json::Value to_json(const MarkerData& m);
support::json::Value to_json(const FileMetadata& m);
support::json::Value to_json(const MatchStatus& s);
support::json::Value to_json(const MatchResult& r);

// The compact JSON text of a list, written directly (large match lists and CSV answers);
// identical to write_compact(to_json_array(items)).
std::string json_text(const std::vector<MatchResult>& items);
// The JSON text of a list of `count` entries, made one at a time by item(i); `bytes`, when
// given, is room for the whole text (else a guess from the count).
std::string json_text(size_t count, const std::function<MatchResultView(size_t)>& item, size_t bytes = 0);
std::string json_text(const std::vector<FileMetadata>& items);

MarkerData read_marker_data(const support::json::Value& v);
FileMetadata read_file_metadata(const support::json::Value& v);
MetadataStrategy read_metadata_strategy(const support::json::Value& v);
EmbedSettings read_embed_settings(const support::json::Value& v);

const char* strategy_name(MetadataStrategy s);

template <typename T>
support::json::Value to_json_array(const std::vector<T>& items) {
    support::json::Value arr = support::json::Value::array();
    for (const auto& i : items) arr.push_back(to_json(i));
    return arr;
}
