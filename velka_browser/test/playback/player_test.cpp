// Playing recordings in a headless Chromium against pages served on 127.0.0.1.

#include "playback/player.hpp"

#include "platform/engine_state.hpp"
#include "base/clock.hpp"
#include "playback/player_parts.hpp"
#include "playback/player_services.hpp"
#include "protocol/hub.hpp"
#include "requests/handlers.hpp"
#include "store/data_root.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "player_chrome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>

namespace velka::browser {
namespace player_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

// The label is built from out.id because id has been moved from by then. It turns up in failure
// sentences, such as (waitFor "the s1").
Step step(std::string id, ActionKind action) {
    Step out;
    out.id = std::move(id);
    out.action = action;
    out.label = "the " + out.id;
    return out;
}

Step waitStep(std::string id, std::int64_t ms) {
    Step out = step(std::move(id), ActionKind::wait);
    out.ms = ms;
    return out;
}

// Inside this namespace the fixture's name hides the player class, so the helpers below have to
// write browser::Player for the real one.
class Player : public testing::PlayerChrome {
protected:
    // An empty path leaves the start address empty, and not the bare origin, for runs that open no
    // page of the test server.
    Recording recording(std::string id, std::string startPath, std::vector<Step> steps) {
        Recording out;
        out.id = std::move(id);
        out.name = "The " + out.id;
        out.startUrl = startPath.empty() ? "" : origin + startPath;
        out.steps = std::move(steps);
        return out;
    }

    // Pictures and run.json for one run share this folder. The tests build the path themselves, so
    // a change to the layout on disk shows up here.
    std::string runFolder(const std::string& recordingId, const std::string& runId) {
        return data + "/recordings/" + recordingId + "/runs/" + runId;
    }
};

// A PNG begins with these eight bytes. A missing or shorter file gives a shorter text and so
// compares unequal.
bool isPng(const std::string& path) { return readFile(path).substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

// Two waits must leave two pictures, two progress reports, a stored record and an output text.
// Afterwards the player must no longer count the run as active.
TEST_F(Player, ARunLeavesItsRecordAndANumberedScreenshotPerStep) {
    std::vector<RunStep> told;
    RunExtras extras;
    extras.onProgress = [&](const RunStep& step) { told.push_back(step); };
    Recording shop = recording("shop", "/shop/a.html", {waitStep("s1", 50), waitStep("s2", 50)});
    // The id is made before the run so the test can work out the folder the run will write to.
    const std::string runId = player.newRunId();
    const RunRecord record = run(player.run(shop, Json{{"city", "york"}}, false, nullptr, runId, extras));

    EXPECT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.runId, runId);
    EXPECT_EQ(record.recordingId, "shop");
    EXPECT_EQ(record.stepsRun, 2);
    // The sign-in copy is tried, and this machine has no personal Chrome to copy from.
    ASSERT_TRUE(record.session);
    EXPECT_EQ(record.session->error, "No cookies found in \"Default\".");
    EXPECT_EQ(record.session->cookies, 0);
    EXPECT_EQ(record.screenshots, (std::vector<std::string>{"001-s1.png", "002-s2.png"}));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].stepId, "s1");
    EXPECT_EQ(told[0].action, "wait");
    EXPECT_EQ(told[0].total, 2);
    // The index counts from 0 while the picture names count from 1, so the second step has index 1
    // and the file 002-s2.png.
    EXPECT_EQ(told[1].index, 1);
    EXPECT_EQ(told[0].screenshot, runFolder("shop", runId) + "/001-s1.png");
    EXPECT_TRUE(isPng(runFolder("shop", runId) + "/001-s1.png"));
    EXPECT_TRUE(isPng(runFolder("shop", runId) + "/002-s2.png"));

    const Json stored = parseJson(readFile(runFolder("shop", runId) + "/run.json"));
    // The stored record keeps the bare file name, although the progress callback was given the
    // full path for the same picture.
    EXPECT_EQ(stored["progress"][0]["screenshot"], "001-s1.png");
    EXPECT_EQ(stored["ok"], true);
    const Json output = parseJson(*record.output);
    // Comparing the whole compact text also pins the order of the keys. The time under "at" is the
    // record's own start time, so the test needs no fixed clock.
    EXPECT_EQ(dumpCompact(output), R"({"recording":"shop","name":"The shop","at":")" + record.startedAt +
                                       R"(","arguments":{"city":"york"},"data":{}})");
    EXPECT_EQ(listRuns(data, "shop").size(), 1u);
    EXPECT_EQ(player.activeRuns(), 0u);
}

