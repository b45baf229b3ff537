#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace nemiro {

// Appends the record to its kind's file, read at this moment. Lines that are records whose
// canonical line reads back as the same record are written canonically; every other line is
// kept byte for byte. The new line is last; every line ends with CR LF. Atomic (see
// ChangeDataFile): on failure the file is exactly as before. A missing file counts as empty.
std::optional<FileError> AppendRecord(const std::filesystem::path& folder, const Record& record);

// The file's lines as a save writes them back: records canonically where that keeps their
// value, every other line byte for byte.
std::vector<std::string> SavedLines(Kind kind, std::string_view current);

// Which of the records (all of the kind) a batch append adds to a file whose lines, as a save
// writes them, are `saved`: a record is left out when its canonical line is already there, as
// often as it is there, so that the same batch appended twice adds nothing the second time
// while identical records within one batch are all added to an empty file.
std::vector<bool> RecordsToAdd(const std::vector<std::string>& saved,
                               const std::vector<Record>& records);

// Skip is an import's: it also refuses a file saved as UTF-8 (kSavedAsUtf8), to which CP932
// lines would add a second encoding that no reader takes.
enum class Duplicates { Add, Skip };

struct AppendResult {
    std::optional<FileError> error;
    std::vector<bool> added;  // per record; all false on failure
};

// What appending the records to a file that holds `current` would do: which records it adds,
// the file's new bytes (nothing when nothing is added), or the reason it refuses the file. The
// save and an import's dry run both go by it.
struct AppendPlan {
    std::vector<bool> added;
    std::optional<std::string> bytes;
    std::optional<int> refusal;  // a FileError reason (kSavedAsUtf8)
};
AppendPlan PlanAppend(Kind kind, std::string_view current, const std::vector<Record>& records,
                      Duplicates duplicates);

// Appends the records, in order, to the kind's file in one save with AppendRecord's rules;
// with Duplicates::Skip those that RecordsToAdd leaves out are not added. Nothing to add
// writes nothing. Records of another kind are a programming error and are not added.
AppendResult AppendRecords(const std::filesystem::path& folder, Kind kind,
                           const std::vector<Record>& records,
                           Duplicates duplicates = Duplicates::Add);

}  // namespace nemiro
