#pragma once
// What the embed module's files share beyond support/: the path helpers under a short name,
// and the order in which match lists are answered.
#include <vector>

#include "engine/records.hpp"
#include "support/paths.hpp"

namespace embed {

namespace paths = support::paths;

// Stable sort by the UTF-8 bytes of `filename`.
void sort_by_filename(std::vector<MatchResult>& list);

}  // namespace embed
