/*
 * Covers the watcher format from its definition through its daily timing to the status and rows a
 * running watcher reports. toWatcher() reads a definition through the same rules as
 * Watcher::fromJson() and then refuses one that has nothing to do, while fromJson() alone accepts
 * incomplete ones. The timing tests rest on each other: dayKey() gives the day's text, hash31()
 * and SeededDraws turn it into repeatable numbers, and breaksToday() and withinHours() use such
 * draws. Their expected numbers hold for one exact order of draws. Times are in local time, so the
 * results depend on the time zone of the run.
 */
#include "formats/watcher_format.hpp"

#include <gtest/gtest.h>

// The test runner sets TZ=Europe/London; in December local time is UTC.
namespace velka {
namespace watcher_format_test {

Json J(const char* text) { return parseJson(text); }

// ---- The definition -------------------------------------------------------------------

TEST(WatcherDefinition, PageWatcherNeedsUrlReadAndRecordingAnEmptyUrlCounts) {
    // The url must be present but may be empty, whereas the read script and the recording must
    // have text. The refusals below each take away one of these three.
    const Json page = J(R"({"name": "Inbox", "url": "", "probe": {"read": "read.js"},
                           "onChange": {"recording": "reply"}})");
    auto watcher = toWatcher("inbox", page);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->id, "inbox");
    EXPECT_EQ(watcher->name, "Inbox");
    EXPECT_TRUE(watchesPage(*watcher));

    EXPECT_FALSE(toWatcher("inbox", J(R"({"name": "Inbox", "url": "", "probe": {"read": "read.js"}})")));
    EXPECT_FALSE(toWatcher("inbox", J(R"({"url": "", "probe": {"read": ""}, "onChange": {"recording": "r"}})")));
    EXPECT_FALSE(toWatcher("inbox", J(R"({"probe": {"read": "r.js"}, "onChange": {"recording": "r"}})")));
    EXPECT_FALSE(toWatcher("inbox", J(R"({"url": "u", "probe": {"read": "r.js"}, "onChange": {"recording": ""}})")));
    // A watcher with jobs only is kept; an empty list of jobs is not enough.
    EXPECT_TRUE(toWatcher("digest", J(R"({"jobs": [{"turn": "digest"}]})")));
    // An empty list gives the watcher no work and there is no page part to fall back on, so
    // nothing is returned.
    EXPECT_FALSE(toWatcher("digest", J(R"({"jobs": []})")));
}

TEST(WatcherDefinition, BadIdOrNonObjectGivesNone) {
    const Json jobs = J(R"({"jobs": [{"turn": "digest"}]})");
    // An id is made of ASCII letters, digits, underscore and hyphen. Dots, slashes and spaces are
    // refused, which keeps the id usable as a single folder name.
    for (const char* id : {"my watcher", "../x", "", "a/b", "ä", "x.y"}) EXPECT_FALSE(toWatcher(id, jobs)) << id;
    EXPECT_FALSE(toWatcher("inbox", J(R"([{"jobs": [{"turn": "digest"}]}])")));
    EXPECT_FALSE(toWatcher("inbox", J("null")));
}

TEST(WatcherDefinition, StrictTextOfAnotherTypeFailsTheRead) {
    // Here the read throws instead of returning nothing, so a caller of toWatcher() has two
    // outcomes to handle: an empty optional for a watcher that is not usable, and TypeError for
    // text of the wrong type.
    EXPECT_THROW(toWatcher("inbox", J(R"({"name": 5, "jobs": [{"turn": "x"}]})")), TypeError);
    EXPECT_THROW(Watcher::fromJson(J(R"({"probe": {"read": true}})"), "w"), TypeError);
    EXPECT_THROW(Watcher::fromJson(J(R"({"jobs": [{"turn": "x", "gate": {"count": 1}}]})"), "w"), TypeError);
    EXPECT_THROW(Watcher::fromJson(J(R"({"activeHours": {"start": 9}})"), "w"), TypeError);
    // Null is the same as absent for a strict text.
    EXPECT_EQ(Watcher::fromJson(J(R"({"name": null})"), "w").name, "");
}

