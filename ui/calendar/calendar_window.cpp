#include "ui/calendar/calendar_window.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "core/cp932.h"
#include "ui/common.h"
#include "ui/editors/record_dialog.h"
#include "ui/kinds/kinds.h"

namespace nemiro::ui {

namespace {

namespace chr = std::chrono;

// A count of days, so that distances and weekdays become plain arithmetic. The month must be from
// 1 to 12; for any other the chrono conversion gives no specified value.
chr::sys_days ToDays(Date date) {
    return chr::sys_days(chr::year(date.year) / chr::month(unsigned(date.month)) /
                         chr::day(unsigned(date.day)));
}

Date FromDays(chr::sys_days days) {
    const chr::year_month_day ymd(days);
    return {int32_t(int(ymd.year())), int32_t(unsigned(ymd.month())), int32_t(unsigned(ymd.day()))};
}

// How many days day lies after first: 0 for first itself, negative for an earlier day. In a grid
// beginning on first, 16 is row 16 / 7 = 2 and column 16 % 7 = 2; a negative count must not be
// split this way.
int Column(Date first, Date day) {
    return int((ToDays(day) - ToDays(first)).count());
}

bool IsPeriod(Kind kind) {
    return InfoOf(kind).IsPeriod();
}

// The kind's name as the calendar gives it.
QString CalendarName(Kind kind) {
    const KindUi& ui = UiOf(kind);
    return QString::fromUtf8(ui.calendarName ? ui.calendarName : ui.name);
}

// Padded with full-width blanks to one width for the fixed-pitch font, so that the texts after
// the kinds' names and a holiday's line up.
QString Padded(const QString& name) {
    return name.leftJustified(8, u'\u3000');
}

QString KindCaption(Kind kind) {
    return Padded(CalendarName(kind));
}

QString DateText(Date date) {
    return QStringLiteral("%1年%2月%3日")
        .arg(QString::fromStdString(FormatYear(date.year)),
             QString::fromStdString(FormatMonthDay(date.month)),
             QString::fromStdString(FormatMonthDay(date.day)));
}

const QColor kSunday(204, 0, 0);
const QColor kSaturday(0, 0, 204);
const QColor kTodayFrame(230, 120, 0);
const QColor kGridLine(176, 176, 176);

}  // namespace

// Going through the day count leaves month ends and leap years to chrono: 1996-02-28 plus 2 days
// is 1996-03-01.
Date AddDays(Date date, int days) {
    return FromDays(ToDays(date) + chr::days(days));
}

// Keeps the day of the month where the target month has it and otherwise takes that month's last
// day: 1996-01-31 plus 1 month is 1996-02-29. The shortened day is not remembered, so going back
// one month from there gives 1996-01-29.
Date AddMonths(Date date, int months) {
    const int index = date.year * 12 + (date.month - 1) + months;
    // Integer division rounds towards zero, so a negative index is shifted first to round down.
    // Index -1 gives year -1 and month -1 + 12 + 1 = 12; a plain division would give year 0 and
    // month 0.
    const int year = index >= 0 ? index / 12 : (index - 11) / 12;
    const int month = index - year * 12 + 1;
    return {year, month, std::min(date.day, int32_t(DaysInMonth(year, month)))};
}

// The Sunday on or before the first of the month. Weekday subtraction gives 0 to 6 days:
// 1996-03-01 is a Friday, 5 days after Sunday, so that grid begins on 1996-02-25. The result is
// the same for every day of one month.
Date GridFirstDay(Date date) {
    const chr::sys_days first = ToDays({date.year, date.month, 1});
    return FromDays(first - (chr::weekday(first) - chr::Sunday));
}

std::vector<NationalHoliday> GridHolidays(Date gridFirst) {
    const chr::sys_days first = ToDays(gridFirst);
    const chr::sys_days last = first + chr::days(7 * kGridWeeks - 1);
    std::vector<NationalHoliday> found;
    for (int year = gridFirst.year; year <= FromDays(last).year; ++year) {
        for (NationalHoliday& holiday : NationalHolidays(year)) {
            if (ToDays(holiday.date) >= first && ToDays(holiday.date) <= last) {
                found.push_back(std::move(holiday));
            }
        }
    }
    return found;
}

void DropHolidayCopies(std::vector<Occurrence>& occurrences,
                       const std::vector<NationalHoliday>& holidays) {
    std::erase_if(occurrences, [&holidays](const Occurrence& occurrence) {
        return occurrence.kind == Kind::Sche2 &&
               std::any_of(holidays.begin(), holidays.end(), [&occurrence](const auto& holiday) {
                   return holiday.date == occurrence.start && holiday.name == occurrence.text;
               });
    });
}

QString HolidayLine(const QString& name) {
    return Padded(QStringLiteral("国民の祝日")) + QStringLiteral("　") + name;
}

DayColours ColoursOf(DayShade shade) {
    static const QColor kBackgrounds[] = {Qt::white, {236, 236, 236}, {208, 228, 255}};
    DayColours colours{kBackgrounds[int(shade)], Qt::black, kSunday, kSaturday, {64, 64, 64}, {}};
    if (shade == DayShade::OtherMonth) {
        colours.number = QColor(96, 96, 96);
    }
    for (Kind kind : kAllKinds) {
        // The kinds' colours hold 4.5:1 on white only; on a tint they are darkened, as the
        // record list does on its pink.
        const QColor colour = KindColour(kind);
        colours.text[size_t(kind)] = shade == DayShade::Month ? colour : colour.darker(130);
    }
    return colours;
}

namespace {

constexpr int kGridDays = 7 * kGridWeeks;

// Each occurrence's first and last day as days of the grid, once for all the rows; a day
// before the grid is -1, one after it kGridDays.
std::vector<std::pair<int, int>> GridSpans(const std::vector<Occurrence>& occurrences,
                                           chr::sys_days origin) {
    std::vector<std::pair<int, int>> spans;
    spans.reserve(occurrences.size());
    for (const Occurrence& occurrence : occurrences) {
        const auto day = [&origin](Date date) {
            return int(std::clamp<int64_t>((ToDays(date) - origin).count(), -1, kGridDays));
        };
        spans.emplace_back(day(occurrence.start), day(occurrence.end));
    }
    return spans;
}

// One week row as its lanes are filled: which lane of which day is taken, and how many
// occurrences each day has, shown or not.
struct WeekLanes {
    struct Placed {
        size_t occurrence;
        int first, last, lane;
    };
    explicit WeekLanes(int count) : lanes(count), taken(size_t(7 * count), false) {}
    int lanes;
    std::vector<Placed> placed;
    std::vector<bool> taken;
    std::array<int, 7> total{};
};

// The first lane free from `first` to `last`; `row.lanes` when there is none.
int FreeLane(const WeekLanes& row, int first, int last) {
    int lane = 0;
    for (; lane < row.lanes; ++lane) {
        bool free = true;
        for (int column = first; column <= last && free; ++column) {
            free = !row.taken[size_t(column * row.lanes + lane)];
        }
        if (free) {
            break;
        }
    }
    return lane;
}

// Gives the periods, or the single records, that touch the week each the first lane free
// across its days in the row.
void PlaceInLanes(WeekLanes& row, const std::vector<Occurrence>& occurrences,
                  const std::vector<std::pair<int, int>>& spans, int week, bool periods) {
    for (size_t i = 0; i < occurrences.size(); ++i) {
        const auto [start, end] = spans[i];
        if (IsPeriod(occurrences[i].kind) != periods || start > week * 7 + 6 || end < week * 7) {
            continue;
        }
        const int first = std::max(0, start - week * 7);
        const int last = std::min(6, end - week * 7);
        const int lane = FreeLane(row, first, last);
        for (int column = first; column <= last; ++column) {
            ++row.total[size_t(column)];
            if (lane < row.lanes) {
                row.taken[size_t(column * row.lanes + lane)] = true;
            }
        }
        if (lane < row.lanes) {
            row.placed.push_back({i, first, last, lane});
        }
    }
}

// Shows the placed occurrences whose lane every one of their days shows, and counts what the
// days hide. A day with more than fits gives its last line to "ほか N 件"; an occurrence in
// that lane across such a day is hidden in the whole row, not cut there.
void ShowLanes(const WeekLanes& row, WeekLayout& layout) {
    std::array<int, 7> shownLanes{};
    for (int column = 0; column < 7; ++column) {
        shownLanes[size_t(column)] =
            row.total[size_t(column)] > row.lanes ? row.lanes - 1 : row.lanes;
        layout.hidden[size_t(column)] = row.total[size_t(column)];
    }
    for (const WeekLanes::Placed& item : row.placed) {
        bool whole = true;
        for (int column = item.first; column <= item.last; ++column) {
            whole = whole && item.lane < shownLanes[size_t(column)];
        }
        if (!whole) {
            continue;
        }
        layout.segments.push_back({item.occurrence, item.first, item.last, item.lane});
        for (int column = item.first; column <= item.last; ++column) {
            --layout.hidden[size_t(column)];
        }
    }
}

}  // namespace

std::array<WeekLayout, kGridWeeks> LayOutWeeks(const std::vector<Occurrence>& occurrences,
                                               Date gridFirst, int lines) {
    std::array<WeekLayout, kGridWeeks> weeks;
    const std::vector<std::pair<int, int>> spans = GridSpans(occurrences, ToDays(gridFirst));
    for (int week = 0; week < kGridWeeks; ++week) {
        WeekLanes row(std::max(lines, 0));
        // Periods first, so that a bar keeps one lane across the row; single days fill the gaps.
        PlaceInLanes(row, occurrences, spans, week, true);
        PlaceInLanes(row, occurrences, spans, week, false);
        ShowLanes(row, weeks[size_t(week)]);
    }
    return weeks;
}

bool WeekLayout::Shows(int column) const {
    return std::any_of(segments.begin(), segments.end(), [column](const Segment& segment) {
        return segment.firstColumn <= column && column <= segment.lastColumn;
    });
}

QString HiddenText(const WeekLayout& week, int column) {
    const int hidden = week.hidden[size_t(column)];
    if (hidden <= 0) {
        return {};
    }
    return (week.Shows(column) ? QStringLiteral("ほか %1 件") : QStringLiteral("%1 件"))
        .arg(hidden);
}

QString CellText(const Occurrence& occurrence) {
    QString text = QString::fromStdString(occurrence.text);
    if (occurrence.years) {
        text += QStringLiteral("（%1年）").arg(*occurrence.years);
    }
    return text;
}

TypedMonth ParseMonth(const QString& text) {
    static const QRegularExpression kForm(
        QStringLiteral("^\\s*(\\d+)\\s*(?:[-/.]|年)\\s*(\\d+)\\s*月?\\s*$"));
    const QRegularExpressionMatch match =
        kForm.match(text.normalized(QString::NormalizationForm_KC));
    if (!match.hasMatch()) {
        return {
            0, 0,
            QStringLiteral("年と月を 1996-08、1996/8 または 1996年8月 のように入力してください。")};
    }
    // Long digit strings stay out of int's range: at most five digits are read.
    const auto number = [&match](int group) {
        const QString digits = match.captured(group);
        return digits.size() > 5 ? 99999 : digits.toInt();
    };
    const int year = number(1);
    const int month = number(2);
    if (year < 1 || year > 9999) {
        return {year, month, QStringLiteral("年は 1 から 9999 までです。")};
    }
    if (month < 1 || month > 12) {
        return {year, month, QStringLiteral("月は 1 から 12 までです。")};
    }
    return {year, month, {}};
}

QString MonthText(Date date) {
    return QStringLiteral("%1年%2月")
        .arg(QString::fromStdString(FormatYear(date.year)),
             QString::fromStdString(FormatMonthDay(date.month)));
}

QString DayText(Date date) {
    return DateText(date) + QStringLiteral("（%1）").arg(
                                QString::fromUtf8(WeekdayName(date.year, date.month, date.day)));
}

std::vector<const Occurrence*> OccurrencesOn(const std::vector<Occurrence>& occurrences, Date day) {
    std::vector<const Occurrence*> found;
    const int64_t key = DateKey(day.year, day.month, day.day);
    for (const Occurrence& occurrence : occurrences) {
        if (DateKey(occurrence.start.year, occurrence.start.month, occurrence.start.day) <= key &&
            DateKey(occurrence.end.year, occurrence.end.month, occurrence.end.day) >= key) {
            found.push_back(&occurrence);
        }
    }
    return found;
}

QString DetailLine(const Occurrence& occurrence) {
    QString line = KindCaption(occurrence.kind) + QStringLiteral("　") +
                   QString::fromStdString(occurrence.text);
    if (occurrence.years) {
        line +=
            QStringLiteral("（%1年から%2年）")
                .arg(QString::fromStdString(FormatYear(occurrence.start.year - *occurrence.years)))
                .arg(*occurrence.years);
    }
    if (IsPeriod(occurrence.kind)) {
        line +=
            QStringLiteral("　%1～%2").arg(DateText(occurrence.start), DateText(occurrence.end));
        if (!occurrence.flag.empty()) {
            line += QStringLiteral("　") + QString::fromStdString(occurrence.flag);
        }
    }
    return line + QStringLiteral("　（%1 %2行目）")
                      .arg(QString::fromUtf8(FileName(occurrence.kind)))
                      .arg(occurrence.line);
}

QStringList DaySummary(const std::vector<Occurrence>& occurrences, Date day, int limit) {
    const std::vector<const Occurrence*> onDay = OccurrencesOn(occurrences, day);
    QStringList lines{onDay.empty() ? DayText(day)
                                    : DayText(day) + QStringLiteral("　%1 件").arg(onDay.size())};
    if (const std::optional<std::string> holiday = NationalHolidayName(day)) {
        lines << HolidayLine(QString::fromStdString(*holiday));
    }
    if (onDay.empty()) {
        lines << QStringLiteral("記録はありません");
        return lines;
    }
    for (size_t i = 0; i < onDay.size() && i < size_t(limit); ++i) {
        lines << DetailLine(*onDay[i]);
    }
    if (onDay.size() > size_t(limit)) {
        lines << QStringLiteral("ほか %1 件").arg(onDay.size() - size_t(limit));
    }
    return lines;
}

void DayModel::Set(std::vector<const Occurrence*> occurrences, QString holiday) {
    beginResetModel();
    occurrences_ = std::move(occurrences);
    holiday_ = std::move(holiday);
    endResetModel();
}

const Occurrence* DayModel::At(int row) const {
    const int index = row - int(!holiday_.isEmpty());
    return index >= 0 && size_t(index) < occurrences_.size() ? occurrences_[size_t(index)]
                                                             : nullptr;
}

int DayModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(occurrences_.size()) + int(!holiday_.isEmpty());
}

