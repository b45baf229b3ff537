#pragma once

// What a record kind is: its file, its fields, where its dates lie, whether it is yearly and
// whether it has a flag. Said here once; everything else derives from this table.

#include <array>
#include <cstddef>
#include <span>

namespace nemiro {

enum class Kind { Memorial, Event1, Event2, Sche1, Sche2 };

// What kind of value a field of a kind's line holds.
enum class FieldRole { Year, MonthDay, Flag, Text };

// Where a date lies among a record's numeric fields; a yearly record has no year field.
struct DateFields {
    int year = -1, month = 0, day = 0;
};

struct KindInfo {
    Kind kind;
    const char* fileName;
    std::span<const FieldRole> fields;         // in line order: the numbers, then flag and text
    std::span<const char* const> numberNames;  // the numeric fields' names, as messages give them
    bool recursYearly;  // comes back every year: the yearly kinds and anniversaries
    bool hasFlag;
    DateFields start, end;  // the same for a single day

    constexpr size_t NumericFieldCount() const { return numberNames.size(); }
    // Without a year of its own: the same month and day every year.
    constexpr bool IsYearly() const { return start.year < 0; }
    constexpr bool IsPeriod() const { return start.month != end.month; }
};

namespace kind_fields {
using enum FieldRole;
inline constexpr FieldRole kDated[] = {Year, MonthDay, MonthDay, Text};
inline constexpr FieldRole kYearlyPeriod[] = {MonthDay, MonthDay, MonthDay, MonthDay, Flag, Text};
inline constexpr FieldRole kYearlyDay[] = {MonthDay, MonthDay, Text};
inline constexpr FieldRole kDatedPeriod[] = {Year,     MonthDay, MonthDay, Year,
                                             MonthDay, MonthDay, Flag,     Text};
inline constexpr const char* kDatedNames[] = {"年", "月", "日"};
inline constexpr const char* kYearlyPeriodNames[] = {"開始月", "開始日", "終了月", "終了日"};
inline constexpr const char* kYearlyDayNames[] = {"月", "日"};
inline constexpr const char* kDatedPeriodNames[] = {"開始年", "開始月", "開始日",
                                                    "終了年", "終了月", "終了日"};
}  // namespace kind_fields

// In the order of Kind and of the Record variant's alternatives (checked in records.h).
// One row a kind, kept so by hand.
// clang-format off
inline constexpr std::array<KindInfo, 5> kKinds = {{
    // kind, file, fields, names of the numbers, recurs yearly, flag, start, end
    {Kind::Memorial, "MEMORIAL.DAT", kind_fields::kDated, kind_fields::kDatedNames,
     true, false, {0, 1, 2}, {0, 1, 2}},
    {Kind::Event1, "EVENT1.DAT", kind_fields::kYearlyPeriod, kind_fields::kYearlyPeriodNames,
     true, true, {-1, 0, 1}, {-1, 2, 3}},
    {Kind::Event2, "EVENT2.DAT", kind_fields::kYearlyDay, kind_fields::kYearlyDayNames,
     true, false, {-1, 0, 1}, {-1, 0, 1}},
    {Kind::Sche1, "SCHE1.DAT", kind_fields::kDatedPeriod, kind_fields::kDatedPeriodNames,
     false, true, {0, 1, 2}, {3, 4, 5}},
    {Kind::Sche2, "SCHE2.DAT", kind_fields::kDated, kind_fields::kDatedNames,
     false, false, {0, 1, 2}, {0, 1, 2}},
}};
// clang-format on

constexpr const KindInfo& InfoOf(Kind kind) {
    return kKinds[size_t(kind)];
}

inline constexpr std::array<Kind, kKinds.size()> kAllKinds = [] {
    std::array<Kind, kKinds.size()> kinds{};
    for (size_t i = 0; i < kKinds.size(); ++i) {
        kinds[i] = kKinds[i].kind;
    }
    return kinds;
}();

// A table with a row per kind has row i for kind i: no kind is missing, none is looked up in
// another's row.
template <class Table>
constexpr bool InKindOrder(const Table& rows) {
    size_t i = 0;
    for (const auto& row : rows) {
        if (i >= kKinds.size() || row.kind != kKinds[i].kind) {
            return false;
        }
        ++i;
    }
    return i == kKinds.size();
}

constexpr bool KindTableIsConsistent() {
    for (size_t i = 0; i < kKinds.size(); ++i) {
        const KindInfo& info = kKinds[i];
        size_t numbers = 0;
        for (FieldRole role : info.fields) {
            numbers += role == FieldRole::Year || role == FieldRole::MonthDay ? 1 : 0;
        }
        const bool flagBeforeText =
            info.hasFlag ==
            (info.fields.size() >= 2 && info.fields[info.fields.size() - 2] == FieldRole::Flag);
        if (size_t(info.kind) != i || numbers != info.NumericFieldCount() || !flagBeforeText ||
            info.fields.back() != FieldRole::Text || info.IsYearly() != (info.end.year < 0) ||
            (info.IsYearly() && !info.recursYearly)) {
            return false;
        }
    }
    return true;
}
static_assert(KindTableIsConsistent(), "each row in Kind's order, its fields and dates agreeing");

}  // namespace nemiro
