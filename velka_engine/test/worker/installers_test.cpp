// Installing a command line: the plans for each machine, the progress lines, and a run
// against a fake npm on PATH with its watchdog on a shortened clock.
#include "worker/installers.hpp"

#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>

namespace velka {
namespace installers_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace installers;

std::vector<std::string> linesOf(const std::vector<std::string>& pieces, bool flush = true) {
    std::vector<std::string> reported;
    Lines lines([&](const std::string& line) { reported.push_back(line); });
    for (const auto& piece : pieces) lines.add(piece);
    if (flush) lines.flush();
    return reported;
}

TEST(InstallProgress, BarsLinesAndPiecesBecomeProgressLines) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<std::string> reported;
    };
    const std::vector<Case> cases{
        {"bars report in steps of five and 100 once",
         {"###### 45.3%\r", "####### 47%\r", "######## 50%\r", "##### 97%\r", "###### 100.0%\r", "#### 100%\n"},
         {"Downloading… 45%", "Downloading… 50%", "Downloading… 97%", "Downloading… 100%"}},
        {"a first bar below 4 is not reported", {"[=>   ] 3%\n", "[==>  ] 4%\n"}, {"Downloading… 4%"}},
        {"a number and % without a bar is a line", {"  42%  \n"}, {"42%"}},
        {"lines of bar characters are dropped", {"==========\n", "### Step 2/3 ===\n", "added 12 packages\n"},
         {"added 12 packages"}},
        {"a line with other characters is kept", {"=== done: ok! ===\n"}, {"=== done: ok! ==="}},
        {"blank lines are dropped, CR LF ends one line", {"\n\n  first  \r\n", "\r\nsecond\n"}, {"first", "second"}},
        {"a line split between pieces", {"inst", "alling codex", "\nnext"}, {"installing codex", "next"}},
        {"malformed UTF-8 is replaced", {"caf\xC3", "\xA9 \xFF\n"}, {"café \xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(linesOf(c.pieces), c.reported) << c.name;
    EXPECT_EQ(linesOf({"no line break"}, false), std::vector<std::string>{}) << "held until the end";

    // An unfinished line of standard output is not joined to what standard error says.
    std::vector<std::string> reported;
    Lines both([&](const std::string& line) { reported.push_back(line); });
    both.add("added 1 package\nlast words");
    both.add("=========\n", true);
    both.flush();
    EXPECT_EQ(reported, (std::vector<std::string>{"added 1 package", "last words"}));
    EXPECT_EQ(linesOf({"no line break"}), std::vector<std::string>{"no line break"}) << "reported at the end";
}

TEST(InstallPlans, EachToolOnEachMachine) {
    const InstallHere linuxWithNpm{.os = "linux", .npm = "/usr/bin/npm"};
    const InstallHere linuxBare{.os = "linux"};
    const InstallHere mac{.os = "macos"};
    const InstallHere windows{.os = "windows"};
    const std::vector<std::string> winget{"-e", "--silent", "--accept-source-agreements", "--accept-package-agreements"};

    auto codex = planInstall("codex", linuxWithNpm);
    ASSERT_EQ(codex.steps.size(), 1u);
    EXPECT_EQ(codex.steps[0].toString(), "Installing Codex: /usr/bin/npm install -g @openai/codex");
    EXPECT_EQ(planInstall("claude-code", linuxWithNpm).steps[0].toString(),
              "Installing Claude Code: /usr/bin/npm install -g @anthropic-ai/claude-code");

    auto node = planInstall("codex", windows);
    ASSERT_EQ(node.steps.size(), 2u);
    EXPECT_EQ(node.steps[0].toString(),
              "Installing Node.js: winget install --id OpenJS.NodeJS.LTS -e --silent --accept-source-agreements "
              "--accept-package-agreements");
    EXPECT_EQ(node.steps[1].toString(), "Installing Codex: C:\\Program Files\\nodejs\\npm.cmd install -g @openai/codex");

    EXPECT_EQ(planInstall("codex", linuxBare).person,
              "Codex needs Node.js. Install it with your package manager (for example: sudo apt-get install nodejs "
              "npm), then try again.");
    EXPECT_EQ(planInstall("codex", mac).person,
              "Codex needs Node.js. Install it from https://nodejs.org/en/download (or Homebrew), then try again.");
    EXPECT_EQ(planInstall("claude-code", linuxBare).person,
              "Claude Code needs Node.js. Install it with your package manager (for example: sudo apt-get install "
              "nodejs npm), then try again.");

    auto ollama = planInstall("ollama", windows);
    ASSERT_EQ(ollama.steps.size(), 2u);
    EXPECT_EQ(ollama.steps[0].toString(),
              "Installing Ollama: winget install --id Ollama.Ollama -e --silent --accept-source-agreements "
              "--accept-package-agreements");
    EXPECT_EQ(ollama.steps[1].toString(), "Pulling the qwen3:4b model: ollama pull qwen3:4b");
    EXPECT_EQ(planInstall("ollama", mac).person,
              "Download Ollama from https://ollama.com/download, open it once, then try again.");
    EXPECT_EQ(planInstall("ollama", linuxWithNpm).person, "Install Ollama from https://ollama.com/download/linux, then try again.");
    EXPECT_EQ(planInstall("gemini", linuxWithNpm).person, "choose claude-code, codex or ollama");

    // Nothing planned fetches a script and hands it to a shell.
    for (const auto& tool : {"claude-code", "codex", "ollama"})
        for (const auto& here : {linuxWithNpm, linuxBare, mac, windows})
            for (const auto& step : planInstall(tool, here).steps) {
                EXPECT_FALSE(step.elevated);
                EXPECT_EQ(step.toString().find("| "), std::string::npos) << step.toString();
                EXPECT_NE(step.program, "powershell");
            }
}

class FakeNpm : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(_folder / "bin");
        const std::string path = _folder / "bin";
        environment = {{"PATH", path + ":/usr/bin:/bin"}};
    }

    void npm(const std::string& body, fs::perms perms = fs::perms::owner_all) {
        const std::string file = _folder / "bin/npm";
        std::ofstream(file) << "#!/bin/sh\n" << body;
        fs::permissions(file, perms);
    }

    // The lines reported and the failure's sentence, if any.
    std::pair<std::vector<std::string>, std::string> install(const std::string& tool) {
        std::vector<std::string> reported;
        std::string failure;
        boost::asio::io_context io;
        try {
            testing::runOnLoop(io, runInstall(tool, [&](const std::string& line) { reported.push_back(line); }, limits));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        return {reported, failure};
    }

    platform::Environment environment;
    // The engine the test runs in, seeing `environment`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return environment; }}};
    testing::TempFolder _folder;
    // Limits no busy machine reaches by accident; a case about a limit sets its own.
    InstallLimits limits{.period = 50ms, .silence = 60s, .total = 300s, .drain = 1s};
};

TEST_F(FakeNpm, AnInstallReportsItsStepFilteredLinesAndDone) {
    npm("[ \"$1 $2 $3\" = \"install -g @openai/codex\" ] || exit 9\n"
        "printf '##### 20%%\\r###### 22%%\\r########## 60%%\\n' \n"
        "echo '=========' 1>&2\n"
        "echo 'added 1 package'\n"
        "printf 'last words'\n");
    auto [reported, failure] = install("codex");
    EXPECT_EQ(failure, "");
    EXPECT_EQ(reported, (std::vector<std::string>{"== Installing Codex", "Downloading… 20%", "Downloading… 60%",
                                                  "added 1 package", "last words", "== Done"}));
}

TEST_F(FakeNpm, FailuresEndTheInstallWithTheirSentence) {
    npm("echo 'npm ERR! no access'\nexit 3\n");
    auto [failed, failure] = install("claude-code");
    EXPECT_EQ(failure, "Installing Claude Code did not finish (exit 3)");
    EXPECT_EQ(failed, (std::vector<std::string>{"== Installing Claude Code", "npm ERR! no access"}));

    // Silence is counted from the start: a busy machine may take a while to print the first line.
    limits.silence = 3s;
    npm("echo started\nsleep 30\n");
    auto [silent, stopped] = install("codex");
    EXPECT_EQ(stopped, "Installing Codex printed nothing for 15 minutes and was stopped");
    EXPECT_EQ(silent, (std::vector<std::string>{"== Installing Codex", "started"}));

    npm("while true; do echo working; sleep 0.1; done\n");
    // A line every tenth of a second, however late a busy machine runs the loop, is never silence.
    limits.silence = 60s;
    limits.total = 3s;
    auto [busy, tooLong] = install("codex");
    EXPECT_EQ(tooLong, "Installing Codex took more than 3 hours and was stopped");
    EXPECT_EQ(busy.back(), "working");

    npm("echo never\n", fs::perms::owner_read | fs::perms::owner_write);
    auto [none, cannot] = install("codex");
    EXPECT_EQ(cannot.rfind("Installing Codex could not start: ", 0), 0u) << cannot;
    EXPECT_EQ(none, std::vector<std::string>{"== Installing Codex"});

    auto [unknown, choose] = install("gemini");
    EXPECT_EQ(choose, "choose claude-code, codex or ollama");
}

}  // namespace installers_test
}  // namespace velka
