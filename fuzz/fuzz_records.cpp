// The first byte picks the kind, the rest is that kind's file. Reading must not fail,
// AppendRecord must keep every record's values and every other line's bytes, and the
// occurrences of a year must be real days in order, each its own line's record.
#include <stdlib.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/append.h"
#include "core/cp932.h"
#include "core/occurrences.h"
#include "core/records.h"
#include "core/sys.h"

namespace {

using namespace nemiro;

// Never destroyed, so that the exit handler can still remove the folder.
const std::filesystem::path& Folder() {
    // Made once per process, so the files of earlier inputs stay in the folder for later runs.
    static const std::filesystem::path* folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nemiro-fuzz-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so pattern must be writable and holds the
        // real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return new std::filesystem::path(pattern);
    }();
    // Being static, this registers the handler on the first call only, after the folder exists.
    static const bool removedAtExit =
        std::atexit([] { std::filesystem::remove_all(*folder); }) == 0;
    (void)removedAtExit;
    return *folder;
}

// A file that cannot be opened gives an empty string; CheckOccurrences needs that for kinds no
// input has written yet.
std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The alternative returned must be the record type that the entry point pairs with the kind, or
// std::get in Check throws.
Record NewRecord(Kind kind) {
    switch (kind) {
        case Kind::Memorial:
            return Anniversary{1996, 7, 1, "\x90\x56"};
        case Kind::Event1:
            return YearlyPeriod{3, 10, 6, 20, "", "x"};
        case Kind::Event2:
            return YearlyDay{12, 14, "y"};
        case Kind::Sche1:
            return DatedPeriod{1996, 1, 14, 1996, 3, 14, "\x8D\xA0", "z"};
        case Kind::Sche2:
            // These values form no real date and the text is empty, yet Check expects the record
            // to be appended and read back unchanged.
            return DatedDay{-5, 12, 0, ""};
    }
    std::abort();
}

// Expects the kind's file to hold oldBytes already. It compares first the parsed records before
// and after one append, then the raw lines, since a damaged line that gives no record would not
// show in the records.
template <class R>
void Check(Kind kind, const std::string& oldBytes) {
    const std::filesystem::path file = DataFilePath(Folder(), kind);
    const ReadResult<R> before = ReadRecords<R>(Folder());
    if (before.error) {
        std::abort();
    }
    const Record added = NewRecord(kind);
    if (AppendRecord(Folder(), added)) {
        std::abort();
    }
    const ReadResult<R> after = ReadRecords<R>(Folder());
    std::vector<R> expected = before.records;
    expected.push_back(std::get<R>(added));
    if (after.error || after.records != expected) {
        std::abort();
    }

    const std::string newBytes = Contents(file);
    const std::vector<std::string_view> oldLines = SplitLines(oldBytes);
    const std::vector<std::string_view> newLines = SplitLines(newBytes);
    // An old last line without a line end must not run into the new one: three old lines have to
    // give four, with the new record's canonical line last.
    if (newLines.size() != oldLines.size() + 1 || newLines.back() != FormatRecordLine(added)) {
        std::abort();
    }
    for (size_t i = 0; i < oldLines.size(); ++i) {
        // Two decoders' views must agree: a line is valid exactly when decoding it yields no
        // U+FFFD.
        if (IsValidCp932(oldLines[i]) !=
            (DecodeCp932(oldLines[i]).find("\uFFFD") == std::string::npos)) {
            std::abort();
        }
        const auto oldRecord = ParseRecordLine<R>(oldLines[i]);
        // A line is either kept as it was or is the canonical form of its record.
        const bool canonical = oldRecord && newLines[i] == FormatRecordLine(*oldRecord);
        if (newLines[i] != oldLines[i] && !canonical) {
            std::abort();
        }
    }
    for (size_t i = 0; i < newBytes.size(); ++i) {
        // A lone LF fails anywhere, old lines included; testing i == 0 first avoids reading before
        // the start.
        if (newBytes[i] == '\n' && (i == 0 || newBytes[i - 1] != '\r')) {
            std::abort();
        }
    }
}

int64_t Key(const Date& date) {
    return DateKey(date.year, date.month, date.day);
}

bool IsRealDay(const Date& date) {
    return date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

// Looks at the files of all kinds, not just the one written in this run, so the order is tested
// across kinds too.
void CheckOccurrences() {
    const Date first{1996, 1, 1}, last{1996, 12, 31};
    const OccurrenceList list = ListOccurrences(Folder(), first, last);
    std::vector<std::string> files;
    for (Kind kind : kAllKinds) {
        files.push_back(Contents(DataFilePath(Folder(), kind)));
    }
    // The smallest value lets the first occurrence pass; later ones may share a start day but not
    // go back.
    int64_t previous = INT64_MIN;
    for (const Occurrence& o : list.occurrences) {
        // A period only has to overlap the year: one from December 1995 to January 1996 passes,
        // one that ends in 1995 does not.
        if (!IsRealDay(o.start) || !IsRealDay(o.end) || Key(o.start) > Key(o.end) ||
            Key(o.start) > Key(last) || Key(o.end) < Key(first) || Key(o.start) < previous) {
            std::abort();
        }
        previous = Key(o.start);
        // Indexing by kind works only while kAllKinds lists the kinds in the order of their enum
        // values.
        const std::vector<std::string_view> lines = SplitLines(files[size_t(o.kind)]);
        if (o.line < 1 || o.line > lines.size() ||
            ParseRecordLine(o.kind, lines[o.line - 1]) != o.record) {
            std::abort();
        }
    }
    // Visited one at a time, the same occurrences with the same texts.
    size_t i = 0;
    ForEachOccurrence(Folder(), first, last, [&](const OccurrenceView& v) {
        // A visit beyond the end of the list gets a null pointer and aborts; the count after the
        // loop catches too few visits.
        const Occurrence* o = i < list.occurrences.size() ? &list.occurrences[i++] : nullptr;
        if (!o || v.kind != o->kind || v.line != o->line || v.text != o->text ||
            v.flag != o->flag || !(v.start == o->start) || !(v.end == o->end) ||
            v.years != o->years) {
            std::abort();
        }
    });
    if (i != list.occurrences.size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The property does not depend on durability, and syncing would slow every run.
    sys::fsync = [](int) { return 0; };
    const Kind kind = kAllKinds[data[0] % kAllKinds.size()];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before Check reads it.
    std::ofstream(DataFilePath(Folder(), kind), std::ios::binary | std::ios::trunc) << bytes;
    switch (kind) {
        case Kind::Memorial:
            Check<Anniversary>(kind, bytes);
            break;
        case Kind::Event1:
            Check<YearlyPeriod>(kind, bytes);
            break;
        case Kind::Event2:
            Check<YearlyDay>(kind, bytes);
            break;
        case Kind::Sche1:
            Check<DatedPeriod>(kind, bytes);
            break;
        case Kind::Sche2:
            Check<DatedDay>(kind, bytes);
            break;
    }
    CheckOccurrences();
    return 0;
}
