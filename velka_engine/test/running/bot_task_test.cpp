// A bot's task on this machine: the brief it works under, its role, the drafted server of an
// outcome completed, and the run through its runner that always gives a result, against a
// stand-in Claude Code and a local model server that does not answer.
#include "running/bot_turns.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "runners/ai.hpp"
#include "runners/ollama.hpp"
#include "runners/runners.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>

namespace velka {
namespace bot_task_test {

namespace fs = std::filesystem;
using testing::BoardFolder;
using testing::TempFolder;

class BotTask : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home.path());
        env = {{"HOME", home.str()},
               {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
               {"FAKE_CLAUDE_RECORD", work / "record.json"},
               {"FAKE_CLAUDE_MODE", "ok"},
               {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"}};
        // Ann is set to the hosted models and has a model and a padded brief, Bo has no category,
        // Cy runs on the local model and Di names another command line. Bo and the first role in
        // several cases share the name Developer, which is what ties a role to a bot.
        board_api::saveBots(parts.store, {
            StoredBot{.id = "ann", .name = "Ann", .role = "Developer", .categoryId = "work", .brief = "  Ann's own. ",
                      .model = "claude-sonnet", .runner = "api"},
            StoredBot{.id = "bo", .name = "Bo", .role = "Developer", .categoryId = std::nullopt},
            StoredBot{.id = "cy", .name = "Cy", .role = "Tester", .categoryId = "home", .runner = "local"},
            StoredBot{.id = "di", .name = "Di", .role = "Writer", .cli = "codex"},
        });
    }

    // Drives the task to its end on the fixture's loop and gives back its result, so the tests can
    // be written without coroutines.
    TaskResult run(std::string taskId, std::string instruction, std::string botId) {
        return testing::runOnLoop(io, bot_turns::runBotTask(parts.runnerParts(), std::move(taskId), std::move(instruction),
                                                                 std::move(botId)));
    }

    // True when some logged line contains the text anywhere, so the rest of the line may change.
    bool logged(const std::string& text) {
        return std::any_of(board.logged.begin(), board.logged.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    // The engine's function copies env anew at each call, so a change made in the middle of a test
    // is seen by the next run. It is declared first because the engine below reads it.
    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    boost::asio::io_context io;
    BoardFolder board;
    // Built from the board's folder, so it has to stay below board.
    testing::BoardParts parts{board.dir.str()};
    TempFolder home;
    TempFolder work;
};

TEST_F(BotTask, TheBriefJoinsTheFittingRolesBriefAndTheBotsOwn) {
    struct Case {
        const char* what;
        std::vector<StoredRole> roles;
        std::string botId;
        std::string brief;
    };
    // In the first case both roles fit Ann, whose category is work, and the earlier one wins.
    // Briefs are trimmed and joined by an empty line, and a blank one adds neither text nor gap.
    const std::vector<Case> cases{
        {"a role of the same name for all categories fits",
         {StoredRole{.id = "r1", .name = "Developer", .categoryId = "all", .brief = "For everyone."},
          StoredRole{.id = "r2", .name = "Developer", .categoryId = "work", .brief = "For work."}},
         "ann",
         "For everyone.\n\nAnn's own."},
        {"a role of another category is passed over",
         {StoredRole{.id = "r1", .name = "Developer", .categoryId = "home", .brief = "For home."},
          StoredRole{.id = "r2", .name = "Developer", .categoryId = "work", .brief = " For work. "}},
         "ann",
         "For work.\n\nAnn's own."},
        {"a bot without a category takes the first role of its name",
         {StoredRole{.id = "r1", .name = "Developer", .categoryId = "home", .brief = "For home."},
          StoredRole{.id = "r2", .name = "Developer", .categoryId = "work", .brief = "For work."}},
         "bo",
         "For home."},
        {"a blank role brief leaves the bot's own alone",
         {StoredRole{.id = "r1", .name = "Developer", .categoryId = "work", .brief = "   "}},
         "ann",
         "Ann's own."},
        {"two empty briefs give nothing", {}, "bo", ""},
        {"a bot that is not on the board has none",
         {StoredRole{.id = "r1", .name = "Developer", .brief = "x"}},
         "nobody",
         ""},
        {"an empty id has none", {StoredRole{.id = "r1", .name = "Developer", .brief = "x"}}, "", ""},
    };
    for (const auto& c : cases) {
        // Each round replaces the roles of the one before. The fifth case relies on it: with an
        // empty list, nothing may be left over for Bo.
        board_api::saveRoles(parts.store, c.roles);
        EXPECT_EQ(bot_turns::briefFor(parts.runnerParts(), c.botId), c.brief) << c.what;
    }
    EXPECT_EQ(bot_turns::_roleFor(parts.runnerParts(), "ann"), "Developer");
    EXPECT_EQ(bot_turns::_roleFor(parts.runnerParts(), "nobody"), "");
    EXPECT_EQ(bot_turns::_roleFor(parts.runnerParts(), ""), "");
}

TEST_F(BotTask, OnlyAPlugInOutcomeWithAServerIsSettled) {
    TaskOutcome plugin;
    plugin.kind = Kind::plugin;
    plugin.summary = "Drafted.";
    // The id is cleaned up as a name for a file: My-Mail! becomes my_mail, in lower case, with the
    // hyphen as an underscore and the exclamation mark gone.
    plugin.server = PluginDraft{.name = "My Mail", .id = "My-Mail!", .code = "print(1)"};
    const TaskOutcome settled = bot_turns::settleOutcome(parts.runnerParts(), plugin);
    ASSERT_TRUE(settled.server);
    EXPECT_EQ(settled.server->id, "my_mail");
    // The path follows from the cleaned id, so the draft and the file it names agree.
    EXPECT_EQ(settled.server->filePath, ai::serverFile(parts.runnerParts(), "my_mail"));
    EXPECT_EQ(settled.summary, "Drafted.");

    TaskOutcome bare = plugin;
    bare.server.reset();
    EXPECT_EQ(bot_turns::settleOutcome(parts.runnerParts(), bare), bare);
    // The server is still there with its uncleaned id, but the kind is not plug-in, so nothing may
    // be touched. Inside this test the name hides the fixture's work folder.
    TaskOutcome work = plugin;
    work.kind = Kind::work;
    EXPECT_EQ(bot_turns::settleOutcome(parts.runnerParts(), work), work);
}

TEST_F(BotTask, EveryFailureIsTheResultsSentenceWithoutItsKind) {
    // With no bot named, the run goes to the hosted models, which are switched off, and the result
    // holds that sentence word for word.
    const TaskResult hosted = run("t1", "Do it", "");
    EXPECT_FALSE(hosted.ok());
    EXPECT_EQ(hosted.error, std::string(runners::kApiSwitchedOff));

    const TaskResult codex = run("t1", "Do it", "di");
    ASSERT_TRUE(codex.error);
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // opening and leaves the rest of the sentence free.
    EXPECT_EQ(codex.error->rfind("Claude Code is not installed.", 0), 0u) << *codex.error;

    const TaskResult local = run("t1", "Do it", "cy");
    EXPECT_EQ(local.error, ollamaMissing());
    // The local server was found missing before the run was logged, so no line may claim that it
    // ran there.
    EXPECT_FALSE(logged("on the local model"));

    env["FAKE_CLAUDE_MODE"] = "silent-exit";
    const TaskResult exited = run("t1", "Do it", "ann");
    ASSERT_TRUE(exited.error);
    EXPECT_EQ(exited.error->rfind("Claude Code exited 2.", 0), 0u) << *exited.error;
}

TEST_F(BotTask, ABotSetToTheHostedModelsRunsThroughItsCommandLineWithTheTasksModelFirst) {
    // The first task names a model other than Ann's and the second leaves it empty, so the two
    // runs show which one wins.
    board_api::createTask(parts.store, SentTask{.task = {.id = "t1", .number = "TASK-1", .categoryId = "work", .title = "Count", .columnId = "todo", .model = "claude-opus-4"}});
    board_api::createTask(parts.store, SentTask{.task = {.id = "t2", .number = "TASK-2", .categoryId = "work", .title = "Count", .columnId = "todo", .model = ""}});
    const TaskResult result = run("t1", "Count the mail", "ann");
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_EQ(result.outcome->summary, "Three messages.");
    // Ann's runner is set to api, yet the log shows the command line at work and not the
    // switched-off sentence.
    EXPECT_TRUE(logged("running t1 through Claude Code"));
    Json seen = Json::parse(testing::readFile(work / "record.json"));
    // Looking in the dumped list for the flag and the model side by side shows that the value
    // belongs to that flag and is not just somewhere among the arguments.
    EXPECT_NE(seen["argv"].dump().find(R"("--model","claude-opus-4")"), std::string::npos) << seen["argv"].dump();
    EXPECT_NE(seen["systemPrompt"].get<std::string>().find("Ann's own."), std::string::npos);

    ASSERT_TRUE(run("t2", "Count the mail", "ann").ok());
    // Read again, because the second run has written its own record over the first. With no model
    // on the task, Ann's own claude-sonnet is used.
    seen = Json::parse(testing::readFile(work / "record.json"));
    EXPECT_NE(seen["argv"].dump().find(R"("--model","claude-sonnet")"), std::string::npos) << seen["argv"].dump();
}

}  // namespace bot_task_test
}  // namespace velka
