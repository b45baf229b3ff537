#include "core/select.h"

#include <algorithm>
#include <utility>

#include "core/calendar.h"

namespace nemiro {

std::vector<size_t> SelectIndices(std::vector<int64_t>& keys, int limit) {
    std::vector<size_t> chosen;
    while (static_cast<int>(chosen.size()) < limit && chosen.size() < keys.size()) {
        // The minimum first, then its first position: the same choice as a scan with a strict
        // comparison (equal keys in list order), and both loops stay simple enough to vectorise.
        int64_t best = kSentinelKey;
        for (int64_t key : keys) {
            best = key < best ? key : best;
        }
        if (best >= kSentinelKey) {
            break;
        }
        auto first = std::find(keys.begin(), keys.end(), best);
        chosen.push_back(static_cast<size_t>(first - keys.begin()));
        *first = kSentinelKey;
    }
    return chosen;
}

std::vector<std::string> SelectLines(std::vector<Candidate> candidates, int limit) {
    std::vector<int64_t> keys;
    keys.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
        keys.push_back(candidate.key);
    }
    std::vector<std::string> lines;
    for (size_t index : SelectIndices(keys, limit)) {
        lines.push_back(std::move(candidates[index].line));
    }
    return lines;
}

std::string JoinPaneText(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += "\r\n";
        }
        text += lines[i];
    }
    return text;
}

}  // namespace nemiro