TEST(WatcherDefinition, WrongTypesElsewhereCountAsAbsent) {
    // Unlike the text fields that throw, these are quietly ignored. Numbers given as text are
    // ignored too: version "2" falls back to 1 and chromePriority "300" stays unset, although
    // script manifests accept numbers in text.
    const Watcher w = Watcher::fromJson(J(R"({"version": "2", "url": 5, "chromePriority": "300",
        "pace": [1], "probe": "read.js", "prepare": false, "turns": [1], "jobs": {"a": 1},
        "onStop": 3, "activeHours": {"start": "9:00", "end": "17:00", "jitterMinutes": "10", "breaks": 2}})"),
                                          "w");
    EXPECT_EQ(w.version, 1);
    EXPECT_FALSE(w.url);
    EXPECT_FALSE(w.chromePriority);
    EXPECT_FALSE(w.pace);
    EXPECT_FALSE(w.probe);
    EXPECT_FALSE(w.prepare);
    EXPECT_TRUE(w.turns.empty());
    EXPECT_FALSE(w.jobs);
    EXPECT_FALSE(w.onStop);
    // The hours themselves survive with their bad members unset, so one wrong jitter does not cost
    // the watcher its start and end.
    ASSERT_TRUE(w.activeHours);
    EXPECT_FALSE(w.activeHours->jitterMinutes);
    EXPECT_FALSE(w.activeHours->breaks);
}

TEST(WatcherDefinition, NumbersDropTheirFraction) {
    const Watcher w = Watcher::fromJson(
        J(R"({"version": 2.7, "chromePriority": -300.9, "jobs": [{"turn": "digest", "everyMinutes": 60.9}, 5]})"), "w");
    EXPECT_EQ(w.version, 2);
    // The fraction is cut toward zero, not rounded down: -300.9 gives -300 and not -301.
    EXPECT_EQ(w.chromePriority, -300);
    ASSERT_TRUE(w.jobs);
    // The bare 5 in the list is skipped, which leaves one job.
    ASSERT_EQ(w.jobs->size(), 1u);
    EXPECT_EQ(w.jobs->front().turn, "digest");
    EXPECT_EQ(w.jobs->front().everyMinutes, 60);
}

TEST(WatcherDefinition, AbsentJobsAreNotWrittenAnEmptyListIs) {
    const Watcher absent = Watcher::fromJson(J(R"({"name": "x"})"), "w");
    // Absent and empty are kept apart through the optional. Merging them would change a saved
    // file, adding or losing its "jobs" key.
    EXPECT_FALSE(absent.jobs);
    EXPECT_EQ(dumpCompact(absent.toJson()), R"({"version":1,"id":"w","name":"x","turns":{}})");
    const Watcher empty = Watcher::fromJson(J(R"({"name": "x", "jobs": []})"), "w");
    ASSERT_TRUE(empty.jobs);
    EXPECT_TRUE(empty.jobs->empty());
    EXPECT_EQ(dumpCompact(empty.toJson()), R"({"version":1,"id":"w","name":"x","turns":{},"jobs":[]})");
}

TEST(WatcherDefinition, TurnsKeepTheirOrderSkipNonObjectsAndCommentIsOnlyABoolean) {
    const Watcher w = Watcher::fromJson(J(R"({"turns": {"reply": {"skill": "answer", "brief": "Answer it.",
        "comment": "yes"}, "bad": 3, "alpha": {"skill": "s", "comment": false}}})"),
                                          "w");
    ASSERT_EQ(w.turns.size(), 2u);
    EXPECT_EQ(w.turns[0].first, "reply");
    // "yes" is no boolean, so comment stays unset and is not written; the false of the next turn
    // is a set value and is. A missing brief is written as empty text.
    EXPECT_EQ(w.turns[0].second, (WatcherTurn{"answer", "Answer it.", std::nullopt}));
    // "bad" lies between the two in the file and is skipped as no object, so alpha moves up to the
    // second place.
    EXPECT_EQ(w.turns[1].first, "alpha");
    EXPECT_EQ(w.turns[1].second.comment, false);
    EXPECT_EQ(dumpCompact(w.toJson()["turns"]),
              R"({"reply":{"skill":"answer","brief":"Answer it."},"alpha":{"skill":"s","brief":"","comment":false}})");
}

