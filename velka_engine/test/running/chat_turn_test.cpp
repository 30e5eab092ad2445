// A bot's chat turn on the board: where it is answered, the reply of a machine that is away,
// the turn's limit, and the turn sent to a worker and answered through "chat:done".
#include "running/bot_turns.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "loop_runner.hpp"
#include "machines/identity.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "requests/handlers.hpp"
#include "requests/client_session.hpp"
#include "requests/task_group.hpp"
#include "runners/engine_runners.hpp"
#include "running/remote_chat.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <random>
#include <thread>

namespace velka {
namespace chat_turn_test {

namespace asio = boost::asio;
using namespace bot_turns;
using testing::BoardFolder;
using testing::runOnLoop;
using testing::TempFolder;

// Compared as a whole with the error of a turn that names no bot, so a change of wording in the
// engine shows up here. The test for "cody" spells the same words out again after a sentence of
// its own, and both places have to change together.
constexpr std::string_view kSwitchedOff =
    "API access is switched off for this board — everything runs through Claude Code. Turn it back on in "
    "velka_engine/src/runners/runners.hpp (apiEnabled) and rebuild.";

// Handed to ClientSession::make as its check on a joining machine. It says yes to whatever the
// hello holds, so the tests can join a machine without any credentials. It is a coroutine because
// the session expects a check it can await.
asio::awaitable<bool> letIn(Hello, std::string) { co_return true; }

// The command line's chat run, answering after a pause the test sets.
std::chrono::milliseconds cliPause{0};
// Echoes the text it was given, so a test can see what reached the command line: "  Any news?  "
// comes back as "CLI heard: Any news?", which shows the blanks were cut on the way. The one tool
// call gives the turn's JSON something to list under "used".
std::pair<ChatOutcome, std::vector<cli_notes::ToolCall>> cliReply(const std::string& heard) {
    ChatOutcome outcome;
    outcome.reply = "CLI heard: " + heard;
    return {outcome, {cli_notes::ToolCall{.server = "mail", .tool = "send", .ok = true, .summary = "mail.send()"}}};
}
// Takes the prompt by value, because the coroutine is suspended on the timer before it reads the
// text, and a reference could by then name something gone. Even a pause of 0 goes through the loop
// once before the reply comes.
asio::awaitable<std::pair<ChatOutcome, std::vector<cli_notes::ToolCall>>> cliAnswers(ChatPrompt prompt, bool) {
    asio::steady_timer wait(co_await asio::this_coro::executor, cliPause);
    co_await wait.async_wait(asio::use_awaitable);
    co_return cliReply(prompt.user);
}

// Gives each test a board of its own with the handlers of `elsewhere` in its request table. A turn
// starts with runChatTurn on `io`. When it goes to another machine, its order appears in
// `chatWork` through the hub, and the test plays the worker by dispatching "chat:done" as that
// machine. The loop runs only when a test drives it, so the test decides when a turn moves on.
class ChatTurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The real environment is the base and the entries below replace its values. The engine
        // was built earlier, but it asks for `env` through a callback, so what is set here still
        // reaches it.
        env = platform::processEnvironment();
        // The fake Claude Code is the only command line here.
        env["PATH"] = std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin";
        // Points the home folder at a temporary one, so that settings of whoever runs the tests
        // are not looked up there.
        env["HOME"] = work.str();
        // The same name that "homer" is pinned to below, which makes that bot pinned to the
        // machine the test runs on.
        env["VELKA_MACHINE_ID"] = "board-pc";
        // The test for "lola" needs a model server that does not answer, and it expects exactly
        // this address in the error.
        env["VELKA_OLLAMA_URL"] = "http://127.0.0.1:9";
        // Each bot stands for one route a turn can take. "velka" is the chief and pinned to w1,
        // "wren" has the "api" runner and no machine, "pia" has the "api" runner and is pinned to
        // w1, "otto" is pinned to a machine that never joins, "homer" to this one, "lola" uses the
        // local runner, and "cody" names another command line.
        board_api::saveBots(parts.store, {
            StoredBot{.id = "velka", .name = "Velka", .role = "Chief of Staff", .machineId = "w1"},
            StoredBot{.id = "wren", .name = "Wren", .role = "Researcher", .model = "opus", .runner = "api"},
            StoredBot{.id = "pia", .name = "Pia", .role = "Researcher", .runner = "api", .machineId = "w1"},
            StoredBot{.id = "otto", .name = "Otto", .role = "Researcher", .machineId = "away"},
            StoredBot{.id = "homer", .name = "Homer", .role = "Researcher", .machineId = "board-pc"},
            StoredBot{.id = "lola", .name = "Lola", .role = "Researcher", .runner = "local"},
            StoredBot{.id = "cody", .name = "Cody", .role = "Researcher", .cli = "codex"},
        });
        // The prompt step passes the message on unchanged and the command line step is the echo
        // above, so the reply shows the message as the turn handed it over. TearDown puts the
        // default steps back.
        parts.runners.chatSteps = {.prompt = [](const std::string& text, const ChatContext&) { return ChatPrompt{.user = text}; },
                            .viaCli = cliAnswers};
        // This variable belongs to the namespace and keeps its value from one test to the next.
        // The test of the turn's limit leaves it at 60 seconds, which would hold up the turns of a
        // later test.
        cliPause = std::chrono::milliseconds(0);
        // Emptied before the handlers are registered, so that "chat:done" and "chat:secrets" reach
        // the `elsewhere` of this fixture. In the other order the reset would remove them again.
        parts.table().reset();
        elsewhere.registerHandlers();
        // The callback holds `this` and appends to `chatWork`, so the subscription has to end
        // before the fixture does.
        unsubscribe = parts.hub().subscribe({"board:chat-work"}, [this](const Event& event) { chatWork.push_back(event.payload); });
    }
    void TearDown() override {
        // Ends the subscription first, so nothing that happens while the rest is taken down is
        // still recorded.
        unsubscribe();
        // There is a session only in tests that called connectWorker.
        if (worker) worker->close();
        parts.runners.chatSteps = {};
        parts.runners.chatTurn = runners::ChatTurnLimits{};
        // Clears the table while `elsewhere` still exists, since the handlers in it were
        // registered by that object.
        parts.table().reset();
    }

