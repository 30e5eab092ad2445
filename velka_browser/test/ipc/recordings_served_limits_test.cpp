// The stored recordings as a board client meets them at their limits: velka-server holding a
// board on a temporary folder and clients on Python's own WebSocket library writing frames as
// text. Large recordings are read off the event loop and bounded in size; an id that is not
// its own folder name is refused; a screenshot is read only from the recording's own folder;
// what a save leaves is the owner's alone.
#include "base/json.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "engine_port.hpp"
#include "served_requests.hpp"
#include "temp_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velka::browser {
namespace recordings_served_limits_test {

namespace fs = std::filesystem;
using testing::Child;
using testing::failure;
using testing::request;
using testing::TempFolder;
using testing::value;

// The binary mebibyte, 1,048,576 bytes. The size checks below and inMiB both use it, so the limit
// and the expected sentences count in the same unit.
constexpr std::size_t kMiB = std::size_t{1} << 20;

// A recording of `steps` clicks, each step's JSON 100 bytes and more, whose compact text holds
// no escapes and only one-digit numbers.
std::string largeRecording(const std::string& id, std::size_t steps) {
    // The name and the saveTo path are both built from the id: "large1" is named "Large large1"
    // and writes to exports/large1.json. The list test expects exactly these, so a change here
    // must be made there too.
    std::string out = R"({"version":1,"id":")" + id + R"(","name":"Large )" + id +
                      R"(","description":"","recordedAt":"","updatedAt":"","startUrl":"","params":[],"outputs":[],)"
                      R"("saveTo":"exports/)" + id + R"(.json","steps":[)";
    for (std::size_t i = 0; i < steps; ++i) {
        // The comma goes before every step but the first, so the array stays valid JSON for any
        // count, zero included.
        if (i > 0) out += ',';
        const std::string n = std::to_string(i);
        // Each step has 134 fixed bytes and holds its number three times, so a five-digit step
        // takes 149 bytes, and 20,000 steps come to just under 3 MiB.
        out += R"({"id":"s)" + n + R"(","action":"click","label":"Click the button numbered )" + n +
               R"(","targets":[{"kind":"css","value":"#button-)" + n + R"(","matched":1}],"delayMs":0})";
    }
    out += "]}";
    return out;
}

