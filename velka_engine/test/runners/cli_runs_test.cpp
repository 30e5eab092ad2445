// The runs that reach a coding-assistant command line, against a stand-in Claude Code: a
// bot's task (its report, its memory notes, its tool uses, the prompt it is given and the
// scratch folder that goes when it ends), and the structured runs of chat, sifting and
// drafting (fixed model, allowed and denied tools, files handed over, answers read back).
#include "runners/cli_runner.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "history/memory.hpp"
#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>

namespace velka {
namespace cli_runs_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::BoardFolder;
using testing::TempFolder;

class CliRuns : public ::testing::Test {
protected:
    void SetUp() override {
        board_api::loadPlugins(parts.store);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // vault that refused its passphrase. This comes before the save because the plug-in below
        // carries a secret value.
        ASSERT_TRUE(parts.store.vault().setPassphrase("correct horse"));
        // The id "mail" comes back later as "mcp__mail" in the allowed tools of the chat runs.
        board_api::savePlugins(parts.store, {SentPlugin{.plugin = {.id = "mail", .name = "Mail", .command = "mail-server", .envName = "MAIL_TOKEN"}, .envValue = "mail-secret"}});
        // The hook answers for whatever id it is asked about, without looking on the disk: an id
        // of "x" gives "/usr/bin/x".
        parts.runners.hooks = runners::RunnerHooks{
            .launchCommand = [](std::string_view id) -> std::optional<runners::LaunchCommand> {
                return runners::LaunchCommand{"/usr/bin/" + std::string(id), {}};
            },
        };
        fs::create_directories(home.path());
        fs::create_directories(scratch.path());
        env = {{"HOME", home.str()},
               {"TMPDIR", scratch.str()},
               {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
               {"FAKE_CLAUDE_RECORD", work / "record.json"}};
        // The process's own TMPDIR is changed too, since code that asks the system for the
        // temporary folder reads it there and not in env; leftOver() looks only in scratch. The
        // old value is copied into a string because setenv may make the pointer from getenv
        // invalid.
        oldTmp = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        ::setenv("TMPDIR", scratch.str().c_str(), 1);
    }
    void TearDown() override {
        // A variable that was not set before is removed again, since an empty TMPDIR is not the
        // same as none.
        if (oldTmp) ::setenv("TMPDIR", oldTmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
        parts.runners.hooks = {};
        parts.store.vault().giveBack();
    }

    // The engine reads env through its lambda, so a new mode holds for the runs started after this
    // call.
    void mode(std::string name) { env["FAKE_CLAUDE_MODE"] = std::move(name); }
    // The file is read again at each call and tells of the latest run, so a test with two runs
    // must call this after each one it wants to check.
    Json record() { return Json::parse(testing::readFile(work / "record.json")); }

    template <typename T>
    T run(asio::awaitable<T> work) {
        // The parameter hides the folder member of the same name. An asio awaitable can only be
        // moved, not copied. An exception from the run comes out of this call, which failureOf()
        // relies on.
        return testing::runOnLoop(io, std::move(work));
    }

    // The model named here differs from the one the chat runs use, so the two tests can tell a
    // chosen model from a fixed one. Passing an empty botId, role and brief gives a run without a
    // bot.
    TaskOutcome task(std::string prompt, std::string botId = "ada", std::string role = "Tester",
                     std::string brief = "Be brief.") {
        return run(cli_runner::runTaskViaCli(parts.runnerParts(), std::move(prompt), std::move(botId), std::move(role), std::move(brief),
                                             cli_runner::CliChoice{.cli = "claude-code", .model = "claude-haiku"},
                                             "t101"));
    }

    // Turns the outcome into text, so one comparison checks both the kind of failure and its
    // message. Another exception gets a prefix and can't pass for a WorkError with the same words,
    // and an attempt that throws nothing gives "no failure".
    std::string failureOf(const std::function<void()>& attempt) {
        try {
            attempt();
        } catch (const WorkError& failure) {
            return failure.what();
        } catch (const std::exception& other) {
            return std::string("not a WorkError: ") + other.what();
        }
        return "no failure";
    }

    // Scratch folders of runs still standing in the temporary folder.
    std::vector<std::string> leftOver() {
        // The order of a directory listing is not specified, so callers should only ask whether
        // the list is empty or sort it first.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.path())) names.push_back(entry.path().filename());
        return names;
    }

    // Gives the argument right behind the first place the flag stands. An empty string means that
    // the flag is missing, is the last argument or has an empty value. Later values and repeated
    // flags are not seen, so tests that need those search the dumped list. Comparing i + 1 with
    // the size also keeps an empty list from being read.
    static std::string after(const Json& argv, const std::string& flag) {
        for (std::size_t i = 0; i + 1 < argv.size(); ++i)
            if (argv[i] == flag) return argv[i + 1].get<std::string>();
        return "";
    }

    // Declared before the engine, whose lambda reads it through this, so it is built earlier and
    // destroyed later.
    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    asio::io_context io;
    BoardFolder board;
    // Built from the path of board, so board has to be declared above it.
    testing::BoardParts parts{board.dir.str()};
    TempFolder home;
    TempFolder scratch;
    // The record lives outside scratch, so it is still there once the run's folder has gone and
    // leftOver() doesn't count it.
    TempFolder work;
    std::optional<std::string> oldTmp;
};

TEST_F(CliRuns, ATaskKeepsOnlyItsReportSavesItsNotesAndListsItsTools) {
    mode("remember");
    const TaskOutcome outcome = task("  Count the mail  ");
    EXPECT_EQ(outcome.kind, Kind::work);
    EXPECT_EQ(outcome.summary, "Three messages wait.");
    ASSERT_TRUE(outcome.used);
    ASSERT_EQ(outcome.used->size(), 1u);
    EXPECT_EQ(outcome.used->at(0).name, "mail.inbox");
    // Here the note is both returned in the outcome and saved for the bot, while a plain text
    // answer saves its notes and returns none.
    ASSERT_EQ(outcome.remember.size(), 1u);
    const auto notes = memory::loadMemories(board.dir.str(), "ada");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, "inbox-size");
    EXPECT_EQ(notes[0].body, "The inbox usually holds three messages.");

    const Json seen = record();
    EXPECT_EQ(seen["stdin"], "Count the mail");
    EXPECT_EQ(after(seen["argv"], "--model"), "claude-haiku");
    EXPECT_EQ(after(seen["argv"], "--add-dir"), layout::reposRoot(board.dir.str()));
    EXPECT_NE(after(seen["argv"], "--json-schema").find("\"summary\""), std::string::npos);
    // The whole schema text is searched, so this also fails if a nested entry of that name is
    // left.
    EXPECT_EQ(after(seen["argv"], "--json-schema").find("$schema"), std::string::npos);
    EXPECT_EQ(seen["env"]["MCP_TIMEOUT"], "60000");
    const std::string system = seen["systemPrompt"].get<std::string>();
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the prompt begins with the sentence.
    EXPECT_EQ(system.rfind("You are the Tester on a board of bots.", 0), 0u) << system;
    EXPECT_NE(system.find("\n\nBe brief.\n\nNever start a server"), std::string::npos) << system;
    // The run's folder was scratch, and it is gone.
    EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()).filename().string().rfind("velka-run-", 0), 0u);
    // task() returns only when the run has ended, so the folder must be gone by now.
    EXPECT_TRUE(leftOver().empty());
}

