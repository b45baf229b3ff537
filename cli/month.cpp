#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "core/national_holidays.h"
#include "core/occurrences.h"
#include "core/text.h"

namespace nemiro::cli {

namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"日", "月", "火", "水", "木", "金", "土"};

// Sunday 0 to Saturday 6, from the program's one weekday rule.
int WeekdayIndex(const Date& date) {
    const std::string_view name = WeekdayName(date.year, date.month, date.day);
    return int(std::find(kWeekdays.begin(), kWeekdays.end(), name) - kWeekdays.begin());
}

int64_t Key(const Date& date) {
    return DateKey(date.year, date.month, date.day);
}

Date LastDay(const Date& month) {
    return {month.year, month.month, DaysInMonth(month.year, month.month)};
}

Date NextMonth(const Date& month) {
    return month.month == 12 ? Date{month.year + 1, 1, 1} : Date{month.year, month.month + 1, 1};
}

void TrimRight(std::string& line) {
    line.erase(line.find_last_not_of(' ') + 1);
}

// A month or a day in two columns, as FormatMonthDay gives it, without making a string for
// the days a calendar has.
void AppendMonthDay(std::string& text, int32_t value) {
    if (value < 1 || value > 99) {
        text.append(FormatMonthDay(value));
        return;
    }
    const char digits[] = {value < 10 ? ' ' : char('0' + value / 10), char('0' + value % 10)};
    text.append(digits, 2);
}

// " 8.15(土)": the panes' day without their leading blank.
void AppendDay(std::string& text, const Date& date) {
    AppendMonthDay(text, date.month);
    text.push_back('.');
    AppendMonthDay(text, date.day);
    text.append("(").append(WeekdayName(date.year, date.month, date.day)).append(")");
}

// The same, kept for the day last asked: the occurrences come in order of their start, many
// on the same day.
class DayText {
public:
    std::string_view Of(const Date& date) {
        if (!(date == date_) || day_.empty()) {
            date_ = date;
            day_.clear();
            AppendDay(day_, date);
        }
        return day_;
    }

private:
    Date date_;
    std::string day_;
};

// The pieces one after another, the text grown once: appending each of a line's many small
// pieces on its own costs more than copying them.
void AppendAll(std::string& text, std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view piece : pieces) {
        size += piece.size();
    }
    const size_t at = text.size();
    text.resize(at + size);
    char* to = text.data() + at;
    for (std::string_view piece : pieces) {
        to = std::copy(piece.begin(), piece.end(), to);
    }
}

// A number's decimal text, as std::to_string gives it, in `buffer`.
std::string_view Decimal(std::array<char, 12>& buffer, int32_t value) {
    return {buffer.data(),
            size_t(std::to_chars(buffer.begin(), buffer.end(), value).ptr - buffer.data())};
}

// The grid as a calendar program draws it: the title centred, a row a week from Sunday.
// On a terminal today is in reverse video and a day with records in bold; elsewhere a day with
// records has '*' after its number, in a column of its own so that the rows stay aligned.
void AppendGrid(std::string& text, const Date& month, uint64_t marked, const Date& today,
                bool terminal) {
    const int days = DaysInMonth(month.year, month.month);
    const size_t cell = terminal ? 2 : 3;
    const size_t width = 7 * cell + 6;
    const std::string title =
        std::to_string(month.year) + "年" + FormatMonthDay(month.month) + "月";
    const size_t titleWidth = std::to_string(month.year).size() + 6;  // 年 and 月 are two columns
    text.append((width - std::min(width, titleWidth)) / 2, ' ').append(title).append("\n");

    std::string row;
    for (std::string_view name : kWeekdays) {
        row.append(name).append(cell - 2, ' ').append(" ");
    }
    TrimRight(row);
    text.append(row).append("\n");

    row.assign(size_t(WeekdayIndex(month)) * (cell + 1), ' ');
    for (int day = 1; day <= days; ++day) {
        const std::string number = FormatMonthDay(day);
        const bool isToday = Date{month.year, month.month, day} == today;
        const bool isMarked = (marked >> day) & 1;
        if (!terminal) {
            row.append(number).append(isMarked ? "*" : " ");
        } else if (isToday || isMarked) {
            row.append(isToday && isMarked ? "\x1b[1;7m" : isToday ? "\x1b[7m" : "\x1b[1m");
            row.append(number).append("\x1b[0m");
        } else {
            row.append(number);
        }
        row.append(" ");
        if (WeekdayIndex({month.year, month.month, day}) == 6 || day == days) {
            TrimRight(row);
            text.append(row).append("\n");
            row.clear();
        }
    }
}

