// The recorder's session in a headless Chromium on a loopback site: real input sent over the
// DevTools Protocol becomes steps with screenshots, stop writes the recording and its page
// file, and pause, cancel, closing the tab and one-step recording behave as the person sees.

#include "recorder/recorder.hpp"
#include "browser_parts.hpp"
#include "store/board_store.hpp"

#include "platform/engine_state.hpp"
#include "engine_chrome.hpp"
#include "playback/recording_store.hpp"
#include "recorder/recorder_session.hpp"
#include "requests/handlers.hpp"
#include "store/data_root.hpp"

#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "fake_browser.hpp"
#include "real_chrome.hpp"
#include "recorded_page.hpp"

#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace velka::browser {
namespace recorder_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::writeFile;

// The Go button leaves a visible trace that shows whether a click got through. The Load button
// fetches four answers strictly one after another and changes the title last, so the title tells
// that all of them have arrived. One link stays in the tab and the other opens a new one.
constexpr const char* kFormPage = R"(<title>Form</title>
<input id="q" name="q" placeholder="Search for"> <button id="go">Go</button>
<a id="next" href="/shop/a.html">Next page</a> <a id="popup" href="/shop/b.html" target="_blank">Open aside</a>
<button id="load">Load</button>
<p id="out">Nothing yet</p>
<script>
  document.getElementById('go').addEventListener('click', () => { document.getElementById('out').textContent = 'went'; });
  document.getElementById('load').addEventListener('click', async () => {
    for (const address of ['/big.json', '/exact.json', '/small.json', '/form.html']) await fetch(address).then((r) => r.text());
    document.title = 'loaded';
  });
</script>)";

// Everything the recorder told, in order.
struct Heard {
    // What the session's own listener received; the list below it holds what was published on the
    // board's hub. A test compares the two as whole lists, so both keep the order of arrival.
    std::vector<Json> told;
    std::vector<Json> published;
    std::size_t count(const std::string& kind) const {
        return static_cast<std::size_t>(std::count_if(told.begin(), told.end(), [&](const Json& e) { return e["kind"] == kind; }));
    }
};

// Gives one short text per step, such as "click Go", so that a whole session can be compared in a
// single line.
std::vector<std::string> actionsOf(const std::vector<Step>& steps) {
    std::vector<std::string> out;
    for (const auto& step : steps) out.push_back(std::string(jsonText(step.action)) + " " + step.label);
    return out;
}

// Waits until `test` holds, looking every 20 ms, under the events' deadline. A test that
// captures is built as a named function first: g++ 12 destroys a lambda made inside an awaited
// call twice.
// The recorder the running test made: the helpers below, and the conditions they wait on,
// act on it. Each test makes its own and ends it before its loop and its Chrome go.
recorder::Recorder* made = nullptr;
// Needs a living OwnRecorder, since the pointer is null outside its lifetime.
recorder::Recorder& theRecorder() { return *made; }

struct OwnRecorder {
    // The pointer refers to the member, so this object must stay where it was built. Only one may
    // exist at a time, because a second would take over the pointer and clear it when it ends.
    explicit OwnRecorder(browser::BrowserBoard board) : recorder(board) { made = &recorder; }
    ~OwnRecorder() { made = nullptr; }
    recorder::Recorder recorder;
};

asio::awaitable<void> until(std::function<bool()> test, std::string what) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventDeadline;
    // The condition is looked at before the first pause, so one that already holds costs no time.
    // Each pause gives the loop back, which lets the recorder's own work go on in the meantime.
    while (!test()) {
        // The text names what was awaited, as the exception alone would not tell which wait ran
        // out.
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("never happened: " + what);
        co_await testing::pauseFor(20ms);
    }
}

// The page's address; empty when the page closed meanwhile.
asio::awaitable<std::string> addressOf(devtools::PagePtr page) {
    try {
        co_return co_await page->url();
    } catch (const devtools::DevToolsError&) {
        co_return "";
    }
}

using testing::recordedTab;

asio::awaitable<bool> tabOpen(std::string address) {
    const auto pages = co_await openPages();
    for (const auto& page : pages) {
        // A tab that closes between the listing and this question gives an empty address, which
        // matches no address asked for here.
        const std::string shown = co_await addressOf(page);
        if (shown == address) co_return true;
    }
    co_return false;
}

// Whether the tab showing `address` is gone within the deadline: closing a target is
// asynchronous in the browser, so its listing may show it a moment longer.
asio::awaitable<bool> tabGone(std::string address) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventDeadline;
    while (co_await tabOpen(address)) {
        // Gives false instead of throwing, so the caller reports it as a failed expectation.
        if (std::chrono::steady_clock::now() > deadline) co_return false;
        co_await testing::pauseFor(50ms);
    }
    co_return true;
}

