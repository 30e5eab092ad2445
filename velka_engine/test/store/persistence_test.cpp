/*
 * Checks how a board is stored in a data folder and read back: a core velka.json, one file per
 * task, and folders for plug-ins, skills and bots. Most tests run on a fixture that owns a
 * temporary folder and a store opened on it. They write a Config or plant raw files, call one
 * persistence function, then look at the names and bytes on disk, the records read back and the
 * warnings given. A store goes through persistence::ready before it is read or written. The
 * warning sink is state outside the fixture, so it is swapped in for a test and put back
 * afterwards. One test starts this same executable again to read the board from a second process.
 */
#include "store/persistence.hpp"
#include "store/board_store.hpp"

#include "child_process.hpp"
#include "store/data_root.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace velka {
namespace persistence_test {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// A data folder of its own, made ready for the store, with the warnings collected.
class BoardFolder : public ::testing::Test {
protected:
    // The store needs the folder's path, so it is made here and not in a constructor. The sink
    // goes in after ready, so the list holds only warnings given by the test's own calls.
    void SetUp() override {
        store.emplace(folder.str());
        persistence::ready(*store);
        _previousWarn = setWarnSink([this](std::string_view line) { warnings.emplace_back(line); });
    }
    // The sink captures this fixture's address. It must be replaced before the fixture is
    // destroyed, or a later warning would write into a dead object.
    void TearDown() override { setWarnSink(_previousWarn); }

    std::string path(const std::string& relative) const { return folder / relative; }
    bool exists(const std::string& relative) const { return fs::exists(path(relative)); }
    Json readJsonFile(const std::string& relative) const { return Json::parse(readFile(path(relative))); }
    // Gives every name under tasks, including hidden and set-aside files, so a comparison also
    // catches files that should not be there. A directory iterator has no fixed order, hence the
    // sort by bytes: a leading dot comes before letters. It throws if the tasks folder is missing.
    std::vector<std::string> taskFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path("tasks"))) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared before the store, so it is destroyed after it and the store never outlives its
    // folder.
    TempFolder folder;
    std::optional<Store> store;
    // Filled by the sink in the order the warnings are given. Tests clear it where they want to
    // count only what the next call says.
    std::vector<std::string> warnings;

private:
    // What setWarnSink returned in SetUp, held so that TearDown can restore it.
    LineSink _previousWarn;
};

// Sets only the three fields that matter for naming and ordering files. The rest keep the defaults
// of TaskRecord, which a round trip through a file must give back.
TaskRecord task(std::string id, std::string number, std::string title = "") {
    return TaskRecord{.id = std::move(id), .number = std::move(number), .title = std::move(title)};
}

std::vector<std::string> idsOf(const std::vector<TaskRecord>& tasks) {
    std::vector<std::string> ids;
    for (const auto& t : tasks) ids.push_back(t.id);
    return ids;
}

// ---- a new data folder ----

TEST_F(BoardFolder, SeededBoardIsWrittenWholeWithVersionFiveAndEveryFolder) {
    // SetUp has already called ready, so this also shows that making a folder ready does not
    // create the core file.
    ASSERT_FALSE(persistence::configExists(*store));
    persistence::writeAll(*store, persistence::seedConfig());
    ASSERT_TRUE(persistence::configExists(*store));

    Json core = readJsonFile("velka.json");
    std::vector<std::string> keys;
    // The expected keys are not in alphabetical order, so this pins the order in which they are
    // written. Tasks, plug-ins and skills are absent because they live in files of their own.
    for (auto it = core.begin(); it != core.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "columns", "bots", "providers", "categories"}));
    EXPECT_EQ(core["version"], 5);
    EXPECT_EQ(core["providers"], Json::array());
    EXPECT_EQ(core["categories"], Json::parse(R"([{"id":"work","name":"Work"},{"id":"personal","name":"Personal"}])"));
    std::vector<std::string> columns;
    for (const auto& c : core["columns"]) columns.push_back(c["categoryId"].get<std::string>() + "/" + c["id"].get<std::string>());
    // Work has five columns and personal four, as personal has no review column. That makes the
    // nine columns that the test with a second process counts.
    EXPECT_EQ(columns, (std::vector<std::string>{"work/backlog", "work/todo", "work/progress", "work/review", "work/done",
                                                 "personal/backlog", "personal/todo", "personal/progress",
                                                 "personal/done"}));
    const std::vector<std::string> botIds = {"velka", "devin", "tina", "sage", "cora",
                                             "fern",  "hugo",  "cleo", "greta"};
    // Must stop the test when the count is wrong, since the loop below indexes both lists by the
    // same number.
    ASSERT_EQ(core["bots"].size(), botIds.size());
    for (std::size_t i = 0; i < botIds.size(); ++i) {
        EXPECT_EQ(core["bots"][i]["id"], botIds[i]);
        EXPECT_TRUE(fs::is_directory(path("bots/" + botIds[i]))) << botIds[i];
    }
    // These folders must exist even though the seeded board has nothing to put in them, so later
    // code can list them without a check.
    for (const char* folderName : {"tasks", "plugins", "skills", "scripts", "recordings"}) {
        EXPECT_TRUE(fs::is_directory(path(folderName))) << folderName;
        EXPECT_TRUE(fs::is_empty(path(folderName))) << folderName;
    }
    EXPECT_TRUE(fs::is_directory(layout::reposRoot(store->dataRoot())));
    // The file form: two spaces per level and a final line break.
    std::string text = readFile(path("velka.json"));
    // The 18 characters are the brace and its line break (2), two spaces (2), the quoted key (9),
    // colon and space (2), the digit and comma (2) and the last line break (1).
    EXPECT_EQ(text.substr(0, 18), "{\n  \"version\": 5,\n");
    EXPECT_EQ(text.back(), '\n');

    // Reading the folder back must give a Config equal to the one written, so nothing in the
    // seeded board is lost or changed by the file form.
    EXPECT_EQ(persistence::assemble(*store), persistence::seedConfig());
}

