// Watches in a headless Chromium against pages served on 127.0.0.1, with the real pace
// ledger, real board scripts run by python3 and a recording played in the watch's tab.

#include "watcher_host/watcher_host.hpp"

#include "watcher_host/running_watch.hpp"

#include "playback/pace_ledger.hpp"
#include "platform/engine_state.hpp"
#include "playback/player.hpp"
#include "scripts/scripts_exec.hpp"
#include "store/layout.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "player_chrome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

namespace velka::watcher_host {
namespace watch_chrome_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Handed to the script runner as its interpreter by runBoardScript. SetUp skips the test when
// nothing exists at this path, so a machine without it reports a skip and not a failure.
constexpr const char* kPython = "/usr/bin/python3";

// Writes what it was given and answers with the counts it was told to give.
constexpr const char* kEchoScript = R"PY(import json, os, sys
params = json.loads(sys.stdin.read())["params"]
run = os.environ["VELKA_RUN_DIR"]
folder = os.path.dirname(os.path.dirname(run))
with open(os.path.join(folder, "calls.jsonl"), "a") as f:
    f.write(json.dumps(params) + "\n")
found = params.get("run_file") and os.path.exists(params["run_file"])
with open(os.path.join(run, "result.json"), "w") as f:
    json.dump({"ok": True, "summary": "read the run" if found else "no run", "counts": {"fresh": 2}}, f)
)PY";

// Page function the watchers here use as their read.js. A row always has a name and text; idx and
// tid are added when the element carries them, and the undefined check keeps row number 0. In the
// first test Ann gives idx 0 and tid "101", Cy idx 2 and no tid, Dee neither.
constexpr const char* kReadRows = R"JS(() => [...document.querySelectorAll('[data-name]')].map((e) => {
  const row = {name: e.dataset.name, text: e.innerText};
  if (e.dataset.mpRow !== undefined) row.idx = Number(e.dataset.mpRow);
  if (e.dataset.tid) row.tid = e.dataset.tid;
  return row;
}))JS";

// Filled from the link and the services while the watch runs, and read by the waiting conditions
// on the same loop as well as by the assertions afterwards.
struct Seen {
    std::vector<WatchStatus> reports;
    std::vector<std::string> posts;
    std::vector<std::string> turns;
    bool hasReport(WatchState state, const std::string& detail) const {
        // Searches the whole history for an exact state and detail, so a short-lived report still
        // counts after later ones have followed it.
        return std::any_of(reports.begin(), reports.end(), [&](const WatchStatus& s) { return s.state == state && s.detail == detail; });
    }
};

// The link's lambdas call this free coroutine instead of being coroutines themselves: the text
// then lives in the coroutine's own frame, and nothing depends on the lambda object surviving. The
// vector must outlive the await.
asio::awaitable<void> noted(std::vector<std::string>* into, std::string text) {
    into->push_back(std::move(text));
    co_return;
}

// Keeps the request's text for comparison and gives a fixed reply, so no real bot is needed for a
// turn to complete.
asio::awaitable<std::string> turnTaken(std::vector<std::string>* into, TurnRequest request) {
    into->push_back(request.text);
    co_return std::string("replied");
}

// The whole map is given whatever references were asked for; a test decides what the watch can
// borrow by filling the fixture's `secrets` beforehand.
asio::awaitable<std::map<std::string, std::string>> secretsGiven(std::map<std::string, std::string> values) { co_return values; }

// Runs the script for real and narrows the runner's outcome to the three fields a watch takes. The
// parameters are taken by value because the coroutine may start after the caller's copies are
// gone.
asio::awaitable<ScriptOutcome> runBoardScript(ScriptRunner* runner, std::string data, Script script, Json arguments, std::optional<std::string> cdpUrl) {
    ExecOptions options;
    options.data = data;
    options.python = kPython;
    options.script = script;
    options.arguments = std::move(arguments);
    options.cdpUrl = std::move(cdpUrl);
    // `options` is a named local, so it stays in the coroutine's frame for as long as the script
    // runs.
    const ExecOutcome out = co_await runner->exec(options);
    co_return ScriptOutcome{.isError = out.isError, .text = out.text, .result = out.result};
}

