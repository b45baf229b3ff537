#pragma once

// A server's events as the files see them, and our changes to them: an update changes only what
// Nemiro owns (the dates, the flag, the text) and keeps everything else an event holds (times of
// day, zones, alarms, notes, locations, its first year).

#include <ctime>
#include <optional>
#include <string>

#include "core/records.h"

namespace nemiro::sync {

// One calendar object resource; anything larger is no event a file could hold.
inline constexpr size_t kMaxResourceBytes = size_t(1) << 20;

struct ServerEvent {
    std::string href, etag, text;
    std::string uid;               // the event's UID, or its href when it has none
    std::optional<Record> record;  // when a file can hold it
    bool cancelled = false;
    // Of an event no file can hold: its summary and why (as an import would say), for the
    // messages. May quote the server: escape before showing.
    std::string summary, whyNot;
    bool Holdable() const { return record && !cancelled; }
};
// A text larger than kMaxResourceBytes or beyond ImportIcs's limits holds no event.
ServerEvent ReadServerEvent(std::string href, std::string etag, std::string text);

// A calendar object of one new event for the record; nothing when the record is no date
// (month 13, ...) or would not come back through an import as itself.
std::optional<std::string> NewEvent(const Record& record, const std::string& uid, std::time_t now);

// The server's calendar object with its event changed to hold `record`: its text, flag and
// kind ours, DTSTAMP `now` and SEQUENCE one higher (INT32_MAX stays). A timed event keeps its
// times of day, zone and DTEND or DURATION, moved by the days its start and last day moved; a
// yearly event keeps its first year (29 February takes the next leap year); an all-day event
// gets an export's dates, but for that first year. Where its times cannot be kept the event
// gets an export's dates and keeps the rest. Nothing when the text holds no event to change or
// the result would not read back (ReadServerEvent) as exactly `record`: the caller then sends
// NewEvent's under the same UID.
std::optional<std::string> UpdatedEvent(const std::string& serverText, const Record& record,
                                        std::time_t now);

}  // namespace nemiro::sync
