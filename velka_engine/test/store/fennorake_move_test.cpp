/*
 * Runs the move of a board folder from its fennorake names to its velka names on temporary
 * folders, and compares the files, the marker and the log lines it leaves. The cases cover a whole
 * move, a repeated one, two that resume after an interruption, the conditions under which a move
 * is needed, and symbolic links. The last test covers absorbSingleFiles, which renames certain
 * single files at the root out of the way.
 */
#include "store/migrate.hpp"
#include "store/board_store.hpp"

#include "folder_tree.hpp"
#include "store/json_files.hpp"
#include "store/data_root.hpp"
#include "store/layout.hpp"
#include "base/log.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velka {
namespace fennorake_move_test {

namespace fs = std::filesystem;
using testing::filesOf;
using testing::fixture;

// Collects what the move logs and warns while it lives.
class Lines {
public:
    // Both sinks are swapped for the object's lifetime and the previous ones put back by the
    // destructor, so one test's lines don't reach the next. The lambdas capture this, so the
    // object must stay where it was built. Each line is copied into a string because a string_view
    // doesn't own its text.
    Lines() {
        _oldLog = setLogSink([this](std::string_view line) { logged.emplace_back(line); });
        _oldWarn = setWarnSink([this](std::string_view line) { warned.emplace_back(line); });
    }
    ~Lines() {
        setLogSink(_oldLog);
        setWarnSink(_oldWarn);
    }
    std::vector<std::string> logged;
    std::vector<std::string> warned;

private:
    LineSink _oldLog;
    LineSink _oldWarn;
};

// A fixed time makes the date in the marker file predictable, so its text can be compared exactly.
const ManualClock kAt(parseIso("2026-01-05T09:00:00.000Z").value());

TEST(FennorakeMove, TheFormerFolderBecomesTheCurrentOneAndASecondRunChangesNothing) {
    testing::TempFolder dir;
    testing::copyFolder(fixture("migration/fennorake/before"), dir.path());
    Lines lines;

    ASSERT_TRUE(needsRenameFromFennorake(dir.str()));
    EXPECT_TRUE(migrateFromFennorake(dir.str(), kAt).moved);

    EXPECT_EQ(filesOf(dir.path()), filesOf(fixture("migration/fennorake/after")));
    EXPECT_EQ(lines.logged, (std::vector<std::string>{
                                "brought this board across from fennorake: fennorake.json is velka.json now, "
                                "3 script file(s) rewritten, 2 recording file(s) rewritten"}));
    EXPECT_TRUE(lines.warned.empty());

    // Equal contents alone would not reveal a second run that wrote the same bytes again; the
    // change times would.
    const auto times = testing::changeTimesOf(dir.path());
    EXPECT_FALSE(needsRenameFromFennorake(dir.str()));
    EXPECT_FALSE(migrateFromFennorake(dir.str(), kAt).moved);
    EXPECT_EQ(filesOf(dir.path()), filesOf(fixture("migration/fennorake/after")));
    EXPECT_EQ(testing::changeTimesOf(dir.path()), times);
    EXPECT_EQ(lines.logged.size(), 1u);
}

TEST(FennorakeMove, NeedsTheFormerBoardFileAndNoCurrentOne) {
    struct Case {
        bool former;
        bool current;
        bool needed;
    };
    // Only the former file without the current one calls for a move. The trace label prints the
    // two flags as digits, so "10" is the case that moves and "11" the one where both files exist.
    for (const Case& c : {Case{true, false, true}, Case{true, true, false}, Case{false, true, false},
                          Case{false, false, false}}) {
        testing::TempFolder dir;
        if (c.former) testing::writeFile(dir / "fennorake.json", "{}");
        if (c.current) testing::writeFile(dir / "velka.json", "{\"version\": 5}");
        // The script holds the old name in each case, so a run that rewrote scripts without being
        // needed would show up against the earlier snapshot.
        testing::writeFile(dir / "scripts/fennorake_script.py", "X = 'FENNORAKE_X'\n");
        const auto before = filesOf(dir.path());
        SCOPED_TRACE(std::to_string(c.former) + std::to_string(c.current));
        EXPECT_EQ(needsRenameFromFennorake(dir.str()), c.needed);
        EXPECT_EQ(migrateFromFennorake(dir.str(), kAt).moved, c.needed);
        if (!c.needed) {
            EXPECT_EQ(filesOf(dir.path()), before);
        }
    }
}

TEST(FennorakeMove, AModuleMoveCutShortIsFinishedWhileAnotherModuleBesideItIsLeftAlone) {
    testing::TempFolder dir;
    testing::writeFile(dir / "fennorake.json", "{}");
    // Cut short: the new module was written whole, the old one not yet deleted.
    testing::writeFile(dir / "scripts/a/fennorake_script.py", "T = FENNORAKE_T\n");
    testing::writeFile(dir / "scripts/a/velka_script.py", "T = VELKA_T\n");
    // A module of the person's own beside the old one.
    testing::writeFile(dir / "scripts/b/fennorake_script.py", "T = FENNORAKE_T\n");
    // This is not what the old module turns into, "T = VELKA_T", and that difference separates
    // folder b from folder a. Neither file in b may be lost, so both stay as they are.
    testing::writeFile(dir / "scripts/b/velka_script.py", "T = 'mine'\n");
    Lines lines;

    migrateFromFennorake(dir.str(), kAt);

    EXPECT_FALSE(fs::exists(dir / "scripts/a/fennorake_script.py"));
    EXPECT_EQ(testing::readFile(dir / "scripts/a/velka_script.py"), "T = VELKA_T\n");
    EXPECT_EQ(testing::readFile(dir / "scripts/b/fennorake_script.py"), "T = FENNORAKE_T\n");
    EXPECT_EQ(testing::readFile(dir / "scripts/b/velka_script.py"), "T = 'mine'\n");
    EXPECT_EQ(testing::readFile(dir / ".migrated-from-fennorake"),
              "brought across from fennorake on 2026-01-05T09:00:00.000Z\n"
              "board file renamed; 1 script file(s) and 0 recording file(s) rewritten\n");
    // The log leaves out a count of zero, while the marker spells it out as "0 recording file(s)".
    EXPECT_EQ(lines.logged, (std::vector<std::string>{"brought this board across from fennorake: fennorake.json is "
                                                      "velka.json now, 1 script file(s) rewritten"}));
}

TEST(FennorakeMove, AMarkerLeftByAMoveCutShortBeforeTheBoardFileWasRenamedIsKept) {
    testing::TempFolder dir;
    testing::writeFile(dir / "fennorake.json", "{\"version\": 4}");
    // The date and the counts differ from what this run would write, 2026-01-05 with nothing
    // rewritten, so an overwritten marker could not pass for the earlier one.
    const std::string earlier = "brought across from fennorake on 2026-01-04T08:00:00.000Z\n"
                                "board file renamed; 4 script file(s) and 1 recording file(s) rewritten\n";
    testing::writeFile(dir / ".migrated-from-fennorake", earlier);
    Lines lines;

    EXPECT_TRUE(migrateFromFennorake(dir.str(), kAt).moved);

    EXPECT_EQ(testing::readFile(dir / ".migrated-from-fennorake"), earlier);
    // The move renames the board file without touching its contents: version 4 is still version 4.
    EXPECT_EQ(testing::readFile(dir / "velka.json"), "{\"version\": 4}");
    EXPECT_FALSE(fs::exists(dir / "fennorake.json"));
    EXPECT_EQ(lines.logged,
              (std::vector<std::string>{"brought this board across from fennorake: fennorake.json is velka.json now"}));
}

TEST(FennorakeMove, LinksAreNotFollowed) {
    testing::TempFolder dir;
    testing::writeFile(dir / "fennorake.json", "{}");
    // This ordinary file shows that the rewrite does reach the folder, so the link beside it is
    // skipped for being a link.
    testing::writeFile(dir / "recordings/a/recording.json", "\"__fennorake\"");
    // A recording that is a link to a file elsewhere is not touched.
    testing::writeFile(dir / "elsewhere.js", "__fennorake");
    fs::create_symlink(dir / "elsewhere.js", dir / "recordings/a/linked.js");
    Lines lines;

    migrateFromFennorake(dir.str(), kAt);

    EXPECT_EQ(testing::readFile(dir / "recordings/a/recording.json"), "\"__velka\"");
    EXPECT_EQ(testing::readFile(dir / "elsewhere.js"), "__fennorake");
    EXPECT_TRUE(lines.warned.empty());
}

TEST(StraySingleFiles, AreSetAsideWhenThere) {
    testing::TempFolder dir;
    // Each file contains its own name, so the contents tell which file ended up under which name.
    for (const char* name : {"board.json", "skills.json", "mcp-servers.json", "notes.json"}) {
        testing::writeFile(dir / name, name);
    }
    // With this name taken, board.json has to go to "board.json.removed.2", and the older copy
    // survives.
    testing::writeFile(dir / "board.json.removed", "an older copy");
    const Store store(dir.str());

    absorbSingleFiles(store.dataRoot());

    EXPECT_EQ(filesOf(dir.path()), (std::map<std::string, std::string>{
                                       {"board.json.removed", "an older copy"},
                                       {"board.json.removed.2", "board.json"},
                                       {"mcp-servers.json.removed", "mcp-servers.json"},
                                       {"notes.json", "notes.json"},
                                       {"skills.json.removed", "skills.json"},
                                   }));
    // A second run finds none of the names it looks for, so the count stays at five: four files
    // set aside or already there, plus notes.json, which it doesn't handle.
    absorbSingleFiles(store.dataRoot());
    EXPECT_EQ(filesOf(dir.path()).size(), 5u);
}

}  // namespace fennorake_move_test
}  // namespace velka
