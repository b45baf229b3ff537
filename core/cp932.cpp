#include "core/cp932.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "core/text.h"

namespace nemiro {

namespace {

// One open conversion per direction and thread; iconv_open is costly next to a short line.
struct Converter {
    iconv_t cd;
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Converter() {
        if (cd != iconv_t(-1)) {
            iconv_close(cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
};

iconv_t FromCp932() {
    thread_local Converter converter("UTF-8", "CP932");
    iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
    return converter.cd;
}

iconv_t ToCp932() {
    thread_local Converter converter("CP932", "UTF-8");
    iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
    return converter.cd;
}

bool IsLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool IsTrailByte(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool Decodes(std::string_view bytes) {
    iconv_t cd = FromCp932();
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char out[8];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    return iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1);
}

// Which bytes and byte pairs iconv decodes, asked once: checking a whole file through iconv
// costs more than the rest of a save together.
struct ValidityTable {
    std::bitset<256> single;
    std::bitset<65536> pair;
};

const ValidityTable& Validity() {
    static const ValidityTable table = [] {
        ValidityTable t;
        for (int b = 0; b < 256; ++b) {
            if (IsLeadByte(static_cast<unsigned char>(b))) {
                for (int trail = 0x40; trail <= 0xFC; ++trail) {
                    const char pair[] = {char(b), char(trail)};
                    t.pair[size_t(b << 8 | trail)] = Decodes({pair, 2});
                }
            } else {
                const char single = char(b);
                t.single[size_t(b)] = Decodes({&single, 1});
            }
        }
        return t;
    }();
    return table;
}

// An invalid sequence costs one U+FFFD per byte, except a lead byte followed by a byte of the
// trail range whose pair has no character: the pair is one U+FFFD, as it is one character cell.
std::string DecodeByIconv(std::string_view bytes) {
    iconv_t cd = FromCp932();
    std::string out(bytes.size() * 3, '\0');  // no CP932 byte grows beyond 3 UTF-8 bytes
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1)) {
            break;
        }
        const auto lead = static_cast<unsigned char>(in[0]);
        const size_t skip =
            IsLeadByte(lead) && inLeft >= 2 && IsTrailByte(static_cast<unsigned char>(in[1])) ? 2
                                                                                              : 1;
        in += skip;
        inLeft -= skip;
        for (char c : std::string_view("\xEF\xBF\xBD")) {
            *outPtr++ = c;
        }
        outLeft -= 3;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(size_t(outPtr - out.data()));
    return out;
}

// What iconv makes of one byte or one pair, asked the first time the bytes come: a call of
// iconv for each text costs more than all the rest of listing a month. The conversion keeps no
// state between characters, so a text decodes as its characters one after another.
struct Character {
    enum State : uint8_t { Unasked, Decoded, Lead, Refused };
    State state = Unasked;
    uint8_t size = 0;
    char utf8[6] = {};
};

Character Ask(std::string_view bytes) {
    iconv_t cd = FromCp932();
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    Character c;
    char* outPtr = c.utf8;
    size_t outLeft = sizeof c.utf8;
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1) && inLeft == 0) {
        c.state = Character::Decoded;
        c.size = uint8_t(outPtr - c.utf8);
    } else {
        // A lone lead byte is incomplete rather than invalid.
        c.state = bytes.size() == 1 && errno == EINVAL ? Character::Lead : Character::Refused;
    }
    return c;
}

// Per thread, as the conversion is; pairs in blocks by lead byte, made when first used.
class CharacterCache {
public:
    // The character that starts at `p` (before `end`) and its length in bytes.
    const Character& At(const char* p, const char* end, size_t& length) {
        const auto lead = static_cast<unsigned char>(*p);
        // A pair asked before: most characters of a Japanese text.
        if (const auto& block = pairs_[lead]; block && end - p >= 2) {
            const Character& pair = (*block)[static_cast<unsigned char>(p[1])];
            if (pair.state == Character::Decoded) {
                length = 2;
                return pair;
            }
        }
        Character& c = single_[lead];
        length = 1;
        if (c.state == Character::Decoded) {
            return c;
        }
        if (c.state == Character::Unasked) {
            c = Ask({p, 1});
        }
        if (c.state != Character::Lead || end - p < 2) {
            return c;
        }
        auto& block = pairs_[lead];
        if (!block) {
            block = std::make_unique<std::array<Character, 256>>();
        }
        Character& pair = (*block)[static_cast<unsigned char>(p[1])];
        if (pair.state == Character::Unasked) {
            pair = Ask({p, 2});
        }
        length = 2;
        return pair;
    }

private:
    std::array<Character, 256> single_;
    std::array<std::unique_ptr<std::array<Character, 256>>, 256> pairs_;
};

}  // namespace

