// The recording operations answered through the engine's request table inside the test's own
// engine: registration once per table, the refusals each handler answers with, the secrets a
// step may and may not use, the screenshots a client may read, and the browser's hooks wired
// once per engine.
#include "ipc/ipc.hpp"
#include "scripts/engine_scripts.hpp"
#include "browser_parts.hpp"
#include "store/board_store.hpp"

#include "ipc/ipc_parts.hpp"

#include "platform/engine_state.hpp"
#include "playback/recording_store.hpp"
#include "requests/handlers.hpp"
#include "running/board_requests.hpp"
#include "running/watch_link.hpp"
#include "store/credentials.hpp"
#include "store/data_root.hpp"
#include "tools/bridge.hpp"
#include "watcher_host/watch_records.hpp"
#include "wiring/wire_browser.hpp"
#include "engine_chrome.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "fresh_engine.hpp"
#include "loop_runner.hpp"
#include "temp_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace velka::browser {
namespace recording_requests_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// A set, so the order of registration does not matter to the comparison. An operation added or
// dropped must be changed here and in the count of 35 in the first test.
const std::set<std::string> kRecordingOperations = {
    "recordings:chrome-state", "recordings:personal-profiles", "recordings:seed-cookies", "recordings:chrome-probe",
    "recordings:chrome-restart", "recordings:list", "recordings:load", "recordings:check", "recordings:save",
    "recordings:remove", "recordings:runs", "recordings:vault-refs", "recordings:set-secret", "recordings:screenshot",
    "recordings:record-start", "recordings:record-state", "recordings:record-pause", "recordings:record-resume",
    "recordings:record-stop", "recordings:record-cancel", "recordings:record-one", "recordings:page-text",
    "recordings:responses", "recordings:propose-params", "recordings:apply-params", "recordings:propose-extract",
    "recordings:apply-extract", "recordings:split-field", "recordings:peek-file", "recordings:plan-loop",
    "recordings:plan-calling", "recordings:delete-step", "recordings:replace-step", "recordings:run",
    "recordings:person-done"};

// One sentence answers every refused split below, whether the step, the index or the field's shape
// is at fault; it has to match the handler's text word for word.
const std::string kNothingToSplit =
    "That reading did not take in a block with anything inside it, so there is nothing to split. Highlight the whole "
    "panel while recording and this can work out what is in it.";

// Other operations in the same table are passed over, so the board's own requests do not disturb
// the comparison.
std::set<std::string> recordingNames(const handlers::RequestTable& table) {
    std::set<std::string> out;
    for (const auto& name : table.names())
        if (name.rfind("recordings:", 0) == 0) out.insert(name);
    return out;
}

// Counts the listed names without putting them in a set, where a name listed twice would collapse
// into one and hide a double registration.
std::size_t recordingCount(const handlers::RequestTable& table) {
    const auto names = table.names();
    return static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("recordings:", 0) == 0; }));
}

// gtest builds a new fixture for each test, so a test starts with its own data folder, board and
// request table. Requests go through the table with ask, as a client's would, and not straight to
// the handlers.
class RecordingRequests : public ::testing::Test {
protected:
    void SetUp() override {
        // The members were built with this path before the folder existed; it has to be there
        // before a test stores anything in it.
        fs::create_directories(data);
        operations.register_(io.get_executor());
    }
    // Runs before the members are destroyed, so the bridge is closed while the loop and the board
    // still exist.
    void TearDown() override {
        operations.bridge().close();
    }

    // The answer, or {"failed": sentence} when the request failed.
    Json ask(const std::string& op, Json args) {
        // Turning a thrown failure into Json lets one table of cases hold both kinds of refusal:
        // {"ok": false, "error": ...} is an answer the handler returned, {"failed": ...} is an
        // exception that left it.
        try {
            return testing::runOnLoop(io, parts.table().dispatch(op, args, Session{}));
        } catch (const std::exception& failure) {
            return Json{{"failed", handlers::stripErrorKind(failure.what())}};
        }
    }

