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

// The bytes of the shortest record's line and its line end ("2,3,\n", a yearly day with no
// text): a file has no more records than its size over this.
constexpr size_t kShortestRecord = 5;

// Every hit touching the range, with the bytes they view, and their order: the start, then
// kind by kind in file order, so that the position breaks ties of the start.
struct SortedHits {
    std::array<std::vector<Hit>, kAllKinds.size()> hits;
    std::array<std::string, kAllKinds.size()> kept;
    std::vector<std::pair<int64_t, std::pair<size_t, size_t>>> order;
    std::vector<FileError> errors;

    const Hit& At(const std::pair<size_t, size_t>& at) const { return hits[at.first][at.second]; }
    std::string_view Flag(const std::pair<size_t, size_t>& at) const {
        const Hit& hit = At(at);
        return {kept[at.first].data() + hit.at, hit.flagSize};
    }
    std::string_view Text(const std::pair<size_t, size_t>& at) const {
        const Hit& hit = At(at);
        return {kept[at.first].data() + hit.at + hit.flagSize, hit.textSize};
    }
};

SortedHits SortHits(const std::filesystem::path& folder, Date first, Date last) {
    SortedHits s;
    std::string bytes;
    // A file's hits and kept bytes are reserved for every record it can hold: what is reserved
    // and never written costs no memory, while growing would copy them and touch fresh pages.
    size_t count = 0;
    for (Kind kind : kAllKinds) {
        if (std::optional<FileError> error = ReadFileInto(DataFilePath(folder, kind), bytes)) {
            s.errors.push_back(std::move(*error));
            continue;
        }
        const size_t k = size_t(kind);
        s.hits[k].reserve(bytes.size() / kShortestRecord + 1);
        s.kept[k].reserve(bytes.size());
        AddHits(kind, bytes, first, last, s.hits[k], s.kept[k]);
        count += s.hits[k].size();
    }
    s.order.reserve(count);
    for (size_t k = 0; k < s.hits.size(); ++k) {
        for (size_t i = 0; i < s.hits[k].size(); ++i) {
            s.order.push_back({Key(s.hits[k][i].start), {k, i}});
        }
    }
    std::sort(s.order.begin(), s.order.end());
    return s;
}

// A file holds few different flags ("頃" or none): each is decoded once.
class FlagText {
public:
    const std::string& Of(std::string_view flag) {
        if (flag != bytes_) {
            bytes_ = flag;
            text_ = DecodeCp932(bytes_);
        }
        return text_;
    }

private:
    std::string bytes_, text_;
};

}  // namespace

OccurrenceList ListOccurrences(const std::filesystem::path& folder, Date first, Date last) {
    SortedHits s = SortHits(folder, first, last);
    OccurrenceList list;
    list.errors = std::move(s.errors);
    list.occurrences.reserve(s.order.size());
    FlagText flags;
    for (const auto& [key, at] : s.order) {
        const Hit& hit = s.At(at);
        const LineFields fields{hit.numbers, s.Flag(at), s.Text(at)};
        list.occurrences.push_back({hit.kind, hit.line, MakeRecord(hit.kind, fields),
                                    DecodeCp932(fields.text), flags.Of(fields.flag), hit.start,
                                    hit.end, hit.years});
    }
    return list;
}

std::vector<FileError> ForEachOccurrence(const std::filesystem::path& folder, Date first, Date last,
                                         const std::function<void(const OccurrenceView&)>& visit) {
    SortedHits s = SortHits(folder, first, last);
    FlagText flags;
    std::string text;
    for (const auto& [key, at] : s.order) {
        const Hit& hit = s.At(at);
        text.clear();
        AppendCp932Text(text, s.Text(at));
        visit({hit.kind, hit.line, text, flags.Of(s.Flag(at)), hit.start, hit.end, hit.years,
               s.order.size()});
    }
    return std::move(s.errors);
}

}  // namespace nemiro