// Run as a child with the folder in this variable, the test only reads the board and prints
// it; the parent seeds the folder and compares.
constexpr const char* kReadBoardVariable = "VELKA_TEST_READ_BOARD";

TEST(BoardOnDisk, AnotherProcessReadsTheSameBoard) {
    // One body plays both parts. With the variable set it is the child: it prints the board and
    // returns before it reaches the code that starts a child, which would otherwise start another
    // without end.
    if (const char* dir = std::getenv(kReadBoardVariable)) {
        Store store{std::string(dir)};
        persistence::ready(store);
        // The marker lets the parent find this line among the test framework's own output. The
        // compact form has no line breaks, so the board ends where the line does.
        std::cout << "BOARD " << dumpCompact(persistence::assemble(store).toJson()) << "\n";
        return;
    }
    TempFolder folder;
    Store store(folder.str());
    persistence::ready(store);
    Config seeded = persistence::seedConfig();
    persistence::writeAll(store, seeded);

    // The filter makes the child run this one test only, and the variable hands it the folder. The
    // parent has finished writing by now, so the two never touch the files at the same time.
    auto result = testing::runChild(platform::executablePath(),
                                    {"--gtest_filter=BoardOnDisk.AnotherProcessReadsTheSameBoard"},
                                    {{kReadBoardVariable, folder.str()}, {"TZ", "Europe/London"}});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    auto start = result.out.find("BOARD ");
    ASSERT_NE(start, std::string::npos) << result.out;
    // The marker is 6 characters long, so the board starts at start + 6 and runs up to the line
    // break. With the marker at 10 and the line break at 30, that is 14 characters from position
    // 16.
    Json board = Json::parse(result.out.substr(start + 6, result.out.find('\n', start) - start - 6));

    EXPECT_EQ(board["version"], 5);
    EXPECT_EQ(board["categories"].size(), 2u);
    EXPECT_EQ(board["columns"].size(), 9u);
    EXPECT_EQ(board["bots"].size(), 9u);
    EXPECT_EQ(board["bots"][0]["id"], "velka");
    EXPECT_EQ(board["tasks"], Json::array());
    // The checks above name the part that differs; this one compares the whole board with what the
    // parent wrote.
    EXPECT_EQ(board, seeded.toJson());
}

// ---- the core file ----

TEST_F(BoardFolder, MissingCoreFileGivesTheEmptyBoard) {
    // A missing file is the normal state of a new folder, so it gives a default Config without a
    // warning, unlike a file that exists but cannot be used.
    Config config = persistence::readCore(*store);
    EXPECT_EQ(config, Config{});
    EXPECT_TRUE(warnings.empty());
}

TEST_F(BoardFolder, UnreadableCoreFileIsSetAsideAndTheCoreStartsEmpty) {
    struct Case {
        const char* content;
        const char* reason;
    };
    // The first text is valid JSON of the wrong kind, so its reason is fixed. The second is cut
    // short and its reason comes from parsing, so a null reason limits the check to the start and
    // end of the warning.
    const Case cases[] = {
        {"[1, 2, 3]", "not a JSON object"},
        {"{\"version\": 5,", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        warnings.clear();
        // Removes the copy left by the previous case, so the bytes compared below can only come
        // from this one. In the first case there is nothing to remove, which fs::remove accepts.
        fs::remove(path("velka.json.invalid"));
        writeFile(path("velka.json"), c.content);
        Config config = persistence::readCore(*store);
        EXPECT_EQ(config, Config{});
        // The bad file must be gone from its own name and its bytes kept under the new one, so the
        // person can still repair the content by hand.
        EXPECT_FALSE(exists("velka.json"));
        EXPECT_EQ(readFile(path("velka.json.invalid")), c.content);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("velka.json was invalid (")) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("); kept a copy alongside it")) << warnings[0];
        if (c.reason) {
            EXPECT_EQ(warnings[0], std::string("velka.json was invalid (") + c.reason + "); kept a copy alongside it");
        }
    }
    // The next write of the core makes a fresh file.
    persistence::writeCore(*store, persistence::seedConfig());
    // The last case left no velka.json behind, so the nine bots can only come from the file just
    // written.
    EXPECT_EQ(persistence::readCore(*store).bots.size(), 9u);
}

