// The board's own requests, driven through the request table against a real data folder as
// a client's session would drive them.
#include "running/board_requests.hpp"
#include "running/board_door.hpp"

#include "fresh_engine.hpp"
#include "board_requests_fixture.hpp"
#include "temp_folder.hpp"
#include "fake_venv.hpp"
#include "history/messages.hpp"
#include "machines/known_machines.hpp"
#include "platform/platform.hpp"
#include "runners/ai.hpp"
#include "running/remote_chat.hpp"
#include "templates_fixture.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace velka {
namespace board_requests_test {

using testing::BoardRequestsTest;

// The store's requests and the board's own, as a holding engine registers them.
const std::vector<std::string> kBoardOwn{
    "board:machine-name", "board:connected", "clis:list", "ai:stop-task", "ai:draft-plugin", "ai:run-task",
    "ai:run-tests", "ai:write-plugin",
    "photos:get", "templates:load", "templates:settings", "templates:match", "templates:build", "messages:board",
    "messages:load", "messages:append", "history:load", "history:add", "messages:redact", "messages:path",
    "memory:load", "memory:save", "memory:forget", "sessions:list", "sessions:current", "sessions:new",
    "sessions:select", "sessions:rename", "plugins:tools", "plugins:call", "messages:mentions", "chat:run",
    "machines:answer", "machines:known", "machines:forget"};

// The engine, seeing the process's environment with this machine named, comes first: it
// outlives the board the requests fixture makes in it.
class BoardOwnRequests : public testing::EngineSeeingEnvironment, public BoardRequestsTest {
protected:
    // The order matters: the machine's id and name go into the environment before the base set-up
    // makes the board, the door is built on the store, remote chat on the door, and the requests
    // on both. Building any of them earlier would dereference an empty optional.
    void SetUp() override {
        environment["VELKA_MACHINE_ID"] = "desk";
        environment["VELKA_MACHINE_NAME"] = "Desk";
        BoardRequestsTest::SetUp();
        door.emplace(*store, requests.hub, systemClock(), requests.chosenBoard);
        elsewhere.emplace(*door, requests);
        useBrowser({});
        // Each test starts with no board named, so what a request falls back on is decided by the
        // test and not by the set-up.
        requests.chosenBoard.clear();
    }
    // Taken down in the reverse order of building: first the table with the handlers that the
    // requests registered, then the requests, then remote chat, then the door they both were
    // given. The store goes last, with the base class.
    void TearDown() override {
        requests.table.reset();
        part.reset();
        elsewhere.reset();
        door.reset();
        requests.chosenBoard.clear();
        BoardRequestsTest::TearDown();
    }

    // The board's own requests, made afresh with the browser given and registered in place of
    // the ones before.
    void useBrowser(BrowserHooks browser) {
        // The table must be emptied first, because registering a name it already holds throws. A
        // test may therefore call this as often as it likes, and each call starts from an empty
        // table.
        requests.table.reset();
        // The new requests are made before the assignment destroys the old ones, so both exist for
        // a moment. The old handlers are already out of the table by then.
        part = std::make_unique<board_requests::BoardRequests>(
            *door, requests, runnerParts(), *elsewhere,
            std::move(browser));
        part->registerHandlers();
    }

    // A request from a client on machine `from`, looking at the board `boardId`.
    testing::Answer from(std::optional<std::string> machine, std::string name, Json args = Json::array(),
                         std::optional<std::string> boardId = std::nullopt) {
        // Every request gets a loop of its own, run until it has no work left. The answer is
        // captured by reference, which holds because it outlives the run; if the handler never
        // finishes, done keeps the value it started with. Session takes the board first and the
        // machine second, the other way round from this method's parameters.
        boost::asio::io_context io;
        testing::Answer out;
        boost::asio::co_spawn(io, requests.table.dispatch(std::move(name), std::move(args), Session{boardId, machine}),
                              [&out](std::exception_ptr failure, Json value) {
                                  out.done = true;
                                  // A failure is kept as its text and not thrown again, so a test
                                  // can compare it like a value.
                                  if (failure) out.failure = handlers::failureMessage(failure);
                                  else out.value = std::move(value);
                              });
        io.run();
        return out;
    }

