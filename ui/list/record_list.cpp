#include "ui/list/record_list.h"

#include <QApplication>
#include <QBoxLayout>
#include <QColor>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/cp932.h"
#include "ui/common.h"
#include "ui/editors/record_dialog.h"
#include "ui/kinds/kinds.h"

namespace nemiro::ui {

namespace {

const QString kTitle = QStringLiteral("データ一覧");
// Both at least 4.5:1 against white and against the pink of a line that the check finds wrong;
// the kinds' own colours are darkened on the pink for the same reason.
const QColor kNotARecord(102, 102, 102);
const QColor kProblem(255, 228, 225);
// A factor for QColor::darker, in percent: 130 divides the colour's brightness value by 1.3.
constexpr int kDarkerOnProblem = 130;
const QColor kUnfocusedSelection(204, 222, 240);

// Passing the size keeps a text with a zero byte whole, where a bare char pointer would end at
// that byte.
QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Goes from the file's CP932 bytes to a QString by way of UTF-8. Whatever the list shows of a
// line's bytes passes through here.
QString Decoded(std::string_view bytes) {
    return FromUtf8(DecodeCp932(bytes));
}

// Of each field, in field order: its role, and for a number its place among the numbers.
struct FieldInfo {
    FieldRole role;
    // Stays -1 for a flag or a text, which have no entry in FileLine::numbers.
    int number = -1;
};

// Counts the numeric fields apart from the others, because FileLine::numbers holds numbers alone.
// The roles Year, MonthDay, MonthDay, Text get the numbers 0, 1, 2 and -1.
std::vector<FieldInfo> Fields(Kind kind) {
    std::vector<FieldInfo> fields;
    int number = 0;
    for (FieldRole role : InfoOf(kind).fields) {
        const bool numeric = role == FieldRole::Year || role == FieldRole::MonthDay;
        fields.push_back({role, numeric ? number++ : -1});
    }
    return fields;
}

// Worked out once for all kinds at the first call and then shared, since painting and sorting ask
// for it per cell and per comparison. The reference stays good for the rest of the run.
const std::vector<FieldInfo>& ColumnFields(Kind kind) {
    static const std::array<std::vector<FieldInfo>, kAllKinds.size()> all = [] {
        std::array<std::vector<FieldInfo>, kAllKinds.size()> fields;
        for (Kind k : kAllKinds) {
            fields[size_t(k)] = Fields(k);
        }
        return fields;
    }();
    return all[size_t(kind)];
}

}  // namespace

// Starts with an empty listing of the kind; rows appear with the first Load.
RecordListModel::RecordListModel(Kind kind, QObject* parent)
    : QAbstractTableModel(parent), listing_{kind, {}, {}, {}} {}

// Reads the file whether or not it changed. The new listing replaces the old one even when it
// carries an error, which is then returned and also kept for Error().
std::optional<FileError> RecordListModel::Load(const std::filesystem::path& folder) {
    Show(ListFile(folder, kind()));
    return listing_.error;
}

// Gives false and leaves the model untouched when the file is still the one listed, so the view
// keeps its selection and scroll position. True means that the rows were replaced and every
// earlier row number or index is out of date.
bool RecordListModel::Refresh(const std::filesystem::path& folder) {
    std::optional<FileListing> listing = ListFileIfChanged(folder, listing_);
    if (!listing) {
        return false;
    }
    Show(std::move(*listing));
    return true;
}

void RecordListModel::Show(FileListing listing) {
    beginResetModel();
    listing_ = std::move(listing);
    texts_.assign(listing_.lines.size(), Texts());
    sortKeys_.assign(listing_.lines.size(), std::nullopt);
    endResetModel();
}

namespace {

// A record's fields as the columns show them, in field order (flag and text decoded already).
std::vector<QString> ShownFields(Kind kind, const FileLine& line,
                                 const RecordListModel::Texts& texts) {
    // The line has to be a record. A number is looked up by its place among the numbers, not by
    // its column, since flags and texts take up columns but no number.
    std::vector<QString> shown;
    for (const FieldInfo& field : ColumnFields(kind)) {
        shown.push_back(field.role == FieldRole::Flag ? texts.flag
                        : field.role == FieldRole::Text
                            ? texts.text
                            : QString::number(line.numbers[size_t(field.number)]));
    }
    return shown;
}

}  // namespace

// Decodes a row at its first use and keeps the result, so opening a long file costs only the rows
// painted, until a filter or a sort by text asks for the rest. The reference holds until the next
// Show.
const RecordListModel::Texts& RecordListModel::TextsAt(int row) const {
    Texts& texts = texts_[size_t(row)];
    if (!texts.complete) {
        const FileLine& line = LineAt(row);
        if (line.record) {
            const LineFields fields = nemiro::FieldsOf(*line.record);
            texts.flag = Decoded(fields.flag);
            texts.text = Decoded(fields.text);
            const std::vector<QString> shown = ShownFields(kind(), line, texts);
            // The joined form is what the filter searches: a record of 2001, 4, 5 and a text "abc"
            // becomes "2001,4,5,abc". The flag and the text must be set before this, as
            // ShownFields reads them from the same entry.
            texts.shown = QStringList(shown.begin(), shown.end()).join(QLatin1Char(','));
        } else {
            // A line that is no record is kept whole as its text, so it can still be read in the
            // text column and found by the filter.
            texts.text = Decoded(line.line.bytes);
            texts.shown = texts.text;
        }
        texts.complete = true;
    }
    return texts;
}

// A file read again after a correction holds the same texts but one: their keys are kept
// across reloads, so that a sorted list is sorted again without making them all anew.
QCollatorSortKey RecordListModel::KeyOf(const QString& text) const {
    const auto found = keyCache_.constFind(text);
    if (found != keyCache_.constEnd()) {
        return *found;
    }
    if (keyCache_.size() > 4 * qsizetype(listing_.lines.size()) + 64) {
        keyCache_.clear();  // bounded by what the file holds
    }
    return *keyCache_.insert(text, JapaneseCollator().sortKey(text));
}

const RecordListModel::SortKeys& RecordListModel::SortKeysAt(int row) const {
    std::optional<SortKeys>& keys = sortKeys_[size_t(row)];
    if (!keys) {
        const Texts& texts = TextsAt(row);
        keys.emplace(SortKeys{KeyOf(texts.flag), KeyOf(texts.text)});
    }
    return *keys;
}

// An empty string means that the check reported nothing; data() turns that into no tooltip at all.
QString RecordListModel::ProblemAt(int row) const {
    const std::optional<std::string>& problem = LineProblem(kind(), LineAt(row));
    return problem ? FromUtf8(*problem) : QString();
}

// Gives the correction dialog its one text per field. The row must be a record, which
// onCorrectClicked checks before it calls this.
std::vector<QString> RecordListModel::FieldTexts(int row) const {
    return ShownFields(kind(), LineAt(row), TextsAt(row));
}

// Without the two virtual calls of the base's check: a sort makes an index for every comparison.
QModelIndex RecordListModel::index(int row, int column, const QModelIndex& parent) const {
    // Column 0 is the line number and the fields follow it, hence `<=`: a kind with four fields
    // has the columns 0 to 4.
    const bool inside = !parent.isValid() && row >= 0 && size_t(row) < listing_.lines.size() &&
                        column >= 0 && size_t(column) <= ColumnFields(kind()).size();
    return inside ? createIndex(row, column) : QModelIndex();
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(listing_.lines.size());
}

int RecordListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1 + int(ColumnFields(kind()).size());
}