TEST_F(CliRuns, APlainAnswerSavesItsWellFormedMemoryNotesAndReturnsNone) {
    mode("text");
    const TaskOutcome outcome = task("Build it");
    EXPECT_EQ(outcome.summary, "The build is green.");
    EXPECT_TRUE(outcome.remember.empty());
    EXPECT_EQ(outcome.kind, Kind::work);
    EXPECT_FALSE(outcome.failed);
    // The list is present but empty: a run that used no tools still has a list, and that differs
    // from having none.
    ASSERT_TRUE(outcome.used);
    EXPECT_TRUE(outcome.used->empty());
    auto notes = memory::loadMemories(board.dir.str(), "ada");
    // Sorted by id, so the checks below don't hang on the order in which the notes are loaded.
    std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].id, "build");
    EXPECT_EQ(notes[0].kind, "work");
    EXPECT_EQ(notes[1].id, "name");
    EXPECT_EQ(notes[1].kind, "user");
}

TEST_F(CliRuns, ARunWithoutABotSavesNothingAndAnEmptyOrBlankRunFails) {
    mode("remember");
    // The same mode saves a note for "ada" in the first test; with an empty bot id the report
    // still comes back but no note may be saved.
    EXPECT_EQ(task("Count", "", "", "").summary, "Three messages wait.");
    EXPECT_TRUE(memory::loadMemories(board.dir.str(), "ada").empty());
    const std::string system = record()["systemPrompt"].get<std::string>();
    EXPECT_EQ(system.rfind("Never start a server", 0), 0u) << system;

    mode("empty");
    EXPECT_EQ(failureOf([&] { task("Count"); }),
              "the run came back empty — nothing was said and nothing remembered. Run it again.");
    EXPECT_TRUE(leftOver().empty());

    fs::remove(work / "record.json");
    EXPECT_EQ(failureOf([&] { task(" \n\t "); }), "The task has nothing to act on.");
    EXPECT_FALSE(fs::exists(work / "record.json")) << "nothing was run";
    EXPECT_TRUE(leftOver().empty());
}