    // The counterpart for requests that must fail: it hands back the failure's text. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value, so after an
    // unexpected success the caller gets an empty text.
    std::string fails(std::string name, Json args = Json::array()) {
        auto answer = ask(name, std::move(args));
        EXPECT_TRUE(answer.done) << name;
        EXPECT_NE(answer.failure, "") << name << " succeeded with " << answer.value.dump();
        return answer.failure;
    }

    // Each member is built on the ones above it, so even the members' own destruction, which runs
    // from the last to the first, keeps to the order of TearDown.
    std::optional<BoardDoor> door;
    std::optional<remote_chat::RemoteChat> elsewhere;
    std::unique_ptr<board_requests::BoardRequests> part;
};

TEST_F(BoardOwnRequests, TheTableHoldsTheStoresRequestsAndTheBoardsOwnAndNothingElse) {
    // The store's requests are registered alone first, so their names come from the store and are
    // not copied out here. With 43 of them and the 35 in kBoardOwn, the full table must hold 78.
    requests.table.reset();
    registerApiHandlers(requests.table, *store);
    std::vector<std::string> expected = requests.table.names();
    ASSERT_EQ(expected.size(), 43u);
    expected.insert(expected.end(), kBoardOwn.begin(), kBoardOwn.end());
    // The table gives its names in sorted order, so the joined list has to be sorted before the
    // two can be compared.
    std::sort(expected.begin(), expected.end());

    useBrowser({});
    EXPECT_EQ(requests.table.names(), expected);
    EXPECT_EQ(requests.table.names().size(), 43u + kBoardOwn.size());

    try {
        // The second registration stops at board:load, which is one of the store's names and not
        // in kBoardOwn. If nothing is thrown, the next line makes the test fail.
        part->registerHandlers();
        ADD_FAILURE() << "registered twice";
    } catch (const std::exception& twice) {
        EXPECT_STREQ(twice.what(), "two handlers registered for board:load");
    }
    // A registration that was turned away must leave the table as it was, with no name lost or
    // added.
    EXPECT_EQ(requests.table.names(), expected);
}

TEST_F(BoardOwnRequests, ThisMachineAndWhoIsConnected) {
    // Both values are the ones SetUp put in the environment, so this also shows that the engine
    // reads the test's environment and not the real one.
    EXPECT_EQ(ok("board:machine-name"), Json({{"id", "desk"}, {"name", "Desk"}}));
    const Json connected = ok("board:connected");
    EXPECT_EQ(connected["server"]["id"], "desk");
    EXPECT_EQ(connected["server"]["name"], "Desk");
    EXPECT_TRUE(connected["server"]["address"].is_string());
    // No client has joined the hub, and the serving machine is not counted among the clients.
    EXPECT_EQ(connected["clients"], Json::array());
    // Both only read.
    EXPECT_TRUE(changes.empty());

    const Json clis = ok("clis:list");
    ASSERT_EQ(clis.size(), 5u);
    EXPECT_EQ(clis[0]["id"], "claude-code");
    for (const auto& cli : clis)
        for (const char* key : {"id", "label", "models", "verified", "installed"}) EXPECT_TRUE(cli.contains(key)) << key;
}

TEST_F(BoardOwnRequests, StoppingATaskStopsPlaybackFirstEvenWithNoRun) {
    int stopped = 0;
    // The hook only counts its calls. No task is running in this test, so each answer is 0
    // stopped, yet playback has to be stopped every time.
    useBrowser(BrowserHooks{.stopPlayback = [&stopped] { ++stopped; }});
    changes.clear();
    EXPECT_EQ(ok("ai:stop-task", Json::array({"t101"})), Json({{"stopped", 0}}));
    // The request is announced even though it stopped nothing.
    EXPECT_EQ(lastChange(), announced("ai", "ai:stop-task"));
    EXPECT_EQ(ok("ai:stop-task"), Json({{"stopped", 0}}));
    EXPECT_EQ(ok("ai:stop-task", Json::array({42})), Json({{"stopped", 0}}));
    // Three requests, three calls: one with a task id, one with no argument and one with a number
    // where the id belongs.
    EXPECT_EQ(stopped, 3);
    // With no hook given, the request must still answer and not trip over the missing function.
    useBrowser({});
    EXPECT_EQ(ok("ai:stop-task"), Json({{"stopped", 0}}));
}

TEST_F(BoardOwnRequests, WritingAPluginAnswersWhatHappenedAndNeverFails) {
    const std::string path = ai::serverFile(part->runnerParts(), "weather");
    // The source ends in three line breaks and the file in one, so the end of the text is tidied
    // before it is written.
    const Json written = ok("ai:write-plugin", Json::array({path, "def today():\n    return 'sunny'\n\n\n"}));
    EXPECT_EQ(written, Json({{"ok", true}, {"path", path}}));
    EXPECT_EQ(testing::readFile(path), "def today():\n    return 'sunny'\n");

    struct Case {
        Json args;
        std::string startOfError;
    };
    // The first three never reach a writable place: a file beside the plug-ins folder, the
    // plug-ins folder itself and no path at all. The last has a good path but source that does not
    // parse.
    const std::vector<Case> refused{
        {Json::array({folder / "elsewhere.py", "x = 1"}), "Refusing to write outside the server directory."},
        {Json::array({layout::pluginRoot(folder.str()), "x = 1"}), "Refusing to write outside the server directory."},
        {Json::array(), "Refusing to write outside the server directory."},
        {Json::array({path, "def broken(:\n"}), "The server that came back is not valid Python, so it was not written: "},
    };
    for (const auto& c : refused) {
        const Json answer = ok("ai:write-plugin", c.args);
        ASSERT_EQ(answer["ok"], false) << c.args.dump();
        // Only the start is compared, since the sentence about invalid Python goes on with a
        // detail that is not fixed here.
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.startOfError)) << answer.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.py"));
    // The broken source was aimed at the file written at the top of the test, which must still
    // hold its earlier text: the check comes before the write.
    EXPECT_EQ(testing::readFile(path), "def today():\n    return 'sunny'\n");
}

