#include "core/listing.h"

#include <algorithm>
#include <utility>

#include "core/calendar.h"
#include "core/check.h"

namespace nemiro {

namespace {

// A yearly 3 December gives 12 * 100 + 3 = 1203. Such keys are on another scale than DateKey's, so
// compare keys only within one kind.
int64_t KeyOf(const DateFields& at, const std::array<int32_t, 6>& n) {
    return at.year < 0 ? int64_t(n[size_t(at.month)]) * 100 + n[size_t(at.day)]
                       : DateKey(n[size_t(at.year)], n[size_t(at.month)], n[size_t(at.day)]);
}

FileListing Listing(Kind kind, std::string bytes, std::optional<FileError> error) {
    FileListing listing{kind, std::move(bytes), std::move(error), {}};
    if (listing.error) {
        listing.bytes.clear();
    }
    const KindInfo& info = InfoOf(kind);
    // One more than the line ends, for a last line without one.
    listing.lines.reserve(size_t(std::count(listing.bytes.begin(), listing.bytes.end(), '\n')) + 1);
    size_t number = 0;
    LineFields fields;
    ForEachLine(listing.bytes, [&](std::string_view line) {
        FileLine& listed = listing.lines.emplace_back();
        // Lines that are no records are counted too, so the number is the line's place in the
        // file.
        listed.line = {++number, std::string(line)};
        if (ParseLineFields(kind, line, fields)) {
            listed.record = MakeRecord(kind, fields);
            listed.numbers = fields.numbers;
            listed.keys = {KeyOf(info.start, fields.numbers), KeyOf(info.end, fields.numbers)};
        }
    });
    return listing;
}

std::optional<FileError> Read(const std::filesystem::path& folder, Kind kind, std::string& bytes) {
    std::optional<FileError> error = ReadFileInto(DataFilePath(folder, kind), bytes);
    if (error) {
        // A failed listing holds empty bytes. Leftovers of a partial read would differ from them,
        // and the same failure would look like a change each time.
        bytes.clear();
    }
    return error;
}

}  // namespace

const std::optional<std::string>& LineProblem(Kind kind, const FileLine& line) {
    // The first answer is kept, so `kind` must be the line's own; the returned reference lives
    // only as long as the line.
    if (!line.checked) {
        line.problem = CheckLine(kind, line.line.bytes);
        line.checked = true;
    }
    return line.problem;
}

FileListing ListBytes(Kind kind, std::string bytes) {
    return Listing(kind, std::move(bytes), std::nullopt);
}

FileListing ListFile(const std::filesystem::path& folder, Kind kind) {
    std::string bytes;
    std::optional<FileError> error = Read(folder, kind, bytes);
    return Listing(kind, std::move(bytes), std::move(error));
}

std::optional<FileListing> ListFileIfChanged(const std::filesystem::path& folder,
                                             const FileListing& listed) {
    std::string bytes;
    std::optional<FileError> error = Read(folder, listed.kind, bytes);
    if (error == listed.error && bytes == listed.bytes) {
        return std::nullopt;
    }
    return Listing(listed.kind, std::move(bytes), std::move(error));
}

std::optional<size_t> NearestSameLine(const FileListing& listing, const ListedLine& line) {
    std::optional<size_t> found;
    size_t distance = SIZE_MAX;
    for (size_t i = 0; i < listing.lines.size(); ++i) {
        const ListedLine& listed = listing.lines[i].line;
        const size_t d =
            listed.number > line.number ? listed.number - line.number : line.number - listed.number;
        if (listed.bytes == line.bytes && d < distance) {
            found = i;
            distance = d;
        }
    }
    return found;
}

}  // namespace nemiro
