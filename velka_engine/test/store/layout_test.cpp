/*
 * Pins down how names and a data root turn into paths, and how the layout functions that touch the
 * disk behave. Name tables go through the string functions first; the path tests then show cleaned
 * names joined to the root that a Store reports. Disk tests work in a TempFolder that they fill
 * themselves. The fixture further down hands the engine a made-up environment, which has to be in
 * place before the function under test asks for it.
 */
#include "store/layout.hpp"
#include "store/board_store.hpp"

#include "base/log.hpp"
#include "store/data_root.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace velka {
namespace layout_test {

namespace fs = std::filesystem;
using testing::TempFolder;

// One row of a name table: the raw name and the exact text expected. The loops print `in` on
// failure, as a row has no other label.
struct NameCase {
    std::string in;
    std::string out;
};

// A run of other characters becomes one underscore, then leading dots and underscores and trailing
// dots are dropped, and an empty rest becomes "unnamed". So "../x" turns into ".._x" and then "x",
// which leaves no way to name a parent folder. The two bytes of a non-ASCII letter count as one
// run.
TEST(SafeSegment, KeepsSafeCharactersAndMakesEverythingElseOneUnderscorePerRun) {
    const NameCase cases[] = {
        {"", "unnamed"},
        {"..._._", "unnamed"},
        {"../x", "x"},
        {"a b/c\\d", "a_b_c_d"},
        {"a  //b", "a_b"},
        {"name...", "name"},
        {"...a.b..", "a.b"},
        {"_-a", "-a"},
        {"bot-1_x.y", "bot-1_x.y"},
        {"\xC3\x9Cn\xC3\xAF" "code", "n_code"},  // "Ünïcode"
        {"..", "unnamed"},
        {"a\x01" "b", "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(layout::safeSegment(c.in), c.out) << c.in;
}

// Stricter than safeSegment: hyphens and repeated underscores also collapse to one underscore, and
// both ends are trimmed. A leading digit gets "s_" in front, because a Python identifier cannot
// start with one. Different names can end up with one id: "a--b__c" and "a_b_c" both give "a_b_c".
TEST(ModuleId, GivesANamePythonCanImport) {
    const NameCase cases[] = {
        {"", "server"},
        {"___", "server"},
        {"--", "server"},
        {"9lives", "s_9lives"},
        {"123", "s_123"},
        {"My Server", "my_server"},
        {"a--b__c", "a_b_c"},
        {"_Hello-World_", "hello_world"},
        {"\xC3\x9Cn\xC3\xAF", "n"},         // "Ünï": lower-cased, then the rest goes
        {"\xE2\x84\xAA" "ey", "key"},       // the Kelvin sign lower-cases to "k"
    };
    for (const auto& c : cases) EXPECT_EQ(layout::moduleId(c.in), c.out) << c.in;
}

// The digits are kept as text, not read as a number, so "007" keeps its zeros. In "t7x12" the
// first run is 7 and the 12 is ignored. A trailing underscore stays, as "T-_" shows; only the
// ASCII digits count as digits.
TEST(TaskFileName, TakesTheFirstRunOfDigitsOrTheSafeKey) {
    const NameCase cases[] = {
        {"t7x12", "task-7.json"},
        {"007", "task-007.json"},
        {"abc", "task-abc.json"},
        {"a b", "task-a_b.json"},
        {"", "task-unnamed.json"},
        {"../x", "task-x.json"},
        {"T-\xD9\xA3", "task-T-_.json"},  // an Arabic-Indic digit is not a decimal digit here
    };
    for (const auto& c : cases) EXPECT_EQ(layout::taskFileName(c.in), c.out) << c.in;
}

// The folder and file names are spelled out because existing data folders are found by them: a
// change to one would make the engine look elsewhere for data already on disk.
TEST(LayoutPaths, AreBuiltOnTheRootWithSafeSegments) {
    std::optional<Store> store;
    store.emplace("/data");
    EXPECT_EQ(layout::configPath(store->dataRoot()), "/data/velka.json");
    EXPECT_EQ(layout::tasksRoot(store->dataRoot()), "/data/tasks");
    EXPECT_EQ(layout::botsRoot(store->dataRoot()), "/data/bots");
    EXPECT_EQ(layout::pluginRoot(store->dataRoot()), "/data/plugins");
    EXPECT_EQ(layout::skillsRoot(store->dataRoot()), "/data/skills");
    EXPECT_EQ(layout::scriptsRoot(store->dataRoot()), "/data/scripts");
    EXPECT_EQ(layout::recordingsRoot(store->dataRoot()), "/data/recordings");
    EXPECT_EQ(layout::templatesRoot(store->dataRoot()), "/data/templates");
    EXPECT_EQ(layout::photosRoot(store->dataRoot()), "/data/.photos");
    EXPECT_EQ(layout::messagesRoot(store->dataRoot()), "/data/messages");
    EXPECT_EQ(layout::userFolder(store->dataRoot()), "/data/user");
    EXPECT_EQ(layout::historyPath(store->dataRoot()), "/data/.history.json");
    EXPECT_EQ(layout::lockPath(store->dataRoot()), "/data/.lock");
    EXPECT_EQ(layout::joinKeyPath(store->dataRoot()), "/data/.join-key");
    EXPECT_EQ(layout::machinesPath(store->dataRoot()), "/data/.machines.json");
    EXPECT_EQ(layout::connectionPath(store->dataRoot()), "/data/.connection.json");
    // Ids are cleaned before they are joined, so even ".." stays below bots/.
    EXPECT_EQ(layout::botDirectory(store->dataRoot(), ".."), "/data/bots/unnamed");
    EXPECT_EQ(layout::botDirectory(store->dataRoot(), "../../etc"), "/data/bots/etc");
    EXPECT_EQ(layout::pluginDirectory(store->dataRoot(), "a/b"), "/data/plugins/a_b");
    // The cleaned id appears twice, as folder and as script name, and both must be cleaned the
    // same way.
    EXPECT_EQ(layout::pluginFile(store->dataRoot(), "a/b"), "/data/plugins/a_b/a_b.py");
    EXPECT_EQ(layout::skillDirectory(store->dataRoot(), "Write docs"), "/data/skills/Write_docs");
    EXPECT_EQ(layout::recordingDirectory(store->dataRoot(), "my rec"), "/data/recordings/my_rec");
    EXPECT_EQ(layout::recordingFilePath(store->dataRoot(), "my rec"), "/data/recordings/my_rec/recording.json");
    EXPECT_EQ(layout::recordingShotsDirectory(store->dataRoot(), "my rec"), "/data/recordings/my_rec/screenshots");
    // The space and the colon are each replaced, so a time stamp can serve as a folder name.
    EXPECT_EQ(layout::recordingRunDirectory(store->dataRoot(), "my rec", "2026-01-05 09:00"),
              "/data/recordings/my_rec/runs/2026-01-05_09_00");
}

// One data root: every path follows the folder of the store the host made, at once.
TEST(LayoutPaths, FollowTheDataFolderTheHostNames) {
    std::optional<Store> store;
    store.emplace("/first");
    EXPECT_EQ(layout::historyPath(store->dataRoot()), "/first/.history.json");
    EXPECT_EQ(layout::botDirectory(store->dataRoot(), "ada"), "/first/bots/ada");
    // `emplace` destroys the first store before it builds the second. A path function that
    // remembered the earlier root would still answer with "/first" below.
    store.emplace("/second");
    EXPECT_EQ(store->dataRoot(), "/second");
    EXPECT_EQ(layout::messagesRoot(store->dataRoot()), "/second/messages");
    EXPECT_EQ(layout::botDirectory(store->dataRoot(), "ada"), "/second/bots/ada");
}

// Names are sorted by byte value, so capitals come before small letters. A name counts as set
// aside when ".removed" stands anywhere in it, which covers "b.removed.2" and "x.removed-old" as
// well as a plain ending.
TEST(LayoutEntries, ListsSortedNamesWithoutHiddenOrSetAsideOnes) {
    TempFolder dir;
    for (const char* name : {"c", "a", ".hidden", "b.removed", "b.removed.2", "B", "Z", "x.removed-old"}) {
        fs::create_directory(dir.path() / name);
    }
    testing::writeFile(dir / "f.json", "{}");
    testing::writeFile(dir / ".f.json", "{}");
    testing::writeFile(dir / "g.removed", "{}");
    // Both links point at entries that are listed themselves, yet neither link shows up below: a
    // link counts neither as a folder nor as a file.
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "link-to-a");
    fs::create_symlink(dir.path() / "f.json", dir.path() / "link-to-f");

    EXPECT_EQ(layout::entries(dir.str(), layout::EntryKind::folders),
              (std::vector<std::string>{"B", "Z", "a", "c"}));
    EXPECT_EQ(layout::entries(dir.str(), layout::EntryKind::files), std::vector<std::string>{"f.json"});
    // A missing folder, or a path that is a file, gives an empty list instead of an exception, so
    // callers need no check beforehand.
    EXPECT_TRUE(layout::entries(dir / "missing", layout::EntryKind::folders).empty());
    EXPECT_TRUE(layout::entries(dir / "f.json", layout::EntryKind::files).empty());
}

// A second call on an existing folder is no error. `std::filesystem::filesystem_error` derives
// from `std::runtime_error`, so the last check accepts it too.
TEST(LayoutFolders, EnsureDirectoryMakesParentsAndFailsUnderAFile) {
    TempFolder dir;
    layout::ensureDirectory(dir / "a/b/c");
    layout::ensureDirectory(dir / "a/b/c");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
    testing::writeFile(dir / "file", "x");
    EXPECT_THROW(layout::ensureDirectory(dir / "file/sub"), std::runtime_error);
}

class LayoutWithEnvironment : public ::testing::Test {
protected:
    // Replaces the whole set instead of merging into it: a variable that is not named is unset for
    // the engine. The lambda below copies the member on each call, so the engine need not be
    // rebuilt.
    void environment(platform::Environment env) { _environment = std::move(env); }

    // Declared before the engine, whose lambda reads it through `this`, so it exists first and is
    // destroyed last. A test that never calls `environment` sees the real variables of the
    // process.
    platform::Environment _environment = platform::processEnvironment();
    // The engine the test runs in, seeing `_environment`; made before and gone after the store.
    testing::FreshEngine engine{MachineView{.environment = [this] { return _environment; }}};
    std::optional<Store> store;
};

// VELKA_PROJECTS wins if anything is left after trimming. Otherwise a data root inside one of the
// application's own folders gives velka/projects in the home folder, and any other root gives its
// own repos/ folder.
TEST_F(LayoutWithEnvironment, ReposRootFollowsProjectsThenOwnFolderThenData) {
    struct Case {
        const char* what;
        platform::Environment env;
        std::string dataRoot;
        std::string expected;
    };
    // Being inside is judged by whole path parts, so "velka-x" is not inside "velka". Dots are
    // folded for that comparison only: "velka/../other" counts as outside, but the result keeps
    // the root as it was given. XDG_DATA_HOME replaces the default folder instead of adding to it.
    // Without a home folder there is nowhere to put velka/projects, so even an own folder falls
    // back to repos/.
    const Case cases[] = {
        {"projects, trimmed", {{"VELKA_PROJECTS", "  /p  "}, {"HOME", "/home/u"}}, "/home/u/.local/share/velka", "/p"},
        {"projects of spaces only", {{"VELKA_PROJECTS", "   "}}, "/srv/board", "/srv/board/repos"},
        {"XDG default", {{"HOME", "/home/u"}}, "/home/u/.local/share/velka", "/home/u/velka/projects"},
        {"inside XDG default", {{"HOME", "/home/u"}}, "/home/u/.local/share/velka/b", "/home/u/velka/projects"},
        {"a sibling is not inside", {{"HOME", "/home/u"}}, "/home/u/.local/share/velka-x", "/home/u/.local/share/velka-x/repos"},
        {"dots folded", {{"HOME", "/home/u"}}, "/home/u/.local/share/velka/../other", "/home/u/.local/share/velka/../other/repos"},
        {"XDG set elsewhere", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x"}}, "/home/u/.local/share/velka", "/home/u/.local/share/velka/repos"},
        {"XDG set", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x"}}, "/x/velka", "/home/u/velka/projects"},
        {"APPDATA", {{"HOME", "/home/u"}, {"APPDATA", "/ad"}}, "/ad/velka/board", "/home/u/velka/projects"},
        {"Application Support", {{"HOME", "/home/u"}}, "/home/u/Library/Application Support/velka", "/home/u/velka/projects"},
        {"USERPROFILE as home", {{"USERPROFILE", "/w"}}, "/w/.local/share/velka", "/w/velka/projects"},
        {"no home", {{"APPDATA", "/ad"}}, "/ad/velka", "/ad/velka/repos"},
        {"any other folder", {{"HOME", "/home/u"}}, "/srv/board", "/srv/board/repos"},
    };
    for (const auto& c : cases) {
        environment(c.env);
        store.emplace(c.dataRoot);
        EXPECT_EQ(layout::reposRoot(store->dataRoot()), c.expected) << c.what;
    }
}

// The path is that of the running test program, so this root matches none of the folders named by
// the variables and can only be recognised by its place.
TEST_F(LayoutWithEnvironment, ReposRootCountsAFolderBesideTheExecutableAsTheApplicationsOwn) {
    environment({{"HOME", "/home/u"}});
    const fs::path exeFolder = fs::path(platform::executablePath()).parent_path();
    store.emplace((exeFolder / "data").string());
    EXPECT_EQ(layout::reposRoot(store->dataRoot()), "/home/u/velka/projects");
}

TEST_F(LayoutWithEnvironment, EnsureLayoutBringsOldRecordingsAcrossAndMakesTheFolders) {
    TempFolder dir;
    // The temporary folder lies outside this home's own folders, so repos/ is expected inside it
    // with the others.
    environment({{"HOME", "/nowhere"}});
    store.emplace(dir.str());
    testing::writeFile(dir / "flows/one/flow.json", "1");
    testing::writeFile(dir / "flows/two/flow.json", "2");
    // This recording has both file names. The newer file must win, and the older one is kept
    // beside it instead of being overwritten or dropped.
    testing::writeFile(dir / "flows/two/recording.json", "new");
    layout::ensureLayout(store->dataRoot());
    EXPECT_FALSE(fs::exists(dir / "flows"));
    EXPECT_EQ(testing::readFile(dir / "recordings/one/recording.json"), "1");
    EXPECT_FALSE(fs::exists(dir / "recordings/one/flow.json"));
    EXPECT_EQ(testing::readFile(dir / "recordings/two/recording.json"), "new");
    EXPECT_EQ(testing::readFile(dir / "recordings/two/flow.json"), "2");
    for (const char* folder : {"bots", "plugins", "skills", "tasks", "scripts", "repos", "recordings"}) {
        EXPECT_TRUE(fs::is_directory(dir.path() / folder)) << folder;
    }
}

// A recordings/ folder that is already there stops the whole move, even though the two folders
// share no recording name. With no variables set there is no home, so repos/ also stays in the
// temporary folder.
TEST_F(LayoutWithEnvironment, EnsureLayoutLeavesFlowsAloneWhenRecordingsExist) {
    TempFolder dir;
    environment({});
    store.emplace(dir.str());
    testing::writeFile(dir / "flows/one/flow.json", "old");
    testing::writeFile(dir / "recordings/keep/recording.json", "kept");
    layout::ensureLayout(store->dataRoot());
    EXPECT_EQ(testing::readFile(dir / "flows/one/flow.json"), "old");
    EXPECT_EQ(testing::readFile(dir / "recordings/keep/recording.json"), "kept");
}

TEST_F(LayoutWithEnvironment, OldPluginsFolderIsAdoptedOnlyWhenThereIsNoNewOne) {
    TempFolder dir;
    store.emplace(dir.str());
    testing::writeFile(dir / "mcp/x/server.json", "{}");
    std::vector<std::string> logged;
    auto old = setLogSink([&](std::string_view l) { logged.emplace_back(l); });
    layout::adoptOldPluginsFolder(store->dataRoot());
    // The sink holds a reference to the local `logged`, so the previous one goes back as soon as
    // the call under test is done.
    setLogSink(old);
    EXPECT_TRUE(fs::exists(dir / "plugins/x/server.json"));
    EXPECT_EQ(logged, std::vector<std::string>{"moved mcp/ to plugins/"});

    // Now both folders exist: mcp/ is left where it is, and its content is not merged into
    // plugins/.
    testing::writeFile(dir / "mcp/y/server.json", "{}");
    layout::adoptOldPluginsFolder(store->dataRoot());
    EXPECT_TRUE(fs::exists(dir / "mcp/y/server.json"));
    EXPECT_FALSE(fs::exists(dir / "plugins/y"));
}

TEST(PathInside, RefusesPathsThatClimbOutOrFollowALinkOut) {
    TempFolder dir;
    TempFolder outside;
    fs::create_directories(dir.path() / "root/sub");
    // By its text "out/file" lies below the root; only resolving the link shows that it leads to
    // another folder.
    fs::create_directory_symlink(outside.path(), dir.path() / "root/out");
    const std::string root = dir / "root";
    // The file does not exist, so a path can be checked before anything is created there.
    EXPECT_EQ(layout::pathInside(root, "sub/file.txt"), root + "/sub/file.txt");
    EXPECT_EQ(layout::pathInside(root, "sub/../new.txt"), root + "/new.txt");
    EXPECT_FALSE(layout::pathInside(root, "../x"));
    EXPECT_FALSE(layout::pathInside(root, "sub/../../x"));
    EXPECT_FALSE(layout::pathInside(root, "/etc/passwd"));
    EXPECT_FALSE(layout::pathInside(root, "out/file"));
    // The sibling's path begins with the root's text, so a plain prefix comparison would wrongly
    // accept it. The root counts as inside itself.
    EXPECT_FALSE(layout::isInside(root, dir / "root-sibling/x"));
    EXPECT_TRUE(layout::isInside(root, root));
}

}  // namespace layout_test
}  // namespace velka