bool hasStep(const std::string& action, const std::string& label) {
    // A copy of the steps is taken first, so both iterators belong to the same list.
    const auto steps = theRecorder().recordingState().steps;
    return std::any_of(steps.begin(), steps.end(), [&](const Step& s) { return jsonText(s.action) == action && s.label == label; });
}

// Inside this namespace the bare name Recorder means this fixture, which is why the class under
// test is written recorder::Recorder throughout.
class Recorder : public testing::RealChrome {
protected:
    void SetUp() override {
        // The parts come first because the recorder is built on the board made from them. TearDown
        // lets them go in the opposite order.
        parts.emplace(folder / "data", boardClock);
        own.emplace(testing::browserBoardOf(*parts));
        RealChrome::SetUp();
        // The base class may skip the test. Site files and the subscription are then not made, and
        // TearDown looks at the same flag before it touches the loop.
        if (IsSkipped()) return;
        writeFile(folder / "site/form.html", kFormPage);
        // With its quotes this answer is 500000 characters long and the next one exactly 400000,
        // so they lie on either side of the limit for kept bodies.
        writeFile(folder / "site/big.json", "\"" + std::string(499998, 'b') + "\"");
        writeFile(folder / "site/exact.json", "\"" + std::string(399998, 'e') + "\"");
        writeFile(folder / "site/small.json", R"({"price": 3})");
        form = origin + "/form.html";
        unsubscribe = parts->hub().subscribe({kRecordedTopic}, [this](const Event& e) { heard.published.push_back(e.payload); });
    }

    void TearDown() override {
        // Still empty when SetUp left early, and calling an empty function would throw.
        if (unsubscribe) unsubscribe();
        // A session a failed test left running goes before the loop its timers belong to.
        if (!IsSkipped()) run(theRecorder().cancel());
        // The recorder works on a board that belongs to the parts, so it has to go before them.
        own.reset();
        parts.reset();
        RealChrome::TearDown();
    }

    RecorderListener listener() {
        // The lambda writes into the fixture, so no session may outlast it; the cancel in TearDown
        // sees to that.
        return [this](const RecorderEvent& event) { heard.told.push_back(event.toJson()); };
    }

    std::string recordingFolder(const std::string& id) { return folder / ("data/recordings/" + id); }

    std::string form;
    Heard heard;
    Unsubscribe unsubscribe;
    // The clock the board hands its recorder: the machine's, unless a test has it read its own.
    testing::FollowingClock boardClock;
    // Declared after the clock it is given, so that the clock is destroyed later than the parts.
    std::optional<testing::BoardParts> parts;
    std::optional<OwnRecorder> own;
};

// These four drop the results, so that failureOf can take any of the calls as the same kind of
// coroutine and give the message it failed with.
asio::awaitable<void> stopOnly() { co_await theRecorder().stop(); }
asio::awaitable<void> startAgain() { co_await theRecorder().start("Again", "", nullptr, std::nullopt, ""); }
asio::awaitable<void> pauseOnly() { co_await theRecorder().pause(); }
asio::awaitable<void> oneStepOnly() { co_await theRecorder().recordOneStep(""); }

// A saved recording with its own description, outputs, calling and one reading.
Recording keptRecording(const std::string& dataFolder) {
    // Fills the fields a re-recording must carry over, and also a parameter, which it must not.
    // The single extract step is the reading that later turns up under `kept`.
    Recording kept = emptyRecording("kept", "Kept one");
    kept.description = "reads prices";
    kept.saveTo = "{date}.json";
    kept.filesTo = "files";
    kept.calling = "checks the price";
    kept.params = {RecordingParam{.name = "city"}};
    Step reading;
    reading.id = "s1";
    reading.action = ActionKind::extract;
    reading.into = "prices";
    reading.fields = std::vector<ExtractField>{ExtractField{.name = "price"}};
    kept.steps = {reading};
    // Gives back the recording as it was saved, so that later comparisons are made with the stored
    // form and not with the one built here.
    return saveRecording(dataFolder, kept);
}

asio::awaitable<void> typeAndClick(std::string form) {
    const auto tab = co_await recordedTab(form);
    // No input is sent before the opening navigation has become a step; otherwise the first click
    // could come ahead of it and change the order of the steps.
    co_await until([] { return hasStep("navigate", theRecorder().recordingState().startUrl); }, "the first navigation");
    co_await testing::click(tab, "#q");
    co_await testing::typeText(tab, "shoes");
    co_await testing::click(tab, "#go");
    // Steps appear some time after the input that causes them, so stopping right after the click
    // could miss the last one. The typing step is labelled with the field's placeholder.
    co_await until([] { return hasStep("type", "Search for") && hasStep("click", "Go"); }, "typing and a click");
}

