/*
 * Fixes when bytes count as UTF-8 rather than CP932. The answer leans to CP932: two-byte
 * characters that also read as half-width kana are not enough, whereas a valid three-byte or
 * four-byte character is.
 */
#include "core/cp932.h"

#include <gtest/gtest.h>

namespace nemiro {
namespace {

std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

TEST(ReadsAsUtf8, OnlyOnEvidenceCp932CannotExplain) {
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
    };
    // Validity matters as well as length: C4 80 counts because CP932 cannot read it, but the
    // overlong E0 80 AF has the shape of a three-byte character and is still refused, as UTF-8
    // forbids such forms.
    const Case cases[] = {
        {"kanji and kana in UTF-8", "1945, 8,15,終戦記念日\r\n", true},
        {"the same in CP932", Sjis("1945, 8,15,終戦記念日\r\n"), false},
        {"half-width kana and hiragana in CP932", Sjis("ｶﾀｶﾅ、ひらがな"), false},
        // Two half-width kana that are also one two-byte UTF-8 character.
        {"ﾐｽ is D0 BD, UTF-8's н", Sjis("1996, 1, 5,ﾐｽ\r\n"), false},
        {"ﾃｽ is C3 BD, UTF-8's ½", Sjis("1996, 1, 5,ﾃｽﾄ\r\n1996, 1, 6,ﾃｽ\r\n"), false},
        {"ascii only", "1945, 8,15,ascii only\r\n", false},
        {"empty", "", false},
        // 日本 in UTF-8 is also valid CP932 (譌･譛ｬ); its three-byte characters tell.
        {"UTF-8 that CP932 also reads", "\xE6\x97\xA5\xE6\x9C\xAC", true},
        {"a four-byte character", "1996, 1, 5,\xF0\x9F\x8D\xA3", true},
        {"two-byte UTF-8 that is not CP932", "1996, 1, 5,\xC4\x80", true},
        {"invalid as UTF-8", "1945, 8,15,\xFF", false},
        {"an overlong form", "1945, 8,15,\xE0\x80\xAF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadsAsUtf8(c.bytes), c.utf8) << c.name;
    }
}

}  // namespace
}  // namespace nemiro
