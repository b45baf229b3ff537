#include "core/match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cp932.h"

namespace nemiro {
namespace {

std::vector<std::string_view> Views(const std::vector<std::string>& lines) {
    return {lines.begin(), lines.end()};
}

// Each letter a line.
std::vector<std::string> Letters(std::string_view letters) {
    std::vector<std::string> lines;
    for (char c : letters) {
        lines.emplace_back(1, c);
    }
    return lines;
}

std::vector<std::string> Sjis(const std::vector<const char*>& utf8) {
    std::vector<std::string> lines;
    for (const char* line : utf8) {
        lines.push_back(EncodeCp932(line).bytes);
    }
    return lines;
}

// What each current line continues, as a line number of the base (from 0): "2" for an equal
// line, "2*" for a correction of it, "+" for a new line.
std::string Matched(const std::vector<std::string>& base, const std::vector<std::string>& current,
                    std::optional<Kind> kind) {
    std::string result;
    for (const LineMatch& match : MatchLines(Views(base), Views(current), kind)) {
        result += result.empty() ? "" : " ";
        result +=
            match.base == kNoLine ? "+" : std::to_string(match.base) + (match.same ? "" : "*");
    }
    return result;
}

TEST(MatchLines, EqualLinesKeepTheirIdentityWhereverTheyStand) {
    struct Case {
        const char* name;
        const char* base;
        const char* current;
        const char* expected;
    };
    const Case cases[] = {
        {"unchanged", "abc", "abc", "0 1 2"},
        {"sorted", "dbca", "abcd", "3 1 2 0"},
        {"reversed", "abcde", "edcba", "4 3 2 1 0"},
        {"moved down", "abcd", "bcad", "1 2 0 3"},
        {"moved to the top", "abcd", "dabc", "3 0 1 2"},
        {"inserted above, deleted below", "abcd", "xabc", "+ 0 1 2"},
        {"duplicates paired in order", "abab", "aabb", "0 2 1 3"},
        {"one more duplicate than before", "aaa", "aaaa", "0 1 2 +"},
        {"one duplicate fewer: the nearest stay", "abaca", "bcaa", "1 3 2 4"},
        {"all new", "", "xy", "+ +"},
        {"all gone", "ab", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Matched(Letters(c.base), Letters(c.current), Kind::Sche2), c.expected) << c.name;
        EXPECT_EQ(Matched(Letters(c.base), Letters(c.current), std::nullopt), c.expected)
            << c.name << ", without a kind";
    }
}

// Lines that are not records: no dates and no text in common, so only the gaps and the
// positions decide.
TEST(MatchLines, LeftoverLinesBetweenTheSameNeighboursAreCorrections) {
    struct Case {
        const char* name;
        const char* base;
        const char* current;
        const char* expected;
        const char* withoutKind;
    };
    const Case cases[] = {
        {"changed in place", "abc", "axc", "0 1* 2", "0 + 2"},
        {"inserted in the middle", "abc", "axbc", "0 + 1 2", "0 + 1 2"},
        {"inserted first and last", "abc", "xabcy", "+ 0 1 2 +", "+ 0 1 2 +"},
        {"removed", "abcd", "acd", "0 2 3", "0 2 3"},
        {"two replaced by three", "abcd", "axyzd", "0 1* 2* + 3", "0 + + + 3"},
        {"three replaced by one", "abcde", "axe", "0 1* 4", "0 + 4"},
        {"first and last changed", "abc", "xby", "0* 1 2*", "+ 1 +"},
        {"everything changed", "abc", "xyz", "0* 1* 2*", "+ + +"},
        {"no pairing across an unchanged neighbour", "axb", "aby", "0 2 +", "0 2 +"},
        {"nor across a moved one", "xab", "bya", "2 + 1", "2 + 1"},
        {"a gap on each side of a moved line", "axbyc", "bpaqc", "2 + 0 + 4", "2 + 0 + 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Matched(Letters(c.base), Letters(c.current), Kind::Sche2), c.expected) << c.name;
        EXPECT_EQ(Matched(Letters(c.base), Letters(c.current), std::nullopt), c.withoutKind)
            << c.name << ", without a kind";
    }
}

TEST(MatchLines, TheMostAlikeLineIsTheOneCorrected) {
    struct Case {
        const char* name;
        Kind kind;
        std::vector<const char*> base, current;
        const char* expected;
    };
    const Case cases[] = {
        {"a deletion next to a correction",
         Kind::Sche2,
         {"1996, 1, 5,新年会", "1996, 1,21,ボーリング大会", "1996, 4, 1,辞令交付",
          "1995,10, 7,ゴルフコンペ"},
         {"1996, 1, 5,新年会", "1996, 4, 1,辞令交付式", "1995,10, 7,ゴルフコンペ"},
         "0 2* 3"},
        {"the same dates win over the same text",
         Kind::Sche2,
         {"1996, 1, 5,新年会", "1996, 2, 1,打合せ"},
         {"1996, 2, 1,新年会"},
         "1*"},
        {"text in common wins over position",
         Kind::Sche2,
         {"1996, 1, 5,ボーリング大会", "1996, 1, 6,辞令交付"},
         {"1996, 3, 3,辞令交付式"},
         "1*"},
        {"ties go to the nearest, after the most alike is taken",
         Kind::Sche2,
         {"1996, 1, 1,甲", "1996, 1, 2,乙", "1996, 1, 3,丙"},
         {"1996, 1, 3,丁", "1996, 5, 5,戊"},
         "2* 1*"},
        {"only the text field is compared, not the numbers",
         Kind::Sche2,
         {"1996,12,25,忘年会", "2005, 3, 3,年会費"},
         {"1996,12,24,年会費納入"},
         "1*"},
        {"characters are compared, not bytes",
         // 新 is 90 56 in CP932, and 56 is V.
         Kind::Sche2,
         {"1996, 1, 1,VVVV", "1996, 1, 2,新"},
         {"1996, 1, 3,新新新新"},
         "1*"},
        {"numbers compared as numbers, whatever their blanks",
         Kind::Sche2,
         {"1996, 1, 1,会議", "1996, 1, 2,会議"},
         {"1996,1,2,会議室"},
         "1*"},
        {"a period's dates are all its numbers",
         Kind::Sche1,
         {"1996, 8,10,1996, 8,16,  ,夏休み", "1996, 8,10,1996, 8,20,  ,休み"},
         {"1996, 8,10,1996, 8,20,頃,夏休み"},
         "1*"},
        {"a yearly period's flag is not its text",
         Kind::Event1,
         {" 1, 1, 1, 3,祝,正月", " 5, 3, 5, 5,休み休み,連休"},
         {" 1, 2, 1, 4,休み休み,正月休"},
         "0*"},
        {"lines that are not records count as text",
         Kind::Memorial,
         {"1945, 8,15,終戦", "メモ：会議室の予約"},
         {"メモ：会議室を予約"},
         "1*"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Matched(Sjis(c.base), Sjis(c.current), c.kind), c.expected) << c.name;
    }
}

std::string Sche2Line(int i, std::string_view text) {
    // Distinct dates for each i below 3,650,000.
    return std::to_string(1000 + i / 365) + "," + std::to_string(1 + i % 365 / 31) + "," +
           std::to_string(1 + i % 365 % 31) + "," + std::string(text) + std::to_string(i);
}

TEST(MatchLines, LargeFiles) {
    std::vector<std::string> base;
    for (int i = 0; i < 5000; ++i) {
        base.push_back(Sche2Line(i, EncodeCp932("予定").bytes));
    }

    // One line moved to the top: every line keeps its identity.
    std::vector<std::string> moved = base;
    std::rotate(moved.begin(), moved.begin() + 2500, moved.begin() + 2501);
    const std::vector<LineMatch> movedMatch = MatchLines(Views(base), Views(moved), Kind::Sche2);
    ASSERT_EQ(movedMatch.size(), moved.size());
    for (size_t j = 0; j < moved.size(); ++j) {
        ASSERT_TRUE(movedMatch[j].same) << j;
        ASSERT_EQ(base[movedMatch[j].base], moved[j]) << j;
    }
    EXPECT_EQ(movedMatch[0].base, 2500u);

    // Every tenth line corrected and one inserted: each correction has a gap of its own.
    std::vector<std::string> current;
    for (size_t i = 0; i < base.size(); ++i) {
        current.push_back(i % 10 == 0 ? base[i] + EncodeCp932("改").bytes : base[i]);
    }
    current.insert(current.begin() + 2505, "inserted");
    const std::vector<LineMatch> match = MatchLines(Views(base), Views(current), Kind::Sche2);
    ASSERT_EQ(match.size(), current.size());
    size_t corrections = 0, news = 0;
    for (size_t j = 0; j < current.size(); ++j) {
        const size_t expected = j < 2505 ? j : j == 2505 ? kNoLine : j - 1;
        ASSERT_EQ(match[j].base, expected) << j;
        corrections += match[j].base != kNoLine && !match[j].same;
        news += match[j].base == kNoLine;
    }
    EXPECT_EQ(corrections, 500u);
    EXPECT_EQ(news, 1u);
}

TEST(MatchLines, EveryLineCorrectedAtOnceKeepsItsDates) {
    // A gap small enough to score every pair and one far too large for it: either way each
    // line continues the one of its dates, whatever the order they now stand in.
    for (const int count : {200, 16383}) {
        std::vector<std::string> base, current;
        for (int i = 0; i < count; ++i) {
            base.push_back(Sche2Line(i, EncodeCp932("会議").bytes));
            current.push_back(Sche2Line(count - 1 - i, EncodeCp932("打合せ").bytes));
        }
        const std::vector<LineMatch> match = MatchLines(Views(base), Views(current), Kind::Sche2);
        ASSERT_EQ(match.size(), current.size());
        for (size_t j = 0; j < current.size(); ++j) {
            ASSERT_EQ(match[j], (LineMatch{size_t(count) - 1 - j, false})) << count << " " << j;
        }
    }
}

}  // namespace
}  // namespace nemiro