// Waits on the loop until `holds` says so; false when the events' deadline passed first.
asio::awaitable<bool> until(std::function<bool()> holds) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Set once, before the loop, so the limit covers the whole wait and not each poll. It is real
    // time, because Chromium and python3 run at their own speed.
    const auto deadline = std::chrono::steady_clock::now() + testing::kEventDeadline * 2;
    // The condition is tested before the deadline on every round: one that already holds returns
    // without a nap, and one that came true during the last nap still counts.
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) co_return false;
        timer.expires_after(std::chrono::milliseconds(50));
        // Suspending here lets the watch go on; blocking the thread would hold up the very work
        // that `holds` is waiting for.
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
}

// Starts a watch, waits for the condition, then stops the watch whether or not the condition was
// met, so a timeout reaches the test as a failed check. The return value is the watch's end, which
// is why the condition's answer travels through `held`.
asio::awaitable<WatchEnd> watchUntil(WatcherHost* host, WatchWork work, WatchLink link, WatchClockwork clockwork, std::function<bool()> holds,
                                     std::shared_ptr<bool> held) {
    WatchHandle handle = co_await host->startWatch(work, link, clockwork);
    *held = co_await until(holds);
    // The stop comes before the wait for the end: a healthy watch keeps going, so waiting for its
    // end first could hang the test.
    co_await handle.stop();
    co_return co_await handle.end();
}

// What the PIN page's own record says was typed and entered, read while the watch still holds it.
asio::awaitable<std::string> typedIntoPin() {
    // Asks each open page in turn and takes the first that has the record. getItem gives null on a
    // page without one, which is not a string and is passed over. The result is the stored JSON
    // text itself, or an empty string when no page has it.
    for (const auto& page : co_await browser::openPages()) {
        const Json typed = co_await page->evaluate("localStorage.getItem('typed')");
        if (typed.is_string()) co_return typed.get<std::string>();
    }
    co_return std::string();
}

// Like watchUntil, but gives back what the page recorded in place of the watch's end.
asio::awaitable<std::string> watchPinPage(WatcherHost* host, WatchWork work, WatchLink link, WatchClockwork clockwork, std::function<bool()> holds,
                                          std::shared_ptr<bool> held) {
    WatchHandle handle = co_await host->startWatch(work, link, clockwork);
    *held = co_await until(holds);
    // Must come before the stop, since the record is read through a page that is still open.
    const std::string typed = co_await typedIntoPin();
    co_await handle.stop();
    co_await handle.end();
    co_return typed;
}

// Both flags start false, so a wait that times out shows up as a failed expectation in the test.
struct TwoEnds {
    WatchEnd first;
    WatchEnd second;
    bool secondWorked = false;
    bool firstPlayedOn = false;
};

// The first watch starts a recording run; the second works and is stopped meanwhile.
asio::awaitable<TwoEnds> twoWatches(WatcherHost* host, WatchWork first, WatchWork second, WatchLink link, WatchClockwork clockwork, std::string data) {
    TwoEnds out;
    // Each test is made before its await: a temporary argument of an await is one the
    // compiler has been seen to free twice.
    const std::function<bool()> firstPlays = [host] { return host->player().activeRuns() == 1; };
    // The echo script appends to calls.jsonl in its script's folder on each run, so the file's
    // existence shows that the script was really started.
    const std::function<bool()> secondWorked = [data] { return fs::exists(data + "/scripts/sweep/calls.jsonl"); };
    const std::function<bool()> firstScriptRan = [data] { return fs::exists(data + "/scripts/on-change/calls.jsonl"); };
    WatchHandle playing = co_await host->startWatch(first, link, clockwork);
    // The second watch starts after the player counts a run, which puts its start and end inside
    // the first recording's pause.
    co_await until(firstPlays);
    WatchHandle other = co_await host->startWatch(second, link, clockwork);
    out.secondWorked = co_await until(secondWorked);
    co_await other.stop();
    out.second = co_await other.end();
    // The on-change script is handed the finished run's file, so its call shows that the first
    // watch got past its recording after the second had ended.
    out.firstPlayedOn = co_await until(firstScriptRan);
    co_await playing.stop();
    out.first = co_await playing.end();
    co_return out;
}