    // Saves a recording with a single typing step and returns what saveRecording gives back. The
    // id serves as the name too. The step names a screenshot, but no image is written; a test that
    // needs one writes it itself.
    Recording stored(const std::string& id) {
        Recording recording = emptyRecording(id, id);
        Step typed;
        typed.id = "s1";
        typed.action = ActionKind::type;
        typed.label = "Password";
        typed.text = ValueSource{.value = "typed"};
        typed.screenshot = "screenshots/s1.png";
        recording.steps = {typed};
        return saveRecording(data, recording);
    }

    // Members are built from top to bottom and destroyed in reverse, so their order matters: the
    // loop outlives the rest, and the operations, which are given the player, the seeder and the
    // recorder, come last and go first.
    asio::io_context io;
    testing::TempFolder folder;
    // weakly_canonical resolves links in the part of the path that exists and accepts a tail that
    // does not, as "data" is not made yet. A temporary folder reached through a link would
    // otherwise differ from the resolved paths compared with it.
    std::string data = fs::weakly_canonical(fs::path(folder.str()) / "data").string();
    testing::BoardParts parts{data};
    Player player{testing::browserBoardOf(parts)};
    Seeder seeder{browser::engineChrome()};
    recorder::Recorder recorder{testing::browserBoardOf(parts)};
    ipc::RecordingOperations operations{testing::browserBoardOf(parts), parts.table(), player, seeder, recorder};
};

TEST_F(RecordingRequests, AllThirtyFiveAreRegisteredOnceAndAgainAfterTheTableIsEmptied) {
    EXPECT_EQ(recordingNames(parts.table()), kRecordingOperations);
    // The set shows that the right names are there; the count shows that none is there twice.
    EXPECT_EQ(recordingCount(parts.table()), 35u);
    // A second call while the table still answers them registers nothing, and does not fail.
    operations.register_(io.get_executor());
    EXPECT_EQ(recordingCount(parts.table()), 35u);
    // A new start empties the table: the registrar fills it again.
    parts.table().reset();
    // Without this check, a reset that left the handlers in place would let the last comparison
    // pass without any refilling.
    EXPECT_EQ(recordingCount(parts.table()), 0u);
    operations.register_(io.get_executor());
    EXPECT_EQ(recordingNames(parts.table()), kRecordingOperations);
}