// The colour in the middle of a PNG, as red, green and blue, read by drawing it in a page.
asio::awaitable<Json> middleOf(std::string dataUrl, devtools::PagePtr page) {
    // (Built apart: g++ 12 cannot keep a literal or a braced list inside an await.)
    const std::string script =
        "async (source) => { const image = new Image(); image.src = source; await image.decode();"
        " const canvas = document.createElement('canvas'); canvas.width = image.width; canvas.height = image.height;"
        " const context = canvas.getContext('2d'); context.drawImage(image, 0, 0);"
        " return Array.from(context.getImageData(image.width >> 1, image.height >> 1, 1, 1).data.slice(0, 3)); }";
    // The list holds the script's arguments, so the data URL arrives as its "source". The script
    // waits for the picture to decode before drawing it, as the canvas would otherwise have
    // nothing to read, and the shift by one halves width and height in whole pixels.
    const Json arguments = Json::array({dataUrl});
    co_return co_await page->call(script, arguments);
}

// The picture travels inside the address as a data URL, so the page needs no access to the file.
// The browser is borrowed through withPage, so this must run after the recording has let it go.
asio::awaitable<Json> middleColour(std::string path) {
    const std::string dataUrl = screenshotDataUrl(path);
    PageWork work = [dataUrl](devtools::PagePtr page, LeasePtr) { return middleOf(dataUrl, std::move(page)); };
    co_return co_await withPage(work);
}

Step clickOn(std::string id, std::string selector) {
    Step out = step(std::move(id), ActionKind::click);
    out.targets = std::vector<Target>{Target{.kind = TargetKind::css, .value = std::move(selector), .matched = 1}};
    return out;
}

TEST_F(Player, AClickThatLoadsANewPageLeavesAScreenshotOfTheNewPage) {
    // Each page is one colour from edge to edge, so the middle of a picture tells them apart.
    writeFile(folder / "site/walk/list.html",
              "<title>List</title><style>html{background:rgb(255,255,255)}</style><a id=next href=form.html>Next</a>");
    // The form has no method, so the browser sends it with GET, and done.html is looked up next to
    // the form's own page. The second click therefore loads a third page with a third colour.
    writeFile(folder / "site/walk/form.html",
              "<title>Form</title><style>html{background:rgb(0,128,0)}</style>"
              "<form action=done.html><input name=q value=tea><button id=send>Send</button></form>");
    writeFile(folder / "site/walk/done.html", "<title>Done</title><style>html{background:rgb(0,0,192)}</style><p>thanks</p>");
    std::vector<RunStep> told;
    RunExtras extras;
    extras.onProgress = [&](const RunStep& step) { told.push_back(step); };
    Recording walk = recording("walk", "/walk/list.html", {clickOn("c1", "#next"), clickOn("c2", "#send")});
    const RunRecord record = run(player.run(walk, Json::object(), false, nullptr, player.newRunId(), extras));

    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.screenshots, (std::vector<std::string>{"001-c1.png", "002-c2.png"}));
    ASSERT_EQ(told.size(), 2u);
    // These checks stop the test before the optional paths are read below.
    ASSERT_TRUE(told[0].screenshot);
    ASSERT_TRUE(told[1].screenshot);
    EXPECT_EQ(run(middleColour(*told[0].screenshot)), Json::array({0, 128, 0}));  // the form, not the list
    EXPECT_EQ(run(middleColour(*told[1].screenshot)), Json::array({0, 0, 192}));  // what the form led to
}

