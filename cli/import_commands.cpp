/*
 * Adds imported records to the data files, for real or as a dry run, and tells what happened.
 * AddAll groups the records by kind, lets AddRecords plan or make one append per file, then prints
 * each added record and a summary with the totals. RunImportHolidays feeds it from a holiday list,
 * and other importers can call it with records of their own.
 */
#include <map>
#include <ostream>

#include "cli/commands.h"
#include "cli/import.h"
#include "core/append.h"
#include "core/calendar.h"
#include "core/cp932.h"
#include "exchange/holidays.h"

namespace nemiro::cli {

namespace {

// The records of the kind that a save would add (dry run) or did add, and those it left out
// because the file holds them already.
struct KindOutcome {
    // When `failed` is set, `added` and `present` stay empty, and the caller counts the whole
    // group as failed.
    std::vector<Record> added;
    size_t present = 0;
    bool failed = false;
};

// Both branches end with one flag per record, in the order of `records`, so the counting below is
// the same for a dry run and a real save.
KindOutcome AddRecords(const std::filesystem::path& folder, Kind kind,
                       const std::vector<Record>& records, bool dryRun, std::ostream& err) {
    KindOutcome outcome;
    std::vector<bool> added;
    if (dryRun) {
        FileBytes file = ReadFileBytes(DataFilePath(folder, kind));
        // A file that does not exist yet is no failure in a dry run; the plan is made all the
        // same.
        if (file.error && file.error->error != ENOENT) {
            err << Describe(*file.error) << "\n";
            outcome.failed = true;
            return outcome;
        }
        // A plan can be refused although the file was readable; the refusal is shown as a write
        // error, as the file would not be written.
        AppendPlan plan = PlanAppend(kind, file.bytes, records, Duplicates::Skip);
        if (plan.refusal) {
            err << Describe({FileOp::Write, DataFilePath(folder, kind).string(), *plan.refusal})
                << "\n";
            outcome.failed = true;
            return outcome;
        }
        added = std::move(plan.added);
    } else {
        AppendResult result = AppendRecords(folder, kind, records, Duplicates::Skip);
        if (result.error) {
            err << Describe(*result.error) << "\n";
            outcome.failed = true;
            return outcome;
        }
        added = std::move(result.added);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (added[i]) {
            outcome.added.push_back(records[i]);
        } else {
            ++outcome.present;
        }
    }
    return outcome;
}

}  // namespace

int AddAll(const std::filesystem::path& folder, const std::vector<Record>& records, bool dryRun,
           size_t skipped, std::ostream& out, std::ostream& err, std::optional<Date> today) {
    // Grouping gives one save per file and keeps the source's order within each kind. Without
    // records the loop does not run and only the summary appears.
    std::map<Kind, std::vector<Record>> byKind;
    for (const Record& record : records) {
        byKind[KindOf(record)].push_back(record);
    }
    size_t added = 0, present = 0, failed = 0, past = 0;
    for (const auto& [kind, ofKind] : byKind) {
        const KindOutcome outcome = AddRecords(folder, kind, ofKind, dryRun, err);
        // One failed file fails its whole group: five records for it add 5, while other kinds
        // still go through.
        failed += outcome.failed ? ofKind.size() : 0;
        present += outcome.present;
        added += outcome.added.size();
        for (const Record& record : outcome.added) {
            const auto* day = std::get_if<DatedDay>(&record);
            // The condition adds 0 or 1. Only a DatedDay strictly before `today` counts, so
            // today's own date does not, and without `today` the sum stays 0.
            past += today && day &&
                    DateKey(day->year, day->month, day->day) <
                        DateKey(today->year, today->month, today->day);
            out << (dryRun ? "追加する: " : "追加: ") << FileName(kind) << ": "
                << DecodeCp932(FormatRecordLine(record)) << "\n";
        }
    }
    out << (dryRun ? "追加するもの " : "追加したもの ") << added << " 件";
    if (past > 0) {
        out << "（うち今日より前の日付 " << past << " 件）";
    }
    out << "、すでにあるもの " << present << " 件、飛ばしたもの " << skipped << " 件";
    if (failed > 0) {
        out << (dryRun ? "、ファイルを読めず調べられなかったもの " : "、書き込めなかったもの ")
            << failed << " 件";
    }
    out << (dryRun ? "（試しに調べただけで、何も書き込んでいません）" : "") << "。\n" << std::flush;
    // Records already present are no trouble: importing the same list twice still gives kDone if
    // nothing was skipped or failed.
    return failed > 0 || skipped > 0 ? kTrouble : kDone;
}

// An unreadable or unusable list ends the command before any data file is touched, while single
// skipped lines are reported and the rest is still added.
int RunImportHolidays(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                      std::ostream& out, std::ostream& err) {
    FileBytes bytes = ReadFileBytes(file);
    if (bytes.error) {
        err << Describe(*bytes.error) << "\n";
        return kTrouble;
    }
    const HolidaysImport imported = ImportHolidays(bytes.bytes);
    if (imported.error) {
        err << file << ": " << *imported.error << "\n";
        return kTrouble;
    }
    for (const HolidaySkip& skip : imported.skipped) {
        err << file << ":" << skip.line << ": " << skip.reason << "\n";
    }
    // The list starts in 1955: the summary says how many days of the past it brought in.
    return AddAll(folder, imported.records, dryRun, imported.skipped.size(), out, err, TodayDate());
}

}  // namespace nemiro::cli
