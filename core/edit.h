#pragma once

// Corrections and deletions of single lines, as the record list makes them: every line that
// is not changed is written back byte for byte, its line end included.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/file_error.h"
#include "core/records.h"

namespace nemiro {

// A line as it was listed: its number in the file (from 1) and its bytes without the line end.
struct ListedLine {
    size_t number = 0;
    std::string bytes;
    bool operator==(const ListedLine&) const = default;
};

// A listed line replaced by a record's canonical line, or deleted when there is no record.
struct LineChange {
    ListedLine line;
    std::optional<Record> replacement;
};

struct EditResult {
    std::optional<FileError> error;
    // A listed line no longer holds the bytes it was listed with: nothing was written.
    bool changedOutside = false;
};

// Applies the changes in one locked, atomic save. A replaced line ends with CR LF; every
// other line keeps its bytes and its own line end (CR LF, LF, or none for a last line).
EditResult ChangeLines(const std::filesystem::path& folder, Kind kind,
                       const std::vector<LineChange>& changes);

// The dated records of a SCHE1.DAT or SCHE2.DAT whose day, or whose period's end, is before
// today; none for the other kinds.
std::vector<ListedLine> PastSchedules(Kind kind, std::string_view bytes, Date today);

}  // namespace nemiro
