// What a running watch says and decides on its own: the chat notes without talk of live
// mode, reports held back for 15 s, script outcomes, counts, turns one at a time, the rows a
// probe acts on, and a drain held by the reply pace.

#include "watcher_host/running_watch.hpp"

#include "playback/pace_ledger.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "watch_fixture.hpp"

namespace velka::watcher_host {
namespace watch_says_test {

using testing::FixedClockWatch;

// The base fixture holds what these tests steer and read: clock is advanced by hand, scriptFakes
// and turnReplies carry prepared answers, and trace records what the watch sent out. Spawned work
// shows up in trace after settle() or runOnLoop() has run the loop, so such a check has to come
// after one of them.
class WatchSays : public FixedClockWatch {
protected:
    // A running watch of a page watcher, not started: the test calls its operations.
    Watch watch(Json definition = Json::object()) {
        Json def{{"version", 1},
                 {"name", "Inbox"},
                 {"url", "http://127.0.0.1:1/"},
                 {"probe", {{"read", "read.js"}}},
                 {"onChange", {{"queueFile", "output/q.json"}, {"recording", "r"}, {"script", "s"}}},
                 {"turns", {{"reply", {{"skill", "answering"}, {"brief", "  Answer the new messages. "}, {"comment", true}}}}}};
        // update() replaces a top-level key whole and does not merge into it, so a test that
        // overrides "onChange" or "turns" has to repeat each part of it that it still needs.
        def.update(definition);
        WatchClockwork clockwork;
        // A zero wait and a fixed random value make each run give the same result.
        clockwork.wait = [](std::int64_t, WaitKind) -> std::int64_t { return 0; };
        clockwork.random = [] { return 0.5; };
        auto w = std::make_shared<RunningWatch>(io.get_executor(), clockwork, browserBoardOf(parts), player);
        w->work = WatchWork{"task-1", "bot-1", "inbox"};
        w->link = link();
        w->services = services;
        w->dataFolder = data.str();
        // The overrides must leave a definition that toWatcher accepts, because its result is
        // dereferenced here.
        w->watcher = *toWatcher("inbox", def);
        w->onChange = w->watcher.onChange;
        // Without a "pace" in the definition paceRules stays empty, so a test that dereferences it
        // has to pass one.
        if (w->watcher.pace) w->paceRules = browser::pace::rulesFrom(w->watcher.pace);
        // Watches built in the same test share this file, so a lockout written for one is still
        // there for the next.
        w->paceFile = browser::pace::paceFile(data.str());
        return w;
    }