// Rounds up, so a size just past the limit never reads as the limit itself: 8 MiB and one byte
// gives "9 MiB". The 65,000-step recording, about 9.3 MiB, gives "10 MiB".
std::string inMiB(std::size_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

// Begins with a space because the refused id, in its quotes, is put straight in front of it to
// make the whole sentence.
const std::string kNameRule =
    R"( is not a recording name: use letters, digits, ".", "_" and "-", at most 239 of them, not beginning with "." or "_" nor ending with ".")";

// A line that is not JSON is dropped without a word, so callers check the number of lines before
// they index into them.
std::vector<Json> linesOf(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (auto parsed = tryParseJson(line)) lines.push_back(std::move(*parsed));
    return lines;
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. A path that
// cannot be read gives 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    // Drops the file type but keeps the set-id and sticky bits along with the permissions, so a
    // stray one of those also fails a comparison with 0700 or 0600.
    return info.st_mode & 07777;
}

// The server is started by start() and not by SetUp, so that a test can first lay files in the
// board's folder by hand and have the server find them there.
class RecordingsServedLimits : public ::testing::Test {
protected:
    void SetUp() override {
        // The existence check comes first, so no child is run when there is no interpreter. A skip
        // here also keeps the test body from running.
        if (!fs::exists("/usr/bin/python3") ||
            testing::runChild("/usr/bin/python3", {"-c", "import websockets"}, {{"PATH", "/usr/bin:/bin"}}).exitCode != 0)
            GTEST_SKIP() << "Python's websockets library is not installed here (scripts/install-deps installs python3-websockets)";
        // The board folder does not exist yet, which the weak form allows: it resolves the part of
        // the path that exists and appends the rest.
        data = fs::weakly_canonical(folder.path() / "board").string();
        fs::create_directories(folder / "home");
    }

    // Call it once a test's hand-written files are in place and before askAll or pingBehind, which
    // both need the port it sets. Port 0 leaves the choice of a free port to the system, and
    // portOf finds out which one the server got.
    void start() {
        server = std::make_unique<Child>(VELKA_SERVER_EXE, std::vector<std::string>{"--data", data, "--port", "0"},
                                         std::map<std::string, std::string>{{"VELKA_MACHINE_ID", "desk"},
                                                                            {"HOME", folder / "home"},
                                                                            {"PATH", "/usr/bin:/bin"},
                                                                            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"}});
        port = testing::portOf(*server);
        ASSERT_NE(port, "") << server->soFar().out << server->soFar().err;
    }

    // The tests match answers to requests by position, so each one asserts the number of answers
    // before it reads them.
    Json askAll(const Json& requests) {
        return testing::askThrough(std::string(VELKA_TEST_DIR) + "/../../velka_engine/test/requests_client.py", port,
                                   folder, requests);
    }

    // The answers of the request with a ping written right behind it, in the order they came.
    std::vector<Json> pingBehind(const std::string& op, const Json& args) {
        const auto result = testing::runChild(
            "/usr/bin/python3", {std::string(VELKA_BROWSER_TEST_DIR) + "/ipc/ping_behind_client.py", port, op, args.dump()},
            {{"PATH", "/usr/bin:/bin"}});
        // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
        // value. After a failed client the caller's own check of the line count stops the test.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return linesOf(result.out);
    }

    std::string recordingFolder(const std::string& id) const { return data + "/recordings/" + id; }

    // Members are destroyed in reverse order, so the server goes before the folder it works in.
    // Keep the folder declared first.
    TempFolder folder;
    std::string data;
    std::string port;
    std::unique_ptr<Child> server;
};

TEST_F(RecordingsServedLimits, APingIsAnsweredWhileLargeRecordingsAreListedAndChecked) {
    // Four recordings of about 3 MiB each, 20,000 steps: reading them takes the engine a while.
    constexpr std::size_t kSteps = 20'000;
    // Named so that their alphabetical order is the order here, since the list's summaries are
    // compared with these index by index.
    const std::vector<std::string> large{"large1", "large2", "large3", "large4"};
    for (const auto& id : large) testing::writeFile(recordingFolder(id) + "/recording.json", largeRecording(id, kSteps));
    start();

    // The order of arrival is what is tested: the ping is written second, so its answer can come
    // first only if the list did not hold it up.
    const std::vector<Json> listed = pingBehind("recordings:list", Json::array());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], (Json{{"pong", true}})) << "the ping waited for the list";
    ASSERT_EQ(listed[1]["ok"], true) << listed[1].dump().substr(0, 500);
    const Json& summaries = listed[1]["value"];
    ASSERT_EQ(summaries.size(), large.size());
    for (std::size_t i = 0; i < large.size(); ++i) {
        EXPECT_EQ(summaries[i]["id"], large[i]);
        EXPECT_EQ(summaries[i]["name"], "Large " + large[i]);
        EXPECT_EQ(summaries[i]["steps"], kSteps);
        EXPECT_EQ(summaries[i]["writesTo"], "exports/" + large[i] + ".json");
        EXPECT_EQ(summaries[i]["ok"], true);
    }

    // A recording that reads from each of them: the check reads all four.
    Json reader = Json::parse(R"({"id": "reader", "name": "Reader", "steps": []})");
    // The reader is never saved. It goes whole as the argument of the check, with one load step
    // for each large recording, such as "from-large1".
    for (const auto& id : large)
        reader["steps"].push_back(Json{{"id", "from-" + id}, {"action", "load"}, {"into", "rows"}, {"fromRecording", id}});
    const std::vector<Json> checked = pingBehind("recordings:check", Json::array({reader}));
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0], (Json{{"pong", true}})) << "the ping waited for the check";
    ASSERT_EQ(checked[1]["ok"], true) << checked[1].dump();
    // Each is found, and writes no list (its steps only click): nothing to say.
    EXPECT_EQ(checked[1]["value"], Json::array());
}

