#pragma once

// The government's list of national holidays: CSV in Shift-JIS, a header line, then lines
// such as "2027/1/1,元日".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace nemiro {

struct HolidaySkip {
    size_t line = 0;  // from 1
    std::string reason;
};
struct HolidaysImport {
    std::vector<Record> records;  // dated single days, in the file's order
    std::vector<HolidaySkip> skipped;
    // Not the list at all (no header line, UTF-16, no holiday in it): nothing is taken.
    std::optional<std::string> error;
};
// The bytes may also be UTF-8 (with or without a byte order mark), as some copies are. Lines
// may end with CR LF, LF or CR; fields may be quoted. A line with more than its two fields
// is skipped rather than taken with a name cut at a comma.
HolidaysImport ImportHolidays(std::string_view bytes);

}  // namespace nemiro