    // Runs what was spawned until nothing is left to do.
    void settle() {
        // A run() that ends for lack of work leaves the io_context stopped, and the next run()
        // would return at once without this restart. That lets a test settle more than once.
        io.restart();
        io.run();
    }
};

TEST_F(WatchSays, NotesLeaveOutTalkOfLiveMode) {
    // The phrase goes when brackets, punctuation or the edge of the text set it apart, whatever
    // its case, and stays when it is part of a sentence, as in "switched to live mode". Stray
    // punctuation and doubled spaces left behind are tidied too, and a text that was nothing but
    // the phrase becomes empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3 sent (live mode)", "3 sent"},
        {"Live mode: 2 replies sent.", "2 replies sent."},
        {"switched to live mode", "switched to live mode"},
        {"still in live mode today", "still in live mode today"},
        {"4 drafts; live mode, waiting", "4 drafts; waiting"},
        {"done — live mode.", "done"},
        {"  , ready  :  go   ", "ready: go"},
        {"nothing here", "nothing here"},
        {"live mode", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(withoutLiveMode(in), out) << in;
}

TEST_F(WatchSays, TheSameStatusIsReportedAgainOnlyAfterFifteenSeconds) {
    struct Case {
        std::int64_t gapMs;
        std::string secondDetail;
        bool force;
        std::size_t reports;
    };
    // The expected count includes the first report, made by set(). At 14,999 ms the same status is
    // still held back, giving 1, and at exactly 15,000 ms it goes out, giving 2. Another detail or
    // the force flag gets through after just 1,000 ms.
    const std::vector<Case> cases = {
        {1'000, "", false, 1}, {14'999, "", false, 1}, {15'000, "", false, 2},
        {1'000, "other", false, 2}, {1'000, "", true, 2},
    };
    for (const auto& c : cases) {
        trace = {};
        Watch w = watch();
        set(w, WatchState::watching, "");
        clock.advance(std::chrono::milliseconds(c.gapMs));
        // The status is changed directly and not through set(), so that report() alone decides and
        // can be given the force flag.
        w->status = w->status.copyWith({.state = WatchState::watching, .detail = c.secondDetail});
        report(w, c.force);
        EXPECT_EQ(trace.reports.size(), c.reports) << c.gapMs << " " << c.secondDetail;
    }
    // A change of the threads alone waits for the next report.
    trace = {};
    Watch w = watch();
    set(w, WatchState::watching, "");
    // The clock does not move here, so the second set() falls within the 15 s with the same state
    // and detail. The new thread count does not make it a different status, and the count stays at
    // 1.
    w->status = w->status.copyWith({.threads = 4});
    set(w, WatchState::watching, "");
    EXPECT_EQ(trace.reports.size(), 1u);
}

TEST_F(WatchSays, AScriptsOutcomeGivesItsResultOrFailsWithItsFirstLine) {
    enum class Ends { result, fails, halts };
    struct Case {
        Outcome outcome;
        Ends ends;
    };
    // A result without "ok" passes, while "ok" false or a "blocked" entry fails. "halted" wins
    // over "ok" false, and an outcome with no result at all fails even though isError is false.
    // The message is the first line of the outcome's text: "it broke\nTraceback" gives "it broke",
    // and the blocked case gives "it broke" too, not "no login".
    const std::vector<Case> cases = {
        {result(Json{{"summary", "fine"}}, "fine\nmore"), Ends::result},
        {result(Json{{"ok", true}}), Ends::result},
        {result(Json{{"ok", false}}, "it broke\nTraceback"), Ends::fails},
        {result(Json{{"blocked", "no login"}}, "it broke"), Ends::fails},
        {result(Json{{"halted", true}, {"ok", false}}, "it broke\nbecause"), Ends::halts},
        {failed("it broke\nat line 3"), Ends::fails},
        {Outcome{.isError = false, .text = "it broke", .result = std::nullopt}, Ends::fails},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        scriptFakes["s"] = [&, i](const Json&) { return cases[i].outcome; };
        Watch w = watch();
        // This value survives when script() returns without throwing. Halted has its own handler
        // ahead of the general one, so the prefix tells a halt from a plain failure although both
        // carry the same text.
        std::string ended = "result";
        try {
            testing::runOnLoop(io, script(w, "s", Json::object()));
        } catch (const Halted& halted) {
            ended = std::string("halts: ") + halted.what();
        } catch (const std::exception& failure) {
            ended = std::string("fails: ") + failure.what();
        }
        const std::string expected = cases[i].ends == Ends::result  ? "result"
                                     : cases[i].ends == Ends::halts ? "halts: it broke"
                                                                    : "fails: it broke";
        EXPECT_EQ(ended, expected) << i;
    }
    Watch w = watch();
    try {
        // No fake is registered under this name, so the failure has to come from the lookup and
        // name the script.
        testing::runOnLoop(io, script(w, "nowhere", Json::object()));
        ADD_FAILURE() << "a missing script ran";
    } catch (const std::exception& failure) {
        EXPECT_STREQ(failure.what(), "there is no script called nowhere");
    }
}

TEST_F(WatchSays, ACountTakesItsWholeNumberAndTallyKeepsTheCountsItLacks) {
    Watch w = watch();
    w->status = w->status.copyWith({.queued = 7, .sending = 2, .failed = 1});
    // 3.9 is cut to 3, not rounded to 4. A count given as 0 is still a value and replaces the 1,
    // whereas "sending" is absent and keeps its 2.
    tally(w, ScriptResult::fromJson(Json{{"counts", {{"queued", 3.9}, {"failed", 0}}}}));
    EXPECT_EQ(w->status.queued, 3);
    EXPECT_EQ(w->status.sending, 2);
    EXPECT_EQ(w->status.failed, 0);
    tally(w, ScriptResult::fromJson(Json::object()));
    EXPECT_EQ(w->status.queued, 3);
    const auto counts = ScriptResult::fromJson(Json{{"counts", {{"found", 2}}}});
    EXPECT_EQ(countOf(counts, "found"), 2);
    // Asked for directly, an absent count reads as 0; keeping the old number is what tally() adds.
    EXPECT_EQ(countOf(counts, "other"), 0);
    EXPECT_EQ(whole(2.7), 2);
    // tally() changes the status without reporting it, so a caller that wants the new counts shown
    // has to report them itself.
    EXPECT_TRUE(trace.reports.empty());
}

TEST_F(WatchSays, TheSameNotePostsOnceInHalfAnHourUnlessRepeated) {
    Watch w = watch();
    note(w, "2 conversations to answer\nsecond line");
    // Just the first line of a note is posted and compared, so this one counts as a repeat of the
    // note above although that had a second line.
    note(w, "2 conversations to answer");
    settle();
    EXPECT_EQ(trace.posts, (std::vector<std::string>{"Inbox: 2 conversations to answer"}));
    // The repeat flag gets past the half hour and makes the second post. The same text after a
    // full 30 minutes makes the third, and "(live mode)" has nothing left to say once the phrase
    // is removed, so the total stays at 3.
    note(w, "2 conversations to answer", true);
    clock.advance(std::chrono::minutes(30));
    note(w, "2 conversations to answer");
    note(w, "(live mode)");
    settle();
    EXPECT_EQ(trace.posts.size(), 3u);
}

TEST_F(WatchSays, ATurnAskedForWhileAnotherRunsWaitsOnceAndABlankReplyLeavesNoComment) {
    Json turns = {{"reply", {{"skill", "answering"}, {"brief", "  Answer the new messages. "}, {"comment", true}}},
                  {"tidy", {{"skill", "tidying"}, {"brief", "Tidy up."}}}};
    Watch w = watch(Json{{"turns", turns}});
    turnReplies = {"   ", "tidied"};
    // The first turn takes currentTurn at once, before the loop runs, so the calls after it find
    // the watch busy. Asking twice for "tidy" leaves one pending entry, and a name with no turn in
    // the definition is dropped.
    turn(w, "reply", "Changed conversations: Ann (1).");
    turn(w, "tidy", "first summary");
    turn(w, "tidy", "second summary");
    turn(w, "nothing such", "");
    EXPECT_EQ(w->currentTurn, "reply");
    EXPECT_EQ(w->pendingTurns, (std::vector<std::string>{"tidy"}));
    settle();
    EXPECT_FALSE(w->currentTurn);
    ASSERT_EQ(trace.turns.size(), 1u);
    // The prompt is the trimmed brief, the skill sentence and the summary, with a blank line
    // between them. The single recorded turn also shows that settling does not start the pending
    // "tidy".
    EXPECT_EQ(trace.turns[0], "Answer the new messages.\n\nFollow the \"answering\" skill.\n\nChanged conversations: Ann (1).");
    // The definition asks for a comment, but a reply of spaces alone leaves neither a comment nor
    // a kept text. The turn still counts as done, which is why lastTurn is set below.
    EXPECT_TRUE(trace.comments.empty());
    EXPECT_TRUE(trace.kept.empty());
    EXPECT_TRUE(w->status.lastTurn);
    ASSERT_FALSE(trace.reports.empty());
    EXPECT_EQ(trace.reports.back().state, WatchState::replying);
    EXPECT_EQ(trace.reports.back().detail, "reply");
}

TEST_F(WatchSays, AProbeActsOnChangedRowsWithinTheLimitAndTheHoursPace) {
    auto rows = [](int n) {
        std::vector<WatchRow> out;
        for (int i = 0; i < n; ++i) out.push_back(WatchRow{.tid = std::to_string(i), .name = "n" + std::to_string(i), .text = "t"});
        // This extra row makes rows(n) return n + 1 entries. With no id it must not be taken or
        // counted, even though its text was never seen.
        out.push_back(WatchRow{.name = "no id", .text = "t"});
        return out;
    };
    struct Case {
        Json definition;
        int rows;
        int seen;  // rows already acted on with the same text
        bool full;
        std::size_t taken;
    };
    // Thirty changed rows are cut to the default limit of 25. A full scan takes seen rows as well,
    // up to "top" when that is given, so 0 takes none and 3 takes three. When all 30 are seen and
    // the scan is not full, nothing is left, the row without an id included. Five actions an hour
    // leave room for no row, six for one.
    const std::vector<Case> cases = {
        {Json::object(), 30, 0, false, 25},
        {Json::object(), 30, 30, true, 25},
        {Json::object(), 30, 30, false, 0},
        {Json{{"fullScan", {{"everyMinutes", 5}, {"top", 0}}}}, 10, 10, true, 0},
        {Json{{"fullScan", {{"everyMinutes", 5}, {"top", 3}}}}, 10, 10, true, 3},
        {Json{{"onChange", {{"queueFile", "output/q.json"}, {"recording", "r"}, {"script", "s"}, {"limit", 4}}}}, 10, 0, false, 4},
        {Json{{"pace", {{"actionsPerHour", 5}}}}, 10, 0, false, 0},
        {Json{{"pace", {{"actionsPerHour", 6}}}}, 10, 0, false, 1},
    };
    for (const auto& c : cases) {
        trace = {};
        Watch w = watch(c.definition);
        const auto all = rows(c.rows);
        // The ids and the text "t" match what rows() builds, so these rows count as unchanged.
        for (int i = 0; i < c.seen; ++i) w->seenTexts[std::to_string(i)] = "t";
        EXPECT_EQ(rowsToTake(w, all, c.full).size(), c.taken) << c.definition.dump();
    }
    trace = {};
    Watch paced = watch(Json{{"pace", {{"actionsPerHour", 5}}}});
    EXPECT_TRUE(rowsToTake(paced, rows(2), false).empty());
    ASSERT_EQ(trace.reports.size(), 1u);
    // The number is 2 although rows(2) holds three entries, since the one without an id is not
    // waiting to be read.
    EXPECT_EQ(trace.reports[0].detail, "2 to read, waiting for the hour's pace");
}

TEST_F(WatchSays, ADrainHeldByTheReplyPaceMovesTheNextDrainAtMostTenMinutesAhead) {
    Watch w = watch(Json{{"pace", {{"lockoutHours", 2}}},
                         {"drain", {{"everySeconds", 60}, {"claim", "claim"}, {"recording", "send"}, {"record", "record"}}}});
    // The lockout has to be in the file before drain() runs, as that is what holds it back.
    browser::pace::lockout(clock, w->paceFile, "too fast", *w->paceRules);
    w->status = w->status.copyWith({.queued = 3});
    testing::runOnLoop(io, drain(w));
    // The lockout lasts 2 h, or 7,200,000 ms, but the next drain is set just 600,000 ms ahead. The
    // detail checked below still names the real end of the pause, not this earlier look.
    EXPECT_EQ(w->nextDrainAt, nowMs() + 600'000);
    EXPECT_TRUE(trace.scripts.empty());
    ASSERT_EQ(trace.reports.size(), 1u);
    EXPECT_EQ(trace.reports[0].detail, "3 to send; Facebook said slow down; paused until " +
                                           browser::pace::clock(clock, nowMs() + 7'200'000));
    // Nothing claimed: nothing played, and the watch shows it watches.
    trace = {};
    // This watch has no pace rules, so the lockout still in the shared file does not hold it.
    Watch free = watch(Json{{"drain", {{"everySeconds", 60}, {"claim", "claim"}, {"recording", "send"}, {"record", "record"}, {"limit", 2}}}});
    scriptFakes["claim"] = [](const Json&) { return result(Json{{"counts", {{"claimed", 0}, {"queued", 0}}}}); };
    testing::runOnLoop(io, drain(free));
    // One script means the claim alone ran: with 0 claimed, "record" is not called. The drain's
    // limit reaches the claim as its argument.
    ASSERT_EQ(trace.scripts.size(), 1u);
    EXPECT_EQ(trace.scripts[0].arguments, (Json{{"limit", 2}}));
    EXPECT_EQ(free->status.state, WatchState::watching);
}

TEST_F(WatchSays, PageScriptsAreBareNamesThatStayInTheWatchersFolder) {
    testing::writeFile(data / "watchers/inbox/read.js", "() => []");
    testing::writeFile(data / "secret.js", "() => 'outside'");
    // The link has a bare name and lies in the right folder, yet its target is outside. Refusing
    // it takes a check of the resolved path, not just of the name.
    std::filesystem::create_symlink(data / "secret.js", data / "watchers/inbox/linked.js");
    const std::string folder = data / "watchers/inbox";
    EXPECT_EQ(pageScriptFile(data.str(), "inbox", "read.js"), folder + "/read.js");
    // The first entry leads from watchers/inbox to the secret.js written above, so it is refused
    // for its path and not because the file is missing.
    for (const std::string file : {"../../secret.js", "sub/read.js", "/etc/passwd", "linked.js", "", ".."})
        EXPECT_FALSE(pageScriptFile(data.str(), "inbox", file)) << file;
}

}  // namespace watch_says_test
}  // namespace velka::watcher_host
