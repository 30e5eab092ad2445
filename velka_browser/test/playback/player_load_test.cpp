// Loading rows into a run: which file is read, the failures a person sees, the rows an
// earlier run already finished, the notes left in the run's data, and dotted-path lookups.

#include "playback/player_parts.hpp"
#include "browser_parts.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "temp_folder.hpp"

#include <filesystem>
#include <map>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace velka::browser {
namespace player_load_test {

using testing::TempFolder;
using testing::writeFile;

class LoadingRows : public ::testing::Test {
protected:
    void SetUp() override {
        data = fs::weakly_canonical(folder.path() / "data").string();
        fs::create_directories(data);
        parts.emplace(data);
        board.emplace(testing::browserBoardOf(*parts));
        state.board = &*board;
        state.recording.id = "reader";
        state.recording.name = "Reader";
        state.startedAt = "2026-03-04T09:05:07.000Z";
    }
    void TearDown() override {
        state.board = nullptr;
        board.reset();
        parts.reset();
    }

    std::string under(const std::string& rest) const { return (fs::path(data) / rest).string(); }

    // Writes a file under the data folder, dated `second` seconds after a fixed moment so
    // the newest of several is known.
    std::string put(const std::string& rest, const std::string& text, int second = 0) {
        const std::string path = under(rest);
        writeFile(path, text);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(second));
        return path;
    }

    void storeRecording(const std::string& id, const std::string& name, std::optional<std::string> saveTo) {
        Json json{{"id", id}, {"name", name}, {"steps", Json::array()}};
        if (saveTo) json["saveTo"] = *saveTo;
        writeFile(under("recordings/" + id + "/recording.json"), json.dump());
    }

    static Step loadStep(std::optional<std::string> into, std::optional<std::string> file) {
        Step step;
        step.id = "s1";
        step.action = ActionKind::load;
        step.into = std::move(into);
        if (file) step.file = ValueSource{.value = *file};
        return step;
    }

    static Json rowsOf(std::vector<std::string> ids) {
        Json rows = Json::array();
        for (const auto& id : ids) rows.push_back(Json{{"id", id}});
        return Json{{"data", rows}};
    }

