// Path patterns of run files: placeholders, the data folder, safe names, the newest match.

#include "playback/paths.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "temp_folder.hpp"

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace velka::browser::paths {
namespace paths_test {

using testing::TempFolder;
using testing::writeFile;

// Checks the path functions of the playback code against a data folder inside a temporary folder.
// resolvePath fills a pattern from the run's arguments and PathNames, and refuses results that
// leave the folder the pattern is fixed to. writtenBy turns the same kind of pattern into a
// starred one, which newestMatching then searches on disk. Before each test SetUp makes the data
// folder and opens a Store on it, and most expected paths are built with under(), so both sides
// must spell the data folder the same way.
class PathPatterns : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder does not exist yet, which weakly_canonical accepts. Resolving links in the
        // temporary path here keeps them from making a correct result look different from the
        // expected text.
        data = fs::weakly_canonical(folder.path() / "data").string();
        fs::create_directories(data);
        // The optional delays opening the store until the data folder's path is known and the
        // folder has been made.
        store.emplace(data);
    }
    void TearDown() override { store.reset(); }

    // Joins without normalising, so a ".." in the expected text stays there:
    // "exports/a/../Oslo.json" is compared exactly as spelled.
    std::string under(const std::string& rest) const { return (fs::path(data) / rest).string(); }

    TempFolder folder;
    std::string data;
    std::optional<Store> store;
    // In order: the recording, the start time, then the values for {n}, {row} and {id}.
    PathNames names{"shops", "2025-03-04T09:05:07.000Z", 7, 12, "Blue.html"};
};