QVariant DayModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const int holidayRows = int(!holiday_.isEmpty());
    if (index.row() < holidayRows) {
        if (role == Qt::DisplayRole) {
            return HolidayLine(holiday_);
        }
        if (role == Qt::ForegroundRole) {
            return kSunday;
        }
        return {};
    }
    const Occurrence& occurrence = *occurrences_[size_t(index.row() - holidayRows)];
    if (role == Qt::DisplayRole) {
        return DetailLine(occurrence);
    }
    if (role == Qt::ForegroundRole) {
        return KindColour(occurrence.kind);
    }
    return {};
}

// What fits of an occurrence's cell text; an anniversary's years stay whole, the text gives.
QString ElidedCellText(const QFontMetrics& metrics, const Occurrence& occurrence, int width) {
    const QString whole = CellText(occurrence);
    if (metrics.horizontalAdvance(whole) <= width || !occurrence.years) {
        return metrics.elidedText(whole, Qt::ElideRight, width);
    }
    // The suffix is cut out by the length of the converted text. The stored string is UTF-8, so
    // its own size in bytes would not match positions in a QString.
    const QString years = whole.mid(qsizetype(QString::fromStdString(occurrence.text).size()));
    const int rest = width - metrics.horizontalAdvance(years);
    // If beside the years there is no room for more than the ellipsis, the text is shortened as a
    // whole and the years may be cut too.
    if (rest <= metrics.horizontalAdvance(QStringLiteral("…"))) {
        return metrics.elidedText(whole, Qt::ElideRight, width);
    }
    return metrics.elidedText(QString::fromStdString(occurrence.text), Qt::ElideRight, rest) +
           years;
}