TEST_F(BoardOwnRequests, RunningTestsAnswersARunEvenWhenItCannotStart) {
    testing::FakeVenv venv(folder.str());
    const std::string path = ai::serverFile(part->runnerParts(), "weather");
    // The server has to be on disk first, because the tests import it by its module name, weather.
    testing::writeFile(path, "def today():\n    return 'sunny'\n");
    const std::string tests = "import unittest, weather\nclass T(unittest.TestCase):\n    def test_it(self):\n"
                              "        self.assertEqual(weather.today(), 'sunny')\n";
    // Only the text items of the package list count.
    EXPECT_EQ(ok("ai:run-tests", Json::array({path, tests, Json::array({"fancylib", 3, nullptr})})),
              Json({{"ok", true}, {"summary", "1 unit test(s) passed."}, {"steps", Json::array({"Installed fancylib."})}}));
    // The number and the null in the list were dropped without failing the run, so one package was
    // installed and one step reported.
    EXPECT_EQ(venv.installed(), std::vector<std::string>{"fancylib"});

    // The path is refused although the tests are good, and the steps stay empty because nothing
    // was installed.
    EXPECT_EQ(ok("ai:run-tests", Json::array({folder / "elsewhere/x.py", tests})),
              Json({{"ok", false}, {"summary", "Refusing to write outside the server directory."}, {"steps", Json::array()}}));
    // Here the path is good and the tests are absent. The answer has the same three keys as a
    // finished run, so a caller can read it the same way.
    EXPECT_EQ(ok("ai:run-tests", Json::array({path})),
              Json({{"ok", false}, {"summary", "The bot wrote no tests."}, {"steps", Json::array()}}));
}

