/*
 * Appends records to a data file by working out its complete new contents and saving them in one
 * step. PlanAppend does the deciding without touching the disk: SavedLines gives the existing
 * lines, RecordsToAdd picks out duplicates, and the new lines go last. AppendRecords runs that
 * plan inside ChangeDataFile, on the contents read at that moment.
 */
#include "core/append.h"

#include <unordered_map>

#include "core/check.h"
#include "core/cp932.h"
#include "core/save.h"

namespace nemiro {

std::vector<std::string> SavedLines(Kind kind, std::string_view current) {
    const bool fileIsValid = IsValidCp932(current);
    std::vector<std::string> lines;
    const std::vector<std::string_view> oldLines = SplitLines(current);
    lines.reserve(oldLines.size() + 1);
    for (std::string_view line : oldLines) {
        // Only a line that survives the round trip unchanged in value may be rewritten; all
        // else is kept as it stands, so that a save never loses what a hand edit put there.
        std::optional<Record> parsed = ParseRecordLine(kind, line);
        // A file that is valid as a whole needs no test per line; in a damaged one, the lines that
        // are valid by themselves can still be made canonical.
        if (parsed && (fileIsValid || IsValidCp932(line))) {
            std::string canonical = FormatRecordLine(*parsed);
            if (ParseRecordLine(kind, canonical) == parsed) {
                lines.push_back(std::move(canonical));
                continue;
            }
        }
        lines.emplace_back(line);
    }
    return lines;
}

std::optional<FileError> AppendRecord(const std::filesystem::path& folder, const Record& record) {
    return AppendRecords(folder, KindOf(record), {record}).error;
}

std::vector<bool> RecordsToAdd(const std::vector<std::string>& saved,
                               const std::vector<Record>& records) {
    // Counts how often each line occurs. The keys are views into saved, which must not change
    // while the map is in use.
    std::unordered_map<std::string_view, size_t> present;
    for (const std::string& line : saved) {
        ++present[line];
    }
    std::vector<bool> add;
    add.reserve(records.size());
    for (const Record& record : records) {
        auto found = present.find(FormatRecordLine(record));
        const bool there = found != present.end() && found->second > 0;
        if (there) {
            // Uses up one occurrence. If the file has a line once and the batch has it twice, the
            // first is left out and the second is added.
            --found->second;
        }
        add.push_back(!there);
    }
    return add;
}

AppendPlan PlanAppend(Kind kind, std::string_view current, const std::vector<Record>& records,
                      Duplicates duplicates) {
    AppendPlan plan;
    if (duplicates == Duplicates::Skip && LooksLikeUtf8(current)) {
        plan.refusal = kSavedAsUtf8;
        plan.added.assign(records.size(), false);
        return plan;
    }
    std::vector<std::string> lines = SavedLines(kind, current);
    plan.added = duplicates == Duplicates::Skip ? RecordsToAdd(lines, records)
                                                : std::vector<bool>(records.size(), true);
    bool any = false;
    for (size_t i = 0; i < records.size(); ++i) {
        // Overrides the choice made above, whichever mode made it.
        if (KindOf(records[i]) != kind) {
            plan.added[i] = false;
        }
        if (plan.added[i]) {
            lines.push_back(FormatRecordLine(records[i]));
            any = true;
        }
    }
    // Left empty otherwise, so that a file is not rewritten just to make its lines canonical.
    if (any) {
        plan.bytes = JoinLines(lines);
    }
    return plan;
}

AppendResult AppendRecords(const std::filesystem::path& folder, Kind kind,
                           const std::vector<Record>& records, Duplicates duplicates) {
    AppendResult result;
    AppendPlan plan;
    result.error = ChangeDataFile(folder, kind, [&](std::string_view current) {
        plan = PlanAppend(kind, current, records, duplicates);
        return plan.bytes;
    });
    // A refusal leaves bytes empty, just like having nothing to add, so it has to be turned into
    // an error here.
    if (!result.error && plan.refusal) {
        result.error = FileError{FileOp::Write, DataFilePath(folder, kind).string(), *plan.refusal};
    }
    result.added = result.error ? std::vector<bool>(records.size(), false) : std::move(plan.added);
    return result;
}

}  // namespace nemiro
