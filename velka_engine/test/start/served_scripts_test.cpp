// The script requests of a served board, sent by a WebSocket client this project did not write
// (Python's websockets): creating, saving with its checks, earlier versions, removing, paths
// that try to leave a script's folder, and a random sequence read back after a restart.
#include "child_process.hpp"
#include "engine_port.hpp"
#include "served_requests.hpp"
#include "temp_folder.hpp"

#include "base/json.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace velka {
namespace served_scripts_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::portOf;
using testing::runChild;
using testing::TempFolder;
using testing::askAll;
using testing::failure;
using testing::request;
using testing::value;

// The same map goes to every engine this file starts, so the one before a restart and the one
// after it run under equal settings.
const std::map<std::string, std::string> kEnvironment{
    {"VELKA_MACHINE_ID", "desk"}, {"VELKA_PYTHON", "/usr/bin/python3"}, {"PATH", "/usr/bin:/bin"}};

// Eleven requests go out as one batch and are matched to their answers by position. Each request
// acts on what the earlier ones left, so their order is part of the test. The disk is looked at
// only after the last answer.
TEST(ServedScripts, ScriptRequestsCreateSaveVersionAndRemoveOverWebSocket) {
    TempFolder folder;
    const std::string board = folder / "board";
    // This folder lies beside the board, and the only way to it from inside a script is the link
    // made below. Its file is compared at the end to show that nothing wrote through that link.
    const std::string outside = folder / "outside";
    testing::writeFile(outside + "/secret.txt", "not the board's");
    // This script exists before the engine starts and is never removed, so it is the one row the
    // final list must hold.
    testing::writeFile(board + "/scripts/pre/script.json", R"({"name":"Pre"})");
    fs::create_directory_symlink(outside, board + "/scripts/pre/out");

    // Port 0 leaves the choice of a free port to the system. The number has to be learnt from the
    // running engine, and an empty one means there is nothing to connect to.
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;

    // The created name "Daily Report" becomes the id daily_report, which the later requests use.
    // Of the five saves only the ones writing x = 1 and x = 2 are accepted; the others are refused
    // for text that does not compile, a path with "..", and a path through the link.
    const Json requests = Json::array({
        request("scripts:create", Json::array({"Daily Report", ""})),
        request("scripts:save", Json::array({"daily_report", Json{{"files", {{"main.py", "x = 1\n"}}}}})),
        request("scripts:save", Json::array({"daily_report", Json{{"files", {{"main.py", "def (:\n"}}}}})),
        request("scripts:save", Json::array({"daily_report", Json{{"files", {{"../../velka.json", "{}"}}}}})),
        request("scripts:save", Json::array({"pre", Json{{"files", {{"out/secret.txt", "overwritten"}}}}})),
        request("scripts:file", Json::array({"pre", "out/secret.txt"})),
        request("scripts:save", Json::array({"daily_report", Json{{"files", {{"main.py", "x = 2\n"}}}, {"json", {{"name", "Daily"}}}}})),
        request("scripts:file", Json::array({"daily_report", "main.py"})),
        request("scripts:load", Json::array({"Bad"})),
        request("scripts:remove", Json::array({"daily_report"})),
        request("scripts:list", Json::array()),
    });
    const Json answers = askAll(port, folder, requests);
    // Everything below picks answers by index, so a missing one must stop the test here.
    ASSERT_EQ(answers.size(), requests.size());
    EXPECT_EQ(answers[0], value(Json::parse(R"({"ok":true,"id":"daily_report"})")));
    EXPECT_EQ(answers[1], value(Json{{"ok", true}}));
    // Text that does not compile comes back as an ordinary value with ok set to false, while a
    // forbidden path is a failed request. Only the start of the message is compared, as what
    // follows the colon is not fixed here.
    EXPECT_EQ(answers[2]["value"]["ok"], false);
    EXPECT_TRUE(answers[2]["value"]["error"].get<std::string>().starts_with("main.py does not compile: ")) << answers[2];
    EXPECT_EQ(answers[3], failure("../../velka.json is not one of the script's own files"));
    // This path has no ".." in it and looks like a plain subfolder. It is refused because the
    // folder is a link leading outside, and the next answer shows that reading is held to the same
    // rule as writing.
    EXPECT_EQ(answers[4], failure("out/secret.txt is not one of the script's own files"));
    EXPECT_EQ(answers[5], failure("out/secret.txt is not one of the script's own files"));
    EXPECT_EQ(answers[6], value(Json{{"ok", true}}));
    // The file holds the last accepted text, so neither the refused code nor the refused paths
    // left a trace in it.
    EXPECT_EQ(answers[7], value(Json::parse(R"({"rel":"main.py","text":"x = 2\n"})")));
    EXPECT_EQ(answers[8], failure("\"Bad\" is not a script name"));
    EXPECT_EQ(answers[9], value(Json{{"ok", true}}));
    // The removed script's folder still lies under scripts with another name, and this count shows
    // that it is not listed as a script.
    ASSERT_EQ(answers[10]["value"]["rows"].size(), 1u) << answers[10];
    EXPECT_EQ(answers[10]["value"]["rows"][0]["id"], "pre");

    EXPECT_EQ(testing::readFile(outside + "/secret.txt"), "not the board's");
    // The two saves kept what they replaced; the folder was moved aside, not deleted.
    const std::string removed = board + "/scripts/daily_report.removed";
    // A directory iterator gives entries in no set order, so the names are sorted. The checks
    // below rely on the sorted names running from the oldest version to the newest.
    std::vector<std::string> versions;
    for (const auto& entry : fs::directory_iterator(removed + "/.history")) versions.push_back(entry.path().filename().string());
    std::sort(versions.begin(), versions.end());
    // Two versions for five saves sent: a refused save must not leave one behind.
    ASSERT_EQ(versions.size(), 2u);
    // The first accepted save replaced the starting text that creating the script had written, so
    // the oldest version holds that text.
    EXPECT_NE(testing::readFile(removed + "/.history/" + versions[0] + "/main.py").find("def main(params, ctx):"), std::string::npos);
    // The second accepted save replaced x = 1. It also carried a new manifest, so the manifest it
    // replaced is kept in the same version.
    EXPECT_EQ(testing::readFile(removed + "/.history/" + versions[1] + "/main.py"), "x = 1\n");
    EXPECT_TRUE(fs::exists(removed + "/.history/" + versions[1] + "/script.json"));
    EXPECT_EQ(testing::readFile(removed + "/main.py"), "x = 2\n");

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

// The scripts' own secrets as the settings list them, before and after one is given a value;
// a reference of another kind is not theirs to set, nor to name in a manifest that is saved.
TEST(ServedScripts, TheScriptsSecretsAreListedAndSetOverWebSocket) {
    TempFolder folder;
    const std::string board = folder / "board";
    // The manifest refers to two secrets, but only the one starting with "script." may show up in
    // the listing. Label and hint are given here so that the listing can be seen to carry them.
    testing::writeFile(board + "/scripts/mail/script.json",
                       R"({"name":"Mail","env":{"API_KEY":"script.mail.API_KEY","OTHER":"mcp.github.TOKEN"},)"
                       R"("secrets":{"API_KEY":{"label":"Mail key","hint":"from the mail site"}}})");
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;

    // The listing is asked for before and after a value is set, and the passphrase goes in ahead
    // of that value. The refused save comes last, so it cannot affect either listing.
    const Json answers = askAll(port, folder,
                                Json::array({request("scripts:secrets", Json::array()),
                                             request("vault:set-passphrase", Json::array({"correct horse"})),
                                             request("scripts:set-secret", Json::array({"script.mail.API_KEY", "k-1"})),
                                             request("scripts:set-secret", Json::array({"mcp.github.TOKEN", "t-1"})),
                                             request("scripts:secrets", Json::array()),
                                             request("scripts:save",
                                                     Json::array({"mail", Json{{"json", {{"name", "Mail"},
                                                                                         {"env", {{"KEY", "task.t1.API_KEY"}}}}}}}))}));
    ASSERT_EQ(answers.size(), 6u);
    // The group is the middle part of the reference, usedBy holds the script's display name, and
    // help is empty because the manifest gives none.
    const Json listed = Json::parse(R"({"ref":"script.mail.API_KEY","label":"Mail key","hint":"from the mail site",)"
                                    R"("help":"","group":"mail","usedBy":["Mail"],"set":false})");
    EXPECT_EQ(answers[0], value(Json{{"locked", false}, {"secrets", Json::array({listed})}}));
    EXPECT_EQ(answers[2], value(true));
    EXPECT_EQ(answers[3], value(false));
    // The second listing may differ from the first in this one flag only, so it also must not
    // carry the value k-1.
    Json set = listed;
    set["set"] = true;
    EXPECT_EQ(answers[4], value(Json{{"locked", false}, {"secrets", Json::array({set})}}));
    // A manifest may name the scripts' own secrets only; the one on disk stays as it was.
    EXPECT_EQ(answers[5], value(Json{{"ok", false},
                                     {"error", "KEY names the secret task.t1.API_KEY, which is not a script's: a script's "
                                               "secrets are named \"script.\", a group, \".\" and a name."}}));
    // The refused save would have replaced the whole env entry, so finding the old reference shows
    // the file was not rewritten.
    EXPECT_NE(testing::readFile(board + "/scripts/mail/script.json").find("script.mail.API_KEY"), std::string::npos);
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

// Creations, saves and removals in a fixed random order, each answer checked against a model
// of the scripts; after a restart of the engine every script and file reads back as answered.
TEST(ServedScripts, ARandomSequenceOfScriptChangesSurvivesARestart) {
    TempFolder folder;
    const std::string board = folder / "board";
    // The standard fixes the numbers this generator gives for a seed. Taking remainders instead of
    // using a library distribution keeps the sequence the same with every standard library.
    std::mt19937 random(4242);
    const std::vector<std::string> names = {"alpha", "Beta Two", "gamma"};
    const std::vector<std::string> paths = {"main.py", "notes.md", "sub/helper.py", "../out.txt"};
    // Script id to path to last accepted text. The map keeps ids sorted, which the comparison with
    // the engine's list relies on.
    std::map<std::string, std::map<std::string, std::string>> model;
    Json requests = Json::array();
    std::vector<Json> expected;
    // Only "Beta Two" has an id that differs from its name. Requests to create send the name, all
    // the others send the id.
    auto idOf = [](const std::string& name) { return name == "Beta Two" ? std::string("beta_two") : name; };
    for (int step = 0; step < 80; ++step) {
        const std::string name = names[random() % names.size()];
        const std::string id = idOf(name);
        // 0 creates, 4 removes, and 1 to 3 save, so about three steps in five are saves.
        const int kind = static_cast<int>(random() % 5);
        if (kind == 0) {
            requests.push_back(request("scripts:create", Json::array({name, name})));
            if (model.contains(id)) {
                expected.push_back(value(Json{{"ok", false}, {"error", "There is already a script called " + id + "."}}));
            } else {
                expected.push_back(value(Json{{"ok", true}, {"id", id}}));
                // The new script enters without files although the engine writes a starting
                // main.py. Only files saved by this test are read back later.
                model[id] = {};
            }
        } else if (kind == 4) {
            requests.push_back(request("scripts:remove", Json::array({id})));
            // Removing a script that does not exist is answered with ok as well, so the model
            // needs no case for it; erasing an absent key does nothing.
            expected.push_back(value(Json{{"ok", true}}));
            model.erase(id);
        } else {
            const std::string path = paths[random() % paths.size()];
            // Python files get a valid assignment such as "v = 17\n", so that the compile check
            // never refuses a save the model expects to pass.
            const std::string text = path.ends_with(".py") ? "v = " + std::to_string(random() % 10000) + "\n"
                                                           : "note " + std::to_string(random());
            requests.push_back(request("scripts:save", Json::array({id, Json{{"files", {{path, text}}}}})));
            // The missing script is reported before the path is judged: saving ../out.txt to an
            // absent script expects "There is no script", not the path's failure.
            if (!model.contains(id)) {
                expected.push_back(value(Json{{"ok", false}, {"error", "There is no script called " + id + "."}}));
            } else if (path.starts_with("..")) {
                expected.push_back(failure(path + " is not one of the script's own files"));
            } else {
                expected.push_back(value(Json{{"ok", true}}));
                model[id][path] = text;
            }
        }
    }
    {
        // This block ends the first engine before the next one starts, because a board folder can
        // be held by only one engine at a time.
        Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
        const std::string port = portOf(engine);
        ASSERT_FALSE(port.empty()) << engine.soFar().err;
        const Json answers = askAll(port, folder, requests);
        ASSERT_EQ(answers.size(), expected.size());
        // Stops at the first mismatch, since later answers depend on the state that request left.
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(answers[i], expected[i]) << "request " << i << ": " << requests[i];
        engine.signal(SIGTERM);
        ASSERT_EQ(engine.finish().exitCode, 0);
    }

    Child again(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(again);
    ASSERT_FALSE(port.empty()) << again.soFar().err;
    // The list is asked for first, so the answer for files[i] is at i + 1.
    Json reads = Json::array({request("scripts:list", Json::array())});
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [id, texts] : model) {
        for (const auto& [path, text] : texts) {
            reads.push_back(request("scripts:file", Json::array({id, path})));
            files.emplace_back(id, path);
        }
    }
    const Json answers = askAll(port, folder, reads);
    ASSERT_EQ(answers.size(), reads.size());
    std::vector<std::string> listed;
    for (const auto& row : answers[0]["value"]["rows"]) listed.push_back(row["id"]);
    std::vector<std::string> modelled;
    for (const auto& [id, texts] : model) modelled.push_back(id);
    // Compares order too: with all three scripts present the list must read alpha, beta_two,
    // gamma.
    EXPECT_EQ(listed, modelled);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(answers[i + 1], value(Json{{"rel", files[i].second}, {"text", model[files[i].first][files[i].second]}})) << files[i].first;
    again.signal(SIGTERM);
    EXPECT_EQ(again.finish().exitCode, 0);
}

}  // namespace served_scripts_test
}  // namespace velka