    // The chief is "velka" in each context, also when "velka" is the bot being spoken to. The
    // bot's name comes from the caller and not from the store, so a test that leaves it out sends
    // an empty name.
    ChatContext contextFor(std::string botId, std::string name) {
        ChatContext context;
        context.bot = ChatBot{.id = std::move(botId), .name = std::move(name)};
        context.chief = ChatBot{.id = "velka", .name = "Velka"};
        return context;
    }
    // Drives the loop until the turn has ended and returns its result. A turn that needs an answer
    // from a worker cannot be started this way, because the test would have no chance to send one;
    // those tests use co_spawn and poll instead. It does fit a turn that is meant to run into its
    // limit.
    ChatTurn turn(std::string message, std::string botId, std::string name = "") {
        return runOnLoop(io, runChatTurn(parts.runnerParts(), elsewhere, std::move(message), contextFor(std::move(botId), std::move(name))));
    }
    // Machine "w1" joins the board.
    void connectWorker() {
        // Both callbacks do nothing: the tests read the work sent out from the hub, not from the
        // frames of the session.
        worker = ClientSession::make(parts.requests, tasks, letIn, "office", "127.0.0.1", [] {}, [](const Frame&) {});
        worker->onText(dumpCompact(Json{{"t", "hello"}, {"client", {{"machineId", "w1"}, {"name", "W1"}, {"platform", "linux"}}}}));
        // A loop that has run out of work counts as stopped, and poll would then return without
        // running anything, so restart comes before it. Poll runs what is ready and does not wait
        // for timers, which is why an open turn does not block the test.
        io.restart();
        io.poll();
        ASSERT_TRUE(elsewhere.machineOnline("w1"));
    }
    // Answers a run as the given machine and returns what the handler says: true when the answer
    // was taken, false when it was not. The machine is part of the session and not of the message,
    // so a test can answer in the name of another one.
    Json done(std::string runId, Json result, std::string machine = "w1") {
        return runOnLoop(io, parts.table().dispatch(std::string("chat:done"), Json::array({std::move(runId), std::move(result)}),
                                      Session{.boardId = std::nullopt, .machineId = std::move(machine)}));
    }