// The selected day's records: six lines when there is room, never fewer than three. Enter
// corrects the current one and Delete deletes it, before the view takes the keys for itself.
class DayDetail : public QListView {
public:
    explicit DayDetail(CalendarWindow* window) : QListView(window), window_(window) {}
    QSize sizeHint() const override { return {Px(7 * 600), Lines(6)}; }
    QSize minimumSizeHint() const override { return {Px(3000), Lines(3)}; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            window_->CorrectCurrentRecord();
        } else if (event->key() == Qt::Key_Delete) {
            window_->DeleteCurrentRecord();
        } else {
            QListView::keyPressEvent(event);
        }
    }
    // Coming in by Tab, the first record is current, so that Enter acts on something seen.
    void focusInEvent(QFocusEvent* event) override {
        if (!currentIndex().isValid() && model() && model()->rowCount() > 0) {
            setCurrentIndex(model()->index(0, 0));
        }
        QListView::focusInEvent(event);
    }

private:
    CalendarWindow* window_;
    int Lines(int lines) const { return fontMetrics().height() * lines + 2 * frameWidth() + 4; }
};

namespace {

// The screen's area left by panels, where the window that asks to open comes from.
QRect AvailableArea() {
    const QWidget* from = QApplication::activeWindow();
    const QScreen* screen = from ? from->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return {0, 0, 1024, 768};
    }
    QRect area = screen->availableGeometry();
    // At a fractional scale the area is rounded to whole pixels and may pass the screen's
    // edge by one.
    if (const qreal ratio = screen->devicePixelRatio(); ratio != std::floor(ratio)) {
        area.adjust(0, 0, -1, -1);
    }
    return area;
}

// The window manager's frame as the window that asks has it; before our own window is shown
// its frame is not known, and a guess of a title bar is safer than none.
QMargins FrameMargins() {
    if (const QWidget* from = QApplication::activeWindow(); from && from->isVisible()) {
        const QRect frame = from->frameGeometry();
        const QRect inner = from->geometry();
        return {inner.left() - frame.left(), inner.top() - frame.top(),
                frame.right() - inner.right(), frame.bottom() - inner.bottom()};
    }
    return {4, 30, 4, 4};
}

}  // namespace

