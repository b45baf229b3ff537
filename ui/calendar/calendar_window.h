#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QMargins>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core/calendar.h"
#include "core/listing.h"
#include "core/national_holidays.h"
#include "core/occurrences.h"

class QLabel;
class QListView;
class QMenu;

namespace nemiro::ui {

// The day `days` after (or before) `date`, and the same day `months` on, the last day of the
// month where that day is missing (31 January, one month on, is 28 or 29 February).
Date AddDays(Date date, int days);
Date AddMonths(Date date, int months);
// The Sunday on or before the first of the date's month: the grid's first day.
Date GridFirstDay(Date date);

inline constexpr int kGridWeeks = 6;

// The national holidays among the grid's six weeks from `gridFirst`, in date order.
std::vector<NationalHoliday> GridHolidays(Date gridFirst);
// Drops the single-day schedules that repeat a holiday's name on its day, as an imported
// holiday list makes them: the day shows its holiday once.
void DropHolidayCopies(std::vector<Occurrence>& occurrences,
                       const std::vector<NationalHoliday>& holidays);
// A holiday below the grid, in the records' form: "国民の祝日　　　　成人の日".
QString HolidayLine(const QString& name);

// How one week row of the grid shows the occurrences that touch it. Every occurrence takes one
// lane (a line of the cells) across the days it covers in the row, periods first so that a
// bar keeps its lane; a day shows `lines` lanes, or one less and "ほか N 件" on the last line
// when it has more occurrences than lines.
// An occurrence is shown whole across its days in the row or not at all there: a bar cut
// short would read as a period that ended.
struct WeekLayout {
    struct Segment {
        size_t occurrence;            // index into the list
        int firstColumn, lastColumn;  // 0 (Sunday) to 6
        int lane;
    };
    std::vector<Segment> segments;
    std::array<int, 7> hidden{};   // occurrences of each day that are not shown
    bool Shows(int column) const;  // whether the day shows any occurrence
};
// What a day says of its occurrences that are not shown: "ほか N 件" beside one that is,
// "N 件" alone; nothing when all are shown.
QString HiddenText(const WeekLayout& week, int column);
std::array<WeekLayout, kGridWeeks> LayOutWeeks(const std::vector<Occurrence>& occurrences,
                                               Date gridFirst, int lines);

// The occurrences that cover the day, in list order.
std::vector<const Occurrence*> OccurrencesOn(const std::vector<Occurrence>& occurrences, Date day);
// The text an occurrence shows in a cell: an anniversary with its years ("終戦記念日（81年）").
QString CellText(const Occurrence& occurrence);
// One occurrence in full: its kind, text, an anniversary's year and years, a period's start,
// end and flag, and where the record lies.
QString DetailLine(const Occurrence& occurrence);
// The selected day for a screen reader: the date, the number of records, its holiday and the
// first `limit` records in full (a day of a long-kept file may have thousands), then how many
// more.
QStringList DaySummary(const std::vector<Occurrence>& occurrences, Date day, int limit = 20);
// A year and month as typed to go there: "1996-08", "1996/8", "1996年8月" (full-width digits
// too), the year from 1 to 9999. `problem` says what is wrong, empty when nothing is.
struct TypedMonth {
    int year = 0, month = 0;
    QString problem;
};
TypedMonth ParseMonth(const QString& text);

// How a day of the grid is shaded, and the colours it is painted in. Every text keeps a contrast
// of 4.5:1 on its day, the neighbouring months' included: their days are grey, not washed out.
enum class DayShade { Month, OtherMonth, Selected };
struct DayColours {
    QColor background, number, sunday, saturday, count;  // `sunday` is a holiday's too
    std::array<QColor, kKinds.size()> text;              // a single record's text, by kind
};
DayColours ColoursOf(DayShade shade);
// A period's text on its bar, in the kind's colour on every day.
inline constexpr QRgb kBarText = qRgb(255, 255, 255);

// "2027年 1月", "2027年 1月15日（金）".
QString MonthText(Date date);
QString DayText(Date date);

// Where the window opens: its preferred size where the screen's area (`available`, less the
// window manager's `frame`) allows, never below `minimum`, in the middle of the area.
QRect FitWindow(QSize preferred, QSize minimum, QRect available, QMargins frame);

class CalendarGrid;

// The selected day's occurrences below the grid, a row each, made when shown.
class DayModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    // The holiday, when the day has one, is the first row.
    void Set(std::vector<const Occurrence*> occurrences, QString holiday = {});
    // The record of a row; none for the holiday's.
    const Occurrence* At(int row) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<const Occurrence*> occurrences_;
    QString holiday_;
};

// The month grid ("カレンダー"): six weeks from Sunday, the selected day's records below.
// Every occurrence comes from ListOccurrences. The window reads the files when it opens, when
// it is activated and on F5; the months before and after the shown one are read ahead while
// it is idle, so that moving there reads nothing (a month not read ahead is read then).
class CalendarWindow : public QWidget {
    Q_OBJECT
public:
    CalendarWindow(std::filesystem::path folder, std::function<Date()> today);

    Date Selected() const { return selected_; }
    Date Today() const { return today_; }
    Date GridFirst() const { return gridFirst_; }
    const OccurrenceList& Occurrences() const { return *list_; }
    const std::vector<NationalHoliday>& Holidays() const { return holidays_; }  // the grid's

    void Select(Date day);
    void Reload();
    // The kind's dialog for the selected day, over the calendar (Enter: a single schedule).
    void OpenDayDialog(Kind kind = Kind::Sche2);
    // The five kinds to add on the selected day, as a menu at `at` (global), which the
    // window keeps while it is open.
    QMenu* ShowAddMenu(QPoint at);
    void ReadAheadLater();
    // Asks for a year and month (Ctrl+G) and shows it.
    void AskMonth();
    // The day detail's current record corrected in its kind's dialog (Enter), or deleted after
    // a question (Delete): one line of its file, refused when the file changed meanwhile.
    void CorrectCurrentRecord();
    void DeleteCurrentRecord();

protected:
    void changeEvent(QEvent* event) override;

private:
    const OccurrenceList& Read(Date gridFirst);
    void Load();
    void ReadAhead();
    void ShowSelection();
    const Occurrence* CurrentRecord() const;
    // 修正 and 削除 for the day detail's row at `at`.
    void ShowRecordMenu(QPoint at);
    // Makes the day detail's row of the record current, when the day shows it.
    void SelectRecord(Kind kind, const Record& record);
    // The detail's current record's line as its file holds it now, when it still holds the
    // record shown; otherwise the calendar is read again and the user told so.
    std::optional<FileLine> CurrentLine();
    bool SaveCorrection(Kind kind, ListedLine& line, const Record& record, QWidget* dialog);
    void Tell(QWidget* over, QMessageBox::Icon icon, const QString& text);

    std::filesystem::path folder_;
    std::function<Date()> clock_;
    Date today_, selected_, gridFirst_;
    std::map<int64_t, OccurrenceList> read_;  // by the grid's first day, since the last reload
    const OccurrenceList* list_ = nullptr;    // the shown grid's, in `read_`
    std::vector<NationalHoliday> holidays_;   // the shown grid's
    std::vector<FileError> shownErrors_;
    QTimer readAhead_;
    bool activatedOnce_ = false;
    CalendarGrid* grid_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* heading_ = nullptr;
    QListView* detail_ = nullptr;
    DayModel* dayModel_ = nullptr;
};

// Opens the calendar, or brings the open one to the front: one per program, parentless and
// modeless, like the record list.
void OpenCalendar(const std::filesystem::path& folder, std::function<Date()> today);

}  // namespace nemiro::ui
