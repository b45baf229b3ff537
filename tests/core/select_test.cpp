#include "core/select.h"

#include <gtest/gtest.h>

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

TEST(SelectIndices, MarksTakenKeysWithTheSentinel) {
    std::vector<int64_t> keys = {30, 10, 20, 10};
    EXPECT_EQ(SelectIndices(keys, 2), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(keys, (std::vector<int64_t>{30, kSentinelKey, 20, kSentinelKey}));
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