QRect FitWindow(QSize preferred, QSize minimum, QRect available, QMargins frame) {
    const QSize room =
        available.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize size = preferred.boundedTo(room).expandedTo(minimum);
    QRect place(QPoint(), size);
    const QPoint outerCentre = available.center();
    place.moveCenter(outerCentre + QPoint((frame.left() - frame.right()) / 2,
                                          (frame.top() - frame.bottom()) / 2));
    // A screen smaller than the window's least still shows its title bar.
    place.moveTop(std::max(place.top(), available.top() + frame.top()));
    place.moveLeft(std::max(place.left(), available.left() + frame.left()));
    return place;
}

// The grid: painted in one piece from the window's occurrences and driven by the keyboard.
class CalendarGrid : public QWidget {
public:
    explicit CalendarGrid(CalendarWindow* window) : QWidget(window), window_(window) {
        setObjectName(QStringLiteral("Grid"));
        setAccessibleName(QStringLiteral("カレンダー"));
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // Each day keeps its number and one line: below that the window stops shrinking. The
    // grid asks for no more, so that the day's records below keep their lines first.
    QSize minimumSizeHint() const override {
        return {Px(7 * 600), HeaderHeight() + kGridWeeks * (NumberHeight() + LineHeight() + 3)};
    }
    QSize sizeHint() const override { return minimumSizeHint(); }

    // Needed whenever the list or the grid's first day changes, since Layout compares nothing but
    // the number of lines. Lines is never negative, so -1 forces a new layout at the next use.
    void Invalidate() {
        layoutLines_ = -1;
        update();
    }

    // Where things are, from the widget's size and font.
    int LineHeight() const { return fontMetrics().height() + 2; }
    // The day's number takes the first line, below the today frame.
    int NumberHeight() const { return LineHeight() + 4; }
    int HeaderHeight() const { return LineHeight() + 4; }
    QRectF CellRect(int week, int column) const {
        const double width = double(this->width()) / 7;
        const double height = double(this->height() - HeaderHeight()) / kGridWeeks;
        return QRectF(column * width, HeaderHeight() + week * height, width, height);
    }
    int Lines() const {
        return std::max(0, (int(CellRect(0, 0).height()) - NumberHeight() - 3) / LineHeight());
    }
    const std::array<WeekLayout, kGridWeeks>& Layout() {
        if (layoutLines_ != Lines()) {
            layoutLines_ = Lines();
            layout_ =
                LayOutWeeks(window_->Occurrences().occurrences, window_->GridFirst(), layoutLines_);
        }
        return layout_;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        window_->ReadAheadLater();
        cut_.clear();
        QPainter painter(this);
        const DayHolidays holidays = HolidaysByDay();

        painter.fillRect(rect(), Qt::white);
        PaintHeader(painter);
        PaintDays(painter, holidays);

        const std::array<WeekLayout, kGridWeeks>& layout = Layout();
        for (int week = 0; week < kGridWeeks; ++week) {
            const WeekLayout& row = layout[size_t(week)];
            for (const WeekLayout::Segment& segment : row.segments) {
                PaintSegment(painter, week, segment);
            }
            PaintHiddenCounts(painter, week, row);
        }

        // The lines and the frames, over everything.
        PaintLines(painter);
        PaintFrames(painter);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const Date selected = window_->Selected();
        switch (event->key()) {
            case Qt::Key_Left:
                window_->Select(AddDays(selected, -1));
                break;
            case Qt::Key_Right:
                window_->Select(AddDays(selected, 1));
                break;
            case Qt::Key_Up:
                window_->Select(AddDays(selected, -7));
                break;
            case Qt::Key_Down:
                window_->Select(AddDays(selected, 7));
                break;
            case Qt::Key_PageUp:
                window_->Select(AddMonths(selected, -1));
                break;
            case Qt::Key_PageDown:
                window_->Select(AddMonths(selected, 1));
                break;
            case Qt::Key_Home:
                window_->Reload();
                window_->Select(window_->Today());
                break;
            case Qt::Key_F5:
                window_->Reload();
                break;
            case Qt::Key_G:
                if (event->modifiers() != Qt::ControlModifier) {
                    QWidget::keyPressEvent(event);
                    return;
                }
                window_->AskMonth();
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                window_->OpenDayDialog();
                break;
            case Qt::Key_F10:
                if (event->modifiers() != Qt::ShiftModifier) {
                    QWidget::keyPressEvent(event);
                    return;
                }
                ShowAddMenuOnSelected();
                break;
            default:
                QWidget::keyPressEvent(event);
        }
    }

    // The menu key, Shift+F10 or a right click: the kinds to add on the day.
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (event->reason() != QContextMenuEvent::Mouse) {
            ShowAddMenuOnSelected();
            return;
        }
        if (const std::optional<int> cell = CellAt(event->pos())) {
            window_->Select(AddDays(window_->GridFirst(), *cell));
            window_->ShowAddMenu(event->globalPos());
        }
    }

    void ShowAddMenuOnSelected() {
        const int index = Column(window_->GridFirst(), window_->Selected());
        window_->ShowAddMenu(mapToGlobal(CellRect(index / 7, index % 7).center().toPoint()));
    }

    void mousePressEvent(QMouseEvent* event) override {
        const std::optional<int> cell = CellAt(event->position());
        if (!cell) {
            pressed_.reset();
            return;
        }
        // The first click on a greyed day shows its month, so the cell under the pointer now
        // holds another day: the second click of a pair still means the day first clicked.
        const bool second = pressed_ && pressed_->cell == *cell &&
                            event->timestamp() - pressed_->time <=
                                quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        if (!second) {
            pressed_ = Press{*cell, AddDays(window_->GridFirst(), *cell), event->timestamp()};
        }
        window_->Select(pressed_->day);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (const std::optional<int> cell = CellAt(event->position())) {
            const Date day = pressed_ && pressed_->cell == *cell
                                 ? pressed_->day
                                 : AddDays(window_->GridFirst(), *cell);
            pressed_.reset();
            window_->Select(day);
            window_->OpenDayDialog();
        }
    }

