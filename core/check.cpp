#include "core/check.h"

#include <algorithm>
#include <vector>

#include "core/calendar.h"
#include "core/cp932.h"

namespace nemiro {

namespace {

// The numeric fields' names, in field order.
const std::vector<const char*>& NumberNames(Kind kind) {
    static const std::vector<const char*> anniversary = {"年", "月", "日"};
    static const std::vector<const char*> yearlyPeriod = {"開始月", "開始日", "終了月", "終了日"};
    static const std::vector<const char*> yearlyDay = {"月", "日"};
    static const std::vector<const char*> datedPeriod = {"開始年", "開始月", "開始日",
                                                         "終了年", "終了月", "終了日"};
    switch (kind) {
        case Kind::Memorial:
        case Kind::Sche2:
            return anniversary;
        case Kind::Event1:
            return yearlyPeriod;
        case Kind::Event2:
            return yearlyDay;
        case Kind::Sche1:
            return datedPeriod;
    }
    return anniversary;
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

// A month outside 1..12 or a day the month does not have; a yearly record's year is a leap
// year, so that 29 February is fine.
std::optional<std::string> CheckDate(std::optional<int64_t> year, int64_t month, int64_t day,
                                     const char* what) {
    if (month < 1 || month > 12) {
        return std::string(what) + "の月 " + Number(month) + " は 1 から 12 の範囲にありません。";
    }
    const int days = DaysInMonth(year.value_or(2000), month);
    if (day < 1 || day > days) {
        const std::string date = (year ? Number(*year) + " 年 " : std::string()) + Number(month) +
                                 " 月 " + Number(day) + " 日";
        return std::string(what) + "の " + date + " はありません。";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckLine(Kind kind, std::string_view line) {
    if (line.empty()) {
        return std::nullopt;
    }
    const std::vector<const char*>& names = NumberNames(kind);
    const size_t needed = names.size() + (HasFlag(kind) ? 1 : 0) + 1;
    const size_t fields = size_t(std::count(line.begin(), line.end(), ',')) + 1;
    if (fields < needed) {
        return "項目が足りません（" + Number(int64_t(needed)) + " 個必要なところ " +
               Number(int64_t(fields)) + " 個）。半角のカンマ「,」で区切ってください。";
    }
    std::vector<int64_t> n;
    size_t start = 0;
    for (const char* name : names) {
        const size_t comma = line.find(',', start);
        const std::string_view field = line.substr(start, comma - start);
        const std::optional<int32_t> value = ParseNumberField(field);
        if (!value) {
            return "「" + std::string(name) + "」が整数ではありません（「" + DecodeCp932(field) +
                   "」）。";
        }
        n.push_back(*value);
        start = comma + 1;
    }

    std::optional<std::string> wrong;
    switch (kind) {
        case Kind::Memorial:
            wrong = CheckDate(n[0], n[1], n[2], "日付");
            break;
        case Kind::Event1:
            wrong = CheckDate(std::nullopt, n[0], n[1], "開始");
            if (!wrong) {
                wrong = CheckDate(std::nullopt, n[2], n[3], "終了");
            }
            break;
        case Kind::Event2:
            wrong = CheckDate(std::nullopt, n[0], n[1], "日付");
            break;
        case Kind::Sche1:
            wrong = CheckDate(n[0], n[1], n[2], "開始");
            if (!wrong) {
                wrong = CheckDate(n[3], n[4], n[5], "終了");
            }
            if (!wrong && DateKey(n[3], n[4], n[5]) < DateKey(n[0], n[1], n[2])) {
                wrong = "期間の終了日が開始日より前です。";
            }
            break;
        case Kind::Sche2:
            wrong = CheckDate(n[0], n[1], n[2], "日付");
            break;
    }
    if (wrong) {
        return wrong;
    }
    if (const size_t bad = FirstInvalidCp932(line); bad != std::string_view::npos) {
        return Number(int64_t(bad) + 1) +
               " バイト目にシフトJIS（CP932）として読めないバイトがあります。";
    }
    return std::nullopt;
}

bool LooksLikeUtf8(std::string_view bytes) {
    return ReadsAsUtf8(bytes);
}

}  // namespace nemiro
