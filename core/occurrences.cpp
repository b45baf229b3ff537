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

// A day as a record gives it, before it is known to be one the calendar has.
struct Day {
    int64_t year, month, day;
    int64_t Key() const { return DateKey(year, month, day); }
};

// A day the calendar has, in the years a Date holds.
std::optional<Date> RealDate(const Day& d) {
    if (d.year < std::numeric_limits<int32_t>::min() ||
        d.year > std::numeric_limits<int32_t>::max() || d.day < 1 ||
        d.day > DaysInMonth(d.year, d.month)) {
        return std::nullopt;
    }
    return Date{int32_t(d.year), int32_t(d.month), int32_t(d.day)};
}

// A yearly record's day in `year`: its 29 February is the last day of February in a common
// year, so that it is not lost in three years out of four.
Day YearlyDay(int64_t year, int64_t month, int64_t day) {
    if (month == 2 && day == 29 && DaysInMonth(year, 2) == 28) {
        day = 28;
    }
    return {year, month, day};
}

// An occurrence before it is made: its record's numbers, and its flag and text copied out of
// the file's bytes into one string for all hits, so that the file's buffer serves the next file.
// Only these small values are sorted; each occurrence is then made once, in its place, since
// moving made ones about (sorting them, growing their vector) costs more than all the rest.
struct Hit {
    Kind kind;
    size_t line;
    std::array<int32_t, 6> numbers;
    uint32_t flagSize, textSize;
    size_t at;  // where the flag, then the text, start in the kept bytes
    Date start, end;
    std::optional<int32_t> years;
};

// The hits of one file, in file order and, within a record, in year order.
class FileHits {
public:
    FileHits(Kind kind, Date first, Date last, std::vector<Hit>& out, std::string& kept)
        : kind_(kind), firstKey_(Key(first)), lastKey_(Key(last)), out_(out), kept_(kept) {}

    void Line(size_t number, const LineFields& fields) {
        number_ = number;
        fields_ = &fields;
        at_ = std::string::npos;
    }

    // Adds the occurrence when it touches the range and both its days are real; the range is
    // looked at first, as it leaves out most. A record that recurs keeps its bytes once.
    void Offer(const Day& startDay, const Day& endDay,
               std::optional<int32_t> years = std::nullopt) {
        const int64_t startKey = startDay.Key(), endKey = endDay.Key();
        if (startKey > endKey || startKey > lastKey_ || endKey < firstKey_) {
            return;
        }
        const std::optional<Date> start = RealDate(startDay), end = RealDate(endDay);
        if (start && end) {
            if (at_ == std::string::npos) {
                at_ = kept_.size();
                kept_.append(fields_->flag).append(fields_->text);
            }
            out_.push_back({kind_, number_, fields_->numbers, uint32_t(fields_->flag.size()),
                            uint32_t(fields_->text.size()), at_, *start, *end, years});
        }
    }

private:
    Kind kind_;
    int64_t firstKey_, lastKey_;
    std::vector<Hit>& out_;
    std::string& kept_;
    size_t number_ = 0;
    const LineFields* fields_ = nullptr;
    size_t at_ = std::string::npos;
};

void AddHits(Kind kind, std::string_view bytes, Date first, Date last, std::vector<Hit>& out,
             std::string& kept) {
    FileHits file(kind, first, last, out, kept);
    LineFields f;
    size_t number = 0;
    const auto& n = f.numbers;
    const KindInfo& info = InfoOf(kind);
    // Where the start and the end lie among the numbers; a yearly record has no year (0 unused).
    const size_t sy = size_t(std::max(info.start.year, 0)), sm = size_t(info.start.month),
                 sd = size_t(info.start.day), ey = size_t(std::max(info.end.year, 0)),
                 em = size_t(info.end.month), ed = size_t(info.end.day);
    ForEachLine(bytes, [&](std::string_view line) {
        ++number;
        if (!ParseLineFields(kind, line, f)) {
            return;
        }
        file.Line(number, f);
        if (!info.recursYearly) {
            file.Offer({n[sy], n[sm], n[sd]}, {n[ey], n[em], n[ed]});
        } else if (!info.IsPeriod()) {
            for (int64_t year = first.year; year <= last.year; ++year) {
                // An anniversary counts the years since its own.
                std::optional<int32_t> shown;
                if (!info.IsYearly()) {
                    const int64_t years = year - n[sy];
                    if (years >= 0 && years <= std::numeric_limits<int32_t>::max()) {
                        shown = int32_t(years);
                    }
                }
                const Day day = YearlyDay(year, n[sm], n[sd]);
                file.Offer(day, day, shown);
            }
        } else {
            // The occurrence that ends in the year after the range may start within it.
            for (int64_t endYear = first.year; endYear <= int64_t(last.year) + 1; ++endYear) {
                const int64_t startYear =
                    YearlyPeriodStartYear(endYear, n[sm], n[sd], n[em], n[ed]);
                file.Offer(YearlyDay(startYear, n[sm], n[sd]), YearlyDay(endYear, n[em], n[ed]));
            }
        }
    });
}

size_t LineCount(std::string_view bytes) {
    size_t count = 1;
    for (size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

OccurrenceList ListOccurrences(const std::filesystem::path& folder, Date first, Date last) {
    OccurrenceList list;
    std::string bytes;
    // A file's hits and kept bytes are reserved for every line of it: what is reserved and never
    // written costs no memory, while growing would copy them and touch fresh pages again.
    std::array<std::vector<Hit>, kAllKinds.size()> hits;
    std::array<std::string, kAllKinds.size()> kept;
    size_t count = 0;
    for (Kind kind : kAllKinds) {
        if (std::optional<FileError> error = ReadFileInto(DataFilePath(folder, kind), bytes)) {
            list.errors.push_back(std::move(*error));
            continue;
        }
        const size_t k = size_t(kind);
        hits[k].reserve(LineCount(bytes));
        kept[k].reserve(bytes.size());
        AddHits(kind, bytes, first, last, hits[k], kept[k]);
        count += hits[k].size();
    }
    // Kind by kind in file order, so the position breaks ties of the start.
    std::vector<std::pair<int64_t, std::pair<size_t, size_t>>> order;
    order.reserve(count);
    for (size_t k = 0; k < hits.size(); ++k) {
        for (size_t i = 0; i < hits[k].size(); ++i) {
            order.push_back({Key(hits[k][i].start), {k, i}});
        }
    }
    std::sort(order.begin(), order.end());

    list.occurrences.reserve(count);
    // A file holds few different flags ("頃" or none): each is decoded once.
    std::string flagBytes, flagText;
    for (const auto& [key, at] : order) {
        const Hit& hit = hits[at.first][at.second];
        const char* bytesAt = kept[at.first].data() + hit.at;
        const std::string_view flag(bytesAt, hit.flagSize);
        const LineFields fields{hit.numbers, flag,
                                std::string_view(bytesAt + hit.flagSize, hit.textSize)};
        if (flag != flagBytes) {
            flagBytes = flag;
            flagText = DecodeCp932(flagBytes);
        }
        list.occurrences.push_back({hit.kind, hit.line, MakeRecord(hit.kind, fields),
                                    DecodeCp932(fields.text), flagText, hit.start, hit.end,
                                    hit.years});
    }
    return list;
}

}  // namespace nemiro
