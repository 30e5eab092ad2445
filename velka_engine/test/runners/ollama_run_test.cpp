// A bot's task and chat turn on the local model server, against a fake server that speaks the
// two endpoints the engine uses, with the board's plug-in tools served by the fake MCP server.
#include "runners/ollama.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "child_process.hpp"
#include "history/memory.hpp"
#include "loop_runner.hpp"
#include "machines/discovery.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "runners/chat.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <sstream>

namespace velka {
namespace ollama_run_test {

namespace asio = boost::asio;
using testing::BoardFolder;
using testing::runOnLoop;
using testing::TempFolder;

// Both fakes are Python scripts found through VELKA_TEST_DIR, a path fixed when the test is built,
// so the tests do not depend on the folder they are started from.
const std::string kFakeOllama = std::string(VELKA_TEST_DIR) + "/runners/fake_ollama/ollama_server.py";
const std::string kFakeMcp = std::string(VELKA_TEST_DIR) + "/runners/fake_mcp/mcp_server.py";

// The "tool_calls" key is added only when calls are given. A plain reply thus has exactly the two
// keys that the nudge test compares when the engine sends the message back.
Json message(std::string content, Json calls = nullptr) {
    Json out{{"role", "assistant"}, {"content", std::move(content)}};
    if (!calls.is_null()) out["tool_calls"] = std::move(calls);
    return out;
}
// One scripted chat reply. The done reason is a parameter because "length" turns even a complete
// answer into a failure, as the "cut off" case shows.
Json said(std::string content, std::string doneReason = "stop") {
    return Json{{"message", message(std::move(content))}, {"done_reason", std::move(doneReason)}};
}
// The content is left empty on purpose: a run that ends on such a reply has no text to read an
// answer from.
Json callsTo(Json calls) { return Json{{"message", message("", std::move(calls))}}; }
// The arguments may be an object or a string. The tool test uses both, as a model may send its
// arguments as JSON text.
Json call(std::string name, Json arguments) {
    return Json{{"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}

// The line break in this literal falls between two fields, where JSON allows white space, so the
// text still parses as one object.
const std::string kAnswer = R"j({"kind":"work","summary":"Checked the weather and wrote it down.","failed":false,
    "error":"","server":null,"skill":null,"bot":null,"tasks":null,"remember":[]})j";

// The fake server with its script, and what it was asked.
class OllamaRunTest : public ::testing::Test {
protected:
    // The environment starts as a copy of the real one, then loses the model setting, so that a
    // value on the developer's machine cannot choose the model. The machine name is fixed because
    // the failure sentences quote it.
    void SetUp() override {
        board_api::savePlugins(parts.store, {SentPlugin{.plugin = {.id = "fake", .name = "Fake", .command = "/usr/bin/python3 " + kFakeMcp}}});
        env = platform::processEnvironment();
        env.erase("VELKA_OLLAMA_MODEL");
        env["VELKA_MACHINE_NAME"] = "Ana's PC";
    }
    // The plug-in sessions are closed here rather than left to the destructors: members go in
    // reverse order, so `io`, the loop the sessions ran on, would be gone before `parts`. The
    // limit and the hooks a test replaced are put back as well.
    void TearDown() override {
        parts.plugins.invalidateTools();
        parts.runners.ollamaTools = {};
        parts.runners.chatSteps = {};
        parts.runners.ollamaChatLimit = std::chrono::minutes(10);
        server.reset();
    }

    // Starts the fake server with this script and points the engine at it.
    void serve(Json script) {
        // The script must be on disk before the child starts, since the child gets its path as an
        // argument.
        testing::writeFile(work / "script.json", dumpCompact(script));
        server = std::make_unique<testing::Child>("/usr/bin/python3",
                                                  std::vector<std::string>{kFakeOllama, work / "script.json", work / "log.jsonl"},
                                                  std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
        // The port is read from the first line of output, so nothing may be parsed until a whole
        // line has arrived.
        ASSERT_TRUE(server->waitForOutput("\n"));
        // Skips the five characters before the port and stops at the line's end. With the line
        // break at index 10, the length is 10 - 5 = 5, which gives a port such as 40123.
        const auto port = server->soFar().out.substr(5, server->soFar().out.find('\n') - 5);
        // The engine reads `env` through the lambda given to it below, so changing the map is
        // enough to point it at this server.
        env["VELKA_OLLAMA_URL"] = "http://127.0.0.1:" + port + "/";
    }
    // The chat request bodies, in order.
    std::vector<Json> asked() {
        // The log holds one JSON object per line. The content type is checked here, so a test that
        // reads the requests also checks their header.
        std::vector<Json> bodies;
        std::istringstream in(testing::readFile(work / "log.jsonl"));
        for (std::string line; std::getline(in, line);) {
            auto entry = Json::parse(line);
            EXPECT_EQ(entry["contentType"], "application/json");
            bodies.push_back(entry["body"]);
        }
        return bodies;
    }
    // Keys come in the object's own order, and the tests compare that order too. "model",
    // "messages", "stream" is not alphabetical, so the comparison relies on Json keeping the order
    // of insertion.
    static std::vector<std::string> keysOf(const Json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) keys.push_back(key);
        return keys;
    }

    // Runs the whole task to its end on the fixture's loop. A failure leaves as an exception,
    // which taskFailure() turns into text.
    TaskOutcome task(std::string model = "qwen") {
        return runOnLoop(io, runTaskViaOllama(parts.runnerParts(), std::string("Check the weather"), std::string("wren"), std::string("Researcher"), std::string(), std::move(model)));
    }
    // Only a WorkError becomes text; another kind of exception escapes and fails the test. A run
    // that succeeds gives "no failure", which matches none of the expected sentences.
    std::string taskFailure(std::string model = "qwen") {
        try {
            task(std::move(model));
        } catch (const WorkError& error) {
            return error.what();
        }
        return "no failure";
    }

    // Declared before the engine, because the engine's lambda reads this member and must not
    // outlive it.
    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    BoardFolder board;
    testing::BoardParts parts{board.dir.str()};
    TempFolder work;
    asio::io_context io;
    // Declared last and so destroyed first: the server is gone before the folder with its script
    // and log is removed.
    std::unique_ptr<testing::Child> server;
};

// With no tools to offer, there is nothing to wait for before the answer, so the first request
// already carries the format and has no "tools" key.
TEST_F(OllamaRunTest, WithoutToolsARunIsOneRequestInTheAnswersFormat) {
    // Replaces the tool list with an empty one. The plug-in saved in SetUp would otherwise be
    // offered to the model.
    parts.runners.ollamaTools = {.source = []() -> asio::awaitable<std::vector<plugin_client::PluginTool>> { co_return std::vector<plugin_client::PluginTool>{}; }};
    serve({{"models", {"llama3.2"}}, {"chat", {said(kAnswer)}}});
    // The blanks around the name are deliberate: the request must carry "qwen".
    const auto outcome = task(" qwen ");
    EXPECT_EQ(outcome.summary, "Checked the weather and wrote it down.");
    // An empty list, not an absent one: `used` is optional, and a run without tool calls still
    // sets it.
    EXPECT_EQ(outcome.used, std::vector<ToolUse>{});
    const auto bodies = asked();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(keysOf(bodies[0]), (std::vector<std::string>{"model", "messages", "stream", "options", "format"}));
    EXPECT_EQ(bodies[0]["model"], "qwen");
    EXPECT_EQ(bodies[0]["stream"], false);
    EXPECT_EQ(bodies[0]["options"], Json::parse(R"j({"num_ctx":16384})j"));
    EXPECT_EQ(bodies[0]["format"], outcomeSchema());
    ASSERT_EQ(bodies[0]["messages"].size(), 2u);
    EXPECT_EQ(bodies[0]["messages"][0]["role"], "system");
    EXPECT_EQ(bodies[0]["messages"][1]["role"], "user");
    EXPECT_NE(bodies[0]["messages"][1]["content"].get<std::string>().find("Check the weather"), std::string::npos);
    EXPECT_EQ(board.logged.back(), "[ollama] running the task on qwen at " + ollamaUrl());
}

// Six calls in one reply cover the ways a call can go. A name is split at its first "__", so
// "fake__echo__x" is tool "echo__x" of "fake". The names without a separator or without a plug-in
// before it reach no plug-in: they are missing from the uses, yet are still answered with a tool
// message. That makes four uses but six messages.
TEST_F(OllamaRunTest, ToolCallsGoToThePluginsAndComeBackAsToolMessages) {
    // Longer than the 40 characters a summary keeps of a value: 45 go in, 40 and an ellipsis come
    // out.
    const auto longText = std::string(45, 'w');
    serve({{"chat",
            {callsTo({call("fake__echo", {{"message", "hi"}}), call("nounderscores", Json::object()),
                      call("__lead", Json::object()), call("fake__echo", R"j({"message":"as text"})j"),
                      call("fake__fails", "not json"), call("fake__echo__x", {{"n", 3}, {"long", longText}})}),
             said("Here it is: " + kAnswer + " — done.")}}});
    const auto outcome = task();
    EXPECT_EQ(outcome.summary, "Checked the weather and wrote it down.");
    ASSERT_TRUE(outcome.used);
    // Arguments sent as JSON text are read like an object, while "not json" counts as no
    // arguments, hence "fake.fails()".
    std::vector<std::string> summaries;
    for (const auto& use : *outcome.used) summaries.push_back(use.input["summary"]);
    EXPECT_EQ(summaries, (std::vector<std::string>{"fake.echo(message=hi)", "fake.echo(message=as text)", "fake.fails()",
                                                   "fake.echo__x(n=3, long=" + std::string(40, 'w') + "…)"}));
    const auto failedUse = Json::parse(
        R"j({"name":"fake.fails","input":{"server":"fake","tool":"fails","summary":"fake.fails()"},"output":{"ok":false}})j");
    EXPECT_EQ((*outcome.used)[2].toJson(), failedUse);

    // The answer came in the second exchange: no nudge, no format.
    const auto bodies = asked();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(keysOf(bodies[1]), (std::vector<std::string>{"model", "messages", "stream", "options", "tools"}));
    const auto& tools = bodies[0]["tools"];
    ASSERT_EQ(tools.size(), 3u);
    // The plug-in's id is added below the tool's own description, after a blank line. The next
    // tool has no description, so there the added words stand alone.
    EXPECT_EQ(tools[0], Json::parse(R"j({"type":"function","function":{"name":"fake__echo",
        "description":"Says the message back\n\n(from the fake server)",
        "parameters":{"type":"object","properties":{"message":{"type":"string"}}}}})j"));
    EXPECT_EQ(tools[1]["function"]["description"], "(from the fake server)");
    const auto& messages = bodies[1]["messages"];
    // Nine messages: system, user, the assistant's reply with its calls, and six tool results.
    ASSERT_EQ(messages.size(), 9u);
    EXPECT_EQ(messages[2]["role"], "assistant");
    EXPECT_EQ(messages[2]["tool_calls"].size(), 6u);
    // The reply goes back with its calls as the model made them, even one that names no tool.
    EXPECT_EQ(messages[2]["tool_calls"][1], call("nounderscores", Json::object()));
    const std::vector<std::pair<std::string, std::string>> toolMessages{
        {"fake__echo", "echo: hi"},
        {"nounderscores", "No such tool: nounderscores"},
        {"__lead", "No such tool: __lead"},
        {"fake__echo", "echo: as text"},
        {"fake__fails", "The tool failed: the disk is full"},
        {"fake__echo__x", "The tool failed: unknown tool echo__x"}};
    // Results start at index 3 and keep the order of the calls, failures included. Two calls share
    // the name "fake__echo", so the order is what tells them apart.
    for (std::size_t i = 0; i < toolMessages.size(); ++i) {
        EXPECT_EQ(messages[3 + i], (Json{{"role", "tool"}, {"tool_name", toolMessages[i].first}, {"content", toolMessages[i].second}}))
            << i;
    }
}

// Prose instead of an answer does not end the run. The reply is kept in the conversation, a user
// message asks for the answer, and the second request swaps the tools for the format.
TEST_F(OllamaRunTest, AnUnreadableFirstReplyIsNudgedAndAskedAgainInFormat) {
    serve({{"chat", {said("I think it will rain."), said(kAnswer)}}});
    EXPECT_EQ(task().summary, "Checked the weather and wrote it down.");
    const auto bodies = asked();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(bodies[0].contains("tools"));
    EXPECT_FALSE(bodies[0].contains("format"));
    EXPECT_FALSE(bodies[1].contains("tools"));
    EXPECT_TRUE(bodies[1].contains("format"));
    const auto& messages = bodies[1]["messages"];
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "I think it will rain."}}));
    EXPECT_EQ(messages[3], (Json{{"role", "user"},
                                 {"content", "Now give your answer, using what the tools told you. Do not ask for another tool."}}));
}