TEST_F(BoardOwnRequests, DraftingAndRunningThroughClaudeCodeAnswerWhatHappenedAndNeverFail) {
    testing::TempFolder home;
    environment["HOME"] = home.str();
    environment["PATH"] = std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin";
    environment["FAKE_CLAUDE_MODE"] = "draft";

    // The model's own path and command are never used: the server goes in the plug-ins folder.
    const Json drafted = ok("ai:draft-plugin", Json::array({"  Tell the weather  "}));
    ASSERT_EQ(drafted["ok"], true) << drafted.dump();
    EXPECT_EQ(drafted["draft"]["id"], "weather_now");
    EXPECT_EQ(drafted["draft"]["filePath"], ai::serverFile(part->runnerParts(), "weather_now"));
    // The command must end in a space and the same path as filePath, so that what is started is
    // the file that would be written.
    EXPECT_TRUE(drafted["draft"]["command"].get<std::string>().ends_with(" " + ai::serverFile(part->runnerParts(), "weather_now")))
        << drafted.dump();
    // A description of nothing but spaces counts as none and is turned down with a sentence of its
    // own.
    EXPECT_EQ(ok("ai:draft-plugin", Json::array({"   "})),
              Json({{"ok", false}, {"error", "Describe what the server should do first."}}));
    // A reply that cannot be read back becomes an answer with ok false, not a failed request.
    environment["FAKE_CLAUDE_MODE"] = "not-json";
    EXPECT_EQ(ok("ai:draft-plugin", Json::array({"Tell the weather"})),
              Json({{"ok", false}, {"error", "Claude Code answered with nothing that could be read back. Try again."}}));

    environment["FAKE_CLAUDE_MODE"] = "ok";
    const Json ran = ok("ai:run-task", Json::array({"t101", "Count the mail", "ada"}));
    EXPECT_EQ(ran["ok"], true) << ran.dump();
    EXPECT_EQ(ran["outcome"]["summary"], "Three messages.") << ran.dump();
    // The command now ends without a word, and the caller must still be given some text to show.
    // The wording is left open here.
    environment["FAKE_CLAUDE_MODE"] = "silent-exit";
    const Json failed = ok("ai:run-task", Json::array({"t101", "Count the mail", "ada"}));
    EXPECT_EQ(failed["ok"], false) << failed.dump();
    EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty()) << failed.dump();
}

TEST_F(BoardOwnRequests, PhotosThatCannotBeHadAreEmpty) {
    // An address with no photo to be had and no address at all give the same empty text, so a
    // caller needs no separate path for errors.
    EXPECT_EQ(ok("photos:get", Json::array({"http://example.com/a.png"})), "");
    EXPECT_EQ(ok("photos:get"), "");
}

TEST_F(BoardOwnRequests, TemplatesAreListedMatchedAndBuiltFromTextValuesOnly) {
    testing::copyTemplateFixtures(folder.str());
    testing::FakeVenv venv(folder.str());
    openVault();
    const Json loaded = ok("templates:load");
    ASSERT_TRUE(loaded.is_array());
    std::vector<std::string> ids;
    for (const auto& t : loaded) ids.push_back(t["id"]);
    // Only one known template is looked for, so adding others to the fixtures does not break the
    // test.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "imap"), ids.end()) << loaded.dump();

    // The arguments after the message are an empty text and a list holding a number; neither may
    // spoil the match.
    EXPECT_EQ(ok("templates:match", Json::array({"please connect my mailbox", "", Json::array({3})}))["id"], "imap");
    // No match and an unknown id are ordinary answers, given as null.
    EXPECT_EQ(ok("templates:match", Json::array({"what time is it"})), Json(nullptr));
    EXPECT_EQ(ok("templates:settings", Json::array({"nothing_here"})), Json(nullptr));

    // A number for the host is dropped; the text folder goes through.
    const Json built = ok("templates:build", Json::array({"imap", "Box", Json{{"IMAP_HOST", 5}, {"IMAP_FOLDER", "INBOX"}}}));
    EXPECT_EQ(built["ok"], true) << built.dump();
    // The built plug-in's id joins the template's id and the given name in lower case: imap and
    // Box make imap_box.
    const Json settings = ok("templates:settings", Json::array({"imap_box"}));
    EXPECT_EQ(settings["values"]["IMAP_FOLDER"], "INBOX") << settings.dump();
    // The number 5 is left out altogether and not turned into the text "5".
    EXPECT_FALSE(settings["values"].contains("IMAP_HOST")) << settings.dump();

    // An unknown template gives ok false with a sentence, in the same shape as a build that went
    // wrong.
    const Json unknown = ok("templates:build", Json::array({"nosuch", "x", Json::object()}));
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_TRUE(unknown["error"].is_string());
}

