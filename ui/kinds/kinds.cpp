#include "ui/kinds/kinds.h"

#include "ui/common.h"

namespace nemiro::ui {

namespace {

namespace rows {
inline constexpr RowSpec kMemorial[] = {{"西  暦", 1}, {"月", 2}, {"日", 3}, {"できごと", 4}};
inline constexpr RowSpec kEvent1[] = {
    {"月", 1, 3}, {"日", 2, 4}, {"オプション", 5}, {"イベント", 6}};
inline constexpr RowSpec kEvent2[] = {{"月", 1}, {"日", 2}, {"イベント", 3}};
inline constexpr RowSpec kSche1[] = {
    {"西　暦", 1, 4}, {"月", 2, 5}, {"日", 3, 6}, {"オプション", 7}, {"スケジュール", 8}};
inline constexpr RowSpec kSche2[] = {{"西　暦", 1}, {"月", 2}, {"日", 3}, {"スケジュール", 4}};
inline constexpr int kMemorialFocus[] = {1, 2, 3, kOk, 4, kCancel};
inline constexpr int kEvent1Focus[] = {1, 2, 5, 6, 3, 4, kOk, kCancel};
inline constexpr int kEvent2Focus[] = {1, 2, 3, kOk, kCancel};
inline constexpr int kSche1Focus[] = {1, 2, 3, 7, 4, 5, 6, 8, kOk, kCancel};
inline constexpr int kSche2Focus[] = {1, 2, 3, 4, kOk, kCancel};
}  // namespace rows

// The menu's blanks and the file descriptions' lines are the windows' own texts, as they are: a
// description's first line pads the file name to 15 columns, so that "データ内容：" starts in
// one column.
constexpr std::array<KindUi, kKinds.size()> kKindUi = {{
    {.kind = Kind::Memorial,
     .name = "記念日データ",
     .calendarName = "記念日",
     .accessKey = 'M',
     .menuBlanks = 5,
     .colour = kAnniversaryColour,
     .columns = {"西暦", "月", "日", "できごと"},
     .dialog = {.prefix = "Memo",
                .caption = "記念日データ編集",
                .window = {225, 1170, 8670, 2640},
                .windowColour = qRgb(255, 224, 192),
                .rows = rows::kMemorial,
                .focusOrder = rows::kMemorialFocus},
     .description = {"MEMORIAL.DAT 　データ内容：「記念日データ」",
                     "                データ形式：年，月，日，内容"},
     .descriptionColour = qRgb(128, 0, 0)},
    {.kind = Kind::Event1,
     .name = "期間イベント",
     .accessKey = 'A',
     .menuBlanks = 5,
     .colour = kPeriodColour,
     .columns = {"開始月", "開始日", "終了月", "終了日", "頃", "イベント"},
     .dialog = {.prefix = "Eve1",
                .caption = "期間イベントデータ編集",
                .window = {240, 1575, 8685, 2640},
                .windowColour = qRgb(192, 255, 192),
                .rows = rows::kEvent1,
                .focusOrder = rows::kEvent1Focus},
     .description = {"EVENT1.DAT     データ内容：何日間かに渡る毎年出てくる「期間イベント」",
                     "                データ形式：開始月，日，終了月，日，行事"}},
    {.kind = Kind::Event2,
     .name = "単発イベント",
     .accessKey = 'B',
     .menuBlanks = 5,
     .colour = kSingleDayColour,
     .columns = {"月", "日", "イベント"},
     .dialog = {.prefix = "Eve2",
                .caption = "イベントデータ編集",
                .window = {225, 1980, 8655, 2040},
                .windowColour = qRgb(192, 255, 192),
                .rows = rows::kEvent2,
                .focusOrder = rows::kEvent2Focus},
     .description = {"EVENT2.DAT     データ内容：毎年出てくる「単発イベント」",
                     "                データ形式：月，日，行事"}},
    {.kind = Kind::Sche1,
     .name = "期間スケジュール",
     .accessKey = 'C',
     .menuBlanks = 0,
     .colour = kPeriodColour,
     .columns = {"開始年", "開始月", "開始日", "終了年", "終了月", "終了日", "頃", "スケジュール"},
     .dialog = {.prefix = "Sche1",
                .caption = "期間スケジュール編集",
                .window = {225, 2385, 8655, 3210},
                .windowColour = qRgb(192, 255, 255),
                .rows = rows::kSche1,
                .focusOrder = rows::kSche1Focus,
                .buttonWidth = 1335},
     .description = {"SCHE1.DAT　  　データ内容：何日間かに渡る「期間スケジュール」",
                     "                データ形式：開始年，月，日，終了年，月，日，予定"}},
    {.kind = Kind::Sche2,
     .name = "単発スケジュール",
     .accessKey = 'D',
     .menuBlanks = 0,
     .colour = kSingleDayColour,
     .columns = {"西暦", "月", "日", "スケジュール"},
     .dialog = {.prefix = "Sche2",
                .caption = "スケジュール編集",
                .window = {240, 2790, 8655, 2640},
                .windowColour = qRgb(192, 255, 255),
                .rows = rows::kSche2,
                .focusOrder = rows::kSche2Focus},
     .description = {"SCHE2.DAT　　　データ内容：「スケジュール」",
                     "                データ年，月，日，予定"}},
}};

static_assert(InKindOrder(kKindUi));

// A column caption for each field of the kind, and none beyond.
constexpr bool ColumnsFitFields() {
    for (const KindUi& ui : kKindUi) {
        const size_t fields = InfoOf(ui.kind).fields.size();
        if (fields > ui.columns.size() || ui.columns[fields - 1] == nullptr ||
            (fields < ui.columns.size() && ui.columns[fields] != nullptr)) {
            return false;
        }
    }
    return true;
}
static_assert(ColumnsFitFields(), "a column caption for each field of the kind");

// Every field has one box in its dialog, and the focus passes through each box and both
// buttons once.
constexpr bool BoxesCoverFields() {
    for (const KindUi& ui : kKindUi) {
        const DialogSpec& spec = ui.dialog;
        const size_t fields = InfoOf(ui.kind).fields.size();
        size_t boxes = 0;
        for (const RowSpec& row : spec.rows) {
            boxes += row.endBox != 0 ? 2 : 1;
        }
        if (boxes != fields || spec.focusOrder.size() != fields + 2) {
            return false;
        }
        for (size_t box = 1; box <= fields; ++box) {
            bool found = false;
            for (const RowSpec& row : spec.rows) {
                found = found || size_t(row.box) == box || size_t(row.endBox) == box;
            }
            if (!found) {
                return false;
            }
        }
    }
    return true;
}
static_assert(BoxesCoverFields());

}  // namespace

const KindUi& UiOf(Kind kind) {
    return kKindUi[size_t(kind)];
}

}  // namespace nemiro::ui
