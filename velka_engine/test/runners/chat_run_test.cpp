// A bot's chat turn through a stand-in Claude Code on the path: what the command line is given
// (the reply schema, the system text and the user text), the reply read back with its memory
// notes saved in order and its tool uses always listed, and the turns that never reach it.
#include "runners/chat.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "history/memory.hpp"
#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "runners/chat_prompt.hpp"
#include "runners/chat_schema.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "store/board_api.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>

namespace velka {
namespace chat_run_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::BoardFolder;
using testing::TempFolder;

constexpr std::string_view kSwitchedOff =
    "API access is switched off for this board — everything runs through Claude Code. Turn it back on in "
    "velka_engine/src/runners/runners.hpp (apiEnabled) and rebuild.";

class ChatRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home.path());
        fs::create_directories(scratch.path());
        env = {{"HOME", home.str()},
               {"TMPDIR", scratch.str()},
               {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
               {"FAKE_CLAUDE_MODE", "chat"},
               {"FAKE_CLAUDE_RECORD", work / "record.json"}};
    }

    ChatContext context(std::string id = "wren", std::string name = "Wren") {
        ChatContext made;
        made.bot = ChatBot{.id = std::move(id), .name = std::move(name), .role = "Researcher", .brief = "Dig."};
        made.chief = ChatBot{.id = "velka", .name = "Velka"};
        made.columns = {ChatColumn{"todo", "To do"}};
        made.history = {ChatLine{"You", "Earlier"}};
        return made;
    }
    ChatOutcome run(std::string message, ChatContext given, bool viaCli = true) {
        return testing::runOnLoop(io, chat::runChat(parts.runnerParts(), std::move(message), std::move(given), std::string("opus"), viaCli));
    }
    std::string failureOf(std::string message, bool viaCli = true) {
        try {
            run(std::move(message), context(), viaCli);
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "no failure";
    }
    Json record() { return Json::parse(testing::readFile(work / "record.json")); }

    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    asio::io_context io;
    BoardFolder board;
    testing::BoardParts parts{board.dir.str()};
    TempFolder home;
    TempFolder scratch;
    TempFolder work;
};

TEST_F(ChatRunTest, TheCommandLineIsGivenTheSchemaSystemAndUserTextAndTheNotesAreSavedInOrder) {
    const auto given = context();
    // The prompt as it stands before the turn saves its notes.
    const auto expected = chat::_promptFor(parts.runnerParts(), "Hello bot", given);
    const auto outcome = run("  Hello bot \n", given);
    EXPECT_EQ(outcome.reply, "Heard: Hello bot");

    const Json seen = record();
    EXPECT_EQ(seen["schema"], expected.schema);
    EXPECT_EQ(seen["schema"], chat::chatSchema(false, false));
    EXPECT_EQ(seen["system"], expected.system);
    EXPECT_EQ(seen["user"], "Hello bot\n\nRecent messages, oldest first:\nYou: Earlier");
    // The chat run keeps its own model, whatever the bot's.
    const auto& argv = seen["argv"];
    const auto model = std::find(argv.begin(), argv.end(), "--model");
    ASSERT_NE(model, argv.end());
    EXPECT_EQ(*(model + 1), "claude-opus-5");

    // Both notes are kept for the answering bot, and the finished reply lists its tool uses.
    std::vector<std::string> ids;
    for (const auto& note : memory::loadMemories(board.dir.str(), "wren")) ids.push_back(note.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"first-note", "second-note"}));
    ASSERT_EQ(outcome.remember.size(), 2u);
    EXPECT_EQ(outcome.toJson()["used"], Json::array());
}

TEST_F(ChatRunTest, TheNotesOfAReplyAreSavedInTheirOrder) {
    // Two notes under one id: the later one is the one kept.
    ChatOutcome reply;
    reply.remember = {Memory{.id = "deploys", .about = "Deploys", .kind = "work", .body = "First version."},
                      Memory{.id = "deploys", .about = "Deploys", .kind = "work", .body = "Second version."}};
    const auto finished = chat::finishChat(parts.runnerParts(), 
        reply, context(), {cli_notes::ToolCall{.server = "mail", .tool = "send", .ok = false, .summary = "sent"}});
    const auto kept = memory::loadMemories(board.dir.str(), "wren");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].body, "Second version.");
    ASSERT_TRUE(finished.used);
    ASSERT_EQ(finished.used->size(), 1u);
    EXPECT_EQ((*finished.used)[0].name, "mail.send");
    EXPECT_EQ((*finished.used)[0].output, (Json{{"ok", false}}));
}

TEST_F(ChatRunTest, ABlankLineAndTheHostedPathNeverReachTheCommandLine) {
    EXPECT_EQ(failureOf(" \n "), "There was nothing to reply to.");
    EXPECT_EQ(failureOf(" \n ", false), "There was nothing to reply to.");
    EXPECT_EQ(failureOf("hello", false), kSwitchedOff);
    EXPECT_FALSE(fs::exists(work / "record.json"));
}

TEST_F(ChatRunTest, AReplyOfTheWrongShapeFailsTheTurnAndSavesNothing) {
    env["FAKE_CLAUDE_CHAT"] = R"({"reply": 5, "actions": [], "userName": "", "mentions": [],
        "remember": [{"id": "n", "about": "a", "kind": "work", "body": "never kept"}]})";
    EXPECT_NE(failureOf("hello"), "no failure");
    EXPECT_TRUE(memory::loadMemories(board.dir.str(), "wren").empty());
}

TEST_F(ChatRunTest, TheChiefIsGivenEveryActionAndItsOwnPermissions) {
    auto chief = context("velka", "Velka");
    chief.backlogColumnId = "backlog";
    run("Add a tester", chief);
    const Json seen = record();
    EXPECT_EQ(seen["schema"], chat::chatSchema(true, false));
    EXPECT_NE(seen["system"].get<std::string>().find("\n\nYou are Velka, Researcher.\n\nDig.\n\nYou are the chief of staff."),
              std::string::npos);
}

}  // namespace chat_run_test
}  // namespace velka