    // Qt reports 120 for one notch of a common wheel. Turning it away from the user is positive
    // and leads to earlier months: 120 is one step, hence AddMonths with -1.
    void wheelEvent(QWheelEvent* event) override {
        const int steps = event->angleDelta().y() / 120;
        if (steps != 0) {
            window_->Select(AddMonths(window_->Selected(), -steps));
        }
    }

    void resizeEvent(QResizeEvent*) override { Invalidate(); }

    // A text cut to fit its cell is read whole in its tooltip.
    bool event(QEvent* event) override {
        if (event->type() != QEvent::ToolTip) {
            return QWidget::event(event);
        }
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto found = std::find_if(cut_.begin(), cut_.end(), [help](const CutText& cut) {
            return cut.place.contains(help->pos());
        });
        if (found == cut_.end()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), found->whole, this, found->place.toRect());
        }
        return true;
    }

private:
    // Each day's holiday, by its index from the grid's first day.
    using DayHolidays = std::array<const NationalHoliday*, kGridDays>;
    DayHolidays HolidaysByDay() const {
        DayHolidays holidays{};
        for (const NationalHoliday& holiday : window_->Holidays()) {
            holidays[size_t(Column(window_->GridFirst(), holiday.date))] = &holiday;
        }
        return holidays;
    }

    // The top of a week's first lane, below the days' numbers.
    double LanesTop(int week) const { return CellRect(week, 0).top() + NumberHeight(); }

    void PaintHeader(QPainter& painter) const {
        static const char* const kWeekdays[] = {"日", "月", "火", "水", "木", "金", "土"};
        for (int column = 0; column < 7; ++column) {
            const QRectF cell = CellRect(0, column);
            painter.setPen(column == 0 ? kSunday : column == 6 ? kSaturday : QColor(Qt::black));
            painter.drawText(QRectF(cell.left(), 0, cell.width(), HeaderHeight()), Qt::AlignCenter,
                             QString::fromUtf8(kWeekdays[column]));
        }
    }

    DayShade ShadeOf(int week, int column) const {
        const Date day = AddDays(window_->GridFirst(), week * 7 + column);
        const Date selected = window_->Selected();
        return day == selected               ? DayShade::Selected
               : day.month != selected.month ? DayShade::OtherMonth
                                             : DayShade::Month;
    }

    // Each day's background and number, and beside the number its holiday's name: the
    // holiday takes no line of the records.
    void PaintDays(QPainter& painter, const DayHolidays& holidays) {
        const Date first = window_->GridFirst();
        const QFontMetrics metrics = fontMetrics();
        for (int week = 0; week < kGridWeeks; ++week) {
            for (int column = 0; column < 7; ++column) {
                const Date day = AddDays(first, week * 7 + column);
                const QRectF cell = CellRect(week, column);
                const DayColours colours = ColoursOf(ShadeOf(week, column));
                painter.fillRect(cell, colours.background);
                const NationalHoliday* holiday = holidays[size_t(week * 7 + column)];
                painter.setPen(column == 0 || holiday ? colours.sunday
                               : column == 6          ? colours.saturday
                                                      : colours.number);
                const QString number = day.day == 1
                                           ? QStringLiteral("%1月%2日").arg(day.month).arg(day.day)
                                           : QString::number(day.day);
                const QRectF line = cell.adjusted(8, 4, -8, 0);
                painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, number);
                if (holiday) {
                    const double gap = metrics.horizontalAdvance(number + QLatin1Char(' '));
                    const QRectF name(line.left() + gap, line.top(), line.width() - gap,
                                      LineHeight());
                    const QString whole = QString::fromStdString(holiday->name);
                    const QString shown =
                        metrics.elidedText(whole, Qt::ElideRight, int(name.width()));
                    painter.drawText(name, Qt::AlignLeft | Qt::AlignTop, shown);
                    if (shown != whole) {
                        cut_.push_back({name, whole});
                    }
                }
            }
        }
    }

    // A period's bar, or a single record's pen, and its text.
    void PaintSegment(QPainter& painter, int week, const WeekLayout::Segment& segment) {
        const Occurrence& occurrence = window_->Occurrences().occurrences[segment.occurrence];
        const int lineHeight = LineHeight();
        const QRectF left = CellRect(week, segment.firstColumn);
        const QRectF right = CellRect(week, segment.lastColumn);
        // Three pixels off each edge: two bars on consecutive days stay apart.
        const QRectF line(left.left() + 3, LanesTop(week) + segment.lane * lineHeight,
                          right.right() - left.left() - 6, lineHeight - 1);
        if (IsPeriod(occurrence.kind)) {
            painter.fillRect(line, KindColour(occurrence.kind));
            painter.setPen(QColor(kBarText));
        } else {
            painter.setPen(
                ColoursOf(ShadeOf(week, segment.firstColumn)).text[size_t(occurrence.kind)]);
        }
        PaintSegmentTexts(painter, week, segment, line, occurrence);
    }

    // A bar that comes into the shown month from the greyed days says again what it is, on
    // the month's first day.
    void PaintSegmentTexts(QPainter& painter, int week, const WeekLayout::Segment& segment,
                           const QRectF& line, const Occurrence& occurrence) {
        const Date first = window_->GridFirst();
        const Date selected = window_->Selected();
        std::vector<int> starts{segment.firstColumn};
        for (int column = segment.firstColumn + 1; column <= segment.lastColumn; ++column) {
            if (AddDays(first, week * 7 + column).month == selected.month &&
                AddDays(first, week * 7 + column - 1).month != selected.month) {
                starts.push_back(column);
            }
        }
        const QFontMetrics metrics = fontMetrics();
        for (size_t i = 0; i < starts.size(); ++i) {
            const double from = CellRect(week, starts[i]).left() + 6;
            const double to =
                i + 1 < starts.size() ? CellRect(week, starts[i + 1]).left() : line.right() - 3;
            const QRectF text(from, line.top(), to - from, line.height());
            const QString shown = ElidedCellText(metrics, occurrence, int(text.width()));
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, shown);
            if (shown != CellText(occurrence)) {
                cut_.push_back({text, CellText(occurrence)});
            }
        }
    }

    // "ほか N 件" on the last line of the days that have more than they show.
    void PaintHiddenCounts(QPainter& painter, int week, const WeekLayout& row) const {
        const QFontMetrics metrics = fontMetrics();
        const int lineHeight = LineHeight();
        for (int column = 0; column < 7; ++column) {
            const QString hidden = HiddenText(row, column);
            if (!hidden.isEmpty() && Lines() > 0) {
                const QRectF cell = CellRect(week, column);
                const QRectF line(cell.left() + 5, LanesTop(week) + (Lines() - 1) * lineHeight,
                                  cell.width() - 10, lineHeight - 1);
                painter.setPen(ColoursOf(ShadeOf(week, column)).count);
                painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                                 metrics.elidedText(hidden, Qt::ElideRight, int(line.width())));
            }
        }
    }

    void PaintLines(QPainter& painter) const {
        painter.setPen(kGridLine);
        for (int column = 1; column < 7; ++column) {
            const double x = CellRect(0, column).left();
            painter.drawLine(QPointF(x, HeaderHeight()), QPointF(x, height()));
        }
        for (int week = 0; week < kGridWeeks; ++week) {
            const double y = CellRect(week, 0).top();
            painter.drawLine(QPointF(0, y), QPointF(width(), y));
        }
    }

    // Today's frame, and the selected day's focus frame while the grid has the focus.
    void PaintFrames(QPainter& painter) const {
        const Date first = window_->GridFirst();
        const int todayIndex = Column(first, window_->Today());
        if (todayIndex >= 0 && todayIndex < kGridDays) {
            painter.setPen(QPen(kTodayFrame, 3));
            painter.drawRect(CellRect(todayIndex / 7, todayIndex % 7).adjusted(2, 2, -2, -2));
        }
        if (hasFocus()) {
            const int index = Column(first, window_->Selected());
            painter.setPen(QPen(QColor(0, 0, 128), 1, Qt::DotLine));
            painter.drawRect(CellRect(index / 7, index % 7).adjusted(5, 5, -5, -5));
        }
    }
    // The day's index from the grid's first day.
    std::optional<int> CellAt(QPointF point) const {
        for (int week = 0; week < kGridWeeks; ++week) {
            for (int column = 0; column < 7; ++column) {
                if (CellRect(week, column).contains(point)) {
                    return week * 7 + column;
                }
            }
        }
        return std::nullopt;
    }

    CalendarWindow* window_;
    int layoutLines_ = -1;
    std::array<WeekLayout, kGridWeeks> layout_;
    struct Press {
        int cell;
        Date day;
        quint64 time;
    };
    std::optional<Press> pressed_;
    struct CutText {
        QRectF place;
        QString whole;
    };
    std::vector<CutText> cut_;  // as last painted
};