    std::string failureOf(const Step& step) {
        try {
            loadRows(step, state);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }

    TempFolder folder;
    std::string data;
    // The board of the data folder, as the player hands it to each of its runs.
    std::optional<testing::BoardParts> parts;
    std::optional<BrowserBoard> board;
    RunState state;
};

TEST_F(LoadingRows, EachFailureHasItsOwnSentence) {
    storeRecording("quiet", "Quiet one", std::nullopt);
    storeRecording("shops", "Shops", "output/shops/{date}-{{city}}.json");
    put("bad.json", "{\"data\": [1,");
    put("rows.csv", "id\nA\n");
    put("latin.json", std::string("[\"caf\xE9\"]"));
    put("flat.json", R"({"a": {"b": 1}, "data": {"n": 2}})");
    put("twice.json", R"({"data": {"x": [1], "__seen": [2], "y": [3]}})");

    struct Case {
        const char* name;
        Step step;
        std::string sentence;
        bool prefixOnly = false;
    };
    Step fromQuiet = loadStep("rows", std::nullopt);
    fromQuiet.fromRecording = "quiet";
    Step fromShops = loadStep("rows", std::nullopt);
    fromShops.fromRecording = "shops";
    Step fromGhost = loadStep("rows", std::nullopt);
    fromGhost.fromRecording = "ghost";
    Step picked = loadStep("rows", "flat.json");
    picked.pick = "a.b";
    Step pickedMissing = loadStep("rows", "flat.json");
    pickedMissing.pick = "a.c";
    const std::string tail =
        ". A file written by another recording keeps them under \"data\"; for anything else, say where with a dotted path.";
    const std::vector<Case> cases{
        {"no name for the rows", loadStep(std::nullopt, "x.json"), "this step does not say what to call what it reads"},
        {"an empty name for the rows", loadStep("", "x.json"), "this step does not say what to call what it reads"},
        {"no file and no recording", loadStep("rows", std::nullopt), "this step does not say which file to read"},
        {"an unknown recording", fromGhost, "there is no recording called ghost to read from"},
        {"a recording that saves nothing", fromQuiet,
         "\"Quiet one\" does not write its data to a file, so there is nothing to read. Open it and fill in \"save it to "
         "a file\", then run it once."},
        {"a recording that has not saved yet", fromShops,
         "\"Shops\" has not written anything yet — nothing matches " + under("output/shops/*-*.json") +
             ". Run that recording once first."},
        {"no file matches", loadStep("rows", "lists/*.json"), "there is no file matching " + under("lists/*.json")},
        {"a run value missing from the pattern", loadStep("rows", "lists/{{day}}.json"), "nothing was given for {{day}}"},
        {"broken JSON", loadStep("rows", "bad.json"), under("bad.json") + " could not be read as JSON: ", true},
        {"a CSV file", loadStep("rows", "rows.csv"), under("rows.csv") + " could not be read as JSON: ", true},
        {"text that is not UTF-8", loadStep("rows", "latin.json"), under("latin.json") + " could not be read as JSON: ",
         true},
        {"no list anywhere", loadStep("rows", "flat.json"), under("flat.json") + " does not hold a list of rows" + tail},
        {"a picked value that is no list", picked, under("flat.json") + " does not hold a list of rows at \"a.b\"" + tail},
        {"a picked path leading nowhere", pickedMissing,
         under("flat.json") + " does not hold a list of rows at \"a.c\"" + tail},
        {"several lists under data", loadStep("rows", "twice.json"),
         "that file holds more than one list (x, y). Say which one to work through."},
    };
    for (const auto& c : cases) {
        const std::string got = failureOf(c.step);
        if (c.prefixOnly) {
            EXPECT_EQ(got.substr(0, c.sentence.size()), c.sentence) << c.name;
            EXPECT_GT(got.size(), c.sentence.size()) << c.name << ": the reason is missing";
        } else {
            EXPECT_EQ(got, c.sentence) << c.name;
        }
        EXPECT_FALSE(state.values.contains("rows")) << c.name;
        EXPECT_FALSE(state.data.contains("__from")) << c.name;
    }
}

TEST_F(LoadingRows, TheRowsGoUnderTheirNameAndTheFileIsNoted) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::vector<std::string> done;
        std::vector<std::string> left;
        std::string from;
        std::optional<std::string> skipped;
    };
    const std::vector<Case> cases{
        {"one row", {"a"}, {}, {"a"}, " (1 row)", std::nullopt},
        {"three rows", {"a", "b", "c"}, {}, {"a", "b", "c"}, " (3 rows)", std::nullopt},
        {"five rows, three done", {"a", "b", "c", "d", "e"}, {"a", "c", "e"}, {"b", "d"}, " (5 rows, 2 left to do)",
         "people: skipped 3 of 5 already done in done/{id}.json"},
        {"one row, done", {"a"}, {"a"}, {}, " (1 row, 0 left to do)",
         "people: skipped 1 of 1 already done in done/{id}.json"},
        {"no rows", {}, {}, {}, " (0 rows)", std::nullopt},
    };
    int at = 0;
    for (const auto& c : cases) {
        fs::remove_all(under("done"));
        state.values = Json::object();
        state.data = Json::object();
        // Each case's list is newer than the one before, so the newest match is this case's.
        ++at;
        const std::string file = put("lists/people-" + std::to_string(at) + ".json", rowsOf(c.ids).dump(), at);
        for (const auto& id : c.done) put("done/" + id + ".json", "{}");
        Step step = loadStep("people", "lists/people-*.json");
        step.skipWhen = ValueSource{.value = "  done/{id}.json "};
        step.rowName = "id";
        loadRows(step, state);
        EXPECT_EQ(state.values.at("people"), rowsOf(c.left).at("data")) << c.name;
        EXPECT_EQ(state.data.at("__from"), file + c.from) << c.name;
        if (c.skipped) {
            EXPECT_EQ(state.data.at("__skipped"), Json::array({*c.skipped})) << c.name;
        } else {
            EXPECT_FALSE(state.data.contains("__skipped")) << c.name;
        }
    }
}

TEST_F(LoadingRows, ANewerFileOfTheRecordingIsReadAndAGivenValueWins) {
    storeRecording("shops", "Shops", "output/{recording}/{date}.json");
    put("output/shops/2026-01-01.json", rowsOf({"old"}).dump(), 1);
    const std::string newer = put("output/shops/2026-01-02.json", rowsOf({"new1", "new2"}).dump(), 5);
    put("output/shops/2026-01-03.txt", rowsOf({"not-json-named"}).dump(), 9);
    put("output/other/2026-01-04.json", rowsOf({"other"}).dump(), 9);
    Step step = loadStep("shops", std::nullopt);
    step.fromRecording = "shops";
    loadRows(step, state);
    EXPECT_EQ(state.values.at("shops"), rowsOf({"new1", "new2"}).at("data"));
    EXPECT_EQ(state.data.at("__from"), newer + " (2 rows)");

    // A value the caller passed under the name is kept and no file is looked for.
    state.data = Json::object();
    state.values = Json{{"shops", Json::array({"given"})}};
    Step missing = loadStep("shops", "nowhere/*.json");
    loadRows(missing, state);
    EXPECT_EQ(state.values.at("shops"), Json::array({"given"}));
    EXPECT_FALSE(state.data.contains("__from"));
}

