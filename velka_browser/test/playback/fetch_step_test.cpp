/*
 * Runs fetchFiles against a loopback server and checks which files reach the disk and what is said
 * about the others. A Step names the source of the addresses, which come as pairs of row place and
 * address. For an accepted answer the step asks nextFile for a path and then reports it through
 * recordPath, while refusals and empty readings go to note or into the thrown sentence. The
 * fixture's callbacks write these calls into its vectors, which keep growing over several perform
 * calls in one test, so a test that runs more than one step clears them or looks at the last
 * entry.
 */
#include "playback/fetch_step.hpp"

#include "store/json_files.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include "loop_runner.hpp"
#include "loopback_server.hpp"
#include "temp_folder.hpp"

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::browser {
namespace fetch_step_test {

namespace asio = boost::asio;
using velka::testing::LoopbackServer;
using velka::testing::response;

// The defaulted equality lets a test compare whole vectors, so the order of recording is checked
// along with the content.
struct Recorded {
    std::string key, path;
    std::optional<RowPlace> row;
    bool operator==(const Recorded&) const = default;
};

class FetchStep : public ::testing::Test {
protected:
    asio::io_context io;
    LoopbackServer server{io};
    velka::testing::TempFolder folder;
    // Counts the calls of nextFile, not the files saved: a call that throws uses up a number too.
    int passFiles = 0;
    std::vector<std::string> extensions;
    std::vector<Recorded> recorded;
    std::vector<std::pair<std::string, std::string>> notes;
    std::string pattern;

    // The callbacks capture this, so the run must not outlive the fixture. perform keeps it as a
    // local until the loop is done.
    FetchStepRun run(std::string pageAddress) {
        FetchStepRun made;
        made.pageAddress = std::move(pageAddress);
        made.nextFile = [this](const std::string& extension) {
            ++passFiles;
            // Stands for a save pattern that cannot be filled. The message has two lines so that a
            // test can see the second one dropped.
            if (pattern == "bad") throw std::runtime_error("the value saveDir is missing\nmore detail");
            extensions.push_back(extension);
            // The "run" folder is not made here. Saving works only if the step creates the missing
            // parent folder itself.
            return (folder.path() / "run" / ("file-" + std::to_string(passFiles) + extension)).string();
        };
        made.recordPath = [this](const std::string& key, const std::string& path, const std::optional<RowPlace>& row) {
            recorded.push_back({key, path, row});
        };
        made.note = [this](const std::string& list, std::string note) { notes.emplace_back(list, std::move(note)); };
        return made;
    }
    Step step(std::optional<ValueSource> urls, bool optional = false) {
        Step made;
        made.id = "s7";
        made.urls = std::move(urls);
        made.optional = optional;
        return made;
    }
    // Gives the failure's text, or an empty text when the step did not fail. An optional step that
    // saved nothing also gives an empty text, so such tests look at notes as well. Exceptions of
    // other types pass through and fail the test.
    std::string perform(const Step& s, std::optional<std::vector<AddressPair>> pairs, const std::string& page) {
        FetchStepRun r = run(page);
        try {
            velka::testing::runOnLoop(io, fetchFiles(s, std::move(pairs), r));
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(FetchStep, SavesEachRowsPictureAndRecordsItInTheRow) {
    server.answer("/a.jpg", response(200, "Content-Type: image/jpeg\r\n", "JPEG-A"));
    server.answer("/b.png", response(200, "Content-Type: image/png\r\n", "PNG-B"));
    server.answer("/page.jpg", response(200, "Content-Type: text/html; charset=utf-8\r\n", "<html>"));
    server.answer("/bare.jpg", response(200, "", "?"));
    // Three rows with four addresses: the second row holds a list. "b.png" is relative to /list
    // and so becomes /b.png.
    const Json data = {{"listings", Json::array({Json{{"photo", "/a.jpg"}}, Json{{"photo", Json::array({"b.png", "/page.jpg"})}},
                                                 Json{{"photo", "/bare.jpg"}}})}};
    const Step s = step(ValueSource{"{{photo}}", std::nullopt, std::nullopt});
    auto pairs = addressesFor(s.urls, ReadValues{nullptr, data, Json::object()}, nullptr);
    const std::string page = server.origin() + "/list";
    EXPECT_EQ(perform(s, pairs, page), "");

    // The two refused answers never ask for a path, so the saved files are numbered 1 and 2
    // without a gap. The second row keeps its place, index 1, although one of its two addresses
    // was refused.
    const std::string a = (folder.path() / "run" / "file-1.jpg").string(), b = (folder.path() / "run" / "file-2.png").string();
    EXPECT_EQ(recorded, (std::vector<Recorded>{{"files", a, RowPlace{false, "listings", 0}}, {"files", b, RowPlace{false, "listings", 1}}}));
    EXPECT_EQ(readTextFile(a), "JPEG-A");
    EXPECT_EQ(readTextFile(b), "PNG-B");
    EXPECT_EQ(extensions, (std::vector<std::string>{".jpg", ".png"}));
    // Refusals are joined into one note in the order of the addresses, and the step still succeeds
    // because something was saved.
    EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{
                         {"__refused", "s7: " + server.origin() + "/page.jpg — came back as text/html; " + server.origin() +
                                           "/bare.jpg — came back as nothing"}}));
}

TEST_F(FetchStep, NothingFoundFailsUnlessOptionalAndAnEmptyReadingIsNoted) {
    const ValueSource urls{"", "photos", std::nullopt};
    // No pairs at all means the named field was not found, which is a failure. An empty list, used
    // further down, means the field was there but held nothing, which is just noted even for a
    // step that is not optional.
    EXPECT_EQ(perform(step(urls), std::nullopt, ""),
              "nothing was found under photos, so there are no files to save. It should name a field the reading above this one produced.");
    EXPECT_EQ(perform(step(std::nullopt, true), std::nullopt, ""), "");
    EXPECT_EQ(perform(step(urls), std::vector<AddressPair>{}, ""), "");
    EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{
                         {"__nothing", "s7: nothing was found under (nothing named)"}, {"__nothing", "s7: photos held nothing on this one"}}));
    EXPECT_TRUE(recorded.empty());
}

TEST_F(FetchStep, OnlyTheFirstSixtyAreTriedAndTheFailureCountsThemAll) {
    std::vector<AddressPair> pairs;
    // Plain http addresses of another origin are refused without a request, so this needs no
    // network.
    for (int i = 0; i < 75; ++i) pairs.push_back({std::nullopt, "http://elsewhere.example/" + std::to_string(i) + ".jpg"});
    const std::string said = perform(step(ValueSource{"", "photos", std::nullopt}), pairs, "https://shop.example/");
    // rfind with position 0 matches just at the start of the text. The count is 75 although the
    // reasons stop at number 59, the sixtieth address.
    EXPECT_EQ(said.rfind("none of the 75 files could be saved: http://elsewhere.example/0.jpg — not https; ", 0), 0u) << said;
    EXPECT_NE(said.find("/59.jpg — not https"), std::string::npos);
    EXPECT_EQ(said.find("/60.jpg"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());

    // For an optional step the same sentence becomes a "__missing" note instead of an exception.
    // The two addresses fail at different points: one is a valid address of the wrong scheme, the
    // other cannot be read as an address.
    const std::vector<AddressPair> odd = {{std::nullopt, "data:image/png;base64,AA"}, {std::nullopt, "has space.jpg"}};
    EXPECT_EQ(perform(step(ValueSource{"", "photos", std::nullopt}, true), odd, "https://shop.example/"), "");
    EXPECT_EQ(notes.back(), (std::pair<std::string, std::string>{
                                "__missing", "s7: none of the 2 files could be saved: data:image/png;base64,AA — not https; "
                                             "has space.jpg — not an address"}));
}

TEST_F(FetchStep, AFileThatCannotBePlacedIsRefusedWithTheFirstLineOfWhy) {
    server.answer("/a.jpg", response(200, "Content-Type: image/jpeg\r\n", "A"));
    server.answer("/missing.jpg", response(404, "", ""));
    pattern = "bad";
    const std::string page = server.origin() + "/";
    const std::string said = perform(step(ValueSource{"", "photos", std::nullopt}),
                                     std::vector<AddressPair>{{std::nullopt, "/a.jpg"}, {std::nullopt, "/missing.jpg"}}, page);
    // The 404 is refused before a path is asked for, so nextFile ran once in this step. That call
    // threw but took number 1, which is why the file saved below is file-2.
    EXPECT_EQ(said, "none of the 2 files could be saved: " + server.origin() + "/a.jpg — the value saveDir is missing; " +
                        server.origin() + "/missing.jpg — 404");
    // Once it can be placed, the file is written where it was placed, its folder made.
    pattern = "";
    EXPECT_EQ(perform(step(ValueSource{"", "photos", std::nullopt}), std::vector<AddressPair>{{std::nullopt, "/a.jpg"}}, page), "");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].path, (folder.path() / "run" / "file-2.jpg").string());
    EXPECT_EQ(readTextFile(recorded[0].path), "A");
}

