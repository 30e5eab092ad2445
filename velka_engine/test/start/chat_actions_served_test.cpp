// A chat reply's actions carried out by a holding engine as a child process, whose Claude Code
// is a stand-in answering each chat turn from a script, driven by windows on a real WebSocket
// client: two tasks filed in one reply, a deletion confirmed from another window, the secure
// box with the vault locked and open, and a details form holding a secret.
#include "base/json.hpp"
#include "store/board_store.hpp"
#include "store/data_root.hpp"
#include "child_process.hpp"
#include "engine_port.hpp"
#include "fake_venv.hpp"
#include "output_lines.hpp"
#include "templates_fixture.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velka {
namespace chat_actions_served_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::linesOf;
using testing::readFile;
using testing::runChild;
using testing::TempFolder;

// Runs the real server with a Claude Code that answers from a script, lets a Python peer play the
// windows, and checks what the actions in each reply did to tasks, messages and files. A test
// writes its replies as JSON, ScriptedHolder puts them in the folder and starts the engine, and
// the peer is run to its end in the mode named on its command line. printed() turns the peer's
// output into values, which the test reads by position. The engine is still running during the
// checks, and the last two tests also search its files, its prompts and its output for a password
// that must not be there.
const std::string kPeer = std::string(VELKA_TEST_DIR) + "/chat_actions_peer.py";

// One scripted chat turn. The name, mentions and notes stay empty, so whatever changes on the
// board comes from the text and the actions.
Json reply(std::string text, Json actions) {
    return Json{{"reply", std::move(text)},
                {"actions", std::move(actions)},
                {"userName", ""},
                {"mentions", Json::array()},
                {"remember", Json::array()}};
}

// A holding engine on a free port whose Claude Code answers chat turns from the script.
class ScriptedHolder {
public:
    // The folder is prepared inside start(), in the initialiser list, because the engine reads it
    // as soon as it runs. A failed start shows as an empty port, which each test checks first,
    // since a constructor cannot use gtest's fatal checks.
    ScriptedHolder(const TempFolder& folder, const Json& script)
        : _board(folder / "board"), _child(start(folder, script)) {
        _port = testing::portOf(_child);
    }
    // Waits for the engine to end. Tests declare their TempFolder before the holder, so the folder
    // is removed only after the engine has stopped using it.
    ~ScriptedHolder() {
        _child.signal(SIGTERM);
        _child.finish();
    }
    const std::string& port() const { return _port; }
    // Read from the data folder at each call, so it needs an engine that has already written the
    // file; at(0) throws if the file is empty.
    std::string key() const { return linesOf(readFile(_board + "/.join-key")).at(0); }
    Child& child() { return _child; }

private:
    // Static because it runs while the holder is still being built, when the other members must
    // not be relied on.
    static Child start(const TempFolder& folder, const Json& script) {
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "board");
        testing::copyTemplateFixtures(folder / "board");
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the child starts.
        std::ofstream(folder / "script.json") << script.dump();
        // The folder with the scripted Claude Code comes first in PATH and so wins over an
        // installed one. HOME and TMPDIR lie in the test's folder, which keeps the user's own
        // settings out and lets filesUnder() see what is written there.
        return Child(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0", "--allow", "laptop"},
                     {{"VELKA_MACHINE_ID", "desk"},
                      {"HOME", folder / "home"},
                      {"TMPDIR", folder / "tmp"},
                      {"PATH", std::string(VELKA_TEST_DIR) + "/runners/fake_cli:/usr/bin:/bin"},
                      {"FAKE_CLAUDE_MODE", "chat"},
                      {"FAKE_CLAUDE_SCRIPT", folder / "script.json"},
                      {"FAKE_CLAUDE_LOG", folder / "claude.jsonl"},
                      {"PIP_NO_INDEX", "1"},
                      {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                      {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
                      {"TZ", "UTC"}});
    }

    // The same path start() passes as --data; key() depends on the two matching.
    std::string _board;
    Child _child;
    std::string _port;
};

// What the peer printed, its closing "ok" checked and dropped.
std::vector<Json> printed(const testing::ChildResult& peer) {
    auto lines = linesOf(peer.out);
    // Non-fatal, as the function returns a value; the early return below keeps back() from being
    // called on an empty list.
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return {};
    // The peer's last word shows that it got to its end. With three lines printed, the last being
    // "ok", two values are returned.
    EXPECT_EQ(lines.back(), "ok") << peer.out;
    lines.pop_back();
    std::vector<Json> values;
    for (const auto& line : lines) values.push_back(parseJson(line));
    return values;
}

// Returns a pointer into the given list, valid only while that list lives, or null if no task has
// the number. A task without a number is passed over.
const Json* byNumber(const Json& tasks, const std::string& number) {
    for (const auto& task : tasks)
        if (task.value("number", "") == number) return &task;
    return nullptr;
}

// The message whose `key` is `text`: other notices (the run loop's, say) may come before or
// after it, so a test never takes it for the last one.
const Json* messageWith(const Json& messages, const std::string& key, const std::string& text) {
    // The key is looked for first because reading a missing key of a const Json is not allowed; a
    // value that is not a string simply does not match.
    for (const auto& message : messages)
        if (message.contains(key) && message[key] == text) return &message;
    return nullptr;
}

// Every file under the folder, read whole, with its path.
std::vector<std::pair<std::string, std::string>> filesUnder(const fs::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps the bytes as they are, so sealed or other non-text files can be
        // searched too.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.emplace_back(entry.path().string(), text.str());
    }
    return out;
}

