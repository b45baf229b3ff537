#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nemiro {

struct Candidate {
    int64_t key = 0;
    std::string line;
};

// Positions of the at most `limit` smallest keys below the sentinel, ascending, equal keys in
// list order. Taken keys are overwritten with the sentinel.
std::vector<size_t> SelectIndices(std::vector<int64_t>& keys, int limit);

// The chosen candidates' lines, in that order.
std::vector<std::string> SelectLines(std::vector<Candidate> candidates, int limit);

// Lines joined by CR LF, none after the last; no lines give the empty text.
std::string JoinPaneText(const std::vector<std::string>& lines);

}  // namespace nemiro
