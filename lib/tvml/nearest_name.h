#ifndef TVSIM_TVML_NEAREST_NAME_H_
#define TVSIM_TVML_NEAREST_NAME_H_

#include <string>
#include <vector>

namespace tvml {

// The name among `names` that `text` most likely misspells: the one fewest
// single-character insertions, deletions, replacements or swaps of
// neighbours away, when that is at most a third of the name's length (at
// least one) and fewer than the letters of the longer of the two, the first
// such name on a tie. Empty when none is that near, or when `text` is
// itself among them.
std::string NearestName(const std::string& text, const std::vector<std::string>& names);

// " (did you mean <name>?)" for the nearest name, or empty.
std::string DidYouMean(const std::string& text, const std::vector<std::string>& names);

// The names joined as "a, b or c" (`last` "or"), or "a, b and c".
std::string JoinNames(const std::vector<std::string>& names, const std::string& last);

}  // namespace tvml

#endif  // TVSIM_TVML_NEAREST_NAME_H_
