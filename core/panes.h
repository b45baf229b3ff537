#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/records.h"

namespace nemiro {

inline constexpr int kMemorialLimit = 3;
inline constexpr int kContinueLimit = 5;
inline constexpr int kScheduleLimit = 10;

struct Panes {
    Date today;
    std::string memorial;             // Memorial, "記 念 日"
    std::string ongoing;              // Continue, "継 続 中"
    std::string schedule;             // Schedule, "近　々"
    std::vector<FileError> failures;  // each failing file once
};

// Ensures each file right before the pane that first reads it (creation order MEMORIAL.DAT,
// EVENT1.DAT, SCHE1.DAT, EVENT2.DAT, SCHE2.DAT) and builds the three panes.
Panes BuildPanes(const std::filesystem::path& folder, Date today);
// The same panes without creating any file: a missing file is one of the failures and counts
// as empty.
Panes ReadPanes(const std::filesystem::path& folder, Date today);
// BuildPanes for today's date, read once from the clock.
Panes BuildPanes(const std::filesystem::path& folder);

}  // namespace nemiro
