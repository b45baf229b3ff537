#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/file_error.h"
#include "core/records.h"

namespace nemiro {

// One occurrence of one record that touches a date range.
struct Occurrence {
    Kind kind;
    size_t line = 0;         // the record's line in its kind's file, from 1
    Record record;           // as read (flag and text in the file's CP932 bytes)
    std::string text, flag;  // UTF-8, for display
    Date start, end;         // first and last day; equal for a single day or an anniversary
    // Anniversaries: years since the record's year (0 in its own year).
    std::optional<int32_t> years;
};

struct OccurrenceList {
    std::vector<Occurrence> occurrences;  // in date order (start), then kind, then line
    std::vector<FileError> errors;        // files that could not be read; they count as empty
};

// Every occurrence touching [first, last], periods that began before `first` included.
// Reads each file once and writes nothing.
//
// Yearly records recur in every year; a yearly period whose end comes before its start runs
// over the new year, as in the panes. A yearly record on 29 February falls on 28 February in
// a common year. A record whose date the calendar does not have (month 13, 31 April, day 0)
// and a dated period that ends before it starts touch no day and are left out. An anniversary
// before its own year has no years.
OccurrenceList ListOccurrences(const std::filesystem::path& folder, Date first, Date last);

// An occurrence without its record, for a caller that only shows it: its texts (UTF-8) are
// valid until `visit` returns.
struct OccurrenceView {
    Kind kind;
    size_t line = 0;
    std::string_view text, flag;
    Date start, end;
    std::optional<int32_t> years;
    size_t count = 0;  // how many occurrences are visited in all, for a caller that keeps them
};
// The occurrences ListOccurrences gives, in its order, one at a time and without a list of
// them; returns the files that could not be read.
std::vector<FileError> ForEachOccurrence(const std::filesystem::path& folder, Date first, Date last,
                                         const std::function<void(const OccurrenceView&)>& visit);

}  // namespace nemiro
