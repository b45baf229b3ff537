#include "core/match.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>

#include "core/cp932.h"
#include "core/text.h"

namespace nemiro {

namespace {

// Scoring every pair of a gap costs the product of its texts' lengths in characters (the
// common subsequences) plus a little per pair (the sort). One call spends at most this much:
// a gap that does not fit what is left is paired the cheap way, so that a file corrected
// whole, or many gaps of middling size, stay within milliseconds.
constexpr uint64_t kScoreBudget = uint64_t(1) << 24;
constexpr uint64_t kPairCost = 16;

// A line of a gap as the pairing sees it. A line that is not a record of the kind has no
// dates, and its whole bytes stand for its text.
struct GapLine {
    size_t index = 0;
    bool hasDates = false;
    std::array<int32_t, 6> dates{};
    std::string_view text;
    size_t charsBegin = 0, charsEnd = 0;  // its characters in the gap's code points
};

GapLine ReadGapLine(Kind kind, size_t index, std::string_view line) {
    GapLine read{index, false, {}, line};
    LineFields fields;
    if (ParseLineFields(kind, line, fields)) {
        read.hasDates = true;
        std::copy_n(fields.numbers.begin(), NumericFieldCount(kind), read.dates.begin());
        read.text = fields.text;
    }
    return read;
}

bool SameDates(const GapLine& a, const GapLine& b) {
    return a.hasDates && b.hasDates && a.dates == b.dates;
}

// The code points of valid UTF-8, which is what DecodeCp932 gives.
void AppendCodePoints(std::string_view utf8, std::vector<uint32_t>& out) {
    while (!utf8.empty()) {
        const size_t length = Utf8SequenceLength(utf8);
        const auto lead = static_cast<unsigned char>(utf8[0]);
        uint32_t codePoint = length == 1   ? lead
                             : length == 2 ? lead & 0x1Fu
                             : length == 3 ? lead & 0x0Fu
                                           : lead & 0x07u;
        for (size_t i = 1; i < length; ++i) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3Fu);
        }
        out.push_back(codePoint);
        utf8.remove_prefix(length);
    }
}

// The length of a longest common subsequence, one row of the table at a time.
uint32_t CommonLength(std::span<const uint32_t> a, std::span<const uint32_t> b,
                      std::vector<uint32_t>& row) {
    if (a.size() < b.size()) {
        std::swap(a, b);
    }
    row.assign(b.size() + 1, 0);
    for (uint32_t x : a) {
        uint32_t diagonal = 0;
        for (size_t j = 1; j <= b.size(); ++j) {
            const uint32_t above = row[j];
            row[j] = x == b[j - 1] ? diagonal + 1 : std::max(above, row[j - 1]);
            diagonal = above;
        }
    }
    return row.back();
}

size_t Distance(size_t a, size_t b) {
    return a > b ? a - b : b - a;
}

class GapPairing {
public:
    GapPairing(Kind kind, std::vector<LineMatch>& result) : kind_(kind), result_(result) {}

    // Pairs base[b0, b1) with current[c0, c1), lines that lie between the same unchanged
    // neighbours.
    void Pair(const std::vector<std::string_view>& base, size_t b0, size_t b1,
              const std::vector<std::string_view>& current, size_t c0, size_t c1) {
        const size_t nb = b1 - b0, nc = c1 - c0;
        if (nb == 0 || nc == 0) {
            return;
        }
        baseLines_.clear();
        currentLines_.clear();
        for (size_t i = b0; i < b1; ++i) {
            baseLines_.push_back(ReadGapLine(kind_, i, base[i]));
        }
        for (size_t j = c0; j < c1; ++j) {
            currentLines_.push_back(ReadGapLine(kind_, j, current[j]));
        }
        // The pairs' count first: it is known before any text is decoded.
        if (nb > budget_ / kPairCost / nc) {
            PairCheaply();
            return;
        }
        codePoints_.clear();
        const uint64_t baseChars = Decode(baseLines_), currentChars = Decode(currentLines_);
        const uint64_t pairsCost = uint64_t(nb) * nc * kPairCost;
        if (baseChars != 0 && currentChars > (budget_ - pairsCost) / baseChars) {
            PairCheaply();
            return;
        }
        budget_ -= pairsCost + baseChars * currentChars;
        PairMostAlikeFirst();
    }

private:
    // Best first when sorted: the same dates, then the most text in common, the nearest, and
    // the earliest lines. Packed in two words, as the sort is most of a scored gap's time;
    // within the budget, text in common stays below 2^24 and a gap's offsets below 2^20.
    struct Candidate {
        uint64_t rank;   // not the same dates, kMostInCommon less the text in common, the distance
        uint64_t lines;  // the current line's offset in the gap, then the base line's
        auto operator<=>(const Candidate&) const = default;
    };
    static constexpr uint64_t kMostInCommon = (uint64_t(1) << 31) - 1;

