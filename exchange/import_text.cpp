#include "exchange/import_text.h"

#include "core/input.h"
#include "core/text.h"

namespace nemiro {

ImportedText ImportText(std::string_view utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') {
            continue;  // CR LF is one line break
        }
        if (const size_t control = ControlCharacterLength(utf8, i)) {
            text += ' ';
            // The loop's own ++i takes the last byte, so a two-byte control character adds 1 here.
            i += control - 1;
        } else if (byte == ',') {
            text += "，";
        } else {
            text += static_cast<char>(byte);
        }
    }
    // The reader drops leading blanks and one pair of enclosing quotes.
    text.erase(0, text.find_first_not_of(" \t"));
    if (HasEnclosingQuotes(text)) {
        text.replace(0, 1, "＂");
    }
    TextInput input = ParseTextInput(text);
    if (input.error) {
        // When the error names no character, the whole rewritten text stands in for it.
        return {{}, input.error->character.empty() ? std::string(text) : input.error->character};
    }
    return {std::move(input.bytes), std::nullopt};
}

std::string NameCharacter(std::string_view utf8) {
    const std::string code = CodePointName(utf8);
    return "「" + std::string(utf8) + "」" + (code.empty() ? "" : "（" + code + "）");
}

}  // namespace nemiro
