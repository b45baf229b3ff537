#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/state_file.h"
#include "notify/notices.h"
#include "notify/notified.h"
#include "tests/core/test_support.h"

namespace nemiro::notify {
namespace {

namespace fs = std::filesystem;

constexpr Date kToday{2026, 8, 10};  // a Monday

Occurrence DayOn(Date day, const char* text = "歯医者") {
    return {Kind::Sche2, 1,           DatedDay{day.year, day.month, day.day, text}, text, "", day,
            day,         std::nullopt};
}

Occurrence AnniversaryOn(Date day, int32_t year) {
    return {Kind::Memorial,
            1,
            Anniversary{year, day.month, day.day, "終戦記念日"},
            "終戦記念日",
            "",
            day,
            day,
            day.year - year};
}

Occurrence Period(Date start, Date end) {
    return {
        Kind::Sche1,
        1,
        DatedPeriod{start.year, start.month, start.day, end.year, end.month, end.day, "頃", "合宿"},
        "合宿",
        "頃",
        start,
        end,
        std::nullopt};
}

NoticeKey KeyOf(const Occurrence& o, Date day, Notice notice) {
    return {o.kind, FormatRecordLine(o.record), day, notice};
}

struct Expected {
    int ahead;
    Notice notice;
    std::string when, text;
};

TEST(DueNoticesTest, WhatIsDueOnADay) {
    const Occurrence dentist = DayOn(kToday);
    const struct {
        const char* name;
        Occurrence occurrence;
        Notified notified;
        Reach reach;
        std::vector<Expected> expected;
    } cases[] = {
        {"a single day today", dentist, {}, {}, {{0, Notice::Day, "今日 8月10日（月）", "歯医者"}}},
        {"tomorrow without --days", DayOn({2026, 8, 11}), {}, {}, {}},
        {"tomorrow with --days 1",
         DayOn({2026, 8, 11}),
         {},
         {1, 3},
         {{1, Notice::Ahead, "明日 8月11日（火）", "歯医者"}}},
        {"an anniversary three days ahead, with its years",
         AnniversaryOn({2026, 8, 13}, 1945),
         {},
         {},
         {{3, Notice::Ahead, "3日後 8月13日（木）", "終戦記念日（81年）"}}},
        {"an anniversary four days ahead", AnniversaryOn({2026, 8, 14}, 1945), {}, {}, {}},
        {"--days reaches anniversaries too",
         AnniversaryOn({2026, 8, 14}, 1945),
         {},
         {5, 0},
         {{4, Notice::Ahead, "4日後 8月14日（金）", "終戦記念日（81年）"}}},
        {"--anniversary-days is for anniversaries only", DayOn({2026, 8, 12}), {}, {0, 5}, {}},
        {"a period that starts today, with its end and flag",
         Period(kToday, {2026, 8, 14}),
         {},
         {},
         {{0, Notice::Day, "今日 8月10日（月）", "合宿（8月14日（金）頃まで）"}}},
        {"its start and its end within --days",
         Period(kToday, {2026, 8, 14}),
         {},
         {4, 3},
         {{0, Notice::Day, "今日 8月10日（月）", "合宿（8月14日（金）頃まで）"},
          {4, Notice::Ahead, "4日後 8月14日（金）", "合宿（8月14日（金）頃まで）"}}},
        {"a period running today", Period({2026, 8, 8}, {2026, 8, 12}), {}, {}, {}},
        {"a missed day",
         DayOn({2026, 8, 9}),
         {Date{2026, 8, 7}, {}},
         {},
         {{-1, Notice::Day, "8月9日（日）の予定でした", "歯医者"}}},
        {"no day missed on a first run", DayOn({2026, 8, 9}), {}, {}, {}},
        {"nor on the last complete day", DayOn({2026, 8, 8}), {Date{2026, 8, 8}, {}}, {}, {}},
        {"nor eight days back", DayOn({2026, 8, 2}), {Date{2026, 7, 1}, {}}, {}, {}},
        {"sent already", dentist, {std::nullopt, {KeyOf(dentist, kToday, Notice::Day)}}, {}, {}},
        {"the advance notice sent, the day's own still due",
         dentist,
         {std::nullopt, {KeyOf(dentist, kToday, Notice::Ahead)}},
         {},
         {{0, Notice::Day, "今日 8月10日（月）", "歯医者"}}},
    };
    for (const auto& c : cases) {
        const std::vector<DueNotice> due = DueNotices({c.occurrence}, c.notified, kToday, c.reach);
        ASSERT_EQ(due.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < due.size(); ++i) {
            const Expected& e = c.expected[i];
            EXPECT_EQ(due[i].ahead, e.ahead) << c.name;
            EXPECT_EQ(due[i].key.notice, e.notice) << c.name;
            EXPECT_EQ(due[i].key.date, (Date{2026, 8, 10 + e.ahead})) << c.name;
            EXPECT_EQ(due[i].key.line, FormatRecordLine(c.occurrence.record)) << c.name;
            EXPECT_EQ(due[i].when, e.when) << c.name;
            EXPECT_EQ(due[i].text, e.text) << c.name;
        }
    }
}

TEST(DueNoticesTest, ARecordTwiceIsOneNoticeAndNoticesGoByTheirDay) {
    // In the order occurrences come, by their start: the period's end comes after the day.
    const std::vector<Occurrence> occurrences = {Period({2026, 8, 1}, {2026, 8, 12}),
                                                 DayOn({2026, 8, 11}), DayOn({2026, 8, 11})};
    const std::vector<DueNotice> due = DueNotices(occurrences, {}, kToday, {3, 3});
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].text, "歯医者");
    EXPECT_EQ(due[1].text, "合宿（8月12日（水）頃まで）");
}