TEST_F(PathPatterns, PlaceholdersFillAsWritten) {
    struct Case {
        std::string pattern;
        Json arguments;
        PathNames names;
        std::string expected;  // under the data folder
    };
    // With no number, row or id, those placeholders become empty text rather than an error, so
    // "{n}.json" ends up as ".json".
    const PathNames none{"shops", "2025-03-04T09:05:07.000Z", std::nullopt, std::nullopt, std::nullopt};
    // A start time cut off before its "T" gives {date} what there is and leaves {time} empty,
    // hence "2025-03/".
    const PathNames shortStart{"shops", "2025-03", std::nullopt, std::nullopt, std::nullopt};
    // Numbers are padded to at least three digits, so 7 gives 007 while 1234 stays whole.
    // Single-brace names must match exactly, while double braces allow spaces inside and dots that
    // step into objects and lists. A {{city}} without an argument stays as written. An absolute
    // value filled into a relative pattern loses its leading slash and so stays under the data
    // folder.
    const std::vector<Case> cases{
        {"out/{date}_{time}/{n}.json", Json::object(), names, "out/2025-03-04_09-05-07/007.json"},
        {"out/{date}_{time}/{n}.json", Json::object(), none, "out/2025-03-04_09-05-07/.json"},
        {"{recording}/{row}-{id}", Json::object(), names, "shops/012-Blue.html"},
        {"{row}{id}x", Json::object(), none, "x"},
        {"{date}/{time}", Json::object(), shortStart, "2025-03/"},
        {"n/{n}", Json::object(), PathNames{"r", "", 1234, {}, {}}, "n/1234"},
        {"{N}/{ date }/{dates}", Json::object(), names, "{N}/{ date }/{dates}"},
        {"{{city}}/a", Json::object(), names, "{{city}}/a"},
        {"{{ city }}/{{shop.name}}/{{list.1}}", Json{{"city", "Oslo"}, {"shop", {{"name", "B"}}}, {"list", {"x", "y"}}}, names,
         "Oslo/B/y"},
        {"a//b///c", Json::object(), names, "a/b/c"},
        {"a\\\\b", Json::object(), names, "a\\\\b"},
        {"{{from}}", Json{{"from", "/etc/passwd"}}, names, "etc/passwd"},
        // Run arguments are filled first, so a value holding a placeholder takes the run's.
        {"{{v}}.json", Json{{"v", "on-{date}"}}, names, "on-2025-03-04.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolvePath(data, c.pattern, c.arguments, c.names), under(c.expected)) << c.pattern;
}

TEST_F(PathPatterns, AbsolutePatternsStayWhereTheyPointAndUnderTheirFixedFolder) {
    // A sibling of the data folder, so these patterns lie outside it from the start; the rule
    // tested is about the pattern's own fixed folder.
    const std::string outside = fs::weakly_canonical(folder.path() / "elsewhere").string();
    EXPECT_EQ(resolvePath(data, outside + "/{recording}.json", Json::object(), names), outside + "/shops.json");
    EXPECT_EQ(resolvePath(data, outside + "/{{city}}/x.json", Json{{"city", "Oslo/old"}}, names), outside + "/Oslo/old/x.json");
    EXPECT_EQ(resolvePath(data, outside + "/fixed.json", Json::object(), names), outside + "/fixed.json");
    // "../x" climbs just one level, from elsewhere/ to its parent, and that is already refused.
    for (const char* climbing : {"../../../etc", "../x"})
        EXPECT_THROW(resolvePath(data, outside + "/{{city}}/x.json", Json{{"city", climbing}}, names), PathOutside) << climbing;
    // A link inside the fixed folder that leads out counts as leaving it.
    fs::create_directories(outside);
    fs::create_directory_symlink("/tmp", outside + "/link");
    EXPECT_THROW(resolvePath(data, outside + "/{{city}}/x.json", Json{{"city", "link"}}, names), PathOutside);
}

TEST_F(PathPatterns, RelativePatternsNeverLeaveTheDataFolder) {
    // The last value enters "a" and climbs twice, ending one level above the data folder, so
    // looking only at the start of the value would miss it.
    const std::vector<std::string> refused{"../x", "../../../../etc/passwd", "a/../../x"};
    for (const auto& value : refused)
        EXPECT_THROW(resolvePath(data, "{{p}}", Json{{"p", value}}, names), PathOutside) << value;
    // Here the argument is harmless; the pattern's own folder "out" is the link that leads away
    // from the data folder.
    fs::create_directory_symlink("/tmp", data + "/out");
    EXPECT_THROW(resolvePath(data, "out/{{p}}", Json{{"p", "x.json"}}, names), PathOutside);
}

TEST_F(PathPatterns, RelativePatternsKeepTheirFixedFolderAsAbsoluteOnesDo) {
    // Starts with the quote that closes the folder's name in the message, so each row only adds
    // the folder.
    const std::string leaves = "\", where this pattern keeps its files.";
    struct Case {
        std::string pattern;
        Json arguments;
        std::string recording;
        std::string expected;  // under the data folder, or the refusal
    };
    // The fixed folder is made of the whole segments before the first placeholder:
    // "exports/x{{city}}.json" is held to "exports", not to "exports/x". The value "/../../velka"
    // gives exports/x/../../velka.json, which is still inside the data folder but outside
    // "exports", so it is refused. "a/../Oslo" is accepted because it ends up back inside.
    const std::vector<Case> cases{
        {"exports/{{city}}.json", Json{{"city", "Oslo"}}, "shops", "exports/Oslo.json"},
        {"exports/{{city}}.json", Json{{"city", "north/Oslo"}}, "shops", "exports/north/Oslo.json"},
        {"exports/{{city}}.json", Json{{"city", "a/../Oslo"}}, "shops", "exports/a/../Oslo.json"},
        {"exports/{recording}.json", Json::object(), "shops", "exports/shops.json"},
        {"exports/day-{date}/{{city}}", Json{{"city", "Oslo"}}, "shops", "exports/day-2025-03-04/Oslo"},
        {"exports/{{city}}.json", Json{{"city", "../velka"}}, "shops",
         "The file path \"exports/../velka.json\" leads outside \"exports" + leaves},
        {"exports/{recording}.json", Json::object(), "../velka",
         "The file path \"exports/../velka.json\" leads outside \"exports" + leaves},
        {"exports/x{{city}}.json", Json{{"city", "/../../velka"}}, "shops",
         "The file path \"exports/x/../../velka.json\" leads outside \"exports" + leaves},
        {"a/b/{{p}}", Json{{"p", "../../.join-key"}}, "shops", "The file path \"a/b/../../.join-key\" leads outside \"a/b" + leaves},
        {"a/{{p}}", Json{{"p", "../b"}}, "shops", "The file path \"a/../b\" leads outside \"a" + leaves},
        {"exports//{{p}}", Json{{"p", "../velka.json"}}, "shops", "The file path \"exports/../velka.json\" leads outside \"exports" + leaves},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " " + c.arguments.dump() + " " + c.recording);
        const PathNames named{c.recording, "2025-03-04T09:05:07.000Z", std::nullopt, std::nullopt, std::nullopt};
        // Each row expects either a path or a refusal. A row with the wrong outcome fails too,
        // because a path never equals a refusal message and a message never equals a path.
        try {
            EXPECT_EQ(resolvePath(data, c.pattern, c.arguments, named), under(c.expected));
        } catch (const PathOutside& outside) {
            EXPECT_EQ(outside.what(), c.expected);
        }
    }
    // A link inside the fixed folder that leads elsewhere in the data folder counts as leaving it.
    fs::create_directories(data + "/scripts");
    fs::create_directories(data + "/exports");
    // Both ends of this link are inside the data folder, so only the check against "exports" can
    // refuse it.
    fs::create_directory_symlink(data + "/scripts", data + "/exports/link");
    EXPECT_THROW(resolvePath(data, "exports/{{p}}/send.py", Json{{"p", "link"}}, names), PathOutside);
}

TEST_F(PathPatterns, SafeNames) {
    // The name is the last segment that is not empty, taken after the query and fragment are cut
    // off: "a/b/" gives "b" and "?x=1" gives nothing. Spaces, brackets and letters outside ASCII
    // are dropped, not replaced, and the result is cut at 80 characters.
    const std::vector<std::pair<Json, std::string>> cases{
        {"/shop/items/Blue Shirt (L).html#top", "BlueShirtL.html"},
        {42, "42"},
        {nullptr, ""},
        {"a/b/", "b"},
        {"?x=1", ""},
        {std::string(100, 'a'), std::string(80, 'a')},
        {"ünï-côdé_1.txt", "n-cd_1.txt"},
        {"https://x.test/p/q?y=1", "q"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(asName(value), expected) << value.dump();
}

TEST_F(PathPatterns, NewestMatchingKeepsStarsWithinOneSegment) {
    const std::string runs = folder / "data/runs";
    writeFile(runs + "/run-1.json", "1");
    // Neither this name nor the .bak one may match "run-*.json": case counts, and the pattern must
    // cover the whole name.
    writeFile(runs + "/Run-1.json", "x");
    writeFile(runs + "/run-1.json.bak", "x");
    EXPECT_EQ(newestMatching(runs + "/run-*.json"), runs + "/run-1.json");
    // A star also matches nothing at all, so "run-.json" fits "run-*.json".
    writeFile(runs + "/run-.json", "2");
    // Setting the time explicitly makes the order certain, even if both files were written within
    // one tick of the file system's clock.
    fs::last_write_time(runs + "/run-.json", fs::last_write_time(runs + "/run-1.json") + std::chrono::seconds(5));
    EXPECT_EQ(newestMatching(runs + "/run-*.json"), runs + "/run-.json");
    EXPECT_EQ(newestMatching(runs + "//run-*.json"), runs + "/run-.json");

    // "a*b" would have to reach across "/x/" to find this file, and a star stops at a slash; a
    // star may still stand for a whole folder name.
    writeFile(folder / "data/a/x/b", "deep");
    EXPECT_EQ(newestMatching(folder / "data/a*b"), std::nullopt);
    EXPECT_EQ(newestMatching(folder / "data/*/x/b"), folder / "data/a/x/b");
    EXPECT_EQ(newestMatching(folder / "data/missing/*.json"), std::nullopt);
    EXPECT_EQ(newestMatching(folder / "data/a/*"), std::nullopt);  // only a folder matches
    EXPECT_EQ(newestMatching(runs), std::nullopt);                   // a folder without a star
    EXPECT_EQ(newestMatching(runs + "/run-1.json"), runs + "/run-1.json");
    EXPECT_EQ(newestMatching(runs + "/none.json"), std::nullopt);
    fs::last_write_time(runs + "/run-1.json.bak", fs::last_write_time(runs + "/run-1.json") + std::chrono::seconds(10));
    // The answer drops "." but keeps "..", since removing ".." from the text could change the
    // target when a folder is a link.
    EXPECT_EQ(newestMatching(runs + "/./../runs/run-1*"), runs + "/../runs/run-1.json.bak");
}

TEST_F(PathPatterns, WrittenByTurnsVaryingPlaceholdersIntoStars) {
    // {recording} is known beforehand and is filled in; what changes from run to run becomes one
    // star per placeholder.
    EXPECT_EQ(writtenBy(data, "shops", "output/{recording}/{{city}}-{date}.json"), under("output/shops/*-*.json"));
    EXPECT_EQ(writtenBy(data, "shops", "out/{time}_{n}_{row}_{id}_{{ a.b }}.csv"), under("out/*_*_*_*_*.csv"));
    EXPECT_EQ(writtenBy(data, "shops", "plain/file.json"), under("plain/file.json"));
    // A pattern that leads out of the data folder gives an empty text here instead of throwing as
    // resolvePath does.
    EXPECT_EQ(writtenBy(data, "shops", "../../outside/{n}.json"), "");
    // Shows that the two functions fit together: the starred pattern finds a file such as a run
    // would have left.
    writeFile(under("output/shops/Oslo-2025.json"), "[]");
    EXPECT_EQ(newestMatching(writtenBy(data, "shops", "output/{recording}/{{city}}-{date}.json")), under("output/shops/Oslo-2025.json"));
}

TEST_F(PathPatterns, EnsureParentMakesTheFolder) {
    const std::string path = under("deep/er/file.json");
    EXPECT_EQ(ensureParent(path), path);
    EXPECT_TRUE(fs::is_directory(under("deep/er")));
    // A second call finds the folder already there and must still succeed.
    EXPECT_EQ(ensureParent(path), path);
}

}  // namespace paths_test
}  // namespace velka::browser::paths
