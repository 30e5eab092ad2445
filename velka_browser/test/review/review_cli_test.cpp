// The review's questions through the real command-line runs, against the stand-in Claude Code
// that records its arguments and working folder: the fixed model, the tools allowed and
// denied, the schema without "$schema", the photographs beside the model, the scratch folder
// gone afterwards; and a reading with keep words played in Chrome, sifted through the
// player's own slot.

#include "review/calling.hpp"
#include "store/board_store.hpp"
#include "board_parts.hpp"
#include "review/instructions.hpp"
#include "review/sift_rows.hpp"

#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "playback/player.hpp"
#include "playback/player_services.hpp"
#include "runners/cli_runner.hpp"
#include "store/data_root.hpp"

#include "loop_runner.hpp"
#include "player_chrome.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>

namespace velka::review {
namespace review_cli_test {

namespace fs = std::filesystem;
using velka::testing::TempFolder;

// Runs review questions through the command-line runner, with a fake program found first on PATH
// that writes down how it was started and replies with text taken from its environment. The first
// group of tests calls the questions directly and checks the arguments, the working folder and
// what is left on disk. The last test plays a recording in Chrome and checks that the verdicts
// decide which rows remain. The environment must be set before a run, and the record can only be
// read after it.
std::string fakeCliFolder() {
    // Resolves the ".." parts in the text of the path alone, without looking at the disk, so PATH
    // gets a plain folder name.
    return (fs::path(VELKA_TEST_DIR) / "../../velka_engine/test/runners/fake_cli").lexically_normal().string();
}

// The arguments after `flag` up to the next option.
std::vector<std::string> listAfter(const Json& argv, const std::string& flag) {
    std::vector<std::string> out;
    bool inside = false;
    for (const Json& arg : argv) {
        const std::string text = arg.get<std::string>();
        // The order of these three checks matters. Testing for the next option first keeps it out
        // of the list, and testing for the flag last keeps the flag itself out: "--allowed-tools A
        // B --model" gives A and B. A flag that is absent gives an empty list.
        if (inside && text.rfind("--", 0) == 0) break;
        if (inside) out.push_back(text);
        if (text == flag) inside = true;
    }
    return out;
}

class ThroughTheCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch.path());
        fs::create_directories(data.path());
        // Starts from a copy of the real environment and replaces a few entries, so the rest is as
        // in the process running the tests.
        env = platform::processEnvironment();
        // The fake folder comes first, so a search along PATH finds its program before an
        // installed one of the same name; the system folders remain for whatever else is needed.
        env["PATH"] = fakeCliFolder() + ":/usr/bin:/bin";
        env["TMPDIR"] = scratch.str();
        env["HOME"] = data.str();
        // The record is kept in the work folder, apart from the scratch folder, where it would be
        // counted as something left over.
        env["FAKE_CLAUDE_RECORD"] = (fs::path(work.path()) / "record.json").string();
        env["FAKE_CLAUDE_MODE"] = "chat";
        // Saved before the next line overwrites it. The variable is also set in the process
        // itself, since code such as the standard library's temp_directory_path reads it there and
        // not from env.
        oldTmp = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        ::setenv("TMPDIR", scratch.str().c_str(), 1);
    }
    void TearDown() override {
        // An unset variable and an empty one are different, hence the optional: the variable is
        // removed again if it was not there before.
        if (oldTmp) ::setenv("TMPDIR", oldTmp->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    Json record() { return parseJson(velka::testing::readFile(fs::path(work.path()) / "record.json")); }
    // Lists what still lies in the folder that TMPDIR points to. An empty list after a run means
    // the runner's own folder has been removed.
    std::vector<std::string> leftOver() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.path())) names.push_back(entry.path().filename());
        return names;
    }

    // Declared before the engine, whose function reads it, and so destroyed after it. The function
    // returns a copy at each call, which lets a test change an entry after SetUp and have later
    // calls see it.
    platform::Environment env;
    // The engine the test runs in, seeing `env`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return env; }}};
    boost::asio::io_context io;
    TempFolder scratch;
    TempFolder data;
    // Built from the data folder's path, so data has to be declared above it.
    testing::BoardParts parts{data.str()};
    TempFolder work;
    std::optional<std::string> oldTmp;
};