// Every field set; the expected text is written in the order of the format.
TEST(WatcherDefinition, FullDefinitionWritesInOrderAndReadsBackEqual) {
    const char* full =
        R"({"version":1,"id":"inbox","name":"Inbox","url":"https://example.com/inbox",)"
        R"("activeHours":{"start":"9:00","end":"17:30","jitterMinutes":10,"breaks":{"count":2,"minMinutes":10,"maxMinutes":20}},)"
        R"("pace":{"perHour":30,"site":"fb"},"chromePriority":300,"prepare":"prepare.js",)"
        R"("unlock":{"input":"pin.js","secret":"script.inbox.pin","perHour":2,"settleSeconds":20},)"
        R"("probe":{"refresh":"refresh.js","read":"read.js","settleMs":1500,"everySeconds":30,"jitterSeconds":5},)"
        R"("fullScan":{"everyMinutes":15,"jitterMinutes":3,"top":25},)"
        R"("onChange":{"queueFile":"output/queue.json","recording":"open-thread","script":"triage","fireCount":"fresh","turn":"reply","limit":10},)"
        R"("drain":{"everySeconds":60,"jitterSeconds":10,"claim":"claim","recording":"send","args":{"mode":"dm"},"record":"sent","limit":5},)"
        R"("turns":{"reply":{"skill":"answer","brief":"Answer it.","comment":true}},)"
        R"("jobs":[{"turn":"digest","everyMinutes":60,"jitterMinutes":5,"startAfterMinutes":2,)"
        R"("gate":{"script":"any-new","args":{"since":"1h"},"count":"fresh"},"everySeconds":0,)"
        R"("run":{"script":"collect","args":{"n":3}},"then":{"script":"post","count":"posted"},"notify":"posted"}],)"
        R"("onStop":{"script":"cleanup"}})";
    const Json json = J(full);
    const Watcher w = Watcher::fromJson(json, "inbox");
    EXPECT_EQ(dumpCompact(w.toJson()), full);
    EXPECT_EQ(Watcher::fromJson(w.toJson(), "inbox"), w);
    // "id" in the file is never read: the folder name is.
    EXPECT_EQ(Watcher::fromJson(json, "other").id, "other");
    ASSERT_TRUE(w.jobs);
    // A zero that the file gives stays set, so it is written back and not mistaken for a missing
    // value.
    EXPECT_EQ(w.jobs->front().everySeconds, 0);
    EXPECT_EQ(w.drain->args, J(R"({"mode":"dm"})"));
}

TEST(WatcherDefinition, CountsAreCappedWhereUsedAndWrittenBackAsTheFileSaidThem) {
    // The empty texts are there for the comparison below: toJson() writes these keys even when
    // they are empty, so the input has to hold them to come back equal.
    const Json file = J(R"({"version": 1, "id": "w", "name": "",
        "activeHours": {"start": "9:00", "end": "17:00", "breaks": {"count": 1000000000000, "minMinutes": 1, "maxMinutes": 2}},
        "unlock": {"input": "", "secret": "", "perHour": 99999999999},
        "fullScan": {"everyMinutes": 0, "top": 5000000000},
        "onChange": {"queueFile": "", "recording": "", "script": "", "limit": 5000},
        "drain": {"everySeconds": 0, "claim": "", "recording": "", "record": "", "limit": 1001},
        "turns": {}})");
    const Watcher w = Watcher::fromJson(file, "w");
    // Saving the watcher writes back what the file said, caps and all.
    EXPECT_EQ(w.toJson(), file);
    // The stored number is the file's own; the cap is applied by limitUsed(). Code that acts on a
    // count must go through the Used methods, and code that saves must not.
    EXPECT_EQ(w.onChange->limit, 5000);

    // What the watcher host uses is capped.
    EXPECT_EQ(w.unlock->perHourUsed(), 3600);
    EXPECT_EQ(w.fullScan->topUsed(), 1000);
    EXPECT_EQ(w.onChange->limitUsed(), 1000);
    EXPECT_EQ(w.drain->limitUsed(), 1000);
    // Breaks have no Used method, so the cap of 48 a day sits in breaksToday() itself.
    EXPECT_EQ(breaksToday(w.activeHours, fromLocal({2026, 12, 13, 12, 0})).size(), 48u);

    // Counts at or under the caps, and counts not given, are used as they are.
    const Watcher small = Watcher::fromJson(
        J(R"({"activeHours": {"breaks": {"count": 48}}, "onChange": {"limit": 1000}, "drain": {"limit": -2},
              "unlock": {}, "fullScan": {"top": 7}})"), "w");
    EXPECT_EQ(small.activeHours->breaks->count, 48);
    EXPECT_EQ(small.onChange->limitUsed(), 1000);
    // The cap is an upper bound alone, so a negative limit passes through unchanged.
    EXPECT_EQ(small.drain->limitUsed(), -2);
    EXPECT_EQ(small.unlock->perHourUsed(), std::nullopt);
    EXPECT_EQ(small.fullScan->topUsed(), 7);
}