TEST_F(BoardOwnRequests, MessagesLoadTheLastCountOldestFirst) {
    // 205 messages are five more than the 200 loaded when no count is given, so the default leaves
    // out m1 to m5 and starts at m6.
    for (int i = 1; i <= 205; ++i)
        ok("messages:append", Json::array({Json{{"id", "m" + std::to_string(i)}, {"author", "Velka"},
                                                 {"authorType", "bot"}, {"text", "line " + std::to_string(i)}}}));
    struct Case {
        Json args;
        std::size_t count;
        std::string first;
    };
    // With 205 stored, a count of n starts at message 205 - n + 1: 5 gives m201, and 2.9 is cut to
    // 2 and gives m204. A count given as text falls back to 200, 0 gives none, and 1e300, far too
    // large for any integer type, must be limited before it is converted, giving all 205.
    const std::vector<Case> cases{
        {Json::array(), 200, "m6"},           {Json::array({5}), 5, "m201"},  {Json::array({2.9}), 2, "m204"},
        {Json::array({"5"}), 200, "m6"},      {Json::array({0}), 0, ""},      {Json::array({1e300}), 205, "m1"},
    };
    for (const auto& c : cases) {
        const Json loaded = ok("messages:load", c.args);
        ASSERT_EQ(loaded.size(), c.count) << c.args.dump();
        // An empty list has no front or back to read, so the case with a count of 0 stops at its
        // size.
        if (c.count) {
            EXPECT_EQ(loaded.front()["id"], c.first) << c.args.dump();
            EXPECT_EQ(loaded.back()["id"], "m205");
        }
    }
    // Appending is one of the requests that can really fail: a message whose text is a number is
    // refused, not stored in part.
    EXPECT_EQ(fails("messages:append", Json::array({Json{{"text", 5}}})).empty(), false);
    EXPECT_EQ(ok("messages:path"), messages::detail::_messagesRoot(door->chats(), Session{}));
}

TEST_F(BoardOwnRequests, TheBoardNamedIsTheChatsFallback) {
    // Cleared so that the next check sees only what naming a board announces, which is nothing.
    changes.clear();
    EXPECT_EQ(ok("messages:board", Json::array({"home"})), Json(nullptr));
    EXPECT_TRUE(changes.empty());
    ok("messages:append", Json::array({Json{{"id", "m1"}, {"author", "Me"}, {"text", "at home"}}}));
    EXPECT_EQ(ok("messages:path"), messages::detail::_messagesRoot(door->chats(), Session{.boardId = "home"}));
    EXPECT_EQ(messages::loadMessages(door->chats(), Session{.boardId = "home"}, 10).size(), 1u);
    // The message went to the named board's chat alone; the other board's chat stays empty.
    EXPECT_EQ(messages::loadMessages(door->chats(), Session{.boardId = "work"}, 10).size(), 0u);
    // Without an argument the name is taken back, and the path returns to that of the board work.
    ok("messages:board");
    EXPECT_EQ(ok("messages:path"), messages::detail::_messagesRoot(door->chats(), Session{.boardId = "work"}));
}

