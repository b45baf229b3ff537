#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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

// An occurrence without its record, for a caller that only shows it.
struct OccurrenceView {
    Kind kind;
    size_t line = 0;
    std::string_view text, flag;  // UTF-8
    Date start, end;
    std::optional<int32_t> years;
    size_t count = 0;  // how many occurrences are visited in all, for a caller that keeps them
};

// The occurrences ListOccurrences gives, read once and kept without a list of them, to be gone
// through as often as a caller needs: the month view marks its grid with them, then lists them.
class OccurrenceViews {
public:
    OccurrenceViews(const std::filesystem::path& folder, Date first, Date last);
    ~OccurrenceViews();

    // One at a time, in ListOccurrences' order; their texts are valid while this lives.
    void ForEach(const std::function<void(const OccurrenceView&)>& visit) const;
    // The files that could not be read; they count as empty.
    const std::vector<FileError>& Errors() const;

private:
    struct Hits;
    std::unique_ptr<Hits> hits_;
};

// The same gone through once, the texts valid until `visit` returns; returns the files that
// could not be read.
std::vector<FileError> ForEachOccurrence(const std::filesystem::path& folder, Date first, Date last,
                                         const std::function<void(const OccurrenceView&)>& visit);

}  // namespace nemiro
