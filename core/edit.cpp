/*
 * Turns edits of a data file into new file bytes while carrying unchanged lines over byte for
 * byte. There are two ways in: EditText gives the whole file as UTF-8 and EditedBytes matches the
 * edited text against it, while PastSchedules lists numbered lines that ChangeLines can replace or
 * delete. Both ways rest on line positions: a match or a listed number is an index into the file's
 * lines as split again from its bytes. Text that cannot be encoded, or a listed line that no
 * longer agrees, ends the work without partial bytes.
 */
#include "core/edit.h"

#include <algorithm>
#include <cstdint>

#include "core/check.h"
#include "core/cp932.h"
#include "core/save.h"

namespace nemiro {

namespace {

// Both views point into the file's bytes, which must outlive the lines.
struct LineWithEnd {
    std::string_view content;
    std::string_view end;  // "\r\n", "\n", or empty for a last line without one
};

constexpr size_t kNone = SIZE_MAX;

// Beyond this many lines added and removed between the first and the last difference, the
// lines in between count as changed: the search's memory grows with the square of it.
constexpr int32_t kMaxEdits = 1000;

// For each line of `b`, the line of `a` it keeps, or kNone: Myers' shortest edit script over
// what lies between the common first and last lines.
std::vector<size_t> MatchLines(const std::vector<std::string_view>& a,
                               const std::vector<std::string_view>& b) {
    std::vector<size_t> match(b.size(), kNone);
    size_t start = 0;
    while (start < a.size() && start < b.size() && a[start] == b[start]) {
        match[start] = start;
        ++start;
    }
    size_t endA = a.size(), endB = b.size();
    // Stopping at `start` keeps a line from being matched twice: with one X in `a` and two in `b`,
    // the first loop takes the X and the second X in `b` stays new.
    while (endA > start && endB > start && a[endA - 1] == b[endB - 1]) {
        match[--endB] = --endA;
    }
    const auto n = int32_t(endA - start), m = int32_t(endB - start);
    // One side is used up, so what remains is purely added or removed. From A, B to A, C, B only C
    // is left, and it stays kNone.
    if (n == 0 || m == 0) {
        return match;
    }
    auto same = [&](int32_t x, int32_t y) { return a[start + size_t(x)] == b[start + size_t(y)]; };
    // Removing n lines and adding m always suffices, so the search can fail only when kMaxEdits is
    // the smaller.
    const int32_t maxEdits = std::min(n + m, kMaxEdits);
    // trace[d][k + d]: the furthest x on diagonal k (x - y) after d edits.
    std::vector<std::vector<int32_t>> trace;
    // Diagonals run from -maxEdits to maxEdits, with a spare cell at each end. The zeros let round
    // 0 start at x = 0 by reading diagonal 1.
    std::vector<int32_t> v(size_t(2 * maxEdits + 3), 0);
    const int32_t offset = maxEdits + 1;
    int32_t edits = -1;
    for (int32_t d = 0; d <= maxEdits && edits < 0; ++d) {
        for (int32_t k = -d; k <= d; k += 2) {
            // Down takes a line of `b` as added and keeps x; otherwise a line of `a` is dropped
            // and x grows by one. The neighbour that got further wins, and the outermost diagonals
            // have only one neighbour to come from.
            const bool down =
                k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]);
            int32_t x = down ? v[size_t(offset + k + 1)] : v[size_t(offset + k - 1)] + 1;
            int32_t y = x - k;
            while (x < n && y < m && same(x, y)) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                edits = d;
                break;
            }
        }
        // Only the 2d + 1 cells in use are copied; 1000 edits still add up to about a million
        // cells.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    }
    // The limit was reached: the common first and last lines stay matched, and those between are
    // encoded anew.
    if (edits < 0) {
        return match;
    }
    int32_t x = n, y = m;
    for (int32_t d = edits; d > 0; --d) {
        // The way back repeats the forward choice from the state one round earlier, whose diagonal
        // k sits at index k + d - 1. A different tie rule here would leave the path that was
        // found.
        const std::vector<int32_t>& before = trace[size_t(d - 1)];
        auto at = [&](int32_t k) { return before[size_t(k + d - 1)]; };
        const int32_t k = x - y;
        const int32_t previousK = k == -d || (k != d && at(k - 1) < at(k + 1)) ? k + 1 : k - 1;
        const int32_t previousX = at(previousK), previousY = previousX - previousK;
        // Steps back over the equal lines that followed the edit, pairing each, until the edit
        // itself is reached.
        while (x > previousX && y > previousY) {
            --x;
            --y;
            match[start + size_t(y)] = start + size_t(x);
        }
        x = previousX;
        y = previousY;
    }
    while (x > 0 && y > 0) {
        --x;
        --y;
        match[start + size_t(y)] = start + size_t(x);
    }
    return match;
}

}  // namespace