TEST_F(BoardOwnRequests, RedactingIgnoresShortTextsAndCountsMessagesChanged) {
    ok("messages:append", Json::array({Json{{"id", "m1"}, {"author", "Me"}, {"text", "my key is hunter22 ok"}}}));
    ok("messages:append", Json::array({Json{{"id", "m2"}, {"author", "Me"}, {"text", "abc and hunter22"}}}));
    ok("messages:append", Json::array({Json{{"id", "m3"}, {"author", "Me"}, {"text", "nothing here abc"}}}));
    // The count is of messages, not of texts found. Only hunter22 is long enough to be acted on,
    // and it is in m1 and m2, so the answer is 2; the three-letter texts and the number are passed
    // over.
    EXPECT_EQ(ok("messages:redact", Json::array({Json::array({"hunter22", " abc  ", 7, "xyz"})})), 2);
    const Json loaded = ok("messages:load");
    EXPECT_EQ(loaded[0]["text"], "my key is [redacted] ok");
    EXPECT_EQ(loaded[1]["text"], "abc and [redacted]");
    // This message holds abc, so it would have changed if short texts were redacted too.
    EXPECT_EQ(loaded[2]["text"], "nothing here abc");
    EXPECT_EQ(ok("messages:redact"), 0);
}

TEST_F(BoardOwnRequests, ConversationsStartSelectAndRename) {
    const Json started = ok("sessions:new");
    EXPECT_EQ(started["name"], "New conversation");
    EXPECT_EQ(started["current"], true);
    EXPECT_EQ(started["messages"], 0);
    // A conversation that holds no messages yet has not moved on from the moment it started.
    EXPECT_EQ(started["updatedAt"], started["startedAt"]);
    EXPECT_EQ(ok("sessions:current")["id"], started["id"]);

    const Json named = ok("sessions:new", Json::array({"Planning"}));
    EXPECT_EQ(named["name"], "Planning");
    // Selecting an unknown conversation answers null. The next line goes back to the first one,
    // which stopped being the newest when Planning was made.
    EXPECT_EQ(ok("sessions:select", Json::array({"no-such-conversation"})), Json(nullptr));
    EXPECT_EQ(ok("sessions:select", Json::array({started["id"]}))["id"], started["id"]);
    // The new name comes first and the conversation's id second. The id may be left out, but one
    // that is given and unknown renames nothing.
    EXPECT_EQ(ok("sessions:rename", Json::array({"Renamed"}))["name"], "Renamed");
    EXPECT_EQ(ok("sessions:rename", Json::array({"Other", "no-such-conversation"})), Json(nullptr));
    // Two were started and two are listed: neither selecting nor renaming, known or unknown, made
    // another.
    EXPECT_EQ(ok("sessions:list").size(), 2u);
}

TEST_F(BoardOwnRequests, MemoryNotesAreSavedLoadedAndForgotten) {
    const Json saved = ok("memory:save", Json::array({"ann", Json{{"id", "layout"}, {"about", "Layout"}, {"body", "src holds the code"}}}));
    EXPECT_EQ(saved["id"], "layout");
    EXPECT_EQ(saved["body"], "src holds the code");
    // A body of spaces alone is not saved and answers null, which is why the load below finds one
    // note and not two.
    EXPECT_EQ(ok("memory:save", Json::array({"ann", Json{{"id", "empty"}, {"body", "  "}}})), Json(nullptr));
    EXPECT_EQ(ok("memory:load", Json::array({"ann"})).size(), 1u);
    EXPECT_EQ(ok("memory:forget", Json::array({"ann", "layout"})), true);
    // The answer tells whether there was a note to remove, so asking a second time gives false and
    // not a failure.
    EXPECT_EQ(ok("memory:forget", Json::array({"ann", "layout"})), false);
    EXPECT_EQ(ok("memory:load", Json::array({"ann"})), Json::array());
}

