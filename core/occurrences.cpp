#include "core/occurrences.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <numeric>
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

// An occurrence before it is made: its days, its line, and its record's flag and text, viewed
// first in the file's bytes and then, once the kind's hits are in order, in bytes kept for them.
struct Hit {
    Date start, end;
    std::optional<int32_t> years;
    size_t line;
    size_t record;  // where its record's numbers are, for a caller that makes records
    std::string_view flag, text;
};

// A kind's hits, in the order of their start and then of their line, with their flags and texts
// in that order; the records' numbers only for a caller that makes records.
struct KindHits {
    std::vector<Hit> hits;
    std::string kept;
    std::vector<std::array<int32_t, 6>> numbers;
};

// Keeps the hits of one file, in file order and, within a record, in year order, and the numbers
// of a record with hits when `records` are to be made.
class FileHits {
public:
    FileHits(Date first, Date last, bool records, KindHits& out)
        : firstKey_(Key(first)), lastKey_(Key(last)), records_(records), out_(out) {}

    void Line(size_t number, const LineFields& fields) {
        number_ = number;
        fields_ = &fields;
        hasHit_ = false;
    }

    // Adds the occurrence when it touches the range and both its days are real; the range is
    // looked at first, here, as it leaves out most.
    void Offer(const Day& startDay, const Day& endDay,
               std::optional<int32_t> years = std::nullopt) {
        const int64_t startKey = startDay.Key(), endKey = endDay.Key();
        if (startKey <= endKey && startKey <= lastKey_ && endKey >= firstKey_) {
            Add(startDay, endDay, years);
        }
    }

private:
    void Add(const Day& startDay, const Day& endDay, std::optional<int32_t> years) {
        const std::optional<Date> start = RealDate(startDay), end = RealDate(endDay);
        if (start && end) {
            if (records_ && !hasHit_) {
                record_ = out_.numbers.size();
                out_.numbers.push_back(fields_->numbers);
            }
            hasHit_ = true;
            out_.hits.push_back(
                {*start, *end, years, number_, record_, fields_->flag, fields_->text});
        }
    }

    int64_t firstKey_, lastKey_;
    bool records_;
    KindHits& out_;
    size_t number_ = 0, record_ = 0;
    const LineFields* fields_ = nullptr;
    bool hasHit_ = false;
};

void AddHits(Kind kind, std::string_view bytes, Date first, Date last, bool records,
             KindHits& out) {
    FileHits file(first, last, records, out);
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

// The flags and texts copied out of the file's bytes in the order of the hits, decoded for a
// caller that only shows them: the file's buffer then serves the next file, and the texts are
// read one after another, as they are used.
void KeepTexts(KindHits& k, bool decode) {
    size_t size = 0;
    for (const Hit& hit : k.hits) {
        size += hit.flag.size() + hit.text.size();
    }
    k.kept.reserve(decode ? size * 3 : size);  // no CP932 byte grows beyond 3 UTF-8 bytes
    auto keep = [&](std::string_view& bytes) {
        const size_t at = k.kept.size();
        if (decode) {
            AppendCp932Text(k.kept, bytes);
        } else {
            k.kept.append(bytes);
        }
        bytes = std::string_view(k.kept).substr(at);  // reserved: the kept bytes do not move
    };
    for (Hit& hit : k.hits) {
        keep(hit.flag);
        keep(hit.text);
    }
}

// A day's place in a calendar of 31 days a month, so that a later day has a later place.
int64_t DayPlace(const Date& date) {
    return (int64_t(date.year) * 12 + date.month - 1) * 31 + date.day - 1;
}

// A kind's hits in the order of their start, those of the same day in file order. Their starts
// lie in the range or, for a period that began earlier, mostly within a year before it: they
// are counted by day, which costs next to nothing beside comparing them, when a table of the
// days from the first start to the last is not much longer than the hits. Starts far apart (a
// period from centuries ago) are compared instead; a record has one hit a year at most, so no
// two of a kind's are in the same place.
void SortByStart(std::vector<Hit>& hits) {
    if (hits.empty()) {
        return;
    }
    const auto [low, high] = std::minmax_element(
        hits.begin(), hits.end(),
        [](const Hit& a, const Hit& b) { return DayPlace(a.start) < DayPlace(b.start); });
    const int64_t first = DayPlace(low->start);
    const uint64_t days = uint64_t(DayPlace(high->start) - first) + 1;
    if (days > hits.size() * 4 + 1024) {
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            const int64_t ka = Key(a.start), kb = Key(b.start);
            return ka < kb || (ka == kb && a.line < b.line);
        });
        return;
    }
    // Each day's first place, then each hit's.
    std::vector<size_t> next(days + 1);
    for (const Hit& hit : hits) {
        ++next[size_t(DayPlace(hit.start) - first) + 1];
    }
    std::partial_sum(next.begin(), next.end(), next.begin());
    std::vector<size_t> place(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        place[i] = next[size_t(DayPlace(hits[i].start) - first)]++;
    }
    // Each hit swapped into its place until the one that comes there belongs there too.
    for (size_t i = 0; i < hits.size(); ++i) {
        while (place[i] != i) {
            std::swap(hits[i], hits[place[i]]);
            std::swap(place[i], place[place[i]]);
        }
    }
}