TEST_F(Recorder, AnAddressTypingAndAClickBecomeStepsWithScreenshotsAndStopSavesTheRecordingAndItsPage) {
    // The id is derived from the name: "My Shop" becomes "my_shop". The last argument has blanks
    // around it and a line break at its end, and the saved recording must hold it trimmed.
    const RecordingState started = run(theRecorder().start("My Shop", form, listener(), std::nullopt, "  the price \n"));
    EXPECT_TRUE(started.recording);
    EXPECT_EQ(started.recordingId, "my_shop");
    EXPECT_EQ(started.startUrl, form);
    // Both refusals must leave the running session alone, which the unchanged id below confirms.
    EXPECT_EQ(failureOf(startAgain()), "A recording is already running.");
    EXPECT_EQ(failureOf(oneStepOnly()), "Stop the recording first.");
    EXPECT_EQ(theRecorder().recordingState().recordingId, "my_shop");
    run(typeAndClick(form));

    const Recording saved = run(theRecorder().stop());
    EXPECT_FALSE(theRecorder().recordingState().recording);
    // At least the navigation, the click into the field, the typing and the click on Go. Stopping
    // the test here keeps the access to the first step valid.
    ASSERT_GE(saved.steps.size(), 4u);
    EXPECT_EQ(saved.steps[0].id, "s1");
    EXPECT_EQ(saved.steps[0].action, ActionKind::navigate);
    EXPECT_EQ(saved.steps[0].urlTo, (ValueSource{.value = form}));
    EXPECT_EQ(saved.readBack, "the price");
    // Looked up by action because the click into the field comes before it, which makes its index
    // a poor guide.
    const auto typed = std::find_if(saved.steps.begin(), saved.steps.end(), [](const Step& s) { return s.action == ActionKind::type; });
    ASSERT_NE(typed, saved.steps.end());
    EXPECT_EQ(typed->text, (ValueSource{.value = "shoes"}));
    for (const auto& step : saved.steps) {
        ASSERT_TRUE(step.screenshot) << step.id;
        EXPECT_EQ(*step.screenshot, "screenshots/" + step.id + ".png");
        // A PNG file starts with one byte that is no letter, followed by "PNG", so the three
        // characters from index 1 show the format.
        EXPECT_EQ(readFile(screenshotPath(folder / "data", "my_shop", *step.screenshot)).substr(1, 3), "PNG") << step.id;
    }
    EXPECT_EQ(loadRecording(folder / "data", "my_shop"), saved);
    EXPECT_EQ(saved.version, 1);
    const auto page = loadPageSeen(folder / "data", "my_shop");
    ASSERT_TRUE(page);
    // The paragraph reads "went" only after the click on Go, so finding it shows that the page was
    // taken at the end of the session rather than at its start.
    EXPECT_NE(PageSeen::fromJson(*page).text.find("went"), std::string::npos);
    EXPECT_NE(PageSeen::fromJson(*page).shape, "");

    // A second stop gives the same recording without saving or telling again.
    EXPECT_EQ(run(theRecorder().stop()), saved);
    EXPECT_EQ(heard.count("stopped"), 1u);
    EXPECT_EQ(heard.count("step"), saved.steps.size());
    // The listener and the hub must have had the same events in the same order, including the
    // final one that carries the whole recording.
    EXPECT_EQ(heard.told, heard.published);
    EXPECT_EQ(heard.told.back()["recording"], saved.toJson());
    EXPECT_EQ(heard.told.back()["discarded"], false);
    // The page's text can still be asked for after a stop; the tests for closing and cancelling
    // expect it to be empty.
    EXPECT_NE(run(theRecorder().pageText()).find("went"), std::string::npos);
}

asio::awaitable<void> pauseClickResumeClick(std::string form) {
    const auto tab = co_await recordedTab(form);
    co_await until([] { return !theRecorder().recordingState().steps.empty(); }, "the first navigation");
    // The state given back and the one asked for afterwards must agree, so a pause is in force by
    // the time the call returns.
    const RecordingState paused = co_await theRecorder().pause();
    EXPECT_TRUE(paused.paused);
    EXPECT_TRUE(theRecorder().recordingState().paused);
    co_await testing::click(tab, "#go");
    // The page reacts to the click although the recorder must not. Waiting for it also makes sure
    // the click is over before recording resumes.
    co_await testing::untilTrue(tab, "document.getElementById('out').textContent === 'went'");
    const RecordingState resumed = co_await theRecorder().resume();
    EXPECT_FALSE(resumed.paused);
    co_await testing::click(tab, "#q");
    co_await until([] { return hasStep("click", "Search for"); }, "the click after resuming");
}

