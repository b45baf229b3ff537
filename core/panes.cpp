#include "core/panes.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/cp932.h"
#include "core/samples.h"
#include "core/select.h"

namespace nemiro {

namespace {

// A data file's bytes and its lines viewed in place. Filled where it lies and never moved, so
// that the views stay valid.
struct SourceFile {
    std::string bytes;
    std::vector<std::string_view> lines;

    SourceFile() = default;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
};

// On failure the file counts as empty and its error is kept.
void ReadSource(const std::filesystem::path& folder, Kind kind, SourceFile& source,
                std::vector<FileError>& errors) {
    FileBytes read = ReadFileBytes(DataFilePath(folder, kind));
    if (read.error) {
        errors.push_back(std::move(*read.error));
        return;
    }
    source.bytes = std::move(read.bytes);
    source.lines = SplitLines(source.bytes);
}

// Where a candidate came from: only the chosen few are decoded and formatted. Kept small, as
// a pane over large files holds tens of thousands of them.
struct Origin {
    size_t line = 0;
    Kind kind = Kind::Memorial;
    bool nextYear = false;  // a yearly record's occurrence in the year after today's
};

struct CandidateList {
    std::vector<int64_t> keys;
    std::vector<Origin> origins;

    explicit CandidateList(size_t capacity) {
        keys.reserve(capacity);
        origins.reserve(capacity);
    }
    void Add(int64_t key, Origin origin) {
        keys.push_back(key);
        origins.push_back(origin);
    }
};

int64_t MonthDay(int64_t month, int64_t day) {
    return month * 100 + day;
}

// " 3.14(木)": month and day in two characters each (" 3") after the leading blank. Built by
// appending: GCC 12 gives a false -Wrestrict on `"literal" + std::string` at -O2 and above.
std::string DayText(int64_t weekdayYear, int64_t month, int64_t day) {
    std::string text = " ";
    text.append(FormatMonthDay(month)).append(".").append(FormatMonthDay(day)).append("(");
    text.append(WeekdayName(weekdayYear, month, day)).append(")");
    return text;
}

// `format` makes the display line of a chosen candidate from its origin and its fields;
// `source` gives the file a kind's lines came from.
template <class Source, class Format>
std::string SelectPaneText(CandidateList& list, int limit, Source source, Format format) {
    std::vector<std::string> lines;
    for (size_t index : SelectIndices(list.keys, limit)) {
        const Origin& origin = list.origins[index];
        LineFields fields;
        ParseLineFields(origin.kind, source(origin.kind).lines[origin.line], fields);
        lines.push_back(format(origin, fields));
    }
    return JoinPaneText(lines);
}

}  // namespace

PaneResult BuildAnniversaryPane(const std::filesystem::path& folder, Date today) {
    PaneResult result;
    SourceFile memorial;
    ReadSource(folder, Kind::Memorial, memorial, result.errors);

    struct MemorialEntry {
        size_t line;
        int64_t monthDay;
    };
    std::vector<MemorialEntry> records;
    LineFields fields;
    for (size_t i = 0; i < memorial.lines.size(); ++i) {
        if (ParseLineFields(Kind::Memorial, memorial.lines[i], fields)) {
            records.push_back({i, MonthDay(fields.numbers[1], fields.numbers[2])});
        }
    }

    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    CandidateList list(2 * records.size());
    for (int64_t year = today.year; year <= int64_t{today.year} + 1; ++year) {
        for (const MemorialEntry& record : records) {
            int64_t key = year * 10000 + record.monthDay;
            if (key >= todayKey) {
                list.Add(key, {record.line, Kind::Memorial, year > today.year});
            }
        }
    }

    result.text = SelectPaneText(
        list, kMemorialLimit, [&](Kind) -> const SourceFile& { return memorial; },
        [&](const Origin&, const LineFields& f) {
            // The year shown is the remembered event's, the weekday this year's.
            std::string line = " ";
            line.append(FormatYear(f.numbers[0])).append(".");
            line.append(FormatMonthDay(f.numbers[1])).append(".");
            line.append(FormatMonthDay(f.numbers[2])).append("(");
            line.append(WeekdayName(today.year, f.numbers[1], f.numbers[2])).append(")  ");
            return line.append(DecodeCp932(f.text));
        });
    return result;
}

PaneResult BuildOngoingPane(const std::filesystem::path& folder, Date today) {
    PaneResult result;
    SourceFile event1, sche1;
    ReadSource(folder, Kind::Event1, event1, result.errors);
    ReadSource(folder, Kind::Sche1, sche1, result.errors);

    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    CandidateList list(2 * event1.lines.size() + sche1.lines.size());
    LineFields f;
    for (size_t i = 0; i < event1.lines.size(); ++i) {
        if (!ParseLineFields(Kind::Event1, event1.lines[i], f)) {
            continue;
        }
        int64_t startMonthDay = MonthDay(f.numbers[0], f.numbers[1]);
        int64_t endMonthDay = MonthDay(f.numbers[2], f.numbers[3]);
        // A period whose end comes before its start in the year runs over the new year.
        int64_t startYearShift = endMonthDay < startMonthDay ? -1 : 0;
        for (int64_t k = 0; k <= 1; ++k) {
            int64_t endYear = today.year + k;
            int64_t startKey = (endYear + startYearShift) * 10000 + startMonthDay;
            int64_t endKey = endYear * 10000 + endMonthDay;
            if (startKey <= todayKey && endKey >= todayKey) {
                list.Add(endKey, {i, Kind::Event1, k == 1});
            }
        }
    }
    for (size_t i = 0; i < sche1.lines.size(); ++i) {
        if (!ParseLineFields(Kind::Sche1, sche1.lines[i], f)) {
            continue;
        }
        int64_t startKey = DateKey(f.numbers[0], f.numbers[1], f.numbers[2]);
        int64_t endKey = DateKey(f.numbers[3], f.numbers[4], f.numbers[5]);
        if (startKey <= todayKey && endKey >= todayKey) {
            list.Add(endKey, {i, Kind::Sche1, false});
        }
    }

    result.text = SelectPaneText(
        list, kContinueLimit,
        [&](Kind kind) -> const SourceFile& { return kind == Kind::Event1 ? event1 : sche1; },
        [&](const Origin& origin, const LineFields& f) {
            bool yearly = origin.kind == Kind::Event1;
            int endMonth = yearly ? 2 : 4;
            int64_t endYear = yearly ? int64_t{today.year} + origin.nextYear : f.numbers[3];
            std::string line = DayText(endYear, f.numbers[endMonth], f.numbers[endMonth + 1]);
            line.append(DecodeCp932(f.flag)).append("まで  ");
            return line.append(DecodeCp932(f.text));
        });
    return result;
}

PaneResult BuildUpcomingPane(const std::filesystem::path& folder, Date today) {
    PaneResult result;
    SourceFile event1, event2, sche1, sche2;
    ReadSource(folder, Kind::Event1, event1, result.errors);
    ReadSource(folder, Kind::Event2, event2, result.errors);
    ReadSource(folder, Kind::Sche1, sche1, result.errors);
    ReadSource(folder, Kind::Sche2, sche2, result.errors);

    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    CandidateList list(2 * (event1.lines.size() + event2.lines.size()) + sche1.lines.size() +
                       sche2.lines.size());
    LineFields f;
    // The day shown is a period's start or a single day; yearly ones this year and next.
    auto addYearly = [&](Kind kind, const SourceFile& source) {
        for (size_t i = 0; i < source.lines.size(); ++i) {
            if (!ParseLineFields(kind, source.lines[i], f)) {
                continue;
            }
            int64_t monthDay = MonthDay(f.numbers[0], f.numbers[1]);
            for (int64_t year = today.year; year <= int64_t{today.year} + 1; ++year) {
                int64_t key = year * 10000 + monthDay;
                if (key >= todayKey) {
                    list.Add(key, {i, kind, year > today.year});
                }
            }
        }
    };
    auto addDated = [&](Kind kind, const SourceFile& source) {
        for (size_t i = 0; i < source.lines.size(); ++i) {
            if (!ParseLineFields(kind, source.lines[i], f)) {
                continue;
            }
            int64_t key = DateKey(f.numbers[0], f.numbers[1], f.numbers[2]);
            if (key >= todayKey) {
                list.Add(key, {i, kind, false});
            }
        }
    };
    addYearly(Kind::Event1, event1);
    addYearly(Kind::Event2, event2);
    addDated(Kind::Sche1, sche1);
    addDated(Kind::Sche2, sche2);

    auto source = [&](Kind kind) -> const SourceFile& {
        switch (kind) {
            case Kind::Event1:
                return event1;
            case Kind::Event2:
                return event2;
            case Kind::Sche1:
                return sche1;
            default:
                return sche2;
        }
    };
    result.text = SelectPaneText(
        list, kScheduleLimit, source, [&](const Origin& origin, const LineFields& f) {
            // Both markers are five columns wide in a fixed-pitch font.
            bool period = origin.kind == Kind::Event1 || origin.kind == Kind::Sche1;
            bool yearly = origin.kind == Kind::Event1 || origin.kind == Kind::Event2;
            int month = yearly ? 0 : 1;
            int64_t year = yearly ? int64_t{today.year} + origin.nextYear : f.numbers[0];
            std::string line = DayText(year, f.numbers[month], f.numbers[month + 1]);
            line.append(period ? "から " : "     ");
            return line.append(DecodeCp932(f.text));
        });
    return result;
}

Panes BuildPanes(const std::filesystem::path& folder, Date today) {
    Panes panes;
    panes.today = today;
    // A file that could not be created is usually also unreadable: report it once.
    auto note = [&panes](FileError error) {
        bool known = std::any_of(panes.failures.begin(), panes.failures.end(),
                                 [&error](const FileError& e) { return e.file == error.file; });
        if (!known) {
            panes.failures.push_back(std::move(error));
        }
    };
    auto ensure = [&](Kind kind) {
        if (std::optional<FileError> error = EnsureDataFile(folder, kind)) {
            note(std::move(*error));
        }
    };
    auto take = [&](PaneResult pane) {
        for (FileError& error : pane.errors) {
            note(std::move(error));
        }
        return std::move(pane.text);
    };

    ensure(Kind::Memorial);
    panes.memorial = take(BuildAnniversaryPane(folder, today));
    ensure(Kind::Event1);
    ensure(Kind::Sche1);
    panes.ongoing = take(BuildOngoingPane(folder, today));
    ensure(Kind::Event2);
    ensure(Kind::Sche2);
    panes.schedule = take(BuildUpcomingPane(folder, today));
    return panes;
}

Panes BuildPanes(const std::filesystem::path& folder) {
    return BuildPanes(folder, TodayDate());
}

}  // namespace nemiro