    uint64_t Decode(std::vector<GapLine>& lines) {
        const size_t begin = codePoints_.size();
        for (GapLine& line : lines) {
            utf8_.clear();
            AppendCp932Text(utf8_, line.text);
            line.charsBegin = codePoints_.size();
            AppendCodePoints(utf8_, codePoints_);
            line.charsEnd = codePoints_.size();
        }
        return codePoints_.size() - begin;
    }

    std::span<const uint32_t> CharsOf(const GapLine& line) const {
        return std::span(codePoints_).subspan(line.charsBegin, line.charsEnd - line.charsBegin);
    }

    void Take(const GapLine& b, const GapLine& c) { result_[c.index] = {b.index, false}; }

    // Every pair scored, the best taken first while both its lines are free.
    void PairMostAlikeFirst() {
        candidates_.clear();
        for (size_t c = 0; c < currentLines_.size(); ++c) {
            for (size_t b = 0; b < baseLines_.size(); ++b) {
                const GapLine &cl = currentLines_[c], &bl = baseLines_[b];
                const uint64_t common = CommonLength(CharsOf(bl), CharsOf(cl), row_);
                candidates_.push_back({uint64_t(!SameDates(bl, cl)) << 63 |
                                           (kMostInCommon - common) << 32 | Distance(b, c),
                                       uint64_t(c) << 32 | b});
            }
        }
        std::sort(candidates_.begin(), candidates_.end());
        std::vector<bool> baseTaken(baseLines_.size()), currentTaken(currentLines_.size());
        size_t left = std::min(baseLines_.size(), currentLines_.size());
        for (const Candidate& candidate : candidates_) {
            if (left == 0) {
                break;
            }
            const size_t c = candidate.lines >> 32, b = candidate.lines & UINT32_MAX;
            if (!baseTaken[b] && !currentTaken[c]) {
                baseTaken[b] = currentTaken[c] = true;
                Take(baseLines_[b], currentLines_[c]);
                --left;
            }
        }
    }

    // Too large to score every pair: lines of the same dates pair in order (a sort, not a
    // table), then what is left pairs in order, as a correction of a whole block would.
    void PairCheaply() {
        std::vector<bool> baseTaken(baseLines_.size()), currentTaken(currentLines_.size());
        // (dates, offset in the gap) of the lines that have dates, in that order.
        using Dated = std::pair<std::array<int32_t, 6>, size_t>;
        auto dated = [](const std::vector<GapLine>& lines) {
            std::vector<Dated> sorted;
            for (size_t k = 0; k < lines.size(); ++k) {
                if (lines[k].hasDates) {
                    sorted.emplace_back(lines[k].dates, k);
                }
            }
            std::sort(sorted.begin(), sorted.end());
            return sorted;
        };
        const std::vector<Dated> bs = dated(baseLines_), cs = dated(currentLines_);
        for (size_t b = 0, c = 0; b < bs.size() && c < cs.size();) {
            if (bs[b].first < cs[c].first) {
                ++b;
            } else if (cs[c].first < bs[b].first) {
                ++c;
            } else {
                Take(baseLines_[bs[b].second], currentLines_[cs[c].second]);
                baseTaken[bs[b++].second] = currentTaken[cs[c++].second] = true;
            }
        }
        for (size_t b = 0, c = 0;; ++b, ++c) {
            while (b < baseTaken.size() && baseTaken[b]) {
                ++b;
            }
            while (c < currentTaken.size() && currentTaken[c]) {
                ++c;
            }
            if (b == baseTaken.size() || c == currentTaken.size()) {
                break;
            }
            Take(baseLines_[b], currentLines_[c]);
        }
    }

    Kind kind_;
    std::vector<LineMatch>& result_;
    uint64_t budget_ = kScoreBudget;
    std::vector<GapLine> baseLines_, currentLines_;
    std::vector<uint32_t> codePoints_, row_;
    std::vector<Candidate> candidates_;
    std::string utf8_;
};

