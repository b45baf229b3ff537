#include "ui/editors/record_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <array>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/append.h"
#include "core/calendar.h"
#include "core/check.h"
#include "core/cp932.h"
#include "core/input.h"
#include "ui/common.h"

namespace nemiro::ui {

namespace {

// A row of a dialog: its label and the numbers of its boxes (1-based, in field order); a
// period row has an end box after "～", a text row's box is wide.
struct RowSpec {
    const char* caption;
    int box;
    int endBox = 0;
};

inline constexpr int kOk = -1;
inline constexpr int kCancel = -2;

struct DialogSpec {
    Kind kind;
    const char* name;
    const char* prefix;  // of the box names: "Memo" gives MemoText1...
    const char* caption;
    std::array<int, 4> window;  // left, top, client width, client height (twips)
    QRgb windowColour;          // its labels have the kind's colour
    std::span<const RowSpec> rows;
    std::span<const int> focusOrder;  // box numbers, kOk, kCancel
    int buttonWidth = 1455;
};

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

constexpr std::array<DialogSpec, kKinds.size()> kDialogSpecs = {{
    {Kind::Memorial,
     "MemoDialog",
     "Memo",
     "記念日データ編集",
     {225, 1170, 8670, 2640},
     qRgb(255, 224, 192),
     rows::kMemorial,
     rows::kMemorialFocus},
    {Kind::Event1,
     "Eve1Dialog",
     "Eve1",
     "期間イベントデータ編集",
     {240, 1575, 8685, 2640},
     qRgb(192, 255, 192),
     rows::kEvent1,
     rows::kEvent1Focus},
    {Kind::Event2,
     "Eve2Dialog",
     "Eve2",
     "イベントデータ編集",
     {225, 1980, 8655, 2040},
     qRgb(192, 255, 192),
     rows::kEvent2,
     rows::kEvent2Focus},
    {Kind::Sche1,
     "Sche1Dialog",
     "Sche1",
     "期間スケジュール編集",
     {225, 2385, 8655, 3210},
     qRgb(192, 255, 255),
     rows::kSche1,
     rows::kSche1Focus,
     1335},
    {Kind::Sche2,
     "Sche2Dialog",
     "Sche2",
     "スケジュール編集",
     {240, 2790, 8655, 2640},
     qRgb(192, 255, 255),
     rows::kSche2,
     rows::kSche2Focus},
}};
static_assert(InKindOrder(kDialogSpecs));

// Every field has one box, and the focus passes through each box and both buttons once.
constexpr bool BoxesCoverFields() {
    for (const DialogSpec& spec : kDialogSpecs) {
        const size_t fields = InfoOf(spec.kind).fields.size();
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

const DialogSpec& SpecOf(Kind kind) {
    return kDialogSpecs[size_t(kind)];
}

// The numbers typed, in field order, taken with the year's wider range; nothing when one is no
// number at all.
std::optional<std::vector<int64_t>> TypedNumbers(Kind kind, const std::vector<std::string>& typed) {
    std::vector<int64_t> numbers;
    const std::vector<FieldRole> roles = FieldRoles(kind);
    for (size_t i = 0; i < roles.size(); ++i) {
        if (roles[i] == FieldRole::Year || roles[i] == FieldRole::MonthDay) {
            const NumberInput number = ParseYearInput(typed[i]);
            if (number.error) {
                return std::nullopt;
            }
            numbers.push_back(number.value);
        }
    }
    return numbers;
}

// What the line check says of the typed numbers, for a number that no line can hold (a month of
// 100): its date is more to the point than the range of the line's field.
std::optional<std::string> CheckNumbers(Kind kind, const std::vector<std::string>& typed) {
    const std::optional<std::vector<int64_t>> numbers = TypedNumbers(kind, typed);
    if (!numbers) {
        return std::nullopt;
    }
    std::string line;
    for (int64_t number : *numbers) {
        line += std::to_string(number) + ",";
    }
    line += HasFlag(kind) ? ",x" : "x";
    return CheckLine(kind, line);
}

// The box that a complaint of the line check is about: the first month outside 1-12 or day
// the month lacks, else the end's year (a period that ends before it starts), else the text.
size_t WrongField(Kind kind, const std::vector<std::string>& typed) {
    const KindInfo& info = InfoOf(kind);
    const size_t text = info.fields.size() - 1;
    const std::optional<std::vector<int64_t>> numbers = TypedNumbers(kind, typed);
    if (!numbers) {
        return text;
    }
    // The numbers come first in a line: a number's place among them is its box's.
    const std::vector<int64_t>& n = *numbers;
    for (const DateFields& at : {info.start, info.end}) {
        const int64_t year = at.year < 0 ? 2000 : n[size_t(at.year)];  // a leap year: 29 February
        const int64_t month = n[size_t(at.month)];
        const int64_t day = n[size_t(at.day)];
        if (month < 1 || month > 12) {
            return size_t(at.month);
        }
        if (day < 1 || day > DaysInMonth(year, month)) {
            return size_t(at.day);
        }
    }
    const DateFields& from = info.start;
    const DateFields& to = info.end;
    const bool endsFirst =
        info.IsPeriod() && !info.IsYearly() &&
        DateKey(n[size_t(to.year)], n[size_t(to.month)], n[size_t(to.day)]) <
            DateKey(n[size_t(from.year)], n[size_t(from.month)], n[size_t(from.day)]);
    return endsFirst ? size_t(to.year) : text;
}

// What a dialog is for: adding a record, or correcting one filled in from a line.
enum class Purpose { Add, Correct };

class RecordDialog : public QDialog {
    Q_OBJECT
public:
    RecordDialog(const DialogSpec& spec, Purpose purpose, TakeRecord take, QWidget* owner = nullptr)
        : QDialog(owner), spec_(spec), purpose_(purpose), take_(std::move(take)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QString::fromUtf8(spec.name));
        setWindowTitle(QString::fromUtf8(spec.caption));
        QPalette windowPalette = palette();
        windowPalette.setColor(QPalette::Window, QColor(spec.windowColour));
        setPalette(windowPalette);

        const std::vector<FieldRole> roles = FieldRoles(spec.kind);
        boxes_.resize(roles.size());
        static constexpr int kRowTops[] = {240, 840, 1440, 2040, 2640};
        int labelNumber = 0;
        std::vector<int> endBoxRows;
        for (size_t row = 0; row < spec.rows.size(); ++row) {
            const RowSpec& rowSpec = spec.rows[row];
            const int top = kRowTops[row];
            const QString caption = QString::fromUtf8(rowSpec.caption);
            auto* label = new QLabel(caption, this);
            label->setObjectName(QStringLiteral("Label%1").arg(++labelNumber));
            label->setAlignment(Qt::AlignCenter);
            label->setGeometry(TwipsRect(240, top, 1455, 375));
            SetColours(label, Qt::white, KindColour(spec.kind));

            const bool wide = roles[rowSpec.box - 1] == FieldRole::Text;
            AddBox(rowSpec.box, caption, TwipsRect(1920, top, wide ? 6495 : 1215, 405));
            if (rowSpec.endBox != 0) {
                endBoxRows.push_back(static_cast<int>(row));
                AddBox(rowSpec.endBox, QStringLiteral("～") + caption,
                       TwipsRect(4440, top, 1215, 405));
            }
        }
        for (int row : endBoxRows) {
            auto* tilde = new QLabel(QStringLiteral("～"), this);
            tilde->setObjectName(QStringLiteral("Label%1").arg(++labelNumber));
            tilde->setAlignment(Qt::AlignCenter);
            tilde->setGeometry(TwipsRect(3360, kRowTops[row], 855, 375));
        }
        for (size_t i = 0; i < roles.size(); ++i) {
            if (roles[i] == FieldRole::Flag) {
                boxes_[i]->setText(QStringLiteral("頃"));
            }
        }
        if (purpose_ == Purpose::Correct) {
            // Beside the add dialog of the same kind, which may be open too.
            setObjectName(objectName() + QStringLiteral("Correction"));
            setWindowTitle(windowTitle() + QStringLiteral("（修正）"));
        }

        ok_ = AddButton(QStringLiteral("Command1"), QStringLiteral("Ｏ Ｋ"), 240);
        cancel_ = AddButton(QStringLiteral("Command2"), QStringLiteral("キャンセル"), 840);
        ok_->setDefault(true);
        connect(ok_, &QPushButton::clicked, this, &RecordDialog::onOkClicked);
        connect(cancel_, &QPushButton::clicked, this, &RecordDialog::reject);

        QWidget* previous = nullptr;
        for (int entry : spec.focusOrder) {
            QWidget* widget = FocusEntry(entry);
            if (previous) {
                setTabOrder(previous, widget);
            }
            previous = widget;
        }
        boxes_[spec.focusOrder.front() - 1]->setFocus();

        const auto& [left, top, width, height] = spec.window;
        PlaceWindow(this, left, top, width, height);
    }

    // The first empty box in the focus order: where typing goes on after what is filled in.
    void FocusFirstEmpty() {
        for (int entry : spec_.focusOrder) {
            if (entry != kOk && entry != kCancel && boxes_[size_t(entry - 1)]->text().isEmpty()) {
                boxes_[size_t(entry - 1)]->setFocus();
                return;
            }
        }
    }

    void Fill(const std::vector<QString>& texts) {
        for (size_t i = 0; i < boxes_.size() && i < texts.size(); ++i) {
            boxes_[i]->setText(texts[i]);
        }
        filled_ = Texts();
    }

private:
    void AddBox(int number, const QString& accessibleName, const QRect& rect) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QStringLiteral("%1Text%2").arg(spec_.prefix).arg(number));
        box->setAccessibleName(accessibleName);
        box->setGeometry(rect);
        boxes_[number - 1] = box;
    }