// A negative `field` means the line number column, which has no FieldInfo; the branches test for
// it before they use `field` as an index.
QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const FileLine& line = LineAt(index.row());
    const Texts& texts = TextsAt(index.row());
    const int field = FieldOf(index.column());
    const std::vector<FieldInfo>& fields = ColumnFields(kind());
    switch (role) {
        case Qt::DisplayRole:
            if (field < 0) {
                return QString::number(line.line.number);
            }
            // This comes before the test for a record, so that the raw line appears in the text
            // column while its number and flag cells stay empty.
            if (fields[size_t(field)].role == FieldRole::Text) {
                return texts.text;
            }
            if (!line.record) {
                return {};
            }
            if (fields[size_t(field)].role == FieldRole::Flag) {
                return texts.flag;
            }
            return QString::number(line.numbers[size_t(fields[size_t(field)].number)]);
        case Qt::TextAlignmentRole:
            if (field < 0 || fields[size_t(field)].number >= 0) {
                return int(Qt::AlignRight | Qt::AlignVCenter);
            }
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole:
            // Grey takes precedence over the kind's colour. The background is decided separately,
            // so a line can be grey on pink.
            if (!line.record) {
                return kNotARecord;
            }
            return !LineProblem(kind(), line) ? KindColour(kind())
                                              : KindColour(kind()).darker(kDarkerOnProblem);
        case Qt::BackgroundRole:
            return !LineProblem(kind(), line) ? QVariant() : QVariant(kProblem);
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole: {
            const QString problem = ProblemAt(index.row());
            return problem.isEmpty() ? QVariant() : QVariant(problem);
        }
        default:
            return {};
    }
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const int field = FieldOf(section);
    const bool flag = orientation == Qt::Horizontal && field >= 0 &&
                      size_t(field) < ColumnFields(kind()).size() &&
                      ColumnFields(kind())[size_t(field)].role == FieldRole::Flag;
    if (flag && (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)) {
        return QStringLiteral("「頃」のある期間は、日付がおおよそ（その頃）です");
    }
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (section == 0) {
        return QStringLiteral("行");
    }
    return QString::fromUtf8(UiOf(kind()).columns[size_t(section - 1)]);
}