// One occurrence a line: the day, a period's end with its flag, an anniversary's years.
void AppendOccurrence(std::string& line, const OccurrenceView& o, DayText& startText,
                      DayText& endText) {
    const std::string_view start = startText.Of(o.start);
    if (InfoOf(o.kind).IsPeriod()) {
        AppendAll(line, {start, "から", endText.Of(o.end), o.flag, "まで", "  ", o.text});
    } else {
        AppendAll(line, {start, "  ", o.text});
    }
    if (o.years) {
        std::array<char, 12> year, years;
        AppendAll(line, {"（", Decimal(year, o.start.year - *o.years), "年から",
                         Decimal(years, *o.years), "年）"});
    }
    line.push_back('\n');
}

// A national holiday in a record's form, marked after its name: " 1.11(月)  成人の日（祝日）".
void AppendHoliday(std::string& line, const NationalHoliday& holiday) {
    AppendDay(line, holiday.date);
    AppendAll(line, {"  ", holiday.name, "（祝日）\n"});
}

// Each month's grid and lines. The grids are marked first, from all the occurrences; then the
// lines are made as the occurrences come in order of their start: an occurrence's line goes to
// every month it touches, so each month's lines keep that order without a list of the
// occurrences. A month's holidays go in before the first occurrence that starts on or after
// their day, and the rest at the end. The open month, the first not yet written out, sends its
// lines as they come; the months after it keep theirs until it is closed, once the
// occurrences start after it.
class Months {
public:
    Months(Date first, int count) {
        std::vector<NationalHoliday> year;
        for (int i = 0; i < count; ++i, first = NextMonth(first)) {
            if (i == 0 || first.month == 1) {
                year = NationalHolidays(first.year);
            }
            Month& m = months_.emplace_back(Month{first, Key(LastDay(first)), 0, false, {}, {}, 0});
            for (const NationalHoliday& holiday : year) {
                if (holiday.date.month == first.month) {
                    m.holidays.push_back(holiday);
                    m.marked |= uint64_t{1} << holiday.date.day;
                    m.listed = true;
                }
            }
        }
    }

    Date Last() const { return LastDay(months_.back().month); }

    void Mark(const OccurrenceView& o) {
        const auto [from, to] = Touched(o);
        for (size_t i = from; i <= to; ++i) {
            Month& m = months_[i];
            const int fromDay = Key(o.start) < Key(m.month) ? 1 : o.start.day;
            const int toDay =
                Key(o.end) > m.lastKey ? DaysInMonth(m.month.year, m.month.month) : o.end.day;
            if (fromDay <= toDay) {
                m.marked |= (uint64_t{2} << toDay) - (uint64_t{1} << fromDay);
            }
            m.listed = true;
        }
    }

    void Write(const OccurrenceViews& all, Date today, bool terminal, std::ostream& out) {
        size_t open = 0;  // the first month not yet written out
        Open(open, today, terminal, out);
        auto close = [&] {
            WriteLines(open, out);
            if (++open < months_.size()) {
                Open(open, today, terminal, out);
            }
        };
        all.ForEach([&](const OccurrenceView& o) {
            while (open + 1 < months_.size() && Key(o.start) > months_[open].lastKey) {
                close();
            }
            Add(o);
            std::string& lines = months_[open].lines;
            if (lines.size() >= kBlock) {
                out << lines;
                lines.clear();
            }
        });
        while (open < months_.size()) {
            close();
        }
    }

private:
    struct Month {
        Date month;
        int64_t lastKey;
        uint64_t marked;  // bit `day` for each day with records or a holiday
        bool listed;      // has lines: records or a holiday
        std::string lines;
        std::vector<NationalHoliday> holidays;  // the month's, in date order
        size_t nextHoliday;                     // the first not yet in `lines`
    };

    // The open month's lines go out about this many bytes at a time, not held whole.
    static constexpr size_t kBlock = 64 * 1024;

    // The months the occurrence touches, from the first to the last.
    std::pair<size_t, size_t> Touched(const OccurrenceView& o) const {
        const int64_t first = Index(months_.front().month);
        return {size_t(std::max<int64_t>(Index(o.start) - first, 0)),
                size_t(std::min<int64_t>(Index(o.end) - first, int64_t(months_.size()) - 1))};
    }

