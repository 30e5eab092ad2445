// The board's chat served by a holding engine as a child process, driven by windows on a real
// WebSocket client: a line to the chief is answered through a stand-in Claude Code, the reply
// arriving as a change of the messages while the chief shows as composing; and an ask raised
// on one board is seen and answered by the windows of that board only.
#include "base/json.hpp"
#include "child_process.hpp"
#include "engine_port.hpp"
#include "output_lines.hpp"
#include "templates_fixture.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace chat_served_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::linesOf;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;

const std::string kPeer = std::string(VELKA_TEST_DIR) + "/chat_peer.py";

// A holding engine on a free port whose Claude Code is the stand-in answering chat turns.
class ChatHolder {
public:
    explicit ChatHolder(const TempFolder& folder)
        : _board(folder / "board"),
          _child(VELKA_SERVER_EXE,
                 {"--data", _board, "--port", "0", "--allow", "laptop", "--allow", "phone"},
                 {{"VELKA_MACHINE_ID", "desk"},
                  {"HOME", folder / "home"},
                  {"TMPDIR", folder / "tmp"},
                  {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
                  {"FAKE_CLAUDE_MODE", "chat"},
                  {"FAKE_CLAUDE_LOG", folder / "claude.jsonl"},
                  {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                  {"TZ", "UTC"}}) {
        _port = testing::portOf(_child);
    }
    ~ChatHolder() {
        _child.signal(SIGTERM);
        _child.finish();
    }
    const std::string& port() const { return _port; }
    const std::string& board() const { return _board; }
    Child& child() { return _child; }

private:
    std::string _board;
    Child _child;
    std::string _port;
};

class ChatServed : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "board");
        testing::copyTemplateFixtures(folder / "board");
    }
    // What the stand-in Claude Code was given, one run per entry.
    std::vector<Json> claudeRuns() {
        std::vector<Json> runs;
        if (!fs::exists(folder / "claude.jsonl")) return runs;
        for (const auto& line : linesOf(readFile(folder / "claude.jsonl")))
            if (!line.empty()) runs.push_back(parseJson(line));
        return runs;
    }

    TempFolder folder;
};

TEST_F(ChatServed, ALineToTheChiefIsAnsweredThroughClaudeCodeWhileTheChiefShowsAsComposing) {
    ChatHolder holder(folder);
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "say"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    auto lines = linesOf(peer.out);
    ASSERT_GE(lines.size(), 3u) << peer.out;
    ASSERT_EQ(lines.back(), "ok");
    lines.pop_back();
    const Json messages = parseJson(lines.back());
    lines.pop_back();

    // The chief composes, the reply lands as a change of the messages, then the chief stops.
    std::vector<std::string> seen;
    for (const auto& line : lines) {
        const Json event = parseJson(line);
        if (event[0] == "board:thinking")
            seen.push_back(event[1]["botIds"] == Json::array({"velka"}) ? "composing" : "done composing");
        else if (event[1].value("family", "") == "messages")
            seen.push_back("messages changed");
    }
    const std::vector<std::string> expected{"composing", "messages changed", "done composing"};
    ASSERT_GE(seen.size(), 3u) << peer.out;
    EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()), expected) << peer.out;

    ASSERT_GE(messages.size(), 2u) << messages.dump(2);
    const Json& line = messages[messages.size() - 2];
    const Json& reply = messages[messages.size() - 1];
    EXPECT_EQ(line["authorType"], "user");
    EXPECT_EQ(line["text"], "Hello there");
    EXPECT_EQ(reply["authorType"], "bot");
    EXPECT_EQ(reply["botId"], "velka");
    EXPECT_EQ(reply["text"], "Heard: Hello there");

    // Claude Code was handed the chief's prompt and the chief's whole reply schema.
    const auto runs = claudeRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["user"], "Hello there");
    const std::string system = runs[0]["system"];
    EXPECT_NE(system.find("You are the chief of staff."), std::string::npos) << system;
    EXPECT_EQ(runs[0]["schema"]["properties"]["actions"]["items"]["anyOf"].size(), 20u);
    EXPECT_EQ(runs[0]["schema"]["required"], Json::array({"reply", "actions", "userName", "mentions", "remember"}));
    // The chief's notes of the turn are kept in the board's folder.
    const fs::path notes = fs::path(holder.board()) / "bots" / "velka" / "memory";
    EXPECT_TRUE(fs::exists(notes / "first-note.md")) << holder.child().soFar().err;
    EXPECT_TRUE(fs::exists(notes / "second-note.md"));
}

TEST_F(ChatServed, AnAskIsAnsweredByAWindowOfItsOwnBoardOnly) {
    ChatHolder holder(folder);
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    const auto key = linesOf(readFile(holder.board() + "/.join-key")).at(0);
    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "ask", key}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    const auto lines = linesOf(peer.out);
    ASSERT_EQ(lines.size(), 5u) << peer.out;
    const Json raised = parseJson(lines[0]);
    EXPECT_EQ(raised["templateId"], "smtp");
    EXPECT_EQ(raised["known"], Json::object());
    // Both windows of the board list it, the window of the other board does not.
    EXPECT_EQ(parseJson(lines[1]).size(), 1u);
    EXPECT_EQ(parseJson(lines[2]).size(), 1u);
    EXPECT_EQ(parseJson(lines[2])[0]["id"], raised["id"]);
    EXPECT_EQ(parseJson(lines[3]), Json::array());
    // No bot answered a line that opened a form.
    EXPECT_TRUE(claudeRuns().empty());
}

}  // namespace chat_served_test
}  // namespace velka