    // Read by the engine's callback, so it is declared ahead of the engine and outlives it.
    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    BoardFolder board;
    testing::BoardParts parts{board.dir.str()};
    TempFolder work;
    asio::io_context io;
    std::shared_ptr<TaskGroup> tasks = TaskGroup::make(io.get_executor(), "[server]");
    std::shared_ptr<ClientSession> worker;
    std::vector<Json> chatWork;
    Unsubscribe unsubscribe;
    // Declared last because it is built from the door and the requests of `parts`, and so it is
    // also the first to be destroyed.
    remote_chat::RemoteChat elsewhere{parts.door, *parts.requests};
};

TEST_F(ChatTurnTest, TurnsHereGoThroughTheRunnerOfTheBot) {
    // No bot: the hosted path, switched off, in its own words.
    EXPECT_EQ(turn("hello", ""), ChatTurn::failed(std::string(kSwitchedOff)));
    // A bot whose runner is "api" still answers through its command line when that is here.
    const auto answered = turn("  Any news?  ", "wren", "Wren");
    // Checked before the outcome is read below, and on failure the turn's own error is printed.
    ASSERT_TRUE(answered.outcome) << answered.error.value_or("");
    EXPECT_EQ(answered.outcome->reply, "CLI heard: Any news?");
    // The tool call from cliReply in the form the turn reports it: server and tool joined as
    // "mail.send" for the name, the server, tool and summary under "input", and only the success
    // flag under "output".
    EXPECT_EQ(answered.toJson()["outcome"]["used"],
              Json::parse(R"j([{"name":"mail.send","input":{"server":"mail","tool":"send","summary":"mail.send()"},"output":{"ok":true}}])j"));
    // Pinned to this very machine, or the chief pinned anywhere: answered here.
    EXPECT_EQ(turn("hi", "homer").outcome->reply, "CLI heard: hi");
    // The stored bot is pinned to w1, which has not joined here, and still the answer comes from
    // this machine.
    EXPECT_EQ(turn("hi", "velka").outcome->reply, "CLI heard: hi");
    // None of the turns so far was sent out as work for another machine.
    EXPECT_TRUE(chatWork.empty());

    // Blanks alone count as no message. The turn ends with an error before the command line is
    // asked, otherwise an echo would come back.
    EXPECT_EQ(turn(" \n ", "wren"), ChatTurn::failed("There was nothing to reply to."));
    EXPECT_EQ(turn("hi", "cody"),
              ChatTurn::failed("Claude Code is not installed. API access is switched off for this board — everything runs "
                               "through Claude Code. Turn it back on in velka_engine/src/runners/runners.hpp (apiEnabled) and rebuild."));
    // The local model server is down here: its own sentence, with no kind in front.
    EXPECT_EQ(turn("hi", "lola"),
              ChatTurn::failed("this bot runs on a local AI and needs Ollama running on board-pc (at http://127.0.0.1:9). "
                               "Start it there, or set the bot to a coding CLI."));
    // A failed turn has no "outcome" key at all, so a reader can tell the two kinds apart by "ok".
    EXPECT_EQ(ChatTurn::failed("x").toJson(), Json::parse(R"j({"ok":false,"error":"x"})j"));
}

TEST_F(ChatTurnTest, ATurnThatRunsPastItsLimitIsGivenUpOn) {
    // The limit is 200 milliseconds against a pause of 60 seconds, and the bound below is 30
    // seconds. A slow computer has plenty of room, while a turn that waited for the command line
    // would still miss the bound.
    parts.runners.chatTurn.turn = std::chrono::milliseconds(200);
    cliPause = std::chrono::seconds(60);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(turn("slow one", "wren"), ChatTurn::failed(std::string(kNoReplyInTime)));
    // Given up at its limit, not when the command line would have answered.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(ChatTurnTest, APinnedMachineThatIsAwayAnswersAtOnceWithTheOfflineReply) {
    // No machine called "away" joins in this test. The turn ends with an ordinary reply in the
    // bot's name and not with an error, so `outcome` is set.
    const auto away = turn("hi", "otto", "Otto");
    ASSERT_TRUE(away.outcome);
    EXPECT_EQ(away.outcome->toJson(), Json::parse(R"j({"reply":"Otto's PC (away) is offline, so I can't answer from there right now. Try again when it is back.",
        "actions":[],"userName":"","mentions":[],"remember":[]})j"));
    EXPECT_TRUE(chatWork.empty());
}