// The model is kept by its own type as well, so that sorting and filtering can reach LineAt and
// TextsAt directly.
RecordListProxy::RecordListProxy(RecordListModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
    setSourceModel(model);
}

// Runs filterAcceptsRow again over the rows. The model itself is not touched, so nothing is read
// from disk for a keystroke.
void RecordListProxy::SetFilter(const QString& text) {
    filter_ = text;
    invalidateFilter();
}

const QCollator& JapaneseCollator() {
    static const QCollator collator = [] {
        QCollator japanese(QLocale(QStringLiteral("ja_JP")));
        japanese.setNumericMode(true);
        return japanese;
    }();
    return collator;
}

// Gives a negative, zero or positive value like a usual comparison, with runs of digits compared
// as numbers: "第9回" comes before "第10回", since a run of one digit is shorter than a run of two.
// The digits are never converted to an integer, so a run of any length cannot overflow. digitValue
// also reads full-width digits, so "１０" and "10" count as equal until the final comparison.
int CompareNatural(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Leading zeros apart, the longer run is the larger number; of two runs of one
            // length the first digit that differs decides.
            auto skipZeros = [](const QString& s, qsizetype& k) {
                // A run of zeros alone shrinks to length 0 and so sorts before every other number.
                while (k < s.size() && s[k].isDigit() && s[k].digitValue() == 0) {
                    ++k;
                }
            };
            skipZeros(a, i);
            skipZeros(b, j);
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].isDigit()) {
                ++endA;
            }
            while (endB < b.size() && b[endB].isDigit()) {
                ++endB;
            }
            if (endA - i != endB - j) {
                return endA - i < endB - j ? -1 : 1;
            }
            // Both runs have the same length here. If no digit differs, i and j end up just past
            // the runs and the outer loop goes on from there.
            for (; i < endA; ++i, ++j) {
                if (const int d = a[i].digitValue() - b[j].digitValue(); d != 0) {
                    return d;
                }
            }
            continue;
        }
        if (a[i] != b[j]) {
            return a[i].unicode() < b[j].unicode() ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One text is the beginning of the other, numbers taken by value: the shorter one comes first.
    if (i < a.size() || j < b.size()) {
        return i < a.size() ? 1 : -1;
    }
    // Equal as numbers ("007" and "7"): code points decide, so that the order is total.
    return a.compare(b);
}

