#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nemiro {

// CP932 bytes to UTF-8; bytes that are not valid CP932 become U+FFFD.
std::string DecodeCp932(std::string_view bytes);
// The same appended to `text`, for a caller that decodes many texts into memory it keeps.
void AppendCp932Text(std::string& text, std::string_view bytes);

// UTF-8 to CP932. On failure `unencodable` holds the first character (UTF-8) that has no
// CP932 form (or the invalid UTF-8 bytes) and `bytes` is empty.
struct EncodeResult {
    std::string bytes;
    std::optional<std::string> unencodable;
};
EncodeResult EncodeCp932(std::string_view utf8);

// Whether DecodeCp932 would decode the bytes without a U+FFFD of its own making.
bool IsValidCp932(std::string_view bytes);
// The offset of the first byte that is not part of a CP932 character, or npos.
size_t FirstInvalidCp932(std::string_view bytes);

// Whether the bytes are UTF-8 on evidence that CP932 cannot explain: well-formed UTF-8 beyond
// ASCII that is either not CP932 at all or holds a character of three or four bytes. A
// two-byte UTF-8 character is also two half-width kana in CP932 (ﾐｽ is D0 BD, UTF-8's н), so
// such characters alone leave the bytes CP932; a three-byte one would need a second-level
// kanji followed by a half-width kana in a CP932 text that has no kana or first-level kanji
// (any of those is invalid UTF-8), while every kana and kanji in UTF-8 is one.
bool ReadsAsUtf8(std::string_view bytes);

}  // namespace nemiro