TEST_F(Recorder, WhilePausedNothingIsAdded) {
    run(theRecorder().start("Paused", form, listener(), std::nullopt, ""));
    run(pauseClickResumeClick(form));
    const auto steps = run(theRecorder().stop()).steps;
    // The click on Go is missing, while the click on the search field after resuming is there.
    EXPECT_EQ(actionsOf(steps), (std::vector<std::string>{"navigate " + form, "click Search for"}));
    // Resuming is told as an event of the same kind, so one pause and one resume count two.
    EXPECT_EQ(heard.count("paused"), 2u);
}

asio::awaitable<void> followALinkThenClick(std::string form, std::string next) {
    const auto tab = co_await recordedTab(form);
    co_await until([] { return !theRecorder().recordingState().steps.empty(); }, "the first navigation");
    co_await testing::click(tab, "#next");
    // Waits for the tab by its new address, so that the next click cannot land on the page being
    // left.
    const auto nextTab = co_await recordedTab(next);
    co_await testing::click(nextTab, "p");
    co_await until([] { return hasStep("click", "shop a"); }, "the click on the next page");
}

TEST_F(Recorder, ALinkClickAndTheLoadItCausesGiveNoNavigationStep) {
    run(theRecorder().start("Links", form, listener(), std::nullopt, ""));
    const std::string next = origin + "/shop/a.html";
    run(followALinkThenClick(form, next));
    const auto steps = run(theRecorder().stop()).steps;
    // The click on the link already stands for the load it causes. A navigation step beside it
    // would open the address a second time when the steps are played.
    EXPECT_EQ(actionsOf(steps), (std::vector<std::string>{"navigate " + form, "click Next page", "click shop a"}));
    // Every navigation is told, whether or not it became a step.
    EXPECT_TRUE(std::any_of(heard.told.begin(), heard.told.end(), [&](const Json& e) { return e["kind"] == "navigated" && e["url"] == next; }));
}

asio::awaitable<void> actInAPopup(std::string form, std::string aside) {
    const auto tab = co_await recordedTab(form);
    co_await until([] { return !theRecorder().recordingState().steps.empty(); }, "the first navigation");
    co_await testing::click(tab, "#popup");
    // The popup is a new tab of its own and is found by its address; its click must reach the same
    // session as the clicks in the first tab.
    const auto popup = co_await recordedTab(aside);
    co_await testing::click(popup, "p");
    co_await until([] { return hasStep("click", "shop b"); }, "the click in the popup");
}

TEST_F(Recorder, APopupOpenedFromTheTabIsRecordedToo) {
    run(theRecorder().start("Popups", form, listener(), std::nullopt, ""));
    run(actInAPopup(form, origin + "/shop/b.html"));
    const auto steps = run(theRecorder().stop()).steps;
    EXPECT_EQ(actionsOf(steps), (std::vector<std::string>{"navigate " + form, "click Open aside", "click shop b"}));
    // Each step notes the address of the tab it was made in, which here is the popup's and not the
    // form's.
    EXPECT_EQ(steps.back().url, origin + "/shop/b.html");
}

// `bound` holds the target ids of the tabs that carry the recorder's binding. It can empty a
// little after a session ends, so the tests wait for this instead of checking it once.
bool noTabBound() { return theRecorder().own().bound.empty(); }

asio::awaitable<void> closeTheTab(std::string form, const Heard* heard) {
    const auto tab = co_await recordedTab(form);
    co_await until([] { return !theRecorder().recordingState().steps.empty(); }, "the first navigation");
    // Exactly one id, so that the wait for an empty set at the end is about this tab alone.
    EXPECT_EQ(theRecorder().own().bound, (std::set<std::string>{tab->targetId()}));
    co_await tab->close();
    std::function<bool()> stopped = [heard] { return heard->count("stopped") > 0; };
    co_await until(std::move(stopped), "the session to stop");
    // The closed tab no longer counts among those carrying the binding.
    co_await until(noTabBound, "the closed tab's entry to go");
}

TEST_F(Recorder, ClosingTheRecordedTabStopsOnce) {
    run(theRecorder().start("Closed", form, listener(), std::nullopt, ""));
    // Closing the only recorded tab ends and saves the session without a call to stop.
    run(closeTheTab(form, &heard));
    // The tab was gone before its text could be taken, so there is none to give.
    EXPECT_EQ(run(theRecorder().pageText()), "");
    // The session is already over, so this only hands back what was saved; the count of one below
    // shows that nothing is told a second time.
    const Recording saved = run(theRecorder().stop());
    EXPECT_EQ(loadRecording(folder / "data", "closed"), saved);
    EXPECT_EQ(actionsOf(saved.steps), (std::vector<std::string>{"navigate " + form}));
    EXPECT_EQ(heard.count("stopped"), 1u);
}

