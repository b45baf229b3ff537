#include "ui/editors/record_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "core/append.h"
#include "core/calendar.h"
#include "core/check.h"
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
    QColor windowColour, labelColour;
    std::vector<RowSpec> rows;
    std::vector<int> focusOrder;  // box numbers, kOk, kCancel
    int buttonWidth = 1455;
};

const std::vector<DialogSpec>& DialogSpecs() {
    static const std::vector<DialogSpec> specs = {
        {Kind::Memorial,
         "MemoDialog",
         "Memo",
         "記念日データ編集",
         {225, 1170, 8670, 2640},
         QColor(255, 224, 192),
         QColor(128, 64, 0),
         {{"西  暦", 1}, {"月", 2}, {"日", 3}, {"できごと", 4}},
         {1, 2, 3, kOk, 4, kCancel}},
        {Kind::Event1,
         "Eve1Dialog",
         "Eve1",
         "期間イベントデータ編集",
         {240, 1575, 8685, 2640},
         QColor(192, 255, 192),
         QColor(0, 128, 0),
         {{"月", 1, 3}, {"日", 2, 4}, {"オプション", 5}, {"イベント", 6}},
         {1, 2, 5, 6, 3, 4, kOk, kCancel}},
        {Kind::Event2,
         "Eve2Dialog",
         "Eve2",
         "イベントデータ編集",
         {225, 1980, 8655, 2040},
         QColor(192, 255, 192),
         QColor(0, 128, 128),
         {{"月", 1}, {"日", 2}, {"イベント", 3}},
         {1, 2, 3, kOk, kCancel}},
        {Kind::Sche1,
         "Sche1Dialog",
         "Sche1",
         "期間スケジュール編集",
         {225, 2385, 8655, 3210},
         QColor(192, 255, 255),
         QColor(0, 128, 0),
         {{"西　暦", 1, 4}, {"月", 2, 5}, {"日", 3, 6}, {"オプション", 7}, {"スケジュール", 8}},
         {1, 2, 3, 7, 4, 5, 6, 8, kOk, kCancel},
         1335},
        {Kind::Sche2,
         "Sche2Dialog",
         "Sche2",
         "スケジュール編集",
         {240, 2790, 8655, 2640},
         QColor(192, 255, 255),
         QColor(0, 128, 128),
         {{"西　暦", 1}, {"月", 2}, {"日", 3}, {"スケジュール", 4}},
         {1, 2, 3, 4, kOk, kCancel}},
    };
    return specs;
}

const DialogSpec& SpecOf(Kind kind) {
    for (const DialogSpec& spec : DialogSpecs()) {
        if (spec.kind == kind) {
            return spec;
        }
    }
    return DialogSpecs().front();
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
    const std::vector<FieldRole> roles = FieldRoles(kind);
    const std::optional<std::vector<int64_t>> numbers = TypedNumbers(kind, typed);
    if (!numbers) {
        return roles.size() - 1;
    }
    const bool dated = roles.front() == FieldRole::Year;
    const size_t size = dated ? 3 : 2;
    for (size_t start = 0; start + size <= numbers->size(); start += size) {
        const int64_t year = dated ? (*numbers)[start] : 2000;  // a leap year has 29 February
        const int64_t month = (*numbers)[start + size - 2];
        const int64_t day = (*numbers)[start + size - 1];
        if (month < 1 || month > 12) {
            return start + size - 2;
        }
        if (day < 1 || day > DaysInMonth(year, month)) {
            return start + size - 1;
        }
    }
    const bool endsFirst = numbers->size() == 2 * size && dated &&
                           DateKey((*numbers)[3], (*numbers)[4], (*numbers)[5]) <
                               DateKey((*numbers)[0], (*numbers)[1], (*numbers)[2]);
    return endsFirst ? size : roles.size() - 1;
}

class RecordDialog : public QDialog {
    Q_OBJECT
public:
    RecordDialog(const DialogSpec& spec, const std::filesystem::path& folder,
                 SaveCorrection correction = {}, QWidget* owner = nullptr)
        : QDialog(owner), spec_(spec), folder_(folder), correction_(std::move(correction)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QString::fromUtf8(spec.name));
        setWindowTitle(QString::fromUtf8(spec.caption));
        QPalette windowPalette = palette();
        windowPalette.setColor(QPalette::Window, spec.windowColour);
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
            SetColours(label, Qt::white, spec.labelColour);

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
        if (correction_) {
            // Beside the add dialog of the same kind, which may be open too.
            setObjectName(objectName() + QStringLiteral("Correction"));
            setWindowTitle(windowTitle() + QStringLiteral("（修正）"));
        }

        ok_ = AddButton(QStringLiteral("Command1"), QStringLiteral("Ｏ Ｋ"), 240);
        cancel_ = AddButton(QStringLiteral("Command2"), QStringLiteral("キャンセル"), 840);
        ok_->setDefault(true);
        connect(ok_, &QPushButton::clicked, this, &RecordDialog::onCommand1Clicked);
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

    void onCommand1Clicked() {
        const std::vector<std::string> typed = Texts();
        if (correction_ && typed == filled_) {
            accept();  // nothing to write
            return;
        }
        std::variant<Record, FieldError> checked = CheckRecordInput(spec_.kind, typed);
        if (const auto* refused = std::get_if<FieldError>(&checked)) {
            if (correction_ && refused->error.fault == InputFault::OutOfRange) {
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
        if (correction_) {
            // A correction makes no line that the list would mark as wrong.
            const Record& record = std::get<Record>(checked);
            if (std::optional<std::string> wrong =
                    CheckLine(spec_.kind, FormatRecordLine(record))) {
                Refuse(WrongField(spec_.kind, typed), *wrong);
                return;
            }
            if (correction_(record, this)) {
                accept();
            }
            return;
        }
        if (std::optional<FileError> error = AppendRecord(folder_, std::get<Record>(checked))) {
            QMessageBox::warning(this, windowTitle(), FileErrorMessage(*error));
            return;
        }
        accept();
    }

    const DialogSpec& spec_;
    std::filesystem::path folder_;
    SaveCorrection correction_;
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

void OpenRecordDialog(Kind kind, const std::filesystem::path& folder) {
    QPointer<RecordDialog>& dialog = OpenDialogs()[static_cast<size_t>(kind)];
    // A dialog closed in this very event is hidden but not yet deleted: it counts as closed.
    if (!dialog || !dialog->isVisible()) {
        dialog = new RecordDialog(SpecOf(kind), folder);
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
                              SaveCorrection save) {
    auto* dialog = new RecordDialog(SpecOf(kind), {}, std::move(save), owner);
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

QWidget* OpenDayScheduleDialog(const std::filesystem::path& folder, Date date, QWidget* owner,
                               std::function<void()> saved) {
    auto* dialog = new RecordDialog(SpecOf(Kind::Sche2), folder, {}, owner);
    dialog->setObjectName(QStringLiteral("Sche2DialogDay"));
    dialog->Fill({QString::number(date.year), QString::number(date.month),
                  QString::number(date.day)});
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QDialog::accepted, owner, std::move(saved));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (QWidget* text = dialog->findChild<QWidget*>(QStringLiteral("Sche2Text4"))) {
        text->setFocus();
    }
    return dialog;
}

}  // namespace nemiro::ui

#include "record_dialog.moc"