TEST_F(LoadingRows, AFileFromARunValueAndAPickedList) {
    put("lists/oslo.json", R"({"found": {"items": [{"n": 1}, {"n": 2}]}})");
    put("lists/top.json", R"([{"n": 3}])");
    state.values = Json{{"city", "oslo"}};
    Step step = loadStep("items", "lists/{{city}}.json");
    step.pick = "found.items";
    loadRows(step, state);
    EXPECT_EQ(state.values.at("items"), Json::parse(R"([{"n": 1}, {"n": 2}])"));

    // A top-level list needs no path; a file named by an input's value is read the same way.
    state.values = Json{{"where", "lists/top.json"}};
    Step byInput = loadStep("top", std::nullopt);
    byInput.file = ValueSource{.value = "", .param = "where"};
    loadRows(byInput, state);
    EXPECT_EQ(state.values.at("top"), Json::parse(R"([{"n": 3}])"));
    EXPECT_EQ(state.data.at("__from"), under("lists/top.json") + " (1 row)");
}

TEST_F(LoadingRows, RowsDoneAreDroppedByTheirNameOrTheirFields) {
    // Names are made safe before they are looked for; rows without a name are always kept.
    put("done/p2.json", "{}");
    put("done/p3", "{}");
    fs::create_directories(under("done/folder-row"));
    fs::create_symlink(under("done/p3"), under("done/linked"));
    fs::create_symlink(under("done/gone"), under("done/dangling"));
    const Json rows = Json::parse(R"([
        {"id": "p1"}, {"id": "shop/p2.json?ref=9"}, {"id": "p3"}, {"other": "p2.json"}, {"id": "?!"},
        {"id": "folder-row"}, {"id": "linked"}, {"id": "dangling"}, "p2.json", {"id": null}])");
    Step step = loadStep("rows", std::nullopt);
    step.rowName = "id";
    step.skipWhen = ValueSource{.value = "done/{id}"};
    const Json kept = skipDone(step, rows, state);
    EXPECT_EQ(kept, Json::parse(R"([{"id": "p1"}, {"other": "p2.json"}, {"id": "?!"}, {"id": "dangling"},
                                     "p2.json", {"id": null}])"));
    EXPECT_EQ(state.data.at("__skipped"), Json::array({"rows: skipped 4 of 10 already done in done/{id}"}));

    // A pattern from an input may hold placeholders only the row can fill.
    state.data = Json::object();
    state.values = Json{{"marker", "done/{{city}}-{id}.json"}};
    put("done/oslo-7.json", "{}");
    Step byField = loadStep("", std::nullopt);
    byField.rowName = "n";
    byField.skipWhen = ValueSource{.value = "", .param = "marker"};
    const Json cities = Json::parse(R"([{"n": 7, "city": "oslo"}, {"n": 7, "city": "rome"}, {"n": 8, "city": "oslo"}])");
    EXPECT_EQ(skipDone(byField, cities, state), Json::parse(R"([{"n": 7, "city": "rome"}, {"n": 8, "city": "oslo"}])"));
    EXPECT_EQ(state.data.at("__skipped"), Json::array({"the rows: skipped 1 of 3 already done in done/{{city}}-{id}.json"}));

    // Nothing applies: no pattern, a blank pattern, rows that are not a list, no row name.
    state.data = Json::object();
    Step blank = step;
    blank.skipWhen = ValueSource{.value = "   "};
    Step none = step;
    none.skipWhen.reset();
    Step unnamed = step;
    unnamed.rowName.reset();
    EXPECT_EQ(skipDone(blank, rows, state), rows);
    EXPECT_EQ(skipDone(none, rows, state), rows);
    EXPECT_EQ(skipDone(unnamed, rows, state), rows);
    EXPECT_EQ(skipDone(step, Json{{"id", "p2"}}, state), (Json{{"id", "p2"}}));
    EXPECT_FALSE(state.data.contains("__skipped"));

    // A row's fields cannot lead the look-up out of the data folder.
    Step climbing = loadStep("rows", std::nullopt);
    climbing.rowName = "id";
    climbing.skipWhen = ValueSource{.value = "", .param = "marker"};
    state.values = Json{{"marker", "done/{{where}}/{id}"}};
    const std::string failure = [&] {
        try {
            skipDone(climbing, Json::parse(R"([{"id": "x", "where": "../../.."}])"), state);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("(no failure)");
    }();
    EXPECT_NE(failure.find("outside the data folder"), std::string::npos) << failure;
}