TEST_F(BoardFolder, CoreFileFieldsOfTheWrongTypeReadAsMissing) {
    // The text is a valid object, so the damage is handled field by field: a wrong userName,
    // columns or categories reads as missing, and the bot loses its name but keeps its valid id.
    // The file is not set aside and no warning is given.
    writeFile(path("velka.json"), R"({"version": 5, "userName": 7, "columns": "x",
        "bots": [{"id": "velka", "name": 1}], "categories": {"id": "work"}})");
    Config config = persistence::readCore(*store);
    EXPECT_EQ(config.userName, std::nullopt);
    EXPECT_TRUE(config.columns.empty());
    ASSERT_EQ(config.bots.size(), 1u);
    EXPECT_EQ(config.bots[0], (StoredBot{.id = "velka"}));
    EXPECT_EQ(config.categories, std::nullopt);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(BoardFolder, CoreFileKeepsThePersonsDetailsRolesAndCategoriesAcrossAWrite) {
    // Starts from the seeded board and adds the optional details on top, so the final comparison
    // covers both together.
    Config config = persistence::seedConfig();
    config.userName = "Ann";
    config.userAvatar = "user/avatar.png";
    config.userLastName = "Lee";
    config.userEmail = "ann@example.com";
    config.providers = {ProviderRecord{.id = "openai", .baseUrl = "", .credentialRef = "provider.openai"}};
    config.roles = std::vector<StoredRole>{StoredRole{.id = "chef", .name = "Chef", .categoryId = "personal"}};
    persistence::writeCore(*store, config);
    EXPECT_EQ(persistence::readCore(*store), config);
}

// ---- task files ----

TEST(TaskFileNames, NamesComeFromTheNumberOrTheIdAndCollisionsTakeTheId) {
    struct Case {
        std::vector<TaskRecord> tasks;
        std::vector<std::string> names;
    };
    // Names are given in board order, so an earlier task wins a contested name. A task tries its
    // number, then a name from its id, then the number's name with the id added. With t7 and t105
    // both on TASK-105, the second finds task-105.json taken both ways and becomes
    // task-105.t105.json. In the sixth board t8 falls back to task-8.json, so t8x, whose number is
    // TASK-8, must make do with task-8.t8x.json. Characters such as a slash, a space or a question
    // mark become underscores.
    const Case cases[] = {
        {{task("t1", "TASK-1")}, {"task-1.json"}},
        {{task("t42", "")}, {"task-42.json"}},
        {{task("inbox", "")}, {"task-inbox.json"}},
        {{task("t7", "TASK-105"), task("t105", "TASK-105")}, {"task-105.json", "task-105.t105.json"}},
        {{task("t7", "TASK-105"), task("t106", "TASK-105")}, {"task-105.json", "task-106.json"}},
        {{task("t7", "TASK-105"), task("t8", "TASK-105"), task("t8x", "TASK-8")},
         {"task-105.json", "task-8.json", "task-8.t8x.json"}},
        {{task("a/b", "x"), task("a b", "x"), task("a?b", "x")}, {"task-x.json", "task-a_b.json", "task-x.a_b.json"}},
    };
    for (const auto& c : cases) {
        // Only the names are worked out here; no file is written. The quiet mode is passed because
        // these boards collide on purpose.
        EXPECT_EQ(persistence::taskFileNamesInPass(c.tasks, persistence::CollisionWarning::quiet), c.names)
            << c.names.back();
    }
}

TEST_F(BoardFolder, TwoTasksSharingANumberAreBothWrittenWithAWarning) {
    Config config;
    // The id t105 leads to the same name as the number, so the second task gets the long form with
    // its id. An id such as t106 would have given task-106.json instead.
    config.tasks = {task("t7", "TASK-105", "first"), task("t105", "TASK-105", "second")};
    persistence::writeTasks(*store, config);
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-105.json", "task-105.t105.json"}));
    EXPECT_EQ(readJsonFile("tasks/task-105.json")["title"], "first");
    EXPECT_EQ(readJsonFile("tasks/task-105.t105.json")["title"], "second");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "two tasks share the number TASK-105; keeping the second as task-105.t105.json"}));
    // Both tasks have the number 105, so the number alone cannot order them. The expected order is
    // that of the file names, where task-105.json precedes task-105.t105.json.
    EXPECT_EQ(idsOf(persistence::readTasks(*store)), (std::vector<std::string>{"t7", "t105"}));
}

