#pragma once
// How a large answer's JSON text goes to the page as JS literals (see App::hand_over_answer).
#include <string_view>
#include <vector>

namespace shell {

// Whether the JSON text, read as a JS literal, gives the value JSON.parse would. Only a
// "__proto__" key differs (in an object literal it sets the prototype), also when spelled
// with escapes; our writers escape nothing but control characters, so a text with any other
// \u escape is refused too.
bool reads_as_literal(std::string_view text);

// Cuts the text of a JSON array into runs of whole elements of about `target` bytes each
// (the last may be shorter), so that "[" + run + "]" is an array of those elements and the
// runs in order hold all of them. Any other text, or one that is not well formed, is one run:
// the whole text.
std::vector<std::string_view> array_runs(std::string_view text, size_t target);

}  // namespace shell
