// The merge as a table: the state of the last sync, the file as it is now and the server as it
// is now, against what the plan does on both sides. No server, no files.
#include "sync/plan.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/cp932.h"
#include "tests/cli/tokyo_time.h"

namespace nemiro::sync {
namespace {

std::string Sjis(const std::string& utf8) {
    return EncodeCp932(utf8).bytes;
}

Record Day(const std::string& utf8Line) {
    return *ParseRecordLine(Kind::Sche2, Sjis(utf8Line));
}

std::string Href(size_t i) {
    return "/cal/u" + std::to_string(i) + ".ics";
}

// The last sync: each SCHE2.DAT line an event u0, u1, ... with ETag e0, e1, ...
SyncState Base(const std::vector<std::string>& lines) {
    SyncState state;
    state.url = "http://127.0.0.1:5232/tanaka/nemiro/";
    state.token = "token-1";
    for (size_t i = 0; i < lines.size(); ++i) {
        state.entries.push_back({Kind::Sche2, "u" + std::to_string(i), Href(i),
                                 "e" + std::to_string(i), FormatRecordLine(Day(lines[i])), false});
    }
    return state;
}

struct Item {
    std::string href, etag, ics;
};

std::string Ics(const std::string& uid, const std::string& utf8Line) {
    return *NewEvent(Day(utf8Line), uid, 946684800);
}

// The server as the last sync left it.
std::vector<Item> ServerOf(const std::vector<std::string>& lines) {
    std::vector<Item> items;
    for (size_t i = 0; i < lines.size(); ++i) {
        items.push_back({Href(i), "e" + std::to_string(i), Ics("u" + std::to_string(i), lines[i])});
    }
    return items;
}

// `extra` properties put into the event before its END:VEVENT.
std::string WithExtra(std::string ics, const std::string& extra) {
    ics.insert(ics.find("END:VEVENT"), extra);
    return ics;
}

struct World {
    SyncState base;
    std::vector<std::string> local;  // SCHE2.DAT now, UTF-8
    std::vector<Item> server;
    bool full = true;
    std::unordered_set<std::string> held = {};  // named by the server, nothing usable given
};

Plan PlanFor(const World& w, LocalFiles& files, std::map<std::string, ServerEvent>& fetched,
             Listing& listing) {
    std::vector<LocalLine>& lines = files[size_t(Kind::Sche2)];
    for (size_t i = 0; i < w.local.size(); ++i) {
        const Record record = Day(w.local[i]);
        lines.push_back({i + 1, Sjis(w.local[i]), record, FormatRecordLine(record)});
    }
    listing.full = w.full;
    listing.token = "token-2";
    listing.held = w.held;
    for (const Item& item : w.server) {
        listing.events.push_back({item.href, item.etag, false});
    }
    for (const std::string& href : EventsToFetch(w.base, files, listing)) {
        for (const Item& item : w.server) {
            if (item.href == href) {
                fetched[href] = ReadServerEvent(item.href, item.etag, item.ics);
            }
        }
    }
    int uids = 0;
    return MakePlan({w.base, files, listing, fetched, 1798761600, "/cal/",
                     [&uids] { return "new" + std::to_string(uids++); }});
}

std::string Utf8(const std::string& line) {
    return DecodeCp932(line);
}

// The plan as lines: requests, then the file's changes, then the guards.
std::vector<std::string> Described(const Plan& plan) {
    std::vector<std::string> lines;
    for (const Put& put : plan.puts) {
        const ServerEvent sent = ReadServerEvent(put.href, "", put.body);
        lines.push_back("PUT " + put.href + (put.ifMatch.empty() ? " new" : " " + put.ifMatch) +
                        ": " + (sent.record ? Utf8(FormatRecordLine(*sent.record)) : "?"));
    }
    for (const Delete& d : plan.deletes) {
        lines.push_back("DELETE " + d.href + " " + d.etag);
    }
    const FileEdit& file = plan.files[size_t(Kind::Sche2)];
    for (const LineChange& change : file.changes) {
        lines.push_back(std::to_string(change.line.number) + ": " +
                        (change.replacement ? Utf8(FormatRecordLine(*change.replacement))
                                            : std::string("removed")));
    }
    for (const Record& record : file.appended) {
        lines.push_back("+ " + Utf8(FormatRecordLine(record)));
    }
    for (const std::string& guard : plan.guards) {
        lines.push_back("guard: " + guard);
    }
    return lines;
}

std::vector<std::string> Described(const World& w) {
    LocalFiles files;
    std::map<std::string, ServerEvent> fetched;
    Listing listing;
    return Described(PlanFor(w, files, fetched, listing));
}

const std::vector<std::string> kFour = {"1996, 1, 5,新年会", "1996, 1,21,ボーリング大会",
                                        "1996, 4, 1,辞令交付", "1995,10, 7,ゴルフコンペ"};

World Synced() {
    return {Base(kFour), kFour, ServerOf(kFour)};
}

TEST(PlanTest, MergeRules) {
    struct Case {
        const char* name;
        World world;
        std::vector<std::string> expected;
    };
    auto with = [](auto change) {
        World w = Synced();
        change(w);
        return w;
    };
    const Item changedThere{Href(2), "e2x", Ics("u2", "1996, 4, 2,辞令交付")};
    const Case cases[] = {
        {"unchanged", Synced(), {}},
        {"new here",
         with([](World& w) { w.local.push_back("2027, 4,15,歓迎会"); }),
         {"PUT /cal/new0.ics new: 2027, 4,15,歓迎会"}},
        {"changed here",
         with([](World& w) { w.local[2] = "1996, 4, 1,辞令交付式"; }),
         {"PUT /cal/u2.ics e2: 1996, 4, 1,辞令交付式"}},
        {"deleted here",
         with([](World& w) { w.local.erase(w.local.begin() + 1); }),
         {"DELETE /cal/u1.ics e1"}},
        {"new there",
         with([](World& w) {
             w.server.push_back({"/cal/p.ics", "p1", Ics("p", "2027, 5, 1,メーデー")});
         }),
         {"+ 2027, 5, 1,メーデー"}},
        {"changed there",
         with([&](World& w) { w.server[2] = changedThere; }),
         {"3: 1996, 4, 2,辞令交付"}},
        {"deleted there",
         with([](World& w) { w.server.erase(w.server.begin() + 3); }),
         {"4: removed"}},
        {"changed on both sides",
         with([&](World& w) {
             w.local[2] = "1996, 4, 1,辞令交付式";
             w.server[2] = changedThere;
         }),
         {"PUT /cal/new0.ics new: 1996, 4, 1,辞令交付式", "+ 1996, 4, 2,辞令交付"}},
        {"the same change on both sides",
         with([](World& w) {
             w.local[2] = "1996, 4, 2,辞令交付";
             w.server[2] = {Href(2), "e2x", Ics("u2", "1996, 4, 2,辞令交付")};
         }),
         {}},
        {"deleted here, changed there",
         with([&](World& w) {
             w.local.erase(w.local.begin() + 2);
             w.server[2] = changedThere;
         }),
         {"+ 1996, 4, 2,辞令交付"}},
        {"changed here, deleted there",
         with([](World& w) {
             w.local[2] = "1996, 4, 1,辞令交付式";
             w.server.erase(w.server.begin() + 2);
         }),
         {"PUT /cal/u2.ics new: 1996, 4, 1,辞令交付式"}},
        {"a phone's note only",
         with([](World& w) {
             w.server[2] = {Href(2), "e2n",
                            WithExtra(Ics("u2", kFour[2]), "DESCRIPTION:会議室A\r\n")};
         }),
         {}},
        {"a phone's note, a correction here",
         with([](World& w) {
             w.local[2] = "1996, 4, 1,辞令交付式";
             w.server[2] = {Href(2), "e2n",
                            WithExtra(Ics("u2", kFour[2]), "DESCRIPTION:会議室A\r\n")};
         }),
         {"PUT /cal/u2.ics e2n: 1996, 4, 1,辞令交付式"}},
        {"sorted by hand", with([](World& w) { std::sort(w.local.begin(), w.local.end()); }), {}},
        {"a deletion beside a correction",
         with([](World& w) {
             w.local = {kFour[0], "1996, 4, 1,辞令交付式", kFour[3]};
         }),
         {"PUT /cal/u2.ics e2: 1996, 4, 1,辞令交付式", "DELETE /cal/u1.ics e1"}},
        {"an equal line inserted above",
         with([](World& w) { w.local.insert(w.local.begin(), kFour[3]); }),
         {"PUT /cal/new0.ics new: 1995,10, 7,ゴルフコンペ"}},
        {"held: a correction here waits",
         with([](World& w) {
             w.local[2] = "1996, 4, 1,辞令交付式";
             w.held = {Href(2)};
         }),
         {}},
        {"held: missing from a full listing is no deletion",
         with([](World& w) {
             w.server.erase(w.server.begin() + 2);
             w.held = {Href(2)};
         }),
         {}},
        {"cancelled there",
         with([](World& w) {
             w.server[0] = {Href(0), "e0c", WithExtra(Ics("u0", kFour[0]), "STATUS:CANCELLED\r\n")};
         }),
         {"1: removed"}},
        {"a second computer's first sync pairs equal records",
         with([](World& w) {
             w.base = Base({});
             w.local = {kFour[0], "2027, 4,15,歓迎会"};
         }),
         {"PUT /cal/new0.ics new: 2027, 4,15,歓迎会", "+ 1996, 1,21,ボーリング大会",
          "+ 1996, 4, 1,辞令交付", "+ 1995,10, 7,ゴルフコンペ"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Described(c.world), c.expected) << c.name;
    }
}

TEST(PlanTest, TheNextStateKeepsEachRecordsEvent) {
    // After a deletion beside a correction and a phone's note, every line keeps the UID it
    // had, and the noted event's new ETag is the base.
    World w = Synced();
    w.local = {kFour[0], "1996, 4, 1,辞令交付式", kFour[3]};
    w.server[3] = {Href(3), "e3n", WithExtra(Ics("u3", kFour[3]), "DESCRIPTION:雨天決行\r\n")};
    LocalFiles files;
    std::map<std::string, ServerEvent> fetched;
    Listing listing;
    Plan plan = PlanFor(w, files, fetched, listing);
    std::vector<std::string> uids, etags;
    for (const SyncEntry& e : Settled(plan.next).entries) {
        uids.push_back(e.uid);
        etags.push_back(e.etag);
    }
    // The deleted record's entry stays until the server confirms the deletion.
    EXPECT_EQ(uids, (std::vector<std::string>{"u0", "u2", "u3", "u1"}));
    EXPECT_EQ(etags, (std::vector<std::string>{"e0", "e2", "e3n", "e1"}));
    EXPECT_EQ(plan.next.token, "token-2");
}

TEST(PlanTest, AMoveInALargeFileSendsNothing) {
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) {
        lines.push_back("2027, " + std::to_string(i % 12 + 1) + ", " + std::to_string(i % 28 + 1) +
                        ",予定" + std::to_string(i));
    }
    World w{Base(lines), lines, ServerOf(lines)};
    std::rotate(w.local.begin(), w.local.end() - 1, w.local.end());
    EXPECT_EQ(Described(w), std::vector<std::string>{});
    std::reverse(w.local.begin(), w.local.end());
    EXPECT_EQ(Described(w), std::vector<std::string>{});
}

TEST(PlanTest, GuardsAgainstMassDeletion) {
    std::vector<std::string> many;
    for (int i = 1; i <= 23; ++i) {
        many.push_back("2027, 1," + std::string(i < 10 ? " " : "") + std::to_string(i) + ",予定" +
                       std::to_string(i));
    }
    struct Case {
        const char* name;
        size_t keptLocal, keptServer;
        size_t guards;
    };
    const Case cases[] = {
        {"21 of 23 deleted on the server", 23, 2, 1},
        {"every event deleted on the server", 23, 0, 2},  // the file would be emptied, too
        {"11 of 23 deleted on the server", 23, 12, 0},
        {"21 of 23 deleted here", 2, 23, 1},
        {"the file emptied", 0, 23, 2},
        {"11 of 23 deleted here", 12, 23, 0},
    };
    for (const Case& c : cases) {
        World w{Base(many), many, ServerOf(many)};
        w.local.resize(c.keptLocal);
        w.server.resize(c.keptServer);
        LocalFiles files;
        std::map<std::string, ServerEvent> fetched;
        Listing listing;
        const Plan plan = PlanFor(w, files, fetched, listing);
        EXPECT_EQ(plan.guards.size(), c.guards) << c.name;
    }
    // Below ten records, only a file or a calendar emptied stops the run.
    World few = Synced();
    few.server.resize(1);
    EXPECT_EQ(Described(few), (std::vector<std::string>{"2: removed", "3: removed", "4: removed"}));
}

TEST(PlanTest, AnUploadThatFailsStaysPending) {
    // A conflict's local version that the server does not take is kept as a pending upload...
    World w = Synced();
    w.local[2] = "1996, 4, 1,辞令交付式";
    w.server[2] = {Href(2), "e2x", Ics("u2", "1996, 4, 2,辞令交付")};
    LocalFiles files;
    std::map<std::string, ServerEvent> fetched;
    Listing listing;
    const Plan plan = PlanFor(w, files, fetched, listing);
    ASSERT_EQ(plan.puts.size(), 1u);
    EXPECT_EQ(plan.counts.conflicts, 2u);
    SyncState next = plan.next;
    next.entries[plan.puts[0].slot] = plan.puts[0].ifNotSent;
    next = Settled(next);
    ASSERT_EQ(next.entries.size(), 5u);
    EXPECT_TRUE(next.entries[2].pending);
    EXPECT_EQ(next.entries[2].href, "/cal/new0.ics");

    // ...which the next sync sends, the server's version staying as it is.
    World after{next,
                {kFour[0], kFour[1], "1996, 4, 1,辞令交付式", kFour[3], "1996, 4, 2,辞令交付"},
                ServerOf(kFour)};
    after.server[2] = w.server[2];
    EXPECT_EQ(Described(after),
              std::vector<std::string>{"PUT /cal/new0.ics new: 1996, 4, 1,辞令交付式"});
    // The same against a listing of changes only, which does not name it.
    after.full = false;
    after.server.clear();
    EXPECT_EQ(Described(after),
              std::vector<std::string>{"PUT /cal/new0.ics new: 1996, 4, 1,辞令交付式"});
}

TEST(PlanTest, AListingOfChangesOnly) {
    World w = Synced();
    w.full = false;
    w.local[1] = "1996, 1,21,ボーリング大会２";
    // Only what changed since the token is listed: a new event, and u1 with its ETag as it was.
    w.server = {{Href(1), "e1", Ics("u1", kFour[1])},
                {"/cal/p.ics", "p1", Ics("p", "2027, 5, 1,メーデー")}};
    LocalFiles files;
    std::map<std::string, ServerEvent> fetched;
    Listing listing;
    Plan plan = PlanFor(w, files, fetched, listing);
    EXPECT_EQ(Described(plan),
              (std::vector<std::string>{"PUT /cal/u1.ics e1: 1996, 1,21,ボーリング大会２",
                                        "+ 2027, 5, 1,メーデー"}));
    // u1 was fetched to be updated; what changed on neither side was not.
    EXPECT_EQ(fetched.count(Href(1)), 1u);
    EXPECT_EQ(fetched.count(Href(0)), 0u);
}

class PlanEventTest : public test::TokyoTimeTest {};

TEST_F(PlanEventTest, AnUpdateKeepsWhatNemiroDoesNotOwn) {
    const std::string timed =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//EN\r\nBEGIN:VEVENT\r\n"
        "UID:u2\r\nDTSTAMP:20270101T000000Z\r\nDTSTART;TZID=Asia/Tokyo:20270415T190000\r\n"
        "DTEND;TZID=Asia/Tokyo:20270415T210000\r\nSUMMARY:歓迎会\r\nLOCATION:本館\r\n"
        "SEQUENCE:2147483647\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:歓迎会\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    struct Case {
        const char* name;
        std::string local;
        std::vector<std::string> mustHave;
    };
    const Case cases[] = {
        {"text corrected",
         "2027, 4,15,新人歓迎会",
         {"DTSTART;TZID=Asia/Tokyo:20270415T190000", "DTEND;TZID=Asia/Tokyo:20270415T210000",
          "LOCATION:本館", "BEGIN:VALARM", "SEQUENCE:2147483647", "SUMMARY:新人歓迎会"}},
        {"moved a day",
         "2027, 4,16,歓迎会",
         {"DTSTART;TZID=Asia/Tokyo:20270416T190000", "DTEND;TZID=Asia/Tokyo:20270416T210000",
          "LOCATION:本館"}},
    };
    for (const Case& c : cases) {
        World w{Base({"2027, 4,15,歓迎会"}), {c.local}, {{Href(0), "e0t", timed}}};
        w.base.entries[0].uid = "u2";
        LocalFiles files;
        std::map<std::string, ServerEvent> fetched;
        Listing listing;
        const Plan plan = PlanFor(w, files, fetched, listing);
        ASSERT_EQ(plan.puts.size(), 1u) << c.name;
        EXPECT_EQ(plan.puts[0].ifMatch, "e0t") << c.name;
        for (const std::string& part : c.mustHave) {
            EXPECT_NE(plan.puts[0].body.find(part), std::string::npos)
                << c.name << ": " << part << "\n"
                << plan.puts[0].body;
        }
    }
}

TEST_F(PlanEventTest, AYearlyEventKeepsItsFirstYear) {
    const std::string yearly =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//phone//EN\r\nBEGIN:VEVENT\r\n"
        "UID:y\r\nDTSTAMP:20270101T000000Z\r\nDTSTART;VALUE=DATE:19800315\r\n"
        "RRULE:FREQ=YEARLY\r\nSUMMARY:結婚記念日\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const ServerEvent event = ReadServerEvent("/cal/y.ics", "ey", yearly);
    ASSERT_TRUE(event.record);
    SyncState base;
    base.entries.push_back(
        {KindOf(*event.record), "y", "/cal/y.ics", "ey", FormatRecordLine(*event.record), false});
    LocalFiles files;
    Record corrected = *event.record;
    std::visit([](auto& r) { r.text = Sjis("銀婚式の記念日"); }, corrected);
    files[size_t(KindOf(corrected))].push_back(
        {1, FormatRecordLine(corrected), corrected, FormatRecordLine(corrected)});
    const Listing listing{true, {{"/cal/y.ics", "ey", false}}, ""};
    const std::map<std::string, ServerEvent> fetched = {{"/cal/y.ics", event}};
    const Plan plan = MakePlan(
        {base, files, listing, fetched, 1798761600, "/cal/", [] { return std::string("n"); }});
    ASSERT_EQ(plan.puts.size(), 1u);
    EXPECT_NE(plan.puts[0].body.find("19800315"), std::string::npos) << plan.puts[0].body;
}

}  // namespace
}  // namespace nemiro::sync