TEST_F(BoardFolder, TasksAreReadInTheOrderOfTheirNumbers) {
    Config config;
    // TASK-0007 must read as 7 and come first, and 9 must come before 10 although the file names
    // sort the other way. The number with twenty nines is above the 64-bit limit of about 1.8
    // times 10 to the 19th.
    config.tasks = {task("tx", "none"), task("t10", "TASK-10"), task("tbig", "TASK-99999999999999999999"),
                    task("t9", "TASK-9"), task("t0", "TASK-0007")};
    persistence::writeTasks(*store, config);
    // Listed by name (task-0007, task-10, task-9, task-9999..., task-none), read by number; a
    // number without digits, or with more than a 64-bit integer holds, sorts last.
    auto ids = idsOf(persistence::readTasks(*store));
    // The iterators below step three places into the list, which is only valid when it is long
    // enough, so a wrong size has to end the test here.
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3), (std::vector<std::string>{"t0", "t9", "t10"}));
    // The two tasks without a usable number only have to come after the others. Sorting them here
    // keeps the test from fixing an order between them.
    std::sort(ids.begin() + 3, ids.end());
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 3, ids.end()), (std::vector<std::string>{"tbig", "tx"}));
}

TEST_F(BoardFolder, UnreadableTaskFilesAreSetAsideAndTheOthersStillLoad) {
    // Only task-1 is usable. Tasks 2 to 5 each fail in their own way: broken JSON, a list, no id,
    // and an id that is a number. The text file and the hidden file are not taken for task files,
    // so the broken hidden one is neither renamed nor warned about.
    writeFile(path("tasks/task-1.json"), R"({"id":"t1","number":"TASK-1"})");
    writeFile(path("tasks/task-2.json"), "{not json");
    writeFile(path("tasks/task-3.json"), R"(["a list"])");
    writeFile(path("tasks/task-4.json"), R"({"number":"TASK-4","title":"no id"})");
    writeFile(path("tasks/task-5.json"), R"({"id":5,"number":"TASK-5"})");
    writeFile(path("tasks/notes.txt"), "not a task");
    writeFile(path("tasks/.hidden.json"), "{broken");

    auto tasks = persistence::readTasks(*store);
    EXPECT_EQ(idsOf(tasks), (std::vector<std::string>{"t1"}));
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{".hidden.json", "notes.txt", "task-1.json", "task-2.json.invalid",
                                                     "task-3.json.invalid", "task-4.json.invalid",
                                                     "task-5.json.invalid"}));
    // One warning per set-aside file, in the order of the file names. The size is asserted first
    // because the lines below index the list.
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_TRUE(warnings[0].starts_with("task-2.json was invalid (")) << warnings[0];
    EXPECT_EQ(warnings[1], "task-3.json was invalid (not a JSON object); kept a copy alongside it");
    EXPECT_EQ(warnings[2], "task-4.json was invalid (it has no task id); kept a copy alongside it");
    EXPECT_EQ(warnings[3], "task-5.json was invalid (it has no task id); kept a copy alongside it");

    // Writing the board's tasks leaves every set-aside copy alone.
    Config config;
    // The board now holds only t1. The write deletes files of tasks no longer on the board, so
    // this shows that the .invalid names do not count as such files.
    config.tasks = tasks;
    persistence::writeTasks(*store, config);
    EXPECT_EQ(readFile(path("tasks/task-4.json.invalid")), R"({"number":"TASK-4","title":"no id"})");
    EXPECT_TRUE(exists("tasks/task-5.json.invalid"));
}

TEST_F(BoardFolder, WritingTheTasksDeletesOnlyFilesOfTasksNoLongerOnTheBoard) {
    Config config;
    config.tasks = {task("t1", "TASK-1"), task("t2", "TASK-2")};
    persistence::writeTasks(*store, config);
    // Three files that resemble the folder's own but are not live task files: another extension, a
    // hidden name and a name ending in .removed. The next write must pass over them.
    writeFile(path("tasks/readme.txt"), "kept");
    writeFile(path("tasks/.draft.json"), "kept");
    writeFile(path("tasks/task-3.json.removed"), "kept");

    config.tasks = {task("t2", "TASK-2", "still here")};
    persistence::writeTasks(*store, config);
    // Only task-1.json is gone, because t1 left the board. The file of t2 stays under its name and
    // takes the new title.
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{".draft.json", "readme.txt", "task-2.json", "task-3.json.removed"}));
    EXPECT_EQ(readJsonFile("tasks/task-2.json")["title"], "still here");
}

TEST_F(BoardFolder, TaskFileRoundTripKeepsEveryFieldAndDropsEmptyOptionalTexts) {
    TaskRecord full{.id = "t3", .number = "TASK-3", .categoryId = "work", .title = "T", .testingRequired = false,
                    .botId = "devin", .columnId = "todo"};
    full.secretRefs = TextMap{{"KEY", "task.t3.KEY"}};
    full.comments = {StoredComment{.id = "c", .author = "Ann", .text = "hello"}};
    // Holds a part with a made-up name, which must survive the round trip as it stands, not be cut
    // down to known fields.
    full.recurrence = Json::parse(R"({"enabled":true,"unknownPart":[1,"two"]})");
    full.lastRunAt = "2026-01-05T09:00:00.000Z";
    full.model = "opus";
    Config config;
    config.tasks = {full};
    persistence::writeTasks(*store, config);
    EXPECT_EQ(persistence::readTasks(*store), config.tasks);

    // A file with the bare minimum. Once read and written again, the empty watch is left out,
    // while the missing column and testing flag are filled in with their defaults.
    writeFile(path("tasks/task-3.json"), R"({"id":"t3","number":"TASK-3","watch":""})");
    config.tasks = persistence::readTasks(*store);
    persistence::writeTasks(*store, config);
    Json written = readJsonFile("tasks/task-3.json");
    EXPECT_FALSE(written.contains("watch"));
    EXPECT_EQ(written["columnId"], "backlog");
    EXPECT_EQ(written["testingRequired"], true);
}