TEST(DottedPaths, MissingIsToldFromNull) {
    struct Case {
        Json value;
        const char* path;
        std::optional<Json> found;
    };
    const std::vector<Case> cases{
        {Json{{"a", Json::array()}}, "a.0", std::nullopt},
        {Json{{"a", nullptr}}, "a", Json(nullptr)},
        {Json{{"a", nullptr}}, "a.b", std::nullopt},
        {Json::array({"x", "y"}), "1", Json("y")},
        {Json::array({"x", "y"}), "0", Json("x")},
        {Json::array({"x", "y"}), "-1", std::nullopt},
        {Json::array({"x", "y"}), "2", std::nullopt},
        {Json::array({"x", "y"}), "1.5", std::nullopt},
        {Json::array({"x", "y"}), "+1", std::nullopt},
        {Json{{"a", {{"b", Json::array({{{"c", 4}}})}}}}, "a.b.0.c", Json(4)},
        {Json{{"0", "key"}}, "0", Json("key")},
        {Json("text"), "0", std::nullopt},
        {Json(nullptr), "a", std::nullopt},
        {Json{{"a", 1}}, "b", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup(c.value, c.path), c.found) << c.value.dump() << " " << c.path;
        EXPECT_EQ(digOrNone(c.value, c.path), c.found.value_or(Json())) << c.value.dump() << " " << c.path;
    }
}

// Row files and done markers come and go at random; every load reads the disk afresh and
// must leave exactly the rows of the newest file whose marker is absent.
TEST_F(LoadingRows, RandomFilesAndMarkersMatchAModelOfTheDisk) {
    struct Named {
        Json row;
        std::string name;  // "" when the row has none
    };
    const std::vector<Named> pool{
        {Json{{"id", "p1"}}, "p1"},
        {Json{{"id", "shop/p2?x=1"}}, "p2"},
        {Json{{"id", "p3"}, {"city", "oslo"}}, "p3"},
        {Json{{"id", 44}}, "44"},
        {Json{{"id", ""}}, ""},
        {Json{{"city", "rome"}}, ""},
        {Json{{"id", "p5.v2"}}, "p5.v2"},
    };
    std::mt19937 random(20260304);
    const auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::map<std::string, int> files;  // name -> the second it was written
    std::map<std::string, Json> contents;
    std::set<std::string> markers;
    int clock = 0;
    int loads = 0;
    for (int round = 0; round < 150; ++round) {
        const int choice = below(10);
        if (choice < 3) {
            const std::string name = "batch-" + std::to_string(below(4)) + ".json";
            Json rows = Json::array();
            const int size = below(6);
            for (int i = 0; i < size; ++i) rows.push_back(pool[below(static_cast<int>(pool.size()))].row);
            put("lists/" + name, Json{{"data", rows}}.dump(), ++clock);
            files[name] = clock;
            contents[name] = rows;
        } else if (choice < 5) {
            const std::string name = pool[below(static_cast<int>(pool.size()))].name;
            if (name.empty()) continue;
            put("done/" + name + ".json", "{}");
            markers.insert(name);
        } else if (choice < 6) {
            if (markers.empty()) continue;
            auto it = std::next(markers.begin(), below(static_cast<int>(markers.size())));
            fs::remove(under("done/" + *it + ".json"));
            markers.erase(it);
        } else {
            state.values = Json::object();
            state.data = Json::object();
            Step step = loadStep("work", "lists/batch-*.json");
            step.rowName = "id";
            step.skipWhen = ValueSource{.value = "done/{id}.json"};
            if (files.empty()) {
                EXPECT_EQ(failureOf(step), "there is no file matching " + under("lists/batch-*.json"));
                continue;
            }
            ++loads;
            std::string newest;
            for (const auto& [name, at] : files)
                if (newest.empty() || at > files[newest]) newest = name;
            Json expected = Json::array();
            for (const auto& row : contents[newest]) {
                std::string name;
                for (const auto& named : pool)
                    if (named.row == row) name = named.name;
                if (name.empty() || !markers.count(name)) expected.push_back(row);
            }
            loadRows(step, state);
            ASSERT_EQ(state.values.at("work"), expected) << "round " << round;
            const std::size_t total = contents[newest].size();
            std::string from = under("lists/" + newest) + " (" + std::to_string(total) + (total == 1 ? " row" : " rows");
            if (expected.size() != total) from += ", " + std::to_string(expected.size()) + " left to do";
            EXPECT_EQ(state.data.at("__from"), from + ")") << "round " << round;
            EXPECT_EQ(state.data.contains("__skipped"), expected.size() != total) << "round " << round;
        }
    }
    EXPECT_GT(loads, 30);
}

}  // namespace player_load_test
}  // namespace velka::browser