TEST_F(RecordingRequests, EachHandlerWithARefusalOfItsOwnAnswersWithItsSentence) {
    Recording reading = emptyRecording("reading", "Reading");
    Step extract;
    extract.id = "x1";
    extract.action = ActionKind::extract;
    // Index 0 has no shape and index 1 an empty one, so neither field has anything to split. The
    // cases below add indexes outside the list (-1 and 2), a fraction, a text and a step that does
    // not exist.
    extract.fields = std::vector<ExtractField>{ExtractField{.name = "plain"}, ExtractField{.name = "empty", .shape = ""}};
    reading.steps = {extract};
    // This recording is never saved, only sent whole as an argument. That is why "recordings:list"
    // is expected to answer an empty array further down.
    const Json sent = reading.toJson();
    const auto refused = [](const std::string& sentence) { return Json{{"ok", false}, {"error", sentence}}; };
    // An expected nullptr is Json null: loading an unknown recording answers null and is not a
    // failure. Removing one that has no folder answers ok, so a repeated removal does no harm.
    const struct {
        std::string op;
        Json args;
        Json expected;
    } cases[] = {
        {"recordings:peek-file", Json::array({Json::object()}), refused("No file was named.")},
        {"recordings:peek-file", Json::array({Json{{"file", "  "}}}), refused("No file was named.")},
        {"recordings:peek-file", Json::array({Json{{"fromRecording", "never-ran"}}}),
         refused("That recording has not written a file yet. Run it once first.")},
        {"recordings:peek-file", Json::array({Json{{"file", "/etc/hostname"}}}),
         refused("/etc/hostname is neither in the data folder nor a file a recording writes, so it is not read.")},
        {"recordings:split-field", Json::array({sent, "x1", -1}), refused(kNothingToSplit)},
        {"recordings:split-field", Json::array({sent, "x1", 2}), refused(kNothingToSplit)},
        {"recordings:split-field", Json::array({sent, "x1", 0.7}), refused(kNothingToSplit)},
        {"recordings:split-field", Json::array({sent, "x1", 1}), refused(kNothingToSplit)},
        {"recordings:split-field", Json::array({sent, "no-step", 0}), refused(kNothingToSplit)},
        {"recordings:split-field", Json::array({sent, "x1", "0"}), refused(kNothingToSplit)},
        // A failure reading the arguments of these reaches the request table.
        {"recordings:peek-file", Json::array({Json{{"fromRecording", 3}}}),
         Json{{"failed", "\"fromRecording\" should be a text, not number"}}},
        {"recordings:load", Json::array({"unknown"}), nullptr},
        {"recordings:list", Json::array(), Json::array()},
        {"recordings:remove", Json::array({"no-folder"}), Json{{"ok", true}}},
        {"recordings:person-done", Json::array(), nullptr},
        {"recordings:screenshot", Json::array({"reading", "screenshots/none.png"}), ""},
        // No other recording has written a file: nothing to work through, without a question.
        {"recordings:plan-loop", Json::array({sent, "one page per city"}),
         Json{{"ok", true}, {"into", ""}, {"filesTo", ""}, {"saveTo", ""}, {"skipWhen", ""}, {"skipBy", ""},
              {"through", nullptr}, {"reason", "nothing to work through"}}},
        {"recordings:plan-calling", Json::array({sent, "  "}),
         Json{{"ok", true}, {"description", ""}, {"params", Json::array()}, {"reason", "nothing said"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.op, c.args), c.expected) << c.op << " " << c.args.dump();
}

TEST_F(RecordingRequests, AStepNeverTypesAnAiAccountsKeyAndOnlyAReferenceTheVaultHolds) {
    // The vault gets its folder and passphrase before any value is set. These are ASSERT because
    // the refusals below would prove nothing with an empty vault: a missing reference is refused
    // too, with another sentence.
    parts.store.vault().setDirectory(data);
    ASSERT_TRUE(parts.store.vault().setPassphrase("correct horse"));
    ASSERT_TRUE(parts.store.vault().set("task.t1.site", "hunter2"));
    ASSERT_TRUE(parts.store.vault().set("cli.claude-code.token", "sk-account"));
    ASSERT_TRUE(parts.store.vault().set("provider.openai", "sk-provider"));
    const Recording recording = stored("login");
    const Json sent = recording.toJson();

    // The AI accounts' keys are not offered, and not taken.
    EXPECT_EQ(ask("recordings:vault-refs", Json::array()), Json::array({"task.t1.site"}));
    // Both references exist in the vault, so it is the kind of key that is refused here, not its
    // absence.
    for (const std::string ref : {"cli.claude-code.token", "provider.openai"})
        EXPECT_EQ(ask("recordings:set-secret", Json::array({sent, "s1", ref})),
                  (Json{{"failed", ref + " holds the key of an AI account, which is never typed into a site: choose the "
                                         "site's own password."}}));
    EXPECT_EQ(ask("recordings:set-secret", Json::array({sent, "s1", "task.t1.other"})),
              (Json{{"failed", "The vault holds nothing under task.t1.other: keep the password there first."}}));
    // Refused requests must leave the disk alone: the stored recording still equals the one saved
    // at the start.
    EXPECT_EQ(loadRecording(data, "login"), recording);

    // A step id no step has: the recording as sent, nothing written.
    EXPECT_EQ(ask("recordings:set-secret", Json::array({sent, "s9", "task.t1.site"})), sent);
    EXPECT_EQ(loadRecording(data, "login"), recording);

    const Json saved = ask("recordings:set-secret", Json::array({sent, "s1", "task.t1.site"}));
    ASSERT_TRUE(saved.contains("steps")) << saved.dump();
    // The step keeps the reference and never the password: the old text "typed" is emptied, and
    // "hunter2" does not appear in the answer.
    EXPECT_EQ(saved["steps"][0]["text"], (Json{{"value", ""}, {"secret", "task.t1.site"}}));
    // What was answered is also what was written, so a client can go on with the answer without
    // loading again.
    EXPECT_EQ(loadRecording(data, "login")->toJson(), saved);

    // A recording whose step names an account's key (sent as a whole, or written by hand) is
    // not run.
    Recording sneaky = recording;
    // The reference is put in directly, past "recordings:set-secret", so its refusal cannot help
    // here; running has to check the recording for itself.
    sneaky.steps[0].text = ValueSource{.value = "", .secret = "cli.claude-code.token"};
    // The second recording hides the key one level down, inside a repeat step, so a check of the
    // top-level steps alone would miss it.
    Step nested;
    nested.id = "r1";
    nested.action = ActionKind::repeat;
    nested.steps = std::vector<Step>{sneaky.steps[0].copyWith(StepChanges{.text = ValueSource{.value = "", .secret = "provider.openai"}})};
    const struct {
        Recording recording;
        std::string ref;
    } runs[] = {{sneaky, "cli.claude-code.token"},
                {recording.copyWith(RecordingChanges{.steps = std::vector<Step>{nested}}), "provider.openai"}};
    // The refusal is an ordinary answer with ok false, and it names the reference that was found,
    // which differs between the two rows.
    for (const auto& run : runs)
        EXPECT_EQ(ask("recordings:run", Json::array({run.recording.toJson(), Json::object(), true})),
                  (Json{{"ok", false},
                        {"error", run.ref + " holds the key of an AI account, which is never typed into a site, so the "
                                            "recording was not run. Choose the site's own password for that step."}}));
}

TEST_F(RecordingRequests, AScreenshotIsReadOnlyFromInsideItsRecordingsFolder) {
    // Both recordings are stored so that the paths into "other" lead to a real file: an empty
    // answer then comes from the refusal and not from a missing file.
    stored("shop");
    stored("other");
    // These eight bytes are what the accepted case returns in base64: two full groups of three and
    // a last one of two, hence the single "=" at the end.
    writeFile(data + "/recordings/shop/screenshots/s1.png", "\x89PNG one");
    writeFile(data + "/secret.png", "\x89PNG outside");
    fs::create_directories(data + "/recordings/shop/screenshots");
    // Both links have a path that stays inside the shop's folder while their targets lie outside
    // it. Comparing the text of the path would let them through; the links have to be resolved
    // first.
    fs::create_symlink(data + "/secret.png", data + "/recordings/shop/screenshots/out.png");
    fs::create_symlink(data + "/recordings/other", data + "/recordings/shop/elsewhere");
    // Besides climbing with ".." and following links, the rows try an absolute path, which
    // replaces the folder when std::filesystem joins the two, an empty path, and a folder in place
    // of a file.
    const struct {
        std::string relative;
        bool read;
    } cases[] = {
        {"screenshots/s1.png", true},
        {"../other/recording.json", false},
        {"screenshots/../../other/recording.json", false},
        {data + "/secret.png", false},
        {"screenshots/out.png", false},
        {"elsewhere/recording.json", false},
        {"", false},
        {"screenshots", false},
    };
    // A forbidden path gets an empty text and no error, the same answer a missing screenshot gets
    // in the test of refusals above, so the answer does not tell whether the file exists.
    for (const auto& c : cases) {
        const Json answer = ask("recordings:screenshot", Json::array({"shop", c.relative}));
        if (c.read)
            EXPECT_EQ(answer, "data:image/png;base64,iVBORyBvbmU=") << c.relative;
        else
            EXPECT_EQ(answer, "") << c.relative;
    }
}

TEST_F(RecordingRequests, SavingWithNoArgumentIsRefusedForItsEmptyId) {
    // An empty id would share the folder "unnamed" with the recording of that name.
    const Json saved = ask("recordings:save", Json::array());
    // The missing argument is read as a recording with an empty id, and the name check then
    // throws, which is why the answer is "failed" and not ok false.
    EXPECT_EQ(saved, (Json{{"failed", "\"\" is not a recording name: use letters, digits, \".\", \"_\" and \"-\", at most 239 of "
                                      "them, not beginning with \".\" or \"_\" nor ending with \".\""}}));
    // Nothing was written before the refusal: the list is still empty.
    EXPECT_EQ(ask("recordings:list", Json::array()), Json::array());
}

// Saves, step edits and removals in a random order, with the request table emptied and filled
// again now and then as a new start does: every recording loads as it was last answered, and
// the list holds exactly those not removed.
TEST_F(RecordingRequests, ARandomRunOfEditsLoadsBackAsEachWasAnsweredAcrossNewStarts) {
    // The seed is fixed and the standard defines mt19937's sequence, so a failing step number can
    // be reached again. The remainder is used because the results of the standard distributions
    // differ between libraries.
    std::mt19937 random(6611);
    const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> ids = {"alpha", "beta", "a_b"};
    // Ids a file-safe rewrite would put in "a_b"'s folder: each is refused and changes nothing.
    const std::vector<std::string> lookalikes = {"a/b", "a b", "a_b.", std::string("a_b\0", 4), "a\\b"};
    // The model the store is compared with: for each id, the last answer a change gave. A removed
    // id has no entry, and the map's sorted keys also give the expected order of the list.
    std::map<std::string, Json> answered;
    // Grows with each label, so no two labels are alike and an old version of a step cannot pass
    // for the new one.
    int label = 0;
    for (int step = 0; step < 120; ++step) {
        const std::string id = ids[pick(ids.size())];
        // Looked up before the switch. The iterator stays good when another entry is inserted, but
        // not after the erase in the removal case, which does not use it again.
        const auto known = answered.find(id);
        switch (pick(6)) {
            case 0: {
                Recording fresh = emptyRecording(id, "Recording " + id);
                // One to three steps, numbered from s1. A save replaces whatever the id held
                // before, including the steps already edited.
                for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
                    Step wait;
                    wait.id = "s" + std::to_string(i + 1);
                    wait.action = ActionKind::wait;
                    wait.label = "pause " + std::to_string(++label);
                    fresh.steps.push_back(wait);
                }
                answered[id] = ask("recordings:save", Json::array({fresh.toJson()}));
                break;
            }
            case 1:
                // Repeated deletions can use up the steps while the recording itself remains, so
                // the empty check guards the [0] below. The break leaves only the switch; the
                // comparisons after it still run.
                if (known == answered.end() || known->second["steps"].empty()) break;
                answered[id] = ask("recordings:delete-step", Json::array({known->second, known->second["steps"][0]["id"]}));
                break;
            case 2: {
                if (known == answered.end() || known->second["steps"].empty()) break;
                // A copy, so the model keeps the old step until the answer replaces it. The id
                // stays the same and the label is new.
                Json changed = known->second["steps"].back();
                changed["label"] = "relabelled " + std::to_string(++label);
                answered[id] = ask("recordings:replace-step", Json::array({known->second, changed["id"], changed}));
                break;
            }
            case 3:
                // The id may never have been saved or may already be gone; the answer is ok in
                // both cases, and erasing a missing key from the model does nothing.
                EXPECT_EQ(ask("recordings:remove", Json::array({id})), (Json{{"ok", true}})) << "step " << step;
                answered.erase(id);
                break;
            case 4:
                // A new start of the engine's request table.
                parts.table().reset();
                // The table has to be filled again before the comparisons below, which ask through
                // it. The model is not cleared, because recordings live on the disk and must
                // survive the new start.
                operations.register_(io.get_executor());
                break;
            case 5: {
                // The two operations refuse differently: a save throws, a removal answers ok
                // false. Had either been accepted, "a_b" would be overwritten or lost, and the
                // comparison below would show it.
                const std::string other = lookalikes[pick(lookalikes.size())];
                if (pick(2) == 0) {
                    const Json refused = ask("recordings:save", Json::array({emptyRecording(other, "Lookalike").toJson()}));
                    EXPECT_TRUE(refused.contains("failed")) << "step " << step << " " << refused.dump();
                } else {
                    EXPECT_EQ(ask("recordings:remove", Json::array({other}))["ok"], false) << "step " << step;
                }
                break;
            }
        }
        // The three ids are all loaded after each step, not just the one that was changed, so an
        // edit that spills into another recording is caught at the step that did it.
        for (const auto& each : ids) {
            const auto kept = answered.find(each);
            EXPECT_EQ(ask("recordings:load", Json::array({each})), kept == answered.end() ? Json(nullptr) : kept->second)
                << "step " << step << " " << each;
        }
        // Compared as vectors, so the order and any repeated entry count. A recording whose steps
        // have all been deleted is still expected in the list.
        std::vector<std::string> listed;
        for (const auto& summary : ask("recordings:list", Json::array())) listed.push_back(summary["id"].get<std::string>());
        std::vector<std::string> expected;
        for (const auto& [each, value] : answered) expected.push_back(each);
        EXPECT_EQ(listed, expected) << "step " << step;
    }
}

// Calls the two functions directly with plans written by hand, so neither a board nor a request is
// needed.
TEST(LoopAndCallingReplies, TheLoopsCapIsHeldAndOnlyTheRecordingsOwnParametersAreDescribed) {
    const std::vector<review::LoopCandidate> candidates = {
        {.recordingId = "cities", .recordingName = "Cities", .file = "/d/cities.json", .rows = 3,
         .fields = {{"name", "York"}, {"size", "5"}}},
        {.recordingId = "towns", .recordingName = "Towns", .file = "/d/towns.json", .rows = 9, .fields = {{"name", "Ely"}}}};
    // What a row should give when source and field are both found: the candidate's own details,
    // the field's value as the example ("5" for "size") and the cap after limiting.
    const auto through = [](std::int64_t cap) {
        return Json{{"source", "cities"}, {"name", "Cities"}, {"file", "/d/cities.json"}, {"rows", 3},
                    {"field", "size"},    {"example", "5"},   {"cap", cap}};
    };
    // Zero and negative caps become 20 and 5000 is cut to 1000, while 1 and 37 stay as they are.
    // "Size" gives null because field names are matched with their case, as do an unknown source
    // and an empty plan.
    const struct {
        std::string source;
        std::string field;
        std::int64_t cap;
        Json expected;
    } cases[] = {
        {"cities", "size", 0, through(20)},   {"cities", "size", -4, through(20)}, {"cities", "size", 5000, through(1000)},
        {"cities", "size", 1, through(1)},    {"cities", "size", 37, through(37)}, {"cities", "Size", 5, nullptr},
        {"nowhere", "size", 5, nullptr},      {"", "", 0, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipc::loopThrough(review::LoopPlan{.source = c.source, .field = c.field, .cap = c.cap}, candidates), c.expected)
            << c.source << " " << c.field << " " << c.cap;

    Recording recording = emptyRecording("r", "R");
    recording.params = {RecordingParam{.name = "city"}, RecordingParam{.name = "when"}};
    // "guests" is not a parameter of the recording, so it is dropped. The result follows the order
    // of this list, "when" before "city", and not the recording's, and an empty description or
    // example is kept as it is.
    const review::Calling calling{.description = " Books a table ",
                                  .params = {{"when", "the day", ""}, {"guests", "how many", "4"}, {"city", "", "York"}},
                                  .reason = "said so"};
    EXPECT_EQ(ipc::callingParams(calling, recording),
              Json::parse(R"([{"name": "when", "description": "the day", "example": ""},
                              {"name": "city", "description": "", "example": "York"}])"));
}

// ---- the browser's hooks ----

asio::awaitable<std::map<std::string, std::string>> noSecrets(std::vector<std::string>) { co_return std::map<std::string, std::string>{}; }

TEST(BrowserHooks, EveryStartIsGivenThemAndEachNewEngineIsWiredAfresh) {
    DaemonStarted started;
    // Before wiring there is no maker, yet the hooks can still be asked for; they are just empty.
    EXPECT_FALSE(started.browserMaker);
    EXPECT_FALSE(started.browserHooks().startWatch);
    wireBrowser(started);
    // Fatal, because the maker is called below and calling an empty std::function throws.
    ASSERT_TRUE(started.browserMaker);

    // The browser made for a board gives the engine every hook and registers the recording
    // operations in the board's table.
    testing::TempFolder folder;
    testing::BoardParts parts{folder.str()};
    // Declared before the browser that is given it, so it is destroyed after that browser.
    EngineScripts scripts;
    auto browser = started.browserMaker(
        BrowserReach{.door = parts.door, .requests = *parts.requests, .runners = parts.runnerParts(), .scripts = scripts});
    ASSERT_TRUE(browser);
    const BrowserHooks hooks = browser->hooks();
    EXPECT_TRUE(hooks.startWatch);
    EXPECT_TRUE(hooks.stopPlayback);
    ASSERT_TRUE(hooks.recordingHere);
    EXPECT_FALSE(hooks.recordingHere());
    // Making the browser and taking its hooks registers nothing; the operations enter the table
    // only with registerRecordings.
    EXPECT_FALSE(parts.table().known());
    asio::io_context io;
    browser->registerRecordings(io.get_executor());
    EXPECT_TRUE(parts.table().known());

    // A later start in the same engine is wired too.
    DaemonStarted later;
    // The maker belongs to the DaemonStarted it was put into, so each start has to be wired, even
    // within one engine.
    wireBrowser(later);
    EXPECT_TRUE(later.browserMaker);

    // The next engine starts from nothing and is wired again.
    EngineState next;
    // The state is declared before its scope, so the scope ends first and never refers to an
    // engine state that is gone.
    EngineScope scope(next);
    DaemonStarted fresh;
    EXPECT_FALSE(fresh.browserMaker);
    wireBrowser(fresh);
    EXPECT_TRUE(fresh.browserMaker);
}

TEST(BrowserHooks, AWatchsEndAndABotTurnReadAsTheEngineAndTheWatcherHostExpect) {
    // A watch that ended without a summary gives an empty text, not a missing one, and an error
    // travels beside that empty summary.
    EXPECT_EQ(engineEndOf(watcher_host::WatchEnd{.summary = "3 new rows"}), (velka::WatchEnd{.summary = "3 new rows"}));
    EXPECT_EQ(engineEndOf(watcher_host::WatchEnd{}), (velka::WatchEnd{.summary = ""}));
    EXPECT_EQ(engineEndOf(watcher_host::WatchEnd{.error = "the page is gone"}),
              (velka::WatchEnd{.summary = "", .error = "the page is gone"}));

    TaskOutcome done;
    done.summary = "replied";
    TaskOutcome failed;
    // The flag alone makes a turn fail; the error text is optional. The copy below adds one, so
    // the cases can show where each sentence comes from.
    failed.failed = true;
    TaskOutcome failedSaying = failed;
    failedSaying.error = "the bot gave up";
    EXPECT_EQ(turnReply(TaskResult::succeeded(done)), "replied");
    // The outcome's error is taken first, then the result's, then the fixed sentence. In the
    // second row the outcome failed without a text, so "the runner stopped" comes from the result;
    // the last row has neither an outcome nor an error and still must not read as a reply.
    const struct {
        TaskResult result;
        std::string error;
    } cases[] = {
        {TaskResult::succeeded(failedSaying), "the bot gave up"},
        {TaskResult{.outcome = failed, .error = "the runner stopped"}, "the runner stopped"},
        {TaskResult::succeeded(failed), "the turn failed"},
        {TaskResult::failed("no runner here"), "no runner here"},
        {TaskResult{}, "the turn failed"},
    };
    for (const auto& c : cases) {
        try {
            // The reply is ignored, since reaching the next line is already the failure. That line
            // names the expected sentence to tell the rows apart.
            turnReply(c.result);
            ADD_FAILURE() << "no failure for " << c.error;
        } catch (const std::exception& failure) {
            EXPECT_EQ(std::string(failure.what()), c.error);
        }
    }
}

}  // namespace recording_requests_test
}  // namespace velka::browser