// Where a text is in one version more often than in the other, which of its lines pair: one to
// one in order, those nearest each other's place (the least displacement in all), so that a
// line left as it was keeps its bytes when another is changed into its twin. `shorter` pairs
// whole; larger groups than kNearestCells pair from the first.
constexpr size_t kNearestCells = size_t(1) << 16;

std::vector<std::pair<size_t, size_t>> NearestInOrder(const std::vector<size_t>& shorter,
                                                      const std::vector<size_t>& longer) {
    const size_t n = shorter.size(), m = longer.size();
    std::vector<std::pair<size_t, size_t>> pairs;
    if (n == m || n * m > kNearestCells) {
        for (size_t k = 0; k < n; ++k) {
            pairs.emplace_back(k, k);
        }
        return pairs;
    }
    // cost[i][j]: the least displacement of the first i of `shorter` paired within the first j
    // of `longer`.
    constexpr uint64_t kNever = UINT64_MAX / 2;
    std::vector<uint64_t> cost((n + 1) * (m + 1), kNever);
    auto at = [&](size_t i, size_t j) -> uint64_t& { return cost[i * (m + 1) + j]; };
    for (size_t j = 0; j <= m; ++j) {
        at(0, j) = 0;
    }
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = i; j <= m; ++j) {
            const uint64_t d = shorter[i - 1] > longer[j - 1] ? shorter[i - 1] - longer[j - 1]
                                                              : longer[j - 1] - shorter[i - 1];
            at(i, j) = std::min(at(i, j - 1), at(i - 1, j - 1) + d);
        }
    }
    for (size_t i = n, j = m; i > 0; --j) {
        if (j > i && at(i, j) == at(i, j - 1)) {
            continue;  // longer[j - 1] stays unpaired
        }
        pairs.emplace_back(i - 1, j - 1);
        --i;
    }
    return pairs;
}

void PairEqualLines(const std::vector<std::string_view>& base,
                    const std::vector<std::string_view>& current, std::vector<LineMatch>& result,
                    std::vector<size_t>& partnerOf) {
    std::unordered_map<std::string_view, std::pair<std::vector<size_t>, std::vector<size_t>>>
        places;
    places.reserve(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        places[base[i]].first.push_back(i);
    }
    for (size_t j = 0; j < current.size(); ++j) {
        if (const auto found = places.find(current[j]); found != places.end()) {
            found->second.second.push_back(j);
        }
    }
    for (const auto& [text, where] : places) {
        const auto& [inBase, inCurrent] = where;
        const bool baseShorter = inBase.size() <= inCurrent.size();
        const auto& shorter = baseShorter ? inBase : inCurrent;
        const auto& longer = baseShorter ? inCurrent : inBase;
        for (const auto& [s, l] : NearestInOrder(shorter, longer)) {
            const size_t i = baseShorter ? inBase[s] : inBase[l];
            const size_t j = baseShorter ? inCurrent[l] : inCurrent[s];
            result[j] = {i, true};
            partnerOf[i] = j;
        }
    }
}

}  // namespace

std::vector<LineMatch> MatchLines(const std::vector<std::string_view>& base,
                                  const std::vector<std::string_view>& current,
                                  std::optional<Kind> corrections) {
    std::vector<LineMatch> result(current.size());
    std::vector<size_t> partnerOf(base.size(), kNoLine);
    PairEqualLines(base, current, result, partnerOf);
    if (!corrections) {
        return result;
    }

    // A gap is named by its unchanged neighbours, as current line numbers: the one above plus
    // one (0 for the file's start) is where a gap of current lines begins, and the one below
    // (current.size() for the file's end) is where it ends.
    std::vector<size_t> currentGapEnd(current.size() + 1, kNoLine);
    for (size_t j = 0; j < current.size();) {
        if (result[j].same) {
            ++j;
            continue;
        }
        const size_t begin = j;
        while (j < current.size() && !result[j].same) {
            ++j;
        }
        currentGapEnd[begin] = j;
    }
    GapPairing pairing(*corrections, result);
    for (size_t i = 0; i < base.size();) {
        if (partnerOf[i] != kNoLine) {
            ++i;
            continue;
        }
        const size_t begin = i;
        while (i < base.size() && partnerOf[i] == kNoLine) {
            ++i;
        }
        const size_t currentBegin = begin == 0 ? 0 : partnerOf[begin - 1] + 1;
        const size_t currentEnd = i == base.size() ? current.size() : partnerOf[i];
        if (currentGapEnd[currentBegin] == currentEnd) {
            pairing.Pair(base, begin, i, current, currentBegin, currentEnd);
        }
    }
    return result;
}

}  // namespace nemiro
