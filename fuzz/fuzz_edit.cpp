// The file's bytes, then after the last NUL byte the edits, two bytes each (what, where):
// delete a line, insert one, change one. The saved file must read back as the edited text,
// and every line the edit left alone must keep its bytes and its line end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/check.h"
#include "core/cp932.h"
#include "core/edit.h"
#include "core/records.h"

namespace {

using namespace nemiro;

struct Piece {
    std::string_view content, end;
};

std::vector<Piece> Pieces(std::string_view bytes) {
    std::vector<Piece> pieces;
    ForEachLineWithEnd(bytes, [&](std::string_view content, std::string_view end) {
        pieces.push_back({content, end});
    });
    return pieces;
}

// The text of CP932 bytes as EditText makes it.
std::vector<std::string> Cp932Lines(std::string_view bytes) {
    std::string text;
    ForEachLine(bytes, [&](std::string_view line) { text.append(DecodeCp932(line)).append("\n"); });
    std::vector<std::string> lines;
    ForEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

// How many lines of the result are lines of the original, bytes and end, each original line
// used once (a last line without an end may have gained CR LF). Not in order: a line equal to
// one the user moved, or to a twin of a deleted one, takes that line's bytes.
size_t KeptInBytes(const std::vector<Piece>& original, const std::vector<Piece>& result) {
    std::map<std::pair<std::string_view, std::string_view>, size_t> left;
    for (const Piece& piece : original) {
        ++left[{piece.content, piece.end}];
    }
    size_t kept = 0;
    for (const Piece& piece : result) {
        for (std::string_view end : {piece.end, std::string_view()}) {
            if (end.empty() && piece.end != "\r\n" && !piece.end.empty()) {
                continue;
            }
            if (size_t& count = left[{piece.content, end}]; count > 0) {
                --count;
                ++kept;
                break;
            }
        }
    }
    return kept;
}

// Makes the edits of `ops` (delete, insert, change) on the text's lines; `touched` says of each
// line whether it is no longer the file's own. Gives how many of the file's lines are untouched.
size_t MakeEdits(std::string_view ops, std::vector<std::string>& lines,
                 std::vector<bool>& touched) {
    size_t untouched = lines.size();
    for (size_t i = 0; i + 1 < ops.size(); i += 2) {
        const auto what = static_cast<unsigned char>(ops[i]) % 3;
        const auto where = static_cast<unsigned char>(ops[i + 1]);
        if (what == 1) {
            const size_t at = where % (lines.size() + 1);
            lines.insert(lines.begin() + long(at),
                         std::string("2000, 1, 1,新しい行").append(std::to_string(i)).append("\n"));
            touched.insert(touched.begin() + long(at), true);
        } else if (!lines.empty()) {
            const size_t at = where % lines.size();
            untouched -= touched[at] ? 0 : 1;
            if (what == 0) {
                lines.erase(lines.begin() + long(at));
                touched.erase(touched.begin() + long(at));
            } else {
                std::string& line = lines[at];
                line.resize(line.size() - (line.ends_with("\r\n") ? 2 : 1));
                line.append("改\n");
                touched[at] = true;
            }
        }
    }
    return untouched;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.rfind('\0');
    const std::string_view file = input.substr(0, split);
    const std::string_view ops =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const std::vector<Piece> original = Pieces(file);
    if (original.size() > 400 || ops.size() > 64) {
        return 0;  // edits beyond these add nothing
    }

    // The text's lines with their ends, as an editor keeps what it is not asked to change
    // (a CR before the LF included).
    std::vector<std::string> lines;
    ForEachLineWithEnd(EditText(file), [&](std::string_view content, std::string_view end) {
        lines.emplace_back(std::string(content).append(end));
    });
    if (lines.size() != original.size()) {
        std::abort();  // one line of text per line of the file
    }
    std::vector<bool> touched(lines.size(), false);  // per current line: not the file's own
    const size_t untouched = MakeEdits(ops, lines, touched);
    std::string text;
    for (const std::string& line : lines) {
        text.append(line);
    }
    std::vector<std::string> textLines;
    ForEachLine(text, [&](std::string_view line) { textLines.emplace_back(line); });

    const EditedFile result = EditedBytes(file, text);
    if (result.unencodable) {
        // Only a changed line can hold one (U+FFFD of an invalid byte, say), or any line of
        // a file saved as UTF-8, which is converted whole.
        if (result.line == 0 || result.line > lines.size() ||
            (!touched[result.line - 1] && !LooksLikeUtf8(file)) ||
            !EncodeCp932(textLines[result.line - 1]).unencodable || !result.bytes.empty()) {
            std::abort();
        }
        return 0;
    }
    // Of each line, whether the edit wrote it: all but the kept ones.
    if (result.isNew.size() != lines.size() ||
        size_t(std::count(result.isNew.begin(), result.isNew.end(), false)) != result.kept) {
        std::abort();
    }
    if (LooksLikeUtf8(file)) {
        // Converted whole: nothing kept, one line per line.
        if (result.kept != 0 || Pieces(result.bytes).size() != lines.size()) {
            std::abort();
        }
        return 0;
    }
    if (Cp932Lines(result.bytes) != textLines) {
        std::abort();  // the file reads back as what the user typed
    }
    if (result.kept < untouched || KeptInBytes(original, Pieces(result.bytes)) < result.kept) {
        std::abort();
    }
    if (ops.empty() && result.bytes != file) {
        std::abort();
    }
    return 0;
}