// Follows two actions of one reply through to the tasks and to the single message that reports
// them.
TEST(ChatActionsServed, OneReplyFilesTwoTasksTheFirstMovedToItsBotsStartColumn) {
    TempFolder folder;
    // The first task asks for "backlog" but is assigned to ann; the second names no bot and only
    // says that it follows the one before.
    const Json script = Json::array({reply(
        "Filed both.",
        Json::array({Json{{"type", "create_task"}, {"title", "Find the leak"}, {"assignTo", "ann"}, {"columnId", "backlog"}},
                     Json{{"type", "create_task"}, {"title", "Fix the leak"}, {"afterPrevious", true}}}))});
    ScriptedHolder holder(folder, script);
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "filed"}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    const auto values = printed(peer);
    ASSERT_EQ(values.size(), 2u) << peer.out;
    // Numbering on a new board starts at 101, and the task's id carries the same number: TASK-101
    // is t101.
    const Json* first = byNumber(values[0], "TASK-101");
    const Json* second = byNumber(values[0], "TASK-102");
    ASSERT_TRUE(first && second) << values[0].dump(2);
    EXPECT_EQ((*first)["title"], "Find the leak");
    // Not the "backlog" the action named: being assigned to ann moved the task on to the column
    // where her work starts.
    EXPECT_EQ((*first)["columnId"], "todo");
    // "afterPrevious" has been resolved to the id of the task filed just before it in the same
    // reply.
    EXPECT_EQ((*second)["dependency"]["afterTaskId"], "t101");
    const Json* posted = messageWith(values[1], "text", "Filed both.");
    ASSERT_TRUE(posted) << values[1].dump(2);
    EXPECT_EQ((*posted)["botId"], "velka");
    // One line for each action, in order. Both say Draft, the column the tasks were created in,
    // although the first has moved on since.
    EXPECT_EQ((*posted)["action"], "Created TASK-101 in Draft.\nCreated TASK-102 in Draft, waiting on the task before it.");
}

// The reply alone deletes nothing: the action first becomes a question, and the task goes once
// that is confirmed.
TEST(ChatActionsServed, ADeletionConfirmedFromAnotherWindowRemovesTheTask) {
    TempFolder folder;
    const Json script = Json::array(
        {reply("Asking you first.", Json::array({Json{{"type", "delete_task"}, {"number", "TASK-101"}}}))});
    ScriptedHolder holder(folder, script);
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "delete", holder.key()}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    const auto values = printed(peer);
    ASSERT_EQ(values.size(), 3u) << peer.out;
    EXPECT_EQ(values[0]["kind"], "confirm");
    EXPECT_EQ(values[0]["what"], "TASK-101");
    // No task is left after the confirmation.
    EXPECT_EQ(values[1], Json::array());
    EXPECT_TRUE(messageWith(values[2], "action", "Deleted TASK-101.")) << values[2].dump(2);
}

