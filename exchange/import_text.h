#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nemiro {

// The largest file an import reads (a calendar, a holiday list): a calendar of a lifetime is a
// few MB, our own export of five full files about 17 MB; the limit keeps a mistaken or hostile
// file (a disk image, an endless stream) from taking the machine's memory.
inline constexpr size_t kMaxImportBytes = size_t(128) << 20;
inline constexpr const char* kMaxImportText = "128 MiB";

// A text from elsewhere (UTF-8) as a record's flag or text (CP932) that the file reads back
// as it is: line breaks and other control characters become blanks, a half-width comma a
// full-width one, leading blanks go, and enclosing quotes lose their first half-width quote
// to a full-width one. `unencodable` names the first character without a CP932 form.
struct ImportedText {
    std::string bytes;
    std::optional<std::string> unencodable;
};
ImportedText ImportText(std::string_view utf8);

// "「🍣」（U+1F363）" for a character, the way messages name it.
std::string NameCharacter(std::string_view utf8);

}  // namespace nemiro