// Straight from the rows rather than through data(): a sort of 16,383 rows asks this a few
// hundred thousand times.
bool RecordListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const FileLine& a = model_->LineAt(left.row());
    const FileLine& b = model_->LineAt(right.row());
    const int field = model_->FieldOf(left.column());
    if (field >= 0) {
        const FieldInfo& info = ColumnFields(model_->kind())[size_t(field)];
        if (info.role == FieldRole::Flag || info.role == FieldRole::Text) {
            const bool flag = info.role == FieldRole::Flag;
            const RecordListModel::SortKeys& kl = model_->SortKeysAt(left.row());
            const RecordListModel::SortKeys& kr = model_->SortKeysAt(right.row());
            if (const int order = (flag ? kl.flag : kl.text).compare(flag ? kr.flag : kr.text);
                order != 0) {
                return order < 0;
            }
            const RecordListModel::Texts& l = model_->TextsAt(left.row());
            const RecordListModel::Texts& r = model_->TextsAt(right.row());
            if (const int order = CompareNatural(flag ? l.flag : l.text, flag ? r.flag : r.text);
                order != 0) {
                return order < 0;
            }
        } else if (a.record.has_value() != b.record.has_value()) {
            return a.record
                .has_value();  // a line that is no record has no number: after every record
        } else if (const int32_t x = a.numbers[size_t(info.number)],
                   y = b.numbers[size_t(info.number)];
                   x != y) {
            return x < y;
        }
        if (a.keys != b.keys) {
            return a.keys < b.keys;
        }
    }
    return a.line.number < b.line.number;
}

// Searches the fields joined by commas, so "4,5" finds a 4 followed by a 5 in the next field. The
// line number is not part of that text and is not searched.
bool RecordListProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    return filter_.isEmpty() ||
           model_->TextsAt(sourceRow).shown.contains(filter_, Qt::CaseInsensitive);
}

namespace {

// A tooltip's lines, broken where Japanese and other text may break, none wider than about
// 40 full-width characters. Left to itself a tooltip makes its text about as high as it is
// wide, which for a text with no spaces is a column of ten characters or so.
QString TipText(const QStringList& parts) {
    const QFont font = QToolTip::font();
    const qreal width = 40 * QFontMetricsF(font).horizontalAdvance(QChar(0x3042));  // あ
    QStringList lines;
    for (const QString& part : parts) {
        for (const QString& paragraph : part.split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                lines << paragraph.mid(line.textStart(), line.textLength()).toHtmlEscaped();
            }
            layout.endLayout();
        }
    }
    // Rich text, so that the breaks hold; kept as broken, blanks included.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>")
        .arg(lines.join(QStringLiteral("<br>")));
}

// Shows a cell's whole text as its tooltip when the column is too narrow for it, above what
// the line check finds wrong with the line.
class RecordListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip || !index.isValid()) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QStyle* style = view->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &item, view) + 1;
        const int room =
            style->subElementRect(QStyle::SE_ItemViewItemText, &item, view).width() - 2 * margin;
        QStringList tip;
        if (item.fontMetrics.horizontalAdvance(item.text) > room) {
            tip << item.text;
        }
        if (const QString problem = index.data(Qt::ToolTipRole).toString(); !problem.isEmpty()) {
            tip << problem;
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(event->globalPos(), TipText(tip), view->viewport(), option.rect);
        }
        return true;
    }
};

// A message of the list over `over`; a question has No as its default.
int ShowMessage(QWidget* over, QMessageBox::Icon icon, const QString& text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
    return ui::ShowMessage(over, kTitle, icon, text, buttons);
}