CalendarWindow::CalendarWindow(std::filesystem::path folder, std::function<Date()> today)
    : folder_(std::move(folder)), clock_(std::move(today)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("Calendar"));
    setWindowIcon(ProgramIcon());
    setFont(GothicFont());
    // Started anew by each painting of the grid: the months around are read once the user
    // looks at the one shown.
    readAhead_.setSingleShot(true);
    readAhead_.setInterval(20);
    connect(&readAhead_, &QTimer::timeout, this, &CalendarWindow::ReadAhead);

    // The buttons take no focus: the keyboard stays on the grid.
    auto makeButton = [this](const char* name, const QString& caption, const QString& spoken) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QString::fromUtf8(name));
        button->setAccessibleName(spoken);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    QPushButton* previous =
        makeButton("PreviousMonth", QStringLiteral("◀"), QStringLiteral("前の月"));
    QPushButton* next = makeButton("NextMonth", QStringLiteral("▶"), QStringLiteral("次の月"));
    QPushButton* home = makeButton("TodayButton", QStringLiteral("今日"), QStringLiteral("今日"));
    QPushButton* goTo = makeButton("GoToMonthButton", QStringLiteral("年月へ"),
                                   QStringLiteral("年月を指定して移動"));
    connect(goTo, &QPushButton::clicked, this, &CalendarWindow::AskMonth);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("MonthTitle"));
    title_->setAlignment(Qt::AlignCenter);
    QFont titleFont = font();
    titleFont.setPointSize(16);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    grid_ = new CalendarGrid(this);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("DayHeading"));
    dayModel_ = new DayModel(this);
    detail_ = new DayDetail(this);
    detail_->setObjectName(QStringLiteral("DayDetail"));
    detail_->setAccessibleName(QStringLiteral("選んだ日の記録"));
    detail_->setModel(dayModel_);
    detail_->setUniformItemSizes(true);  // a day may hold thousands of rows
    detail_->setSelectionMode(QAbstractItemView::SingleSelection);
    detail_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(detail_, &QListView::doubleClicked, this, &CalendarWindow::CorrectCurrentRecord);
    connect(detail_, &QListView::customContextMenuRequested, this, &CalendarWindow::ShowRecordMenu);

    connect(previous, &QPushButton::clicked, this, [this] { Select(AddMonths(selected_, -1)); });
    connect(next, &QPushButton::clicked, this, [this] { Select(AddMonths(selected_, 1)); });
    connect(home, &QPushButton::clicked, this, [this] {
        Reload();
        Select(today_);
    });

    auto* top = new QHBoxLayout;
    top->addWidget(previous);
    top->addWidget(title_, 1);
    top->addWidget(goTo);
    top->addWidget(home);
    top->addWidget(next);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(grid_, 1);  // it takes what the rest leaves
    layout->addWidget(heading_);
    layout->addWidget(detail_);

    today_ = clock_();
    selected_ = today_;
    gridFirst_ = GridFirstDay(today_);
    Load();
    ShowSelection();
    setGeometry(
        FitWindow(QSize(Px(16200), Px(13200)), minimumSizeHint(), AvailableArea(), FrameMargins()));
    grid_->setFocus();
}

