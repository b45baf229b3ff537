#include <map>
#include <ostream>

#include "cli/commands.h"
#include "cli/import.h"
#include "core/append.h"
#include "core/check.h"
#include "core/cp932.h"
#include "exchange/holidays.h"

namespace nemiro::cli {

namespace {

// The records of the kind that a save would add (dry run) or did add, and those it left out
// because the file holds them already.
struct KindOutcome {
    std::vector<Record> added;
    size_t present = 0;
    bool failed = false;
};

KindOutcome AddRecords(const std::filesystem::path& folder, Kind kind,
                       const std::vector<Record>& records, bool dryRun, std::ostream& err) {
    KindOutcome outcome;
    std::vector<bool> added;
    if (dryRun) {
        FileBytes file = ReadFileBytes(DataFilePath(folder, kind));
        if (file.error && file.error->error != ENOENT) {
            err << Describe(*file.error) << "\n";
            outcome.failed = true;
            return outcome;
        }
        if (LooksLikeUtf8(file.bytes)) {  // as the save would refuse it
            err << Describe({FileOp::Write, DataFilePath(folder, kind).string(), kSavedAsUtf8})
                << "\n";
            outcome.failed = true;
            return outcome;
        }
        added = RecordsToAdd(SavedLines(kind, file.bytes), records);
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
           size_t skipped, std::ostream& out, std::ostream& err) {
    std::map<Kind, std::vector<Record>> byKind;
    for (const Record& record : records) {
        byKind[KindOf(record)].push_back(record);
    }
    size_t added = 0, present = 0;
    bool failed = false;
    for (const auto& [kind, ofKind] : byKind) {
        const KindOutcome outcome = AddRecords(folder, kind, ofKind, dryRun, err);
        failed |= outcome.failed;
        present += outcome.present;
        added += outcome.added.size();
        for (const Record& record : outcome.added) {
            out << (dryRun ? "追加する: " : "追加: ") << FileName(kind) << ": "
                << DecodeCp932(FormatRecordLine(record)) << "\n";
        }
    }
    out << (dryRun ? "追加するもの " : "追加したもの ") << added << " 件、すでにあるもの "
        << present << " 件、飛ばしたもの " << skipped << " 件"
        << (dryRun ? "（試しに調べただけで、何も書き込んでいません）" : "") << "。\n"
        << std::flush;
    return failed || skipped > 0 ? kTrouble : kDone;
}

int RunImportHolidays(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                      std::ostream& out, std::ostream& err) {
    FileBytes bytes = ReadFileBytes(file);
    if (bytes.error) {
        err << Describe(*bytes.error) << "\n";
        return kTrouble;
    }
    const HolidaysImport imported = ImportHolidays(bytes.bytes);
    for (const HolidaySkip& skip : imported.skipped) {
        err << file << ":" << skip.line << ": " << skip.reason << "\n";
    }
    return AddAll(folder, imported.records, dryRun, imported.skipped.size(), out, err);
}

}  // namespace nemiro::cli