// A fixed-seed run of steps over served files of random kinds: every path recorded holds,
// read back from the disk, exactly the bytes served for its address; every other address is refused.
TEST_F(FetchStep, RandomStepsSaveExactlyWhatWasServed) {
    // The generator's sequence is laid down by the C++ standard and the values are taken with %,
    // not with a distribution, so the cases are the same with any standard library.
    std::mt19937 random(4242);
    const char* types[] = {"image/jpeg", "image/png", "video/mp4", "text/html", ""};
    const std::string page = server.origin() + "/";
    std::map<std::string, std::string> expectedByPath;
    for (int round = 0; round < 6; ++round) {
        std::vector<AddressPair> pairs;
        std::map<std::string, std::string> bodies;
        int good = 0;
        // At least one address a round: an empty list would succeed with nothing saved and break
        // the check on said below.
        const int count = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            const std::string path = "/r" + std::to_string(round) + "-" + std::to_string(i);
            const std::string type = types[random() % 5];
            const int status = random() % 4 == 0 ? 500 : 200;
            // 1 to 5000 bytes of any value, zeros and line ends included, so a body cut at a zero
            // or changed by text mode would show.
            std::string body(1 + random() % 5000, '\0');
            for (char& c : body) c = static_cast<char>(random());
            server.answer(path, response(status, type.empty() ? "" : "Content-Type: " + type + "\r\n", body));
            // The model's own rule for a file that must be saved. A 500 loses even with a picture
            // type.
            if (status == 200 && !type.empty() && type != "text/html") {
                bodies[server.origin() + path] = body;
                ++good;
            }
            pairs.push_back({std::nullopt, path});
        }
        recorded.clear();
        const std::string said = perform(step(ValueSource{"", "photos", std::nullopt}), pairs, page);
        EXPECT_EQ(said.empty(), good > 0) << said;
        ASSERT_EQ(recorded.size(), static_cast<std::size_t>(good));
        for (const Recorded& r : recorded) expectedByPath[r.path] = "";
        // Paths are recorded in the order of the addresses, so walking the pairs and skipping
        // those without a good body matches each path to its body.
        std::size_t next = 0;
        for (const auto& pair : pairs) {
            auto found = bodies.find(server.origin() + pair.url);
            if (found == bodies.end()) continue;
            expectedByPath[recorded.at(next++).path] = found->second;
        }
    }
    // Read back after the last round, so a later round that overwrote an earlier file would be
    // noticed.
    for (const auto& [path, bytes] : expectedByPath) EXPECT_EQ(readTextFile(path), bytes) << path;
    // One path was asked for per saved file, and no two files shared a path.
    EXPECT_EQ(extensions.size(), expectedByPath.size());
}

}  // namespace fetch_step_test
}  // namespace velka::browser
