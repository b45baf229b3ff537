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

int64_t KeyOf(const LineFields& f, const DateFields& at, int64_t year) {
    return DateKey(at.year < 0 ? year : f.numbers[size_t(at.year)], f.numbers[size_t(at.month)],
                   f.numbers[size_t(at.day)]);
}

void AddAnniversaries(std::string_view bytes, Date today, std::vector<Candidate>& out) {
    const DateFields& at = InfoOf(Kind::Memorial).start;
    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    // All of this year's occurrences come before all of next year's in the candidate list.
    FileBest thisYear(kMemorialLimit), nextYear(kMemorialLimit);
    ScanRecords(Kind::Memorial, bytes, [&](std::string_view line, const LineFields& f) {
        for (int64_t k = 0; k <= 1; ++k) {
            const int64_t key = KeyOf(f, {-1, at.month, at.day}, today.year + k);
            if (key >= todayKey) {
                (k == 0 ? thisYear : nextYear).Offer(key, {line, k});
            }
        }
    });
    auto format = [&](const LineFields& f, int64_t) {
        // The year shown is the remembered event's, the weekday this year's.
        const int32_t month = f.numbers[size_t(at.month)], day = f.numbers[size_t(at.day)];
        std::string line = " ";
        line.append(FormatYear(f.numbers[size_t(at.year)])).append(".");
        line.append(FormatMonthDay(month)).append(".");
        line.append(FormatMonthDay(day)).append("(");
        line.append(WeekdayName(today.year, month, day)).append(")  ");
        return line.append(DecodeCp932(f.text));
    };
    AddCandidates(Kind::Memorial, thisYear, format, out);
    AddCandidates(Kind::Memorial, nextYear, format, out);
}

// A period running today, keyed by its end. Keys of consecutive years differ by 10000.
void OfferOngoing(const KindInfo& info, std::string_view line, const LineFields& f, Date today,
                  int64_t todayKey, FileBest& best) {
    if (info.IsYearly()) {
        const auto& n = f.numbers;
        const int64_t startYear = YearlyPeriodStartYear(
            today.year, n[size_t(info.start.month)], n[size_t(info.start.day)],
            n[size_t(info.end.month)], n[size_t(info.end.day)]);
        const int64_t startKey = KeyOf(f, info.start, startYear);
        const int64_t endKey = KeyOf(f, info.end, today.year);
        for (int64_t k = 0; k <= 1; ++k) {
            if (startKey + k * 10000 <= todayKey && endKey + k * 10000 >= todayKey) {
                best.Offer(endKey + k * 10000, {line, k});
            }
        }
    } else {
        const int64_t startKey = KeyOf(f, info.start, 0);
        const int64_t endKey = KeyOf(f, info.end, 0);
        if (startKey <= todayKey && endKey >= todayKey) {
            best.Offer(endKey, {line, 0});
        }
    }
}

// The day at `at`, of the year `nextYear` after today's for a yearly record.
std::string DayTextAt(const KindInfo& info, const LineFields& f, const DateFields& at,
                      int64_t nextYear, Date today) {
    const int64_t year = info.IsYearly() ? today.year + nextYear : f.numbers[size_t(at.year)];
    return DayText(year, f.numbers[size_t(at.month)], f.numbers[size_t(at.day)]);
}

std::string FormatOngoing(Kind kind, const LineFields& f, int64_t nextYear, Date today) {
    const KindInfo& info = InfoOf(kind);
    std::string line = DayTextAt(info, f, info.end, nextYear, today);
    line.append(DecodeCp932(f.flag)).append("まで  ");
    return line.append(DecodeCp932(f.text));
}

// The day shown is a period's start or a single day; yearly ones this year and next.
void OfferUpcoming(const KindInfo& info, std::string_view line, const LineFields& f, Date today,
                   int64_t todayKey, FileBest& best) {
    const int64_t key = KeyOf(f, info.start, today.year);
    if (key >= todayKey) {
        best.Offer(key, {line, 0});
    }
    if (info.IsYearly() && key + 10000 >= todayKey) {
        best.Offer(key + 10000, {line, 1});
    }
}

std::string FormatUpcoming(Kind kind, const LineFields& f, int64_t nextYear, Date today) {
    const KindInfo& info = InfoOf(kind);
    std::string line = DayTextAt(info, f, info.start, nextYear, today);
    // Both markers are five columns wide in a fixed-pitch font.
    line.append(info.IsPeriod() ? "から " : "     ");
    return line.append(DecodeCp932(f.text));
}

// One scan of a file gives its candidates for the ongoing pane (periods only) and the upcoming
// pane, each where it is wanted (not null).
void AddDatedCandidates(Kind kind, std::string_view bytes, Date today,
                        std::vector<Candidate>* ongoing, std::vector<Candidate>* upcoming) {
    FileBest ongoingBest(kContinueLimit), upcomingBest(kScheduleLimit);
    const KindInfo& info = InfoOf(kind);
    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    ScanRecords(kind, bytes, [&](std::string_view line, const LineFields& f) {
        if (ongoing) {
            OfferOngoing(info, line, f, today, todayKey, ongoingBest);
        }
        if (upcoming) {
            OfferUpcoming(info, line, f, today, todayKey, upcomingBest);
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
