#pragma once

// Records to and from iCalendar (RFC 5545), all-day events.

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace nemiro {

// Who an event is to a calendar that already holds it: its UID, when it last changed
// (DTSTAMP) and how many times it has changed (SEQUENCE).
struct EventIdentity {
    std::string uid;
    std::time_t stamp = 0;
    int sequence = 0;
};

// A record and the line of its file it came from (from 1), with the identity it already has
// elsewhere, if any.
struct SourceRecord {
    Record record;
    size_t line = 0;
    std::optional<EventIdentity> identity = std::nullopt;
};

// Yearly days start in this year, a leap one, so that 29 February is a date. Yearly periods
// lie in it only when they start or end on 29 February, else in the common year after it
// (starting in its December when they run over the new year; see SpanOf). Fixed, so that
// exports of unchanged records are identical.
inline constexpr int kFirstYearOfYearlyEvents = 2000;

// Each event's UID is made from its kind, a hash of its canonical line and how many identical
// lines of the same file came before it: unchanged records keep their UIDs whatever else
// changes in the files, and identical lines get distinct ones.
std::string EventUid(Kind kind, std::string_view canonicalLine, size_t occurrence);

struct IcsExport {
    std::string text;  // the iCalendar file, CR LF line ends
    // Records that would not come back through ImportIcs as themselves: not a date (month 13,
    // year 0, a period ending before it starts, an end on 9999-12-31), or a flag or text with
    // control characters, bytes that are not CP932 or a tab at its end.
    std::vector<SourceRecord> leftOut;
};
// The DTSTAMP of an event without an identity: its UID is made from its content, so the event
// of that UID never changes, and a fixed stamp keeps the export of unchanged records identical
// whenever it is made. 2000-01-01T00:00:00Z.
inline constexpr std::time_t kStampWithoutIdentity = 946684800;

// Events without an identity take EventUid's, kStampWithoutIdentity and SEQUENCE 0.
IcsExport ExportIcs(const std::vector<SourceRecord>& records);

// An event that did not become a record: its summary, its start (YYYY-MM-DD, or empty) and
// why, in Japanese.
struct IcsSkip {
    std::string summary;
    std::string start;
    std::string reason;
};
struct IcsImport {
    std::vector<Record> records;  // in the file's order
    std::vector<IcsSkip> skipped;
    std::optional<std::string> error;  // not an iCalendar file at all
};
// Timed events take their local date from the process's time zone.
IcsImport ImportIcs(std::string_view text);

}  // namespace nemiro
