// The board's own requests over the engine's WebSocket, from a client this project did not
// write (Python's websockets), against the engine's real data folder.
#include "base/json.hpp"
#include "child_process.hpp"
#include "engine_port.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velka {
namespace board_requests_served_test {

using testing::Child;
using testing::portOf;
using testing::runChild;
using testing::TempFolder;

// Starts the real server as a child process on a temporary data folder, sends it requests through
// a Python client and checks both the answers and what is left on disk. Both tests go the same
// way: start the engine, learn its port from its output, hand ask() a JSON list of requests and
// compare the lines it returns. Each then stops the engine with SIGTERM, waits for it to exit and
// starts another on the same folder, so what the second engine knows has to come from disk.
const std::string kClient = std::string(VELKA_TEST_DIR) + "/board_client.py";

// The welcome's operations, then one answer per request.
std::vector<Json> ask(const std::string& port, const Json& requests) {
    // The whole list travels as one command-line argument, and the client is run to its end before
    // any line is looked at.
    const auto result = runChild("/usr/bin/python3", {kClient, port, "ask", requests.dump()}, {});
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value; callers stop on the number of lines instead.
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::vector<Json> lines;
    std::istringstream in(result.out);
    // The closing "ok" and blank lines are not answers, and keeping them would shift the count the
    // callers rely on.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "ok") lines.push_back(parseJson(line));
    return lines;
}

// Sends one batch that mixes requests that succeed, are refused or are unknown, then restarts the
// engine to see which changes were kept.
TEST(ServedBoardRequests, TheBoardsOwnRequestsAnswerOverTheWebSocket) {
    TempFolder folder;
    const std::string board = folder / "board";
    // Port 0 lets the system pick a free port, so runs side by side do not collide; the fixed
    // machine id is what the "desk" answers below depend on.
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, {{"VELKA_MACHINE_ID", "desk"}});
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;

    // The order matters: history:add, sessions:new and memory:save come before the requests that
    // read or follow on from them. The answer to requests[i] is lines[i + 1], so inserting a
    // request here shifts every index checked below it.
    const Json requests = Json::array({
        Json::array({"board:machine-name", Json::array()}),
        Json::array({"history:add", Json::array({"hello there"})}),
        Json::array({"history:load", Json::array()}),
        Json::array({"sessions:new", Json::array()}),
        Json::array({"sessions:select", Json::array({"no-such-conversation"})}),
        Json::array({"memory:save", Json::array({"ann", Json{{"id", "layout"}, {"about", "Layout"}, {"body", "src"}}})}),
        Json::array({"memory:load", Json::array({"ann"})}),
        Json::array({"machines:forget", Json::array({"desk"})}),
        Json::array({"machines:answer", Json::array({"phone", true})}),
        Json::array({"ai:write-plugin", Json::array({"/tmp/anywhere.py", "x = 1"})}),
        Json::array({"ai:run-tests", Json::array({"/etc/anywhere.py", "import unittest"})}),
        Json::array({"chat:run", Json::array({" ", Json::object()})}),
        Json::array({"messages:append", Json::array({Json{{"text", 5}}})}),
        Json::array({"messages:load", Json::array({3})}),
        Json::array({"ai:stop-task", Json::array()}),
        Json::array({"no:such", Json::array()}),
    });
    const auto lines = ask(port, requests);
    // 16 requests and the operations line make 17. This has to be fatal, since the checks below
    // index straight into lines.
    ASSERT_EQ(lines.size(), requests.size() + 1);

    // The store's 43, mirroring's 4, the scripts' 11, the board's own 35, the chat's 6, the
    // run requests' 17 with the remote chat's and a worker's watch requests, and the 35
    // recording operations velka-server answers while it holds a board.
    const Json& operations = lines[0];
    // 43 + 4 + 11 + 35 + 6 + 17 + 35 = 151. Adding or removing an operation anywhere in the engine
    // changes this number, and the sum above has to change with it.
    ASSERT_EQ(operations.size(), 151u) << operations.dump();
    // Only a selection of the 151, so that a renamed operation is reported by name even when the
    // total stays the same.
    for (const char* name : {"board:machine-name", "board:connected", "clis:list", "ai:stop-task", "ai:draft-plugin",
                             "ai:run-task", "ai:run-tests",
                             "ai:write-plugin", "photos:get", "templates:load", "templates:settings", "templates:match",
                             "templates:build", "messages:board", "messages:load", "messages:append", "history:load",
                             "history:add", "messages:redact", "messages:path", "memory:load", "memory:save",
                             "memory:forget", "sessions:list", "sessions:current", "sessions:new", "sessions:select",
                             "sessions:rename", "plugins:tools", "plugins:call", "messages:mentions", "chat:run",
                             "machines:answer", "machines:known", "machines:forget", "watch:report", "watch:post",
                             "watch:record", "watch:comment", "scripts:secrets"})
        EXPECT_NE(std::find(operations.begin(), operations.end(), Json(name)), operations.end()) << name;

