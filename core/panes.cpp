#include "core/panes.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/cp932.h"
#include "core/samples.h"
#include "core/select.h"

namespace nemiro {

namespace {

// A qualifying occurrence of a record: its line, viewed in the file's bytes, and for a yearly
// record the year it falls in, counted from today's (0 this year, 1 next year).
struct Hit {
    std::string_view line;
    int64_t nextYear = 0;
};

// Each file is reduced to its few best candidates while its bytes are at hand; only those are
// decoded and formatted. Merging the per-file lists in candidate-list order and selecting again
// picks exactly what one selection over all candidates would, since a candidate that is not
// among its own file's best cannot be among the pane's.
using FileBest = RankedSelection<Hit>;

int64_t MonthDay(int64_t month, int64_t day) {
    return month * 100 + day;
}

template <class Offer>
void ScanRecords(Kind kind, std::string_view bytes, Offer offer) {
    LineFields fields;
    ForEachLine(bytes, [&](std::string_view line) {
        if (ParseLineFields(kind, line, fields)) {
            offer(line, fields);
        }
    });
}

template <class Format>
void AddCandidates(Kind kind, const FileBest& best, Format format, std::vector<Candidate>& out) {
    LineFields fields;
    for (const auto& [key, hit] : best.Chosen()) {
        ParseLineFields(kind, hit.line, fields);
        out.push_back({key, format(fields, hit.nextYear)});
    }
}

// " 3.14(木)": month and day in two characters each (" 3") after the leading blank. Built by
// appending: GCC 12 gives a false -Wrestrict on `"literal" + std::string` at -O2 and above.
std::string DayText(int64_t weekdayYear, int64_t month, int64_t day) {
    std::string text = " ";
    text.append(FormatMonthDay(month)).append(".").append(FormatMonthDay(day)).append("(");
    text.append(WeekdayName(weekdayYear, month, day)).append(")");
    return text;
}

void AddAnniversaries(std::string_view bytes, Date today, std::vector<Candidate>& out) {
    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    // All of this year's occurrences come before all of next year's in the candidate list.
    FileBest thisYear(kMemorialLimit), nextYear(kMemorialLimit);
    ScanRecords(Kind::Memorial, bytes, [&](std::string_view line, const LineFields& f) {
        const int64_t monthDay = MonthDay(f.numbers[1], f.numbers[2]);
        for (int64_t k = 0; k <= 1; ++k) {
            const int64_t key = (today.year + k) * 10000 + monthDay;
            if (key >= todayKey) {
                (k == 0 ? thisYear : nextYear).Offer(key, {line, k});
            }
        }
    });
    auto format = [&](const LineFields& f, int64_t) {
        // The year shown is the remembered event's, the weekday this year's.
        std::string line = " ";
        line.append(FormatYear(f.numbers[0])).append(".");
        line.append(FormatMonthDay(f.numbers[1])).append(".");
        line.append(FormatMonthDay(f.numbers[2])).append("(");
        line.append(WeekdayName(today.year, f.numbers[1], f.numbers[2])).append(")  ");
        return line.append(DecodeCp932(f.text));
    };
    AddCandidates(Kind::Memorial, thisYear, format, out);
    AddCandidates(Kind::Memorial, nextYear, format, out);
}

// A period of EVENT1.DAT or SCHE1.DAT running today, keyed by its end.
void OfferOngoing(Kind kind, std::string_view line, const LineFields& f, Date today,
                  FileBest& best) {
    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    if (kind == Kind::Event1) {
        const int64_t startMonthDay = MonthDay(f.numbers[0], f.numbers[1]);
        const int64_t endMonthDay = MonthDay(f.numbers[2], f.numbers[3]);
        for (int64_t k = 0; k <= 1; ++k) {
            const int64_t endYear = today.year + k;
            const int64_t startYear = YearlyPeriodStartYear(endYear, f.numbers[0], f.numbers[1],
                                                            f.numbers[2], f.numbers[3]);
            const int64_t startKey = startYear * 10000 + startMonthDay;
            const int64_t endKey = endYear * 10000 + endMonthDay;
            if (startKey <= todayKey && endKey >= todayKey) {
                best.Offer(endKey, {line, k});
            }
        }
    } else {
        const int64_t startKey = DateKey(f.numbers[0], f.numbers[1], f.numbers[2]);
        const int64_t endKey = DateKey(f.numbers[3], f.numbers[4], f.numbers[5]);
        if (startKey <= todayKey && endKey >= todayKey) {
            best.Offer(endKey, {line, 0});
        }
    }
}

std::string FormatOngoing(Kind kind, const LineFields& f, int64_t nextYear, Date today) {
    const bool yearly = kind == Kind::Event1;
    const int endMonth = yearly ? 2 : 4;
    const int64_t endYear = yearly ? today.year + nextYear : f.numbers[3];
    std::string line = DayText(endYear, f.numbers[endMonth], f.numbers[endMonth + 1]);
    line.append(DecodeCp932(f.flag)).append("まで  ");
    return line.append(DecodeCp932(f.text));
}

// The day shown is a period's start or a single day; yearly ones this year and next.
void OfferUpcoming(Kind kind, std::string_view line, const LineFields& f, Date today,
                   FileBest& best) {
    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    if (kind == Kind::Event1 || kind == Kind::Event2) {
        const int64_t monthDay = MonthDay(f.numbers[0], f.numbers[1]);
        for (int64_t k = 0; k <= 1; ++k) {
            const int64_t key = (today.year + k) * 10000 + monthDay;
            if (key >= todayKey) {
                best.Offer(key, {line, k});
            }
        }
    } else {
        const int64_t key = DateKey(f.numbers[0], f.numbers[1], f.numbers[2]);
        if (key >= todayKey) {
            best.Offer(key, {line, 0});
        }
    }
}

std::string FormatUpcoming(Kind kind, const LineFields& f, int64_t nextYear, Date today) {
    const bool yearly = kind == Kind::Event1 || kind == Kind::Event2;
    const int month = yearly ? 0 : 1;
    const int64_t year = yearly ? today.year + nextYear : f.numbers[0];
    std::string line = DayText(year, f.numbers[month], f.numbers[month + 1]);
    // Both markers are five columns wide in a fixed-pitch font.
    line.append(HasFlag(kind) ? "から " : "     ");
    return line.append(DecodeCp932(f.text));
}

// One scan of a file gives its candidates for the ongoing pane (periods only) and the upcoming
// pane, each where it is wanted (not null).
void AddDatedCandidates(Kind kind, std::string_view bytes, Date today,
                        std::vector<Candidate>* ongoing, std::vector<Candidate>* upcoming) {
    FileBest ongoingBest(kContinueLimit), upcomingBest(kScheduleLimit);
    ScanRecords(kind, bytes, [&](std::string_view line, const LineFields& f) {
        if (ongoing) {
            OfferOngoing(kind, line, f, today, ongoingBest);
        }
        if (upcoming) {
            OfferUpcoming(kind, line, f, today, upcomingBest);
        }
    });
    if (ongoing) {
        AddCandidates(
            kind, ongoingBest,
            [&](const LineFields& f, int64_t nextYear) {
                return FormatOngoing(kind, f, nextYear, today);
            },
            *ongoing);
    }
    if (upcoming) {
        AddCandidates(
            kind, upcomingBest,
            [&](const LineFields& f, int64_t nextYear) {
                return FormatUpcoming(kind, f, nextYear, today);
            },
            *upcoming);
    }
}

std::string PaneText(std::vector<Candidate> candidates, int limit) {
    return JoinPaneText(SelectLines(std::move(candidates), limit));
}

// Reads the kind's file into `bytes`, reused from file to file; a file that cannot be read
// counts as empty and its error is kept.
std::string_view ReadSource(const std::filesystem::path& folder, Kind kind, std::string& bytes,
                            std::vector<FileError>& errors) {
    if (std::optional<FileError> error = ReadFileInto(DataFilePath(folder, kind), bytes)) {
        errors.push_back(std::move(*error));
        bytes.clear();
    }
    return bytes;
}

}  // namespace

PaneResult BuildAnniversaryPane(const std::filesystem::path& folder, Date today) {
    PaneResult result;
    std::string bytes;
    std::vector<Candidate> candidates;
    AddAnniversaries(ReadSource(folder, Kind::Memorial, bytes, result.errors), today, candidates);
    result.text = PaneText(std::move(candidates), kMemorialLimit);
    return result;
}

PaneResult BuildOngoingPane(const std::filesystem::path& folder, Date today) {
    PaneResult result;
    std::string bytes;
    std::vector<Candidate> candidates;
    for (Kind kind : {Kind::Event1, Kind::Sche1}) {
        AddDatedCandidates(kind, ReadSource(folder, kind, bytes, result.errors), today, &candidates,
                           nullptr);
    }
    result.text = PaneText(std::move(candidates), kContinueLimit);
    return result;
}

PaneResult BuildUpcomingPane(const std::filesystem::path& folder, Date today) {
    PaneResult result;
    std::string bytes;
    std::vector<Candidate> candidates;
    for (Kind kind : {Kind::Event1, Kind::Event2, Kind::Sche1, Kind::Sche2}) {
        AddDatedCandidates(kind, ReadSource(folder, kind, bytes, result.errors), today, nullptr,
                           &candidates);
    }
    result.text = PaneText(std::move(candidates), kScheduleLimit);
    return result;
}

namespace {

Panes MakePanes(const std::filesystem::path& folder, Date today, bool ensureFiles) {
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
        if (!ensureFiles) {
            return;
        }
        if (std::optional<FileError> error = EnsureDataFile(folder, kind)) {
            note(std::move(*error));
        }
    };
    std::string bytes;
    auto read = [&](Kind kind) {
        std::vector<FileError> errors;
        std::string_view read = ReadSource(folder, kind, bytes, errors);
        for (FileError& error : errors) {
            note(std::move(error));
        }
        return read;
    };