TEST(WatcherNames, IdsFoldersAndScriptExpressions) {
    struct Case {
        const char* text;
        bool id;
        bool folder;
    };
    // The two checks answer different questions. A folder is refused for a leading dot or a
    // ".removed" part, yet "my watcher" and the empty name pass it while failing as ids. A folder
    // that passes must therefore still be checked as an id. The trailing newline case makes sure
    // the id check covers the whole text.
    for (const Case& c : std::initializer_list<Case>{{"inbox", true, true},
                                                     {"A-b_9", true, true},
                                                     {".git", false, false},
                                                     {"inbox.removed.2", false, false},
                                                     {"inbox.removed", false, false},
                                                     {"my watcher", false, true},
                                                     {"", false, true},
                                                     {"inbox\n", false, true}}) {
        EXPECT_EQ(isWatcherId(c.text), c.id) << c.text;
        EXPECT_EQ(isWatcherFolder(c.text), c.folder) << c.text;
    }

    struct Expr {
        const char* script;
        const char* expression;
    };
    // The text is trimmed, then one closing semicolon is removed, so "a;;" keeps one. There is no
    // second trim, which is why "x ; \n" ends as "x " with its space. A semicolon inside the
    // script is left alone.
    for (const Expr& c : std::initializer_list<Expr>{{"document.title;", "document.title"},
                                                     {"a;;", "a;"},
                                                     {"  (() => 1)();  \n", "(() => 1)()"},
                                                     {"x ; \n", "x "},
                                                     {"a; b", "a; b"},
                                                     {"", ""},
                                                     {" ; ", ""}})
        EXPECT_EQ(pageScriptExpression(c.script), c.expression) << c.script;
}

// ---- Active hours and breaks ----------------------------------------------------------

Instant at(int year, int month, int day, int hour, int minute) { return fromLocal({year, month, day, hour, minute}); }

// Jitter and breaks default to none, so a test without them gets the exact hours it names.
WatcherHours hours(const char* start, const char* end, std::optional<std::int64_t> jitter = std::nullopt,
                   std::optional<WatcherBreaks> breaks = std::nullopt) {
    return WatcherHours{start, end, jitter, breaks};
}

TEST(ActiveHours, MinutesOfReadsHoursAndMinutesWithoutRangeCheck) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> minutes;
    };
    // The hour takes one or two digits and the minutes exactly two, after trimming. Values are not
    // checked against the clock: 25:99 is 25 × 60 + 99 = 1599. Digits must be ASCII, so the
    // full-width nine is refused.
    for (const Case& c : std::initializer_list<Case>{{"9:00", 540},
                                                     {"09:30", 570},
                                                     {" 17:05\n", 1025},
                                                     {"0:00", 0},
                                                     {"25:99", 1599},
                                                     {"9", std::nullopt},
                                                     {"", std::nullopt},
                                                     {"123:00", std::nullopt},
                                                     {"9:0", std::nullopt},
                                                     {"9:000", std::nullopt},
                                                     {"a:00", std::nullopt},
                                                     {"-1:00", std::nullopt},
                                                     {"9.00", std::nullopt},
                                                     {"９:00", std::nullopt}})
        EXPECT_EQ(minutesOf(c.text), c.minutes) << c.text;
}

TEST(ActiveHours, DayKeyHashAndDrawsAreTheDaysSeed) {
    // Months count from 0 and nothing is padded, so December is 11 and 5 January is "0-5". The
    // text is the seed: writing it in another way would move the breaks and jitter of all days.
    EXPECT_EQ(dayKey(at(2026, 12, 13, 12, 0)), "2026-11-13");
    EXPECT_EQ(dayKey(at(2027, 1, 5, 0, 0)), "2027-0-5");
    // 23:30 UTC on 5 July is already 6 July in London summer time.
    EXPECT_EQ(dayKey(*parseIso("2026-07-05T23:30:00Z")), "2026-6-6");

    // Worked out: 97, then 97 × 31 + 98 = 3105, then 3105 × 31 + 99 = 96354.
    EXPECT_EQ(hash31("abc"), 96354u);
    // Seventeen characters would grow far past 32 bits, so this case also pins how the value
    // wraps.
    EXPECT_EQ(hash31("2026-11-13-breaks"), 570459357u);
    EXPECT_EQ(hash31(""), 0u);

    SeededDraws zero(0);
    EXPECT_DOUBLE_EQ(zero.next(), 0.26642920868471265);

    // These four draws make the two breaks of the worked example below. A break takes two draws,
    // first its length and then its start, so an extra draw or a swapped order would change the
    // day.
    SeededDraws day = seeded("2026-11-13-breaks");
    EXPECT_DOUBLE_EQ(day.next(), 0.11685003293678164);
    EXPECT_DOUBLE_EQ(day.next(), 0.5470552842598408);
    EXPECT_DOUBLE_EQ(day.next(), 0.20147544844076037);
    EXPECT_DOUBLE_EQ(day.next(), 0.022665977710857987);
}