TEST_F(ChatTurnTest, APinnedBotOnAConnectedMachineAnswersThere) {
    connectWorker();
    // The turn goes out as chat work for w1, the command line chosen although the runner is "api".
    std::optional<ChatTurn> result;
    // Started without waiting for its end, because the turn has to stay open while the test
    // answers as w1. The callback stores the result once the coroutine has finished.
    asio::co_spawn(io, runChatTurn(parts.runnerParts(), elsewhere, std::string("What's new?"), contextFor("pia", "Pia")), [&](std::exception_ptr, ChatTurn turn) { result = turn; });
    io.restart();
    io.poll();
    // The poll returned with the turn still waiting, and by then its order had been published.
    ASSERT_EQ(chatWork.size(), 1u);
    const auto sent = ChatWork::fromJson(chatWork[0]);
    EXPECT_EQ(sent.runId.substr(0, 1), "c");
    EXPECT_EQ(sent.machineId, "w1");
    EXPECT_EQ(sent.message, "What's new?");
    EXPECT_EQ(sent.context.bot.id, "pia");
    EXPECT_TRUE(sent.viaCli);
    EXPECT_EQ(sent.runner, "api");
    EXPECT_EQ(sent.model, std::nullopt);
    EXPECT_EQ(chatWork[0]["viaCli"], true);

    // Another machine cannot answer for w1; an answer that does not read answers nothing.
    EXPECT_EQ(done(sent.runId, Json::parse(R"j({"ok":true,"outcome":{"reply":"from w2"}})j"), "w2"), false);
    // A success without an outcome cannot be read, nor can the next one, whose reply is a number.
    // Both are refused without settling the turn.
    EXPECT_EQ(done(sent.runId, Json::parse(R"j({"ok":true})j")), false);
    EXPECT_EQ(done(sent.runId, Json::parse(R"j({"ok":true,"outcome":{"reply":5}})j")), false);
    // The refused answers have left the turn open, so a proper one can still follow.
    EXPECT_FALSE(result);
    EXPECT_EQ(done(sent.runId, Json::parse(R"j({"ok":true,"outcome":{"reply":"Nothing new."}})j")), true);
    // Taking the answer and ending the turn are two steps: the waiting coroutine has to get its
    // time on the loop before `result` can be relied on.
    io.restart();
    io.poll();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->outcome) << result->error.value_or("");
    EXPECT_EQ(result->outcome->reply, "Nothing new.");
    // Settled: a second answer finds nothing.
    EXPECT_EQ(done(sent.runId, Json::parse(R"j({"ok":true,"outcome":{"reply":"again"}})j")), false);
    EXPECT_TRUE(elsewhere.pendingIds().empty());
}

TEST_F(ChatTurnTest, AWorkersFailureOrSilenceIsTheTurnsError) {
    connectWorker();
    parts.runners.chatTurn.elsewhere = std::chrono::milliseconds(1000);
    std::optional<ChatTurn> result;
    asio::co_spawn(io, runChatTurn(parts.runnerParts(), elsewhere, std::string("hi"), contextFor("pia", "Pia")), [&](std::exception_ptr, ChatTurn turn) { result = turn; });
    io.restart();
    io.poll();
    ASSERT_EQ(chatWork.size(), 1u);
    // A failure whose error is not text is still a readable answer and settles the turn. The
    // number is dropped and the word "failed" takes its place, with the machine put in front.
    EXPECT_EQ(done(chatWork[0]["runId"], Json::parse(R"j({"ok":false,"error":7})j")), true);
    io.restart();
    io.poll();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, ChatTurn::failed("on w1: failed"));

    // No answer within the limit.
    EXPECT_EQ(turn("hi", "pia"), ChatTurn::failed("w1 did not answer within 1 seconds"));
    ASSERT_EQ(chatWork.size(), 2u);
    EXPECT_EQ(done(chatWork[1]["runId"], Json::parse(R"j({"ok":true,"outcome":{"reply":"late"}})j")), false);
}