// The data file and the pictures are real even in a dry run. What is left out is run.json, and
// without it the run does not appear in the list of runs.
TEST_F(Player, ADryRunWritesItsDataFileAndScreenshotsButNoRecord) {
    Recording shop = recording("shop", "/shop/b.html", {waitStep("s1", 10)});
    // The pattern is filled from the arguments and taken relative to the data folder, so "york"
    // gives out/york.json there.
    shop.saveTo = "out/{{city}}.json";
    const std::string runId = player.newRunId();
    const RunRecord record = run(player.run(shop, Json{{"city", "york"}, {"__note", "private"}}, true, nullptr, runId));
    EXPECT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_FALSE(record.error);
    EXPECT_EQ(record.savedTo, data + "/out/york.json");
    const std::string written = readFile(data + "/out/york.json");
    // The file is the output text byte for byte, including the line break at its end.
    EXPECT_EQ(written, *record.output);
    EXPECT_EQ(written.back(), '\n');
    const Json output = parseJson(written);
    EXPECT_EQ(output["arguments"], (Json{{"city", "york"}}));  // "__" arguments stay out
    EXPECT_TRUE(isPng(runFolder("shop", runId) + "/001-s1.png"));
    EXPECT_FALSE(fs::exists(runFolder("shop", runId) + "/run.json"));
    EXPECT_TRUE(listRuns(data, "shop").empty());
}

// Recording and arguments are taken by value so they stay alive in the coroutine's frame while the
// run is suspended. The record is dropped, because the tests that use this look at the failure the
// run throws.
asio::awaitable<void> playWith(browser::Player* player, Recording recording, Json arguments) {
    co_await player->run(recording, arguments, false, nullptr, player->newRunId());
}

// Two kinds of failure are told apart here. A write that fails after the steps leaves ok true and
// puts the reason in error, while a path that leads outside throws before a record exists.
TEST_F(Player, AnUnwritableDataFileLeavesTheRunOkWithTheReason) {
    Recording shop = recording("shop", "", {waitStep("s1", 10)});
    shop.saveTo = "blocked/{{city}}.json";
    // A plain file takes the place of the folder "blocked", so creating anything below it must
    // fail.
    writeFile(data + "/blocked", "a file where the folder should be");
    const RunRecord record = run(player.run(shop, Json{{"city", "york"}}, false, nullptr, player.newRunId()));
    EXPECT_TRUE(record.ok);
    EXPECT_FALSE(record.savedTo);
    ASSERT_TRUE(record.error);
    // Only the beginning is compared, since the rest is the file system's own wording.
    EXPECT_EQ(record.error->rfind("The run finished, but its data could not be written to \"blocked/{{city}}.json\": ", 0), 0u)
        << *record.error;

    // A value that climbs out of the pattern's folder is refused before the run starts.
    const std::pair<std::string, std::string> cases[] = {
        {"../../../outside", "the data folder."},
        {"../velka", "\"blocked\", where this pattern keeps its files."},
    };
    // Starting in "blocked", the first value climbs above the data folder. The second comes out at
    // velka.json directly in the data folder, which is inside it but outside "blocked", so it is
    // refused with the narrower reason.
    for (const auto& [climbing, outside] : cases) {
        EXPECT_EQ(failureOf(playWith(&player, shop, Json{{"city", climbing}})),
                  "Not playing The shop: the file path \"blocked/" + climbing + ".json\" leads outside " + outside);
    }
    EXPECT_FALSE(fs::exists(folder / "outside.json"));
    EXPECT_FALSE(fs::exists(data + "/velka.json"));
}

// The run id comes from the caller here, unlike in playWith.
asio::awaitable<void> playOnly(browser::Player* player, Recording recording, std::string runId) {
    co_await player->run(recording, Json::object(), false, nullptr, runId);
}