// The script has one entry, which the fake repeats for as long as it is asked.
TEST_F(OllamaRunTest, AModelThatKeepsCallingToolsGetsEightExchanges) {
    serve({{"chat", {callsTo({call("fake__echo", {{"message", "again"}})})}}});
    // The ninth request asks for the answer in format; the fake keeps calling tools, so the
    // content it then gives is empty and does not read.
    const auto failure = taskFailure();
    // Only the start is compared, since the rest of the sentence is the detail of what could not
    // be read.
    EXPECT_EQ(failure.rfind("The reply was not valid JSON: ", 0), 0u) << failure;
    const auto bodies = asked();
    ASSERT_EQ(bodies.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(bodies[i].contains("tools")) << i;
    EXPECT_FALSE(bodies[8].contains("tools"));
    EXPECT_TRUE(bodies[8].contains("format"));
    // Two opening messages, eight exchanges of one call and one result, and the closing nudge: 2 +
    // 16 + 1 = 19.
    EXPECT_EQ(bodies[8]["messages"].size(), 2u + 8u * 2u + 1u);
    EXPECT_EQ(bodies[8]["messages"].back()["role"], "user");
}

// The refusal is recognised by its words, not by status 400 alone, and the run goes on without
// tools. The log names the model as the bot has it, not the longer name in the server's error.
TEST_F(OllamaRunTest, AModelWithoutToolsIsAskedOnceMoreWithoutThem) {
    serve({{"chat",
            {Json{{"status", 400}, {"json", {{"error", "registry.ollama.ai/library/gemma does not support tools"}}}},
             said(kAnswer)}}});
    EXPECT_EQ(task("gemma").summary, "Checked the weather and wrote it down.");
    EXPECT_EQ(board.logged.back(), "[ollama] gemma does not support tools; answering without the plugins");
    const auto bodies = asked();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_FALSE(bodies[1].contains("tools"));
    // Nothing was said between the two, so no nudge either.
    EXPECT_EQ(bodies[1]["messages"].size(), 2u);
}

// One scripted reply and the exact sentence the run must fail with; `name` only labels the case
// when it does not match.
struct FailureCase {
    std::string name;
    Json chat;
    std::string failure;
};

TEST_F(OllamaRunTest, FailuresAreSentences) {
    const std::string machine = machineName();
    // The pairs matter here. A 404 becomes the advice to pull the model only when its error says
    // the model was not found; another 404 is quoted like other refusals. The "cut off" case holds
    // a complete, readable answer, so its failure comes from the done reason alone.
    const FailureCase cases[] = {
        {"missing model", Json{{"status", 404}, {"json", {{"error", "model \"qwen\" not found, try pulling it first"}}}},
         "the model \"qwen\" is not pulled on Ana's PC: run `ollama pull qwen` there, or set the bot to one that is."},
        {"refused", Json{{"status", 500}, {"json", {{"error", "out of memory"}}}}, "Ollama answered 500: out of memory"},
        {"refused plainly", Json{{"status", 503}, {"text", "busy now"}}, "Ollama answered 503: busy now"},
        {"404 about something else", Json{{"status", 404}, {"text", "404 page gone"}}, "Ollama answered 404: 404 page gone"},
        {"not an object", Json{{"status", 200}, {"json", {1, 2}}}, "Ollama answered with something other than an object."},
        {"cut off", said(kAnswer, "length"),
         "The reply was cut off before it finished — the task is too large for this model in one run. Narrow it and try again."},
    };
    parts.runners.ollamaTools = {.source = []() -> asio::awaitable<std::vector<plugin_client::PluginTool>> { co_return std::vector<plugin_client::PluginTool>{}; }};
    for (const auto& c : cases) {
        serve({{"chat", {c.chat}}});
        EXPECT_EQ(taskFailure(), c.failure) << c.name;
        // Stops this server before the next round. Assigning a new one in serve() would start it
        // while the old one still ran.
        server.reset();
    }
}

TEST_F(OllamaRunTest, ASlowServerOrNoServerIsASentence) {
    serve({{"models", {"llama3.2"}}, {"chat", {Json{{"delay", 3}, {"message", message(kAnswer)}}}}});
    // Far below the scripted delay, so the limit passes first. The sentence speaks of 10 minutes,
    // the usual limit, whatever the value set here.
    parts.runners.ollamaChatLimit = std::chrono::milliseconds(300);
    EXPECT_EQ(taskFailure(), "Ollama did not answer within 10 minutes — the model may be too large for this machine.");
    // A chat that runs out of time does not make the server count as absent.
    EXPECT_TRUE(runOnLoop(io, ollamaAvailable()));

    // The address in `env` stays as it was, but nothing listens there any more.
    server.reset();
    const auto missing = "this bot runs on a local AI and needs Ollama running on Ana's PC (at " + ollamaUrl() +
                         "). Start it there, or set the bot to a coding CLI.";
    EXPECT_EQ(ollamaMissing(), missing);
    EXPECT_FALSE(runOnLoop(io, ollamaAvailable()));
    EXPECT_EQ(taskFailure(), missing);
    // With no model named, one would have to be asked of the server, and that must fail with the
    // same sentence.
    EXPECT_EQ(taskFailure(""), missing);
}

// Names are trimmed, and a blank one counts as unset at each step. The bot's own model is taken
// without being checked against the server's list: "mistral" is not on it.
TEST_F(OllamaRunTest, TheModelIsTheBotsThenTheSettingThenTheServersFirst) {
    serve({{"models", {"llama3.2", "qwen"}}});
    EXPECT_EQ(runOnLoop(io, _modelFor(std::string(" mistral "))), "mistral");
    env["VELKA_OLLAMA_MODEL"] = "  phi3 ";
    EXPECT_EQ(runOnLoop(io, _modelFor(std::string("  "))), "phi3");
    env["VELKA_OLLAMA_MODEL"] = " ";
    EXPECT_EQ(runOnLoop(io, _modelFor(std::string())), "llama3.2");
    server.reset();
    // The setting is still a single blank from above, so the choice falls to the server's list,
    // which is now empty.
    serve({{"models", Json::array()}});
    try {
        runOnLoop(io, _modelFor(std::string()));
        ADD_FAILURE() << "a server without models chose one";
    } catch (const WorkError& error) {
        EXPECT_STREQ(error.what(), "no model is pulled on Ana's PC: run `ollama pull llama3.2` there, or set one on the bot.");
    }
}

TEST_F(OllamaRunTest, AChatTurnIsFinishedWithItsNotesAndToolUses) {
    // Stands in for the real prompt and passes the text on unchanged, so the trimmed "Will it
    // rain?" in the request below shows that the blanks were removed by the engine.
    parts.runners.chatSteps = {.prompt = [](const std::string& text, const ChatContext& context) {
        return ChatPrompt{.schema = Json{{"type", "object"}}, .system = "You are " + context.bot.name, .user = text};
    }};
    serve({{"chat",
            {callsTo({call("fake__echo", {{"message", "rain"}})}),
             said(R"j({"reply":"It will rain.","actions":[{"type":"none"}],"userName":"","mentions":[],
                 "remember":[{"id":"weather","about":"","kind":"work","body":"Ana checks the weather at nine."}]})j")}}});
    ChatContext context;
    // The id and the name differ in case, which shows which one is used where: notes are filed
    // under "wren", the log line says "Wren".
    context.bot = ChatBot{.id = "wren", .name = "Wren"};
    const auto outcome = runOnLoop(io, runChatViaOllama(parts.runnerParts(), std::string("  Will it rain?\n"), context, std::string("qwen")));
    EXPECT_EQ(outcome.reply, "It will rain.");
    EXPECT_EQ(outcome.actions, (std::vector<ChatAction>{ChatAction{Json{{"type", "none"}}}}));
    ASSERT_TRUE(outcome.used);
    ASSERT_EQ(outcome.used->size(), 1u);
    EXPECT_EQ((*outcome.used)[0].name, "fake.echo");
    // Read back from the board's folder, which shows that the note in the reply was stored and not
    // just returned.
    const auto notes = memory::loadMemories(board.dir.str(), "wren");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].body, "Ana checks the weather at nine.");
    EXPECT_EQ(board.logged.back(), "[ollama] answering Wren's chat on qwen");
    const auto bodies = asked();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0]["messages"][1]["content"], "Will it rain?");

    // White space alone is nothing to reply to once it is trimmed, so the turn fails with a
    // sentence.
    try {
        runOnLoop(io, runChatViaOllama(parts.runnerParts(), std::string(" \n "), context, std::string("qwen")));
        ADD_FAILURE() << "a blank message was answered";
    } catch (const WorkError& error) {
        EXPECT_STREQ(error.what(), "There was nothing to reply to.");
    }
}

}  // namespace ollama_run_test
}  // namespace velka