TEST(ActiveHours, WorkedExampleBreaksOfTheThirteenthOfDecember) {
    const auto h = hours("09:00", "17:00", std::nullopt, WatcherBreaks{2, 10, 20});
    const auto breaks = breaksToday(h, at(2026, 12, 13, 8, 0));
    // From 540 (09:00) with a window of 480 minutes, the first draw, 0.117, gives 11 minutes. An
    // hour is kept free at both ends, leaving 480 − 120 − 11 = 349 minutes for the start; 0.547 ×
    // 349 is 190.9, cut to 190, and 540 + 60 + 190 = 790. The second break has 12 minutes and
    // starts at 540 + 60 + 7 = 607. Breaks stay in the order drawn and are not sorted by time.
    EXPECT_EQ(breaks, (std::vector<DayBreak>{{790, 801}, {607, 619}}));
    // The same day gives the same breaks at any hour; the next day gives others.
    EXPECT_EQ(breaksToday(h, at(2026, 12, 13, 23, 59)), breaks);
    EXPECT_EQ(breaksToday(h, at(2026, 12, 14, 8, 0)), (std::vector<DayBreak>{{869, 882}, {619, 636}}));

    struct Case {
        int hour, minute;
        bool away;
    };
    // The first minute of a break counts and the last does not: 790 is 13:10 and away, 801 is
    // 13:21 and back. The same holds for 607 (10:07) and 619 (10:19).
    for (const Case& c : std::initializer_list<Case>{
             {13, 9, false}, {13, 10, true}, {13, 20, true}, {13, 21, false}, {10, 7, true}, {10, 19, false}})
        EXPECT_EQ(onBreak(h, at(2026, 12, 13, c.hour, c.minute)), c.away) << c.hour << ":" << c.minute;
}

TEST(ActiveHours, WorkedExampleJitterShiftsTheDaysHours) {
    // Start shift −9, end shift −4: 08:51 to 16:56 on 13 December 2026.
    const auto h = hours("09:00", "17:00", 10);
    struct Case {
        int hour, minute;
        bool within;
    };
    // 540 − 9 = 531 is 08:51 and 1020 − 4 = 1016 is 16:56. The shifts belong to the day, so checks
    // at different times of the day see the same hours.
    for (const Case& c : std::initializer_list<Case>{
             {8, 50, false}, {8, 51, true}, {12, 0, true}, {16, 55, true}, {16, 56, false}, {17, 0, false}}) {
        ManualClock clock(at(2026, 12, 13, c.hour, c.minute));
        EXPECT_EQ(withinHours(h, clock), c.within) << c.hour << ":" << c.minute;
    }
}

TEST(ActiveHours, WithinHoursPlainAndAcrossMidnight) {
    struct Case {
        const char* start;
        const char* end;
        int hour, minute;
        bool within;
    };
    // When the end is before the start, the time must be at or after the start or before the end,
    // so 23:30 and 05:59 are within 22:00 to 06:00 and noon is not. Equal times are never within.
    // A time that cannot be read sets no limit, so a typing mistake in the hours lets the watcher
    // run all day.
    for (const Case& c : std::initializer_list<Case>{{"9:00", "17:00", 8, 59, false},
                                                     {"9:00", "17:00", 9, 0, true},
                                                     {"9:00", "17:00", 16, 59, true},
                                                     {"9:00", "17:00", 17, 0, false},
                                                     {"22:00", "06:00", 23, 30, true},
                                                     {"22:00", "06:00", 5, 59, true},
                                                     {"22:00", "06:00", 6, 0, false},
                                                     {"22:00", "06:00", 12, 0, false},
                                                     {"9:00", "9:00", 0, 0, false},
                                                     {"9:00", "9:00", 9, 0, false},
                                                     {"9:00", "9:00", 23, 59, false},
                                                     {"9", "17:00", 3, 0, true},
                                                     {"9:00", "", 3, 0, true}}) {
        ManualClock clock(at(2026, 12, 13, c.hour, c.minute));
        EXPECT_EQ(withinHours(hours(c.start, c.end), clock), c.within)
            << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
    }
    ManualClock clock(at(2026, 12, 13, 3, 0));
    // No hours at all means no limit, as with unreadable ones.
    EXPECT_TRUE(withinHours(std::nullopt, clock));
}