// Every hit touching the range, kind by kind. Filled where it stays, as the hits view its kept
// bytes, which a short text has inside the string itself.
struct SortedHits {
    std::array<KindHits, kAllKinds.size()> kinds;
    std::vector<FileError> errors;
    size_t count = 0;

    SortedHits() = default;
    SortedHits(const SortedHits&) = delete;
    SortedHits& operator=(const SortedHits&) = delete;
};

// A buffer for the files, as large as the largest of them: grown from one file to a larger
// one, it would be copied and fresh memory touched each time. A file too large for memory is
// left for the read to refuse.
std::string FileBuffer(const std::filesystem::path& folder) {
    uintmax_t largest = 0;
    for (Kind kind : kAllKinds) {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(DataFilePath(folder, kind), error);
        largest = error ? largest : std::max(largest, size);
    }
    std::string bytes;
    try {
        bytes.reserve(size_t(largest) + 1);  // and a byte for the read that sees the end
    } catch (const std::exception&) {
    }
    return bytes;
}

void SortHits(const std::filesystem::path& folder, Date first, Date last, bool records,
              SortedHits& s) {
    std::string bytes = FileBuffer(folder);
    for (Kind kind : kAllKinds) {
        if (std::optional<FileError> error = ReadFileInto(DataFilePath(folder, kind), bytes)) {
            s.errors.push_back(std::move(*error));
            continue;
        }
        // Reserved for every record the file can hold: what is reserved and never written
        // costs no memory, while growing would copy and touch fresh pages.
        KindHits& k = s.kinds[size_t(kind)];
        k.hits.reserve(bytes.size() / kShortestRecord + 1);
        if (records) {
            k.numbers.reserve(bytes.size() / kShortestRecord + 1);
        }
        AddHits(kind, bytes, first, last, records, k);
        SortByStart(k.hits);
        KeepTexts(k, !records);
        s.count += k.hits.size();
    }
}

// The hits of all kinds in their order: the start, then kind by kind, so that the position
// breaks ties of the start.
template <class Visit>
void ForEachHit(const SortedHits& s, Visit visit) {
    // Each kind's next hit and the key of its start; past the last, a key after every start.
    std::array<size_t, kAllKinds.size()> next{};
    std::array<int64_t, kAllKinds.size()> key;
    auto look = [&](size_t k) {
        const std::vector<Hit>& hits = s.kinds[k].hits;
        key[k] = next[k] < hits.size() ? Key(hits[next[k]].start) : INT64_MAX;
    };
    for (size_t k = 0; k < kAllKinds.size(); ++k) {
        look(k);
    }
    for (size_t left = s.count; left > 0; --left) {
        const size_t k = size_t(std::min_element(key.begin(), key.end()) - key.begin());
        visit(k, s.kinds[k].hits[next[k]++]);
        look(k);
    }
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
    SortedHits s;
    SortHits(folder, first, last, true, s);
    OccurrenceList list;
    list.errors = std::move(s.errors);
    list.occurrences.reserve(s.count);
    FlagText flags;
    ForEachHit(s, [&](size_t k, const Hit& hit) {
        const Kind kind = Kind(k);
        const LineFields fields{s.kinds[k].numbers[hit.record], hit.flag, hit.text};
        list.occurrences.push_back({kind, hit.line, MakeRecord(kind, fields),
                                    DecodeCp932(fields.text), flags.Of(fields.flag), hit.start,
                                    hit.end, hit.years});
    });
    return list;
}

struct OccurrenceViews::Hits {
    SortedHits sorted;
};

OccurrenceViews::OccurrenceViews(const std::filesystem::path& folder, Date first, Date last)
    : hits_(std::make_unique<Hits>()) {
    SortHits(folder, first, last, false, hits_->sorted);
}

OccurrenceViews::~OccurrenceViews() = default;

void OccurrenceViews::ForEach(const std::function<void(const OccurrenceView&)>& visit) const {
    const SortedHits& s = hits_->sorted;
    ForEachHit(s, [&](size_t k, const Hit& hit) {
        visit({Kind(k), hit.line, hit.text, hit.flag, hit.start, hit.end, hit.years, s.count});
    });
}

const std::vector<FileError>& OccurrenceViews::Errors() const {
    return hits_->sorted.errors;
}

std::vector<FileError> ForEachOccurrence(const std::filesystem::path& folder, Date first, Date last,
                                         const std::function<void(const OccurrenceView&)>& visit) {
    const OccurrenceViews views(folder, first, last);
    views.ForEach(visit);
    return views.Errors();
}

}  // namespace nemiro
