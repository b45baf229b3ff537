#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace nemiro {

// The sample lines written on a first start (UTF-8; written to the file in CP932).
const std::vector<std::string_view>& SampleLines(Kind kind);

// Afterwards the file exists, untouched or freshly written with its sample lines (whole, or
// not at all: see CreateNewFile). An existing file, even an empty one, is never touched. Any
// failure other than absence is returned.
std::optional<FileError> EnsureDataFile(const std::filesystem::path& folder, Kind kind);

}  // namespace nemiro
