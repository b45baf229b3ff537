#pragma once

#include <filesystem>
#include <optional>

#include "core/records.h"

namespace nemiro {

// Appends the record to its kind's file, read at this moment. Lines that are records whose
// canonical line reads back as the same record are written canonically; every other line is
// kept byte for byte. The new line is last; every line ends with CR LF. Atomic (see
// ChangeDataFile): on failure the file is exactly as before. A missing file counts as empty.
std::optional<FileError> AppendRecord(const std::filesystem::path& folder, const Record& record);

}  // namespace nemiro