std::string EditText(std::string_view fileBytes) {
    // Decided once for the whole file, so that no line is read in a different encoding from its
    // neighbours.
    const bool utf8 = LooksLikeUtf8(fileBytes);
    std::string text;
    ForEachLine(fileBytes, [&](std::string_view line) {
        text.append(utf8 ? std::string(line) : DecodeCp932(line)).append("\n");
    });
    return text;
}

EditedFile EditedBytes(std::string_view fileBytes, std::string_view text) {
    // Left in place, the mark would make an untouched first line differ from its listing.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte order mark some editors write
    }
    std::vector<LineWithEnd> original;
    ForEachLineWithEnd(fileBytes, [&original](std::string_view content, std::string_view end) {
        original.push_back({content, end});
    });
    // Made again from the same bytes, so that line numbers in the match are also indexes into
    // `original`. It must stay alive while MatchLines compares views into it.
    const std::string given = EditText(fileBytes);
    const std::vector<std::string_view> edited = SplitLines(text);
    // A file saved as UTF-8 keeps nothing: its lines are what the edit puts right.
    const std::vector<size_t> match = LooksLikeUtf8(fileBytes)
                                          ? std::vector<size_t>(edited.size(), kNone)
                                          : MatchLines(SplitLines(given), edited);
    EditedFile result;
    std::string bytes;
    bytes.reserve(fileBytes.size() + text.size() / 4);
    for (size_t i = 0; i < edited.size(); ++i) {
        if (match[i] != kNone) {
            const LineWithEnd& line = original[match[i]];
            // Only the file's last line can lack an end; it needs one when lines follow.
            const bool last = i + 1 == edited.size();
            bytes.append(line.content).append(line.end.empty() && !last ? "\r\n" : line.end);
            ++result.kept;
            continue;
        }
        EncodeResult encoded = EncodeCp932(edited[i]);
        if (encoded.unencodable) {
            // The bytes gathered so far are dropped, so a failed result has empty `bytes` and
            // counts no kept line.
            result.line = i + 1;
            result.unencodable = std::move(encoded.unencodable);
            result.kept = 0;
            return result;
        }
        bytes.append(encoded.bytes).append("\r\n");
    }
    result.bytes = std::move(bytes);
    return result;
}

EditResult ChangeLines(const std::filesystem::path& folder, Kind kind,
                       const std::vector<LineChange>& changes) {
    EditResult result;
    result.error = ChangeDataFile(folder, kind, [&](std::string_view current) {
        std::vector<LineWithEnd> lines;
        ForEachLineWithEnd(current, [&lines](std::string_view content, std::string_view end) {
            lines.push_back({content, end});
        });
        std::vector<const LineChange*> changeOf(lines.size(), nullptr);
        // Every change is checked before any output is built, so one stale line stops them all.
        for (const LineChange& change : changes) {
            // Number 0 wraps round to the largest size_t here; the test below refuses it before it
            // is used as a subscript.
            const size_t index = change.line.number - 1;
            if (change.line.number == 0 || index >= lines.size() ||
                lines[index].content != change.line.bytes || changeOf[index] != nullptr) {
                // A second change for the same line ends here too. The empty optional hands
                // ChangeDataFile no new content.
                result.changedOutside = true;
                return std::optional<std::string>();
            }
            changeOf[index] = &change;
        }
        std::string bytes;
        bytes.reserve(current.size() + 64);
        for (size_t i = 0; i < lines.size(); ++i) {
            // A deleted line matches neither branch, so its line end goes with it.
            if (changeOf[i] == nullptr) {
                bytes.append(lines[i].content).append(lines[i].end);
            } else if (changeOf[i]->replacement) {
                bytes.append(FormatRecordLine(*changeOf[i]->replacement)).append("\r\n");
            }
        }
        return std::optional<std::string>(std::move(bytes));
    });
    return result;
}

std::vector<ListedLine> PastSchedules(Kind kind, std::string_view bytes, Date today) {
    std::vector<ListedLine> past;
    const KindInfo& info = InfoOf(kind);
    if (info.recursYearly) {
        return past;
    }
    const int64_t todayKey = DateKey(today.year, today.month, today.day);
    // The end of a period, the day of a single one.
    const DateFields& last = info.end;
    size_t number = 0;
    LineFields fields;
    ForEachLine(bytes, [&](std::string_view line) {
        // Counted before parsing, so that lines which are no record still take a number and
        // ChangeLines finds the same line.
        ++number;
        if (ParseLineFields(kind, line, fields)) {
            const auto& n = fields.numbers;
            // Strictly before: with today at 20240601, an entry ending on 20240531 is past and one
            // ending today is not.
            if (DateKey(n[size_t(last.year)], n[size_t(last.month)], n[size_t(last.day)]) <
                todayKey) {
                past.push_back({number, std::string(line)});
            }
        }
    });
    return past;
}

}  // namespace nemiro
