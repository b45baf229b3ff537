#include "core/select.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/calendar.h"

namespace nemiro {
namespace {

TEST(SelectLines, PicksSmallestKeysInOrder) {
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        int limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no candidate", {}, 3, {}},
        {"fewer than the limit", {{30, "c"}, {10, "a"}}, 3, {"a", "c"}},
        {"exactly the limit", {{30, "c"}, {10, "a"}, {20, "b"}}, 3, {"a", "b", "c"}},
        {"more than the limit", {{40, "d"}, {30, "c"}, {10, "a"}, {20, "b"}}, 3, {"a", "b", "c"}},
        {"ties keep list order",
         {{20, "x"}, {10, "first"}, {10, "second"}, {10, "third"}},
         3,
         {"first", "second", "third"}},
        {"sentinel never shown", {{kSentinelKey, "s"}, {5, "a"}}, 3, {"a"}},
        {"above sentinel never shown",
         {{kSentinelKey + 1, "s"}, {kSentinelKey - 1, "a"}},
         3,
         {"a"}},
        {"only sentinels", {{kSentinelKey, "s"}, {kSentinelKey * 10, "t"}}, 10, {}},
        {"negative keys come first", {{19960101, "a"}, {-5, "neg"}}, 5, {"neg", "a"}},
        {"limit one", {{3, "c"}, {1, "a"}, {2, "b"}}, 1, {"a"}},
        {"limit zero", {{1, "a"}}, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectLines(c.candidates, c.limit), c.expected) << c.name;
    }
}

// The selection in one pass must pick exactly what a repeated minimum search over the whole
// list picks: scan for a strictly smaller key, take it, mark it with the sentinel, again.
TEST(RankedSelection, MatchesRepeatedMinimumSearch) {
    auto reference = [](std::vector<int64_t> keys, int limit) {
        std::vector<size_t> chosen;
        while (int(chosen.size()) < limit && chosen.size() < keys.size()) {
            int64_t best = kSentinelKey;
            size_t at = keys.size();
            for (size_t i = 0; i < keys.size(); ++i) {
                if (keys[i] < best) {
                    best = keys[i];
                    at = i;
                }
            }
            if (at == keys.size()) {
                break;
            }
            chosen.push_back(at);
            keys[at] = kSentinelKey;
        }
        return chosen;
    };
    std::mt19937 random(1996);
    // Few distinct keys, so that ties are common; some at and above the sentinel.
    const int64_t pool[] = {-3,
                            0,
                            19960101,
                            19960314,
                            19960314,
                            19970110,
                            kSentinelKey - 1,
                            kSentinelKey,
                            kSentinelKey + 7};
    for (int round = 0; round < 2000; ++round) {
        std::vector<int64_t> keys(random() % 25);
        for (int64_t& key : keys) {
            key = pool[random() % std::size(pool)];
        }
        const int limit = int(random() % 12);
        RankedSelection<size_t> selection(limit);
        for (size_t i = 0; i < keys.size(); ++i) {
            selection.Offer(keys[i], i);
        }
        std::vector<size_t> got;
        for (const auto& entry : selection.Chosen()) {
            got.push_back(entry.second);
        }
        ASSERT_EQ(got, reference(keys, limit)) << "round " << round;
    }
}

TEST(JoinPaneText, SeparatesLinesWithCrLfAndEndsWithout) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string expected;
    };
    const Case cases[] = {
        {"no lines", {}, ""},
        {"one line", {"a"}, "a"},
        {"three lines", {"a", "b", "c"}, "a\r\nb\r\nc"},
        {"empty lines kept", {"", "b"}, "\r\nb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoinPaneText(c.lines), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nemiro
