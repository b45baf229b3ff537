#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nemiro {

// CP932 bytes to UTF-8; bytes that are not valid CP932 become U+FFFD.
std::string DecodeCp932(std::string_view bytes);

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

}  // namespace nemiro