// Boards drawn from a few numbers and ids that contest each other's names: every task written
// alone lands exactly where a whole write of the board puts it.
TEST_F(BoardFolder, OneTaskWrittenAloneTakesTheNameOfAWholeWrite) {
    // Several of these differ as text yet compete for the same file names, such as TASK-1, T1 and
    // TASK-01, and the ids below add more contests through the fallback to the id.
    const std::vector<std::string> numbers = {"TASK-1", "TASK-2", "T1", "", "none", "2b", "TASK-01"};
    const std::vector<std::string> ids = {"t1", "t2", "1", "2", "x", "none", "t01", "y1", "1.t1"};
    // The fixed seed keeps the boards the same from run to run with the same standard library, so
    // a failing round can be repeated.
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> pool = ids;
        std::shuffle(pool.begin(), pool.end(), random);
        // Gives 1 to 6 tasks, fewer than the nine ids. Taking them from the front of a shuffled
        // copy keeps ids unique within a board, while numbers are drawn freely and may repeat.
        const std::size_t size = 1 + random() % 6;
        std::vector<TaskRecord> board;
        for (std::size_t i = 0; i < size; ++i) board.push_back(task(pool[i], numbers[random() % numbers.size()]));
        const auto names = persistence::taskFileNamesInPass(board, persistence::CollisionWarning::quiet);
        for (std::size_t i = 0; i < board.size(); ++i) {
            // Clears the folder so that the listing shows only the file of this one write. It also
            // means that writeTask has to make the tasks folder again itself.
            fs::remove_all(path("tasks"));
            persistence::writeTask(*store, board[i], board);
            ASSERT_EQ(taskFiles(), std::vector<std::string>{names[i]}) << "task " << i << " of round " << round;
        }
    }
}

// A single task written alone goes under the name a whole write would give it, never over the
// file of another task that shares its number.
TEST_F(BoardFolder, WritingOneTaskNeverOverwritesAnotherTasksFile) {
    std::vector<TaskRecord> board = {task("t7", "TASK-105", "first"), task("t105", "TASK-105", "second")};
    Config config;
    config.tasks = board;
    persistence::writeTasks(*store, config);
    // The whole write has just warned about the shared number. Clearing the list makes the check
    // below count only the warning given by writeTask.
    warnings.clear();

    board[1].title = "second, changed";
    // The whole board is passed along with the task, because the name depends on which tasks come
    // earlier. From its own record alone, t105 would seem entitled to task-105.json, the file of
    // the first task.
    persistence::writeTask(*store, board[1], board);
    EXPECT_EQ(readJsonFile("tasks/task-105.json")["title"], "first");
    EXPECT_EQ(readJsonFile("tasks/task-105.t105.json")["title"], "second, changed");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "two tasks share the number TASK-105; keeping the second as task-105.t105.json"}));

    // A new task that takes a number already in use is written beside it.
    TaskRecord third = task("t200", "TASK-105", "third");
    board.push_back(third);
    // The board must already contain the task, which is why it is added first. TASK-105 is taken,
    // so t200 falls back to its id and lands in task-200.json, and the two older files stay as
    // they were.
    persistence::rewriteTask(*store, third, board);
    EXPECT_EQ(readJsonFile("tasks/task-105.json")["title"], "first");
    EXPECT_EQ(readJsonFile("tasks/task-200.json")["title"], "third");
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-105.json", "task-105.t105.json", "task-200.json"}));
}

TEST_F(BoardFolder, RewritingATaskRemovesItsOldFileButNeverAnotherTasksFile) {
    std::vector<TaskRecord> board = {task("t1", "TASK-1"), task("t2", "TASK-2")};
    Config config;
    config.tasks = board;
    persistence::writeTasks(*store, config);

    // Renumbered: the old file goes.
    board[1].number = "TASK-20";
    // The call gets only the task in its new state, with the board already changed to match. The
    // old number is not passed, yet task-2.json has to be found and removed.
    persistence::rewriteTask(*store, board[1], board);
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-1.json", "task-20.json"}));

    // Same name before and after: one file, rewritten.
    board[1].title = "retitled";
    // The old and new names are equal here, so removing the old file must not take away the one
    // just written.
    persistence::rewriteTask(*store, board[1], board);
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-1.json", "task-20.json"}));
    EXPECT_EQ(readJsonFile("tasks/task-20.json")["title"], "retitled");

    // The old name now holds another task's file: that file stays.
    writeFile(path("tasks/task-1.json"), R"({"id":"t3","number":"TASK-1","title":"other"})");
    board.push_back(task("t3", "TASK-1", "other"));
    board[0].number = "TASK-10";
    // The file t1 used to have now holds id t3, which the board also places there. Removing it
    // merely because t1 once had that name would lose t3, so t1 gains task-10.json and task-1.json
    // stays.
    persistence::rewriteTask(*store, board[0], board);
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-1.json", "task-10.json", "task-20.json"}));
    EXPECT_EQ(readJsonFile("tasks/task-1.json")["id"], "t3");
    EXPECT_EQ(readJsonFile("tasks/task-10.json")["id"], "t1");
}

