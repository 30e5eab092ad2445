/*
 * Checks the input history, a single JSON list in `.history.json` under the store's data root.
 * Lines go in through addHistory and are compared as raw bytes or as loadHistory returns them,
 * which separates what is stored from what is read. Other tests plant a file by hand first, to fix
 * how damaged content, a full list and a rewrite are handled. Each test has its own temporary
 * folder, so no history carries over.
 */
#include "history/history.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"
#include "base/json.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>

namespace velka {
namespace history_test {

namespace fs = std::filesystem;
using testing::TempFolder;

using Lines = std::vector<std::string>;

// The folder is declared before the store, so the store is destroyed first. The store is optional
// so that a test can point it at another folder halfway through.
class InputHistory : public ::testing::Test {
protected:
    void SetUp() override { store.emplace(dir.str()); }
    std::string file() const { return dir / ".history.json"; }
    TempFolder dir;
    std::optional<Store> store;
};

TEST_F(InputHistory, StoresTrimmedLinesCompactAndSkipsEmptyOnes) {
    addHistory(store->dataRoot(), "   ");
    // A line that is blank after trimming does not even create the file.
    EXPECT_FALSE(fs::exists(file()));
    addHistory(store->dataRoot(), "  hello \n");
    addHistory(store->dataRoot(), "h\xC3\xA9llo \"you\"");
    // The bytes show the stored form: no blanks between items, the quote escaped, and the é kept
    // as its two UTF-8 bytes.
    EXPECT_EQ(testing::readFile(file()), "[\"hello\",\"h\xC3\xA9llo \\\"you\\\"\"]");
    EXPECT_EQ(loadHistory(store->dataRoot()), (Lines{"hello", "h\xC3\xA9llo \"you\""}));
}

// The comparison is made after trimming, so " a " repeats "a". Only the last line counts: once "b"
// stands between, "a" is stored again.
TEST_F(InputHistory, ALineEqualToTheLastIsStoredOnce) {
    addHistory(store->dataRoot(), "a");
    addHistory(store->dataRoot(), " a ");
    addHistory(store->dataRoot(), "b");
    addHistory(store->dataRoot(), "a");
    EXPECT_EQ(loadHistory(store->dataRoot()), (Lines{"a", "b", "a"}));
}

TEST_F(InputHistory, KeepsTheNewestFiveHundred) {
    Lines stored;
    for (int i = 0; i < 500; ++i) stored.push_back("l" + std::to_string(i));
    // The full list is planted directly, so a single addHistory call crosses the limit. With 501
    // lines "l0" goes, "l1" moves to index 0 and "l499" to 498.
    testing::writeFile(file(), toJsonList(stored).dump());
    addHistory(store->dataRoot(), "new");
    Lines now = loadHistory(store->dataRoot());
    ASSERT_EQ(now.size(), 500u);
    EXPECT_EQ(now.front(), "l1");
    EXPECT_EQ(now[498], "l499");
    EXPECT_EQ(now.back(), "new");
}

TEST_F(InputHistory, ADamagedFileReadsAsEmptyAndIsReplacedByTheNextLine) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // Text that is not a JSON list reads as no lines at all, while in a list only the items that
    // are not strings are skipped.
    const Case cases[] = {
        {R"({"a": "b"})", {}},
        {"not json", {}},
        {"", {}},
        {R"(["x", 1, null, "y", ["z"]])", {"x", "y"}},
    };
    for (const auto& c : cases) {
        testing::writeFile(file(), c.text);
        EXPECT_EQ(loadHistory(store->dataRoot()), c.lines) << c.text;
    }
    testing::writeFile(file(), R"({"a": "b"})");
    addHistory(store->dataRoot(), "x");
    EXPECT_EQ(testing::readFile(file()), "[\"x\"]");
}

TEST_F(InputHistory, MakesAMissingDataFolderAndNeverRaises) {
    store.emplace(dir / "new/board");
    EXPECT_TRUE(loadHistory(store->dataRoot()).empty());
    addHistory(store->dataRoot(), "first");
    EXPECT_EQ(testing::readFile(dir / "new/board/.history.json"), "[\"first\"]");

    // A plain file stands where a parent folder would be needed, so the data folder cannot be
    // made. The line is lost, but the caller sees no exception.
    testing::writeFile(dir / "plain", "x");
    store.emplace(dir / "plain/board");
    EXPECT_NO_THROW(addHistory(store->dataRoot(), "lost"));
    store.reset();
    EXPECT_TRUE(loadHistory(store->dataRoot()).empty());
    EXPECT_NO_THROW(addHistory(store->dataRoot(), "lost"));
}

// Redaction rewrites the stored lines, or the bytes of a file that is not a list, and leaves
// a file alone (bytes and layout) when nothing in it changes.
TEST_F(InputHistory, RewritingCleansTheLinesAndWritesOnlyWhatChanged) {
    // Matches a whole line only, while cleanBytes below replaces the word wherever it stands. Its
    // loop ends because "[x]" does not contain the word again.
    auto clean = [](const std::string& line) { return line == "my s3cret" ? std::string("my [x]") : line; };
    auto cleanBytes = [](const std::string& bytes) {
        std::string out = bytes;
        for (auto at = out.find("s3cret"); at != std::string::npos; at = out.find("s3cret")) out.replace(at, 6, "[x]");
        return out;
    };
    struct Case {
        const char* what;
        const char* before;
        const char* after;
    };
    // The layout tells whether a list was written: a changed one comes back compact, an unchanged
    // one keeps its blanks and line break.
    const Case cases[] = {
        {"lines cleaned, other items kept", "[\"hi\", 7, \"my s3cret\"]", "[\"hi\",7,\"my [x]\"]"},
        {"nothing to clean: left as written", "[ \"hi\",\n \"there\" ]", "[ \"hi\",\n \"there\" ]"},
        {"not a list: its bytes cleaned", "[\"cut off s3cret", "[\"cut off [x]"},
        {"not a list, nothing to clean", "{\"a\": 1}", "{\"a\": 1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::writeFile(file(), c.before);
        rewriteHistory(store->dataRoot(), clean, cleanBytes);
        EXPECT_EQ(testing::readFile(file()), c.after);
    }
    // Without a file there is nothing to rewrite, and none is made.
    fs::remove(file());
    rewriteHistory(store->dataRoot(), clean, cleanBytes);
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace history_test
}  // namespace velka
