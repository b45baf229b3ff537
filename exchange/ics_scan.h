#pragma once

// The file before libical sees any of it: its lines, its limits and where its components lie.
// Inside the exchange layer only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exchange/ics_common.h"

namespace nemiro::ics {

// A component's lines: from the start of its BEGIN line to the end of its END line.
struct Piece {
    size_t begin = 0, end = 0;
    size_t line = 0;  // of its BEGIN
};
struct CalendarPieces {
    bool cancelNotice = false;  // METHOD:CANCEL
    std::vector<Piece> events;
    std::unordered_map<std::string, Piece> zones;  // VTIMEZONE by TZID, the first of each
};
struct Layout {
    std::vector<CalendarPieces> calendars;
    // By the events' order in the file: whether a later version of the same UID replaces it.
    std::vector<bool> replaced;
    std::optional<std::string> error;
    size_t errorLine = 0;
};

// One pass over the lines: the limits, the nesting and where each calendar's events and time
// zones lie. Components are nested as a calendar nests them, or the file is refused: anything
// else would leave events that no calendar holds, or that libical frees recursively.
Layout Scan(std::string_view text);

// One component, parsed from its own lines: libical never holds more than one event, and
// never sees a line longer than the limit. Nothing when libical completes no component.
Component ParsePiece(std::string_view text, const Piece& piece);

}  // namespace nemiro::ics
