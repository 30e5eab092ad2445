// Row files: CSV read character by character, the list found in a decoded file, dotted
// paths, a short look at a file and the files it may read.

#include "playback/rows.hpp"
#include "store/board_store.hpp"

#include "playback/paths.hpp"
#include "store/data_root.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "temp_folder.hpp"

#include <filesystem>

namespace fs = std::filesystem;

namespace velka::browser {
namespace rows_test {

using testing::TempFolder;
using testing::writeFile;

TEST(RowFiles, CsvAsThePartReadsIt) {
    struct Case {
        const char* name;
        std::string text;
        Json rows;
    };
    // A row counts as blank when it has a single empty cell, quoted or not, so "," with its two
    // empty cells stays a row. Quotes switch quoting on and off even in mid-cell, which turns
    // x"y"z into xyz, and a doubled quote inside quotes stands for one.
    const std::vector<Case> cases{
        {"CR LF, a blank line, a short last row", "name,city\r\nAnn,Oslo\r\n\r\nBo",
         Json::array({{{"name", "Ann"}, {"city", "Oslo"}}, {{"name", "Bo"}, {"city", ""}}})},
        {"a quoted comma", "a,b\n\"x, y\",z\n", Json::array({{{"a", "x, y"}, {"b", "z"}}})},
        {"a quote inside a cell", "a\nx\"y\"z\n", Json::array({{{"a", "xyz"}}})},
        {"a doubled quote", "a\n\"say \"\"hi\"\"\"\n", Json::array({{{"a", "say \"hi\""}}})},
        {"line ends inside quotes", "a,b\n\"1\r\n2\",\"3\n\"\n", Json::array({{{"a", "1\r\n2"}, {"b", "3\n"}}})},
        {"CR alone ends a row", "a\rb\rc", Json::array({{{"a", "b"}}, {{"a", "c"}}})},
        {"a header only", "a,b\n", Json::array()},
        {"an empty file", "", Json::array()},
        {"only blank lines", "\n\r\n\r", Json::array()},
        {"a line of one comma is a row", "a,b\n,\n", Json::array({{{"a", ""}, {"b", ""}}})},
        {"cells beyond the header dropped", "a\n1,2,3\n", Json::array({{{"a", "1"}}})},
        {"a repeated header keeps its place, takes the later value", "a,b,a\n1,2,3\n",
         Json::array({{{"a", "3"}, {"b", "2"}}})},
        {"cells are not trimmed", "a, b\n 1 , 2\n", Json::array({{{"a", " 1 "}, {" b", " 2"}}})},
        {"a byte order mark", "\xEF\xBB\xBFid\n7\n", Json::array({{{"id", "7"}}})},
        {"an unterminated quote takes the rest", "a,b\n1,\"2\n3,4\n", Json::array({{{"a", "1"}, {"b", "2\n3,4\n"}}})},
        {"a quoted empty cell alone is a blank line", "a\n\"\"\n", Json::array()},
        {"unicode kept", "név,város\nÁron,Győr\n", Json::array({{{"név", "Áron"}, {"város", "Győr"}}})},
    };
    for (const auto& c : cases) EXPECT_EQ(parseCsv(c.text), c.rows) << c.name;
}

TEST(RowFiles, TheListInADecodedFile) {
    struct Case {
        const char* name;
        Json decoded;
        std::optional<std::string> path;
        std::optional<Json> rows;
    };
    const Json items = Json::array({{{"n", 1}}, {{"n", 2}}});
    // Without a path the search covers the value itself if it is a list, "data" if that is a list,
    // or the one list directly under "data". With a path, the value found there is returned even
    // when it is no list: "items.1.n" gives the number 2, and judging it is left to the caller.
    const std::vector<Case> cases{
        {"under data", {{"data", items}}, std::nullopt, items},
        {"the one list under data, notes skipped", {{"data", {{"__from", {1}}, {"items", items}, {"count", 2}}}}, std::nullopt, items},
        {"no list under data, the value itself", Json::array({1}), std::nullopt, Json::array({1})},
        {"a list elsewhere is not found", {{"items", items}}, std::nullopt, std::nullopt},
        {"a path finds it", {{"items", items}}, "items", items},
        {"a path leads to what it leads to", {{"items", items}}, "items.1.n", Json(2)},
        {"an empty path is no path", {{"data", items}}, "", items},
        {"data holding no lists", {{"data", {{"a", 1}}}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rowsIn(c.decoded, c.path), c.rows) << c.name;
    // Caught by hand because the wording matters, not just the type: the message must name both
    // lists so that the reader can pick one.
    try {
        rowsIn(Json{{"data", {{"a", Json::array()}, {"b", Json::array()}}}});
        ADD_FAILURE() << "two lists must be refused";
    } catch (const RowsError& e) {
        EXPECT_STREQ(e.what(), "that file holds more than one list (a, b). Say which one to work through.");
    }
}

TEST(RowFiles, DottedPaths) {
    const Json value{{"data", {{"results", Json::array({"first", "second"})}, {"n", nullptr}}}};
    // A part of the path is a key in an object and a position from zero in a list. A position that
    // is no number, is negative or lies past the end gives no value.
    EXPECT_EQ(dig(value, "data.results.0"), Json("first"));
    EXPECT_EQ(dig(value, "data.results.x"), std::nullopt);
    EXPECT_EQ(dig(value, "data.results.-1"), std::nullopt);
    EXPECT_EQ(dig(value, "data.results.2"), std::nullopt);
    EXPECT_EQ(dig(value, "data.n"), Json(nullptr));  // a null is found, not missing
    EXPECT_EQ(dig(value, "data.n.x"), std::nullopt);
    EXPECT_EQ(dig(value, "data.results.0.x"), std::nullopt);
    // Keys starting with two underscores are notes, not fields; the reader of fields and the
    // search for a list skip them too.
    EXPECT_EQ(_named(Json{{"__a", 1}, {"b", 2}}), Json({{"b", 2}}));
}

TEST(RowFiles, Examples) {
    // Text is cut when longer than 70 characters: 80 become 69 plus the ellipsis, again 70 in
    // total, while exactly 70 stay whole. Runs of white space shrink to one space and the ends are
    // trimmed. A list shows its first entry and how many more follow.
    const std::vector<std::pair<Json, std::string>> cases{
        {nullptr, ""},
        {Json::array(), ""},
        {Json::array({"Oslo"}), "Oslo (+0)"},
        {Json::array({"Oslo", "Bergen", "Bodø"}), "Oslo (+2)"},
        {std::string(80, 'a'), std::string(69, 'a') + "…"},
        {std::string(70, 'a'), std::string(70, 'a')},
        {"a\n\n  b", "a b"},
        {"  padded\t", "padded"},
        {3, "3"},
        {2.5, "2.5"},
        {true, "true"},
        {Json{{"a", 1}, {"b", "x y"}}, "{a: 1, b: x y}"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(_example(value), text) << value.dump();
}

class RowFilesOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is resolved up front, so that the expected file names still match if the
        // temporary folder is reached through a link. The weak form is needed because the data
        // folder does not exist yet.
        data = fs::weakly_canonical(folder.path() / "data").string();
        fs::create_directories(data);
        store.emplace(data);
    }
    void TearDown() override { store.reset(); }

    // The returned function owns a copy of the recordings taken at this moment. A recording added
    // later is seen only after calling stored() again, so the tests call it anew for each peek.
    LoadRecordings stored() const {
        auto list = recordings;
        return [list] { return list; };
    }

    TempFolder folder;
    std::string data;
    std::optional<Store> store;
    std::vector<Recording> recordings;
};

TEST_F(RowFilesOnDisk, PeekCountsEveryRowAndTakesFieldsFromTheFirstTwenty) {
    Json rows = Json::array();
    for (int i = 0; i < 500; ++i) {
        Json row{{"n", i}, {"__file", "x"}};
        // The positions count from zero: 3 and 19 lie within the first twenty rows, 20 is the
        // twenty-first. So "late" and "last" become fields and "beyond" does not.
        if (i == 3) row["late"] = "";
        if (i == 19) row["last"] = Json::array({"a", "b"});
        if (i == 20) row["beyond"] = 1;
        rows.push_back(row);
    }
    // A row that is not an object adds no fields but still counts, which keeps the total at 500.
    rows[5] = "not an object";
    // The leading byte order mark must be skipped, as it would not parse as JSON.
    writeFile(data + "/out/rows.json", "\xEF\xBB\xBF" + Json{{"data", rows}}.dump());
    const FilePeek look = peek(data, data + "/out/rows.json", std::nullopt, stored());
    // Fields keep the order in which they first appear, and "__file" is left out. The example for
    // "n" comes from row 0; "late" has an empty one because its sole value is empty.
    EXPECT_EQ(look, (FilePeek{data + "/out/rows.json", 500, {{"n", "0"}, {"late", ""}, {"last", "a (+1)"}}}));
    EXPECT_EQ(look.toJson(), Json({{"file", data + "/out/rows.json"}, {"rows", 500},
                                   {"fields", {{{"name", "n"}, {"example", "0"}}, {{"name", "late"}, {"example", ""}},
                                               {{"name", "last"}, {"example", "a (+1)"}}}}}));
}

TEST_F(RowFilesOnDisk, PeekReadsTheNewestMatchAndCsv) {
    writeFile(data + "/out/a-1.csv", "name,city\nAnn,Oslo\n");
    writeFile(data + "/out/a-2.CSV", "name\nBo\nCy\n");
    // Two files written in quick succession may get the same time stamp, so the second is moved
    // three seconds ahead to make "newest" certain. Its upper-case ending must still be read as
    // CSV.
    fs::last_write_time(data + "/out/a-2.CSV", fs::last_write_time(data + "/out/a-1.csv") + std::chrono::seconds(3));
    EXPECT_EQ(peek(data, data + "/out/a-*", std::nullopt, stored()), (FilePeek{data + "/out/a-2.CSV", 2, {{"name", "Bo"}}}));
}

TEST_F(RowFilesOnDisk, PeekSaysWhenThereIsNoList) {
    writeFile(data + "/items.json", R"({"items": [{"a": 1}]})");
    // Returns the message of the failure, or a marker text when nothing was thrown, so a missing
    // exception shows up as a plain mismatch.
    const auto failure = [&](const std::optional<std::string>& path) {
        try {
            peek(data, data + "/items.json", path, stored());
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("(no failure)");
    };
    EXPECT_EQ(failure(std::nullopt),
              data + "/items.json does not hold a list of rows. A file written by another recording keeps them under \"data\".");
    // "items.0" leads to the object {"a": 1}, which exists but is no list, so the message repeats
    // the path that was tried.
    EXPECT_EQ(failure("items.0"), data +
                                      "/items.json does not hold a list of rows at \"items.0\". A file written by another "
                                      "recording keeps them under \"data\".");
    EXPECT_EQ(peek(data, data + "/items.json", "items", stored()).rows, 1);
    writeFile(data + "/bad.json", "{");
    EXPECT_THROW(peek(data, data + "/bad.json", std::nullopt, stored()), JsonParseError);
    // The byte 0xFF cannot occur in UTF-8, so the CSV is refused as undecodable, with the same
    // exception type as broken JSON.
    writeFile(data + "/bad.csv", "a\n\xff\n");
    EXPECT_THROW(peek(data, data + "/bad.csv", std::nullopt, stored()), JsonParseError);
    // A pattern that matches no file is an error, not an empty result.
    EXPECT_THROW(peek(data, data + "/missing-*.json", std::nullopt, stored()), std::exception);
}

TEST_F(RowFilesOnDisk, PeekReadsOnlyTheDataFolderAndFilesRecordingsWrite) {
    const std::string outside = fs::weakly_canonical(folder.path() / "outside").string();
    writeFile(outside + "/shops/Oslo-1.json", R"({"data": [{"a": 1}]})");
    writeFile(outside + "/secret.json", R"([{"key": "k"}])");
    fs::create_directory_symlink(outside, data + "/link");
    // No recording is stored yet, so nothing outside the data folder may be read, not even a file
    // with a proper list.
    EXPECT_THROW(peek(data, outside + "/secret.json", std::nullopt, stored()), RowsError);
    EXPECT_THROW(peek(data, outside + "/shops/Oslo-1.json", std::nullopt, stored()), RowsError);
    EXPECT_THROW(peek(data, data + "/link/secret.json", std::nullopt, stored()), RowsError);  // a link out of the data folder
    // The text begins with the data folder's path, yet it leads out of it. The path has to be
    // resolved before the comparison, or this would be let through.
    EXPECT_THROW(peek(data, data + "/../outside/secret.json", std::nullopt, stored()), RowsError);
    Recording shops = emptyRecording("shops", "Shops");
    // The places in braces stand for varying text, so this matches shops/Oslo-1.json, with Oslo as
    // the city and 1 as the number. The file refused above becomes readable through it.
    shops.saveTo = outside + "/{recording}/{{city}}-{n}.json";
    recordings.push_back(shops);
    EXPECT_EQ(peek(data, outside + "/shops/Oslo-1.json", std::nullopt, stored()).rows, 1);
    EXPECT_EQ(peek(data, outside + "/shops/*.json", std::nullopt, stored()).rows, 1);
    // The permission covers what the template can produce, not the folder around it: secret.json
    // stays refused, also when reached by stepping up from shops.
    EXPECT_THROW(peek(data, outside + "/secret.json", std::nullopt, stored()), RowsError);
    EXPECT_THROW(peek(data, outside + "/shops/../secret.json", std::nullopt, stored()), RowsError);
    // Goes from a recording's id to its newest output: the lookup supplies the recording, and its
    // saveTo is matched against the files on disk.
    EXPECT_EQ(newestFrom(data, "shops", [&](const std::string& id) -> std::optional<Recording> {
                  if (id == "shops") return shops;
                  return std::nullopt;
              }),
              outside + "/shops/Oslo-1.json");
    // Without a recording behind the id there is no template to search with, so the answer is
    // empty and nothing is thrown.
    EXPECT_EQ(newestFrom(data, "other", [](const std::string&) { return std::optional<Recording>{}; }), std::nullopt);
    Recording plain = emptyRecording("plain", "Plain");
    // The recording is found here, but no saveTo was set on it, so there is no file to point to.
    EXPECT_EQ(newestFrom(data, "plain", [&](const std::string&) { return std::optional<Recording>(plain); }), std::nullopt);
}

}  // namespace rows_test
}  // namespace velka::browser
