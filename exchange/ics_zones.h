#pragma once

// Time zones. libical would look a TZID up itself: as a file under the zone folder, whatever
// the name holds, and through the file's VTIMEZONE, whose rules it expands without bound. So
// every zoned time is made UTC here, and libical gets no TZID to look up. Inside the exchange
// layer only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "exchange/ics_common.h"
#include "exchange/ics_scan.h"

namespace nemiro::ics {

// The zones one calendar's events name, each found once: the system's of that name, else the
// calendar's own VTIMEZONE of that TZID when its rules are yearly. `fileZones` counts the
// zones defined by the file that all calendars' Zones have taken, up to kMaxIcsFileZones.
class Zones {
public:
    Zones(std::string_view text, const CalendarPieces& calendar, size_t& fileZones)
        : text_(text), calendar_(calendar), fileZones_(fileZones) {}
    ~Zones();
    Zones(const Zones&) = delete;
    Zones& operator=(const Zones&) = delete;

    // The zone of a TZID, or why none can be used.
    const std::variant<icaltimezone*, std::string>& Find(const std::string& tzid);

private:
    std::variant<icaltimezone*, std::string> Look(const std::string& tzid);

    std::string_view text_;
    const CalendarPieces& calendar_;
    size_t& fileZones_;
    std::unordered_map<std::string, std::variant<icaltimezone*, std::string>> found_;
    std::vector<icaltimezone*> own_;
};

// The event's zoned times in UTC, and no TZID left anywhere in it; or why a time has no zone
// that can be used. A time out of range keeps its fields, floating, for the event's own checks.
std::optional<std::string> ResolveTimes(icalcomponent* component, Zones& zones);

}  // namespace nemiro::ics
