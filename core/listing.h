#pragma once

// A data file as the record list shows it: every line, whether or not it is a record.

#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/edit.h"
#include "core/file_error.h"
#include "core/records.h"

namespace nemiro {

struct FileLine {
    ListedLine line;  // its number (from 1) and its bytes without the line end
    std::optional<Record> record;
    std::array<int32_t, 6> numbers{};  // the record's numeric fields, in field order
    // Date keys of the (start) date and of the end date; a yearly one is month * 100 + day.
    // A line that is no record sorts after every record.
    std::array<int64_t, 2> keys{INT64_MAX, INT64_MAX};
    // What CheckLine says of the line, once LineProblem has asked: a list of 16,383 lines
    // shows a few dozen, and checking them all would double the time it takes to open.
    mutable bool checked = false;
    mutable std::optional<std::string> problem;
};

struct FileListing {
    Kind kind = Kind::Memorial;
    std::string bytes;  // the file as listed; empty when it could not be read
    std::optional<FileError> error;
    std::vector<FileLine> lines;
};

// What the line check says of a listed line of the kind, or nothing for a sound record.
const std::optional<std::string>& LineProblem(Kind kind, const FileLine& line);

// The lines of `bytes`, a file of the kind.
FileListing ListBytes(Kind kind, std::string bytes);

// The kind's file in `folder`, read at this moment; on failure no lines and the error.
FileListing ListFile(const std::filesystem::path& folder, Kind kind);

// The file listed anew when it is no longer the one `listed` shows (other bytes, or another
// failure); nothing when it still is. The bytes themselves are compared: a change within the
// file system's time resolution that keeps the size (a digit typed over another) shows in
// nothing else.
std::optional<FileListing> ListFileIfChanged(const std::filesystem::path& folder,
                                             const FileListing& listed);

// The line of `listing` with the bytes of `line` nearest to where `line` was (its index), when
// the file still holds it: where a line went after the file was changed elsewhere.
std::optional<size_t> NearestSameLine(const FileListing& listing, const ListedLine& line);

}  // namespace nemiro