bool firstStepHasItsScreenshot() {
    // A step is listed before its picture is taken, so having a first step is not enough; its
    // screenshot field has to be set as well.
    const auto steps = theRecorder().recordingState().steps;
    return !steps.empty() && steps[0].screenshot.has_value();
}

asio::awaitable<void> firstScreenshot() { co_await until(firstStepHasItsScreenshot, "the first screenshot"); }

TEST_F(Recorder, CancelLeavesNoNewFolderAndLeavesARerecordedOneAsItWas) {
    run(theRecorder().start("Fresh", form, listener(), std::nullopt, ""));
    // Cancelling only after a picture exists makes the check meaningful, as there is then
    // something in the folder to clear away.
    run(firstScreenshot());
    run(theRecorder().cancel());
    EXPECT_FALSE(fs::exists(recordingFolder("fresh")));
    // After a cancel there is no last recording to hand back, unlike after a stop, where stopping
    // again gives the same one.
    EXPECT_EQ(failureOf(stopOnly()), "Nothing is being recorded.");
    EXPECT_EQ(heard.told.back()["discarded"], true);
    EXPECT_EQ(run(theRecorder().pageText()), "");
    EXPECT_TRUE(theRecorder().capturedResponses().empty());

    // A saved recording with a picture of its first step, which a re-recording's own first
    // step (s1 again) must not replace unless it is saved.
    Recording kept = keptRecording(folder / "data");
    kept.steps[0].screenshot = "screenshots/s1.png";
    kept = saveRecording(folder / "data", kept);
    // Plain words instead of an image, so that any PNG written over them is noticed.
    writeFile(recordingFolder("kept") + "/screenshots/s1.png", "the saved picture");
    const std::string before = readFile(recordingFolder("kept") + "/recording.json");
    // A previous recording is given, so its id and name are used and the name passed here is not.
    const RecordingState again = run(theRecorder().start("Ignored", form, listener(), loadRecording(folder / "data", "kept"), ""));
    EXPECT_EQ(again.recordingId, "kept");
    EXPECT_EQ(again.name, "Kept one");
    // The old readings are put into the folder as soon as the session starts, before anything has
    // been saved.
    EXPECT_EQ(parseJson(readFile(recordingFolder("kept") + "/carried-reading.json")), listJson(readingOf(kept)));
    // By now the new session has a picture for its own s1, the very name the saved one uses. It is
    // kept in a pending folder, so the cancel can drop it without touching the saved picture.
    run(firstScreenshot());
    run(theRecorder().cancel());
    EXPECT_EQ(readFile(recordingFolder("kept") + "/recording.json"), before);
    // Compared as a flag: a replaced picture is kilobytes of PNG that would fill the report.
    EXPECT_TRUE(readFile(recordingFolder("kept") + "/screenshots/s1.png") == "the saved picture") << "the saved picture was replaced";
    EXPECT_FALSE(fs::exists(recordingFolder("kept") + "/" + kPendingShotsFolder));

    // A re-recording that is stopped and saved replaces the pictures, as its steps name them.
    run(theRecorder().start("Ignored", form, listener(), loadRecording(folder / "data", "kept"), ""));
    run(firstScreenshot());
    const Recording saved = run(theRecorder().stop());
    ASSERT_FALSE(saved.steps.empty());
    EXPECT_EQ(saved.steps[0].screenshot, "screenshots/s1.png");
    EXPECT_EQ(loadRecording(folder / "data", "kept"), saved);
    // The words written earlier are gone, so the picture was moved into place by the stop, and the
    // pending folder must have gone with it.
    EXPECT_EQ(readFile(recordingFolder("kept") + "/screenshots/s1.png").substr(1, 3), "PNG");
    EXPECT_FALSE(fs::exists(recordingFolder("kept") + "/" + kPendingShotsFolder));
}

TEST_F(Recorder, ARerecordingKeepsTheRecordingsOwnFieldsAndCarriesItsReadings) {
    const Recording kept = keptRecording(folder / "data");
    run(theRecorder().start("Ignored", "", listener(), kept, ""));
    const Recording saved = run(theRecorder().stop());
    EXPECT_EQ(saved.id, "kept");
    EXPECT_EQ(saved.name, "Kept one");
    EXPECT_EQ(saved.description, "reads prices");
    EXPECT_EQ(saved.saveTo, "{date}.json");
    EXPECT_EQ(saved.filesTo, "files");
    EXPECT_EQ(saved.calling, "checks the price");
    // The extract step of the old recording is kept here, apart from the new steps, while the old
    // parameters are not taken over.
    EXPECT_EQ(saved.kept, readingOf(kept));
    EXPECT_TRUE(saved.params.empty());
    EXPECT_TRUE(saved.steps.empty());  // no start address: nothing opened, no first navigation
    EXPECT_EQ(saved.startUrl, "");
}

