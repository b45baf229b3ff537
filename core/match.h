#pragma once

// Which line of a file's earlier version each of its lines continues. A line equal to an
// earlier one is that line, wherever it now stands (equal lines paired one to one, in order).
// Only what is left over after that can be a correction: a new line and an old one between
// the same unchanged neighbours, the most alike winning (the same dates first, then the most
// text in common, then the nearest). The rest are new lines and removed ones.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace nemiro {

inline constexpr size_t kNoLine = SIZE_MAX;

struct LineMatch {
    size_t base = kNoLine;  // the earlier line this one continues, or kNoLine: a new line
    bool same = false;      // equal to it; else a correction of it
    bool operator==(const LineMatch&) const = default;
};

// Without a kind, only equal lines are paired; with one, the lines are that kind's canonical
// lines (CP932) and what is left over is paired as corrections too. Dates are the kind's
// numeric fields, text in common the longest common subsequence of the text fields' characters;
// a line that is not a record of the kind has no dates and is all text. A gap too large to
// compare every pair of its lines pairs those of the same dates, then the rest in order.
std::vector<LineMatch> MatchLines(const std::vector<std::string_view>& base,
                                  const std::vector<std::string_view>& current,
                                  std::optional<Kind> corrections);

}  // namespace nemiro
