/*
 * Checks the list of remembered machines kept as JSON in .machines.json in the data folder. The
 * functions under test take the store's data root and work on that file, so the tests write it by
 * hand, call them and compare the exact bytes left behind. Reading is forgiving and skips what it
 * can't use, while a change that can't be written throws and leaves the old list. A manual clock
 * supplies the times, which makes the written text predictable.
 */
#include "machines/known_machines.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace velka {
namespace known_machines_test {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Gives each test its own temporary folder with a store opened on it. The store is optional so
// that a test can call emplace again and move to another data folder.
class KnownMachines : public ::testing::Test {
protected:
    void SetUp() override { store.emplace(folder.str()); }
    std::string listPath() const { return folder / ".machines.json"; }

    TempFolder folder;
    std::optional<Store> store;
    ManualClock clock{*parseIso("2026-01-05T09:00:00.000Z")};
};

TEST_F(KnownMachines, NoFileKnowsNobody) {
    EXPECT_TRUE(knownMachines(store->dataRoot()).empty());
    EXPECT_FALSE(isKnownMachine(store->dataRoot(), "laptop"));
    EXPECT_FALSE(isKnownMachine(store->dataRoot(), ""));
    EXPECT_FALSE(forgetMachine(store->dataRoot(), "laptop"));
    // Neither the lookups nor a forget that finds nothing may create the file.
    EXPECT_FALSE(std::filesystem::exists(listPath()));
}

TEST_F(KnownMachines, RememberedMachinesAreWrittenInOrderAndKeptOnce) {
    EXPECT_TRUE(rememberMachine(store->dataRoot(), "laptop", "Ann's laptop", "darwin", clock));
    // Ninety seconds separate the two entries, so the second is stamped 09:01:30 and the order in
    // the file is the order of adding.
    clock.advance(std::chrono::seconds(90));
    EXPECT_TRUE(rememberMachine(store->dataRoot(), "velka-relay", "velka-relay", "", clock));
    const std::string written =
        "[\n"
        "  {\n"
        "    \"id\": \"laptop\",\n"
        "    \"name\": \"Ann's laptop\",\n"
        "    \"platform\": \"darwin\",\n"
        "    \"at\": \"2026-01-05T09:00:00.000Z\"\n"
        "  },\n"
        "  {\n"
        "    \"id\": \"velka-relay\",\n"
        "    \"name\": \"velka-relay\",\n"
        "    \"platform\": \"\",\n"
        "    \"at\": \"2026-01-05T09:01:30.000Z\"\n"
        "  }\n"
        "]\n";
    EXPECT_EQ(readFile(listPath()), written);

    // Known already: nothing changes, not even the time or the name.
    clock.advance(std::chrono::hours(1));
    EXPECT_FALSE(rememberMachine(store->dataRoot(), "laptop", "Another name", "win32", clock));
    // An empty id is refused with false, as a duplicate is, and the file stays as it was.
    EXPECT_FALSE(rememberMachine(store->dataRoot(), "", "nobody", "", clock));
    EXPECT_EQ(readFile(listPath()), written);

    EXPECT_TRUE(isKnownMachine(store->dataRoot(), "laptop"));
    // Ids match whole and with case: neither a capital letter nor a prefix finds laptop.
    EXPECT_FALSE(isKnownMachine(store->dataRoot(), "Laptop"));
    EXPECT_FALSE(isKnownMachine(store->dataRoot(), "lap"));
    EXPECT_EQ(knownMachines(store->dataRoot()), (std::vector<KnownMachine>{
                                   {"laptop", "Ann's laptop", "darwin", "2026-01-05T09:00:00.000Z"},
                                   {"velka-relay", "velka-relay", "", "2026-01-05T09:01:30.000Z"}}));
}

TEST_F(KnownMachines, ReadingSkipsWhatIsNotAMachine) {
    // The leading bytes are a UTF-8 byte order mark, which must not stop the parse. An entry needs
    // a non-empty string id; other fields that are missing or not strings read as empty, so a
    // survives with three blanks.
    writeFile(listPath(),
              "\xEF\xBB\xBF[5, \"x\", null, {\"id\": \"\"}, {\"id\": 7}, {\"name\": \"no id\"},"
              " {\"id\": \"a\", \"name\": 3, \"platform\": null},"
              " {\"id\": \"b\", \"name\": \"B\", \"platform\": \"linux\", \"at\": \"2025-12-01T10:00:00.000Z\", "
              "\"extra\": 1}]");
    const std::vector<KnownMachine> expected{{"a", "", "", ""},
                                             {"b", "B", "linux", "2025-12-01T10:00:00.000Z"}};
    EXPECT_EQ(knownMachines(store->dataRoot()), expected);
    // The numeric id 7 was skipped, not turned into text.
    EXPECT_FALSE(isKnownMachine(store->dataRoot(), "7"));

    // The next write keeps only the entries that were listed.
    EXPECT_TRUE(rememberMachine(store->dataRoot(), "c", "C", "win32", clock));
    // The rewrite drops the skipped entries and the unknown extra field for good, and a gets its
    // blank fields written out.
    EXPECT_EQ(readFile(listPath()),
              "[\n"
              "  {\n    \"id\": \"a\",\n    \"name\": \"\",\n    \"platform\": \"\",\n    \"at\": \"\"\n  },\n"
              "  {\n    \"id\": \"b\",\n    \"name\": \"B\",\n    \"platform\": \"linux\",\n"
              "    \"at\": \"2025-12-01T10:00:00.000Z\"\n  },\n"
              "  {\n    \"id\": \"c\",\n    \"name\": \"C\",\n    \"platform\": \"win32\",\n"
              "    \"at\": \"2026-01-05T09:00:00.000Z\"\n  }\n"
              "]\n");
}

TEST_F(KnownMachines, UnreadableFilesReadAsAnEmptyList) {
    // Covers empty text, broken or cut-off JSON, valid JSON that isn't an array, and bytes that
    // aren't UTF-8. None of them may throw.
    for (const char* content : {"", "not json", "{\"id\": \"a\"}", "\"a\"", "[1, 2", "\xFF\xFE"}) {
        SCOPED_TRACE(content);
        writeFile(listPath(), content);
        EXPECT_TRUE(knownMachines(store->dataRoot()).empty());
        EXPECT_FALSE(isKnownMachine(store->dataRoot(), "a"));
    }
    // An object in place of the list is replaced by a list of one.
    writeFile(listPath(), "{\"id\": \"a\"}");
    EXPECT_TRUE(rememberMachine(store->dataRoot(), "a", "A", "", clock));
    EXPECT_EQ(knownMachines(store->dataRoot()), (std::vector<KnownMachine>{{"a", "A", "", "2026-01-05T09:00:00.000Z"}}));
}

TEST_F(KnownMachines, ForgettingRemovesEveryEntryOfThatId) {
    // Written by another program: the same id twice, in the compact form.
    const std::string compact =
        "[{\"id\":\"a\",\"name\":\"A\"},{\"id\":\"b\",\"name\":\"B\"},{\"id\":\"a\",\"name\":\"A again\"}]";
    writeFile(listPath(), compact);
    EXPECT_FALSE(forgetMachine(store->dataRoot(), "c"));
    EXPECT_FALSE(forgetMachine(store->dataRoot(), ""));
    EXPECT_EQ(readFile(listPath()), compact);  // untouched, not even rewritten

    // One call removes both entries with the id a, leaving b alone.
    EXPECT_TRUE(forgetMachine(store->dataRoot(), "a"));
    EXPECT_EQ(knownMachines(store->dataRoot()), (std::vector<KnownMachine>{{"b", "B", "", ""}}));
    EXPECT_TRUE(forgetMachine(store->dataRoot(), "b"));
    EXPECT_TRUE(knownMachines(store->dataRoot()).empty());
    // The last removal leaves an empty array in the file rather than deleting it.
    EXPECT_EQ(readFile(listPath()), "[]\n");
}

TEST_F(KnownMachines, MissingDataFolderIsMade) {
    // Neither new nor board exists below the temporary folder, so remembering has to make both
    // levels.
    store.emplace(folder / "new/board");
    EXPECT_TRUE(rememberMachine(store->dataRoot(), "a", "A", "", clock));
    EXPECT_TRUE(isKnownMachine(store->dataRoot(), "a"));
}

TEST_F(KnownMachines, AFolderThatCannotBeWrittenFailsTheChange) {
    // A regular file where a parent folder should be: no account can write below it.
    writeFile(folder / "plain", "x");
    store.emplace(folder / "plain/board");
    // Reading under an impossible path is the same as having no file; it is the change that
    // reports the failure.
    EXPECT_TRUE(knownMachines(store->dataRoot()).empty());
    EXPECT_THROW(rememberMachine(store->dataRoot(), "a", "A", "", clock), std::exception);

    // A write that cannot happen leaves the list as it was on disk.
    store.emplace(folder.str());
    const std::string compact = "[{\"id\":\"a\"},{\"id\":\"b\"}]";
    writeFile(listPath(), compact);
    // A folder now occupies the temporary name the write uses, the list path plus the process id
    // and .tmp. The write fails there, before the real list is replaced.
    std::filesystem::create_directories(listPath() + "." + std::to_string(::getpid()) + ".tmp");
    EXPECT_THROW(forgetMachine(store->dataRoot(), "a"), std::exception);
    EXPECT_EQ(readFile(listPath()), compact);
    EXPECT_TRUE(isKnownMachine(store->dataRoot(), "a"));
}

}  // namespace known_machines_test
}  // namespace velka
