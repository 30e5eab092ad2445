// Chat turns answered on another machine, between engines on 127.0.0.1: a bot pinned to a
// joined worker engine answers from there through the worker's own stand-in Claude Code, and
// once the worker has stopped it gives the offline reply at once. A scripted peer admitted as
// the worker shows what the board takes from it: only the machine the turn was sent to may
// answer or borrow, an answer needs an outcome, an error that is no text still fails the turn,
// a turn runs out at its limit, and only plug-in secrets and the sign-in token are lent.
#include "base/json.hpp"
#include "child_process.hpp"
#include "engine_port.hpp"
#include "output_lines.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velka {
namespace remote_chat_served_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::linesOf;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;

const std::string kPeer = std::string(VELKA_TEST_DIR) + "/chat_peer.py";

std::string joinKey(const std::string& board) { return linesOf(readFile(board + "/.join-key")).at(0); }

std::map<std::string, std::string> environment(const TempFolder& folder, const std::string& machine) {
    fs::create_directories(folder / "tmp");
    fs::create_directories(folder / ("home-" + machine));
    return {{"VELKA_MACHINE_ID", machine},
            {"HOME", folder / ("home-" + machine)},
            {"TMPDIR", folder / "tmp"},
            {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
            {"FAKE_CLAUDE_MODE", "chat"},
            {"FAKE_CLAUDE_LOG", folder / ("claude-" + machine + ".jsonl")},
            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
            {"VELKA_FAKE_CHAT_ELSEWHERE_MS", "3000"},
            {"TZ", "UTC"}};
}

// What the stand-in Claude Code of a machine was given, one run per entry.
std::vector<Json> claudeRuns(const TempFolder& folder, const std::string& machine) {
    std::vector<Json> runs;
    const auto log = folder / ("claude-" + machine + ".jsonl");
    if (!fs::exists(log)) return runs;
    for (const auto& line : linesOf(readFile(log)))
        if (!line.empty()) runs.push_back(parseJson(line));
    return runs;
}

// The printed lines of a peer, without its closing "ok".
std::vector<std::string> printed(const testing::ChildResult& peer) {
    auto lines = linesOf(peer.out);
    if (!lines.empty() && lines.back() == "ok") lines.pop_back();
    return lines;
}

TEST(RemoteChatServed, APinnedBotAnswersFromItsWorkerAndIsOfflineOnceTheWorkerStops) {
    TempFolder folder;
    const std::string board = folder / "board";
    Child holder(VELKA_SERVER_EXE, {"--data", board, "--port", "0", "--allow", "w1"}, environment(folder, "desk"));
    const auto port = testing::portOf(holder);
    ASSERT_FALSE(port.empty()) << holder.soFar().out << holder.soFar().err;
    auto worker = std::make_unique<Child>(
        VELKA_SERVER_EXE,
        std::vector<std::string>{"--client", "127.0.0.1:" + port, "--token", joinKey(board), "--data", folder / "worker"},
        environment(folder, "w1"));
    ASSERT_TRUE(worker->waitForOutput("This machine holds no board of its own.\n"))
        << worker->soFar().out << worker->soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, port, "pinned"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.soFar().err << worker->soFar().err;
    const Json reply = parseJson(printed(peer).at(0));
    EXPECT_EQ(reply["author"], "Pia");
    EXPECT_EQ(reply["text"], "Heard: @Pia what is new?");
    EXPECT_TRUE(worker->waitForOutput("[worker] answering Pia's chat for the board"));
    // The worker's Claude Code answered, with Pia's own prompt; the board's never ran.
    const auto there = claudeRuns(folder, "w1");
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0]["user"], "@Pia what is new?");
    EXPECT_NE(there[0]["system"].get<std::string>().find("\n\nYou are Pia, Researcher."), std::string::npos);
    EXPECT_EQ(there[0]["schema"]["properties"]["actions"]["items"]["anyOf"].size(), 5u);
    EXPECT_TRUE(claudeRuns(folder, "desk").empty());

    // The worker goes away: the next line gets the offline reply, at once and from nobody's model.
    worker->signal(SIGTERM);
    worker->finish();
    worker.reset();
    std::optional<Json> offline;
    // The board may take a moment to see the connection go: asked again for up to two minutes.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!offline && std::chrono::steady_clock::now() < giveUp) {
        auto again = runChild("/usr/bin/python3", {kPeer, port, "line", "@Pia still there?", "pia"}, {});
        ASSERT_EQ(again.exitCode, 0) << again.out << again.err << holder.soFar().err;
        const Json message = parseJson(printed(again).at(0));
        if (message["text"].get<std::string>().find("offline") != std::string::npos) offline = message;
        else std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(offline) << holder.soFar().err;
    // The offline reply, not the one a turn gets when its machine does not answer within the limit.
    EXPECT_EQ((*offline)["text"], "Pia's PC (w1) is offline, so I can't answer from there right now. Try again when it "
                                  "is back.");
    EXPECT_TRUE(claudeRuns(folder, "desk").empty());
    EXPECT_EQ(claudeRuns(folder, "w1").size(), 1u);
    holder.signal(SIGTERM);
    holder.finish();
}

TEST(RemoteChatServed, OnlyTheMachineTheTurnWentToAnswersOrBorrowsAndOnlyWhileTheTurnWaits) {
    TempFolder folder;
    const std::string board = folder / "board";
    Child holder(VELKA_FAKE_RUNNER_SERVER_EXE, {"--data", board, "--port", "0", "--allow", "w1", "--allow", "w2"},
                 environment(folder, "desk"));
    const auto port = testing::portOf(holder);
    ASSERT_FALSE(port.empty()) << holder.soFar().out << holder.soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, port, "scripted", joinKey(board)}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.soFar().err;
    const auto lines = printed(peer);
    ASSERT_EQ(lines.size(), 5u) << peer.out;

    const Json order = parseJson(lines[0]);
    EXPECT_EQ(order["runId"].get<std::string>().substr(0, 1), "c");
    EXPECT_EQ(order["machineId"], "w1");
    EXPECT_EQ(order["message"], "@Pia first");
    EXPECT_EQ(order["viaCli"], true);
    EXPECT_FALSE(order.contains("model"));
    // The bot's runner goes with it, the board's default for a bot that names none.
    EXPECT_EQ(order["runner"], "cli");
    EXPECT_EQ(order["context"]["bot"]["id"], "pia");
    EXPECT_EQ(order["context"]["chief"], (Json{{"id", "velka"}, {"name", "Velka"}}));

    // Only the plug-in's secret and the sign-in token are lent.
    EXPECT_EQ(parseJson(lines[1]),
              (Json{{"mcp.mail.MAIL_TOKEN", "mail-secret-4711"}, {"cli.claude-code.token", "sign-in-0815"}}));
    EXPECT_EQ(parseJson(lines[2])["text"], "From w1.");
    EXPECT_EQ(parseJson(lines[3])["text"], "I could not reply: on w1: failed");
    EXPECT_EQ(parseJson(lines[4])["text"], "I could not reply: w1 did not answer within 3 seconds");
    // No model on the board was asked.
    EXPECT_TRUE(claudeRuns(folder, "desk").empty());
    holder.signal(SIGTERM);
    holder.finish();
}

}  // namespace remote_chat_served_test
}  // namespace velka
