#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nemiro {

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