TEST_F(Recorder, AStartAddressThatWillNotOpenIsOneProblemAndTheRecordingGoesOn) {
    // Nothing answers at this port, so the browser shows its own error page, and the test needs no
    // network outside the machine.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::reservedPort()) + "/";
    const RecordingState started = run(theRecorder().start("Nowhere", nowhere, listener(), std::nullopt, ""));
    EXPECT_TRUE(started.recording);
    // Counted before the message is looked up, so the iterator below is known to point at an
    // event.
    ASSERT_EQ(heard.count("problem"), 1u);
    const auto problem = std::find_if(heard.told.begin(), heard.told.end(), [](const Json& e) { return e["kind"] == "problem"; });
    EXPECT_EQ((*problem)["message"],
              nowhere + " would not open — the browser is showing an error page rather than the site. Check the connection, then "
                        "throw this recording away and start again; anything recorded from here will begin in the wrong place.");
    // An address that fails to open does not end the session. Only the cancel does, and it gives
    // the single "stopped" event.
    EXPECT_TRUE(theRecorder().recordingState().recording);
    run(theRecorder().cancel());
    EXPECT_FALSE(theRecorder().recordingState().recording);
    EXPECT_EQ(heard.count("stopped"), 1u);
}

asio::awaitable<void> loadTheAnswers(std::string form) {
    const auto tab = co_await recordedTab(form);
    co_await until([] { return !theRecorder().recordingState().steps.empty(); }, "the first navigation");
    co_await testing::click(tab, "#load");
    co_await testing::untilTrue(tab, "document.title === 'loaded'");
    // The title changes when the page has its answers, but the recorder fetches the bodies on its
    // own and may finish later, hence a second wait.
    co_await until([] { return theRecorder().capturedResponses().size() >= 2; }, "two kept answers");
}

TEST_F(Recorder, FetchedJsonAnswersAreKeptWithinTheirLimitsAndOutliveAStopButNotACancel) {
    run(theRecorder().start("Answers", form, listener(), std::nullopt, ""));
    run(loadTheAnswers(form));
    const auto kept = theRecorder().capturedResponses();
    // Four answers were fetched. The one of 500000 characters is over the limit and the HTML page
    // is no JSON, which leaves two in the order they were fetched.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].url, origin + "/exact.json");
    // The body is kept parsed, so the two quotes that brought it to 400000 characters are no
    // longer part of it.
    EXPECT_EQ(kept[0].body, Json(std::string(399998, 'e')));
    EXPECT_EQ(kept[1].url, origin + "/small.json");
    EXPECT_EQ(kept[1].body, parseJson(R"({"price": 3})"));
    EXPECT_FALSE(kept[1].afterStepId.empty());
    EXPECT_EQ(theRecorder().recordingState().responses, kept);
    run(theRecorder().stop());
    EXPECT_EQ(theRecorder().capturedResponses(), kept);

    // A session without a start address is enough here: cancelling it must also clear the answers
    // that the earlier stop had left.
    run(theRecorder().start("Then cancelled", "", listener(), std::nullopt, ""));
    run(theRecorder().cancel());
    EXPECT_TRUE(theRecorder().capturedResponses().empty());
}

// Runs `recordOneStep` beside `drive`, which acts in its tab; gives the step or the failure.
struct OneStepOutcome {
    // Set only when a step came back, so an empty step and a filled failure go together.
    std::optional<Step> step;
    std::string failure;
};
using Drive = std::function<asio::awaitable<void>(std::string address)>;

asio::awaitable<OneStepOutcome> oneStepBeside(std::string address, Drive drive) {
    // Shared rather than local, because the completion handler may run after this coroutine has
    // ended, for instance when `drive` throws or the wait below runs out.
    auto outcome = std::make_shared<OneStepOutcome>();
    auto done = std::make_shared<bool>(false);
    const auto executor = co_await asio::this_coro::executor;
    // When the call failed, the step passed in is only a default one, so it is kept solely on the
    // path without an exception.
    std::function<void(std::exception_ptr, Step)> finish = [outcome, done](std::exception_ptr failure, Step step) {
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                outcome->failure = e.what();
            }
        } else {
            outcome->step = std::move(step);
        }
        *done = true;
    };
    // Started on the same loop but not awaited, since `drive` has to act in the tab while the call
    // is still waiting for a step.
    asio::co_spawn(executor, theRecorder().recordOneStep(address), std::move(finish));
    co_await drive(address);
    std::function<bool()> finished = [done] { return *done; };
    co_await until(std::move(finished), "the one step");
    co_return *outcome;
}

