/*
 * Checks what a task run is told and how its answer is settled, by comparing whole strings. The
 * fixture makes a fresh board folder, readies the store in it, and hands the engine's parts to
 * each call. The prompt tests save skills, memories or earlier work first and then look at the
 * system text, the user text and the log lines. The finishing tests feed a hand-made outcome to
 * the last step and look at what comes back and what was stored. Refusals arrive as WorkError and
 * are compared by their sentence.
 */
#include "runners/ai.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "history/memory.hpp"
#include "history/work_history.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "store/board_api.hpp"
#include "store/layout.hpp"
#include "store/persistence.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace ai_test {

using testing::BoardFolder;

// The sentence runTask fails with once the task itself has been accepted. It is compared in full,
// so a rewording in the engine has to be made here as well.
constexpr const char* kSwitchedOff =
    "API access is switched off for this board — everything runs through Claude Code. Turn it back on in "
    "velka_engine/src/runners/runners.hpp (apiEnabled) and rebuild.";

// Turns a failure into a string, so that a test can state the expected sentence in one EXPECT_EQ.
// An exception of another type is not caught here and fails the test by itself.
template <typename Run>
std::string workErrorOf(Run run) {
    try {
        run();
    } catch (const WorkError& e) {
        return e.what();
    }
    // Matches none of the expected sentences, so a call that wrongly succeeds shows up as a
    // readable mismatch.
    return "(no failure)";
}

TEST(WorkFailure, CarriesItsSentenceWithoutAPrefix) {
    const WorkError e("the run came back empty — nothing was said and nothing remembered. Run it again.");
    EXPECT_STREQ(e.what(), "the run came back empty — nothing was said and nothing remembered. Run it again.");
    EXPECT_EQ(e.message(), e.what());
    // The tests that expect kSwitchedOff from runTask rest on this flag being false.
    EXPECT_FALSE(runners::apiEnabled);
}

TEST(WriterInstructions, AreTheWordsTheModelIsGiven) {
    // The text is pinned at its start, at two rules in the middle and at its end. The line breaks
    // inside the expected pieces are the text's own wrapping, so rewrapping a paragraph breaks the
    // match even when no word changes.
    const std::string writer(ai::writerInstructions());
    EXPECT_TRUE(writer.starts_with(
        "You write MCP (Model Context Protocol) servers in Python.\n\nReturn a complete, runnable single-file "
        "server using the official `mcp` Python\npackage, version 2.x. That API is:\n\n    from "
        "mcp.server.mcpserver import MCPServer\n\n    server = MCPServer(\"<name>\")\n\n    @server.tool()\n    def "
        "do_something(argument: str) -> str:\n        \"\"\"What this tool is for.\"\"\"\n        ...\n\n    if "
        "__name__ == \"__main__\":\n        server.run()\n\n"));
    EXPECT_NE(writer.find("`from mcp.server.fastmcp import FastMCP` now raises ModuleNotFoundError — do\nnot use "
                          "it."),
              std::string::npos);
    EXPECT_NE(writer.find("\n- `command` must be exactly: python <filePath>\n  where <filePath> is the path given "
                          "in the request.\n"),
              std::string::npos);
    EXPECT_TRUE(writer.ends_with(
        "- `tests` must be a runnable unittest file covering the tools' behaviour with\n  every network call "
        "stubbed, so it passes offline with no credentials set."));

    // The task instructions open with the whole writer text, so a change to the writer's words
    // reaches both and is compared here through the same variable.
    const auto task = ai::taskInstructions();
    EXPECT_TRUE(task.starts_with(writer + "\n\nYou are working through a task on a board. First decide what the "
                                          "task needs:\n\n- a plugin, when it asks"));
    EXPECT_NE(task.find("\n\nSet `kind` to match, and fill in exactly the one field it names, or neither\nfor "
                        "`work`.\n\n"),
              std::string::npos);
    EXPECT_TRUE(task.ends_with("If a\ntool fails, say that plainly in the summary rather than reporting success."));
}

// The engine comes first: the board folder is made, and goes, inside it.
class TaskPromptTest : public testing::EngineSeeingEnvironment, public ::testing::Test {
protected:
    // Every path below is built on this test's data folder.
    void SetUp() override { persistence::ready(parts.store); }
    // TearDown runs before the members are destroyed, so the hooks are already gone when parts,
    // and after it board, are taken down.
    void TearDown() override {
        parts.runners.hooks = {};
    }

