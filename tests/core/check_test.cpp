/*
 * Pins down the verdict on single data file lines and on text that was saved in the wrong
 * encoding. A table feeds one line of a given kind to CheckLine and compares the whole Japanese
 * message, or its absence, so a change of wording fails here too. Expected lines are written in
 * UTF-8 and turned into CP932 by Sjis, except where raw bytes or UTF-8 are the point of the case.
 */
#include "core/check.h"

#include <gtest/gtest.h>

#include "core/cp932.h"

namespace nemiro {
namespace {

// The source is UTF-8 while the checked lines are CP932, so Japanese text passes through here
// first. Only the bytes are taken: a character that cannot be encoded would not be reported.
std::string Sjis(std::string_view utf8) {
    return EncodeCp932(utf8).bytes;
}

TEST(CheckLine, SaysWhatIsWrongWithALine) {
    const std::string kComma =
        "内容に半角のカンマ「,」があります。ダイアログでは保存できない行です。"
        "全角の「，」にしてください。";
    const std::string kUtf8Line =
        "この行は UTF-8 で保存されています。ネミロはシフトJIS（CP932）で読むため、"
        "日本語が正しく表示されません。";
    const std::string kEndOfFile =
        "DOS のファイルの終わりの印（0x1A）があります。画面には見えない文字で、"
        "これより後ろの行を読まないプログラムもあります。消してください。";
    // The kind decides the field count and the date rules. A yearly period may run from 5 December
    // to 25 March, but a dated one from 14 March to 14 January of the same year is refused; 29
    // February passes without a year or in 2024, but not in 1945.
    struct Case {
        const char* name;
        Kind kind;
        std::string line;
        // nullopt means that the line is accepted.
        std::optional<std::string> problem;
    } cases[] = {
        {"sound anniversary", Kind::Memorial, Sjis("1945, 8,15,終戦記念日"), std::nullopt},
        {"empty line", Kind::Memorial, "", std::nullopt},
        {"29 February of a yearly day", Kind::Event2, Sjis(" 2,29,閏日"), std::nullopt},
        {"yearly period over the new year", Kind::Event1, Sjis("12, 5, 3,25,頃,冬"), std::nullopt},
        {"29 February of a leap year", Kind::Sche2, "2024, 2,29,x", std::nullopt},
        {"blanks and signs around numbers", Kind::Memorial, " +1945 , 8 ,15,a", std::nullopt},
        {"blanks, signs and commas in the text", Kind::Memorial, " +1945 , 8 ,15,a,b", kComma},
        {"a comma in a period's text", Kind::Sche1, Sjis("1996, 1,14,1996, 3,14,頃,a,b"), kComma},
        {"a comma inside quotes", Kind::Event2, " 1, 1,\"a,b\"", kComma},
        {"year 0", Kind::Memorial, "   0, 1, 1,x",
         "日付の年 0 は 1 から 9999 の範囲にありません。"},
        {"a negative year", Kind::Sche2, "-5,12, 1,x",
         "日付の年 -5 は 1 から 9999 の範囲にありません。"},
        {"a five-digit year", Kind::Sche2, "19960, 1, 1,x",
         "日付の年 19960 は 1 から 9999 の範囲にありません。"},
        {"year 0 at a period's end", Kind::Sche1, "1996, 1, 1,   0, 1, 1,,x",
         "終了の年 0 は 1 から 9999 の範囲にありません。"},
        {"flag approximately", Kind::Event1, Sjis(" 6, 1, 9,30,頃,夏"), std::nullopt},
        {"flag of two blanks", Kind::Sche1, "1996, 1,14,1996, 3,14,  ,x", std::nullopt},
        {"flag quoted", Kind::Sche1, Sjis("1996, 1,14,1996, 3,14,\"頃\",x"), std::nullopt},
        {"flag other than approximately", Kind::Event1, Sjis(" 6, 1, 9,30,約,夏"),
         "オプションが「頃」でも空でもありません（「約」）。"},
        {"flag with a blank after it", Kind::Sche1, Sjis("1996, 1,14,1996, 3,14,頃 ,x"),
         "オプションが「頃」でも空でもありません（「頃 」）。"},
        {"a line saved as UTF-8", Kind::Memorial, "1945, 8,15,のまま", kUtf8Line},
        {"a UTF-8 line that is also CP932", Kind::Sche2, "1996, 1, 5,\xE3\x81\xAE", kUtf8Line},
        {"half-width kana that are also UTF-8", Kind::Sche2, Sjis("1996, 1, 5,ﾐｽ"), std::nullopt},
        {"DOS end-of-file byte alone", Kind::Memorial, "\x1A", kEndOfFile},
        {"DOS end-of-file byte after a record", Kind::Sche2, "1996, 1, 5,x\x1A", kEndOfFile},
        {"leading zeros, as the reader takes them", Kind::Sche2, "000000000001996, 1, 5,x",
         std::nullopt},
        {"too few fields", Kind::Sche2, "1996, 1",
         "項目が足りません（4 個必要なところ 2 個）。半角のカンマ「,」で区切ってください。"},
        {"flag missing", Kind::Event1, " 1, 2, 3, 4,x",
         "項目が足りません（6 個必要なところ 5 個）。半角のカンマ「,」で区切ってください。"},
        {"full-width digits", Kind::Memorial, Sjis("１９４５, 8,15,x"),
         "「年」が整数ではありません（「１９４５」）。"},
        {"letter in the end day", Kind::Sche1, "1996, 1, 1,1996, 1,3x,,x",
         "「終了日」が整数ではありません（「3x」）。"},
        {"empty number", Kind::Event2, ",1,x", "「月」が整数ではありません（「」）。"},
        {"beyond 32 bits", Kind::Sche2, "99999999999, 1, 1,x",
         "「年」が整数ではありません（「99999999999」）。"},
        {"month 13", Kind::Event2, "13, 1,x", "日付の月 13 は 1 から 12 の範囲にありません。"},
        {"month 0 at the end", Kind::Event1, " 1, 1, 0, 1,,x",
         "終了の月 0 は 1 から 12 の範囲にありません。"},
        {"30 February", Kind::Event2, " 2,30,x", "日付の 2 月 30 日 はありません。"},
        {"29 February of a common year", Kind::Memorial, "1945, 2,29,x",
         "日付の 1945 年 2 月 29 日 はありません。"},
        {"31 April at the start", Kind::Sche1, "1996, 4,31,1996, 5, 1,,x",
         "開始の 1996 年 4 月 31 日 はありません。"},
        {"day 0", Kind::Sche2, "1996, 1, 0,x", "日付の 1996 年 1 月 0 日 はありません。"},
        {"period ending before it starts", Kind::Sche1, "1996, 3,14,1996, 1,14,,x",
         "期間の終了日が開始日より前です。"},
        {"period of one day", Kind::Sche1, "1996, 3,14,1996, 3,14,,x", std::nullopt},
        {"bytes that are not CP932", Kind::Sche2, "1996, 1, 5,ab\xff",
         "14 バイト目にシフトJIS（CP932）として読めないバイトがあります。"},
    };
    // Positions in messages count from 1: in "1996, 1, 5,ab\xff" the three date fields with their
    // commas take 11 bytes, a and b are bytes 12 and 13, and the bad byte is number 14. The UTF-8
    // verdict needs care, because E3 81 AE also reads as CP932 and is still reported, while the
    // two half-width kana D0 BD form a valid UTF-8 character and must pass.
    for (const Case& c : cases) {
        EXPECT_EQ(CheckLine(c.kind, c.line), c.problem) << c.name;
    }
}

// Here the argument is text with its line ends, not a bare line. Japanese in UTF-8 is recognised,
// while the same text in CP932 is not.
TEST(LooksLikeUtf8, TellsAFileSavedAsUtf8) {
    EXPECT_TRUE(LooksLikeUtf8("1945, 8,15,終戦記念日\r\n"));
    EXPECT_FALSE(LooksLikeUtf8(Sjis("1945, 8,15,終戦記念日\r\n")));
    EXPECT_FALSE(LooksLikeUtf8(Sjis("ｶﾀｶﾅ、ひらがな")));
    // ASCII bytes are the same in both encodings, so they are no evidence of UTF-8; the empty text
    // below gives none either.
    EXPECT_FALSE(LooksLikeUtf8("1945, 8,15,ascii only\r\n"));
    EXPECT_FALSE(LooksLikeUtf8(""));
}

}  // namespace
}  // namespace nemiro