TEST(ActiveHours, BreaksOfNightHoursMayCrossMidnight) {
    // 22:50 to 06:50: a window of 480 minutes; the second break runs from 23:57 to 00:09.
    const auto h = hours("22:50", "06:50", std::nullopt, WatcherBreaks{2, 10, 20});
    // The draws are those of the daytime example. From 1370 (22:50) the first start is 1370 + 60 +
    // 190 = 1620, less 1440 for midnight, so 180. The second starts at 1437 and lasts 12 minutes,
    // so its end wraps from 1449 to 9.
    EXPECT_EQ(breaksToday(h, at(2026, 12, 13, 12, 0)), (std::vector<DayBreak>{{180, 191}, {1437, 9}}));
    // A break whose end is smaller than its start holds from the start to midnight and from
    // midnight to the end. A plain start-to-end comparison would never find anyone away here.
    EXPECT_TRUE(onBreak(h, at(2026, 12, 13, 23, 58)));
    EXPECT_TRUE(onBreak(h, at(2026, 12, 13, 0, 5)));
    EXPECT_FALSE(onBreak(h, at(2026, 12, 13, 0, 10)));
    EXPECT_FALSE(onBreak(h, at(2026, 12, 13, 23, 56)));
}

TEST(ActiveHours, BreaksNeedThreeHoursAndReadableTimes) {
    const WatcherBreaks two{2, 10, 20};
    const Instant day = at(2026, 12, 13, 12, 0);
    // This window has 179 minutes, one short of the 180 that breaks need.
    EXPECT_TRUE(breaksToday(hours("09:00", "11:59", std::nullopt, two), day).empty());
    // At 180 minutes the first break has 180 − 120 − 11 = 49 minutes to start in: 0.547 × 49 is
    // cut to 26, and 540 + 60 + 26 = 626.
    EXPECT_EQ(breaksToday(hours("09:00", "12:00", std::nullopt, two), day),
              (std::vector<DayBreak>{{626, 637}, {601, 613}}));
    // Equal start and end: never within, yet breaks over a whole-day window.
    EXPECT_EQ(breaksToday(hours("09:00", "09:00", std::nullopt, two), day),
              (std::vector<DayBreak>{{1316, 1327}, {629, 641}}));
    // Unreadable times mean no limit for withinHours() but no breaks here, since there is no
    // window to place them in.
    EXPECT_TRUE(breaksToday(hours("9", "17:00", std::nullopt, two), day).empty());
    EXPECT_TRUE(breaksToday(hours("9:00", "", std::nullopt, two), day).empty());
    EXPECT_TRUE(breaksToday(hours("9:00", "17:00"), day).empty());
    EXPECT_TRUE(breaksToday(hours("9:00", "17:00", std::nullopt, WatcherBreaks{0, 10, 20}), day).empty());
    EXPECT_TRUE(breaksToday(hours("9:00", "17:00", std::nullopt, WatcherBreaks{-3, 10, 20}), day).empty());
    EXPECT_TRUE(breaksToday(std::nullopt, day).empty());
    EXPECT_FALSE(onBreak(std::nullopt, day));
}

TEST(ActiveHours, BreakLengthsFollowTheSmallerAndLargerBound) {
    const Instant day = at(2026, 12, 13, 12, 0);
    // min 30, max 10: exactly ten minutes each.
    EXPECT_EQ(breaksToday(hours("09:00", "17:00", std::nullopt, WatcherBreaks{3, 30, 10}), day),
              (std::vector<DayBreak>{{791, 801}, {607, 617}, {620, 630}}));
    // min 0, max 0: one minute each.
    EXPECT_EQ(breaksToday(hours("09:00", "17:00", std::nullopt, WatcherBreaks{2, 0, 0}), day),
              (std::vector<DayBreak>{{796, 797}, {608, 609}}));
    // A count built in code beyond the daily cap still gives at most 48 breaks.
    EXPECT_EQ(breaksToday(hours("09:00", "17:00", std::nullopt, WatcherBreaks{1'000'000'000'000, 1, 2}), day).size(),
              48u);
}

// ---- Watch status and rows ------------------------------------------------------------

