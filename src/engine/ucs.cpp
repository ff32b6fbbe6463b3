/*
 * Trims and upper-cases the text, then binary-searches one of two sorted constant tables for an
 * exact key. The file name parser cuts out the leading code and tries it as a CatID, then as a
 * short code.
 */
#include "engine/ucs.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace ucs {
namespace {

std::string key_of(std::string_view text) {
    return support::unicode::to_upper(support::unicode::trim(text));
}

// Exact match by binary search on the key column (std::string_view compares bytewise).
template <typename Row, typename Key>
const Row* find(std::span<const Row> table, std::string_view key, Key key_of_row) {
    // lower_bound is correct only because each table is sorted in the same bytewise order this
    // comparator uses.
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [&](const Row& r, std::string_view k) { return key_of_row(r) < k; });
    // lower_bound returns the first key not less than the one sought, which may be a larger key,
    // hence the equality check.
    return it != table.end() && key_of_row(*it) == key ? &*it : nullptr;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> lookup_cat_id(std::string_view text) {
    std::string key = key_of(text);
    // Blank or whitespace-only input ends here without a search.
    if (key.empty()) return std::nullopt;
    const CatIdRow* row = find(cat_id_table(), key, [](const CatIdRow& r) { return r.cat_id; });
    if (!row) return std::nullopt;
    return std::pair{row->category, row->sub_category};
}

std::optional<std::pair<std::string_view, std::string_view>> lookup_cat_short(std::string_view text) {
    std::string key = key_of(text);
    if (key.empty()) return std::nullopt;
    const ShortCodeRow* row = find(short_code_table(), key, [](const ShortCodeRow& r) { return r.code; });
    if (!row) return std::nullopt;
    return std::pair{row->category, std::string_view()};
}

std::optional<std::pair<std::string, std::string>> parse_ucs_filename(std::string_view file_name) {
    // A name without a dot is kept whole. For "AMBForst-Wind_Birds.wav" the stem is
    // "AMBForst-Wind_Birds", the head "AMBForst-Wind", and the code "AMBForst", which is looked up
    // as AMBFORST.
    std::string_view stem = file_name.substr(0, file_name.rfind('.'));
    std::string_view head = support::unicode::trim(stem.substr(0, stem.find('_')));
    if (head.empty()) return std::nullopt;
    std::string_view code = support::unicode::trim(head.substr(0, head.find('-')));
    // The CatID table is tried first, so a code found in both tables keeps its sub-category.
    if (auto hit = lookup_cat_id(code)) return std::pair{std::string(hit->first), std::string(hit->second)};
    if (auto hit = lookup_cat_short(code)) return std::pair{std::string(hit->first), std::string()};
    return std::nullopt;
}

}  // namespace ucs