    // Unwraps answer i: the request itself must have succeeded, and its value is returned as a
    // copy. A refusal can still sit inside that value with an "ok" of its own, as in answers 10 to
    // 12.
    const auto value = [&lines](std::size_t i) {
        EXPECT_EQ(lines[i]["ok"], true) << lines[i].dump();
        return lines[i]["value"];
    };
    EXPECT_EQ(value(1), Json({{"id", "desk"}, {"name", "desk"}}));
    EXPECT_EQ(value(2), Json(nullptr));
    EXPECT_EQ(value(3), Json::array({"hello there"}));
    EXPECT_EQ(value(4)["name"], "New conversation");
    // Selecting an id that does not exist is answered with null, not with an error.
    EXPECT_EQ(value(5), Json(nullptr));
    EXPECT_EQ(value(6)["id"], "layout");
    EXPECT_EQ(value(7).size(), 1u);
    // This client is the machine "desk": it cannot forget itself.
    EXPECT_EQ(value(8), false);
    // No machine called "phone" has asked for anything in this test, so there is nothing to
    // approve, and the answer is false.
    EXPECT_EQ(value(9), false);
    EXPECT_EQ(value(10), Json({{"ok", false}, {"error", "Refusing to write outside the server directory."}}));
    // The same refusal in the shape of a test run: the empty steps show that nothing was carried
    // out.
    EXPECT_EQ(value(11),
              Json({{"ok", false}, {"summary", "Refusing to write outside the server directory."}, {"steps", Json::array()}}));
    // A message of one space counts as empty.
    EXPECT_EQ(value(12), Json({{"ok", false}, {"error", "There was nothing to reply to."}}));
    // A text that is a number fails the request itself, so the outer "ok" is false. Only the
    // presence of an error is checked, which leaves its wording free.
    EXPECT_EQ(lines[13]["ok"], false);
    EXPECT_FALSE(lines[13]["error"].get<std::string>().empty());
    // Neither the blank chat turn nor the failed append left a message behind.
    EXPECT_EQ(value(14), Json::array());
    EXPECT_EQ(value(15), Json({{"stopped", 0}}));
    EXPECT_EQ(lines[16], Json({{"ok", false}, {"error", "no handler for no:such"}}));
    // The refusal above is only the engine's word; this checks that the file was really not
    // written.
    EXPECT_FALSE(std::filesystem::exists("/tmp/anywhere.py"));

    // What was changed is in the data folder after a restart.
    engine.signal(SIGTERM);
    // The first engine must have ended before the next one opens the same folder; exit code 0
    // shows that SIGTERM is an orderly stop.
    EXPECT_EQ(engine.finish().exitCode, 0);
    Child again(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, {{"VELKA_MACHINE_ID", "desk"}});
    const std::string secondPort = portOf(again);
    ASSERT_FALSE(secondPort.empty());
    const auto reread = ask(secondPort, Json::array({Json::array({"history:load", Json::array()}),
                                                     Json::array({"memory:load", Json::array({"ann"})}),
                                                     Json::array({"sessions:list", Json::array()})}));
    ASSERT_EQ(reread.size(), 4u);
    EXPECT_EQ(reread[1]["value"], Json::array({"hello there"}));
    EXPECT_EQ(reread[2]["value"][0]["body"], "src");
    // Still a single conversation: neither selecting the unknown id nor the restart has added a
    // second.
    EXPECT_EQ(reread[3]["value"].size(), 1u);
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish().exitCode, 0);
}

// The data folder holds the vault, the conversations and the input history: an existing
// folder open to other accounts is closed at the start, with a line saying so, and every file
// these requests write is the owner's alone.
TEST(ServedBoardRequests, TheBoardsFolderAndFilesAreKeptFromOtherAccounts) {
    TempFolder folder;
    const std::string board = folder / "board";
    std::filesystem::create_directories(board);
    // Set outright to 0755, because the rights of a newly created folder depend on the umask of
    // whoever runs the test.
    std::filesystem::permissions(board, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, {{"VELKA_MACHINE_ID", "desk"}});
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    // The output is searched as soon as the port is known, with no further wait, so the engine has
    // to report the closing before that point.
    EXPECT_NE(engine.soFar().out.find("closed " + board + " to other accounts"), std::string::npos) << engine.soFar().out;
    // Masked to the nine read, write and execute bits, so a sticky or set-id bit makes no
    // difference to the comparisons.
    const auto rights = [](const std::string& path) { return std::filesystem::status(path).permissions() & std::filesystem::perms::all; };
    EXPECT_EQ(rights(board), std::filesystem::perms::owner_all);

    // Each request makes the engine write one of the four kinds of file checked below.
    const auto lines = ask(port, Json::array({
                                     Json::array({"vault:set-passphrase", Json::array({"correct horse"})}),
                                     Json::array({"history:add", Json::array({"my words"})}),
                                     Json::array({"messages:append", Json::array({Json{{"text", "hello"}, {"authorType", "user"}}})}),
                                     Json::array({"memory:save", Json::array({"ann", Json{{"id", "n"}, {"about", "A"}, {"body", "b"}}})}),
                                 }));
    ASSERT_EQ(lines.size(), 5u);
    // The vault, the input history, the conversations and the memory notes.
    std::vector<std::string> written = {board + "/.credentials", board + "/.history.json"};
    // These file names are not known here, so the folders are walked. A missing folder makes the
    // iterator throw, which fails the test.
    for (const char* below : {"/messages", "/bots/ann/memory"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(board + below))
            if (entry.is_regular_file()) written.push_back(entry.path().string());
    // Two named files and at least two found ones; without this, empty folders would pass the loop
    // below unnoticed.
    EXPECT_GE(written.size(), 4u);
    for (const auto& path : written) {
        // Checked first, so that a missing file is reported as missing and not as having the wrong
        // rights.
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(rights(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << path;
    }

    // A second start finds nothing to close.
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
    Child again(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, {{"VELKA_MACHINE_ID", "desk"}});
    ASSERT_FALSE(portOf(again).empty());
    // Searches for less than the full line, so a notice about any other path would be caught too.
    EXPECT_EQ(again.soFar().out.find("to other accounts"), std::string::npos);
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish().exitCode, 0);
}

}  // namespace board_requests_served_test
}  // namespace velka
