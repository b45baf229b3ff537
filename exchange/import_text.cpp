#include "exchange/import_text.h"

#include <cstdint>
#include <cstdio>

#include "core/input.h"

namespace nemiro {

ImportedText ImportText(std::string_view utf8) {
    std::string text;
    text.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') {
            continue;  // CR LF is one line break
        }
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            text += ' ';
        } else if (byte == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            text += ' ';  // a C1 control
            ++i;
        } else if (byte == ',') {
            text += "，";
        } else {
            text += static_cast<char>(byte);
        }
    }
    // The reader drops leading blanks and one pair of enclosing quotes.
    text.erase(0, text.find_first_not_of(" \t"));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text.replace(0, 1, "＂");
    }
    TextInput input = ParseTextInput(text);
    if (input.error) {
        return {{}, input.error->character.empty() ? std::string(text) : input.error->character};
    }
    return {std::move(input.bytes), std::nullopt};
}

std::string NameCharacter(std::string_view utf8) {
    std::string name = "「" + std::string(utf8) + "」";
    if (utf8.empty()) {
        return name;
    }
    const auto lead = static_cast<unsigned char>(utf8[0]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (utf8.size() < length) {
        return name;
    }
    uint32_t codePoint = length == 1   ? lead
                         : length == 2 ? lead & 0x1F
                         : length == 3 ? lead & 0x0F
                                       : lead & 0x07;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(utf8[i]);
        if ((next & 0xC0) != 0x80) {
            return name;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(codePoint));
    return name + "（" + code + "）";
}

}  // namespace nemiro