class WatchInChrome : public testing::PlayerChrome {
protected:
    void SetUp() override {
        PlayerChrome::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to check for
        // it before going on.
        if (IsSkipped()) return;
        if (!fs::exists(kPython)) GTEST_SKIP() << "python3 is not installed at " << kPython;
        WatchServices services;
        // Reads the scripts folder again on every lookup, because tests write their scripts after
        // SetUp has run.
        services.findScript = [this](const std::string& id) -> std::optional<Script> {
            for (auto& script : loadScripts(data + "/scripts"))
                if (script.id == id) return script;
            return std::nullopt;
        };
        services.runScript = [this](Script script, Json arguments, std::optional<std::string> cdpUrl, browser::LeasePtr) {
            return runBoardScript(&scripts, data, std::move(script), std::move(arguments), std::move(cdpUrl));
        };
        services.scriptRefs = [] { return std::vector<std::string>{}; };
        services.takeTurn = [this](TurnRequest request) { return turnTaken(&seen.turns, std::move(request)); };
        services.stopRuns = [](const std::string&) { return 0; };
        services.recordingHere = [] { return false; };
        // Reaches the one player that all watches of this host share. A watch that called this
        // while ending would therefore cut off another watch's recording, which the last test
        // checks for.
        services.stopPlayback = [this] { player.stopPlayback(); };
        // Made last, once every service has been filled in.
        host.emplace(testing::browserBoardOf(parts), services, player);
    }

    // Every script has the same body, so the id alone tells them apart, and the calls of each land
    // in its own folder.
    void script(const std::string& id) {
        writeFile(data + "/scripts/" + id + "/script.json", Json{{"name", id}}.dump());
        writeFile(data + "/scripts/" + id + "/main.py", kEchoScript);
    }

    // A recording with a single 10 ms wait step, which needs nothing from the page. A positive
    // delayMs stretches the run, as 4000 does in the last test; with 0 the field is left unset.
    void recording(const std::string& id, std::int64_t delayMs) {
        Step pause;
        pause.id = "s1";
        pause.action = ActionKind::wait;
        pause.label = "a pause";
        pause.ms = 10;
        if (delayMs > 0) pause.delayMs = delayMs;
        Recording out;
        out.id = id;
        out.name = "Open " + id;
        out.steps = {pause};
        writeFile(data + "/recordings/" + id + "/recording.json", out.toJson().dump());
    }

    // The page scripts go beside watcher.json, where the definition refers to them by bare file
    // name.
    void watcher(const std::string& id, const Json& definition, const std::map<std::string, std::string>& pageScripts) {
        writeFile(data + "/watchers/" + id + "/watcher.json", definition.dump(2));
        for (const auto& [name, text] : pageScripts) writeFile(data + "/watchers/" + id + "/" + name, text);
    }

    // Posts have a list of their own because tests compare them exactly; kept texts and comments
    // share another.
    WatchLink link() {
        WatchLink out;
        out.status = [this](WatchStatus status) { seen.reports.push_back(status); };
        out.secrets = [this](std::vector<std::string>) { return secretsGiven(secrets); };
        out.post = [this](std::string text) { return noted(&seen.posts, std::move(text)); };
        out.keep = [this](std::string text) { return noted(&kept, std::move(text)); };
        out.comment = [this](std::string text) { return noted(&kept, std::move(text)); };
        return out;
    }

    // Page settle times shortened: the test waits for what the page shows, not for time.
    static WatchClockwork quickPages() {
        WatchClockwork clockwork;
        // A page wait of 2000 ms becomes 300 and one of 100 stays 100, while other kinds keep
        // their full length. The explicit type on min is needed because the literal 300 is an int.
        clockwork.wait = [](std::int64_t ms, WaitKind kind) { return kind == WaitKind::page ? std::min<std::int64_t>(ms, 300) : ms; };
        return clockwork;
    }

