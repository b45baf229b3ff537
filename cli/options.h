#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/calendar.h"
#include "notify/notices.h"
#include "sync/sync.h"

namespace nemiro::cli {

// The iCalendar commands and sync, the only ones that need libical (sync also libcurl and
// libxml2), and notify, which needs libsystemd. Loading them (and the ICU libical brings) would
// take longer than all the rest of `today`, so nemiro-cli runs them through its companion
// nemiro-cli-ics, the same program with these linked in, installed beside it.
struct IcsCommands {
    int (*exportIcs)(const std::filesystem::path& folder, const std::optional<std::string>& output,
                     std::ostream& out, std::ostream& err);
    int (*importIcs)(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                     std::ostream& out, std::ostream& err);
    int (*sync)(const std::filesystem::path& folder, const sync::Options& options,
                std::ostream& out, std::ostream& err);
    int (*notify)(const std::filesystem::path& folder, Date today, const notify::Reach& reach,
                  bool dryRun, std::ostream& out, std::ostream& err);
};
inline constexpr char kIcsCompanion[] = "nemiro-cli-ics";

// The whole command line: options, the subcommand and its arguments; gives the exit status
// (2 for a usage error). Without `ics`, the iCalendar commands replace this process with the
// companion, given the same arguments.
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err,
           const IcsCommands* ics = nullptr);

// What each program's main returns: flushes `out`, and a write that failed there or earlier
// (a full disk, a closed pipe) makes a status of 0 into 1, with a message on `err`.
int FinishOutput(int status, std::ostream& out, std::ostream& err);

}  // namespace nemiro::cli
