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

// The file's bytes with the changes made, or nothing when a listed line no longer holds the
// bytes it was listed with.
std::optional<std::string> ChangedBytes(std::string_view current,
                                        const std::vector<LineChange>& changes);

// Applies the changes in one locked, atomic save. A replaced line ends with CR LF; every
// other line keeps its bytes and its own line end (CR LF, LF, or none for a last line).
EditResult ChangeLines(const std::filesystem::path& folder, Kind kind,
                       const std::vector<LineChange>& changes);

// The text `nemiro-cli edit` gives an editor: the file's lines as UTF-8, each followed by LF.
// A file saved as UTF-8 by mistake is taken as it is, so that saving it puts it right.
std::string EditText(std::string_view fileBytes);

// The file's bytes after its EditText was edited into `text`. A line of the text equal to one
// of the file's is that line, wherever the user moved it (equal lines one to one, in order,
// the nearest ones paired where one side has more of them): it keeps its bytes and its line end, so
// that codes CP932 has twice, a CR before the CR LF or a lone LF survive; a new or changed line is
// CP932 with CR LF. A file saved as UTF-8 is converted whole. Fails on the first character without
// a CP932 form, naming it (UTF-8) and its line in the text (from 1).
struct EditedFile {
    std::string bytes;
    size_t line = 0;
    std::optional<std::string> unencodable;
    size_t kept = 0;  // lines that kept their bytes
    // Of each line of `bytes`, whether the edit wrote it (a new or changed line) rather than
    // kept it: every line of a file saved as UTF-8.
    std::vector<bool> isNew;
};
EditedFile EditedBytes(std::string_view fileBytes, std::string_view text);

// The dated records of a SCHE1.DAT or SCHE2.DAT whose day, or whose period's end, is before
// today; none for the other kinds.
std::vector<ListedLine> PastSchedules(Kind kind, std::string_view bytes, Date today);

}  // namespace nemiro
