#pragma once

// The subcommands, each given its folder and streams and giving the exit status: 0 done, 1
// done but something was wrong (a file that could not be read, problems found).

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/edit.h"
#include "core/occurrences.h"
#include "core/records.h"
#include "notify/notices.h"
#include "sync/sync.h"

namespace nemiro::cli {

inline constexpr int kDone = 0;
inline constexpr int kTrouble = 1;
inline constexpr int kUsage = 2;

// A file error on one line, with the program's name in front.
std::string Describe(const FileError& error);

// A message without its final 「。」, to stand inside （）.
std::string WithoutFullStop(std::string message);

// The one line to say instead of five missing files when the data folder is not there (or
// is no folder), or nothing.
std::optional<std::string> MissingFolder(const std::filesystem::path& folder);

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
// The same for the lines (numbered from 1) that `checked` picks; the UTF-8 notice stays.
std::vector<std::string> CheckBytes(Kind kind, const std::string& file, std::string_view bytes,
                                    const std::function<bool(size_t)>& checked);

// "2027-01" as the first day of that month; nothing for a malformed month.
std::optional<Date> ParseMonthOption(std::string_view text);
// Why ParseMonthOption refuses the text: its form, or in that form a year or month that does
// not exist ("2026-13"). One line ending in 「。」.
std::string MonthOptionProblem(std::string_view text);
// How many of `months` months from `month` the calendar has (none after December 9999).
int MonthsShown(Date month, int months);
// `months` month grids from `month`'s, each followed by the occurrences that touch the month,
// one a line, written to `out`. On a `terminal` today is in reverse video and days with records
// in bold; otherwise days with records are marked with '*'. Returns the files that could not
// be read; they count as empty.
std::vector<FileError> WriteMonthText(const std::filesystem::path& folder, Date month, int months,
                                      Date today, bool terminal, std::ostream& out);

int RunToday(const std::filesystem::path& folder, Date today, std::ostream& out, std::ostream& err);
int RunMonth(const std::filesystem::path& folder, Date month, int months, Date today,
             std::ostream& out, std::ostream& err);
int RunCheck(const std::filesystem::path& folder, std::ostream& out, std::ostream& err);
// The terminal a command talks with: its streams, and whether questions can be asked on it.
struct Terminal {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool interactive;  // `in` is a terminal a person answers on
};

int RunEdit(const std::filesystem::path& folder, Kind kind, const Terminal& term);
int RunExportIcs(const std::filesystem::path& folder, const std::optional<std::string>& output,
                 std::ostream& out, std::ostream& err);
int RunImportIcs(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                 std::ostream& out, std::ostream& err);
int RunSync(const std::filesystem::path& folder, const sync::Options& options, std::ostream& out,
            std::ostream& err);
// Sends the desktop a notification of each notice due (notify/notices.h) and not sent yet, and
// keeps what it sent; with `dryRun` it prints them and keeps nothing.
int RunNotify(const std::filesystem::path& folder, Date today, const notify::Reach& reach,
              bool dryRun, std::ostream& out, std::ostream& err);
int RunImportHolidays(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                      std::ostream& out, std::ostream& err);

}  // namespace nemiro::cli