TEST(ChatActionsServed, TheSecureBoxKeepsThePasswordInTheVaultAndTellsTheChiefItIsThere) {
    TempFolder folder;
    // Used for two turns: the first meets a locked vault, the second an open one.
    const Json askSecret{{"type", "ask_secret"}, {"target", "Mail out"}, {"fields", Json::array({"SMTP_PASSWORD"})}};
    // One reply for each chat turn, used in order. The last belongs to the turn that follows once
    // the password is saved, so seeing its text proves that the chief was told.
    const Json script = Json::array({
        reply("Adding it.", Json::array({Json{{"type", "start_plugin"}, {"template", "smtp"}, {"name", "Mail out"}}})),
        reply("Opening the box.", Json::array({askSecret})),
        reply("Opening the box.", Json::array({askSecret})),
        reply("Thanks, next: the host?", Json::array()),
    });
    // The plug-ins' Python environment is a stand-in: making a real one is most of a busy
    // machine's minutes in this test and nothing of what it checks.
    const testing::FakeVenv venv(folder / "board");
    ScriptedHolder holder(folder, script);
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "secret", holder.key()}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    const auto values = printed(peer);
    ASSERT_EQ(values.size(), 3u) << peer.out;
    // With the vault locked the same action asks for the vault first; only the second attempt
    // opens the box for the password.
    EXPECT_EQ(values[0]["kind"], "vault");
    EXPECT_EQ(values[1]["kind"], "secret");
    EXPECT_EQ(values[1]["title"], "Password for Mail out");

    const Json& messages = values[2];
    // Notices may stand in a message's text or in its action, so both are gathered. An action that
    // is not a string is skipped, as it could not be converted.
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        texts.push_back(message.value("text", ""));
        if (message.contains("action") && message["action"].is_string()) texts.push_back(message["action"]);
    }
    const auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
    EXPECT_TRUE(has("The vault is locked, so there is nowhere to keep it yet.")) << messages.dump(2);
    EXPECT_TRUE(has("Saved the password for Mail out to the vault.")) << messages.dump(2);
    EXPECT_TRUE(has("Thanks, next: the host?")) << messages.dump(2);

    // The chief's next turn was told, and the password is nowhere but the vault's sealed file.
    const std::string runs = readFile(folder / "claude.jsonl");
    EXPECT_NE(runs.find("(I entered the password in the secure box, and it is saved in the vault."), std::string::npos);
    // Claude Code itself hands a plug-in server its secret through the server list it is given;
    // the model's own texts never hold it.
    for (const auto& run : linesOf(runs)) {
        // The log holds one JSON object per line, and an empty line would not parse.
        if (run.empty()) continue;
        const Json given = parseJson(run);
        EXPECT_EQ(given.value("user", "").find("pw-5ecret-77"), std::string::npos);
        EXPECT_EQ(given.value("system", "").find("pw-5ecret-77"), std::string::npos);
    }
    EXPECT_EQ(messages.dump().find("pw-5ecret-77"), std::string::npos);
    // Only the board folder is searched, not the whole temporary one: the log beside it may hold
    // the password in the server list. The vault's own file is included, so this also shows that
    // it is not stored as plain text.
    for (const auto& [path, text] : filesUnder(fs::path(folder.path()) / "board"))
        EXPECT_EQ(text.find("pw-5ecret-77"), std::string::npos) << path;
    EXPECT_EQ(holder.child().soFar().out.find("pw-5ecret-77"), std::string::npos);
    EXPECT_EQ(holder.child().soFar().err.find("pw-5ecret-77"), std::string::npos);
}

TEST(ChatActionsServed, ASecretInADetailsAnswerReachesNoMessageAndNoPrompt) {
    TempFolder folder;
    // Neither field is marked as secret; a name, a label and an empty hint are all the engine is
    // given to tell the password from the user.
    const Json fields = Json::array({Json{{"name", "user"}, {"label", "User"}, {"hint", ""}},
                                     Json{{"name", "password"}, {"label", "Password"}, {"hint", ""}}});
    const Json script = Json::array({
        reply("I need two things.",
              Json::array({Json{{"type", "ask_details"}, {"title", "Site login"}, {"fields", fields}}})),
        reply("Logging in.", Json::array()),
    });
    ScriptedHolder holder(folder, script);
    ASSERT_FALSE(holder.port().empty()) << holder.child().soFar().out << holder.child().soFar().err;

    auto peer = runChild("/usr/bin/python3", {kPeer, holder.port(), "details", holder.key()}, {});
    ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err << holder.child().soFar().err;
    const auto values = printed(peer);
    ASSERT_EQ(values.size(), 2u) << peer.out;
    EXPECT_EQ(values[0]["kind"], "details");
    EXPECT_EQ(values[0]["title"], "Site login");
    const std::string messages = values[1].dump();
    // The search runs over dumped JSON, where a line break is written as a backslash and an n,
    // hence the doubled backslashes. The user's name stays readable and only the password is
    // replaced.
    EXPECT_NE(messages.find("Thanks — I have what I needed:\\nUser: ann\\nPassword: [redacted]"), std::string::npos)
        << values[1].dump(2);
    EXPECT_EQ(messages.find("Zq-99-secret"), std::string::npos);
    const std::string runs = readFile(folder / "claude.jsonl");
    // The prompt lists the answers by field name where the message uses the labels, so the
    // redaction has to hold in both forms.
    EXPECT_NE(runs.find("user=ann password=[redacted]"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("Zq-99-secret"), std::string::npos);
    // Here the whole temporary folder is searched, with the log, home and scratch folders, since
    // no plug-in needs this password and it has no place in any file.
    for (const auto& [path, text] : filesUnder(folder.path()))
        EXPECT_EQ(text.find("Zq-99-secret"), std::string::npos) << path;
}

}  // namespace chat_actions_served_test
}  // namespace velka
