#include "core/edit.h"

#include <cstdint>

#include "core/check.h"
#include "core/cp932.h"
#include "core/match.h"
#include "core/save.h"

namespace nemiro {

namespace {

// Both views point into the file's bytes, which must outlive the lines.
struct LineWithEnd {
    std::string_view content;
    std::string_view end;  // "\r\n", "\n", or empty for a last line without one
};

}  // namespace

std::string EditText(std::string_view fileBytes) {
    // Decided once for the whole file, so that no line is read in a different encoding from its
    // neighbours.
    const bool utf8 = LooksLikeUtf8(fileBytes);
    std::string text;
    ForEachLine(fileBytes, [&](std::string_view line) {
        text.append(utf8 ? std::string(line) : DecodeCp932(line)).append("\n");
    });
    return text;
}

EditedFile EditedBytes(std::string_view fileBytes, std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte order mark some editors write
    }
    std::vector<LineWithEnd> original;
    ForEachLineWithEnd(fileBytes, [&original](std::string_view content, std::string_view end) {
        original.push_back({content, end});
    });
    const std::string given = EditText(fileBytes);
    const std::vector<std::string_view> edited = SplitLines(text);
    // A file saved as UTF-8 keeps nothing: its lines are what the edit puts right.
    const std::vector<LineMatch> match = LooksLikeUtf8(fileBytes)
                                             ? std::vector<LineMatch>(edited.size())
                                             : MatchLines(SplitLines(given), edited, std::nullopt);
    EditedFile result;
    result.isNew.reserve(edited.size());
    std::string bytes;
    bytes.reserve(fileBytes.size() + text.size() / 4);
    for (size_t i = 0; i < edited.size(); ++i) {
        result.isNew.push_back(!match[i].same);
        if (match[i].same) {
            const LineWithEnd& line = original[match[i].base];
            // Only the file's last line can lack an end; it needs one when lines follow.
            const bool last = i + 1 == edited.size();
            bytes.append(line.content).append(line.end.empty() && !last ? "\r\n" : line.end);
            ++result.kept;
            continue;
        }
        EncodeResult encoded = EncodeCp932(edited[i]);
        if (encoded.unencodable) {
            result.line = i + 1;
            result.unencodable = std::move(encoded.unencodable);
            result.kept = 0;
            result.isNew.clear();
            return result;
        }
        bytes.append(encoded.bytes).append("\r\n");
    }
    result.bytes = std::move(bytes);
    return result;
}

std::optional<std::string> ChangedBytes(std::string_view current,
                                        const std::vector<LineChange>& changes) {
    std::vector<LineWithEnd> lines;
    ForEachLineWithEnd(current, [&lines](std::string_view content, std::string_view end) {
        lines.push_back({content, end});
    });
    std::vector<const LineChange*> changeOf(lines.size(), nullptr);
    for (const LineChange& change : changes) {
        const size_t index = change.line.number - 1;
        if (change.line.number == 0 || index >= lines.size() ||
            lines[index].content != change.line.bytes || changeOf[index] != nullptr) {
            return std::nullopt;
        }
        changeOf[index] = &change;
    }
    std::string bytes;
    bytes.reserve(current.size() + 64);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (changeOf[i] == nullptr) {
            bytes.append(lines[i].content).append(lines[i].end);
        } else if (changeOf[i]->replacement) {
            bytes.append(FormatRecordLine(*changeOf[i]->replacement)).append("\r\n");
        }
    }
    return bytes;
}

EditResult ChangeLines(const std::filesystem::path& folder, Kind kind,
                       const std::vector<LineChange>& changes) {
    EditResult result;
    result.error = ChangeDataFile(folder, kind, [&](std::string_view current) {
        std::optional<std::string> bytes = ChangedBytes(current, changes);
        result.changedOutside = !bytes;
        return bytes;
    });
    return result;
}

std::vector<ListedLine> PastSchedules(Kind kind, std::string_view bytes, Date today) {
    std::vector<ListedLine> past;
    const KindInfo& info = InfoOf(kind);
    if (info.recursYearly) {
        return past;
    }
    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    // The end of a period, the day of a single one.
    const DateFields& last = info.end;
    size_t number = 0;
    LineFields fields;
    ForEachLine(bytes, [&](std::string_view line) {
        // Counted before parsing, so that lines which are no record still take a number and
        // ChangeLines finds the same line.
        ++number;
        if (ParseLineFields(kind, line, fields)) {
            const auto& n = fields.numbers;
            // Strictly before: with today at 20240601, an entry ending on 20240531 is past and one
            // ending today is not.
            if (DateKey(n[size_t(last.year)], n[size_t(last.month)], n[size_t(last.day)]) <
                todayKey) {
                past.push_back({number, std::string(line)});
            }
        }
    });
    return past;
}

}  // namespace nemiro