TEST_F(ThroughTheCommandLine, ADraftedQuestionUsesTheFixedModelAndOnlyTheAnswerTool) {
    env["FAKE_CLAUDE_CHAT"] = R"({"description": "Searches the shop.", "params": [], "reason": ""})";
    const Calling calling = velka::testing::runOnLoop(io, proposeCalling("Find chairs.", {{"query", "string"}}, commandLine(parts.runnerParts())));
    EXPECT_EQ(calling.description, "Searches the shop.");
    const Json seen = record();
    EXPECT_EQ(listAfter(seen["argv"], "--model"), std::vector<std::string>{"claude-opus-5"});
    EXPECT_EQ(listAfter(seen["argv"], "--allowed-tools"), std::vector<std::string>{"StructuredOutput"});
    // Read is among the denied tools here because a drafted question comes with no files. Sifting
    // allows it, for the photographs.
    EXPECT_EQ(listAfter(seen["argv"], "--disallowed-tools"),
              (std::vector<std::string>{"Write", "Edit", "NotebookEdit", "Bash", "Read", "Glob", "Grep"}));
    EXPECT_EQ(seen["schema"], Calling::schema());
    EXPECT_FALSE(seen["schema"].contains("$schema"));
    EXPECT_EQ(seen["system"], callingInstruction());
    EXPECT_EQ(seen["user"], callingCase("Find chairs.", {{"query", "string"}}));
    // Checks only the start of the folder's name, as the rest may differ from run to run.
    EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()).filename().string().rfind("velka-draft-", 0), 0u) << seen["cwd"];
    EXPECT_TRUE(leftOver().empty()) << "the scratch folder is removed afterwards";
}

TEST_F(ThroughTheCommandLine, SiftingPutsThePhotographsBesideTheModelAndReadsTheVerdicts) {
    // Verdicts for rows 1 and 2 only, though three rows are sent. The result below holds just
    // these two: nothing is made up for row 3.
    env["FAKE_CLAUDE_CHAT"] = R"({"verdicts": [{"n": 1, "keep": true, "why": "a tower"}, {"n": 2, "keep": false, "why": "a monitor"}]})";
    const std::vector<SiftRow> rows{
        SiftRow{.number = 1, .text = "  name: Tower", .image = SiftImage{"001.jpg", "jpeg bytes"}},
        SiftRow{.number = 2, .text = "  name: Monitor", .image = std::nullopt},
        SiftRow{.number = 3, .text = "  name: Laptop", .image = SiftImage{"003.png", "png bytes"}},
    };
    const SiftVerdicts verdicts = velka::testing::runOnLoop(io, siftRows("desktop computers", rows, commandLine(parts.runnerParts())));
    EXPECT_EQ(verdicts.verdicts, (std::vector<SiftVerdict>{{1, true, "a tower"}, {2, false, "a monitor"}}));
    const Json seen = record();
    EXPECT_EQ(listAfter(seen["argv"], "--model"), std::vector<std::string>{"claude-opus-5"});
    EXPECT_EQ(listAfter(seen["argv"], "--allowed-tools"), (std::vector<std::string>{"StructuredOutput", "Read"}));
    EXPECT_EQ(listAfter(seen["argv"], "--disallowed-tools"),
              (std::vector<std::string>{"Write", "Edit", "NotebookEdit", "Bash", "Glob", "Grep", "WebFetch", "WebSearch"}));
    EXPECT_EQ(seen["schema"], SiftVerdicts::schema());
    EXPECT_EQ(seen["cwdFiles"], Json::array({"001.jpg", "003.png", "system-prompt.txt"}));
    EXPECT_EQ(seen["user"], siftCase("desktop computers", rows));
    EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()).filename().string().rfind("velka-sift-", 0), 0u) << seen["cwd"];
    EXPECT_TRUE(leftOver().empty());
    // The sentence for a run that takes too long is compared as a constant, which spares the test
    // from waiting for the time limit.
    EXPECT_EQ(cli_runner::kSiftTimedOut,
              "deciding which rows to keep took longer than five minutes and was given up on. Fewer rows at a time, or "
              "simpler words for what to keep.");
}

