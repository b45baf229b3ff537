#include "core/occurrences.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "core/cp932.h"

namespace nemiro {

namespace {

int64_t Key(const Date& date) {
    return DateKey(date.year, date.month, date.day);
}

// A day the calendar has, in the years a Date holds.
std::optional<Date> RealDate(int64_t year, int64_t month, int64_t day) {
    if (year < std::numeric_limits<int32_t>::min() || year > std::numeric_limits<int32_t>::max() ||
        day < 1 || day > DaysInMonth(year, month)) {
        return std::nullopt;
    }
    return Date{int32_t(year), int32_t(month), int32_t(day)};
}

// A yearly record's day in `year`: its 29 February is the last day of February in a common
// year, so that it is not lost in three years out of four.
std::optional<Date> YearlyDate(int64_t year, int64_t month, int64_t day) {
    if (month == 2 && day == 29 && DaysInMonth(year, 2) == 28) {
        day = 28;
    }
    return RealDate(year, month, day);
}

// An occurrence before it is made: its record's line, viewed in its file's bytes. Only these
// small values are sorted; each occurrence is then made once, in its place, since moving made
// ones about (sorting them, growing their vector) costs more than all the rest.
struct Hit {
    Kind kind;
    size_t line;
    std::string_view bytes;
    Date start, end;
    std::optional<int32_t> years;
};

// The hits of one file, in file order and, within a record, in year order.
class FileHits {
public:
    FileHits(Kind kind, Date first, Date last, std::vector<Hit>& out)
        : kind_(kind), firstKey_(Key(first)), lastKey_(Key(last)), out_(out) {}

    void Line(size_t number, std::string_view line) {
        number_ = number;
        line_ = line;
    }

    // Adds the occurrence when it touches the range.
    void Offer(std::optional<Date> start, std::optional<Date> end,
               std::optional<int32_t> years = std::nullopt) {
        if (start && end && Key(*start) <= Key(*end) && Key(*start) <= lastKey_ &&
            Key(*end) >= firstKey_) {
            out_.push_back({kind_, number_, line_, *start, *end, years});
        }
    }

private:
    Kind kind_;
    int64_t firstKey_, lastKey_;
    std::vector<Hit>& out_;
    size_t number_ = 0;
    std::string_view line_;
};

void AddHits(Kind kind, std::string_view bytes, Date first, Date last, std::vector<Hit>& out) {
    FileHits file(kind, first, last, out);
    LineFields f;
    size_t number = 0;
    const auto& n = f.numbers;
    ForEachLine(bytes, [&](std::string_view line) {
        ++number;
        if (!ParseLineFields(kind, line, f)) {
            return;
        }
        file.Line(number, line);
        switch (kind) {
            case Kind::Memorial:
                for (int64_t year = first.year; year <= last.year; ++year) {
                    const int64_t years = year - n[0];
                    std::optional<int32_t> shown;
                    if (years >= 0 && years <= std::numeric_limits<int32_t>::max()) {
                        shown = int32_t(years);
                    }
                    const std::optional<Date> day = YearlyDate(year, n[1], n[2]);
                    file.Offer(day, day, shown);
                }
                break;
            case Kind::Event1:
                // The occurrence that ends in the year after the range may start within it.
                for (int64_t endYear = first.year; endYear <= int64_t(last.year) + 1; ++endYear) {
                    const int64_t startYear =
                        YearlyPeriodStartYear(endYear, n[0], n[1], n[2], n[3]);
                    file.Offer(YearlyDate(startYear, n[0], n[1]), YearlyDate(endYear, n[2], n[3]));
                }
                break;
            case Kind::Event2:
                for (int64_t year = first.year; year <= last.year; ++year) {
                    const std::optional<Date> day = YearlyDate(year, n[0], n[1]);
                    file.Offer(day, day);
                }
                break;
            case Kind::Sche1:
                file.Offer(RealDate(n[0], n[1], n[2]), RealDate(n[3], n[4], n[5]));
                break;
            case Kind::Sche2: {
                const std::optional<Date> day = RealDate(n[0], n[1], n[2]);
                file.Offer(day, day);
                break;
            }
        }
    });
}

}  // namespace

OccurrenceList ListOccurrences(const std::filesystem::path& folder, Date first, Date last) {
    OccurrenceList list;
    // Each file's bytes stay until the occurrences are made from the lines viewed in them.
    std::array<std::string, kAllKinds.size()> bytes;
    std::vector<Hit> hits;
    for (Kind kind : kAllKinds) {
        std::string& file = bytes[size_t(kind)];
        if (std::optional<FileError> error = ReadFileInto(DataFilePath(folder, kind), file)) {
            list.errors.push_back(std::move(*error));
            continue;
        }
        AddHits(kind, file, first, last, hits);
    }
    // Added kind by kind in file order, so the position breaks ties of the start.
    std::vector<std::pair<int64_t, size_t>> order;
    order.reserve(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        order.emplace_back(Key(hits[i].start), i);
    }
    std::sort(order.begin(), order.end());

    list.occurrences.reserve(hits.size());
    LineFields fields;
    // A file holds few different flags ("頃" or none): each is decoded once.
    std::string flagBytes, flagText;
    for (const auto& [key, i] : order) {
        const Hit& hit = hits[i];
        ParseLineFields(hit.kind, hit.bytes, fields);
        if (fields.flag != flagBytes) {
            flagBytes = fields.flag;
            flagText = DecodeCp932(flagBytes);
        }
        list.occurrences.push_back({hit.kind, hit.line, MakeRecord(hit.kind, fields),
                                    DecodeCp932(fields.text), flagText, hit.start, hit.end,
                                    hit.years});
    }
    return list;
}

}  // namespace nemiro
