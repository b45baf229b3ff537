/*
 * Turns the comma-separated lines of the data files into typed records, and records back into
 * lines. ReadFileInto brings in a whole file, the bytes are cut into line views, and
 * ParseLineFields checks one line against its kind and leaves the parts in a LineFields. Flag and
 * text are still views at that point, so the bytes must stay alive and unchanged until a record
 * copies them. On the way back FieldsOf gives the same LineFields shape and FormatRecordLine
 * prints it. Both directions rest on Record's alternatives standing in the order of Kind, which
 * lets a variant index and a kind be cast into each other.
 */
#include "core/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "core/fd.h"
#include "core/save.h"
#include "core/text.h"

namespace nemiro {

namespace {

// The variant's alternatives are listed in the order of Kind.
template <class R, size_t I = 0>
constexpr Kind KindOfType() {
    // Walks the alternatives from index 0 until the type matches. A type that is no alternative
    // runs past the last index and fails to compile.
    if constexpr (std::is_same_v<R, std::variant_alternative_t<I, Record>>) {
        return Kind(I);
    } else {
        return KindOfType<R, I + 1>();
    }
}

template <class R>
constexpr Kind kKindOf = KindOfType<R>();

// Takes one numeric field and the comma after it from [p, end): blanks around, an optional
// sign, ASCII digits, within 32 bits. One pass, no search: this runs for every field of every
// line each time the panes are built.
bool TakeNumber(const char*& p, const char* end, int32_t& out) {
    // `p` moves even when the field is refused, while `out` is written only on success.
    while (p < end && IsFieldBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    int64_t value = 0;
    // The subtraction is cut to an unsigned byte, so characters below '0' wrap to large values and
    // one comparison covers both ends of the range.
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
        value = value * 10 + (*p - '0');
        // One more than INT32_MAX is let through here because the sign is applied later:
        // "-2147483648" is valid. Stopping at once also keeps a long run of digits from
        // overflowing the 64-bit value.
        if (value > int64_t{INT32_MAX} + 1) {
            return false;
        }
        ++p;
    }
    if (p == digits) {
        return false;
    }
    while (p < end && IsFieldBlank(*p)) {
        ++p;
    }
    if (p == end || *p != ',') {
        return false;
    }
    ++p;
    value = negative ? -value : value;
    // Catches the one value the loop lets through too far, 2147483648 without a minus sign.
    if (value > INT32_MAX) {
        return false;
    }
    out = int32_t(value);
    return true;
}

}  // namespace

const char* FileName(Kind kind) {
    return InfoOf(kind).fileName;
}

std::string_view KindName(Kind kind) {
    const std::string_view name = FileName(kind);
    // A name without a dot is returned whole, since find then gives npos and substr takes all
    // there is.
    return name.substr(0, name.find('.'));
}

std::optional<Kind> KindFromName(std::string_view name) {
    for (Kind kind : kAllKinds) {
        if (KindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

int NumericFieldCount(Kind kind) {
    return int(InfoOf(kind).NumericFieldCount());
}

bool HasFlag(Kind kind) {
    return InfoOf(kind).hasFlag;
}

Kind KindOf(const Record& record) {
    return Kind(record.index());
}

std::filesystem::path DataFilePath(const std::filesystem::path& folder, Kind kind) {
    return folder / FileName(kind);
}

std::optional<FileError> ReadFileInto(const std::filesystem::path& file, std::string& bytes,
                                      size_t maxBytes) {
    // Looked at before opening, since opening a device may do something, and again after, on
    // what was opened; O_NONBLOCK keeps a FIFO from waiting for a writer in between.
    struct stat info {};
    // A failing stat is not reported here; the open below meets the problem itself and supplies
    // the errno. Each error return of this function leaves `bytes` empty, so data of an earlier
    // file cannot be taken for this one's.
    if (::stat(file.c_str(), &info) == 0 && NotRegularReason(info.st_mode) != 0) {
        bytes.clear();
        return FileError{FileOp::Read, file.string(), NotRegularReason(info.st_mode)};
    }
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        bytes.clear();
        return OpenError(FileOp::Read, file, errno);
    }
    if (::fstat(fd.get(), &info) != 0 || NotRegularReason(info.st_mode) != 0) {
        const int reason = NotRegularReason(info.st_mode);
        bytes.clear();
        // A reason of 0 in this branch means that fstat itself failed, which is reported as EIO.
        return FileError{FileOp::Read, file.string(), reason != 0 ? reason : EIO};
    }
    size_t capacity = 0;
    if (info.st_size > 0) {
        capacity = size_t(info.st_size);
    }
    // Checked before the buffer grows, so an oversized file costs no memory. The size is only a
    // first estimate; the loop below checks again what was really read.
    if (capacity > maxBytes) {
        bytes.clear();
        return FileError{FileOp::Read, file.string(), EFBIG};
    }
    // One byte more than the size so that the read reaching the end sees 0 without growing.
    // Growing only: a reused buffer is not cleared again for every file.
    auto grow = [&](size_t size) {
        try {
            bytes.resize(size);
            return true;
        } catch (const std::bad_alloc&) {
            bytes.clear();
            bytes.shrink_to_fit();
            return false;
        }
    };
    // For a file of 100 bytes an empty buffer grows to 101: one read can take the 100 bytes and
    // the next, with one byte of room, returns 0. A buffer that already holds 4096 bytes is used
    // as it is.
    if (bytes.size() < capacity + 1 && !grow(capacity + 1)) {
        return FileError{FileOp::Read, file.string(), ENOMEM};
    }
    size_t used = 0;
    for (;;) {
        // There must be room before each read, since a read of 0 bytes returns 0 and would pass
        // for the end of the file. Doubling works because the buffer has at least one byte by now.
        if (used == bytes.size() && !grow(bytes.size() * 2)) {
            return FileError{FileOp::Read, file.string(), ENOMEM};
        }
        const ssize_t got = RetryOnEintr(
            [&] { return ::read(fd.get(), bytes.data() + used, bytes.size() - used); });
        if (got == 0) {
            break;
        }
        if (got < 0) {
            // Saved first, because the calls that build the error may change errno.
            const int readErrno = errno;
            bytes.clear();
            return FileError{FileOp::Read, file.string(), readErrno};
        }
        used += size_t(got);
        if (used > maxBytes) {  // grown since it was looked at
            bytes.clear();
            return FileError{FileOp::Read, file.string(), EFBIG};
        }
    }
    // Cuts off the spare room and whatever a reused buffer still held behind this file's bytes.
    bytes.resize(used);
    return std::nullopt;
}

FileBytes ReadFileBytes(const std::filesystem::path& file, size_t maxBytes) {
    FileBytes result;
    result.error = ReadFileInto(file, result.bytes, maxBytes);
    return result;
}

// The views point into `bytes`, which must outlive the result.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    // The extra one is for a last line without a line end: "a\nb" has one LF but two lines.
    lines.reserve(size_t(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    ForEachLine(bytes, [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

// CP932 never uses ',' as a trail byte, so scanning bytes for commas is safe.
bool ParseLineFields(Kind kind, std::string_view line, LineFields& out) {
    const char* p = line.data();
    const char* const end = p + line.size();
    const int numericCount = NumericFieldCount(kind);
    // Every number needs its comma, so "3,14" is no record of a kind with two numbers, while
    // "3,14," is one with an empty text. On failure `out` may already hold some of the line's
    // numbers.
    for (int i = 0; i < numericCount; ++i) {
        if (!TakeNumber(p, end, out.numbers[i])) {
            return false;
        }
    }
    // Callers reuse one LineFields for many lines, so a flag from an earlier line has to be
    // cleared.
    out.flag = {};
    if (HasFlag(kind)) {
        const char* comma = std::find(p, end, ',');
        if (comma == end) {
            return false;
        }
        out.flag = ReadFieldText(std::string_view(p, size_t(comma - p)));
        p = comma + 1;
    }
    // The text is all that remains, further commas included: "3,14,a,b" gives the text "a,b".
    out.text = ReadFieldText(std::string_view(p, size_t(end - p)));
    return true;
}

std::optional<int32_t> ParseNumberField(std::string_view field) {
    // The reader's own rule, which wants the comma that ends the field.
    const std::string text = std::string(field) + ",";
    // The comma added above ends the number, so an empty field has no digits and gives nothing,
    // while " 12 " gives 12.
    const char* p = text.data();
    int32_t value = 0;
    if (!TakeNumber(p, text.data() + text.size(), value)) {
        return std::nullopt;
    }
    return value;
}

// The one place where a record's alternative meets its line's field order.
LineFields FieldsOf(const Record& record) {
    // The record is visited by reference and the result views its strings, so the record must
    // outlive the LineFields.
    return std::visit(
        [](const auto& r) -> LineFields {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Anniversary> || std::is_same_v<R, DatedDay>) {
                return {{r.year, r.month, r.day}, {}, r.text};
            } else if constexpr (std::is_same_v<R, YearlyPeriod>) {
                return {{r.startMonth, r.startDay, r.endMonth, r.endDay}, r.flag, r.text};
            } else if constexpr (std::is_same_v<R, YearlyDay>) {
                return {{r.month, r.day}, {}, r.text};
            } else {
                // A new alternative without a branch of its own stops the build here instead of
                // being taken for a DatedPeriod.
                static_assert(std::is_same_v<R, DatedPeriod>);
                return {{r.startYear, r.startMonth, r.startDay, r.endYear, r.endMonth, r.endDay},
                        r.flag,
                        r.text};
            }
        },
        record);
}

namespace {

// The reverse of FieldsOf: the numbers must be taken in the order in which it lists them. Flag and
// text are copied, so the record no longer depends on the bytes it was read from.
template <class R>
R MakeAlternative(const LineFields& f) {
    const auto& n = f.numbers;
    if constexpr (std::is_same_v<R, Anniversary> || std::is_same_v<R, DatedDay>) {
        return R{n[0], n[1], n[2], std::string(f.text)};
    } else if constexpr (std::is_same_v<R, YearlyPeriod>) {
        return R{n[0], n[1], n[2], n[3], std::string(f.flag), std::string(f.text)};
    } else if constexpr (std::is_same_v<R, YearlyDay>) {
        return R{n[0], n[1], std::string(f.text)};
    } else {
        static_assert(std::is_same_v<R, DatedPeriod>);
        return R{n[0], n[1], n[2], n[3], n[4], n[5], std::string(f.flag), std::string(f.text)};
    }
}

template <size_t... I>
Record MakeRecordOfIndex(size_t index, const LineFields& f, std::index_sequence<I...>) {
    using Maker = Record (*)(const LineFields&);
    // One function per alternative, laid out by index, turns the run-time index into a
    // compile-time type. The index is not checked against the table's size.
    static constexpr Maker makers[] = {[](const LineFields& fields) {
        return Record(std::in_place_index<I>,
                      MakeAlternative<std::variant_alternative_t<I, Record>>(fields));
    }...};
    return makers[index](f);
}

}  // namespace

Record MakeRecord(Kind kind, const LineFields& fields) {
    return MakeRecordOfIndex(size_t(kind), fields,
                             std::make_index_sequence<std::variant_size_v<Record>>());
}

template <class R>
std::optional<R> ParseRecordLine(std::string_view line) {
    LineFields f;
    if (!ParseLineFields(kKindOf<R>, line, f)) {
        return std::nullopt;
    }
    return MakeAlternative<R>(f);
}

// The template's body is in this source file, so each record type has to be instantiated here for
// other files to link; the same holds for ReadRecords below.
template std::optional<Anniversary> ParseRecordLine<Anniversary>(std::string_view);
template std::optional<YearlyPeriod> ParseRecordLine<YearlyPeriod>(std::string_view);
template std::optional<YearlyDay> ParseRecordLine<YearlyDay>(std::string_view);
template std::optional<DatedPeriod> ParseRecordLine<DatedPeriod>(std::string_view);
template std::optional<DatedDay> ParseRecordLine<DatedDay>(std::string_view);

std::optional<Record> ParseRecordLine(Kind kind, std::string_view line) {
    LineFields f;
    if (!ParseLineFields(kind, line, f)) {
        return std::nullopt;
    }
    return MakeRecord(kind, f);
}

template <class R>
ReadResult<R> ReadRecords(const std::filesystem::path& folder) {
    ReadResult<R> result;
    FileBytes file = ReadFileBytes(DataFilePath(folder, kKindOf<R>));
    if (file.error) {
        result.error = std::move(file.error);
        return result;
    }
    // `file` keeps the bytes alive while the views are parsed; the records own their strings and
    // can leave the function without it.
    for (std::string_view line : SplitLines(file.bytes)) {
        if (auto record = ParseRecordLine<R>(line)) {
            result.records.push_back(std::move(*record));
        }
    }
    return result;
}

template ReadResult<Anniversary> ReadRecords<Anniversary>(const std::filesystem::path&);
template ReadResult<YearlyPeriod> ReadRecords<YearlyPeriod>(const std::filesystem::path&);
template ReadResult<YearlyDay> ReadRecords<YearlyDay>(const std::filesystem::path&);
template ReadResult<DatedPeriod> ReadRecords<DatedPeriod>(const std::filesystem::path&);
template ReadResult<DatedDay> ReadRecords<DatedDay>(const std::filesystem::path&);

namespace {

// A number's decimal text: its digits after a blank, or after a minus sign when negative.
std::string DecimalText(int64_t value) {
    // Negated as unsigned, since the lowest int64_t has no positive counterpart.
    const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    std::string digits = std::to_string(magnitude);
    digits.insert(digits.begin(), value < 0 ? '-' : ' ');
    return digits;
}

// Only shortens and never pads: for a year, " 1945" becomes "1945", " 96" stays three characters
// long, and " 12345" keeps "2345".
std::string LastChars(const std::string& text, size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

}  // namespace

std::string FormatYear(int64_t year) {
    return LastChars(DecimalText(year), 4);
}

// The blank put before the decimal text never shows: that text already has 2 characters.
std::string FormatMonthDay(int64_t value) {
    return LastChars(DecimalText(value), 2);
}

std::string FormatRecordLine(const Record& record) {
    const LineFields f = FieldsOf(record);
    std::string line;
    size_t number = 0;
    // The kind's field list sets the order, and `number` steps through the numbers as they come,
    // so FieldsOf must list them in that same order.
    for (FieldRole role : InfoOf(KindOf(record)).fields) {
        switch (role) {
            case FieldRole::Year:
                line.append(FormatYear(f.numbers[number++]));
                break;
            case FieldRole::MonthDay:
                line.append(FormatMonthDay(f.numbers[number++]));
                break;
            case FieldRole::Flag:
                line.append(f.flag);
                break;
            case FieldRole::Text:
                line.append(f.text);
                break;
        }
        line.push_back(',');
    }
    // Each field put a comma after itself; the last one is taken off again, which relies on the
    // kind having at least one field.
    line.pop_back();
    return line;
}

}  // namespace nemiro
