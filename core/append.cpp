#include "core/append.h"

#include <unordered_map>

#include "core/check.h"
#include "core/cp932.h"
#include "core/save.h"

namespace nemiro {

std::vector<std::string> SavedLines(Kind kind, std::string_view current) {
    const bool fileIsValid = IsValidCp932(current);
    std::vector<std::string> lines;
    const std::vector<std::string_view> oldLines = SplitLines(current);
    lines.reserve(oldLines.size() + 1);
    for (std::string_view line : oldLines) {
        // Only a line that survives the round trip unchanged in value may be rewritten; all
        // else is kept as it stands, so that a save never loses what a hand edit put there.
        std::optional<Record> parsed = ParseRecordLine(kind, line);
        if (parsed && (fileIsValid || IsValidCp932(line))) {
            std::string canonical = FormatRecordLine(*parsed);
            if (ParseRecordLine(kind, canonical) == parsed) {
                lines.push_back(std::move(canonical));
                continue;
            }
        }
        lines.emplace_back(line);
    }
    return lines;
}

std::optional<FileError> AppendRecord(const std::filesystem::path& folder, const Record& record) {
    return AppendRecords(folder, KindOf(record), {record}).error;
}

std::vector<bool> RecordsToAdd(const std::vector<std::string>& saved,
                               const std::vector<Record>& records) {
    std::unordered_map<std::string_view, size_t> present;
    for (const std::string& line : saved) {
        ++present[line];
    }
    std::vector<bool> add;
    add.reserve(records.size());
    for (const Record& record : records) {
        auto found = present.find(FormatRecordLine(record));
        const bool there = found != present.end() && found->second > 0;
        if (there) {
            --found->second;
        }
        add.push_back(!there);
    }
    return add;
}

AppendResult AppendRecords(const std::filesystem::path& folder, Kind kind,
                           const std::vector<Record>& records, Duplicates duplicates) {
    AppendResult result;
    std::vector<bool> added;
    bool utf8 = false;
    result.error = ChangeDataFile(folder, kind, [&](std::string_view current) {
        if (duplicates == Duplicates::Skip && LooksLikeUtf8(current)) {
            utf8 = true;
            return std::optional<std::string>();
        }
        std::vector<std::string> lines = SavedLines(kind, current);
        added = duplicates == Duplicates::Skip ? RecordsToAdd(lines, records)
                                               : std::vector<bool>(records.size(), true);
        bool any = false;
        for (size_t i = 0; i < records.size(); ++i) {
            if (KindOf(records[i]) != kind) {
                added[i] = false;
            }
            if (added[i]) {
                lines.push_back(FormatRecordLine(records[i]));
                any = true;
            }
        }
        return any ? std::optional<std::string>(JoinLines(lines)) : std::nullopt;
    });
    if (utf8) {
        result.error = FileError{FileOp::Write, DataFilePath(folder, kind).string(), kSavedAsUtf8};
    }
    result.added = result.error ? std::vector<bool>(records.size(), false) : std::move(added);
    return result;
}

}  // namespace nemiro