TEST_F(ThroughTheCommandLine, AnAnswerThatIsNoObjectFailsWithTheRunnersSentence) {
    env["FAKE_CLAUDE_MODE"] = "not-json";
    std::string failure;
    // Only this kind of error is caught, so another one fails the test by itself. If nothing is
    // thrown, the text stays empty and the comparison fails.
    try {
        velka::testing::runOnLoop(io, proposeCalling("Find chairs.", {}, commandLine(parts.runnerParts())));
    } catch (const WorkError& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "Claude Code answered with nothing that could be read back. Try again.");
}

// ---------------------------------------------------------------------------------------
// A reading with keep words, played

class SiftedWhilePlaying : public velka::testing::PlayerChrome {
protected:
    void SetUp() override {
        PlayerChrome::SetUp();
        // A skip in the base class only leaves the base's SetUp, so this one has to check for it
        // and stop as well.
        if (IsSkipped()) return;
        const std::string path = platform::environment()["PATH"];
        // Puts the fake folder in front of the existing PATH and keeps the rest, so other programs
        // can still be found while the recording plays.
        environment.set("PATH", fakeCliFolder() + ":" + path);
        environment.set("HOME", data);
        environment.set("FAKE_CLAUDE_MODE", "chat");
        environment.set("FAKE_CLAUDE_RECORD", folder / "record.json");
        // The verdicts go by row number: 1 and 3 stay and 2 goes. They have to match the order of
        // the chairs on the page written by the test.
        environment.set("FAKE_CLAUDE_CHAT", R"({"verdicts": [{"n": 1, "keep": true, "why": "oak"},
            {"n": 2, "keep": false, "why": "pine"}, {"n": 3, "keep": true, "why": "oak too"}]})");
    }
};

TEST_F(SiftedWhilePlaying, OnlyTheRowsTheModelKeepsStayInTheReading) {
    velka::testing::writeFile(folder / "site/chairs.html",
                              "<title>Chairs</title><ul><li class='item'><span class='name'>Oak chair</span></li>"
                              "<li class='item'><span class='name'>Pine chair</span></li>"
                              "<li class='item'><span class='name'>Oak stool</span></li></ul>");
    Step read;
    read.id = "e1";
    read.action = ActionKind::extract;
    read.label = "read chairs";
    read.into = "chairs";
    // These words are what brings the model into the reading; they must turn up in the question
    // checked at the end.
    read.keep = "things made of oak";
    read.from = ExtractSource{DomSource{.itemTargets = std::vector<Target>{{.kind = TargetKind::css, .value = "li.item", .matched = 0}}}};
    ExtractField name;
    name.name = "name";
    // Looked up within each matched row, not over the whole page, which is how every row gets its
    // own name.
    name.targets = std::vector<Target>{{.kind = TargetKind::css, .value = "span.name", .matched = 0}};
    read.fields = std::vector<ExtractField>{name};
    Recording recording;
    recording.id = "chairs";
    recording.name = "Chairs";
    recording.startUrl = origin + "/chairs.html";
    recording.steps = {read};

    const browser::RunRecord played = run(player.run(recording, Json::object(), true, nullptr, player.newRunId(), browser::RunExtras{}));
    ASSERT_TRUE(played.ok) << played.error.value_or("");
    // Rows 1 and 3 remain in page order, with only the field that was asked for; the verdicts'
    // reasons are not added to the data.
    EXPECT_EQ(played.data["chairs"], Json::array({Json{{"name", "Oak chair"}}, Json{{"name", "Oak stool"}}}));
    const Json seen = parseJson(velka::testing::readFile(folder / "record.json"));
    EXPECT_NE(seen["user"].get<std::string>().find("things made of oak"), std::string::npos);
    // The question was about all three rows, so the sifting takes place after the whole list has
    // been read.
    EXPECT_NE(seen["user"].get<std::string>().find("There are 3 rows."), std::string::npos);
}

}  // namespace review_cli_test
}  // namespace velka::review