// The refusal is thrown and not returned as a failed record, and it quotes the verdict's reason
// between the recording's name and a full stop. It leaves no browser process and no folder for the
// recording.
TEST_F(Player, TheSocialSitesPaceRefusesARunBeforeTheBrowserIsAskedFor) {
    // Replacing the service makes the verdict fixed, so the test needs no history of thirty
    // actions.
    player.services().mayAct = [](const std::string&, const Clock&) { return PaceVerdict{false, "30 actions in the last hour (at most 30)"}; };
    Recording market = recording("market", "", {waitStep("s1", 10)});
    market.startUrl = "https://www.facebook.com/marketplace";
    market.name = "Market";
    const std::string runId = player.newRunId();
    const std::string failure = failureOf(playOnly(&player, market, runId));
    EXPECT_EQ(failure, "Not playing Market: 30 actions in the last hour (at most 30).");
    EXPECT_TRUE(profilePids().empty());  // Chrome was never started
    EXPECT_FALSE(fs::exists(data + "/recordings/market"));
}

// The callback fires after s1 and asks for the stop, so the run meets it in the pause before s2. A
// stop is not a step's failure: the record has the sentence but no failed step, and only s1 is
// counted.
TEST_F(Player, StoppingPlaybackEndsTheRunAtItsNextPause) {
    // The longest pause a step may have; a stop that is looked for ends the run long before it.
    Step slow = waitStep("s2", 10);
    slow.delayMs = 60000;
    Recording shop = recording("shop", "/shop/a.html", {waitStep("s1", 10), slow});
    RunExtras extras;
    std::chrono::steady_clock::time_point stoppedAt;
    extras.onProgress = [&](const RunStep&) {
        stoppedAt = std::chrono::steady_clock::now();
        player.stopPlayback();
    };
    const RunRecord record = run(player.run(shop, Json::object(), false, nullptr, player.newRunId(), extras));
    // Ending takes a second or two; waiting out the pause would take a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 40s);
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.error, "the run was stopped");
    EXPECT_FALSE(record.failedStepId);
    EXPECT_EQ(record.stepsRun, 1);
    EXPECT_EQ(player.activeRuns(), 0u);
}

// The first stop names a run that does not exist and must change nothing, which s2 finishing
// proves. The second names this run and ends it in the pause before s3, so two steps are counted.
TEST_F(Player, StoppingOneRunLeavesTheOthersPlaying) {
    // The longest pause a step may have: only a stop ends the third step soon.
    Step slow = waitStep("s3", 10);
    slow.delayMs = 60000;
    Recording shop = recording("shop", "/shop/a.html", {waitStep("s1", 10), waitStep("s2", 10), slow});
    const std::string runId = player.newRunId();
    RunExtras extras;
    extras.onProgress = [&](const RunStep& step) {
        if (step.stepId == "s1") player.stopRun("another run");
        if (step.stepId == "s2") player.stopRun(runId);
    };
    const RunRecord record = run(player.run(shop, Json::object(), false, nullptr, runId, extras));
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.error, "the run was stopped");
    EXPECT_EQ(record.stepsRun, 2);
    EXPECT_EQ(player.activeRuns(), 0u);
}

// The error is the step's own sentence, a blank line and then the reload note. The step still gets
// a progress entry and a picture although it failed.
TEST_F(Player, AStepThatFailsWhileThePageReloadsCarriesTheReloadNote) {
    writeFile(folder / "site/reload.html",
              "<title>R</title><p>reloads every second</p><script>"
              "setTimeout(() => location.reload(), 1000);</script>");
    // The page reloads every second, so a step that waits three seconds sees a reload however
    // late a busy machine starts it.
    Step waitFor = step("s1", ActionKind::waitFor);
    // No element on the page has this id, so the step is bound to run out its 3000 ms and at least
    // one reload falls inside that time.
    waitFor.targets = std::vector<Target>{Target{.kind = TargetKind::id, .value = "#never", .matched = 1}};
    waitFor.ms = 3000;
    Recording shop = recording("shop", "/reload.html", {waitFor});
    const RunRecord record = run(player.run(shop, Json::object(), false, nullptr, player.newRunId()));
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.failedStepId, "s1");
    ASSERT_TRUE(record.error);
    EXPECT_EQ(*record.error,
              "step s1 (waitFor \"the s1\"): Timeout 3000ms exceeded waiting for #never to be visible\n\nThe page reloaded while "
              "this step was running, so whatever the step before it opened was closed by that. Leaving more time after the "
              "step before this one is usually what fixes it.");
    ASSERT_TRUE(record.progress);
    ASSERT_EQ(record.progress->size(), 1u);
    EXPECT_FALSE((*record.progress)[0].ok);
    EXPECT_EQ(record.screenshots, (std::vector<std::string>{"001-s1.png"}));
}

