// What a script, or a client saving one, can make velka-server do to itself, tried from
// outside: file names with control characters, named pipes where files are read, and a run
// that prints without end (through `velka-server --scripts-plugin`).
#include "child_process.hpp"
#include "engine_port.hpp"
#include "served_requests.hpp"
#include "temp_folder.hpp"

#include "base/json.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace served_script_limits_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::portOf;
using testing::runChild;
using testing::TempFolder;
using testing::askAll;
using testing::failure;
using testing::request;

const std::map<std::string, std::string> kEnvironment{
    {"VELKA_MACHINE_ID", "desk"}, {"VELKA_PYTHON", "/usr/bin/python3"}, {"PATH", "/usr/bin:/bin"}};

// Every name under the folder, the earlier versions a save keeps left out.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        // The folder's own name is left out as well as what it holds. Recursion has to be switched
        // off before the loop steps on, or the iterator would go inside.
        if (it->path().filename() == ".history") {
            it.disable_recursion_pending();
            continue;
        }
        names.push_back(it->path().filename().string());
    }
    // Directory order is not fixed, so the names are sorted to let two listings be compared
    // directly. They are bare names without their folders, and duplicates stay.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ServedScriptLimits, NamesWithControlCharactersAreRefusedBeforeAnythingIsWritten) {
    TempFolder folder;
    const std::string board = folder / "board";
    testing::writeFile(board + "/scripts/tool/script.json", R"({"name":"Tool"})");
    testing::writeFile(board + "/scripts/tool/main.py", "x = 1\n");
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    // Listed once the engine is up, so that whatever the start itself adds does not look like the
    // work of a refused save.
    const auto before = namesIn(board + "/scripts/tool");

    struct Case {
        // The raw bytes that are sent; `shown` is the same name as the refusal must spell it, with
        // the control character escaped.
        std::string name;
        std::string shown;
    };
    // The first two names give their length, since a string made from a plain literal would end at
    // the NUL: "main.py", the NUL and ".txt" are 7 + 1 + 4 = 12 bytes. In the last one, c2 85 is
    // the UTF-8 form of U+0085, a control character beyond ASCII.
    const Case cases[] = {
        {std::string("main.py\0.txt", 12), "main.py\\u0000.txt"},  // would skip the compile check and land on main.py
        {std::string("runs\0x", 6), "runs\\u0000x"},                // would make a file "runs" that stops every run
        {"notes\n.md", "notes\\n.md"},
        {"bell\a.txt", "bell\\u0007.txt"},
        {"c1\xc2\x85.txt", "c1\\u0085.txt"},
    };
    Json requests = Json::array();
    // The content is not valid Python, so a save that slipped through onto main.py would show in
    // the file's text afterwards.
    for (const auto& c : cases)
        requests.push_back(request("scripts:save", Json::array({"tool", Json{{"files", {{c.name, "def (:\n"}}}}})));
    // The same request with an ordinary name, sent last: it shows that the names alone caused the
    // refusals and that the engine still saves after them.
    requests.push_back(request("scripts:save", Json::array({"tool", Json{{"files", {{"ok.txt", "fine"}}}}})));
    const Json answers = askAll(port, folder, requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].shown);
        EXPECT_EQ(answers[i], failure(cases[i].shown + " is not a file name: it holds a control character"));
    }
    EXPECT_EQ(answers.back(), (Json{{"ok", true}, {"value", {{"ok", true}}}}));

    EXPECT_EQ(testing::readFile(board + "/scripts/tool/main.py"), "x = 1\n");
    auto after = namesIn(board + "/scripts/tool");
    // Only the good save wrote.
    std::erase(after, "ok.txt");
    // Comparing whole listings catches a stray file under whatever name it was given, and a lost
    // one too.
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(board + "/scripts/tool/runs"));
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