// Texts with a byte iconv refuses are left to DecodeByIconv and its replacement rules. The
// characters go through a buffer on the stack, appended a block at a time: a text grown by its
// largest size and cut back would be written twice.
void AppendCp932Text(std::string& text, std::string_view bytes) {
    thread_local CharacterCache cache;
    const size_t at = text.size();
    char buffer[512];
    char* to = buffer;
    const char* end = bytes.data() + bytes.size();
    size_t length = 0;
    for (const char* p = bytes.data(); p < end; p += length) {
        if (to > buffer + sizeof buffer - sizeof Character::utf8) {
            text.append(buffer, size_t(to - buffer));
            to = buffer;
        }
        // ASCII is itself in CP932.
        if (static_cast<unsigned char>(*p) < 0x80) {
            *to++ = *p;
            length = 1;
            continue;
        }
        const Character& c = cache.At(p, end, length);
        if (c.state != Character::Decoded) {
            text.resize(at);
            text.append(DecodeByIconv(bytes));
            return;
        }
        // All of its bytes, of which the first `size` count: one copy of a fixed size.
        std::copy(std::begin(c.utf8), std::end(c.utf8), to);
        to += c.size;
    }
    text.append(buffer, size_t(to - buffer));
}

std::string DecodeCp932(std::string_view bytes) {
    if (IsAscii(bytes)) {
        return std::string(bytes);
    }
    std::string text;
    AppendCp932Text(text, bytes);
    return text;
}

namespace {

// Characters in CP932 bytes made by iconv: a lead byte starts a pair.
size_t Cp932CharacterCount(std::string_view bytes) {
    size_t count = 0;
    for (size_t i = 0; i < bytes.size(); ++i, ++count) {
        if (IsLeadByte(static_cast<unsigned char>(bytes[i]))) {
            ++i;
        }
    }
    return count;
}

size_t Utf8CharacterCount(std::string_view utf8) {
    return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool Convert(std::string_view utf8, std::string& out, size_t& failedAt) {
    iconv_t cd = ToCp932();
    out.assign(utf8.size(), '\0');  // no UTF-8 character grows in CP932
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const bool done = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1);
    failedAt = size_t(in - utf8.data());
    out.resize(size_t(outPtr - out.data()));
    return done;
}

}  // namespace

// iconv drops some characters without an error (the tag characters U+E0000..U+E007F): a text
// that loses a character on the way is refused with that character, as one without a form is.
// Look-alikes (U+301C as the full-width tilde) keep their character count and pass.
EncodeResult EncodeCp932(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return {std::string(utf8), std::nullopt};
    }
    std::string out;
    size_t failedAt = 0;
    if (!Convert(utf8, out, failedAt)) {
        const std::string_view rest = utf8.substr(failedAt);
        return {{}, std::string(rest.substr(0, Utf8SequenceLength(rest)))};
    }
    if (Cp932CharacterCount(out) != Utf8CharacterCount(utf8)) {
        std::string one;
        for (size_t i = 0; i < utf8.size();) {
            const std::string_view character = utf8.substr(i, Utf8SequenceLength(utf8.substr(i)));
            if (Convert(character, one, failedAt) && one.empty()) {
                return {{}, std::string(character)};
            }
            i += character.size();
        }
    }
    return {std::move(out), std::nullopt};
}

size_t FirstInvalidCp932(std::string_view bytes) {
    if (IsAscii(bytes)) {
        return std::string_view::npos;
    }
    const ValidityTable& table = Validity();
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (table.single[b]) {
            ++i;
        } else if (i + 1 < bytes.size() &&
                   table.pair[size_t(b << 8 | static_cast<unsigned char>(bytes[i + 1]))]) {
            i += 2;
        } else {
            return i;
        }
    }
    return std::string_view::npos;
}

bool IsValidCp932(std::string_view bytes) {
    return FirstInvalidCp932(bytes) == std::string_view::npos;
}

bool ReadsAsUtf8(std::string_view bytes) {
    bool beyondAscii = false, beyondTwoBytes = false;
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = Utf8SequenceLength(bytes.substr(i));
        if (length == 1 && static_cast<unsigned char>(bytes[i]) >= 0x80) {
            return false;
        }
        beyondAscii |= length > 1;
        beyondTwoBytes |= length > 2;
        i += length;
    }
    return beyondAscii && (beyondTwoBytes || !IsValidCp932(bytes));
}

}  // namespace nemiro
