#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file_error.h"
#include "core/kinds.h"

namespace nemiro {

// "MEMORIAL.DAT", "EVENT1.DAT", "EVENT2.DAT", "SCHE1.DAT", "SCHE2.DAT".
const char* FileName(Kind kind);

// "MEMORIAL" for MEMORIAL.DAT: the kind's name in other files (a calendar's, the sync state),
// and the kind of such a name.
std::string_view KindName(Kind kind);
std::optional<Kind> KindFromName(std::string_view name);

// Numeric fields of a kind (3, 4, 2, 6, 3) and whether it has a flag (the period kinds).
int NumericFieldCount(Kind kind);
bool HasFlag(Kind kind);

// Flag and text hold the bytes of the file (CP932), not decoded text: a record read and
// written back is then the same bytes, whatever the file held.
struct Anniversary {
    int32_t year = 0, month = 0, day = 0;
    std::string text;
    bool operator==(const Anniversary&) const = default;
};
struct YearlyPeriod {
    int32_t startMonth = 0, startDay = 0, endMonth = 0, endDay = 0;
    std::string flag, text;
    bool operator==(const YearlyPeriod&) const = default;
};
struct YearlyDay {
    int32_t month = 0, day = 0;
    std::string text;
    bool operator==(const YearlyDay&) const = default;
};
struct DatedPeriod {
    int32_t startYear = 0, startMonth = 0, startDay = 0, endYear = 0, endMonth = 0, endDay = 0;
    std::string flag, text;
    bool operator==(const DatedPeriod&) const = default;
};
struct DatedDay {
    int32_t year = 0, month = 0, day = 0;
    std::string text;
    bool operator==(const DatedDay&) const = default;
};

// One alternative per row of kKinds, in the same order.
using Record = std::variant<Anniversary, YearlyPeriod, YearlyDay, DatedPeriod, DatedDay>;
static_assert(std::variant_size_v<Record> == kKinds.size());

Kind KindOf(const Record& record);

std::filesystem::path DataFilePath(const std::filesystem::path& folder, Kind kind);

// The whole file; a missing file is an error (ENOENT), an empty one is not. Anything that is
// not a regular file (a FIFO, a device, a folder) is refused without being read or waited on.
// A file of more than `maxBytes` is refused (EFBIG) before any of it is read, and memory that
// runs out while reading is an error (ENOMEM), not an exception.
struct FileBytes {
    std::string bytes;
    std::optional<FileError> error;
};
inline constexpr size_t kAnySize = SIZE_MAX;
FileBytes ReadFileBytes(const std::filesystem::path& file, size_t maxBytes = kAnySize);
// The same into `bytes`, whose memory is reused when it is large enough.
std::optional<FileError> ReadFileInto(const std::filesystem::path& file, std::string& bytes,
                                      size_t maxBytes = kAnySize);

// Calls `take` with each line without its line end (CR LF or a lone LF) and with that end
// (empty for a last line without one); a line end at the very end gives no empty line after it.
template <class Take>
void ForEachLineWithEnd(std::string_view bytes, Take take) {
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        const size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
        if (end == std::string_view::npos) {
            end = bytes.size();
        } else if (end > start && bytes[end - 1] == '\r') {
            --end;
        }
        take(bytes.substr(start, end - start), bytes.substr(end, next - end));
        start = next;
    }
}

// The same without the line ends.
template <class Take>
void ForEachLine(std::string_view bytes, Take take) {
    ForEachLineWithEnd(bytes, [&take](std::string_view line, std::string_view) { take(line); });
}

std::vector<std::string_view> SplitLines(std::string_view bytes);

// One line's fields, viewed in place. numbers[0..NumericFieldCount) are set; flag is empty
// for kinds without one. Quotes and leading blanks of flag and text are already removed.
struct LineFields {
    std::array<int32_t, 6> numbers{};
    std::string_view flag;
    std::string_view text;
};
// A record's fields in its kind's line order (flag and text viewed in the record), and a record
// of the kind made from them.
LineFields FieldsOf(const Record& record);
Record MakeRecord(Kind kind, const LineFields& fields);

// False when the line is not a record of that kind (too few fields, a bad number).
bool ParseLineFields(Kind kind, std::string_view line, LineFields& out);

// One numeric field (no comma in it) as the reader takes it, or nothing when it is none.
std::optional<int32_t> ParseNumberField(std::string_view field);

template <class R>
std::optional<R> ParseRecordLine(std::string_view line);
std::optional<Record> ParseRecordLine(Kind kind, std::string_view line);

template <class R>
struct ReadResult {
    std::vector<R> records;
    std::optional<FileError> error;
};
// Every line of the kind's file that is a record, in file order; other lines are skipped.
template <class R>
ReadResult<R> ReadRecords(const std::filesystem::path& folder);

// Canonical number texts: a year as the last 4 characters of its decimal text (" 96",
// "1945"), a month or day as the last 2 of a blank and its decimal text (" 8", "-3").
std::string FormatYear(int64_t year);
std::string FormatMonthDay(int64_t value);

// The canonical line (CP932 bytes, no line end).
std::string FormatRecordLine(const Record& record);

}  // namespace nemiro
