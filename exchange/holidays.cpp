#include "exchange/holidays.h"

#include <charconv>

#include "core/calendar.h"
#include "core/check.h"
#include "core/cp932.h"
#include "exchange/import_text.h"

namespace nemiro {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view Unquote(std::string_view s) {
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        s = s.substr(1, s.size() - 2);
    }
    return s;
}

bool ToNumber(std::string_view s, int32_t& value) {
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc() && end == s.data() + s.size() && !s.empty();
}

// "2027/1/1" (or with "-" between the parts).
bool ParseDate(std::string_view text, DatedDay& day) {
    int32_t parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = i < 2 ? text.find_first_of("/-", start) : text.size();
        if (end == std::string_view::npos || !ToNumber(text.substr(start, end - start), parts[i])) {
            return false;
        }
        start = end + 1;
    }
    day.year = parts[0];
    day.month = parts[1];
    day.day = parts[2];
    return day.year >= 1 && day.year <= 9999 && day.day >= 1 &&
           day.day <= DaysInMonth(day.year, day.month);
}

}  // namespace

HolidaysImport ImportHolidays(std::string_view bytes) {
    HolidaysImport result;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const bool utf8 = bytes.substr(0, 3) == kByteOrderMark || LooksLikeUtf8(bytes);
    if (bytes.substr(0, 3) == kByteOrderMark) {
        bytes.remove_prefix(3);
    }
    const std::string text = utf8 ? std::string(bytes) : DecodeCp932(bytes);
    size_t number = 0;
    ForEachLine(text, [&](std::string_view line) {
        ++number;
        if (number == 1 || Trim(line).empty()) {
            return;  // the header ("国民の祝日・休日月日,国民の祝日・休日名称")
        }
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos) {
            result.skipped.push_back({number, "カンマで区切られた日付と名前がありません。"});
            return;
        }
        DatedDay day;
        const std::string_view date = Unquote(line.substr(0, comma));
        if (!ParseDate(date, day)) {
            result.skipped.push_back({number, "日付「" + std::string(date) +
                                                  "」が 年/月/日 の形の日付ではありません。"});
            return;
        }
        std::string_view name = line.substr(comma + 1);
        name = Unquote(name.substr(0, name.find(',')));
        ImportedText imported = ImportText(name);
        if (imported.unencodable) {
            result.skipped.push_back({number, "名前にシフトJIS（CP932）にない文字" +
                                                  NameCharacter(*imported.unencodable) +
                                                  "があります。"});
            return;
        }
        day.text = std::move(imported.bytes);
        result.records.emplace_back(std::move(day));
    });
    return result;
}

}  // namespace nemiro
