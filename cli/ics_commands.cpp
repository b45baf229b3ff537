#include <cerrno>
#include <ctime>
#include <new>
#include <ostream>

#include "cli/commands.h"
#include "cli/import.h"
#include "cli/options.h"
#include "core/check.h"
#include "core/escape.h"
#include "core/save.h"
#include "exchange/ics.h"
#include "exchange/import_text.h"
#include "sync/state.h"

namespace nemiro::cli {

int RunExportIcs(const std::filesystem::path& folder, const std::optional<std::string>& output,
                 std::ostream& out, std::ostream& err) {
    int status = kDone;
    bool unread = false;
    std::vector<SourceRecord> records;
    // A record that has been synced keeps its event's UID here too.
    const sync::StateRead synced = sync::ReadState(folder);
    for (Kind kind : kAllKinds) {
        FileBytes file = ReadFileBytes(DataFilePath(folder, kind));
        if (file.error) {
            err << Describe(*file.error) << "\n";
            // The loop goes on after a failure so that each unreadable file is reported before the
            // export gives up. A missing file counts as unreadable here too.
            unread = true;
            continue;
        }
        size_t number = 0;
        // Records of all kinds share one vector; `first` marks where this kind's begin.
        const size_t first = records.size();
        ForEachLine(file.bytes, [&](std::string_view line) {
            // Lines that give no record are counted too, so the number kept with a record is its
            // real line in the file.
            ++number;
            if (std::optional<Record> record = ParseRecordLine(kind, line)) {
                records.push_back({std::move(*record), number, std::nullopt});
            }
        });
        std::vector<std::string> lines;
        for (size_t i = first; i < records.size(); ++i) {
            lines.push_back(FormatRecordLine(records[i].record));
        }
        const std::vector<std::string> uids = sync::SyncUids(synced.state, kind, lines);
        for (size_t i = first; i < records.size(); ++i) {
            // The UIDs run parallel to this kind's lines: with three records from earlier kinds,
            // `first` is 3 and records[3] takes uids[0]. An empty UID means no synced event was
            // matched, and the record keeps no identity.
            if (!uids[i - first].empty()) {
                records[i].identity = EventIdentity{uids[i - first], 0, 0};
            }
        }
    }
    // A calendar without a file's records would pass for the whole (a mistyped folder gave an
    // empty one): nothing is written, and an existing output stays as it is.
    if (unread) {
        err << "nemiro-cli: フォルダー「" << folder.string()
            << "」のデータファイルを読めないため、何も書き出していません"
            << (output ? "（" + *output + " は元のままです）" : "") << "。\n";
        return kTrouble;
    }
    const IcsExport exported = ExportIcs(records);
    // Stays true while every record left out failed on its dates; it only chooses the wording of
    // the summary.
    bool allDates = true;
    for (const SourceRecord& left : exported.leftOut) {
        const Kind kind = KindOf(left.record);
        err << DataFilePath(folder, kind).string() << ":" << left.line << ": ";
        if (const std::optional<std::string> date = CheckRecordDates(left.record)) {
            err << "日付にならないため書き出しません（" << WithoutFullStop(*date) << "）。\n";
            continue;
        }
        // Its text: what would not come back through an import as the same record.
        allDates = false;
        const std::optional<std::string> why = CheckLine(kind, FormatRecordLine(left.record));
        err << "iCalendar から同じ記録に戻せないため書き出しません"
            << (why ? "（" + WithoutFullStop(*why) + "）" : "") << "。\n";
    }
    if (!exported.leftOut.empty()) {
        err << "nemiro-cli: " << (allDates ? "日付にならない " : "書き出せない ")
            << exported.leftOut.size() << " 件を除いて書き出しました。\n";
        status = kTrouble;
    }
    if (!output) {
        out << exported.text << std::flush;
        // The flush comes before this test, so a failed write to the stream turns the status into
        // kTrouble even when no record was left out.
        return out ? status : kTrouble;
    }
    if (const std::optional<FileError> error = WriteOutputFile(*output, exported.text)) {
        err << "nemiro-cli: " << *output << " に書き込めません（ファイルは元のままです）。理由："
            << ReasonText(error->error) << "\n";
        return kTrouble;
    }
    out << *output << " に " << records.size() - exported.leftOut.size()
        << " 件の予定を書き出しました。\n";
    return status;
}

int RunImportIcs(const std::filesystem::path& folder, const std::string& file, bool dryRun,
                 std::ostream& out, std::ostream& err) {
    FileBytes bytes = ReadFileBytes(file, kMaxImportBytes);
    if (bytes.error) {
        err << EscapeUntrusted(Describe(*bytes.error)) << TooLargeNote(*bytes.error) << "\n";
        return kTrouble;
    }
    IcsImport imported;
    // Running out of memory while parsing is turned into an ordinary import error, reported below
    // before any data file is touched.
    try {
        imported = ImportIcs(bytes.bytes);
    } catch (const std::bad_alloc&) {
        imported.error = ReasonText(ENOMEM);
    }
    // Swapping with an empty temporary releases the buffer at once, whereas clear() may keep its
    // capacity.
    std::string().swap(bytes.bytes);  // the saves that follow need the memory more
    if (imported.error) {
        // An errorLine of 0 leaves the number out: "a.ics: reason" instead of "a.ics:12: reason".
        err << EscapeUntrusted(
                   file + ":" +
                   (imported.errorLine ? std::to_string(imported.errorLine) + ":" : "") + " " +
                   *imported.error)
            << "\n";
        return kTrouble;
    }
    // The summary and start are text from the imported file, so the whole message is escaped
    // before it is printed.
    for (const IcsSkip& skip : imported.skipped) {
        err << EscapeUntrusted(file + ":" + std::to_string(skip.line) + ": 「" + skip.summary +
                               "」" + (skip.start.empty() ? "" : "（" + skip.start + "）") + ": " +
                               skip.reason)
            << "\n";
    }
    // The number of skipped entries goes along, so an import that skipped something ends with
    // kTrouble even if every record was added.
    return AddAll(folder, imported.records, dryRun, imported.skipped.size(), out, err);
}

}  // namespace nemiro::cli
