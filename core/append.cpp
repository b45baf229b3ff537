#include "core/append.h"

#include <system_error>

#include "core/cp932.h"

namespace nemiro {

std::optional<FileError> AppendRecord(const std::filesystem::path& folder, const Record& record) {
    const Kind kind = KindOf(record);
    const std::filesystem::path path = DataFilePath(folder, kind);
    FileBytes file = ReadFileBytes(path);
    if (file.error) {
        // A file deleted by hand while the program runs counts as empty; any other failure
        // to read it stops the save before anything is written.
        std::error_code probe;
        if (std::filesystem::symlink_status(path, probe).type() !=
            std::filesystem::file_type::not_found) {
            return file.error;
        }
        file.bytes.clear();
    }
    const bool fileIsValid = IsValidCp932(file.bytes);

    std::vector<std::string> lines;
    const std::vector<std::string_view> oldLines = SplitLines(file.bytes);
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
    return WriteRecords(folder, kind, lines);
}

}  // namespace nemiro