TEST_F(BoardFolder, RenumberingATaskThatSharedANumberLeavesNoStaleCopy) {
    std::vector<TaskRecord> board = {task("t1", "TASK-1", "one"), task("t3", "TASK-1", "three")};
    Config config;
    config.tasks = board;
    persistence::writeTasks(*store, config);
    // The second task could not have task-1.json, so it was written under the name from its id,
    // t3.
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-1.json", "task-3.json"}));

    // The first gives up the shared number; its old file must not stay behind as a second
    // copy of it, and the other task, now alone with its number, takes the plain name.
    board[0].number = "TASK-10";
    // One call changes the files of two tasks: t1 moves to task-10.json, and t3 moves from
    // task-3.json to the freed task-1.json. Leaving either old file would make a task appear twice
    // at the next read.
    persistence::rewriteTask(*store, board[0], board);
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-1.json", "task-10.json"}));
    EXPECT_EQ(readJsonFile("tasks/task-1.json")["title"], "three");
    // Each id appears once, and the order follows the numbers 1 and 10, not the order on the
    // board.
    EXPECT_EQ(idsOf(persistence::readTasks(*store)), (std::vector<std::string>{"t3", "t1"}));
}

TEST_F(BoardFolder, DeletingATaskFileRemovesOnlyTheFileThatHoldsThatTask) {
    std::vector<TaskRecord> board = {task("t7", "TASK-105", "first"), task("t105", "TASK-105", "second"),
                                     task("t9", "TASK-9")};
    Config config;
    config.tasks = board;
    persistence::writeTasks(*store, config);

    // Copied before the erase, since deleteTaskFile needs the record of the removed task together
    // with the board as it is without it.
    const TaskRecord second = board[1];
    board.erase(board.begin() + 1);
    // The removed task shares TASK-105 with one that stays. Deleting by the plain name of the
    // number would hit the first task's file, so only task-105.t105.json may go.
    persistence::deleteTaskFile(*store, second, board);
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-105.json", "task-9.json"}));
    EXPECT_EQ(readJsonFile("tasks/task-105.json")["title"], "first");

    const TaskRecord ninth = board[1];
    board.pop_back();
    persistence::deleteTaskFile(*store, ninth, board);
    persistence::deleteTaskFile(*store, task("t404", "TASK-404"), board);  // no file: nothing happens
    EXPECT_EQ(taskFiles(), (std::vector<std::string>{"task-105.json"}));
}

// ---- plug-ins ----

TEST_F(BoardFolder, PluginsReadLenientlyWithTheFolderNameAsFallback) {
    // The file has neither id nor name, so both are taken from the folder name, mail. Of the other
    // entries, two are broken, one has no server.json, one is a plain file and one is a hidden
    // folder; only the broken two cause a warning.
    writeFile(path("plugins/mail/server.json"), R"({"transport":"http","url":"http://m","envRefs":{"K":"mcp.mail.K"}})");
    writeFile(path("plugins/broken/server.json"), "{oops");
    writeFile(path("plugins/listed/server.json"), "[]");
    writeFile(path("plugins/empty/readme.txt"), "no server here");
    writeFile(path("plugins/requirements.txt"), "requests\n");
    writeFile(path("plugins/.venv/server.json"), "{}");

    auto plugins = persistence::readPlugins(*store);
    EXPECT_EQ(plugins, (std::vector<PluginRecord>{{.id = "mail", .name = "mail", .transport = "http", .url = "http://m",
                                                   .envRefs = {{"K", "mcp.mail.K"}}}}));
    EXPECT_TRUE(exists("plugins/broken/server.json.invalid"));
    EXPECT_FALSE(exists("plugins/broken/server.json"));
    EXPECT_TRUE(exists("plugins/listed/server.json.invalid"));
    // The warnings come in folder order, broken before listed. They name only server.json, not the
    // folder it was in.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].starts_with("server.json was invalid (")) << warnings[0];
    EXPECT_EQ(warnings[1], "server.json was invalid (not a JSON object); kept a copy alongside it");
}

TEST_F(BoardFolder, WritingPluginsWarnsAboutModuleNamesAndSetsAsideFoldersNoLongerOnTheBoard) {
    // The folder name has a space, which the writer replaces by an underscore. The plug-in will
    // therefore be written to a different folder from the one it was read from.
    writeFile(path("plugins/hand made/server.json"), R"({"id":"hand made","command":"run"})");
    writeFile(path("plugins/notes/readme.txt"), "not a plug-in folder");
    writeFile(path("plugins/broken/server.json.invalid"), "{oops");

    Config config;
    config.plugins = persistence::readPlugins(*store);
    config.plugins.push_back(PluginRecord{.id = "bot-logs", .name = "Logs"});
    config.plugins.push_back(PluginRecord{.id = "postmark", .name = "Postmark"});
    persistence::writePlugin(*store, config);

    // The warning does not stop the write: bot-logs still gets its folder below. The plug-in with
    // a space in its id is written to hand_made and gets no warning.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "plugin id bot-logs is not a Python module name; a generated server under it could "
                            "not be imported by its tests"}));
    EXPECT_EQ(readJsonFile("plugins/hand_made/server.json")["id"], "hand made");
    // After the write, the plug-in lives in hand_made, so the old folder matches nothing on the
    // board. It is renamed, not deleted, and keeps its files.
    EXPECT_TRUE(exists("plugins/hand made.removed/server.json"));
    EXPECT_TRUE(exists("plugins/bot-logs/server.json"));
    EXPECT_TRUE(exists("plugins/postmark/server.json"));
    // A folder without a live server.json is not treated as a plug-in that left the board, so it
    // keeps its name. That covers both the plain notes and the folder with only a set-aside copy.
    EXPECT_TRUE(exists("plugins/notes/readme.txt"));
    EXPECT_TRUE(exists("plugins/broken/server.json.invalid"));

    // Read back in the order of the folder names.
    EXPECT_EQ(persistence::readPlugins(*store),
              (std::vector<PluginRecord>{config.plugins[1], config.plugins[0], config.plugins[2]}));
    EXPECT_EQ(config.plugins[0], (PluginRecord{.id = "hand made", .name = "hand made", .command = "run"}));
}