TEST_F(ChatTurnTest, AnAnswerAfterTheLimitFindsNothingEvenBeforeTheTurnWakesToItsTimer) {
    connectWorker();
    parts.runners.chatTurn.elsewhere = std::chrono::milliseconds(50);
    std::optional<ChatTurn> result;
    asio::co_spawn(io, runChatTurn(parts.runnerParts(), elsewhere, std::string("hi"), contextFor("pia", "Pia")), [&](std::exception_ptr, ChatTurn turn) { result = turn; });
    io.restart();
    io.poll();
    ASSERT_EQ(chatWork.size(), 1u);
    const std::string runId = chatWork[0]["runId"];
    // The limit passes while the loop is busy elsewhere; the answer that comes next is too late.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const Json lent = runOnLoop(io, parts.table().dispatch(std::string("chat:secrets"), Json::array({runId, Json::array({"cli.claude-code.token"})}),
                                                       Session{.boardId = std::nullopt, .machineId = "w1"}));
    EXPECT_EQ(lent, Json::object());
    EXPECT_EQ(done(runId, Json::parse(R"j({"ok":true,"outcome":{"reply":"just late"}})j")), false);
    // The turn wakes to its timer and ends.
    io.restart();
    // Runs one handler at a time until the result is there. A return of 0 means that nothing ran,
    // either for want of work or because 30 seconds went by, and it ends the loop so that the
    // check below fails instead of hanging.
    while (!result && io.run_one_for(std::chrono::seconds(30)) > 0) {
    }
    ASSERT_TRUE(result);
    // The message counts whole seconds, so 50 milliseconds read as 0.
    EXPECT_EQ(*result, ChatTurn::failed("w1 did not answer within 0 seconds"));
    EXPECT_TRUE(elsewhere.pendingIds().empty());
}

TEST_F(ChatTurnTest, AWaitingWorkerBorrowsOnlyPluginSecretsAndTheSignIn) {
    board_api::loadPlugins(parts.store);
    ASSERT_TRUE(parts.store.vault().setPassphrase("correct horse"));
    parts.store.vault().set("mcp.mail.TOKEN", "mail-secret");
    parts.store.vault().set("cli.claude-code.token", "sign-in");
    parts.store.vault().set("task.t1.KEY", "task-secret");
    connectWorker();
    std::optional<ChatTurn> result;
    asio::co_spawn(io, runChatTurn(parts.runnerParts(), elsewhere, std::string("hi"), contextFor("pia", "Pia")), [&](std::exception_ptr, ChatTurn turn) { result = turn; });
    io.restart();
    io.poll();
    ASSERT_EQ(chatWork.size(), 1u);
    const std::string runId = chatWork[0]["runId"];
    // Two references that may be lent, a task's secret that may not, one to a server with nothing
    // stored, and a number that is no reference at all.
    const Json refs = Json::array({"mcp.mail.TOKEN", "cli.claude-code.token", "task.t1.KEY", "mcp.none.X", 5});
    auto secrets = [&](std::string asking, std::string id) {
        return runOnLoop(io, parts.table().dispatch(std::string("chat:secrets"), Json::array({id, refs}), Session{.boardId = std::nullopt, .machineId = asking}));
    };
    // The references that cannot be served are left out one by one and do not spoil the request
    // for the rest.
    EXPECT_EQ(secrets("w1", runId), Json::parse(R"j({"mcp.mail.TOKEN":"mail-secret","cli.claude-code.token":"sign-in"})j"));
    EXPECT_EQ(secrets("w2", runId), Json::object());
    EXPECT_EQ(secrets("w1", "c-unknown"), Json::object());
    // An empty outcome is readable, unlike a missing one, so this settles the run.
    EXPECT_TRUE(done(runId, Json::parse(R"j({"ok":true,"outcome":{}})j")));
    io.restart();
    io.poll();
    // Lending ends with the run: the machine that was served before now gets nothing.
    EXPECT_EQ(secrets("w1", runId), Json::object());
    parts.store.vault().giveBack();
}

