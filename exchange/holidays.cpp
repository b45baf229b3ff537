#include "exchange/holidays.h"

#include <algorithm>
#include <charconv>

#include "core/calendar.h"
#include "core/check.h"
#include "core/cp932.h"
#include "core/text.h"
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
    return IsYearInRange(day.year) && day.day >= 1 && day.day <= DaysInMonth(day.year, day.month);
}

// One CSV line (RFC 4180, without line breaks inside quotes): fields with blanks around them
// trimmed and their enclosing quotes removed, "" inside quotes read as ". Nothing when a
// quote is not closed.
std::optional<std::vector<std::string>> SplitFields(std::string_view line) {
    std::vector<std::string> fields;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        std::string field;
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                if (i == line.size()) {
                    return std::nullopt;
                }
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                }
                field += line[i];
            }
            // Anything between the closing quote and the comma belongs to the field.
            const size_t comma = std::min(line.find(',', i), line.size());
            field += Trim(line.substr(i, comma - i));
            i = comma;
        } else {
            const size_t comma = std::min(line.find(',', i), line.size());
            field = Trim(line.substr(i, comma - i));
            i = comma;
        }
        fields.push_back(std::move(field));
        if (i == line.size()) {
            return fields;
        }
        ++i;  // the comma
    }
}

// Lines ended by CR LF, LF or a lone CR (as an old Mac or a spreadsheet may save them),
// numbered from 1.
template <class Take>
void ForEachCsvLine(std::string_view text, Take take) {
    size_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        take(++number, text.substr(start, end - start));
        start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
}

// A byte order mark, or every other byte a NUL as ASCII in UTF-16 is.
bool LooksLikeUtf16(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        return true;
    }
    size_t even = 0, odd = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        (i % 2 == 0 ? even : odd) += bytes[i] == '\0';
    }
    return bytes.size() >= 2 && std::max(even, odd) * 4 >= bytes.size() / 2;
}

// "国民の祝日・休日月日,国民の祝日・休日名称", or "国民の祝日月日,国民の祝日名称" in older lists.
bool IsHeader(const std::vector<std::string>& fields) {
    auto is = [](std::string_view field, std::string_view last) {
        return field.starts_with("国民の祝日") && field.ends_with(last);
    };
    return fields.size() >= 2 && is(fields[0], "月日") && is(fields[1], "名称");
}

}  // namespace

HolidaysImport ImportHolidays(std::string_view bytes) {
    HolidaysImport result;
    if (LooksLikeUtf16(bytes)) {
        result.error =
            "UTF-16 には対応していません。シフトJIS（CP932）か UTF-8 で保存し直して"
            "ください。";
        return result;
    }
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const bool utf8 = bytes.starts_with(kByteOrderMark) || LooksLikeUtf8(bytes);
    if (bytes.starts_with(kByteOrderMark)) {
        bytes.remove_prefix(kByteOrderMark.size());
    }
    const std::string text = utf8 ? std::string(bytes) : DecodeCp932(bytes);
    bool header = false;
    bool notHolidays = false;
    ForEachCsvLine(text, [&](size_t number, std::string_view line) {
        if (notHolidays || Trim(line).empty()) {
            return;
        }
        const std::optional<std::vector<std::string>> fields = SplitFields(line);
        if (!header) {
            // Without it, this is some other file: one message, not one for each line.
            header = fields && IsHeader(*fields);
            notHolidays = !header;
            return;
        }
        if (!fields) {
            result.skipped.push_back({number, "引用符「\"」が閉じていません。"});
            return;
        }
        if (fields->size() < 2) {
            result.skipped.push_back({number, "カンマで区切られた日付と名前がありません。"});
            return;
        }
        // Empty fields after the name are what a spreadsheet adds; anything else may be a
        // name cut at its comma.
        if (std::any_of(fields->begin() + 2, fields->end(),
                        [](const std::string& f) { return !f.empty(); })) {
            result.skipped.push_back(
                {number, "項目が " + std::to_string(fields->size()) +
                             " 個あります（日付と名前の 2 個のはずです）。名前にカンマがあるなら、"
                             "名前を \"…\" で囲んでください。"});
            return;
        }
        DatedDay day;
        const std::string& date = (*fields)[0];
        if (!ParseDate(date, day)) {
            result.skipped.push_back(
                {number, "日付「" + date + "」が 年/月/日 の形の日付ではありません。"});
            return;
        }
        ImportedText imported = ImportText((*fields)[1]);
        if (imported.unencodable) {
            result.skipped.push_back({number, "名前にシフトJIS（CP932）にない文字" +
                                                  NameCharacter(*imported.unencodable) +
                                                  "があります。"});
            return;
        }
        day.text = std::move(imported.bytes);
        result.records.emplace_back(std::move(day));
    });
    if (!header) {
        result.error =
            "国民の祝日の CSV ではありません（最初の行が「国民の祝日・休日月日,"
            "国民の祝日・休日名称」のような見出しではありません）。";
    } else if (result.records.empty() && result.skipped.empty()) {
        result.error = "見出しの行のほかに祝日の行がありません。";
    }
    if (result.error) {
        result.records.clear();
        result.skipped.clear();
    }
    return result;
}

}  // namespace nemiro