// ---- skills ----

TEST(SkillFile, IsWrittenWithFrontMatterAndTheTrimmedBody) {
    // The body has blank lines and spaces at both ends. The writer trims them and ends the file
    // with exactly one line break, leaving the text between untouched.
    StoredSkill skill{.id = "deploy", .name = "Deploy", .description = "Ship it", .when = {"release", "hotfix"},
                      .body = "\n  1. Build\n2. Ship  \n\n"};
    EXPECT_EQ(persistence::skillFileText(skill),
              "---\nname: Deploy\ndescription: Ship it\nwhen: release, hotfix\n---\n\n1. Build\n2. Ship\n");
    StoredSkill plain{.id = "p", .name = "P", .description = "", .body = ""};
    // With no when entries their line is left out, but an empty description keeps its line. The
    // empty body still leaves the blank separating line and the final line break.
    EXPECT_EQ(persistence::skillFileText(plain), "---\nname: P\ndescription: \n---\n\n\n");
}

TEST(SkillFile, ReadsBackWithTheFolderNameAndCleanWhenEntries) {
    struct Case {
        const char* text;
        StoredSkill expected;
    };
    // The id comes from the folder name in every case, and so does the name when it is empty or
    // there is no front matter. In the third case the text "one,, two ,  three," gives three
    // entries: spaces are trimmed and empty entries dropped. The last case has Windows line
    // endings and quoted values, whose quotes are removed.
    const Case cases[] = {
        {"---\nname: Deploy\ndescription: Ship it\nwhen: a, b\n---\n\nBody\n",
         {.id = "dir", .name = "Deploy", .description = "Ship it", .when = {"a", "b"}, .body = "Body"}},
        {"---\nname:\ndescription: d\n---\nBody", {.id = "dir", .name = "dir", .description = "d", .body = "Body"}},
        {"---\nname: N\nwhen: one,, two ,  three,\n---\n", {.id = "dir", .name = "N", .when = {"one", "two", "three"}}},
        {"No front matter at all\n", {.id = "dir", .name = "dir", .body = "No front matter at all"}},
        {"---\r\nname: 'Quoted'\r\ndescription: \"d\"\r\n---\r\n\r\nB\r\n", {.id = "dir", .name = "Quoted", .description = "d", .body = "B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(persistence::skillFromFile("dir", c.text), c.expected) << c.text;
}

TEST(SkillFile, AwkwardTextsAreWrittenSoTheyReadBack) {
    struct Case {
        StoredSkill skill;
        StoredSkill expected;
    };
    const Case cases[] = {
        // A quote at either end survives the reader's stripping.
        {{.id = "s", .name = "\"Quoted\"", .description = "it's", .when = {"'start"}},
         {.id = "s", .name = "\"Quoted\"", .description = "it's", .when = {"'start"}}},
        // A line break would end the front matter line: it becomes a space.
        {{.id = "s", .name = "Two\nlines", .description = "a\r\nb", .when = {"x\ny"}},
         {.id = "s", .name = "Two lines", .description = "a b", .when = {"x y"}}},
    };
    for (const auto& c : cases) {
        // Goes through both directions, so the writer and the reader must agree on quoting. A
        // carriage return with a line feed counts as one break and gives one space, not two.
        EXPECT_EQ(persistence::skillFromFile("s", persistence::skillFileText(c.skill)), c.expected) << c.skill.name;
    }
}

TEST_F(BoardFolder, SkillsAreWrittenReadAndSetAsideWhenRemoved) {
    writeFile(path("skills/loose/notes.txt"), "no skill here");
    // The bytes ff and fe cannot occur in UTF-8, so this skill cannot be read as text although its
    // front matter looks normal.
    writeFile(path("skills/bad/SKILL.md"), std::string("---\nname: Bad\n---\n\xff\xfe broken"));
    Config config;
    config.skills = {StoredSkill{.id = "deploy", .name = "Deploy", .description = "Ship", .when = {"release"}, .body = "Go"},
                     StoredSkill{.id = "review", .name = "Review", .body = "Read"}};
    persistence::writeSkills(*store, config);
    EXPECT_EQ(readFile(path("skills/deploy/SKILL.md")), "---\nname: Deploy\ndescription: Ship\nwhen: release\n---\n\nGo\n");
    // The unreadable skill was not on the board: its folder is set aside, never deleted.
    EXPECT_TRUE(exists("skills/bad.removed/SKILL.md"));
    EXPECT_TRUE(exists("skills/loose/notes.txt"));

    // Planted after the write, since a write would have set this folder aside as it did with bad.
    // Its bytes are not valid UTF-8 either. Reading skips such a skill, leaves its file in place
    // and gives no warning, unlike a broken task file, which is renamed.
    writeFile(path("skills/odd/SKILL.md"), std::string("---\nname: Odd\n---\n\xc0\xaf"));
    EXPECT_EQ(persistence::readSkills(*store), config.skills);
    EXPECT_TRUE(exists("skills/odd/SKILL.md"));
    EXPECT_TRUE(warnings.empty());

    config.skills.pop_back();
    // The review skill has left the board, so its whole folder is renamed and its text can still
    // be recovered.
    persistence::writeSkills(*store, config);
    EXPECT_TRUE(exists("skills/review.removed/SKILL.md"));
    EXPECT_EQ(persistence::readSkills(*store), config.skills);

    // Removed again after being made anew, it gets the next free name.
    config.skills.push_back(StoredSkill{.id = "review", .name = "Review"});
    // Makes a new review folder beside the earlier review.removed. The next write has to set this
    // one aside as well, and must neither fail on the taken name nor replace the older copy.
    persistence::writeSkills(*store, config);
    config.skills.pop_back();
    persistence::writeSkills(*store, config);
    EXPECT_TRUE(exists("skills/review.removed.2/SKILL.md"));
}

// ---- bots ----

TEST_F(BoardFolder, BotFoldersAreMadeForEveryBotAndNeverRemoved) {
    Config config;
    // The second id would lead out of the bots folder if used as a path. The writer turns it into
    // odd_id, so the folder stays inside.
    config.bots = {StoredBot{.id = "velka"}, StoredBot{.id = "../odd id"}};
    persistence::writeBotFolders(*store, config);
    EXPECT_TRUE(fs::is_directory(path("bots/velka")));
    EXPECT_TRUE(fs::is_directory(path("bots/odd_id")));
    writeFile(path("bots/velka/memory/notes.md"), "remember");

    // An empty list must not be taken as an order to clean up. Bot folders hold notes that exist
    // nowhere on the board, so removing them would lose data.
    config.bots = {};
    persistence::writeBotFolders(*store, config);
    EXPECT_EQ(readFile(path("bots/velka/memory/notes.md")), "remember");
    EXPECT_TRUE(fs::is_directory(path("bots/odd_id")));
}

// ---- the whole board ----

TEST_F(BoardFolder, AssembleReadsEveryPartAndWriteAllBringsTheFolderInLine) {
    Config config = persistence::seedConfig();
    // Put on the board in the reverse of their numbers, so the comparison below shows that reading
    // orders them by number and does not keep the board's order.
    config.tasks = {task("t2", "TASK-2", "two"), task("t1", "TASK-1", "one")};
    config.plugins = {PluginRecord{.id = "mail", .name = "Mail", .command = "python mail.py"}};
    config.skills = {StoredSkill{.id = "deploy", .name = "Deploy", .body = "Go"}};
    persistence::writeAll(*store, config);

    Config read = persistence::assemble(*store);
    // Tasks come back in the order of their numbers.
    std::swap(config.tasks[0], config.tasks[1]);
    EXPECT_EQ(read, config);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(BoardFolder, AnUnreadablePartOfTheBoardStartsEmptyWhileTheRestLoads) {
    Config config = persistence::seedConfig();
    config.tasks = {task("t1", "TASK-1")};
    persistence::writeAll(*store, config);
    // Damages only the core file of a board that was written whole. Tasks have files of their own,
    // so t1 must still load while columns, bots and categories come back empty.
    writeFile(path("velka.json"), "not json");

    Config read = persistence::assemble(*store);
    EXPECT_TRUE(read.columns.empty());
    EXPECT_TRUE(read.bots.empty());
    EXPECT_EQ(read.categories, std::nullopt);
    EXPECT_EQ(idsOf(read.tasks), (std::vector<std::string>{"t1"}));
    EXPECT_TRUE(exists("velka.json.invalid"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("velka.json was invalid ("));
}

}  // namespace persistence_test
}  // namespace velka