    // The end of every user text expected below. It brings its own blank line, so tests append it
    // directly, and it asks layout for the folder because the board's path differs from test to
    // test.
    std::string serverLine() const {
        return "\n\nAny server file will be saved in " + layout::pluginRoot(board.dir.str()) +
               " as <id>.py. The id must be a valid Python module name — lowercase with underscores, never "
               "hyphens — because the unit tests import the server as <id>.";
    }

    // Declared before parts, which is built from its path; members go in reverse order, so the
    // folder outlives the parts that use it.
    BoardFolder board;
    testing::BoardParts parts{board.dir.str()};
};

// The order of the two checks matters: a blank task is reported as blank even though the API is
// off, so the switch must be looked at second.
TEST_F(TaskPromptTest, ABlankTaskHasNothingToActOnEvenOnTheSwitchedOffPath) {
    EXPECT_EQ(workErrorOf([this] { ai::taskPrompt(parts.runnerParts(), " \n\t ", "bot", "Writer"); }), "The task has nothing to act on.");
    EXPECT_EQ(workErrorOf([this] { ai::runTask(parts.runnerParts(), "   ", "bot", "Writer"); }), "The task has nothing to act on.");
    // With something to act on, the call gets past the blank check and stops at the switch,
    // whether or not a bot and a credential name are given.
    EXPECT_EQ(workErrorOf([this] { ai::runTask(parts.runnerParts(), "Check the logs", "bot", "Writer", {"API_KEY"}); }), kSwitchedOff);
    EXPECT_EQ(workErrorOf([this] { ai::runTask(parts.runnerParts(), "Check the logs", "", ""); }), kSwitchedOff);
}

TEST_F(TaskPromptTest, APlainTaskIsTheInstructionsAndTheTrimmedTask) {
    const auto prompt = ai::taskPrompt(parts.runnerParts(), "  Check the logs \n", "", "");
    EXPECT_EQ(prompt.system, ai::taskInstructions());
    EXPECT_EQ(prompt.user, "Check the logs" + serverLine());
    // No skills are saved on this board, so not even the line about chosen skills is logged.
    EXPECT_TRUE(board.logged.empty());
}

TEST_F(TaskPromptTest, CredentialsAndTheBriefingAreWrittenOut) {
    // Without a bot's name the briefing is introduced with the words "a bot on the board". The
    // spaces around the briefing are trimmed, and the credentials are listed by name in the order
    // given.
    const auto prompt = ai::taskPrompt(parts.runnerParts(), "Connect the weather service", "", "", "  Keep it short.  ",
                                       {"WEATHER_KEY", "WEATHER_USER"});
    EXPECT_EQ(prompt.system,
              ai::taskInstructions() + "\n\nYou are working as a bot on the board. Your briefing:\n\nKeep it short.");
    EXPECT_EQ(prompt.user,
              "Connect the weather service\n\nThese credentials are already available and will be set in the "
              "server's environment for you:\n- WEATHER_KEY\n- WEATHER_USER\n\nRead them with os.environ. Do not "
              "invent other variable names for them, and never write a literal value." +
                  serverLine());
    // With a name, that name takes the place of "a bot on the board".
    EXPECT_EQ(ai::taskPrompt(parts.runnerParts(), "x", "", "Tester", "Be careful.").system,
              ai::taskInstructions() + "\n\nYou are working as Tester. Your briefing:\n\nBe careful.");
    // A briefing of spaces counts as none, and the sentence naming the bot goes with it: "Tester"
    // appears nowhere in the system text.
    EXPECT_EQ(ai::taskPrompt(parts.runnerParts(), "x", "", "Tester", "   ").system, ai::taskInstructions());
}

TEST_F(TaskPromptTest, TheBoardsSkillsFollowTheChosenOnesInFull) {
    // The last list of words decides the match. "Write the weekly report" contains "weekly
    // report", so that skill is written out in full; it does not contain "deploy", so the other is
    // given by name and description.
    board_api::saveSkills(parts.store, {
        StoredSkill{"weekly", "Weekly report", "How to write the weekly report", {"weekly report"}, "1. Gather.\n2. Send."},
        StoredSkill{"deploy", "Deploying", "How to ship", {"deploy"}, "Run make deploy."},
    });
    const auto prompt = ai::taskPrompt(parts.runnerParts(), "Write the weekly report", "", "Writer", "Be brief.");
    EXPECT_EQ(prompt.system,
              ai::taskInstructions() +
                  "\n\nYou are working as Writer. Your briefing:\n\nBe brief."
                  "\n\nThe team's skills. Follow one when the task refers to it or it plainly applies; you already "
                  "have them, so do not go looking for the files. The ones that fit this task are written out in "
                  "full; for any other, say you would follow it rather than guessing at what it says.\n\n"
                  "--- Weekly report ---\nHow to write the weekly report\n\n1. Gather.\n2. Send.\n\n"
                  "--- Deploying (name only) ---\nHow to ship");
    EXPECT_EQ(board.logged, std::vector<std::string>{"[runner] skills for this run: weekly (of 2 offered)"});

    // The log keeps growing over the test, and the next check compares the whole list, so the
    // first line has to go.
    board.logged.clear();
    // The prompt itself is dropped; the call is made for its log line.
    ai::taskPrompt(parts.runnerParts(), "Water the plants", "", "");
    EXPECT_EQ(board.logged, std::vector<std::string>{"[runner] skills for this run: none matched (of 2 offered)"});
}