// One tab: the file's table and what can be done with its rows.
class RecordListPage : public QWidget {
    Q_OBJECT
public:
    RecordListPage(const KindUi& spec, std::filesystem::path folder, std::function<Date()> today,
                   QWidget* parent)
        : QWidget(parent), spec_(spec), folder_(std::move(folder)), today_(std::move(today)) {
        setObjectName(QStringLiteral("%1Page").arg(QString::fromUtf8(FileName(spec.kind))));
        model_ = new RecordListModel(spec.kind, this);
        proxy_ = new RecordListProxy(model_, this);

        status_ = new QLabel(this);
        status_->setObjectName(QStringLiteral("Status"));
        status_->setWordWrap(true);
        status_->hide();

        table_ = new QTableView(this);
        table_->setObjectName(QStringLiteral("Table"));
        table_->setAccessibleName(QString::fromUtf8(spec.name) + QStringLiteral("の一覧"));
        table_->setModel(proxy_);
        table_->setItemDelegate(new RecordListDelegate(table_));
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setTabKeyNavigation(false);
        table_->setWordWrap(false);
        table_->setFrameStyle(QFrame::Box | QFrame::Plain);
        table_->setLineWidth(kFrameWidth);
        table_->verticalHeader()->hide();
        // Fixed sizes: measuring 16,383 rows' contents would cost more than the rest together.
        table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
        QHeaderView* header = table_->horizontalHeader();
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->setStretchLastSection(true);
        const int digit = table_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        for (int column = 0; column < proxy_->columnCount(); ++column) {
            const int field = model_->FieldOf(column);
            const FieldRole role =
                field < 0 ? FieldRole::Year : ColumnFields(spec.kind)[size_t(field)].role;
            const int width = role == FieldRole::Year ? 7 : role == FieldRole::MonthDay ? 6 : 10;
            table_->setColumnWidth(column, digit * width + 12);
        }
        table_->setSortingEnabled(true);
        table_->sortByColumn(0, Qt::AscendingOrder);
        connect(table_, &QTableView::doubleClicked, this, [this] { onCorrectClicked(); });
        table_->installEventFilter(this);
        ShowFocus(false);

        auto* buttons = new QHBoxLayout;
        auto addButton = [&](const char* name, const char* caption, const char* key,
                             void (RecordListPage::*slot)()) {
            auto* button = new QPushButton(
                QStringLiteral("%1(&%2)").arg(QString::fromUtf8(caption), QLatin1String(key)),
                this);
            button->setObjectName(QString::fromUtf8(name));
            button->setAccessibleName(QString::fromUtf8(caption));
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, slot);
            buttons->addWidget(button);
            return button;
        };
        addButton("Correct", "修正", "E", &RecordListPage::onCorrectClicked);
        addButton("Delete", "削除", "D", &RecordListPage::onDeleteClicked);
        if (!InfoOf(spec.kind).recursYearly) {
            addButton("RemovePast", "過去の予定を削除", "P", &RecordListPage::onRemovePastClicked);
        }
        buttons->addStretch();
        QPushButton* reload = addButton("Reload", "読み直し", "R", &RecordListPage::Reload);
        reload->setText(reload->text() + QStringLiteral("　F5"));
        reload->setToolTip(QStringLiteral("ファイルを読み直します（F5）"));

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(status_);
        layout->addWidget(table_, 1);
        layout->addLayout(buttons);
    }

    // Reads the file the first time, and again whenever it is not the one listed.
    void Refresh() {
        // Taken before the file is read, because the model's reset clears the current index.
        const int current = CurrentRow();
        if (!loaded_) {
            Reload();
        } else if (model_->Refresh(folder_)) {
            Listed(current);
        }
    }

    void Reload() {
        const int current = CurrentRow();
        model_->Load(folder_);
        Listed(current);
    }

    // The row that stays current is selected too, so that it shows what Enter and Delete act on.
    void SetFilter(const QString& text) {
        // The filter box is connected to every page. One whose file has not been read yet has no
        // rows, so it keeps the text for later and returns below.
        proxy_->SetFilter(text);
        if (proxy_->rowCount() == 0) {
            return;
        }
        const QModelIndex current = table_->currentIndex();
        table_->selectionModel()->setCurrentIndex(
            current.isValid() ? current : proxy_->index(0, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Enter corrects and Delete deletes, before the view takes the keys for itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning true for the handled keys keeps them from the view. Focus events change the
        // look here and then go on to the table as usual.
        if (watched == table_) {
            if (event->type() == QEvent::KeyPress) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                    onCorrectClicked();
                    return true;
                }
                if (key == Qt::Key_Delete) {
                    onDeleteClicked();
                    return true;
                }
            } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
                ShowFocus(event->type() == QEvent::FocusIn);
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    QTableView* table() const { return table_; }

private:
    static constexpr int kFrameWidth = 2;

    // The focused table has a frame in the highlight colour, in place of a grey one, and its
    // selection in the highlight colour; an unfocused one shows its selection pale.
    void ShowFocus(bool focused) {
        // Starts from the application's palette and not the table's own, which this function has
        // already altered: after a loss of focus the table's highlight is the pale one and could
        // not be restored from there.
        QPalette palette = QApplication::palette(table_);
        if (focused) {
            // A plain frame is drawn in the WindowText colour, so this is what colours the border.
            palette.setColor(QPalette::WindowText, palette.color(QPalette::Highlight));
        } else {
            palette.setColor(QPalette::WindowText, palette.color(QPalette::Mid));
            palette.setColor(QPalette::Highlight, kUnfocusedSelection);
            palette.setColor(QPalette::HighlightedText, Qt::black);
        }
        table_->setPalette(palette);
    }

    // A row of the table as sorted and filtered, not a line of the file; 0 when there is no
    // current row.
    int CurrentRow() const {
        return table_->currentIndex().isValid() ? table_->currentIndex().row() : 0;
    }

    // After the model was read: the row at the place of the one current before is current.
    void Listed(int current) {
        loaded_ = true;
        const std::optional<FileError>& error = model_->Error();
        status_->setVisible(error.has_value());
        status_->setText(error ? FileErrorMessage(*error) : QString());
        if (proxy_->rowCount() > 0) {
            // The place is kept, not the line. If the last of ten rows, row 9, was current and one
            // was deleted, min(9, 8) makes the new last row current.
            table_->setCurrentIndex(proxy_->index(std::min(current, proxy_->rowCount() - 1), 0));
        }
    }

    // Before an action on the rows shown: when the file is no longer the one listed, it is
    // listed anew and the action stops, so that it never acts on lines the user has not seen.
    bool ListedIsCurrent() {
        const int current = CurrentRow();
        // False from the model means that nothing changed and the action may go on. In the other
        // case the caller has to stop: its rows belong to the old listing.
        if (!model_->Refresh(folder_)) {
            return true;
        }
        Listed(current);
        ShowMessage(
            this, QMessageBox::Information,
            QStringLiteral("ファイル「%1」はほかで変更されていたため、一覧を読み直しました。\n"
                           "行を確かめて、もう一度操作してください。")
                .arg(FilePath()));
        return false;
    }

    QString FilePath() const { return FromUtf8(DataFilePath(folder_, spec_.kind).string()); }

    // Gives rows of the model, sorted, so lines are listed in file order however the table is
    // sorted. Without a selection the current row counts as selected; with neither, the result is
    // empty.
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
            rows.push_back(proxy_->mapToSource(index).row());
        }
        if (rows.empty() && table_->currentIndex().isValid()) {
            rows.push_back(proxy_->mapToSource(table_->currentIndex()).row());
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Closing the box in another way than by Yes counts as No.
    bool Ask(const QString& question) {
        return ShowMessage(this, QMessageBox::Question, question,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }

    // Deletes the lines; a message on failure or when the file changed meanwhile (the list then
    // shows the file as it is now).
    void Delete(const std::vector<ListedLine>& lines) {
        std::vector<LineChange> changes;
        for (const ListedLine& line : lines) {
            // No record in place of the line means that the line is to go; SaveCorrection passes a
            // record here instead.
            changes.push_back({line, std::nullopt});
        }
        const EditResult result = ChangeLines(folder_, spec_.kind, changes);
        if (result.error) {
            // Returns before the reload, so the list and the selection stay as they were for
            // another attempt.
            ShowMessage(this, QMessageBox::Warning, FileErrorMessage(*result.error));
            return;
        }
        // Needed after a success too: the lines below a deleted one have new numbers, and a later
        // change has to name the current ones.
        Reload();
        if (result.changedOutside) {
            ShowMessage(
                this, QMessageBox::Warning,
                ChangedOutside() + QStringLiteral("何も変更しませんでした。\n一覧を読み直しました"
                                                  "ので、もう一度操作してください。"));
        }
    }

    // The first half of a sentence, ending in 「ため、」; callers add what was not done because of it.
    QString ChangedOutside() const {
        return QStringLiteral("ファイル「%1」は一覧を読み込んだ後にほかで変更されたため、")
            .arg(FilePath());
    }

    // The correction's OK: true when the dialog is done with. When the file changed meanwhile
    // and still holds the line, the dialog stays with its input and a second OK corrects the
    // line where it is now.
    bool SaveCorrection(ListedLine& line, const Record& record, QWidget* dialog) {
        const EditResult result = ChangeLines(folder_, spec_.kind, {{line, record}});
        if (result.error) {
            ShowMessage(dialog, QMessageBox::Warning, FileErrorMessage(*result.error));
            return false;
        }
        Reload();
        if (!result.changedOutside) {
            return true;
        }
        if (const std::optional<size_t> found = NearestSameLine(model_->Listing(), line)) {
            line = model_->LineAt(int(*found)).line;
            table_->setCurrentIndex(proxy_->mapFromSource(model_->index(int(*found), 0)));
            ShowMessage(
                dialog, QMessageBox::Warning,
                ChangedOutside() +
                    QStringLiteral("保存しませんでした。\n一覧を読み直しました。修正する行は今 %1 "
                                   "行目にあります。\n入力はそのままです。確かめて Ｏ Ｋ を押すと"
                                   "保存します。")
                        .arg(line.number));
            return false;
        }
        ShowMessage(dialog, QMessageBox::Warning,
                    ChangedOutside() +
                        QStringLiteral(
                            "保存しませんでした。\n修正しようとした行はもうファイルにありません。"
                            "\n\n元の行：%1\n入力した行：%2")
                            .arg(Decoded(line.bytes), Decoded(FormatRecordLine(record))));
        return true;
    }

    void onCorrectClicked() {
        if (!ListedIsCurrent()) {
            return;
        }
        const std::vector<int> rows = SelectedRows();
        if (rows.empty()) {
            return;
        }
        // One line is corrected at a time: of several selected rows the current one, else the
        // first in file order.
        const int row = table_->currentIndex().isValid()
                            ? proxy_->mapToSource(table_->currentIndex()).row()
                            : rows.front();
        const FileLine& listed = model_->LineAt(row);
        // Such a line has no separate fields to fill the dialog's boxes with.
        if (!listed.record) {
            ShowMessage(
                this, QMessageBox::Information,
                QStringLiteral("%1 行目は記録の形になっていないため、ここでは修正できません。\n"
                               "削除するか、ファイルを直接編集してください。")
                    .arg(listed.line.number));
            return;
        }
        // A copy, since the list may be read again while the dialog is open, which would
        // invalidate `listed`. It is shared so that SaveCorrection can move it to a new line
        // number between two presses of OK. The callback also uses the page, so it must not be
        // called once the page is gone.
        auto line = std::make_shared<ListedLine>(listed.line);
        OpenCorrectionDialog(spec_.kind, model_->FieldTexts(row), window(),
                             [this, line](const Record& record, QWidget* dialog) {
                                 return SaveCorrection(*line, record, dialog);
                             });
    }

    // Works on the whole selection, lines that are no record included. Delete gets exactly the
    // lines that the question was asked about.
    void onDeleteClicked() {
        if (!ListedIsCurrent()) {
            return;
        }
        // The lines themselves: the list may be read again while the question is open.
        std::vector<ListedLine> lines;
        for (int row : SelectedRows()) {
            lines.push_back(model_->LineAt(row).line);
        }
        if (lines.empty()) {
            return;
        }
        const QString question =
            lines.size() == 1 ? QStringLiteral("次の行を削除しますか？")
                              : QStringLiteral("次の %1 行を削除しますか？").arg(lines.size());
        if (Ask(question + QStringLiteral("\n\n") + LineList(lines))) {
            Delete(lines);
        }
    }

    // The past schedules among the rows shown: a filter limits it as it limits the table.
    void onRemovePastClicked() {
        // No stop as in the other actions when the file turns out changed: the lines are chosen
        // after this read and shown in the question, so the user sees them before agreeing.
        Refresh();
        // Asked at each click, so a window left open past midnight uses the new day.
        const Date today = today_();
        const QString day =
            QStringLiteral("%1年%2月%3日").arg(today.year).arg(today.month).arg(today.day);
        std::vector<ListedLine> past;
        for (const ListedLine& line : PastSchedules(spec_.kind, model_->Bytes(), today)) {
            if (proxy_->mapFromSource(model_->index(int(line.number) - 1, 0)).isValid()) {
                past.push_back(line);
            }
        }
        // A filter that hides no row changes nothing, so the note about it is then left out.
        const bool filtered = proxy_->rowCount() < model_->rowCount();
        const QString among =
            filtered ? QStringLiteral("\n（絞り込みで表示している行のうち）") : QString();
        if (past.empty()) {
            ShowMessage(
                this, QMessageBox::Information,
                QStringLiteral("今日（%1）より前に終わった予定はありません。").arg(day) + among);
            return;
        }
        if (Ask(QStringLiteral("今日（%1）より前に終わった予定が %2 件あります。")
                    .arg(day)
                    .arg(past.size()) +
                among + QStringLiteral("\n\n") + LineList(past) +
                QStringLiteral("\n\nこれらを削除しますか？"))) {
            Delete(past);
        }
    }

    const KindUi& spec_;
    std::filesystem::path folder_;
    // A function rather than a date, so that the day is looked up when it is needed.
    std::function<Date()> today_;
    RecordListModel* model_ = nullptr;
    RecordListProxy* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    // Set by Listed. Until then Refresh reads the file without comparing, as there is no earlier
    // listing to compare with.
    bool loaded_ = false;
};

class RecordListWindow : public QWidget {
    Q_OBJECT
public:
    RecordListWindow(const std::filesystem::path& folder, std::function<Date()> today) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("RecordList"));
        setWindowTitle(kTitle);
        setWindowIcon(ProgramIcon());
        setFont(GothicFont());

        auto* filterLabel = new QLabel(QStringLiteral("絞り込み(&F)："), this);
        auto* filter = new QLineEdit(this);
        filter->setObjectName(QStringLiteral("Filter"));
        filter->setAccessibleName(QStringLiteral("絞り込み"));
        filter->setPlaceholderText(QStringLiteral("この文字を含む行だけを表示"));
        filter->setClearButtonEnabled(true);
        filterLabel->setBuddy(filter);

        tabs_ = new QTabWidget(this);
        tabs_->setObjectName(QStringLiteral("Tabs"));
        tabs_->setAccessibleName(QStringLiteral("ファイル"));
        for (Kind kind : kAllKinds) {
            const KindUi& spec = UiOf(kind);
            auto* page = new RecordListPage(spec, folder, today, tabs_);
            tabs_->addTab(page, QString::fromUtf8(spec.name));
            connect(filter, &QLineEdit::textChanged, page, &RecordListPage::SetFilter);
        }
        connect(tabs_, &QTabWidget::currentChanged, this, [this] { CurrentPage()->Refresh(); });
        auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
        connect(reload, &QShortcut::activated, this, [this] { CurrentPage()->Reload(); });
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, this, &QWidget::close);

        auto* close = new QPushButton(QStringLiteral("閉じる(&C)"), this);
        close->setObjectName(QStringLiteral("Close"));
        close->setAccessibleName(QStringLiteral("閉じる"));
        close->setAutoDefault(false);
        connect(close, &QPushButton::clicked, this, &QWidget::close);

        auto* top = new QHBoxLayout;
        top->addWidget(filterLabel);
        top->addWidget(filter, 1);
        auto* bottom = new QHBoxLayout;
        bottom->addStretch();
        bottom->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addWidget(tabs_, 1);
        layout->addLayout(bottom);

        resize(Px(14400), Px(8400));
        CurrentPage()->Refresh();
        CurrentPage()->table()->setFocus();
    }

    // Opened again from the menu: the window may be active already, and then no activation
    // reads the file.
    void Refresh() { CurrentPage()->Refresh(); }

