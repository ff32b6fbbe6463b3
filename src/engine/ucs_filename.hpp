#pragma once
// UCS file names for renamed takes, and the character cleaning that keeps a text usable as
// one file or folder name.
#include <optional>
#include <string>
#include <string_view>

#include "engine/records.hpp"

namespace embed {

// CatID-UserCategory_VendorCategory-FXName_CreatorID_SourceID_UserData.wav from the take's
// fields as they stand (empty pieces left out, fx_name always present), cleaned with
// sanitize_path_component; none when cat_id is empty.
std::optional<std::string> build_ucs_filename(const FileMetadata& meta);

// `text` with each of " * / : < > ? \ | and every control character (U+0000 to U+001F and
// U+007F) replaced by "_"; nothing else changes.
std::string sanitize_path_component(std::string_view text);

}  // namespace embed
