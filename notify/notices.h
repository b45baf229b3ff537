#pragma once

// What the desktop is told and when: the notices due on a day, from the records' occurrences
// and what earlier runs sent, and the messages that carry them. No clock, no file, no bus.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/kinds.h"
#include "core/occurrences.h"

namespace nemiro::notify {

// How far back a run catches up on the days no run notified (the computer was off).
inline constexpr int kCatchUpDays = 7;
// Beyond this many at once the notices are gathered into one message.
inline constexpr size_t kMostSeparate = 3;
// The lines a gathered message lists before it counts the rest.
inline constexpr size_t kMostListed = 20;
// --days and --anniversary-days: a year ahead at most.
inline constexpr int kMostDaysAhead = 365;

// How far ahead notices go: every record `days` ahead, anniversaries `anniversaryDays` ahead
// (or `days`, when that is further).
struct Reach {
    int days = 0;
    int anniversaryDays = 3;
};

// The day's own notice (今日, or a missed day's), and the advance notice (明日, 3日後): two
// notices of one occurrence, each sent once.
enum class Notice { Day, Ahead };

// One notice of one occurrence: its record's file and canonical line (CP932), the day it is
// about (a single day, an anniversary, a period's start or end) and which notice. A corrected
// record is another line and so another notice.
struct NoticeKey {
    Kind kind = Kind::Memorial;
    std::string line;
    Date date;
    Notice notice = Notice::Day;
    auto operator<=>(const NoticeKey&) const = default;
};

// What the runs so far have sent.
struct Notified {
    // The last day on which a run sent all that was due and read every file; the days after
    // it, up to yesterday, are the missed ones.
    std::optional<Date> complete;
    std::vector<NoticeKey> sent;  // sorted, each once
    bool operator==(const Notified&) const = default;
};

// A notice to send: `ahead` is its day minus today, negative for a missed day.
struct DueNotice {
    NoticeKey key;
    int ahead = 0;
    std::string when;  // 「今日 8月15日（土）」, 「3日後 …」, 「12月18日（金）の予定でした」
    std::string text;  // the record as the window writes it: 「終戦記念日（81年）」
};

// The days whose occurrences a run needs: from the first missed day (at most kCatchUpDays
// before today) to the furthest day the reach gives.
struct Span {
    Date first, last;
};
Span NoticeSpan(const Notified& notified, Date today, Reach reach);

// The notices due today and not sent yet, from the occurrences of NoticeSpan's days, in the
// order of their days (missed ones first), then of the occurrences.
std::vector<DueNotice> DueNotices(const std::vector<Occurrence>& occurrences,
                                  const Notified& notified, Date today, Reach reach);

// One notification: the notices due[first, first + count) that it carries.
struct Message {
    std::string summary;
    std::vector<std::string> lines;  // the body, a line each
    size_t first = 0, count = 0;
};
// A message each, or all of them in one when there are more than kMostSeparate.
std::vector<Message> Messages(const std::vector<DueNotice>& due);

// What to keep after a run that sent `sent` today: notices of days before the catch-up's
// reach are forgotten, and when `complete` (every file read, every message sent) today is the
// last complete day.
Notified AfterRun(Notified notified, const std::vector<NoticeKey>& sent, Date today, bool complete);

// 「8月15日（土）」.
std::string DayText(Date date);

}  // namespace nemiro::notify