TEST_F(RecordingsServedLimits, ARecordingLargerThanEightMebibytesIsRefusedWithASentence) {
    // 9 MiB stored by hand: listed with the reason, never loaded.
    const std::string stored = largeRecording("stored", 65'000);
    // Guards the test itself: if the generated steps ever became shorter, the recording could slip
    // under the limit and the refusal would no longer be exercised.
    ASSERT_GT(stored.size(), 8 * kMiB);
    testing::writeFile(recordingFolder("stored") + "/recording.json", stored);
    start();

    const Json sent = Json::parse(largeRecording("sent", 70'000));
    // Measured on the compact text, because that is the size the refusal is expected to name,
    // whatever spacing the frame was written with.
    const std::size_t sentSize = dumpCompact(sent).size();
    ASSERT_GT(sentSize, 8 * kMiB);
    // Sent after the refused one, to show that the same server still takes a recording of ordinary
    // size.
    const Json smaller = Json::parse(largeRecording("smaller", 1'000));
    const Json answers = askAll(Json::array({
        request("recordings:save", Json::array({sent})),
        request("recordings:save", Json::array({smaller})),
        request("recordings:list", Json::array()),
        request("recordings:load", Json::array({"stored"})),
    }));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], failure("This recording is " + inMiB(sentSize) +
                                  ", more than the 8 MiB a recording may hold, so it was not taken: split it into "
                                  "smaller recordings."));
    EXPECT_FALSE(fs::exists(recordingFolder("sent")));
    EXPECT_EQ(answers[1]["value"]["id"], "smaller") << answers[1].dump().substr(0, 300);
    const Json& listed = answers[2]["value"];
    ASSERT_EQ(listed.size(), 2u) << answers[2];
    EXPECT_EQ(listed[0]["id"], "smaller");
    EXPECT_EQ(listed[0]["steps"], 1000);
    // The summary falls back to the id for the name, not the "Large stored" written in the file,
    // and counts 0 steps, so nothing from inside the oversized file is shown.
    EXPECT_EQ(listed[1], Json::parse(R"({"id": "stored", "name": "stored", "description": "", "updatedAt": "", "steps": 0,
        "params": [], "outputs": [], "ok": false,
        "problem": "recording.json is )" + inMiB(stored.size()) + R"(, more than the 8 MiB a recording may hold"})"));
    // Loading it answers with null and not with a failure; the reason is given only in the list.
    EXPECT_EQ(answers[3], value(nullptr));
}

TEST_F(RecordingsServedLimits, AnIdThatIsNotItsOwnFolderNameIsRefusedAndTouchesNoOtherFolder) {
    start();
    // 239 characters is the longest id the rule allows and must be saved. The 300 of the next one
    // are also enough to show how a long id is cut in the sentence.
    const std::string longest(239, 'a');
    const std::string tooLong(300, 'a');
    const Json saved = askAll(Json::array({
        request("recordings:save", Json::array({Json{{"id", "a_b"}, {"name", "Under a_b"}, {"steps", Json::array()}}})),
        request("recordings:save", Json::array({Json{{"id", longest}, {"name", "Longest"}, {"steps", Json::array()}}})),
    }));
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_EQ(saved[0]["ok"], true) << saved[0];
    ASSERT_EQ(saved[1]["ok"], true) << saved[1];
    // Kept to compare byte for byte at the end, after every refused request has been made.
    const std::string before = testing::readFile(recordingFolder("a_b") + "/recording.json");

    // The id as sent, and the way the refusal quotes it: as a JSON string, with control characters
    // escaped and a long id cut to 40 characters and an ellipsis.
    struct Case {
        std::string id;
        std::string shown;
    };
    // The id with a null character needs its length given, or the string would end after "x".
    // "a_b.removed" is refused although each of its characters is allowed.
    const std::vector<Case> cases{
        {"", R"("")"},
        {".", R"(".")"},
        {"..", R"("..")"},
        {"a/b", R"("a/b")"},
        {std::string("x\0y", 3), R"("x\u0000y")"},
        {"a b", R"("a b")"},
        {"a_b.removed", R"("a_b.removed")"},
        {tooLong, "\"" + std::string(40, 'a') + "…\""},
    };
    Json requests = Json::array();
    // Five requests for each id, always in this order, so the answers for case i start at 5 * i:
    // those for "..", case 2, are 10 to 14.
    for (const auto& c : cases) {
        requests.push_back(request("recordings:save", Json::array({Json{{"id", c.id}, {"name", "Other"}, {"steps", Json::array()}}})));
        requests.push_back(request("recordings:load", Json::array({c.id})));
        requests.push_back(request("recordings:runs", Json::array({c.id})));
        requests.push_back(request("recordings:screenshot", Json::array({c.id, "screenshots/s1.png"})));
        requests.push_back(request("recordings:remove", Json::array({c.id})));
    }
    requests.push_back(request("recordings:list", Json::array()));
    const Json answers = askAll(requests);
    ASSERT_EQ(answers.size(), requests.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string sentence = cases[i].shown + kNameRule;
        // Save, load, runs and screenshot fail as requests. Remove, the fifth, succeeds as a
        // request and carries the same sentence inside its value, hence the separate check.
        for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(answers[5 * i + r], failure(sentence)) << i << " " << r;
        EXPECT_EQ(answers[5 * i + 4], value(Json{{"ok", false}, {"error", sentence}})) << i;
    }
    const Json& listed = answers[answers.size() - 1]["value"];
    ASSERT_EQ(listed.size(), 2u) << listed;
    // By character code: "_" comes before "a".
    EXPECT_EQ(listed[0]["id"], "a_b");
    EXPECT_EQ(listed[0]["name"], "Under a_b");
    EXPECT_EQ(listed[1]["id"], longest);
    // Nothing was written over "a_b", nor set aside in its place.
    EXPECT_EQ(testing::readFile(recordingFolder("a_b") + "/recording.json"), before);
    std::vector<std::string> names;
    // Reads the folder itself, since a leftover folder might not appear in the list. Directory
    // order is unspecified, so the names are sorted before they are compared.
    for (const auto& entry : fs::directory_iterator(data + "/recordings")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a_b", longest}));
}

TEST_F(RecordingsServedLimits, AScreenshotIsReadOnlyFromTheRecordingsOwnFolder) {
    // An outside folder shaped like a recording's, and a recording of the board's own.
    testing::writeFile(folder / "outside/screenshots/s1.png", "\x89PNG outside");
    testing::writeFile(recordingFolder("own") + "/recording.json", R"({"id": "own", "name": "Own", "steps": []})");
    // The bytes differ from the outside picture's, so an answer taken from the wrong file would
    // show. The hex escape ends at "P", which is not a hex digit.
    testing::writeFile(recordingFolder("own") + "/screenshots/s1.png", "\x89PNG own");
    fs::create_directories(data + "/recordings");
    // One link leads out of the board and the next to another recording inside it. Both targets
    // hold a real s1.png, so an empty answer means a refusal and not a missing file.
    fs::create_directory_symlink(folder / "outside", recordingFolder("linked"));
    fs::create_directory_symlink(recordingFolder("own"), recordingFolder("other"));
    start();

    const Json answers = askAll(Json::array({
        request("recordings:screenshot", Json::array({"linked", "screenshots/s1.png"})),
        request("recordings:screenshot", Json::array({"other", "screenshots/s1.png"})),
        request("recordings:screenshot", Json::array({"own", "screenshots/s1.png"})),
        request("recordings:screenshot", Json::array({"own", "../linked/screenshots/s1.png"})),
    }));
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], value(""));
    EXPECT_EQ(answers[1], value(""));
    // The eight bytes written for "own" above, in base64 behind a PNG data address. The refused
    // reads around it answer with an empty string, not a failure.
    EXPECT_EQ(answers[2], value("data:image/png;base64,iVBORyBvd24="));
    EXPECT_EQ(answers[3], value(""));
}

TEST_F(RecordingsServedLimits, WhatASaveLeavesIsTheOwnersAlone) {
    start();
    const Json recording = Json::parse(R"({"id": "kept", "name": "Kept", "steps": [
        {"id": "s1", "action": "click", "label": "Go", "screenshot": "screenshots/s1.png"}]})");
    const Json answers = askAll(Json::array({request("recordings:save", Json::array({recording}))}));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0]["ok"], true) << answers[0];
    std::size_t seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data + "/recordings")) {
        ++seen;
        // A folder needs the execute bit for its owner to enter it, so folders are 0700 and files
        // 0600.
        const unsigned expected = entry.is_directory() ? 0700 : 0600;
        EXPECT_EQ(modeOf(entry.path()), expected) << entry.path();
    }
    // The count keeps the loop from passing on an empty folder and catches any temporary file left
    // by the save. The screenshot is only named in the recording, so no file for it is expected.
    EXPECT_EQ(seen, 2u);  // the folder and its recording.json
    // Checked apart because the iterator yields what is inside the folder, never the folder
    // itself.
    EXPECT_EQ(modeOf(data + "/recordings"), 0700u);
}

}  // namespace recordings_served_limits_test
}  // namespace velka::browser