TEST_F(TaskPromptTest, ABotsMemoriesAndEarlierWorkComeBeforeTheSkills) {
    memory::saveMemory(board.dir.str(), "ada", Memory{"logs", "Where the logs are", "work", "The logs are in /var/log/site."});
    work_history::recordWork(board.dir.str(), "ada", {"TASK-101", "Check the logs"}, "Checked the logs; all quiet.");
    // The expected parts come from the same functions with the same query, so this test pins their
    // place and the blank lines between them, not their wording.
    const auto memories = memory::describeMemories(board.dir.str(), "ada", "Check the logs");
    const auto work = work_history::describeWork(board.dir.str(), "ada", "Check the logs", false);
    // An empty part would leave nothing to place, and the comparison below would no longer show
    // the order.
    ASSERT_FALSE(memories.empty());
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(ai::taskPrompt(parts.runnerParts(), "Check the logs", "ada", "").system,
              ai::taskInstructions() + "\n\n" + memories + "\n\n" + work);
    // Without a bot there is no background, whatever is stored.
    EXPECT_EQ(ai::taskPrompt(parts.runnerParts(), "Check the logs", "", "").system, ai::taskInstructions());
}

TEST_F(TaskPromptTest, AnAnswerThatSaysNothingFailsUnlessItRemembersSomething) {
    // Kept as a constant because the same one-word answer is used twice: refused here, and
    // accepted further down once a memory goes with it. The message quotes it trimmed, as "Done.".
    const TaskOutcome oneWord{.kind = Kind::work, .summary = "  Done. "};
    EXPECT_EQ(workErrorOf([&] { ai::finishTask(parts.runnerParts(), oneWord, "ada", {}); }),
              "the run came back with only \"Done.\" and nothing else — no account of what it did and nothing "
              "remembered. Run it again.");
    // White space alone gets a different sentence from a single word, since there is nothing to
    // quote.
    EXPECT_EQ(workErrorOf([&] { ai::finishTask(parts.runnerParts(), TaskOutcome{.summary = " \n "}, "ada", {}); }),
              "the run came back empty — no summary and nothing remembered. Run it again.");
    // Brackets and punctuation do not turn one word into an account, and the refusal is the same
    // without a bot.
    EXPECT_EQ(workErrorOf([&] { ai::finishTask(parts.runnerParts(), TaskOutcome{.summary = "(ok!)"}, "", {}); }),
              "the run came back with only \"(ok!)\" and nothing else — no account of what it did and nothing "
              "remembered. Run it again.");

    auto remembered = oneWord;
    remembered.remember = {Memory{"site", "The site", "work", "It runs on port 8080."}};
    const auto finished = ai::finishTask(parts.runnerParts(), remembered, "ada", {});
    // Trimming is for the judgement and the message; the summary itself comes back with its
    // spaces.
    EXPECT_EQ(finished.summary, "  Done. ");
    // Finishing also stored the memory under the bot's id. The size is asserted first because the
    // next line indexes the list.
    ASSERT_EQ(memory::loadMemories(board.dir.str(), "ada").size(), 1u);
    EXPECT_EQ(memory::loadMemories(board.dir.str(), "ada")[0].body, "It runs on port 8080.");
    // Two words are an account.
    EXPECT_NO_THROW(ai::finishTask(parts.runnerParts(), TaskOutcome{.summary = "Sent it."}, "", {}));
}