TEST(ServedScriptLimits, ANamedPipeWhereAFileIsReadIsRefusedWithoutHoldingUpTheEngine) {
    TempFolder folder;
    const std::string board = folder / "board";
    const std::string script = board + "/scripts/tool";
    testing::writeFile(script + "/script.json", R"({"name":"Tool"})");
    // Makes the run's folder first, as mkfifo does not create parents.
    fs::create_directories(script + "/runs/r1");
    // What a run could leave behind: pipes where the engine reads its files.
    ASSERT_EQ(::mkfifo((script + "/data.txt").c_str(), 0600), 0);
    // Opening a pipe to read normally waits for a writer, and none comes here, so an engine that
    // simply opened these would hang.
    ASSERT_EQ(::mkfifo((script + "/runs/r1/log.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((script + "/runs/r1/result.json").c_str(), 0600), 0);
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;

    // The file is asked for by name, the run has pipes for both its log and its result, and the
    // load takes in the script that holds them.
    const Json answers = askAll(port, folder,
                                Json::array({request("scripts:file", Json::array({"tool", "data.txt"})),
                                             request("scripts:run", Json::array({"tool", "r1"})),
                                             request("scripts:load", Json::array({"tool"}))}));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0]["ok"], false);
    const std::string said = answers[0]["error"].get<std::string>();
    // The middle of the path is the temporary folder, so just the two ends of the sentence are
    // compared.
    EXPECT_TRUE(said.starts_with("could not read ") && said.ends_with("/scripts/tool/data.txt: it is not a regular file"))
        << said;
    // A run whose log and result are pipes still answers, with an empty log and a null result,
    // rather than failing.
    EXPECT_EQ(answers[1], (Json{{"ok", true}, {"value", {{"runId", "r1"}, {"result", nullptr}, {"log", ""}}}}));
    EXPECT_EQ(answers[2]["ok"], true);
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

TEST(ServedScriptLimits, ARunsLogKeepsItsFirstAndLastEightMebibytes) {
    TempFolder folder;
    const std::string data = folder / "board";
    // 24 MiB of numbered lines between a first and a last line, then no result.
    testing::writeFile(data + "/scripts/flood/script.json", R"({"name":"Flood"})");
    // A numbered line is 6 + 1017 + 1 = 1024 bytes, so 24 * 1024 of them make exactly 24 MiB. The
    // sums at the end rely on this.
    testing::writeFile(data + "/scripts/flood/main.py", R"(import sys
out = sys.stdout
out.write("FIRST\n")
line = "x" * 1017 + "\n"
for i in range(24 * 1024):
    out.write("%05d " % (i % 100000) + line)
out.write("LAST\n")
)");
    const std::string lines = folder / "lines.txt";
    testing::writeFile(lines, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"flood\",\"arguments\":{}}}\n");
    // After -c and its command, sh takes the next argument as $0 and the one after as $1: here the
    // server and the file of requests. The server's input ends after that one line, and the
    // pipeline's exit code is the server's.
    const auto shim = runChild("/bin/sh", {"-c", "cat \"$1\" | \"$0\" --scripts-plugin", VELKA_SERVER_EXE, lines},
                               {{"PATH", "/usr/bin:/bin"}, {"HOME", folder.str()}, {"VELKA_DATA", data},
                                {"VELKA_PYTHON", "/usr/bin/python3"}});
    ASSERT_EQ(shim.exitCode, 0) << shim.err;
    const auto answer = tryParseJson(shim.out.substr(0, shim.out.find('\n')));
    ASSERT_TRUE(answer) << shim.out;
    // Lines are numbered from 00000 to 24575, so the one looked for, 24550, lies about 26 KiB
    // before the end, well inside the last 8 MiB.
    const std::string reply = (*answer)["result"]["content"][0]["text"].get<std::string>();
    // The reply's last lines come from the kept tail (the reply itself is cut short).
    EXPECT_NE(reply.find("\n24550 xxx"), std::string::npos) << reply.substr(0, 300);

    // The test does not know the run's id, so it looks for the log under the runs folder; there
    // was a single call.
    std::string log;
    for (const auto& entry : fs::recursive_directory_iterator(data + "/scripts/flood/runs"))
        if (entry.path().filename() == "log.txt") log = testing::readFile(entry.path().string());
    std::cout << "[ figure ] a run that printed 24 MiB kept a log of " << log.size() << " bytes\n";
    constexpr std::size_t kHalf = 8 * 1024 * 1024;
    // The 200 bytes leave room for the notice in the middle; the exact size is checked last.
    ASSERT_LE(log.size(), 2 * kHalf + 200);
    EXPECT_TRUE(log.starts_with("FIRST\n"));
    EXPECT_TRUE(log.ends_with("LAST\n"));
    // "FIRST" and "LAST" with their newlines add 6 and 5 bytes, 25,165,835 in all. Less the
    // 16,777,216 kept, the notice must name 8,388,619.
    const std::size_t printed = 6 + 24 * 1024 * 1024 + 5;
    const std::string dropped = "\n[" + std::to_string(printed - 2 * kHalf) +
                                " bytes of output left out here: a run's log keeps its first and its last 8 MiB]\n";
    const auto at = log.find(dropped);
    ASSERT_NE(at, std::string::npos);
    // The cut goes by bytes, not lines: after "FIRST" and 8,191 full lines, the first half ends
    // 1,018 bytes into the next. That is why the notice opens with a newline of its own.
    EXPECT_EQ(at, kHalf);
    EXPECT_EQ(log.size(), 2 * kHalf + dropped.size());
}

}  // namespace served_script_limits_test
}  // namespace velka