TEST(NoticeSpanTest, FromTheFirstMissedDayAWeekBackAtMost) {
    const struct {
        const char* name;
        std::optional<Date> complete;
        Date today;
        Reach reach;
        Date first, last;
    } cases[] = {
        {"a first run", std::nullopt, kToday, {}, kToday, {2026, 8, 13}},
        {"ran yesterday", Date{2026, 8, 9}, kToday, {}, kToday, {2026, 8, 13}},
        {"two days missed", Date{2026, 8, 7}, kToday, {}, {2026, 8, 8}, {2026, 8, 13}},
        {"a month away", Date{2026, 7, 1}, kToday, {}, {2026, 8, 3}, {2026, 8, 13}},
        {"the clock went back", Date{2026, 8, 20}, kToday, {}, kToday, {2026, 8, 13}},
        {"already ran today", kToday, kToday, {}, kToday, {2026, 8, 13}},
        {"--days beyond", std::nullopt, kToday, {10, 3}, kToday, {2026, 8, 20}},
        {"over the new year", Date{2026, 12, 29}, {2027, 1, 2}, {}, {2026, 12, 30}, {2027, 1, 5}},
    };
    for (const auto& c : cases) {
        const Span span = NoticeSpan({c.complete, {}}, c.today, c.reach);
        EXPECT_EQ(span.first, c.first) << c.name;
        EXPECT_EQ(span.last, c.last) << c.name;
    }
}

TEST(MessagesTest, OneEachUpToThreeThenAllInOne) {
    for (const size_t count : {size_t(1), size_t(3), size_t(4), size_t(25)}) {
        std::vector<DueNotice> due;
        for (size_t i = 0; i < count; ++i) {
            due.push_back({{}, 0, "今日 8月10日（月）", "予定" + std::to_string(i + 1)});
        }
        const std::vector<Message> messages = Messages(due);
        if (count <= kMostSeparate) {
            ASSERT_EQ(messages.size(), count);
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(messages[i].summary, "今日 8月10日（月）");
                EXPECT_EQ(messages[i].lines, std::vector<std::string>{due[i].text});
                EXPECT_EQ(messages[i].first, i);
                EXPECT_EQ(messages[i].count, 1u);
            }
            continue;
        }
        ASSERT_EQ(messages.size(), 1u) << count;
        EXPECT_EQ(messages[0].summary, "予定が " + std::to_string(count) + " 件あります");
        EXPECT_EQ(messages[0].count, count);
        EXPECT_EQ(messages[0].lines.front(), "今日 8月10日（月）　予定1");
        if (count > kMostListed) {
            ASSERT_EQ(messages[0].lines.size(), kMostListed + 1);
            EXPECT_EQ(messages[0].lines[kMostListed - 1], "今日 8月10日（月）　予定20");
            EXPECT_EQ(messages[0].lines.back(), "ほか 5 件");
        } else {
            EXPECT_EQ(messages[0].lines.size(), count);
        }
    }
}

