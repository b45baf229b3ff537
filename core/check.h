#pragma once

// What is wrong with a line of a data file: what the window skips without a word, or shows
// other than the user meant. The main view stays silent; the record list and the
// command-line check show these.

#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"

namespace nemiro {

// A Japanese message (UTF-8) for the first thing wrong with the line (CP932 bytes, no line
// end), or nothing for a sound record. An empty line is not a record and not a fault.
std::optional<std::string> CheckLine(Kind kind, std::string_view line);

// What makes a record's values no date (a year outside 1..9999, month 13, 31 April, a period
// ending before it starts): the first such thing CheckLine says of its line, or nothing. An
// export leaves out exactly these records, and says this as its reason.
std::optional<std::string> CheckRecordDates(const Record& record);

// A file saved by a UTF-8 editor by mistake, by ReadsAsUtf8's rule (core/cp932.h).
bool LooksLikeUtf8(std::string_view bytes);

}  // namespace nemiro