// The condition is tested after the step has finished, so s1 is reported twice: first as done,
// then as failed and without a picture. Inside a repeat the same condition would merely end the
// pass; here there is no pass to skip, so the run ends and s2 does not start.
TEST_F(Player, AConditionThatFailsOutsideARepeatFailsItsStepAfterTellingItDone) {
    Step checked = waitStep("s1", 10);
    // The run gets no arguments, so "city" has no value and the condition that it be present
    // cannot hold.
    checked.continueIf = std::vector<Condition>{Condition{.value = "{{city}}", .is = ConditionKind::present}};
    Recording shop = recording("shop", "/shop/a.html", {checked, waitStep("s2", 10)});
    const RunRecord record = run(player.run(shop, Json::object(), false, nullptr, player.newRunId()));
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.failedStepId, "s1");
    ASSERT_TRUE(record.progress);
    ASSERT_EQ(record.progress->size(), 2u);
    EXPECT_TRUE((*record.progress)[0].ok);
    EXPECT_FALSE((*record.progress)[1].ok);
    EXPECT_FALSE((*record.progress)[1].screenshot);
    ASSERT_TRUE(record.error);
    EXPECT_EQ(record.error->rfind("step s1 (wait \"the s1\"): a condition did not hold outside a repeat: ", 0), 0u) << *record.error;
}

// The sign-in pages: "/app/" sends a visitor without the cookie to "/login/?next=x", whose
// password box signs them in by itself after a few seconds when "auto" is in its address.
void writeSignInSite(const testing::TempFolder& folder) {
    // The part after # stays in the browser and is not sent to the server, so the page's own
    // script has to read it. "/app/#auto" becomes "/login/?next=x&auto=1", and plain "/app/" gets
    // no auto and stays at the login.
    writeFile(folder / "site/app/index.html",
              "<title>App</title><p>inside</p><script>"
              "if (!document.cookie.includes('signed=1')) location.replace('/login/?next=x' + (location.hash ? '&auto=1' : ''));"
              "</script>");
    // The cookie is set for the whole site with path=/. Without that it would belong to /login/
    // alone, and /app/ would send the visitor straight back.
    writeFile(folder / "site/login/index.html",
              "<title>Login</title><form><input type=password name=pw><button>Go</button></form><script>"
              "if (location.search.includes('auto=1')) setTimeout(() => { document.cookie = 'signed=1; path=/';"
              " location.replace('/app/'); }, 3000);</script>");
}

// The login page clears itself after about 3 seconds, but the run goes on only after several clear
// checks in a row, hence the lower bound of 12 seconds. The start address is then opened again
// with the cookie in place, and the single step runs there.
TEST_F(Player, ASignInPageRaisesTheAskAndTheRunStartsAgainOnceItClears) {
    writeSignInSite(folder);
    std::vector<Event> asks;
    // A listener on this topic counts as somebody watching. Without one the run would fail at the
    // login page instead of waiting.
    const Unsubscribe unsubscribe =
        parts.hub().subscribe({std::string(kNeedsPersonTopic)}, [&](const Event& event) { asks.push_back(event); });
    std::vector<RunStep> told;
    RunExtras extras;
    extras.onProgress = [&](const RunStep& step) { told.push_back(step); };
    Recording app = recording("app", "/app/#auto", {waitStep("s1", 10)});
    const auto started = std::chrono::steady_clock::now();
    const RunRecord record = run(player.run(app, Json::object(), false, nullptr, player.newRunId(), extras));
    unsubscribe();

    EXPECT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 12s);  // four clear checks three seconds apart
    // The login page is looked at again and again, yet the person is asked just once.
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].payload["recordingId"], "app");
    EXPECT_EQ(asks[0].payload["message"],
              "127.0.0.1 is asking for a login. Sign in in the browser that is open and I will carry on from here.");
    EXPECT_EQ(asks[0].payload["screenshot"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    // The picture of the login page takes number 001, ahead of the pictures of the steps.
    EXPECT_EQ(record.screenshots.front(), "001-sign-in.png");
    ASSERT_EQ(told.size(), 1u);  // the step ran once, in the second attempt
    EXPECT_EQ(record.stepsRun, 1);
    // The run carried on because the page cleared, with no answer given. This one comes after the
    // run is over.
    player.asks().personDone(asks[0].payload["askId"].get<std::string>());
}

// With no listener and no asker the run gives up at once and does not wait for a login. "/app/"
// without the hash makes sure the page does not clear by itself.
TEST_F(Player, ASignInPageWithNobodyWatchingFailsTheRun) {
    writeSignInSite(folder);
    // The test means nothing if something else already listens, so this is checked first.
    ASSERT_EQ(parts.hub().watching(kNeedsPersonTopic), 0);
    Recording app = recording("app", "/app/", {waitStep("s1", 10)});
    const RunRecord record = run(player.run(app, Json::object(), false, nullptr, player.newRunId()));
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.error,
              "127.0.0.1 is asking for a login and nobody was watching this run. Sign in once in the board's browser and it "
              "will stay signed in.");
    // The login page is met on opening the start address, before the first step.
    EXPECT_EQ(record.stepsRun, 0);
}