TEST(AfterRunTest, ForgetsWhatNoRunLooksAtAgain) {
    const Occurrence day = DayOn(kToday);
    const NoticeKey tooOld = KeyOf(day, {2026, 8, 2}, Notice::Day);
    const NoticeKey weekOld = KeyOf(day, {2026, 8, 3}, Notice::Day);
    const NoticeKey ahead = KeyOf(day, {2026, 8, 20}, Notice::Ahead);
    const NoticeKey today = KeyOf(day, kToday, Notice::Day);
    const Notified before{Date{2026, 8, 1}, {tooOld, weekOld, ahead}};

    const Notified failed = AfterRun(before, {today, ahead}, kToday, false);
    EXPECT_EQ(failed.complete, before.complete);
    EXPECT_EQ(failed.sent, (std::vector<NoticeKey>{weekOld, today, ahead}));
    EXPECT_EQ(AfterRun(before, {}, kToday, true).complete, kToday);
}

TEST(NotifiedFileTest, ReadsBackAnyLineAndNothingElse) {
    const Notified notified{
        Date{2026, 8, 10},
        {{Kind::Event1, " 8, 7, 8, 9,,\x90\x56\x8a\x83\x8d\xd5\x82\xe8", {2026, 8, 9}, Notice::Day},
         {Kind::Sche2, "2026, 8,20,100%\tof\r\nit", {2026, 8, 20}, Notice::Ahead}}};
    const std::string text = FormatNotified(notified);
    EXPECT_EQ(ParseNotified(text), notified);
    EXPECT_EQ(ParseNotified("NEMIRO-NOTIFIED 1\n"), Notified{});

    const char* const malformed[] = {
        "",
        "NEMIRO-SYNC 2\n",
        "NEMIRO-NOTIFIED 2\n",
        "NEMIRO-NOTIFIED 1\ncomplete\t2026-02-30\n",
        "NEMIRO-NOTIFIED 1\ncomplete\t2026-8-10\n",
        "NEMIRO-NOTIFIED 1\ncomplete\t2026-08-10\ncomplete\t2026-08-11\n",
        "NEMIRO-NOTIFIED 1\nsent\t2026-08-10\tsoon\tSCHE2\tx\n",
        "NEMIRO-NOTIFIED 1\nsent\t2026-08-10\tday\tSCHE3\tx\n",
        "NEMIRO-NOTIFIED 1\nsent\t2026-08-10\tday\tSCHE2\t100%\n",
        "NEMIRO-NOTIFIED 1\nsent\t2026-08-10\tday\tSCHE2\tx\ty\n",
        "NEMIRO-NOTIFIED 1\nlast\t2026-08-10\n",
    };
    for (const char* bytes : malformed) {
        EXPECT_FALSE(ParseNotified(bytes).has_value()) << bytes;
    }
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(NotifiedFileTest, TheUsersAloneAndNeverThroughALink) {
    test::TempDataFolder data, elsewhere;
    const Notified notified{kToday, {KeyOf(DayOn(kToday), kToday, Notice::Day)}};
    ASSERT_EQ(WriteNotified(data.path(), notified), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat((data.path() / kNotifiedFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadNotified(data.path()).notified, notified);

    const fs::path outside = elsewhere.path() / "precious";
    std::ofstream(outside) << "NEMIRO-NOTIFIED 1\n";
    fs::remove(data.path() / kNotifiedFileName);
    fs::create_symlink(outside, data.path() / kNotifiedFileName);
    const NotifiedRead read = ReadNotified(data.path());
    ASSERT_TRUE(read.error.has_value());
    EXPECT_EQ(read.error->error, kIsSymbolicLink);
    const std::optional<FileError> written = WriteNotified(data.path(), notified);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->error, kIsSymbolicLink);
    EXPECT_NE(DescribeNotifiedError(*written).find("シンボリックリンクです。通知の記録"),
              std::string::npos);
    EXPECT_EQ(ReadBytes(outside), "NEMIRO-NOTIFIED 1\n");
    EXPECT_TRUE(fs::is_symlink(data.path() / kNotifiedFileName));
}

}  // namespace
}  // namespace nemiro::notify
