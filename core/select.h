#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/calendar.h"

namespace nemiro {

struct Candidate {
    int64_t key = 0;
    std::string line;
};

// The at most `limit` smallest keys below the sentinel among those offered, ascending; of equal
// keys the one offered first comes first. That is what a repeated minimum search over the whole
// candidate list picks, got in one pass without holding the list: a pane over large files
// offers tens of thousands of candidates and keeps at most ten.
template <class T>
class RankedSelection {
public:
    explicit RankedSelection(int limit) : limit_(limit > 0 ? size_t(limit) : 0) {
        chosen_.reserve(limit_ + 1);
    }

    void Offer(int64_t key, const T& item) {
        if (key >= kSentinelKey ||
            (chosen_.size() == limit_ && (limit_ == 0 || key >= chosen_.back().first))) {
            return;
        }
        auto later = std::upper_bound(chosen_.begin(), chosen_.end(), key,
                                      [](int64_t k, const auto& entry) { return k < entry.first; });
        chosen_.insert(later, {key, item});
        if (chosen_.size() > limit_) {
            chosen_.pop_back();
        }
    }

    // Key and item of each chosen candidate, in display order.
    const std::vector<std::pair<int64_t, T>>& Chosen() const { return chosen_; }

private:
    size_t limit_;
    std::vector<std::pair<int64_t, T>> chosen_;
};

// The chosen candidates' lines, in that order.
std::vector<std::string> SelectLines(std::vector<Candidate> candidates, int limit);

// Lines joined by CR LF, none after the last; no lines give the empty text.
std::string JoinPaneText(const std::vector<std::string>& lines);

}  // namespace nemiro
