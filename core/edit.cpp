#include "core/edit.h"

#include <algorithm>

#include "core/save.h"

namespace nemiro {

namespace {

struct LineWithEnd {
    std::string_view content;
    std::string_view end;  // "\r\n", "\n", or empty for a last line without one
};

}  // namespace

EditResult ChangeLines(const std::filesystem::path& folder, Kind kind,
                       const std::vector<LineChange>& changes) {
    EditResult result;
    result.error = ChangeDataFile(folder, kind, [&](std::string_view current) {
        std::vector<LineWithEnd> lines;
        ForEachLineWithEnd(current, [&lines](std::string_view content, std::string_view end) {
            lines.push_back({content, end});
        });
        std::vector<const LineChange*> changeOf(lines.size(), nullptr);
        for (const LineChange& change : changes) {
            const size_t index = change.line.number - 1;
            if (change.line.number == 0 || index >= lines.size() ||
                lines[index].content != change.line.bytes || changeOf[index] != nullptr) {
                result.changedOutside = true;
                return std::optional<std::string>();
            }
            changeOf[index] = &change;
        }
        std::string bytes;
        bytes.reserve(current.size() + 64);
        for (size_t i = 0; i < lines.size(); ++i) {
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
        ++number;
        if (ParseLineFields(kind, line, fields)) {
            const auto& n = fields.numbers;
            if (DateKey(n[size_t(last.year)], n[size_t(last.month)], n[size_t(last.day)]) <
                todayKey) {
                past.push_back({number, std::string(line)});
            }
        }
    });
    return past;
}

}  // namespace nemiro
