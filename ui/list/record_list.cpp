#include "ui/list/record_list.h"

#include <QBoxLayout>
#include <QColor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <climits>
#include <utility>

#include "core/check.h"
#include "core/cp932.h"
#include "core/input.h"
#include "ui/common.h"
#include "ui/editors/record_dialog.h"

namespace nemiro::ui {

namespace {

struct ListSpec {
    Kind kind;
    const char* caption;  // the Edit menu's entry without its access key
    std::vector<const char*> columns;
    QColor colour;  // the kind's colour in the main window's panes
};

const std::vector<ListSpec>& ListSpecs() {
    static const std::vector<ListSpec> specs = {
        {Kind::Memorial, "記念日データ", {"西暦", "月", "日", "できごと"}, QColor(128, 64, 0)},
        {Kind::Event1,
         "期間イベント",
         {"開始月", "開始日", "終了月", "終了日", "オプション", "イベント"},
         QColor(0, 128, 0)},
        {Kind::Event2, "単発イベント", {"月", "日", "イベント"}, QColor(0, 128, 128)},
        {Kind::Sche1,
         "期間スケジュール",
         {"開始年", "開始月", "開始日", "終了年", "終了月", "終了日", "オプション", "スケジュール"},
         QColor(0, 128, 0)},
        {Kind::Sche2,
         "単発スケジュール",
         {"西暦", "月", "日", "スケジュール"},
         QColor(0, 128, 128)},
    };
    return specs;
}

const ListSpec& SpecOf(Kind kind) {
    return ListSpecs()[size_t(kind)];
}

const QString kTitle = QStringLiteral("データ一覧");
const QColor kNotARecord(128, 128, 128);
const QColor kProblem(255, 228, 225);

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString Decoded(std::string_view bytes) {
    return FromUtf8(DecodeCp932(bytes));
}

// Of each field, in field order: its role, and for a number its place among the numbers and
// which date it belongs to (0 the start or only one, 1 the end).
struct FieldInfo {
    FieldRole role;
    int number = -1;
    int date = 0;
};

std::vector<FieldInfo> Fields(Kind kind) {
    std::vector<FieldInfo> fields;
    const int startNumbers = kind == Kind::Sche1 ? 3 : kind == Kind::Event1 ? 2 : INT_MAX;
    int number = 0;
    for (FieldRole role : FieldRoles(kind)) {
        FieldInfo info{role};
        if (role == FieldRole::Year || role == FieldRole::MonthDay) {
            info.number = number;
            info.date = number >= startNumbers ? 1 : 0;
            ++number;
        }
        fields.push_back(info);
    }
    return fields;
}

const std::vector<FieldInfo>& FieldsOf(Kind kind) {
    static const std::array<std::vector<FieldInfo>, kAllKinds.size()> all = [] {
        std::array<std::vector<FieldInfo>, kAllKinds.size()> fields;
        for (Kind k : kAllKinds) {
            fields[size_t(k)] = Fields(k);
        }
        return fields;
    }();
    return all[size_t(kind)];
}

std::array<int64_t, 2> DateKeys(Kind kind, const std::array<int32_t, 6>& n) {
    switch (kind) {
        case Kind::Memorial:
        case Kind::Sche2:
            return {DateKey(n[0], n[1], n[2]), DateKey(n[0], n[1], n[2])};
        case Kind::Event1:
            return {int64_t(n[0]) * 100 + n[1], int64_t(n[2]) * 100 + n[3]};
        case Kind::Event2:
            return {int64_t(n[0]) * 100 + n[1], int64_t(n[0]) * 100 + n[1]};
        case Kind::Sche1:
            return {DateKey(n[0], n[1], n[2]), DateKey(n[3], n[4], n[5])};
    }
    return {};
}

}  // namespace

RecordListModel::RecordListModel(Kind kind, QObject* parent)
    : QAbstractTableModel(parent), kind_(kind) {}

std::optional<FileError> RecordListModel::Load(const std::filesystem::path& folder) {
    beginResetModel();
    rows_.clear();
    std::optional<FileError> error = ReadFileInto(DataFilePath(folder, kind_), bytes_);
    if (error) {
        bytes_.clear();
    }
    rows_.reserve(size_t(std::count(bytes_.begin(), bytes_.end(), '\n')) + 1);
    size_t number = 0;
    LineFields fields;
    ForEachLine(bytes_, [&](std::string_view line) {
        Row row;
        row.line = {++number, std::string(line)};
        row.record = ParseLineFields(kind_, line, fields);
        // After every record in a sort by date.
        row.keys = {INT64_MAX, INT64_MAX};
        if (row.record) {
            row.numbers = fields.numbers;
            row.keys = DateKeys(kind_, row.numbers);
        }
        rows_.push_back(std::move(row));
    });
    endResetModel();
    return error;
}

const RecordListModel::Row& RecordListModel::RowAt(int index) const {
    const Row& row = rows_[size_t(index)];
    if (!row.complete) {
        LineFields fields;
        if (row.record && ParseLineFields(kind_, row.line.bytes, fields)) {
            row.flag = Decoded(fields.flag);
            row.text = Decoded(fields.text);
        } else {
            row.text = Decoded(row.line.bytes);
        }
        if (std::optional<std::string> problem = CheckLine(kind_, row.line.bytes)) {
            row.problem = FromUtf8(*problem);
        }
        row.complete = true;
    }
    return row;
}

std::vector<QString> RecordListModel::FieldTexts(int row) const {
    const Row& r = RowAt(row);
    std::vector<QString> texts;
    for (const FieldInfo& field : FieldsOf(kind_)) {
        texts.push_back(field.role == FieldRole::Flag ? r.flag
                        : field.role == FieldRole::Text
                            ? r.text
                            : QString::number(r.numbers[size_t(field.number)]));
    }
    return texts;
}

// Without the two virtual calls of the base's check: a sort makes an index for every comparison.
QModelIndex RecordListModel::index(int row, int column, const QModelIndex& parent) const {
    const bool inside = !parent.isValid() && row >= 0 && size_t(row) < rows_.size() &&
                        column >= 0 && size_t(column) <= FieldsOf(kind_).size();
    return inside ? createIndex(row, column) : QModelIndex();
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int RecordListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1 + int(FieldsOf(kind_).size());
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const Row& row = RowAt(index.row());
    const int field = FieldOf(index.column());
    const std::vector<FieldInfo>& fields = FieldsOf(kind_);
    switch (role) {
        case Qt::DisplayRole:
            if (field < 0) {
                return QString::number(row.line.number);
            }
            if (fields[size_t(field)].role == FieldRole::Text) {
                return row.text;
            }
            if (!row.record) {
                return {};
            }
            if (fields[size_t(field)].role == FieldRole::Flag) {
                return row.flag;
            }
            return QString::number(row.numbers[size_t(fields[size_t(field)].number)]);
        case Qt::TextAlignmentRole:
            if (field < 0 || fields[size_t(field)].number >= 0) {
                return int(Qt::AlignRight | Qt::AlignVCenter);
            }
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole:
            return row.record ? SpecOf(kind_).colour : kNotARecord;
        case Qt::BackgroundRole:
            return row.problem.isEmpty() ? QVariant() : QVariant(kProblem);
        case Qt::ToolTipRole:
        case Qt::AccessibleDescriptionRole:
            return row.problem.isEmpty() ? QVariant() : QVariant(row.problem);
        default:
            return {};
    }
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    if (section == 0) {
        return QStringLiteral("行");
    }
    return QString::fromUtf8(SpecOf(kind_).columns[size_t(section - 1)]);
}

RecordListProxy::RecordListProxy(RecordListModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
    setSourceModel(model);
}

void RecordListProxy::SetFilter(const QString& text) {
    filter_ = text;
    invalidateFilter();
}

// Straight from the rows rather than through data(): a sort of 16,383 rows asks this a few
// hundred thousand times.
bool RecordListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const RecordListModel::Row& a = model_->RawRowAt(left.row());
    const RecordListModel::Row& b = model_->RawRowAt(right.row());
    const int field = model_->FieldOf(left.column());
    if (field >= 0) {
        const FieldInfo& info = FieldsOf(model_->kind())[size_t(field)];
        if (info.role == FieldRole::Flag || info.role == FieldRole::Text) {
            const QString& x = info.role == FieldRole::Flag ? model_->RowAt(left.row()).flag
                                                            : model_->RowAt(left.row()).text;
            const QString& y = info.role == FieldRole::Flag ? model_->RowAt(right.row()).flag
                                                            : model_->RowAt(right.row()).text;
            if (const int order = x.compare(y); order != 0) {
                return order < 0;
            }
        } else if (a.keys[size_t(info.date)] != b.keys[size_t(info.date)]) {
            return a.keys[size_t(info.date)] < b.keys[size_t(info.date)];
        }
    }
    return a.line.number < b.line.number;
}

