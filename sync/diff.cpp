#include "sync/diff.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace nemiro::sync {

namespace {

// Pairs of (base, current) indexes of equal lines, increasing in both, for b[b0, b1) and
// c[c0, c1). A longest common subsequence when the table fits, else equal lines taken in order.
std::vector<std::pair<size_t, size_t>> CommonLines(const std::vector<std::string>& b, size_t b0,
                                                   size_t b1, const std::vector<std::string>& c,
                                                   size_t c0, size_t c1) {
    std::vector<std::pair<size_t, size_t>> pairs;
    const size_t n = b1 - b0, m = c1 - c0;
    constexpr size_t kTableCells = size_t(1) << 24;
    if (n > 0 && m > 0 && n <= UINT16_MAX && m <= UINT16_MAX && n * m <= kTableCells) {
        // lengths[i][j]: the common subsequence of b[b0 + i..] and c[c0 + j..].
        std::vector<uint16_t> lengths((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint16_t& { return lengths[i * (m + 1) + j]; };
        for (size_t i = n; i-- > 0;) {
            for (size_t j = m; j-- > 0;) {
                at(i, j) = b[b0 + i] == c[c0 + j] ? uint16_t(at(i + 1, j + 1) + 1)
                                                  : std::max(at(i + 1, j), at(i, j + 1));
            }
        }
        for (size_t i = 0, j = 0; i < n && j < m;) {
            if (b[b0 + i] == c[c0 + j]) {
                pairs.emplace_back(b0 + i++, c0 + j++);
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ++i;
            } else {
                ++j;
            }
        }
        return pairs;
    }
    std::unordered_map<std::string_view, std::vector<size_t>> where;
    for (size_t i = b1; i-- > b0;) {
        where[b[i]].push_back(i);  // last first, so that back() is the earliest
    }
    size_t next = b0;
    for (size_t j = c0; j < c1; ++j) {
        auto found = where.find(c[j]);
        if (found == where.end()) {
            continue;
        }
        std::vector<size_t>& places = found->second;
        while (!places.empty() && places.back() < next) {
            places.pop_back();
        }
        if (!places.empty()) {
            next = places.back() + 1;
            pairs.emplace_back(places.back(), j);
            places.pop_back();
        }
    }
    return pairs;
}

}  // namespace

std::vector<size_t> MatchLines(const std::vector<std::string>& base,
                               const std::vector<std::string>& current) {
    std::vector<size_t> baseOf(current.size(), kNoLine);
    size_t prefix = 0;
    while (prefix < base.size() && prefix < current.size() && base[prefix] == current[prefix]) {
        baseOf[prefix] = prefix;
        ++prefix;
    }
    size_t suffix = 0;
    while (suffix < base.size() - prefix && suffix < current.size() - prefix &&
           base[base.size() - 1 - suffix] == current[current.size() - 1 - suffix]) {
        baseOf[current.size() - 1 - suffix] = base.size() - 1 - suffix;
        ++suffix;
    }
    std::vector<std::pair<size_t, size_t>> pairs =
        CommonLines(base, prefix, base.size() - suffix, current, prefix, current.size() - suffix);
    pairs.emplace_back(base.size() - suffix, current.size() - suffix);  // the end of the middle
    size_t b = prefix, c = prefix;
    for (const auto& [bi, ci] : pairs) {
        // The gap before this pair: lines removed and inserted here pair up as changes.
        for (; b < bi && c < ci; ++b, ++c) {
            baseOf[c] = b;
        }
        if (ci < current.size() - suffix) {
            baseOf[ci] = bi;
        }
        b = bi + 1;
        c = ci + 1;
    }
    return baseOf;
}

}  // namespace nemiro::sync