    WatchEnd watchUntilHolds(const std::string& id, std::function<bool()> holds) {
        auto held = std::make_shared<bool>(false);
        const WatchEnd end = run(watchUntil(&*host, WatchWork{"task-1", "bot-1", id}, link(), quickPages(), std::move(holds), held));
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(*held) << "the watch did not get there in time";
        return end;
    }

    Seen seen;
    std::vector<std::string> kept;
    std::map<std::string, std::string> secrets;
    // Runs the board's scripts the watches start.
    ScriptRunner scripts;
    // Declared last so that it is destroyed first, while the recorder, secrets and script runner
    // its callbacks point to still exist. It stays empty when the test is skipped.
    std::optional<WatcherHost> host;
};

TEST_F(WatchInChrome, AWatchProbesQueuesPlaysRunsItsScriptAndReports) {
    // Four rows for three ways of finding an address: Ann and Bob carry a tid, Cy's address
    // appears only when the row is clicked, and Dee has neither and so cannot be queued.
    writeFile(folder / "site/inbox.html",
              "<title>Inbox</title>"
              "<div data-mp-row='0' data-tid='101' data-name='Ann'>Ann: hello</div>"
              "<div data-mp-row='1' data-tid='202' data-name='Bob'>Bob: are you there?</div>"
              "<div data-mp-row='2' data-name='Cy' onclick=\"history.pushState({}, '', '/t/303')\">Cy: new</div>"
              "<div data-name='Dee'>Dee: no way to open</div>");
    script("on-change");
    recording("open-rows", 0);
    watcher("inbox",
            Json{{"version", 1},
                 {"name", "Inbox"},
                 {"url", origin + "/inbox.html"},
                 {"probe", {{"read", "read.js"}, {"everySeconds", 3600}}},
                 {"onChange",
                  {{"queueFile", "output/inbox/queue.json"}, {"recording", "open-rows"}, {"script", "on-change"},
                   {"fireCount", "fresh"}, {"turn", "reply"}}},
                 {"turns", {{"reply", {{"skill", "answering"}, {"brief", "Answer."}}}}}},
            {{"read.js", kReadRows}});
    // The bot's turn comes after the queue, the recording and the script, so waiting for it covers
    // the whole chain. The hour between probes keeps a second round out of the test.
    const WatchEnd end = watchUntilHolds("inbox", [&] { return !seen.turns.empty(); });
    EXPECT_EQ(end, (WatchEnd{.summary = "Stopped watching Inbox.", .error = std::nullopt}));

    const std::string queue = readFile(data + "/output/inbox/queue.json");
    const Json expected{{"rows",
                         Json::array({Json{{"id", "101"}, {"url", origin + "/t/101"}, {"name", "Ann"}},
                                      Json{{"id", "202"}, {"url", origin + "/t/202"}, {"name", "Bob"}},
                                      Json{{"id", "303"}, {"url", origin + "/t/303"}, {"name", "Cy"}}})}};
    // Compared as text, so the file's two-space layout is checked along with its content. Cy's id
    // 303 comes from the address the click produced.
    EXPECT_EQ(queue, expected.dump(2));

    const std::string calls = readFile(data + "/scripts/on-change/calls.jsonl");
    const Json call = Json::parse(calls.substr(0, calls.find('\n')));
    EXPECT_EQ(call["full_scan"], true);
    const std::string runFile = call["run_file"].get<std::string>();
    EXPECT_EQ(fs::path(runFile).filename(), "run.json");
    EXPECT_TRUE(fs::exists(runFile)) << runFile;
    // Two levels up from run.json is the recording's runs folder, which shows that the script was
    // given a run of this recording.
    EXPECT_EQ(fs::path(runFile).parent_path().parent_path(), fs::path(data + "/recordings/open-rows/runs"));

    EXPECT_TRUE(seen.hasReport(WatchState::starting, ""));
    EXPECT_TRUE(seen.hasReport(WatchState::reading, "3 conversations"));
    EXPECT_TRUE(seen.hasReport(WatchState::stopping, ""));
    EXPECT_EQ(seen.reports.back().state, WatchState::stopping);
    // Counts all rows read, Dee included, while the "3 conversations" above counts those that
    // could be queued.
    EXPECT_EQ(seen.reports.back().threads, 4);
    EXPECT_TRUE(seen.reports.back().lastChange);
    // The number is the script's own "fresh" count of 2, chosen by fireCount, while the names are
    // the three queued rows. The two differ on purpose, to show where each comes from.
    EXPECT_EQ(seen.posts, (std::vector<std::string>{"Inbox: 2 conversations to answer — Ann, Bob, Cy"}));
    ASSERT_EQ(seen.turns.size(), 1u);
    EXPECT_EQ(seen.turns[0], "Answer.\n\nFollow the \"answering\" skill.\n\nChanged conversations: Ann (101), Bob (202), Cy (303).");
}