TEST_F(BoardOwnRequests, HistoryMentionsToolsAndChatTurns) {
    ok("history:add", Json::array({"first"}));
    ok("history:add", Json::array({"second"}));
    EXPECT_EQ(ok("history:load"), Json::array({"first", "second"}));

    const Json candidates = Json::array({Json{{"id", "ann"}, {"name", "Ann"}}, "junk", 4, Json{{"name", "Bob"}}});
    // The text and the number among the candidates are skipped. Bob has no id, so his mention is
    // still found but comes out as an empty text.
    EXPECT_EQ(ok("messages:mentions", Json::array({"hi @Ann and @Bob", candidates})), Json::array({"ann", ""}));

    EXPECT_EQ(ok("plugins:tools"), Json::array());
    // Calling a tool of a plug-in that does not exist answers ok false with some text to show,
    // like the failures of the ai requests.
    const Json call = ok("plugins:call", Json::array({"nothing", "tool"}));
    EXPECT_EQ(call["ok"], false);
    EXPECT_FALSE(call["text"].get<std::string>().empty());

    // A chat turn never fails: its failure is its answer.
    EXPECT_EQ(ok("chat:run", Json::array({"  ", Json{{"bot", Json{{"id", ""}, {"name", "Velka"}}}}})),
              Json({{"ok", false}, {"error", "There was nothing to reply to."}}));
    // The second argument should be a map; a text in its place still gets an answer with ok false.
    EXPECT_EQ(ok("chat:run", Json::array({"hello", "not a map"}))["ok"], false);
}

TEST_F(BoardOwnRequests, AMachineCannotAdmitOrForgetItself) {
    // Remembered directly on disk, without going through the door, so that forgetting can be
    // tested by itself.
    ASSERT_TRUE(rememberMachine(folder.str(), "laptop", "Laptop", "linux", systemClock()));
    // The machine that asks is the one to be forgotten, so nothing happens and it stays in the
    // list. The same request from desk works.
    EXPECT_EQ(from("laptop", "machines:forget", Json::array({"laptop"})).value, false);
    EXPECT_EQ(ok("machines:known").size(), 1u);
    EXPECT_EQ(from("desk", "machines:forget", Json::array({"laptop"})).value, true);
    EXPECT_EQ(ok("machines:known"), Json::array());
    EXPECT_EQ(ok("machines:forget", Json::array({"laptop"})), false);

    // Nothing waits at the door: no answer reaches anyone, and nobody is remembered.
    EXPECT_EQ(ok("machines:answer", Json::array({"phone", true, Json{{"name", "Phone"}}})), false);
    EXPECT_EQ(ok("machines:known"), Json::array());

    std::vector<bool> heard;
    // A waiting machine is an entry under its id, holding the function that is called with the
    // decision.
    part->atTheDoor()["phone"] = [&heard](bool allow) { heard.push_back(allow); };
    // The phone may not let itself in. Its function is not called and the entry must stay, since
    // desk answers the same one next.
    EXPECT_EQ(from("phone", "machines:answer", Json::array({"phone", true})).value, false);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(from("desk", "machines:answer", Json::array({"phone", true, Json{{"name", "Phone"}, {"platform", 3}}})).value, true);
    EXPECT_EQ(heard, std::vector<bool>{true});
    const Json known = ok("machines:known");
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0]["id"], "phone");
    EXPECT_EQ(known[0]["name"], "Phone");
    // The platform was sent as a number, which is dropped for an empty text without spoiling the
    // admission.
    EXPECT_EQ(known[0]["platform"], "");
    // The entry is gone: a second answer finds nothing.
    EXPECT_EQ(ok("machines:answer", Json::array({"phone", false})), false);

    // Refused: nothing remembered, the waiting machine hears no.
    part->atTheDoor()["tablet"] = [&heard](bool allow) { heard.push_back(allow); };
    // Only a real true admits. The text "yes" counts as a refusal, while the answer is still true
    // because a waiting machine was told.
    EXPECT_EQ(ok("machines:answer", Json::array({"tablet", "yes"})), true);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    EXPECT_EQ(ok("machines:known").size(), 1u);
}

