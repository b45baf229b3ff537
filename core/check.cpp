#include "core/check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "core/calendar.h"
#include "core/cp932.h"
#include "core/text.h"

namespace nemiro {

namespace {

std::string Number(int64_t value) {
    return std::to_string(value);
}

// A year outside 1..9999 (which the window shows cut or as " 0. 1. 1" and no calendar file
// can hold), a month outside 1..12 or a day the month does not have; a yearly record's year
// is a leap year, so that 29 February is fine.
std::optional<std::string> CheckDate(std::optional<int64_t> year, int64_t month, int64_t day,
                                     const char* what) {
    if (year && !IsYearInRange(*year)) {
        return std::string(what) + "の年 " + Number(*year) + " は 1 から 9999 の範囲にありません。";
    }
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

// The numeric fields `n` of a record of the kind, in field order.
std::optional<std::string> CheckDates(Kind kind, const int64_t* n) {
    const KindInfo& info = InfoOf(kind);
    auto check = [&](const DateFields& at, const char* what) {
        return CheckDate(at.year < 0 ? std::nullopt : std::optional<int64_t>(n[at.year]),
                         n[at.month], n[at.day], what);
    };
    if (!info.IsPeriod()) {
        return check(info.start, "日付");
    }
    std::optional<std::string> wrong = check(info.start, "開始");
    if (!wrong) {
        wrong = check(info.end, "終了");
    }
    // A yearly period whose end comes first runs over the new year.
    const DateFields& from = info.start;
    const DateFields& to = info.end;
    if (!wrong && !info.IsYearly() &&
        DateKey(n[to.year], n[to.month], n[to.day]) <
            DateKey(n[from.year], n[from.month], n[from.day])) {
        wrong = "期間の終了日が開始日より前です。";
    }
    return wrong;
}

constexpr std::string_view kApproximately = "\x8D\xA0";  // 頃

}  // namespace

std::optional<std::string> CheckLine(Kind kind, std::string_view line) {
    if (line.empty()) {
        return std::nullopt;
    }
    if (line.find('\x1A') != std::string_view::npos) {
        return "DOS のファイルの終わりの印（0x1A）があります。画面には見えない文字で、"
               "これより後ろの行を読まないプログラムもあります。消してください。";
    }
    const KindInfo& info = InfoOf(kind);
    const std::span<const char* const> names = info.numberNames;
    const size_t needed = info.fields.size();
    const size_t fields = size_t(std::count(line.begin(), line.end(), ',')) + 1;
    if (fields < needed) {
        return "項目が足りません（" + Number(int64_t(needed)) + " 個必要なところ " +
               Number(int64_t(fields)) + " 個）。半角のカンマ「,」で区切ってください。";
    }
    int64_t n[6] = {};
    size_t start = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t comma = line.find(',', start);
        const std::string_view field = line.substr(start, comma - start);
        const std::optional<int32_t> value = ParseNumberField(field);
        if (!value) {
            return "「" + std::string(names[i]) + "」が整数ではありません（「" +
                   DecodeCp932(field) + "」）。";
        }
        n[i] = *value;
        start = comma + 1;
    }
    if (std::optional<std::string> wrong = CheckDates(kind, n)) {
        return wrong;
    }
    if (ReadsAsUtf8(line)) {
        return "この行は UTF-8 で保存されています。ネミロはシフトJIS（CP932）で読むため、"
               "日本語が正しく表示されません。";
    }
    if (const size_t bad = FirstInvalidCp932(line); bad != std::string_view::npos) {
        return Number(int64_t(bad) + 1) +
               " バイト目にシフトJIS（CP932）として読めないバイトがあります。";
    }
    LineFields f;
    ParseLineFields(kind, line, f);
    if (HasFlag(kind) && !f.flag.empty() && f.flag != kApproximately) {
        return "オプションが「頃」でも空でもありません（「" + DecodeCp932(f.flag) + "」）。";
    }
    if (f.text.find(',') != std::string_view::npos) {
        return "内容に半角のカンマ「,」があります。ダイアログでは保存できない行です。"
               "全角の「，」にしてください。";
    }
    // A control character shows as nothing and no dialog can type one. CP932's second bytes
    // are never control characters, so the bytes can be searched.
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return std::string("制御文字（") + code +
                   "）があります。画面に見えない文字です。消してください。";
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckRecordDates(const Record& record) {
    const LineFields fields = FieldsOf(record);
    std::array<int64_t, 6> n{};
    std::copy(fields.numbers.begin(), fields.numbers.end(), n.begin());
    return CheckDates(KindOf(record), n.data());
}

bool LooksLikeUtf8(std::string_view bytes) {
    return ReadsAsUtf8(bytes);
}

}  // namespace nemiro