    // Each file is read once: EVENT1.DAT and SCHE1.DAT give their upcoming candidates while
    // they are read for the ongoing pane.
    ensure(Kind::Memorial);
    std::vector<Candidate> memorial;
    AddAnniversaries(read(Kind::Memorial), today, memorial);
    panes.memorial = PaneText(std::move(memorial), kMemorialLimit);

    ensure(Kind::Event1);
    ensure(Kind::Sche1);
    std::vector<Candidate> ongoing, upcomingEvent1, upcomingSche1;
    AddDatedCandidates(Kind::Event1, read(Kind::Event1), today, &ongoing, &upcomingEvent1);
    AddDatedCandidates(Kind::Sche1, read(Kind::Sche1), today, &ongoing, &upcomingSche1);
    panes.ongoing = PaneText(std::move(ongoing), kContinueLimit);

    ensure(Kind::Event2);
    ensure(Kind::Sche2);
    std::vector<Candidate> upcoming = std::move(upcomingEvent1);
    AddDatedCandidates(Kind::Event2, read(Kind::Event2), today, nullptr, &upcoming);
    upcoming.insert(upcoming.end(), std::make_move_iterator(upcomingSche1.begin()),
                    std::make_move_iterator(upcomingSche1.end()));
    AddDatedCandidates(Kind::Sche2, read(Kind::Sche2), today, nullptr, &upcoming);
    panes.schedule = PaneText(std::move(upcoming), kScheduleLimit);
    return panes;
}

}  // namespace

Panes BuildPanes(const std::filesystem::path& folder, Date today) {
    return MakePanes(folder, today, true);
}

Panes ReadPanes(const std::filesystem::path& folder, Date today) {
    return MakePanes(folder, today, false);
}

Panes BuildPanes(const std::filesystem::path& folder) {
    return BuildPanes(folder, TodayDate());
}

}  // namespace nemiro