    void Add(const OccurrenceView& o) {
        const auto [from, to] = Touched(o);
        for (size_t i = from; i <= to; ++i) {
            Month& m = months_[i];
            // A period that began in an earlier month comes before the month's holidays.
            if (Key(o.start) >= Key(m.month)) {
                AppendHolidaysUpTo(m, o.start.day);
                // An imported holiday: the schedule repeats the holiday's name on its day.
                if (o.kind == Kind::Sche2 && m.nextHoliday > 0) {
                    const NationalHoliday& last = m.holidays[m.nextHoliday - 1];
                    if (last.date == o.start && last.name == o.text) {
                        continue;
                    }
                }
            }
            AppendOccurrence(m.lines, o, startText_, endText_);
        }
    }

    // The month's grid written out; its lines go out from now on a block at a time.
    void Open(size_t i, Date today, bool terminal, std::ostream& out) {
        Month& m = months_[i];
        std::string grid = i > 0 ? "\n" : "";
        AppendGrid(grid, m.month, m.marked, today, terminal);
        if (m.listed) {
            grid.append("\n");
        }
        out << grid;
        m.lines.reserve(kBlock + 4096);  // a block and a line at most
    }

    // The month's lines not yet written out, with the holidays after its last occurrence.
    void WriteLines(size_t i, std::ostream& out) {
        Month& m = months_[i];
        AppendHolidaysUpTo(m, 31);
        out << m.lines;
        m.lines = std::string();
    }

    static void AppendHolidaysUpTo(Month& m, int day) {
        for (; m.nextHoliday < m.holidays.size() && m.holidays[m.nextHoliday].date.day <= day;
             ++m.nextHoliday) {
            AppendHoliday(m.lines, m.holidays[m.nextHoliday]);
        }
    }

    static int64_t Index(const Date& date) { return int64_t(date.year) * 12 + date.month - 1; }

    std::vector<Month> months_;
    DayText startText_, endText_;
};

}  // namespace

std::optional<Date> ParseMonthOption(std::string_view text) {
    return ParseDateOption(std::string(text) + "-01");
}

std::string MonthOptionProblem(std::string_view text) {
    const std::string quoted = "月「" + std::string(text) + "」";
    // In the form but no month: say which part, as `check` says it of a line.
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (text.size() == 7 && text[4] == '-' && digits(text.substr(0, 4)) && digits(text.substr(5))) {
        const int year = std::stoi(std::string(text.substr(0, 4)));
        const int month = std::stoi(std::string(text.substr(5, 2)));
        if (!IsYearInRange(year)) {
            return quoted + "の年 " + std::to_string(year) + " は 1 から " +
                   std::to_string(kLastYear) + " の範囲にありません。";
        }
        if (month < 1 || month > 12) {
            return quoted + "の月 " + std::to_string(month) + " は 1 から 12 の範囲にありません。";
        }
    }
    return quoted + "は YYYY-MM の形の月ではありません。";
}

int MonthsShown(Date month, int months) {
    const int64_t left = (kLastYear - month.year) * 12 + (12 - month.month) + 1;
    return int(std::clamp<int64_t>(left, 0, months));
}

std::vector<FileError> WriteMonthText(const std::filesystem::path& folder, Date month, int months,
                                      Date today, bool terminal, std::ostream& out) {
    Months pages(month, months);
    const OccurrenceViews all(folder, month, pages.Last());
    all.ForEach([&pages](const OccurrenceView& o) { pages.Mark(o); });
    pages.Write(all, today, terminal, out);
    return all.Errors();
}

int RunMonth(const std::filesystem::path& folder, Date month, int months, Date today,
             std::ostream& out, std::ostream& err) {
    // Video attributes only for a person at a terminal that has them.
    const char* term = ::getenv("TERM");
    const bool terminal =
        &out == &std::cout && ::isatty(STDOUT_FILENO) && term && std::string_view(term) != "dumb";
    const int shown = MonthsShown(month, months);
    const std::vector<FileError> errors =
        WriteMonthText(folder, month, shown, today, terminal, out);
    out << std::flush;
    for (const FileError& error : errors) {
        err << Describe(error) << "\n";
    }
    // Every month asked for that exists is shown: said, but no trouble.
    if (shown < months) {
        err << "nemiro-cli: " << kLastYear << "年12月より後の月はないため、" << kLastYear
            << "年12月までの " << shown << " か月を表示しました。\n";
    }
    return errors.empty() ? kDone : kTrouble;
}

}  // namespace nemiro::cli