protected:
    // Back from another window (an editor, a terminal), the tab shows the file as it is now.
    void changeEvent(QEvent* event) override {
        // The event comes on losing activation too, so isActiveWindow picks out the gain. It also
        // comes when a message box or dialog of the list closes, and an unchanged file then leaves
        // rows and selection alone.
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
            CurrentPage()->Refresh();
        }
        QWidget::changeEvent(event);
    }

private:
    RecordListPage* CurrentPage() const {
        // The cast holds because the constructor adds nothing but RecordListPage widgets as tabs.
        return static_cast<RecordListPage*>(tabs_->currentWidget());
    }

    QTabWidget* tabs_ = nullptr;
};

}  // namespace

// Keeps at most one list in use. `folder` and `today` matter when a window is created; one that is
// still open keeps those it was given and just refreshes.
void OpenRecordList(const std::filesystem::path& folder, std::function<Date()> today) {
    static QPointer<RecordListWindow> window;
    // A window closed in this very event is hidden but not yet deleted: it counts as closed.
    if (!window || !window->isVisible()) {
        // The pointer moves to the new window, while a closed one that still awaits its deletion
        // goes away by itself.
        window = new RecordListWindow(folder, std::move(today));
    } else {
        window->Refresh();
    }
    window->show();
    // For a window that was open already, show changes nothing; raising and activating it bring it
    // to the front.
    window->raise();
    window->activateWindow();
}

}  // namespace nemiro::ui

#include "record_list.moc"
