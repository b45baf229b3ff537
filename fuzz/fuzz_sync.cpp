// A server's answer and a state file are untrusted: reading either must not fail, a state
// that reads must read back the same after writing, and the line matching must keep its rules
// whatever the lines are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/match.h"
#include "core/records.h"
#include "sync/dav.h"
#include "sync/state.h"

namespace {

using namespace nemiro;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Every line's gap, named by its unchanged neighbours as current line numbers: the one above
// plus one (0 for the file's start), the one below (current.size() for the file's end).
struct Gap {
    size_t above = 0, below = 0;
    auto operator<=>(const Gap&) const = default;
};

void CheckMatch(const std::vector<std::string_view>& base,
                const std::vector<std::string_view>& current, const std::vector<LineMatch>& match,
                bool corrections) {
    Check(match.size() == current.size());
    std::vector<size_t> partnerOf(base.size(), kNoLine);
    std::vector<bool> named(base.size(), false);
    for (size_t j = 0; j < match.size(); ++j) {
        const LineMatch& m = match[j];
        if (m.base == kNoLine) {
            Check(!m.same);
            continue;
        }
        Check(m.base < base.size() && !named[m.base]);
        named[m.base] = true;
        // An equal line is always paired as the same, so a correction is never one.
        Check(m.same == (base[m.base] == current[j]));
        Check(m.same || corrections);
        if (m.same) {
            partnerOf[m.base] = j;
        }
    }

    // Equal lines one to one in order: of each text, as many pairs as the rarer side has,
    // each side's lines taken in increasing order.
    std::map<std::string_view, std::pair<size_t, size_t>> counts;  // (in base, in current)
    for (std::string_view line : base) {
        ++counts[line].first;
    }
    for (std::string_view line : current) {
        ++counts[line].second;
    }
    std::map<std::string_view, std::pair<size_t, size_t>> paired;  // (pairs, last base + 1)
    for (size_t j = 0; j < current.size(); ++j) {
        if (match[j].same) {
            auto& [pairs, next] = paired[current[j]];
            Check(match[j].base + 1 > next);
            next = match[j].base + 1;
            ++pairs;
        }
    }
    for (const auto& [text, count] : counts) {
        const auto found = paired.find(text);
        Check((found == paired.end() ? 0 : found->second.first) ==
              std::min(count.first, count.second));
    }

    std::vector<Gap> currentGap(current.size()), baseGap(base.size());
    for (size_t j = 0, above = 0; j < current.size(); ++j) {
        if (match[j].same) {
            above = j + 1;
        }
        currentGap[j].above = above;
    }
    for (size_t j = current.size(), below = current.size(); j-- > 0;) {
        if (match[j].same) {
            below = j;
        }
        currentGap[j].below = below;
    }
    for (size_t i = 0, above = 0; i < base.size(); ++i) {
        if (partnerOf[i] != kNoLine) {
            above = partnerOf[i] + 1;
        }
        baseGap[i].above = above;
    }
    for (size_t i = base.size(), below = current.size(); i-- > 0;) {
        if (partnerOf[i] != kNoLine) {
            below = partnerOf[i];
        }
        baseGap[i].below = below;
    }
    // A correction lies between the same unchanged neighbours as the line it corrects, and no
    // new line is left in a gap that still holds a removed one.
    std::map<Gap, size_t> removedIn;
    for (size_t i = 0; i < base.size(); ++i) {
        removedIn[baseGap[i]] += named[i] ? 0 : 1;
    }
    for (size_t j = 0; j < current.size(); ++j) {
        if (match[j].base != kNoLine && !match[j].same) {
            Check(currentGap[j] == baseGap[match[j].base]);
        } else if (match[j].base == kNoLine && corrections) {
            Check(removedIn[currentGap[j]] == 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nemiro::sync;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParseMultistatus(text);
    if (const std::optional<SyncState> state = ParseState(text)) {
        Check(ParseState(FormatState(*state)) == state);
    }
    // The first half against the second, line by line, as lines of a kind the size picks.
    const std::string_view all(text);
    const std::vector<std::string_view> base = SplitLines(all.substr(0, size / 2));
    const std::vector<std::string_view> current = SplitLines(all.substr(size / 2));
    const Kind kind = kAllKinds[size % kAllKinds.size()];
    const std::vector<LineMatch> corrected = MatchLines(base, current, kind);
    CheckMatch(base, current, corrected, true);
    const std::vector<LineMatch> equal = MatchLines(base, current, std::nullopt);
    CheckMatch(base, current, equal, false);
    // The kind adds corrections only: the equal lines are paired the same either way.
    for (size_t j = 0; j < current.size(); ++j) {
        Check(equal[j].same == corrected[j].same && (!equal[j].same || equal[j] == corrected[j]));
    }
    return 0;
}