asio::awaitable<void> blurEmptyThenClick(std::string address) {
    const auto tab = co_await recordedTab(address);
    // Focused by the page itself, so the field gets no click of its own.
    co_await tab->evaluate("document.getElementById('q').focus(), true");
    // A letter typed and deleted leaves the field as it was. The click that follows takes the
    // focus away from it, and that empty typing must not be taken for the one step.
    co_await testing::typeText(tab, "a");
    co_await testing::pressKey(tab, "Backspace", 8);
    co_await testing::untilTrue(tab, "document.getElementById('q').value === ''");
    co_await testing::click(tab, "#go");
}

TEST_F(Recorder, RecordingOneStepSkipsAnEmptyBlurAndClosesItsTab) {
    const OneStepOutcome outcome = run(oneStepBeside(form, blurEmptyThenClick));
    ASSERT_TRUE(outcome.step) << outcome.failure;
    // The click is the step given back, which shows that the recorder went on waiting after the
    // field was left empty.
    EXPECT_EQ(outcome.step->action, ActionKind::click);
    EXPECT_EQ(outcome.step->label, "Go");
    EXPECT_EQ(outcome.step->delayMs, 500);
    EXPECT_TRUE(outcome.step->id.starts_with("s"));
    EXPECT_FALSE(outcome.step->targets->empty());
    // The call closes the tab it opened, and no session may remain, as recording one step is not a
    // recording of its own.
    EXPECT_TRUE(run(tabGone(form)));
    EXPECT_FALSE(theRecorder().recordingState().recording);
    run(until(noTabBound, "the one step's tab to leave the bound ones"));
}

asio::awaitable<void> letTwoMinutesPass(std::string address, ManualClock* clock) {
    co_await recordedTab(address);
    // One second past the two minutes. The clock moves only after the tab is up, so the wait being
    // tested has a tab to close.
    clock->advance(121s);
}

TEST_F(Recorder, RecordingOneStepGivesUpAfterTwoMinutesOnTheEngineClock) {
    // Declared before the two readings below, so that it outlives them. The engine and the board
    // are both made to read this clock, which lets two minutes pass at once.
    ManualClock clock(*parseIso("2024-05-01T09:00:00Z"));
    const auto reading = environment.readClock(clock);
    const auto boardReading = boardClock.read(clock);
    const OneStepOutcome outcome = run(oneStepBeside(form, [&clock](std::string address) { return letTwoMinutesPass(address, &clock); }));
    EXPECT_FALSE(outcome.step);
    EXPECT_EQ(outcome.failure, "Nothing was done within two minutes.");
    EXPECT_TRUE(run(tabGone(form)));
}