TEST(WatchStates, ParseTakesOnlyTheExactSpelling) {
    struct Case {
        const char* json;
        std::optional<WatchState> state;
    };
    // The written form uses hyphens and lower case. Neither the underscore nor the C++ spelling is
    // accepted, so a state has to be written with its exact name to be read back.
    for (const Case& c : std::initializer_list<Case>{{R"("needs-person")", WatchState::needsPerson},
                                                     {R"("outside-hours")", WatchState::outsideHours},
                                                     {R"("stopping")", WatchState::stopping},
                                                     {R"("outside_hours")", std::nullopt},
                                                     {R"("outsideHours")", std::nullopt},
                                                     {R"("Watching")", std::nullopt},
                                                     {"3", std::nullopt},
                                                     {"null", std::nullopt}}) {
        EXPECT_EQ(tryParseWatchState(J(c.json)), c.state) << c.json;
        // tryParseWatchState() tells an unknown state apart, while parseWatchState() turns it into
        // starting.
        EXPECT_EQ(parseWatchState(J(c.json)), c.state.value_or(WatchState::starting)) << c.json;
    }
    EXPECT_EQ(nameOf(WatchState::yielding), "yielding");
}

TEST(WatchStatusJson, ReadsLenientlyExceptTheDetail) {
    const WatchStatus s = WatchStatus::fromJson(J(R"({"state": "needs-person", "detail": "sign in",
        "lastCheck": "2026-12-13T14:05:09.000Z", "threads": 4.7, "lastChange": 5, "queued": "4",
        "sending": 1, "failed": -2.5})"));
    EXPECT_EQ(s.state, WatchState::needsPerson);
    EXPECT_EQ(s.detail, "sign in");
    EXPECT_EQ(s.lastCheck, "2026-12-13T14:05:09.000Z");
    // Counts lose their fraction toward zero, so 4.7 gives 4 and -2.5 gives -2. A count given as
    // text is not converted and reads as 0, and a time that is no text reads as none.
    EXPECT_EQ(s.threads, 4);
    EXPECT_FALSE(s.lastChange);
    EXPECT_FALSE(s.lastTurn);
    EXPECT_EQ(s.queued, 0);
    EXPECT_EQ(s.sending, 1);
    EXPECT_EQ(s.failed, -2);
    EXPECT_EQ(WatchStatus::fromJson(J(R"({"threads": "4"})")).threads, 0);
    EXPECT_EQ(WatchStatus::fromJson(J(R"({"state": "outside_hours"})")).state, WatchState::starting);
    EXPECT_EQ(WatchStatus::fromJson(J("[]")), WatchStatus{});
    // The detail is the one strict field: a wrong type throws where the other fields fall back to
    // a default.
    EXPECT_THROW(WatchStatus::fromJson(J(R"({"detail": 3})")), TypeError);
}

TEST(WatchStatusJson, WritesAllNineKeysWithNullTimesAndReadsBackEqual) {
    const WatchStatus fresh;
    // Times that are unset are written as null, whereas a watcher definition leaves unset fields
    // out. A reader can count on finding all the keys.
    EXPECT_EQ(dumpCompact(fresh.toJson()),
              R"({"state":"starting","detail":"","lastCheck":null,"threads":0,"lastChange":null,)"
              R"("lastTurn":null,"queued":0,"sending":0,"failed":0})");
    EXPECT_EQ(WatchStatus::fromJson(fresh.toJson()), fresh);

    // The values are given by position. Several neighbours are plain counts, so reordering the
    // fields would still compile and put the numbers under the wrong keys.
    const WatchStatus busy{WatchState::outsideHours, "away for a while", "2026-12-13T14:05:09.000Z", 3,
                           "2026-12-13T14:00:00.000Z", std::nullopt, 2, 1, 4};
    EXPECT_EQ(dumpCompact(busy.toJson()),
              R"({"state":"outside-hours","detail":"away for a while","lastCheck":"2026-12-13T14:05:09.000Z",)"
              R"("threads":3,"lastChange":"2026-12-13T14:00:00.000Z","lastTurn":null,"queued":2,"sending":1,"failed":4})");
    EXPECT_EQ(WatchStatus::fromJson(busy.toJson()), busy);
}

TEST(WatchStatusJson, CopyWithKeepsWhatIsNotGivenAndClearsTimesGivenAsNone) {
    const WatchStatus s{WatchState::watching, "x", "2026-12-13T14:05:09.000Z", 3, "c", "t", 2, 1, 4};
    // An empty text is a value given, so it clears the detail; fields not named here keep theirs.
    const WatchStatus stopped = s.copyWith({.state = WatchState::stopping, .detail = ""});
    EXPECT_EQ(stopped, (WatchStatus{WatchState::stopping, "", "2026-12-13T14:05:09.000Z", 3, "c", "t", 2, 1, 4}));
    // For a time, leaving it out and giving none are different: lastCheck is cleared while
    // lastChange, not mentioned, keeps "c". In the same way 0 is a real new value for failed.
    const WatchStatus cleared = s.copyWith({.lastCheck = none, .lastTurn = std::string("t2"), .failed = 0});
    EXPECT_EQ(cleared, (WatchStatus{WatchState::watching, "x", std::nullopt, 3, "c", "t2", 2, 1, 0}));
    EXPECT_EQ(s.copyWith({}), s);
}