    QWidget* FocusEntry(int entry) const {
        if (entry == kOk) {
            return ok_;
        }
        if (entry == kCancel) {
            return cancel_;
        }
        return boxes_[entry - 1];
    }

    QPushButton* AddButton(const QString& name, const QString& caption, int top) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(name);
        button->setAccessibleName(caption);
        button->setGeometry(TwipsRect(6840, top, spec_.buttonWidth, 375));
        return button;
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> typed;
        for (const QLineEdit* box : boxes_) {
            typed.push_back(box->text().toStdString());
        }
        return typed;
    }

    void Refuse(size_t field, const std::string& message) {
        QLineEdit* box = boxes_[field];
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(message));
        box->setFocus();
        box->selectAll();
    }

    // Hands the checked record to the opener, which saves it; a refusal keeps the input.
    void onOkClicked() {
        const bool correcting = purpose_ == Purpose::Correct;
        const std::vector<std::string> typed = Texts();
        if (correcting && typed == filled_) {
            accept();  // nothing to write
            return;
        }
        std::variant<Record, FieldError> checked = CheckRecordInput(spec_.kind, typed);
        if (const auto* refused = std::get_if<FieldError>(&checked)) {
            if (correcting && refused->error.fault == InputFault::OutOfRange) {
                if (std::optional<std::string> wrong = CheckNumbers(spec_.kind, typed)) {
                    Refuse(WrongField(spec_.kind, typed), *wrong);
                    return;
                }
            }
            Refuse(refused->field,
                   DescribeInputError(boxes_[refused->field]->accessibleName().toStdString(),
                                      refused->error));
            return;
        }
        const Record& record = std::get<Record>(checked);
        if (correcting) {
            // A correction makes no line that the list would mark as wrong.
            if (std::optional<std::string> wrong =
                    CheckLine(spec_.kind, FormatRecordLine(record))) {
                Refuse(WrongField(spec_.kind, typed), *wrong);
                return;
            }
        }
        if (take_(record, this)) {
            accept();
        }
    }

    const DialogSpec& spec_;
    Purpose purpose_;
    TakeRecord take_;
    std::vector<QLineEdit*> boxes_;    // in field order
    std::vector<std::string> filled_;  // a correction's boxes as it opened
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