bool RecordListProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    return filter_.isEmpty() ||
           model_->RowAt(sourceRow).text.contains(filter_, Qt::CaseInsensitive);
}

namespace {

// One tab: the file's table and what can be done with its rows.
class RecordListPage : public QWidget {
    Q_OBJECT
public:
    RecordListPage(const ListSpec& spec, std::filesystem::path folder, std::function<Date()> today,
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
        table_->setAccessibleName(QString::fromUtf8(spec.caption) + QStringLiteral("の一覧"));
        table_->setModel(proxy_);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setTabKeyNavigation(false);
        table_->setWordWrap(false);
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
                field < 0 ? FieldRole::Year : FieldsOf(spec.kind)[size_t(field)].role;
            const int width = role == FieldRole::Year ? 7 : role == FieldRole::MonthDay ? 6 : 10;
            table_->setColumnWidth(column, digit * width + 12);
        }
        table_->setSortingEnabled(true);
        table_->sortByColumn(0, Qt::AscendingOrder);
        connect(table_, &QTableView::doubleClicked, this, [this] { onCorrectClicked(); });
        table_->installEventFilter(this);

        auto* buttons = new QHBoxLayout;
        auto addButton = [&](const char* name, const char* caption,
                             void (RecordListPage::*slot)()) {
            auto* button = new QPushButton(QString::fromUtf8(caption), this);
            button->setObjectName(QString::fromUtf8(name));
            button->setAccessibleName(button->text());
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, slot);
            buttons->addWidget(button);
        };
        addButton("Correct", "修正", &RecordListPage::onCorrectClicked);
        addButton("Delete", "削除", &RecordListPage::onDeleteClicked);
        if (spec.kind == Kind::Sche1 || spec.kind == Kind::Sche2) {
            addButton("RemovePast", "過去の予定を削除", &RecordListPage::onRemovePastClicked);
        }
        buttons->addStretch();
        addButton("Reload", "読み直し", &RecordListPage::Reload);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(status_);
        layout->addWidget(table_, 1);
        layout->addLayout(buttons);
    }

    void EnsureLoaded() {
        if (!loaded_) {
            Reload();
        }
    }

    void Reload() {
        const int current = table_->currentIndex().isValid() ? table_->currentIndex().row() : 0;
        const std::optional<FileError> error = model_->Load(folder_);
        loaded_ = true;
        status_->setVisible(error.has_value());
        status_->setText(error ? FileErrorMessage(*error) : QString());
        if (proxy_->rowCount() > 0) {
            table_->setCurrentIndex(proxy_->index(std::min(current, proxy_->rowCount() - 1), 0));
        }
    }

    // The row that stays current is selected too, so that it shows what Enter and Delete act on.
    void SetFilter(const QString& text) {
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
        if (watched == table_ && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                onCorrectClicked();
                return true;
            }
            if (key == Qt::Key_Delete) {
                onDeleteClicked();
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    QTableView* table() const { return table_; }

private:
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

    bool Ask(const QString& question) {
        QMessageBox box(QMessageBox::Question, kTitle, question, QMessageBox::Yes | QMessageBox::No,
                        this);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    // Saves the changes; a message over `over` on failure. True when the caller is done: saved,
    // or refused because the file changed (the list then shows the file as it is now).
    bool Apply(const std::vector<LineChange>& changes, QWidget* over) {
        const EditResult result = ChangeLines(folder_, spec_.kind, changes);
        if (result.error) {
            QMessageBox::warning(over, kTitle, FileErrorMessage(*result.error));
            return false;
        }
        if (result.changedOutside) {
            QMessageBox::warning(
                over, kTitle,
                QStringLiteral("ファイル「%1」は一覧を読み込んだ後にほかで変更されたため、何も"
                               "変更しませんでした。一覧を読み直しますので、もう一度操作して"
                               "ください。")
                    .arg(FromUtf8(DataFilePath(folder_, spec_.kind).string())));
        }
        Reload();
        return true;
    }

    void onCorrectClicked() {
        const std::vector<int> rows = SelectedRows();
        if (rows.empty()) {
            return;
        }
        const int row = table_->currentIndex().isValid()
                            ? proxy_->mapToSource(table_->currentIndex()).row()
                            : rows.front();
        const RecordListModel::Row& listed = model_->RowAt(row);
        if (!listed.record) {
            QMessageBox::information(
                this, kTitle,
                QStringLiteral("%1 行目は記録の形になっていないため、ここでは修正できません。"
                               "削除するか、ファイルを直接編集してください。")
                    .arg(listed.line.number));
            return;
        }
        const ListedLine line = listed.line;
        OpenCorrectionDialog(spec_.kind, model_->FieldTexts(row), window(),
                             [this, line](const Record& record, QWidget* dialog) {
                                 return Apply({{line, record}}, dialog);
                             });
    }

    void onDeleteClicked() {
        const std::vector<int> rows = SelectedRows();
        if (rows.empty()) {
            return;
        }
        const RecordListModel::Row& first = model_->RowAt(rows.front());
        const QString question =
            rows.size() == 1 ? QStringLiteral("次の行を削除しますか？\n\n%1 行目：%2")
                                   .arg(first.line.number)
                                   .arg(Decoded(first.line.bytes))
                             : QStringLiteral("選んだ %1 行を削除しますか？").arg(rows.size());
        if (!Ask(question)) {
            return;
        }
        std::vector<LineChange> changes;
        for (int row : rows) {
            changes.push_back({model_->RowAt(row).line, std::nullopt});
        }
        Apply(changes, this);
    }

    void onRemovePastClicked() {
        const Date today = today_();
        const QString day =
            QStringLiteral("%1年%2月%3日").arg(today.year).arg(today.month).arg(today.day);
        const std::vector<ListedLine> past = PastSchedules(spec_.kind, model_->Bytes(), today);
        if (past.empty()) {
            QMessageBox::information(
                this, kTitle,
                QStringLiteral("今日（%1）より前に終わった予定はありません。").arg(day));
            return;
        }
        if (!Ask(QStringLiteral("今日（%1）より前に終わった予定が %2 件あります。削除しますか？")
                     .arg(day)
                     .arg(past.size()))) {
            return;
        }
        std::vector<LineChange> changes;
        for (const ListedLine& line : past) {
            changes.push_back({line, std::nullopt});
        }
        Apply(changes, this);
    }

    const ListSpec& spec_;
    std::filesystem::path folder_;
    std::function<Date()> today_;
    RecordListModel* model_ = nullptr;
    RecordListProxy* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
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
        for (const ListSpec& spec : ListSpecs()) {
            auto* page = new RecordListPage(spec, folder, today, tabs_);
            tabs_->addTab(page, QString::fromUtf8(spec.caption));
            connect(filter, &QLineEdit::textChanged, page, &RecordListPage::SetFilter);
        }
        connect(tabs_, &QTabWidget::currentChanged, this,
                [this] { CurrentPage()->EnsureLoaded(); });
        auto* reload = new QShortcut(QKeySequence(Qt::Key_F5), this);
        connect(reload, &QShortcut::activated, this, [this] { CurrentPage()->Reload(); });

        auto* top = new QHBoxLayout;
        top->addWidget(filterLabel);
        top->addWidget(filter, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addWidget(tabs_, 1);

        resize(Px(14400), Px(8400));
        CurrentPage()->EnsureLoaded();
        CurrentPage()->table()->setFocus();
    }

private:
    RecordListPage* CurrentPage() const {
        return static_cast<RecordListPage*>(tabs_->currentWidget());
    }

    QTabWidget* tabs_ = nullptr;
};

}  // namespace

void OpenRecordList(const std::filesystem::path& folder, std::function<Date()> today) {
    static QPointer<RecordListWindow> window;
    // A window closed in this very event is hidden but not yet deleted: it counts as closed.
    if (!window || !window->isVisible()) {
        window = new RecordListWindow(folder, std::move(today));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace nemiro::ui

#include "record_list.moc"