// Starts, pauses, resumes, stops, cancels and re-records in a seeded order (with no start
// address, so each session opens only a blank tab), comparing the recorder's answers and state
// with a plain model and every saved recording, reloaded from disk, with what stop answered.
TEST_F(Recorder, ARandomizedSequenceOfSessionsAnswersAsAModelAndReloadsAsSaved) {
    // A fixed seed gives the same sequence on each run, so the round number in a failure message
    // is enough to find it again.
    std::mt19937 random(6401);
    // Each name with the id it leads to. The last one has no usable character, so its id is the
    // fallback "recording".
    const std::vector<std::pair<std::string, std::string>> names{{"Shop", "shop"}, {"Mail", "mail"}, {" ", "recording"}};
    struct Running {
        std::string id;
        std::string name;
        bool paused = false;
        bool saved = false;  // a re-recording of a saved one
    };
    std::optional<Running> running;
    std::optional<Recording> lastStopped;
    std::map<std::string, Recording> saved;
    std::size_t stoppedTold = 0;
    for (int round = 0; round < 40; ++round) {
        // Out of six equal chances, two start a session, one pauses or resumes, two stop and one
        // cancels.
        const int choice = static_cast<int>(random() % 6);
        if (choice == 0 || choice == 1) {
            // With nothing saved yet there is nothing to record again, so this choice then becomes
            // a plain start.
            const bool again = choice == 1 && !saved.empty();
            std::optional<Recording> previous;
            if (again) previous = std::next(saved.begin(), static_cast<long>(random() % saved.size()))->second;
            const auto& [name, base] = names[random() % names.size()];
            if (running) {
                EXPECT_EQ(failureOf(startAgain()), "A recording is already running.") << round;
            } else {
                const RecordingState state = run(theRecorder().start(name, "", listener(), previous, ""));
                std::string id = base;
                // A taken id gets the first free number from 2 upwards: with "shop" and "shop_2"
                // saved, the next is "shop_3". Only saved recordings count, because a cancelled
                // new one leaves no folder behind.
                for (int n = 2; !previous && saved.contains(id); ++n) id = base + "_" + std::to_string(n);
                if (previous) id = previous->id;
                running = Running{.id = id, .name = previous ? previous->name : name, .saved = previous.has_value()};
                // A new session replaces the last result, so a stop after cancelling it must fail
                // instead of giving the older recording.
                lastStopped.reset();
                EXPECT_EQ(state.recordingId, id) << round;
            }
        } else if (choice == 2) {
            if (!running) {
                EXPECT_EQ(failureOf(pauseOnly()), "Nothing is being recorded.") << round;
            } else {
                running->paused = !running->paused;
                run(running->paused ? theRecorder().pause() : theRecorder().resume());
            }
        } else if (choice == 3 || choice == 4) {
            if (running) {
                // A running session is saved, whether paused or not. Without one, stop repeats the
                // last result if there is one and otherwise fails.
                const Recording stopped = run(theRecorder().stop());
                ++stoppedTold;
                EXPECT_EQ(stopped.id, running->id) << round;
                saved[running->id] = stopped;
                lastStopped = stopped;
                running.reset();
            } else if (lastStopped) {
                EXPECT_EQ(run(theRecorder().stop()), *lastStopped) << round;
            } else {
                EXPECT_EQ(failureOf(stopOnly()), "Nothing is being recorded.") << round;
            }
        } else {
            // Called in either state on purpose. With nothing running it must tell nothing, so the
            // count stays as it is, but it still drops the last result.
            run(theRecorder().cancel());
            if (running) {
                ++stoppedTold;
                // The folder of a new recording goes with the cancel, while that of a re-recording
                // stays because it holds the saved one.
                EXPECT_EQ(fs::exists(recordingFolder(running->id)), running->saved) << round;
            }
            running.reset();
            lastStopped.reset();
        }

        const RecordingState state = theRecorder().recordingState();
        ASSERT_EQ(state.recording, running.has_value()) << round;
        if (running) {
            EXPECT_EQ(state.recordingId, running->id) << round;
            EXPECT_EQ(state.name, running->name) << round;
            EXPECT_EQ(state.paused, running->paused) << round;
        }
        // An exact count over all rounds, so both a missing and a doubled "stopped" event show in
        // the round that caused them.
        ASSERT_EQ(heard.count("stopped"), stoppedTold) << round;
        // The map is sorted by id, so this list comes out in the order in which the listing is
        // expected.
        std::vector<std::string> ids;
        for (const auto& [id, recording] : saved) {
            ids.push_back(id);
            // Every saved recording is read again in each round, not only the latest, so damage
            // done to another one is caught at once.
            ASSERT_EQ(loadRecording(folder / "data", id), recording) << round;
        }
        ASSERT_EQ(listRecordingIds(folder / "data"), ids) << round;
    }
}

// A browser that opens a tab but refuses to have it instrumented.
asio::awaitable<std::string> startFailure() {
    try {
        co_await theRecorder().start("Half", "", nullptr, std::nullopt, "");
    } catch (const std::exception& failure) {
        co_return failure.what();
    }
    // A text that stands for success, so that the caller can tell a start that went through from
    // one that failed.
    co_return "(started)";
}

asio::awaitable<Json> openTargets() {
    const auto chrome = co_await connect();
    co_return co_await chrome->send("Fake.targets");
}

TEST(RecorderStart, AStartThatFailsHalfWayLeavesNothingRunningAndClosesItsTab) {
    // Declared first and filled later: objects are destroyed in reverse order, so the parts
    // outlive the recorder and the loop.
    std::optional<testing::BoardParts> parts;
    testing::FakeBrowser fake;
    testing::TempFolder folder;
    testing::ChromeEnvironment environment;
    environment.set("VELKA_CDP_URL", fake.address());
    environment.set("VELKA_CHROME_HEADLESS", "1");
    parts.emplace(folder / "data");
    asio::io_context io;
    // Declared after the loop, so the recorder ends while the loop still exists.
    OwnRecorder own(testing::browserBoardOf(*parts));
    const std::string first = testing::runOnLoop(io, startFailure());
    EXPECT_NE(first, "(started)");
    EXPECT_FALSE(theRecorder().recordingState().recording);
    // The next start meets the browser's refusal again, not a recording left running.
    EXPECT_EQ(testing::runOnLoop(io, startFailure()), first);
    // Only the browser's first tab is left after two failed starts, so each of them closed the tab
    // it had opened.
    EXPECT_EQ(testing::runOnLoop(io, openTargets()), (Json{{"targetIds", {"PAGE1"}}}));
    browser::forgetChromeState();
}

}  // namespace recorder_test
}  // namespace velka::browser