TEST_F(CliRuns, TheSystemPromptHoldsItsParagraphsInOrder) {
    memory::saveMemory(board.dir.str(), "ada", Memory{.id = "deploys", .about = "Deploys", .body = "Deploys go through the staging box."});
    board_api::saveSkills(parts.store, {StoredSkill{.id = "deploy", .name = "Deploying", .description = "How we deploy.",
                                       .when = {"deploy the site"}, .body = "Run the deploy script."}});
    // The prompt contains "deploy the site", the phrase in the skill's when list, and that brings
    // the skill in. "Water the plants" below doesn't contain it.
    const std::string prompt = "Please deploy the site to staging";
    // The blanks around the brief are trimmed: the marks expect "Work carefully." directly between
    // two paragraph breaks.
    const std::string full = cli_runner::systemPrompt(parts.runnerParts(), "ada", "Developer", prompt, "/srv/repos", "  Work carefully. ");
    std::vector<std::string> marks{"You are the Developer on a board of bots.",
                                   "The board's projects are at /srv/repos, one folder per repository;",
                                   "\n\nWork carefully.\n\nNever start a server",
                                   "\n\nStay inside what the task asks for.",
                                   "Deploys go through the staging box.",
                                   "\n\nThe board has written procedures for work like this",
                                   "\n\n--- Deploying ---\nHow we deploy.\n\nRun the deploy script.",
                                   "\n\nWhen you are done, give your answer through the structured output tool.",
                                   "\n\nYou still cannot file a task yourself",
                                   "\n\nAlso finish your visible reply with a line reading exactly ## Report",
                                   "\n\nAfter the report, if you learned something worth having",
                                   "\n\nThe MEMORY block is the only way to remember anything."};
    // Each search starts behind the previous match, so a paragraph in the wrong place counts as
    // missing. The first mark is 41 characters long and stands at 0, so the second is looked for
    // from 41 on.
    std::size_t at = 0;
    for (const auto& mark : marks) {
        const auto found = full.find(mark, at);
        ASSERT_NE(found, std::string::npos) << mark << "\n---\n" << full;
        at = found + mark.size();
    }
    // Finding the marks in order would still allow more text at the end; this rules it out.
    EXPECT_TRUE(full.ends_with("A note written any other way is simply lost.")) << full;

    // No role, a blank brief, no bot and no skill that applies: the fixed paragraphs only.
    const std::string bare = cli_runner::systemPrompt(parts.runnerParts(), "", "", "Water the plants", "/srv/repos", "   ");
    EXPECT_EQ(bare.rfind("Never start a server", 0), 0u);
    EXPECT_EQ(bare.find("procedures"), std::string::npos);
    EXPECT_EQ(bare.find("Deploys go"), std::string::npos);
    // Paragraphs are parted by two line breaks, so three in a row would show that a part left out
    // had still left its gap.
    EXPECT_EQ(bare.find("\n\n\n"), std::string::npos);
}

