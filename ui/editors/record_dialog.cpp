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
#include "core/cp932.h"
#include "core/input.h"
#include "ui/common.h"
#include "ui/kinds/kinds.h"

namespace nemiro::ui {

namespace {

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
    RecordDialog(Kind kind, Purpose purpose, TakeRecord take, QWidget* owner = nullptr)
        : QDialog(owner),
          kind_(kind),
          spec_(UiOf(kind).dialog),
          purpose_(purpose),
          take_(std::move(take)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QString::fromUtf8(spec_.prefix) + QStringLiteral("Dialog"));
        setWindowTitle(QString::fromUtf8(spec_.caption));
        QPalette windowPalette = palette();
        windowPalette.setColor(QPalette::Window, QColor(spec_.windowColour));
        setPalette(windowPalette);

        const std::vector<FieldRole> roles = FieldRoles(kind);
        boxes_.resize(roles.size());
        static constexpr int kRowTops[] = {240, 840, 1440, 2040, 2640};
        int labelNumber = 0;
        std::vector<int> endBoxRows;
        for (size_t row = 0; row < spec_.rows.size(); ++row) {
            const RowSpec& rowSpec = spec_.rows[row];
            const int top = kRowTops[row];
            const QString caption = QString::fromUtf8(rowSpec.caption);
            auto* label = new QLabel(caption, this);
            label->setObjectName(QStringLiteral("Label%1").arg(++labelNumber));
            label->setAlignment(Qt::AlignCenter);
            label->setGeometry(TwipsRect(240, top, 1455, 375));
            SetColours(label, Qt::white, KindColour(kind));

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
        for (int entry : spec_.focusOrder) {
            QWidget* widget = FocusEntry(entry);
            if (previous) {
                setTabOrder(previous, widget);
            }
            previous = widget;
        }
        boxes_[spec_.focusOrder.front() - 1]->setFocus();

        const auto& [left, top, width, height] = spec_.window;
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
        std::variant<Record, FieldError> checked = CheckRecordInput(kind_, typed);
        if (const auto* refused = std::get_if<FieldError>(&checked)) {
            if (correcting && refused->error.fault == InputFault::OutOfRange) {
                if (std::optional<std::string> wrong = CheckNumbers(kind_, typed)) {
                    Refuse(WrongField(kind_, typed), *wrong);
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
            if (std::optional<std::string> wrong = CheckLine(kind_, FormatRecordLine(record))) {
                Refuse(WrongField(kind_, typed), *wrong);
                return;
            }
        }
        if (take_(record, this)) {
            accept();
        }
    }

    Kind kind_;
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
        dialog = new RecordDialog(kind, Purpose::Add, std::move(take));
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
    auto* dialog = new RecordDialog(kind, Purpose::Correct, std::move(take), owner);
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
    auto* dialog = new RecordDialog(kind, Purpose::Add, std::move(take), owner);
    dialog->setObjectName(dialog->objectName() + QStringLiteral("Day"));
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