TEST_F(WatchInChrome, ASlowDownDialogLocksThePaceAndKeepsItsPicture) {
    writeFile(folder / "site/slow.html",
              "<title>Slow</title><main role='main'>"
              "<div role='dialog' style='width:300px;height:80px'>You're going too fast. Please slow down.</div></main>");
    script("on-change");
    recording("open-rows", 0);
    watcher("slow",
            Json{{"version", 1},
                 {"name", "Slow"},
                 {"url", origin + "/slow.html"},
                 {"pace", Json::object()},
                 {"probe", {{"read", "read.js"}, {"everySeconds", 0}}},
                 {"onChange", {{"queueFile", "output/q.json"}, {"recording", "open-rows"}, {"script", "on-change"}}}},
            {{"read.js", kReadRows}});
    const std::string ledger = browser::pace::paceFile(data);
    // The report of a needed person has to be the latest one, with at least the starting report
    // before it.
    watchUntilHolds("slow", [&] { return seen.reports.size() >= 2 && seen.reports.back().state == WatchState::needsPerson; });
    const auto lockout = browser::pace::currentLockout(parts.door.clock(), ledger);
    // Fatal because the lockout is dereferenced below. It is read back from the ledger file, so it
    // must have been written to disk.
    ASSERT_TRUE(lockout);
    EXPECT_EQ(lockout->reason, "You're going too fast. Please slow down.");
    std::vector<std::string> pictures;
    for (const auto& entry : fs::directory_iterator(fs::path(ledger).parent_path()))
        if (entry.path().filename().string().rfind("slow-down-", 0) == 0 && entry.path().extension() == ".png")
            pictures.push_back(entry.path().string());
    ASSERT_EQ(pictures.size(), 1u);
    // A PNG file starts with one non-text byte followed by these three letters.
    EXPECT_EQ(readFile(pictures[0]).substr(1, 3), "PNG");
    ASSERT_EQ(seen.posts.size(), 1u);
    // A prefix check, because the rest of the post depends on the time of the run.
    EXPECT_EQ(seen.posts[0].rfind("Slow: Facebook said slow down (\"You're going too fast. Please slow down.\")", 0), 0u) << seen.posts[0];
    EXPECT_FALSE(fs::exists(data + "/output/q.json"));
}