// The grid's first day differs from month to month but not within one, so a move inside the shown
// month only refreshes the display, and a move to another month also loads its occurrences.
void CalendarWindow::Select(Date day) {
    const Date first = GridFirstDay(day);
    selected_ = day;
    if (!(first == gridFirst_)) {
        gridFirst_ = first;
        Load();
    }
    ShowSelection();
}

void CalendarWindow::Reload() {
    // The detail's current record stays current if the files still hold it.
    std::optional<std::pair<Kind, Record>> current;
    if (const Occurrence* occurrence = CurrentRecord()) {
        current.emplace(occurrence->kind, occurrence->record);
    }
    today_ = clock_();
    dayModel_->Set({});  // it points into what is read
    read_.clear();
    Load();
    ShowSelection();
    if (current) {
        SelectRecord(current->first, current->second);
    }
}

void CalendarWindow::SelectRecord(Kind kind, const Record& record) {
    for (int row = 0; row < dayModel_->rowCount(); ++row) {
        const Occurrence* occurrence = dayModel_->At(row);
        if (occurrence && occurrence->kind == kind && occurrence->record == record) {
            detail_->setCurrentIndex(dayModel_->index(row));
            return;
        }
    }
}

void CalendarWindow::OpenDayDialog(Kind kind) {
    QWidget* dialog =
        ui::OpenDayDialog(kind, selected_, this,
                          [this, save = AppendTo(folder_)](const Record& record, QWidget* dialog) {
                              if (!save(record, dialog)) {
                                  return false;
                              }
                              Reload();  // the new record shows at once
                              return true;
                          });
    // Over the day it was asked for, not where the Edit menu's dialog of its kind opens.
    QRect place = dialog->frameGeometry();
    place.moveCenter(frameGeometry().center());
    dialog->move(place.topLeft());
}

QMenu* CalendarWindow::ShowAddMenu(QPoint at) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("AddOnDay"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(GothicFont());
    // A heading as an entry that cannot be chosen: a section's title is not counted in the
    // menu's width and would be cut.
    menu->addAction(DayText(selected_) + QStringLiteral("に追加"))->setEnabled(false);
    menu->addSeparator();
    for (Kind kind : kAllKinds) {
        // With the Edit menu's access keys.
        QAction* action = menu->addAction(
            QStringLiteral("%1(&%2)").arg(CalendarName(kind)).arg(UiOf(kind).accessKey), this,
            [this, kind] { OpenDayDialog(kind); });
        action->setObjectName(QStringLiteral("AddOnDay_") +
                              QString::fromUtf8(KindName(kind).data(), KindName(kind).size()));
    }
    menu->popup(at);
    return menu;
}