TEST_F(CliRuns, TheSchemaLosesOnlyItsTopLevelSchemaEntry) {
    // The inner entry has the same name as the outer one, so a removal that went down into the
    // properties would be noticed.
    const Json schema{{"$schema", "x"}, {"type", "object"}, {"properties", {{"a", {{"$schema", "kept"}}}}}};
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(cli_runner::jsonSchema(schema), (Json{{"type", "object"}, {"properties", {{"a", {{"$schema", "kept"}}}}}}));
    EXPECT_EQ(cli_runner::jsonSchema(Json{{"type", "object"}}), (Json{{"type", "object"}}));
}

TEST_F(CliRuns, AChatRunReadsAnAnswerGivenAsTextWithTheFixedModelAndThePlugInsAllowed) {
    mode("json-text");
    const Json schema{{"$schema", "x"}, {"type", "object"}};
    auto answered = run(cli_runner::runChatViaCli(parts.runnerParts(), schema, "You are Ann.", "Hello?", false));
    EXPECT_EQ(answered.value.reply, "Hello there.");
    Json seen = record();
    EXPECT_EQ(after(seen["argv"], "--model"), "claude-opus-5");
    EXPECT_EQ(after(seen["argv"], "--allowed-tools"), "mcp__mail");
    // The last argument of the run was false, so no folder is handed over; the second run passes
    // true and gets the projects folder and three reading tools besides.
    EXPECT_EQ(after(seen["argv"], "--add-dir"), "");
    EXPECT_EQ(after(seen["argv"], "--json-schema"), R"({"type":"object"})");
    EXPECT_EQ(seen["env"]["MCP_TIMEOUT"], nullptr) << "structured runs have no scripts";

    run(cli_runner::runChatViaCli(parts.runnerParts(), schema, "You are Ann.", "Hello?", true));
    seen = record();
    const auto argv = seen["argv"].dump();
    // after() would give only the first tool behind the flag, so the dumped list is searched to
    // see all four side by side.
    EXPECT_NE(argv.find(R"("--allowed-tools","mcp__mail","Read","Glob","Grep")"), std::string::npos) << argv;
    EXPECT_EQ(after(seen["argv"], "--add-dir"), layout::reposRoot(board.dir.str()));
    EXPECT_TRUE(leftOver().empty());
}

TEST_F(CliRuns, SiftingHandsOverItsFilesByTheirLastNameAndAnAnswerThatIsNoObjectFails) {
    mode("json-text");
    // Only the last part of a name is used: "/far/away/row-1.png" becomes row-1.png and
    // "../../row-2.png" becomes row-2.png. The name ".." leaves no file name, so that file is
    // dropped and the run still goes ahead.
    const Json answer = run(cli_runner::siftViaCli(parts.runnerParts(), 
        Json{{"type", "object"}}, "Keep the red rows.", "Which rows?",
        {cli_runner::RunFile{.name = "/far/away/row-1.png", .bytes = "png-1"},
         cli_runner::RunFile{.name = "../../row-2.png", .bytes = "png-2"},
         cli_runner::RunFile{.name = "..", .bytes = "nothing"}}));
    EXPECT_EQ(answer.at("reply"), "Hello there.");
    const Json seen = record();
    // The comparison is exact, so it also shows that nothing was written for ".." and that the
    // system prompt lies in the same folder.
    EXPECT_EQ(seen["cwdFiles"], Json::array({"row-1.png", "row-2.png", "system-prompt.txt"}));
    EXPECT_EQ(after(seen["argv"], "--allowed-tools"), "StructuredOutput");
    EXPECT_NE(seen["argv"].dump().find("\"WebSearch\""), std::string::npos);

    mode("not-json");
    // The draft run shares the fixture's temporary folder, so the check below covers the failed
    // run as well as the one that worked.
    EXPECT_EQ(failureOf([&] { run(cli_runner::draftViaCli(parts.runnerParts(), Json{{"type", "object"}}, "Draft it.", "A server")); }),
              "Claude Code answered with nothing that could be read back. Try again.");
    EXPECT_TRUE(leftOver().empty());
}

}  // namespace cli_runs_test
}  // namespace velka
