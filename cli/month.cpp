#include <unistd.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <ostream>
#include <string>

#include "cli/commands.h"
#include "core/occurrences.h"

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

bool Touches(const Occurrence& o, const Date& first, const Date& last) {
    return Key(o.start) <= Key(last) && Key(o.end) >= Key(first);
}

void TrimRight(std::string& line) {
    line.erase(line.find_last_not_of(' ') + 1);
}

// " 8.15(土)": the panes' day without their leading blank.
void AppendDay(std::string& text, const Date& date) {
    text.append(FormatMonthDay(date.month)).append(".").append(FormatMonthDay(date.day));
    text.append("(").append(WeekdayName(date.year, date.month, date.day)).append(")");
}

// The grid as a calendar program draws it: the title centred, a row a week from Sunday.
// On a terminal today is in reverse video and a day with records in bold; elsewhere a day with
// records has '*' after its number, in a column of its own so that the rows stay aligned.
void AppendGrid(std::string& text, const Date& month, const std::vector<const Occurrence*>& list,
                const Date& today, bool terminal) {
    const int days = DaysInMonth(month.year, month.month);
    std::array<bool, 32> marked{};
    for (const Occurrence* p : list) {
        const Occurrence& o = *p;
        const int from = Key(o.start) < Key(month) ? 1 : o.start.day;
        const int to = Key(o.end) > Key(LastDay(month)) ? days : o.end.day;
        for (int day = from; day <= to; ++day) {
            marked[size_t(day)] = true;
        }
    }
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
        if (!terminal) {
            row.append(number).append(marked[size_t(day)] ? "*" : " ");
        } else if (isToday || marked[size_t(day)]) {
            row.append(isToday && marked[size_t(day)] ? "\x1b[1;7m"
                       : isToday                      ? "\x1b[7m"
                                                      : "\x1b[1m");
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
void AppendOccurrence(std::string& line, const Occurrence& o) {
    AppendDay(line, o.start);
    if (HasFlag(o.kind)) {
        line.append("から");
        AppendDay(line, o.end);
        line.append(o.flag).append("まで");
    }
    line.append("  ").append(o.text);
    if (o.years) {
        const int32_t year = std::get<Anniversary>(o.record).year;
        line.append("（").append(std::to_string(year)).append("年から");
        line.append(std::to_string(*o.years)).append("年）");
    }
    line.append("\n");
}

}  // namespace

std::optional<Date> ParseMonthOption(std::string_view text) {
    return ParseDateOption(std::string(text) + "-01");
}

std::string MonthText(const OccurrenceList& list, Date month, int months, Date today,
                      bool terminal) {
    std::string text;
    // About a line's length for each occurrence and each month's grid: a large list grows the
    // text no more than once or twice.
    text.reserve(list.occurrences.size() * 64 + size_t(months) * 256);
    for (int i = 0; i < months; ++i, month = NextMonth(month)) {
        std::vector<const Occurrence*> touching;
        for (const Occurrence& o : list.occurrences) {
            if (Touches(o, month, LastDay(month))) {
                touching.push_back(&o);
            }
        }
        if (i > 0) {
            text.append("\n");
        }
        AppendGrid(text, month, touching, today, terminal);
        if (!touching.empty()) {
            text.append("\n");
        }
        for (const Occurrence* o : touching) {
            AppendOccurrence(text, *o);
        }
    }
    return text;
}

int RunMonth(const std::filesystem::path& folder, Date month, int months, Date today,
             std::ostream& out, std::ostream& err) {
    Date last = month;
    for (int i = 1; i < months; ++i) {
        last = NextMonth(last);
    }
    const OccurrenceList list = ListOccurrences(folder, month, LastDay(last));
    // Video attributes only for a person at a terminal that has them.
    const char* term = ::getenv("TERM");
    const bool terminal =
        &out == &std::cout && ::isatty(STDOUT_FILENO) && term && std::string_view(term) != "dumb";
    out << MonthText(list, month, months, today, terminal) << std::flush;
    for (const FileError& error : list.errors) {
        err << Describe(error) << "\n";
    }
    return list.errors.empty() ? kDone : kTrouble;
}

}  // namespace nemiro::cli
