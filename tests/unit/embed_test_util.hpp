#pragma once
// Small helpers shared by the embed tests: chunk lists of written files, old/new labels.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

inline bool running_as_root() { return ::geteuid() == 0; }

}  // namespace embedtest
