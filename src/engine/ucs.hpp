#pragma once
// The UCS category list (CatID -> category, sub-category) and its short category codes, as
// constant tables generated from data/ucs/ at build time, and the look-ups over them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ucs {

struct CatIdRow {
    std::string_view cat_id;  // upper-case ASCII, e.g. AMBFORST
    std::string_view category;
    std::string_view sub_category;
};

struct ShortCodeRow {
    std::string_view code;  // the CatID's leading category code, e.g. AMB
    std::string_view category;
};

// The 753 CatID rows, sorted by CatID in byte order, no duplicates.
std::span<const CatIdRow> cat_id_table();
// The 100 short codes with their categories, sorted by code in byte order.
std::span<const ShortCodeRow> short_code_table();

// (Category, SubCategory) of the CatID equal to `text` trimmed and upper-cased, or none.
std::optional<std::pair<std::string_view, std::string_view>> lookup_cat_id(std::string_view text);

// (Category, "") of the short code equal to `text` trimmed and upper-cased, or none.
std::optional<std::pair<std::string_view, std::string_view>> lookup_cat_short(std::string_view text);

// The (category, sub-category) a UCS file name CatID[-UserCategory]_... carries: its code
// (before the extension's dot, the first "_" and the first "-") as a CatID, else as a short
// code (sub-category empty); none when neither knows it.
std::optional<std::pair<std::string, std::string>> parse_ucs_filename(std::string_view file_name);

}  // namespace ucs