TEST_F(ChatTurnTest, ARandomRunOfTurnsAndAnswersSettlesEachTurnOnceFromItsOwnMachine) {
    // Two workers, a bot pinned to each; answers come from either, for turns open, settled or
    // never made, and are checked against the plain rule: taken only from the machine the turn
    // went to, while it waits, when the answer reads.
    board_api::createBot(parts.store, StoredBot{.id = "wes", .name = "Wes", .role = "Researcher", .machineId = "w2"});
    connectWorker();
    auto second = ClientSession::make(parts.requests, tasks, letIn, "office", "127.0.0.1", [] {}, [](const Frame&) {});
    second->onText(dumpCompact(Json{{"t", "hello"}, {"client", {{"machineId", "w2"}, {"name", "W2"}, {"platform", "linux"}}}}));
    io.restart();
    io.poll();
    ASSERT_TRUE(elsewhere.machineOnline("w2"));

    // `expected` is the test's own record and stays empty while the turn should still be waiting;
    // `result` is what the engine delivered.
    struct Turn {
        std::string runId;
        std::string machine;
        std::optional<ChatTurn> result;
        std::optional<ChatTurn> expected;
    };
    // Held by pointer because each started turn's callback keeps the address of its entry, which
    // must not move when the vector grows.
    std::vector<std::unique_ptr<Turn>> turns;
    // Each answer is paired with the turn it should lead to when it is a readable success. The
    // others have no pair: they are failures, whose text is worked out below, or cannot be read.
    // An "ok" of "yes" is not true and so counts as a failure.
    const std::vector<std::pair<Json, std::optional<ChatTurn>>> answers{
        {Json::parse(R"j({"ok":true,"outcome":{"reply":"fine"}})j"), ChatTurn::of(ChatOutcome{.reply = "fine"})},
        {Json::parse(R"j({"ok":false,"error":"the disk is full"})j"), std::nullopt},
        {Json::parse(R"j({"ok":true})j"), std::nullopt},
        {Json::parse(R"j({"ok":true,"outcome":{"mentions":"x"}})j"), std::nullopt},
        {Json::parse(R"j({"ok":"yes"})j"), std::nullopt},
    };
    // A fixed seed gives the same sequence in each run, so the step named in a failure message can
    // be reached again.
    std::mt19937 random(36105);
    for (int step = 0; step < 300; ++step) {
        // Rolls 0 to 2 start a turn, 3 and 4 ask for secrets, and 5 to 9 send an answer. While
        // there is no turn yet, a new one is started whatever the roll.
        const auto roll = random() % 10;
        if (roll < 3 || turns.empty()) {
            const bool first = random() % 2 == 0;
            auto turn = std::make_unique<Turn>();
            turn->machine = first ? "w1" : "w2";
            Turn* at = turn.get();
            const auto sentBefore = chatWork.size();
            asio::co_spawn(io, runChatTurn(parts.runnerParts(), elsewhere, "line " + std::to_string(step), contextFor(first ? "pia" : "wes", first ? "Pia" : "Wes")),
                           [at](std::exception_ptr, ChatTurn result) { at->result = std::move(result); });
            io.restart();
            io.poll();
            // One turn publishes exactly one order, so the last entry belongs to the turn just
            // started.
            ASSERT_EQ(chatWork.size(), sentBefore + 1);
            EXPECT_EQ(chatWork.back()["machineId"], turn->machine);
            turn->runId = chatWork.back()["runId"];
            turns.push_back(std::move(turn));
            continue;
        }
        Turn& turn = *turns[random() % turns.size()];
        // One time in three the other machine asks, and below, one time in twelve, the run id is
        // one that was never given out.
        const std::string asking = random() % 3 == 0 ? (turn.machine == "w1" ? "w2" : "w1") : turn.machine;
        const bool waits = !turn.expected;
        const std::string runId = random() % 12 == 0 ? "c-never-made" : turn.runId;
        // All three have to hold. A waiting turn on w1 asked about by w2, for example, gives
        // false.
        const bool open = waits && asking == turn.machine && runId == turn.runId;
        if (roll < 5) {
            const Json lent = runOnLoop(io, parts.table().dispatch(std::string("chat:secrets"),
                                                               Json::array({runId, Json::array({"cli.claude-code.token"})}),
                                                               Session{.boardId = std::nullopt, .machineId = asking}));
            EXPECT_EQ(lent, Json::object()) << "nothing is in the vault to lend, step " << step;
            continue;
        }
        const auto& [answer, outcome] = answers[random() % answers.size()];
        // A shortcut that fits the five answers above, not the full rule: an empty outcome has no
        // reply and is accepted too, as the test on secrets shows. Adding such an answer to the
        // list means changing this line.
        const bool reads = answer["ok"] != true || (answer.contains("outcome") && answer["outcome"].contains("reply"));
        const bool taken = open && reads;
        EXPECT_EQ(done(runId, answer, asking), Json(taken)) << "step " << step << " " << answer.dump();
        if (taken) {
            // A taken failure becomes, for a turn on w2, "on w2: the disk is full", or "on w2:
            // failed" when the answer gives no error text.
            if (outcome)
                turn.expected = outcome;
            else
                turn.expected = ChatTurn::failed("on " + turn.machine + ": " +
                                                 (answer["ok"] == true ? "failed" : answer.value("error", "failed")));
        }
        io.restart();
        io.poll();
        // Compares all turns after an answer, not just the one addressed, so an answer that
        // settled the wrong turn is caught at the step where it happened.
        for (const auto& each : turns) EXPECT_EQ(each->result, each->expected) << "step " << step << " " << each->runId;
    }
    // What is still open is exactly what was never settled.
    std::vector<std::string> open;
    for (const auto& each : turns)
        if (!each->expected) open.push_back(each->runId);
    auto pendingNow = elsewhere.pendingIds();
    // Both lists are sorted because only their content matters here, not the order in which the
    // runs are listed.
    std::sort(open.begin(), open.end());
    std::sort(pendingNow.begin(), pendingNow.end());
    EXPECT_EQ(pendingNow, open);
    // This session is local to the test, so TearDown does not close it.
    second->close();
    // Give every open turn an answer so that none is left waiting on the loop.
    for (const auto& each : turns)
        if (!each->expected) done(each->runId, answers[0].first, each->machine);
    io.restart();
    io.poll();
}