void CalendarWindow::AskMonth() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("GoToMonth"));
    dialog->setWindowTitle(QStringLiteral("年月へ移動"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* label = new QLabel(QStringLiteral("年月（例 1996-08）:"), dialog);
    auto* input = new QLineEdit(
        QStringLiteral("%1-%2").arg(selected_.year).arg(selected_.month, 2, 10, QLatin1Char('0')),
        dialog);
    input->setObjectName(QStringLiteral("MonthInput"));
    label->setBuddy(input);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(label);
    layout->addWidget(input);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, input] {
        const TypedMonth typed = ParseMonth(input->text());
        if (!typed.problem.isEmpty()) {
            QMessageBox::warning(dialog, dialog->windowTitle(), typed.problem);
            input->setFocus();
            input->selectAll();
            return;
        }
        dialog->accept();
        Select({typed.year, typed.month,
                std::min(selected_.day, int32_t(DaysInMonth(typed.year, typed.month)))});
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    // The text is selected: what is typed replaces it.
    input->setFocus();
    input->selectAll();
}

void CalendarWindow::ShowRecordMenu(QPoint at) {
    const QModelIndex index = detail_->indexAt(at);
    if (!dayModel_->At(index.row())) {
        return;
    }
    detail_->setCurrentIndex(index);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("RecordMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(GothicFont());
    menu->addAction(QStringLiteral("修正(&E)"), this, &CalendarWindow::CorrectCurrentRecord);
    menu->addAction(QStringLiteral("削除(&D)"), this, &CalendarWindow::DeleteCurrentRecord);
    menu->popup(detail_->viewport()->mapToGlobal(at));
}

const Occurrence* CalendarWindow::CurrentRecord() const {
    return dayModel_->At(detail_->currentIndex().row());
}

void CalendarWindow::Tell(QWidget* over, QMessageBox::Icon icon, const QString& text) {
    ShowMessage(over, QStringLiteral("カレンダー"), icon, text);
}

namespace {

QString PathText(const std::filesystem::path& folder, Kind kind) {
    return QString::fromStdString(DataFilePath(folder, kind).string());
}

QString ChangedOutside(const std::filesystem::path& folder, Kind kind) {
    return QStringLiteral("ファイル「%1」はカレンダーを読み込んだ後にほかで変更されたため、")
        .arg(PathText(folder, kind));
}

}  // namespace

std::optional<FileLine> CalendarWindow::CurrentLine() {
    const Occurrence* current = CurrentRecord();
    if (!current) {
        return std::nullopt;
    }
    // Copied: reading the calendar again frees the occurrence.
    const Kind kind = current->kind;
    const size_t number = current->line;
    const Record record = current->record;
    FileListing listing = ListFile(folder_, kind);
    if (listing.error) {
        Tell(this, QMessageBox::Warning, FileErrorMessage(*listing.error));
        return std::nullopt;
    }
    if (number >= 1 && number <= listing.lines.size() &&
        listing.lines[number - 1].record == record) {
        return std::move(listing.lines[number - 1]);
    }
    Reload();
    Tell(this, QMessageBox::Information,
         ChangedOutside(folder_, kind) +
             QStringLiteral(
                 "カレンダーを読み直しました。\n記録を確かめて、もう一度操作してください。"));
    return std::nullopt;
}

void CalendarWindow::CorrectCurrentRecord() {
    const std::optional<FileLine> line = CurrentLine();
    if (!line) {
        return;
    }
    const Kind kind = KindOf(*line->record);
    auto listed = std::make_shared<ListedLine>(line->line);
    OpenCorrectionDialog(kind, FieldTexts(*line->record), this,
                         [this, kind, listed](const Record& record, QWidget* dialog) {
                             return SaveCorrection(kind, *listed, record, dialog);
                         });
}

// The correction's OK, as the record list's: true when the dialog is done with. When the file
// changed meanwhile and still holds the line, the dialog stays with its input and a second OK
// corrects the line where it is now.
bool CalendarWindow::SaveCorrection(Kind kind, ListedLine& line, const Record& record,
                                    QWidget* dialog) {
    const EditResult result = ChangeLines(folder_, kind, {{line, record}});
    if (result.error) {
        Tell(dialog, QMessageBox::Warning, FileErrorMessage(*result.error));
        return false;
    }
    Reload();
    if (!result.changedOutside) {
        SelectRecord(kind, record);
        return true;
    }
    const FileListing now = ListFile(folder_, kind);
    if (const std::optional<size_t> found = NearestSameLine(now, line)) {
        line = now.lines[*found].line;
        Tell(dialog, QMessageBox::Warning,
             ChangedOutside(folder_, kind) +
                 QStringLiteral("保存しませんでした。\n修正する行は今 %1 行目にあります。\n"
                                "入力はそのままです。確かめて Ｏ Ｋ を押すと保存します。")
                     .arg(line.number));
        return false;
    }
    Tell(dialog, QMessageBox::Warning,
         ChangedOutside(folder_, kind) +
             QStringLiteral("保存しませんでした。\n修正しようとした行はもうファイルにありません。"
                            "\n\n元の行：%1\n入力した行：%2")
                 .arg(QString::fromStdString(DecodeCp932(line.bytes)),
                      QString::fromStdString(DecodeCp932(FormatRecordLine(record)))));
    return true;
}

void CalendarWindow::DeleteCurrentRecord() {
    // The line itself: the calendar may be read again while the question is open.
    const std::optional<FileLine> line = CurrentLine();
    if (!line) {
        return;
    }
    const Kind kind = KindOf(*line->record);
    const QString question = QStringLiteral("%1 の次の行を削除しますか？\n\n%2")
                                 .arg(QString::fromUtf8(FileName(kind)), LineList({line->line}));
    if (ShowMessage(this, QStringLiteral("カレンダー"), QMessageBox::Question, question,
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    const EditResult result = ChangeLines(folder_, kind, {{line->line, std::nullopt}});
    if (result.error) {
        Tell(this, QMessageBox::Warning, FileErrorMessage(*result.error));
        return;
    }
    Reload();
    if (result.changedOutside) {
        Tell(this, QMessageBox::Warning,
             ChangedOutside(folder_, kind) +
                 QStringLiteral("何も変更しませんでした。\nカレンダーを読み直しましたので、もう一度"
                                "操作してください。"));
    }
}

void CalendarWindow::changeEvent(QEvent* event) {
    // The files were read as the window opened; every later activation reads them again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        if (activatedOnce_) {
            Reload();
        }
        activatedOnce_ = true;
    }
    QWidget::changeEvent(event);
}

const OccurrenceList& CalendarWindow::Read(Date gridFirst) {
    const int64_t key = DateKey(gridFirst.year, gridFirst.month, gridFirst.day);
    auto found = read_.find(key);
    if (found == read_.end()) {
        found = read_
                    .emplace(key, ListOccurrences(folder_, gridFirst,
                                                  AddDays(gridFirst, 7 * kGridWeeks - 1)))
                    .first;
        DropHolidayCopies(found->second.occurrences, GridHolidays(gridFirst));
    }
    return found->second;
}

void CalendarWindow::Load() {
    list_ = &Read(gridFirst_);
    holidays_ = GridHolidays(gridFirst_);
    grid_->Invalidate();
    // One message per new set of failures: the box's closing activates the window again.
    if (!list_->errors.empty() && list_->errors != shownErrors_) {
        QStringList messages;
        for (const FileError& error : list_->errors) {
            messages << FileErrorMessage(error);
        }
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("カレンダー"),
                                    messages.join(QStringLiteral("\n\n")), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("CalendarError"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    shownErrors_ = list_->errors;
}

void CalendarWindow::ReadAheadLater() {
    readAhead_.start();
}

// Makes sure that the shown month and its two neighbours are in the cache and lets go of all
// others, so it does not grow as the user pages on. Months already cached are only moved over, and
// as nothing here repaints the grid, the timer does not set itself off again.
void CalendarWindow::ReadAhead() {
    const Date month{selected_.year, selected_.month, 1};
    std::map<int64_t, OccurrenceList> kept;
    for (int step : {0, 1, -1}) {
        const Date first = GridFirstDay(AddMonths(month, step));
        const int64_t key = DateKey(first.year, first.month, first.day);
        Read(first);
        // The shown grid is among the three, so the node that list_ and the day list point into is
        // carried over rather than destroyed with the rest.
        kept.insert(read_.extract(key));
    }
    read_ = std::move(kept);  // map nodes move: list_ stays valid
}

void CalendarWindow::ShowSelection() {
    const QString month = MonthText(selected_);
    title_->setText(month);
    setWindowTitle(QStringLiteral("カレンダー ") + month);

    const std::vector<const Occurrence*> onDay = OccurrencesOn(list_->occurrences, selected_);
    const QStringList summary = DaySummary(list_->occurrences, selected_);
    heading_->setText(summary.front());
    const auto holiday = std::find_if(holidays_.begin(), holidays_.end(),
                                      [this](const auto& h) { return h.date == selected_; });
    dayModel_->Set(onDay,
                   holiday == holidays_.end() ? QString() : QString::fromStdString(holiday->name));
    detail_->scrollToTop();

    grid_->setAccessibleDescription(summary.join(QLatin1Char('\n')));
    QAccessibleEvent event(grid_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    grid_->update();
}

// Keeps at most one visible calendar. While one is open, it is only brought to the front, and the
// folder and clock passed in are not used. The QPointer becomes null by itself when the window is
// deleted.
void OpenCalendar(const std::filesystem::path& folder, std::function<Date()> today) {
    static QPointer<CalendarWindow> window;
    // A window closed in this very event is hidden but not yet deleted: it counts as closed.
    if (!window || !window->isVisible()) {
        window = new CalendarWindow(folder, std::move(today));
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace nemiro::ui