std::array<QPointer<RecordDialog>, kAllKinds.size()>& OpenDialogs() {
    static std::array<QPointer<RecordDialog>, kAllKinds.size()> dialogs;
    return dialogs;
}

}  // namespace

void OpenRecordDialog(Kind kind, TakeRecord take) {
    QPointer<RecordDialog>& dialog = OpenDialogs()[static_cast<size_t>(kind)];
    // A dialog closed in this very event is hidden but not yet deleted: it counts as closed.
    if (!dialog || !dialog->isVisible()) {
        dialog = new RecordDialog(SpecOf(kind), Purpose::Add, std::move(take));
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void CloseRecordDialogs() {
    for (QPointer<RecordDialog>& dialog : OpenDialogs()) {
        if (dialog) {
            dialog->close();
        }
    }
}

QWidget* OpenCorrectionDialog(Kind kind, const std::vector<QString>& texts, QWidget* owner,
                              TakeRecord take) {
    auto* dialog = new RecordDialog(SpecOf(kind), Purpose::Correct, std::move(take), owner);
    dialog->Fill(texts);
    if (owner) {
        // Over the window it corrects, not where the add dialog of its kind opens.
        QRect place = dialog->frameGeometry();
        place.moveCenter(owner->frameGeometry().center());
        dialog->move(place.topLeft());
    }
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

QWidget* OpenDayDialog(Kind kind, Date date, QWidget* owner, TakeRecord take) {
    const DialogSpec& spec = SpecOf(kind);
    auto* dialog = new RecordDialog(spec, Purpose::Add, std::move(take), owner);
    dialog->setObjectName(QString::fromUtf8(spec.name) + QStringLiteral("Day"));
    // The date fields come first in every kind's line: a period's start, a yearly kind's
    // month and day.
    std::vector<QString> texts;
    if (InfoOf(kind).start.year >= 0) {
        texts.push_back(QString::number(date.year));
    }
    texts.push_back(QString::number(date.month));
    texts.push_back(QString::number(date.day));
    dialog->Fill(texts);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->FocusFirstEmpty();
    return dialog;
}

std::vector<QString> FieldTexts(const Record& record) {
    const LineFields fields = FieldsOf(record);
    std::vector<QString> texts;
    size_t number = 0;
    for (FieldRole role : InfoOf(KindOf(record)).fields) {
        const std::string_view bytes = role == FieldRole::Flag ? fields.flag : fields.text;
        texts.push_back(role == FieldRole::Flag || role == FieldRole::Text
                            ? QString::fromStdString(DecodeCp932(bytes))
                            : QString::number(fields.numbers[number++]));
    }
    return texts;
}

TakeRecord AppendTo(const std::filesystem::path& folder) {
    return [folder](const Record& record, QWidget* dialog) {
        const AppendResult result = AppendRecords(folder, KindOf(record), {record});
        if (result.error) {
            QMessageBox::warning(dialog, dialog->windowTitle(), FileErrorMessage(*result.error));
            return false;
        }
        return true;
    };
}

}  // namespace nemiro::ui

#include "record_dialog.moc"
