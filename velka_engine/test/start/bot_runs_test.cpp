// A holding engine as a child process running bots' work: on its own machine through a
// stand-in Claude Code from its start column to done, and on a worker machine through a
// peer that joins with the board's key, takes the work order, borrows only its run's
// secrets and answers for it; another machine's word for that run is refused.
#include "base/json.hpp"
#include "child_process.hpp"
#include "output_lines.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace bot_runs_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::linesOf;
using testing::withoutLineEnd;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;

const std::string kPeer = std::string(VELKA_TEST_DIR) + "/work_peer.py";
const std::string kListening = "listening on ws://127.0.0.1:";


// A holding engine on a free port whose Claude Code is the stand-in, letting "w1" and "w2" in.
class Holder {
public:
    Holder(const TempFolder& folder, const std::string& mode)
        : _board(folder / "board"),
          _child(VELKA_SERVER_EXE, {"--data", _board, "--port", "0", "--allow", "w1", "--allow", "w2"},
                 {{"VELKA_MACHINE_ID", "desk"},
                  {"HOME", folder / "home"},
                  {"TMPDIR", folder / "tmp"},
                  {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
                  {"FAKE_CLAUDE_MODE", mode},
                  {"FAKE_CLAUDE_RECORD", folder / "record.json"},
                  {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                  {"TZ", "UTC"}}) {
        if (!_child.waitForOutput("\n  loopback only")) return;
        const auto& out = _child.soFar().out;
        const auto at = out.find(kListening) + kListening.size();
        _port = out.substr(at, out.find('\n', at) - at);
        _key = withoutLineEnd(readFile(_board + "/.join-key"));
    }
    ~Holder() {
        _child.signal(SIGTERM);
        _child.finish();
    }
    const std::string& port() const { return _port; }
    const std::string& key() const { return _key; }
    const std::string& board() const { return _board; }
    Child& child() { return _child; }

private:
    std::string _board;
    Child _child;
    std::string _port;
    std::string _key;
};

std::vector<std::string> commentTexts(const Json& task) {
    std::vector<std::string> texts;
    for (const auto& comment : task.at("comments")) texts.push_back(comment.at("text").get<std::string>());
    return texts;
}

bool has(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

TEST(BotRuns, ATaskOnThisMachineGoesThroughClaudeCodeToDoneWithItsReportToolsAndMemory) {
    TempFolder folder;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "tmp");
    Holder holder(folder, "remember");
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "here"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    const Json task = parseJson(linesOf(peer.out).at(0));
    EXPECT_EQ(task.at("columnId"), "done");
    EXPECT_EQ(task.value("error", ""), "");
    const auto comments = commentTexts(task);
    EXPECT_TRUE(has(comments, "Picked this up and started work.")) << task.dump(2);
    // Only what follows the report line is the summary.
    EXPECT_TRUE(has(comments, "Three messages wait.")) << task.dump(2);
    EXPECT_TRUE(has(comments, "Used: mail.inbox")) << task.dump(2);
    EXPECT_TRUE(holder.child().waitForOutput("running t101 through Claude Code"));

    // The bot's note is kept in its memory, and its run was handed the board's own prompt.
    const fs::path notes = fs::path(holder.board()) / "bots" / task.at("botId").get<std::string>() / "memory";
    ASSERT_TRUE(fs::exists(notes / "inbox-size.md")) << holder.child().soFar().err;
    EXPECT_NE(readFile((notes / "inbox-size.md").string()).find("The inbox usually holds three messages."),
              std::string::npos);
    const Json record = parseJson(readFile(folder / "record.json"));
    EXPECT_NE(record.at("stdin").get<std::string>().find("Count the mail"), std::string::npos);
    const std::string system = record.value("systemPrompt", "");
    EXPECT_NE(system.find("The MEMORY block is the only way to remember anything."), std::string::npos) << system;
    // The scratch folder of the run is gone once it ended.
    for (const auto& entry : fs::directory_iterator(folder / "tmp"))
        EXPECT_EQ(entry.path().filename().string().rfind("velka-run-", 0), std::string::npos) << entry.path();
}

TEST(BotRuns, WorkPinnedToAWorkerGoesToItAloneLendsOnlyItsSecretsAndLandsWithItsAnswer) {
    TempFolder folder;
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "tmp");
    Holder holder(folder, "ok");
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "worker", holder.key()}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    const auto lines = linesOf(peer.out);
    ASSERT_GE(lines.size(), 5u) << peer.out;

    const Json machines = parseJson(lines[0]);
    ASSERT_EQ(machines.size(), 3u) << machines.dump(2);
    EXPECT_EQ(machines[0].at("id"), "desk");
    EXPECT_EQ(machines[0].at("board"), true);
    EXPECT_EQ(machines[0].at("online"), true);
    EXPECT_EQ(machines[1].at("id"), "w1");
    EXPECT_EQ(machines[1].at("online"), true);
    EXPECT_EQ(machines[1].at("ready"), true);
    EXPECT_EQ(machines[1].at("lastSeen"), "2026-01-02T03:04:05.000Z");
    EXPECT_EQ(machines[1].at("missing"), Json::array());
    EXPECT_EQ(machines[2].at("id"), "w2");
    EXPECT_EQ(machines[2].at("ready"), false);

    const Json order = parseJson(lines[1]);
    EXPECT_EQ(order.at("machineId"), "w1");
    EXPECT_EQ(order.at("taskId"), "t201");
    EXPECT_FALSE(order.at("botId").get<std::string>().empty());
    EXPECT_EQ(order.at("runId").get<std::string>().rfind("r", 0), 0u);
    EXPECT_NE(order.at("instruction").get<std::string>().find("Read the inbox on w1"), std::string::npos);
    EXPECT_EQ(order.at("bot").at("cli"), "claude-code");
    EXPECT_FALSE(order.contains("watch"));

    // Only the run's own plug-in secret and the sign-in are lent: not a stray script secret,
    // not the task's own secret, not what the vault does not hold.
    const Json lent = parseJson(lines[2]);
    EXPECT_EQ(lent, (Json{{"mcp.mail.MAIL_TOKEN", "mail-secret-4711"}, {"cli.claude-code.token", "token0815"}}));

    const Json task = parseJson(lines[3]);
    EXPECT_EQ(task.at("columnId"), "done");
    EXPECT_EQ(task.at("botId"), order.at("botId"));
    const auto comments = commentTexts(task);
    EXPECT_TRUE(has(comments, "On w1: please sign in to the mail")) << task.dump(2);
    EXPECT_TRUE(has(comments, "Three messages wait on w1.")) << task.dump(2);
    EXPECT_TRUE(has(comments, "Used: inbox folder=INBOX")) << task.dump(2);
    EXPECT_FALSE(has(comments, "Not mine.")) << task.dump(2);

    const std::string runId = order.at("runId").get<std::string>();
    EXPECT_TRUE(holder.child().waitForOutput("lent mcp.mail.MAIL_TOKEN, cli.claude-code.token to w1 for " + runId));
    const auto& seen = holder.child().soFar();
    EXPECT_NE(seen.err.find("[runner] w2 answered for " + runId + ", which was sent to w1 — ignored"),
              std::string::npos)
        << seen.err;
    for (const std::string secret : {"mail-secret-4711", "token0815", "stray-script-secret", "task-secret-1234"}) {
        EXPECT_EQ(seen.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(seen.err.find(secret), std::string::npos) << secret;
    }
}

}  // namespace bot_runs_test
}  // namespace velka
