#include "core/append.h"

#include "core/cp932.h"
#include "core/save.h"

namespace nemiro {

std::optional<FileError> AppendRecord(const std::filesystem::path& folder, const Record& record) {
    const Kind kind = KindOf(record);
    return ChangeDataFile(folder, kind, [&](std::string_view current) {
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
        lines.push_back(FormatRecordLine(record));
        return std::optional<std::string>(JoinLines(lines));
    });
}

}  // namespace nemiro