TEST_F(BoardOwnRequests, ReadingRequestsAnnounceNothingAndChangesAnnounceTheirFamily) {
    // Whatever the set-up announced is cleared, so the list can be compared with an empty one
    // after all the reading.
    changes.clear();
    for (const char* reading : {"board:machine-name", "board:connected", "clis:list", "templates:load", "messages:load",
                                "history:load", "messages:path", "memory:load", "sessions:list", "sessions:current",
                                "plugins:tools", "messages:mentions"})
        ok(reading);
    EXPECT_EQ(Json(changes), Json::array());
    ok("history:add", Json::array({"x"}));
    EXPECT_EQ(lastChange(), announced("history", "history:add"));
    // Forgetting a note that was never there is announced all the same: the announcement follows
    // the request, not whether anything changed.
    ok("memory:forget", Json::array({"ann", "nothing"}));
    EXPECT_EQ(lastChange(), announced("memory", "memory:forget"));
}

// Notes, known machines and the command history changed at random, each answer kept, and
// everything read back after the engine's registrations and caches start again from disk.
TEST_F(BoardOwnRequests, ARandomRunOfChangesReadsBackAfterARestart) {
    // The seed is fixed, so every run makes the same changes and a failing step can be repeated.
    // The maps and the list below hold what the engine should remember.
    std::mt19937 random(30);
    std::map<std::string, std::string> notes;  // id to body
    std::map<std::string, std::string> machines;  // id to name
    std::vector<std::string> history;
    // Gives 0 to n - 1. The ids are drawn from only six notes and five machines, so overwriting,
    // forgetting and admitting again come up often.
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 120; ++step) {
        const std::string id = "n" + std::to_string(pick(6));
        const std::string machine = "m" + std::to_string(pick(5));
        // Saving has two of the six numbers, so on average notes are written twice as often as
        // they are forgotten.
        switch (pick(6)) {
        case 0:
        case 1: {
            const std::string body = "body " + std::to_string(step);
            const Json saved = ok("memory:save", Json::array({"ann", Json{{"id", id}, {"about", id}, {"body", body}}}));
            ASSERT_EQ(saved["body"], body);
            notes[id] = body;
            break;
        }
        case 2:
            // Erasing from the map returns 1 when the id was there, which is just when the request
            // should answer true. The comparison also keeps the map in step.
            EXPECT_EQ(ok("memory:forget", Json::array({"ann", id})), notes.erase(id) == 1) << step;
            break;
        case 3: {
            const std::string name = "Machine " + std::to_string(step);
            // Put at the door again each time, because an answer takes the entry away and a later
            // one would find nothing.
            part->atTheDoor()[machine] = [](bool) {};
            EXPECT_EQ(ok("machines:answer", Json::array({machine, true, Json{{"name", name}}})), true);
            // A machine already remembered keeps its first name: admitted at step 10 and again at
            // step 20, it stays "Machine 10" until it is forgotten.
            if (!machines.count(machine)) machines[machine] = name;
            break;
        }
        case 4:
            EXPECT_EQ(ok("machines:forget", Json::array({machine})), machines.erase(machine) == 1) << step;
            break;
        default: {
            const std::string line = "line " + std::to_string(step);
            ok("history:add", Json::array({line}));
            history.push_back(line);
        }
        }
        // True at steps 39, 79 and 119. The last is also the final step, so no change goes unread.
        if (step % 40 == 39) {
            // A restart: the table is filled again and every cache forgotten.
            board_api::invalidate(*store);
            useBrowser({});
            // Notes and machines are compared as maps, since their order is not at issue; the
            // history is compared as a list, since its order is.
            std::map<std::string, std::string> notesRead;
            for (const auto& note : ok("memory:load", Json::array({"ann"}))) notesRead[note["id"]] = note["body"];
            EXPECT_EQ(notesRead, notes) << step;
            std::map<std::string, std::string> machinesRead;
            for (const auto& m : ok("machines:known")) machinesRead[m["id"]] = m["name"];
            EXPECT_EQ(machinesRead, machines) << step;
            EXPECT_EQ(ok("history:load"), Json(history)) << step;
        }
    }
}

}  // namespace board_requests_test
}  // namespace velka
