/*
 * Ranks candidates by index, so that no line is copied while selecting, and separately joins
 * finished lines into one text.
 */
#include "core/select.h"

#include <utility>

namespace nemiro {

std::vector<std::string> SelectLines(std::vector<Candidate> candidates, int limit) {
    RankedSelection<size_t> selection(limit);
    for (size_t i = 0; i < candidates.size(); ++i) {
        selection.Offer(candidates[i].key, i);
    }
    std::vector<std::string> lines;
    for (const auto& [key, index] : selection.Chosen()) {
        // Each index was offered once, so no line is moved from twice.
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