TEST(WatchStatusLine, ShowsStateDetailCheckQueueAndFailures) {
    struct Case {
        std::optional<WatchStatus> status;
        const char* line;
    };
    // The parts come in a fixed order: state with hyphens as spaces, detail, last check, queue,
    // failures. Empty parts and zero counts leave no separator behind. The clock has 12 hours, so
    // 00:07 shows as 12:07 AM and 12:00 as 12:00 PM. A status that is missing reads the same as a
    // fresh one.
    const std::vector<Case> cases{
        {std::nullopt, "starting"},
        {WatchStatus{}, "starting"},
        {WatchStatus{.state = WatchState::outsideHours, .detail = "away for a while"},
         "outside hours — away for a while"},
        {WatchStatus{.state = WatchState::needsPerson, .detail = "sign in"}, "needs person — sign in"},
        {WatchStatus{.state = WatchState::watching, .lastCheck = "2026-12-13T14:05:09.000Z", .queued = 2, .failed = 1},
         "watching · checked 2:05 PM · 2 to send · 1 failed"},
        {WatchStatus{.state = WatchState::watching, .lastCheck = "2026-12-13T00:07:00.000Z"}, "watching · checked 12:07 AM"},
        {WatchStatus{.state = WatchState::watching, .lastCheck = "2026-12-13T12:00:00.000Z"}, "watching · checked 12:00 PM"},
        {WatchStatus{.state = WatchState::watching, .lastCheck = "2026-12-13T11:59:00.000Z"}, "watching · checked 11:59 AM"},
        // Summer time: 14:05 UTC is 3:05 PM in London.
        {WatchStatus{.state = WatchState::reading, .lastCheck = "2026-07-05T14:05:00.000Z"}, "reading · checked 3:05 PM"},
        // Neither the rows read nor the messages being sent are shown.
        {WatchStatus{.state = WatchState::sending, .threads = 9, .sending = 3}, "sending"},
        {WatchStatus{.state = WatchState::error, .detail = "the page did not load", .failed = 2},
         "error — the page did not load · 2 failed"},
        {WatchStatus{.state = WatchState::watching, .lastCheck = "not a time"}, "watching · checked "},
    };
    for (const auto& c : cases) EXPECT_EQ(statusLine(c.status), c.line) << c.line;
}

TEST(WatchRows, ReadLenientlyAndWriteOnlyWhatIsSet) {
    const WatchRow row = WatchRow::fromJson(J(R"({"tid": 7, "name": "Ann", "text": "hi", "unread": "yes", "idx": 2.0})"));
    // The numeric tid and the textual unread count as absent and are not written, while 2.0
    // becomes the index 2.
    EXPECT_EQ(row, (WatchRow{std::nullopt, std::nullopt, "Ann", "hi", std::nullopt, 2}));
    EXPECT_EQ(dumpCompact(row.toJson()), R"({"name":"Ann","text":"hi","idx":2})");

    const WatchRow full =
        WatchRow::fromJson(J(R"({"tid": "t1", "url": "https://x/t1", "name": null, "text": "", "unread": false, "idx": 3.9})"));
    // A null name reads as empty text. Name and text are written even when empty, and an unread of
    // false is written as well because it was given.
    EXPECT_EQ(full, (WatchRow{"t1", "https://x/t1", "", "", false, 3}));
    EXPECT_EQ(dumpCompact(full.toJson()), R"({"tid":"t1","url":"https://x/t1","name":"","text":"","unread":false,"idx":3})");
    EXPECT_EQ(WatchRow::fromJson(full.toJson()), full);

    // A wrong type in name or text throws, unlike in the other fields.
    EXPECT_THROW(WatchRow::fromJson(J(R"({"name": 1})")), TypeError);
    EXPECT_THROW(WatchRow::fromJson(J(R"({"text": ["hi"]})")), TypeError);

    // Giving none clears the tid, while an argument left out keeps the old value, as the call
    // without arguments shows.
    EXPECT_EQ(full.copyWith(none, std::string("u2")), (WatchRow{std::nullopt, "u2", "", "", false, 3}));
    EXPECT_EQ(full.copyWith(), full);
}

}  // namespace watcher_format_test
}  // namespace velka