// Moves the process's clock a minute on every 20 ms once the person has been asked.
asio::awaitable<void> hurryClock(ManualClock* clock, bool* asked, bool* finished) {
    // The timer runs on real time and not on the manual clock, so the ticks keep coming however
    // far that clock is moved.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!*finished) {
        timer.expires_after(20ms);
        co_await timer.async_wait(asio::use_awaitable);
        // Until the ask the manual clock follows the real one, so starting the browser and loading
        // the page see ordinary time. After it each tick is a minute, and twenty minutes pass in
        // 20 ticks, or about 0.4 seconds.
        if (*asked) clock->advance(std::chrono::minutes(1));
        else clock->set(Instant(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())));
    }
}

// This asker notes the call and returns at once, so the run is left with watching the page, which
// does not clear.
asio::awaitable<void> noteAsk(bool* asked) {
    *asked = true;
    co_return;
}

// The flag is set in the same coroutine as the run, so the clock loop stops at its next tick once
// the record is there. The record is kept in a variable so the flag can be set before it is
// returned.
asio::awaitable<RunRecord> playThenFinish(browser::Player* player, Recording recording, AskPerson ask, bool* finished) {
    RunRecord record = co_await player->run(recording, Json::object(), false, ask, player->newRunId());
    *finished = true;
    co_return record;
}

// Nobody listens to the hub here, but an asker is passed to the run, so it waits for the login
// instead of failing at once. The limit is measured on the replaced clock, which is why twenty
// minutes fit into a short test.
TEST_F(Player, ASignInPageThatStaysTwentyMinutesFailsTheRun) {
    writeSignInSite(folder);
    ManualClock clock(Instant(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())));
    // The result is held to the end of the test to keep the replaced clock in use. It is declared
    // after the clock and so destroyed before it, and nothing is left reading a clock that is
    // gone.
    const auto reading = environment.readClock(clock);
    bool asked = false;
    bool finished = false;
    // The clock loop is put on the io context before the run, so it is already ticking when the
    // ask comes. Both flags live in the test and are shared by pointer; one loop drives both
    // coroutines, so no lock is needed.
    asio::co_spawn(io, hurryClock(&clock, &asked, &finished), asio::detached);
    AskPerson ask = [&asked](std::string, std::optional<std::string>) { return noteAsk(&asked); };
    Recording app = recording("app", "/app/", {waitStep("s1", 10)});
    const auto started = std::chrono::steady_clock::now();
    const RunRecord record = run(playThenFinish(&player, app, ask, &finished));
    EXPECT_TRUE(asked);
    EXPECT_FALSE(record.ok);
    EXPECT_EQ(record.error, "127.0.0.1 was still asking for a login after 20 minutes.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 120s);  // far from twenty real minutes
}

}  // namespace player_test
}  // namespace velka::browser