TEST(ChatWorkRecord, WritesOnlyWhatIsSetAndReadsStrictly) {
    ChatWork sent{.runId = "c1", .machineId = "w1", .message = "hi", .viaCli = false};
    const auto json = sent.toJson();
    EXPECT_FALSE(json.contains("model"));
    EXPECT_FALSE(json.contains("runner"));
    // Leaving out the unset fields loses nothing: they come back as unset.
    EXPECT_EQ(ChatWork::fromJson(json), sent);
    // Only the JSON value true switches it on; the text "true" reads as false. The context and the
    // runner are lenient as well: a wrong type there reads as empty and does not throw.
    EXPECT_FALSE(ChatWork::fromJson(Json::parse(R"j({"viaCli":"true"})j")).viaCli);
    EXPECT_EQ(ChatWork::fromJson(Json::parse(R"j({"context":[1],"runner":5})j")).runner, "");
    EXPECT_THROW(ChatWork::fromJson(Json::parse(R"j({"model":5})j")), TypeError);
    // Present but not text, null included, makes the order unreadable; absent reads as empty.
    for (const auto* key : {"runId", "machineId", "message", "model"}) {
        EXPECT_THROW(ChatWork::fromJson(Json{{key, nullptr}}), TypeError) << key;
        EXPECT_THROW(ChatWork::fromJson(Json{{key, Json::array()}}), TypeError) << key;
    }
    EXPECT_EQ(ChatWork::fromJson(Json::object()), ChatWork{});
    // Anything but an object is no result. The same empty value comes back for a success without
    // an outcome, whereas an "ok" that is not true gives a failure with the text "failed".
    EXPECT_EQ(ChatResult::fromJson(Json::parse("[1]")), std::nullopt);
    EXPECT_EQ(ChatResult::fromJson(Json::parse(R"j({"ok":"true"})j"))->error, "failed");
    EXPECT_EQ(ChatResult::fromJson(Json::parse(R"j({"ok":true})j")), std::nullopt);
}

}  // namespace chat_turn_test
}  // namespace velka
