#pragma once

// The subcommands, each given its folder and streams and giving the exit status: 0 done, 1
// done but something was wrong (a file that could not be read, problems found).

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/records.h"

namespace nemiro::cli {

inline constexpr int kDone = 0;
inline constexpr int kTrouble = 1;
inline constexpr int kUsage = 2;

// A file error on one line, with the program's name in front.
std::string Describe(const FileError& error);

// The folder of the running executable, where its data files lie.
std::filesystem::path ProgramFolder();

// "MEMORIAL", "sche2.dat", "Event1.DAT": a file's name with or without ".DAT", in any case.
std::optional<Kind> ParseKindName(std::string_view name);
// "1996-07-01"; nothing for a malformed or impossible date.
std::optional<Date> ParseDateOption(std::string_view text);

// The three panes as the window shows them, each under its caption, one LF a line, an empty
// line between them. Files that could not be read count as empty and are added to `errors`,
// each once.
std::string TodayText(const std::filesystem::path& folder, Date today,
                      std::vector<FileError>& errors);

// `FILE:LINE: message` for each line of the bytes that the window skips or shows other than
// meant, and `FILE: message` once for a file saved as UTF-8.
std::vector<std::string> CheckBytes(Kind kind, const std::string& file, std::string_view bytes);

int RunToday(const std::filesystem::path& folder, Date today, std::ostream& out, std::ostream& err);
int RunCheck(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);
int RunEdit(const std::filesystem::path& folder, Kind kind, std::ostream& out, std::ostream& err);
int RunExportIcs(const std::filesystem::path& folder, const std::optional<std::string>& output,
                 std::ostream& out, std::ostream& err);
int RunImportIcs(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                 std::ostream& out, std::ostream& err);
struct SyncArguments;
int RunSync(const std::filesystem::path& folder, const SyncArguments& arguments, std::ostream& out,
            std::ostream& err);
int RunImportHolidays(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                      std::ostream& out, std::ostream& err);

}  // namespace nemiro::cli