TEST_F(TaskPromptTest, FinishingSettlesTheDraftTheSkillIdAndTheToolUses) {
    // Set before finishTask because the command is built during that call. The spaces around the
    // path must not end up in the command.
    environment = {{"VELKA_PYTHON", "  /opt/py/bin/python3 "}};
    TaskOutcome answer;
    answer.kind = Kind::plugin;
    answer.summary = "Wrote the weather server.";
    answer.server = PluginDraft{.name = "Weather", .id = "Weather API (NWS)", .command = "python x.py", .code = "code"};
    // A skill beside a plugin answer: kind is plugin, so this id has to come back as it was,
    // although it would not pass as a safe id.
    answer.skill = SkillOutcome{.id = "Not Touched", .name = "n"};
    const auto finished =
        ai::finishTask(parts.runnerParts(), answer, "", {{"weather", "forecast", true, "forecast city=Oslo"}, {"claude code", "Bash", false, "Bash"}});
    ASSERT_TRUE(finished.server.has_value());
    // "Weather API (NWS)" becomes weather_api_nws, which names both the folder and the file in it.
    // The draft's own command, "python x.py", is replaced by the configured Python and this path.
    const auto file = layout::pluginRoot(board.dir.str()) + "/weather_api_nws/weather_api_nws.py";
    EXPECT_EQ(finished.server->id, "weather_api_nws");
    EXPECT_EQ(finished.server->filePath, file);
    EXPECT_EQ(finished.server->command, "/opt/py/bin/python3 " + file);
    EXPECT_EQ(finished.server->code, "code");
    EXPECT_EQ(finished.skill->id, "Not Touched");
    ASSERT_TRUE(finished.used.has_value());
    EXPECT_EQ(finished.used->size(), 2u);
    // A tool use is named by its server and its tool joined with a dot, and the flag saying
    // whether it worked becomes the "ok" of its output.
    EXPECT_EQ((*finished.used)[0].name, "weather.forecast");
    EXPECT_EQ((*finished.used)[1].output, Json::parse(R"({"ok":false})"));

    TaskOutcome skill;
    skill.kind = Kind::skill;
    skill.summary = "Wrote the procedure.";
    skill.skill = SkillOutcome{.id = "Weekly Report!", .name = "Weekly", .description = "d", .body = "b"};
    const auto settled = ai::finishTask(parts.runnerParts(), skill, "", {});
    // Now kind is skill, so the id is made safe: "Weekly Report!" loses its trailing mark and
    // becomes weekly_report. The other fields stay as they were.
    EXPECT_EQ(settled.skill, (SkillOutcome{"weekly_report", "Weekly", "d", "b"}));
    // A run without tool uses still gets a list, an empty one; an unset value would not compare
    // equal to it.
    EXPECT_EQ(settled.used, std::vector<ToolUse>{});
}

TEST_F(TaskPromptTest, ServerFilesLiveUnderTheirModuleIdInThePluginsFolder) {
    EXPECT_EQ(ai::serverFile(parts.runnerParts(), "weather"), layout::pluginRoot(board.dir.str()) + "/weather/weather.py");
    EXPECT_EQ(ai::_serverHome(parts.runnerParts(), "weather"), layout::pluginRoot(board.dir.str()) + "/weather");
    // A Python module name cannot begin with a digit, so "3d_printer" gets "s_" in front, in the
    // folder's name and the file's alike.
    EXPECT_EQ(ai::serverFile(parts.runnerParts(), "3d_printer"), layout::pluginRoot(board.dir.str()) + "/s_3d_printer/s_3d_printer.py");
    EXPECT_EQ(layout::pluginRoot(board.dir.str()), board / "plugins");
    // resolveDraft applies the same id rule to a draft on its own: "Mail" becomes mail before the
    // path is built.
    const auto draft = ai::resolveDraft(parts.runnerParts(), PluginDraft{.id = "Mail"});
    // No environment yet and no VELKA_PYTHON: the board's Python is the name Python 3 goes by here.
    EXPECT_EQ(draft.command, "python3 " + layout::pluginRoot(board.dir.str()) + "/mail/mail.py");
}

TEST(SafeIds, AreLowerCaseWordsJoinedBySingleUnderscores) {
    // Each run of other characters becomes one underscore and none is left at either end, so
    // "__a__b__" gives a_b. An accented letter counts as such a run, even though it is more than
    // one byte. Text with nothing usable in it, the empty one included, becomes "item".
    const std::pair<std::string, std::string> cases[] = {
        {"Weather API (NWS)", "weather_api_nws"},
        {"!!!", "item"},
        {"", "item"},
        {"__a__b__", "a_b"},
        {"Crème Brûlée", "cr_me_br_l_e"},
        {"already_safe_1", "already_safe_1"},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(ai::safeId(text), id) << text;
}

}  // namespace ai_test
}  // namespace velka
