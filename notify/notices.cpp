#include "notify/notices.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "core/records.h"

namespace nemiro::notify {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

sys_days DaysOf(Date date) {
    return sys_days{std::chrono::year{date.year} / std::chrono::month{unsigned(date.month)} /
                    std::chrono::day{unsigned(date.day)}};
}

Date DateOf(sys_days days) {
    const std::chrono::year_month_day ymd{days};
    return {int32_t(int(ymd.year())), int32_t(unsigned(ymd.month())), int32_t(unsigned(ymd.day()))};
}

Date AddDays(Date date, int count) {
    return DateOf(DaysOf(date) + days{count});
}

int DaysBetween(Date from, Date to) {
    return int((DaysOf(to) - DaysOf(from)).count());
}

int ReachOf(Kind kind, Reach reach) {
    return kind == Kind::Memorial ? std::max(reach.days, reach.anniversaryDays) : reach.days;
}

std::string WhenText(Date day, int ahead) {
    if (ahead < 0) {
        return DayText(day) + "の予定でした";
    }
    const std::string when = ahead == 0   ? std::string("今日")
                             : ahead == 1 ? std::string("明日")
                                          : std::to_string(ahead) + "日後";
    return when + " " + DayText(day);
}

// As the calendar writes an anniversary (its years) and a period (its end, with its flag).
std::string RecordText(const Occurrence& o) {
    std::string text = o.text;
    if (o.years) {
        text.append("（").append(std::to_string(*o.years)).append("年）");
    }
    if (InfoOf(o.kind).IsPeriod()) {
        text.append("（").append(DayText(o.end)).append(o.flag).append("まで）");
    }
    return text;
}

}  // namespace

std::string DayText(Date date) {
    return std::to_string(date.month) + "月" + std::to_string(date.day) + "日（" +
           std::string(WeekdayName(date.year, date.month, date.day)) + "）";
}

Span NoticeSpan(const Notified& notified, Date today, Reach reach) {
    Span span{today, AddDays(today, std::max(reach.days, reach.anniversaryDays))};
    if (notified.complete && *notified.complete < today) {
        span.first = std::max(AddDays(*notified.complete, 1), AddDays(today, -kCatchUpDays));
    }
    return span;
}

std::vector<DueNotice> DueNotices(const std::vector<Occurrence>& occurrences,
                                  const Notified& notified, Date today, Reach reach) {
    const int firstMissed = DaysBetween(today, NoticeSpan(notified, today, reach).first);
    std::set<NoticeKey> taken(notified.sent.begin(), notified.sent.end());
    std::vector<DueNotice> due;
    for (const Occurrence& o : occurrences) {
        // A period's start and its end; a single day once.
        const Date onDays[] = {o.start, o.end};
        for (size_t i = 0; i < (o.start == o.end ? 1 : 2); ++i) {
            const int ahead = DaysBetween(today, onDays[i]);
            if (ahead < firstMissed || ahead > ReachOf(o.kind, reach)) {
                continue;
            }
            NoticeKey key{o.kind, FormatRecordLine(o.record), onDays[i],
                          ahead > 0 ? Notice::Ahead : Notice::Day};
            // A record twice in its file is one notice.
            if (taken.insert(key).second) {
                due.push_back({std::move(key), ahead, WhenText(onDays[i], ahead), RecordText(o)});
            }
        }
    }
    std::stable_sort(due.begin(), due.end(), [](const DueNotice& a, const DueNotice& b) {
        return a.key.date < b.key.date;
    });
    return due;
}

std::vector<Message> Messages(const std::vector<DueNotice>& due) {
    std::vector<Message> messages;
    if (due.size() <= kMostSeparate) {
        for (size_t i = 0; i < due.size(); ++i) {
            messages.push_back({due[i].when, {due[i].text}, i, 1});
        }
        return messages;
    }
    Message all{"予定が " + std::to_string(due.size()) + " 件あります", {}, 0, due.size()};
    for (size_t i = 0; i < std::min(due.size(), kMostListed); ++i) {
        all.lines.push_back(due[i].when + "　" + due[i].text);
    }
    if (due.size() > kMostListed) {
        all.lines.push_back("ほか " + std::to_string(due.size() - kMostListed) + " 件");
    }
    messages.push_back(std::move(all));
    return messages;
}

Notified AfterRun(Notified notified, const std::vector<NoticeKey>& sent, Date today,
                  bool complete) {
    // No run looks at a day before this again.
    const Date oldest = AddDays(today, -kCatchUpDays);
    std::erase_if(notified.sent, [&](const NoticeKey& key) { return key.date < oldest; });
    notified.sent.insert(notified.sent.end(), sent.begin(), sent.end());
    std::sort(notified.sent.begin(), notified.sent.end());
    notified.sent.erase(std::unique(notified.sent.begin(), notified.sent.end()),
                        notified.sent.end());
    if (complete) {
        notified.complete = today;
    }
    return notified;
}

}  // namespace nemiro::notify
