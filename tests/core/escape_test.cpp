#include "core/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace nemiro {
namespace {

TEST(EscapeUntrustedTest, ControlsAndInvalidBytesAreShownNeverPassedOn) {
    struct Case {
        const char* name;
        // A std::string holds the text so that the NUL case can carry its length of 3; a plain
        // literal would end at "a".
        std::string text, expected;
    } cases[] = {
        {"plain Japanese and ASCII stay", "会議 a-b\\c 🍣", "会議 a-b\\c 🍣"},
        {"a terminal title and a screen clear", "\x1b]0;x\x07\x1b[2J", "\\x1b]0;x\\x07\\x1b[2J"},
        {"line ends, tab and DEL", "a\r\nb\tc\x7f", "a\\x0d\\x0ab\\x09c\\x7f"},
        {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
        {"C1 controls", "\xc2\x85\xc2\x9b", "\\u0085\\u009b"},
        {"bidi overrides and the line separator", "\u202e\u2066x\u2028", "\\u202e\\u2066x\\u2028"},
        {"CP932 bytes (会議), the second trail byte ASCII", "\x89\xef\x8b\x63",
         "\uFFFD\uFFFD\uFFFDc"},
        {"a sequence cut short at the end", "a\xe4\xbc", "a\uFFFD\uFFFD"},
        {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    // Invalid input gives one U+FFFD per byte, not per sequence: 89 EF 8B 63 becomes three marks
    // and the ASCII "c". A backslash already in the text is not doubled, so the result cannot be
    // turned back reliably.
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeUntrusted(c.text), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace nemiro
