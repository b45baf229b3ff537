#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nemiro::sync {

inline constexpr size_t kNoLine = size_t(-1);

// Which line of `base` each line of `current` continues, as a line diff sees it: the lines of
// a longest common subsequence are unchanged; between two of them, removed and inserted lines
// are paired in order as lines changed in place, and only what is left over is a true
// insertion (kNoLine) or a true removal (a base line no current line names).
std::vector<size_t> MatchLines(const std::vector<std::string>& base,
                               const std::vector<std::string>& current);

}  // namespace nemiro::sync
