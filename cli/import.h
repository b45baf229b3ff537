#pragma once

// Shared by the commands that write files: the import commands and export-ics.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/file_error.h"
#include "core/records.h"

namespace nemiro::cli {

// Adds the records to their files, one save per file, leaving out those a file holds
// already, and tells what was (or, in a dry run, would be) added. `skipped` counts the
// entries of the source that gave no record; any of them, and any record that could not be
// added because its file could not be read or written, makes the status 1. With `today`, the
// summary also says how many of the single days added lie before it.
int AddAll(const std::filesystem::path& folder, const std::vector<Record>& records, bool dryRun,
           size_t skipped, std::ostream& out, std::ostream& err,
           std::optional<Date> today = std::nullopt);

}  // namespace nemiro::cli