TEST_F(WatchInChrome, APinPageGetsThePinAtMostPerHourTimes) {
    // Each Enter adds the field's value to localStorage, which survives a reload, and empties the
    // field so that entries do not run together. The input stays on the page, so prepare.js keeps
    // answering "pin" and the PIN is never accepted.
    writeFile(folder / "site/pin.html",
              "<title>PIN</title><input id='pin'><script>"
              "document.getElementById('pin').addEventListener('keydown', (e) => {"
              " if (e.key !== 'Enter') return;"
              " const typed = JSON.parse(localStorage.getItem('typed') || '[]');"
              " typed.push(e.target.value); localStorage.setItem('typed', JSON.stringify(typed)); e.target.value = ''; });"
              "</script>");
    script("on-change");
    recording("open-rows", 0);
    secrets = {{"script.inbox.pin", "4321"}};
    watcher("pin",
            Json{{"version", 1},
                 {"name", "Pin"},
                 {"url", origin + "/pin.html"},
                 {"prepare", "prepare.js"},
                 {"unlock", {{"input", "box.js"}, {"secret", "script.inbox.pin"}, {"perHour", 2}, {"settleSeconds", 0}}},
                 {"probe", {{"read", "read.js"}, {"everySeconds", 0}}},
                 {"onChange", {{"queueFile", "output/q.json"}, {"recording", "open-rows"}, {"script", "on-change"}}}},
            {{"read.js", kReadRows},
             {"prepare.js", "() => ({state: document.getElementById('pin') ? 'pin' : 'ok'})"},
             {"box.js", "() => '#pin'"}});
    auto held = std::make_shared<bool>(false);
    const std::string typed = run(watchPinPage(&*host, WatchWork{"task-1", "bot-1", "pin"}, link(), quickPages(), [&] {
        // This report comes once the hour's two entries are used up, so the record read next is
        // complete.
        return seen.hasReport(WatchState::needsPerson, "Messenger keeps asking for its PIN");
    }, held));
    ASSERT_TRUE(*held);
    // Exactly two entries, matching perHour, although the page went on asking.
    EXPECT_EQ(typed, R"(["4321","4321"])");
    EXPECT_TRUE(seen.hasReport(WatchState::watching, "entering the PIN"));
    EXPECT_FALSE(fs::exists(data + "/output/q.json"));
}

TEST_F(WatchInChrome, EndingOneWatchLeavesTheOtherWatchsPlaybackAlone) {
    writeFile(folder / "site/inbox.html", "<title>Inbox</title><div data-mp-row='0' data-tid='101' data-name='Ann'>Ann: hello</div>");
    script("on-change");
    script("sweep");
    // The first watch's recording pauses long enough for the second watch to start and end.
    recording("open-rows", 4000);
    watcher("inbox",
            Json{{"version", 1},
                 {"name", "Inbox"},
                 {"url", origin + "/inbox.html"},
                 {"probe", {{"read", "read.js"}, {"everySeconds", 3600}}},
                 {"onChange", {{"queueFile", "output/inbox/queue.json"}, {"recording", "open-rows"}, {"script", "on-change"}}}},
            {{"read.js", kReadRows}});
    // No url and no probe, just a script job due at once, so this watch can do its work while the
    // other one is playing.
    watcher("tidy", Json{{"version", 1},
                         {"name", "Tidy"},
                         {"jobs", Json::array({Json{{"turn", "sweep"}, {"startAfterMinutes", 0}, {"run", {{"script", "sweep"}}}}})}},
            {});
    WatchWork first;
    first.taskId = "task-1";
    first.botId = "bot-1";
    first.watcherId = "inbox";
    // Copied from the first, so both watches belong to the same bot and differ in task and
    // watcher.
    WatchWork second = first;
    second.taskId = "task-2";
    second.watcherId = "tidy";
    const TwoEnds ends = run(twoWatches(&*host, first, second, link(), quickPages(), data));
    EXPECT_TRUE(ends.secondWorked);
    EXPECT_EQ(ends.second, (WatchEnd{.summary = "Stopped watching Tidy.", .error = std::nullopt}));
    // Fatal because the lines below read the file whose existence this reports.
    ASSERT_TRUE(ends.firstPlayedOn);
    EXPECT_EQ(ends.first, (WatchEnd{.summary = "Stopped watching Inbox.", .error = std::nullopt}));
    const std::string calls = readFile(data + "/scripts/on-change/calls.jsonl");
    const Json call = Json::parse(calls.substr(0, calls.find('\n')));
    const Json record = Json::parse(readFile(call["run_file"].get<std::string>()));
    EXPECT_EQ(record["ok"], true) << record.dump();
    // The recording's single step was carried out, so the run ended by itself and was not cut
    // short when the second watch stopped.
    EXPECT_EQ(record["stepsRun"], 1);
}

}  // namespace watch_chrome_test
}  // namespace velka::watcher_host
