/*
 * Runs the file helpers on real files in a temporary folder: atomic writes, JSON reading, path
 * joining, moving files out of the way and splitting front matter from text. A write goes to a
 * temporary file and is then renamed over the target, so the tests list the folder afterwards to
 * show that nothing extra stays. Reading tells a file that cannot be read (FileError) from text
 * that is not JSON (JsonParseError). Warnings go through a replaceable sink, which
 * CapturedWarnings takes over for the length of a test.
 */
#include "store/json_files.hpp"

#include "base/log.hpp"
#include "store/write_plan.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace velka {
namespace json_files_test {

namespace fs = std::filesystem;
using testing::TempFolder;

// Installs a sink that collects warning lines and puts the previous one back at the end. The sink
// holds a pointer to this object, so the object must not move, and nested ones must end in reverse
// order.
class CapturedWarnings {
public:
    CapturedWarnings() : _old(setWarnSink([this](std::string_view l) { lines.emplace_back(l); })) {}
    ~CapturedWarnings() { setWarnSink(_old); }
    // Declared before _old, so the list exists by the time initialising _old installs the sink
    // that fills it.
    std::vector<std::string> lines;

private:
    LineSink _old;
};

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteJson, WritesTwoSpaceJsonWithAFinalLineBreakAndNoTemporaryFileBehind) {
    TempFolder dir;
    Json value = Json::object();
    // "b" goes in before "a" to show that keys keep their insertion order and are not sorted.
    value["b"] = 1;
    value["a"] = Json::array();
    value["c"] = Json::object();
    value["d"] = "\xC3\xA9";
    value["e"] = Json::array({1, "x"});
    writeJson(dir / "x.json", value);
    EXPECT_EQ(testing::readFile(dir / "x.json"),
              "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {},\n  \"d\": \"\xC3\xA9\",\n  \"e\": [\n    1,\n    \"x\"\n  ]\n}\n");
    writeJson(dir / "x.json", Json::array());
    EXPECT_EQ(testing::readFile(dir / "x.json"), "[]\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"x.json"});
}

TEST(WriteJson, AFailedWriteRaisesKeepsTheOldFileAndLeavesNoTemporaryFile) {
    TempFolder dir;
    // The target is a folder with something in it: the temporary file is written, the
    // rename fails.
    testing::writeFile(dir / "busy.json/inside", "keep");
    EXPECT_THROW(writeJson(dir / "busy.json", Json::object()), FileError);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"busy.json"});
    EXPECT_EQ(testing::readFile(dir / "busy.json/inside"), "keep");

    // A folder that cannot be written (its parent is a regular file).
    testing::writeFile(dir / "plain", "x");
    EXPECT_THROW(writeJson(dir / "plain/x.json", Json::object()), FileError);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"busy.json", "plain"}));
}

TEST(WriteFileAtomic, WritesTheBytesUnchanged) {
    TempFolder dir;
    // The length is given because the text holds a zero byte, where construction from a plain
    // literal would stop. The literal has 18 written bytes; the 19th is its closing zero, so the
    // value ends in a zero byte too.
    const std::string bytes("line one\r\n\0binary\xFF", 19);
    testing::writeFile(dir / "note.md", "old text that is longer than the new one");
    writeFileAtomic(dir / "note.md", bytes);
    EXPECT_EQ(testing::readFile(dir / "note.md"), bytes);
    writeFileAtomic(dir / "empty", "");
    EXPECT_EQ(testing::readFile(dir / "empty"), "");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "note.md"}));
}

TEST(WriteFileAtomic, OwnerOnlyNeverWritesThroughWhatIsAlreadyAtTheTemporaryName) {
    TempFolder dir;
    const std::string path = dir / "secret.json";
    // Must match the temporary name writeFileAtomic picks; otherwise the planted link is never met
    // and the test passes without checking anything.
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    const std::string elsewhere = dir / "elsewhere.txt";
    testing::writeFile(elsewhere, "not yours");
    fs::create_symlink(elsewhere, tmp);
    writeFileAtomic(path, "token", FileAccess::ownerOnly);
    EXPECT_EQ(testing::readFile(path), "token");
    EXPECT_EQ(testing::readFile(elsewhere), "not yours");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // symlink_status looks at the name itself, while exists(tmp) would follow a link and answer
    // for its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
}

// The event loop may write a file at once while the writer's threads write the same file:
// neither write fails, and the file is always one of them whole.
TEST(WriteFileAtomic, AWriteAtOnceBesideTheWritersThreadNeverTakesItsTemporaryFile) {
    TempFolder dir;
    const std::string path = dir / "task-102.json";
    const std::string mine(4096, 'a');
    const std::string writers(4096, 'w');
    std::atomic<int> failures{0};
    std::thread writer([&] {
        // Both threads share one process id, so that id alone cannot keep their temporary names
        // apart. The mark is set on the thread itself, before its first write.
        markWriterThread();
        for (int i = 0; i < 500; ++i) {
            try {
                writeFileAtomic(path, writers, FileAccess::usual);
            } catch (const FileError&) {
                // An exception leaving a thread's function would end the whole process, so
                // failures are counted here and checked after the join.
                ++failures;
            }
        }
    });
    for (int i = 0; i < 500; ++i) {
        try {
            writeFileAtomic(path, mine, FileAccess::usual);
        } catch (const FileError&) {
            ++failures;
        }
        const std::string now = testing::readFile(path);
        // EXPECT and not ASSERT: returning early would destroy a std::thread that was not joined,
        // which ends the process. Both texts have the same length, so a mix of them shows only in
        // the letters.
        EXPECT_TRUE(now == mine || now == writers) << now.size();
    }
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"task-102.json"});
}

// Joining a name onto a folder means what joining paths means, for every shape of either.
TEST(JoinPath, JoinsAsPathsJoin) {
    // std::filesystem supplies the expected values: "/data" with "" gives "/data/", an absolute
    // name replaces the folder, and ".." is kept as written, not resolved.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data", "tasks"},    {"/data/", "tasks"},   {"/data//", "task-1.json"}, {"data", "a/b.json"},
        {"", "tasks"},         {"/data", ""},         {"/data", "/elsewhere"},    {"/", "tasks"},
        {"/data/tasks", ".."}, {"/data", "é.json"},
    };
    for (const auto& [folder, name] : cases)
        EXPECT_EQ(joinPath(folder, name), (fs::path(folder) / name).string()) << folder << " + " << name;
}

TEST(ReadJson, DropsOneByteOrderMarkAndRaisesOnWhatIsNotJson) {
    TempFolder dir;
    testing::writeFile(dir / "bom.json", "\xEF\xBB\xBF{\"a\": [1, 2]}");
    testing::writeFile(dir / "plain.json", "{\"a\": [1, 2]}");
    EXPECT_EQ(readJson(dir / "bom.json"), readJson(dir / "plain.json"));
    EXPECT_EQ(readJson(dir / "bom.json")["a"][1], 2);

    // Only one mark is dropped, so the second still stands before the object. In badutf8.json,
    // \xC3 opens a two-byte character but \x28 cannot continue it.
    testing::writeFile(dir / "twobom.json", "\xEF\xBB\xBF\xEF\xBB\xBF{}");
    testing::writeFile(dir / "bad.json", "{\"a\": ");
    testing::writeFile(dir / "badutf8.json", "{\"a\": \"\xC3\x28\"}");
    testing::writeFile(dir / "empty.json", "");
    for (const char* name : {"twobom.json", "bad.json", "badutf8.json", "empty.json"}) {
        EXPECT_THROW(readJson(dir / name), JsonParseError) << name;
    }
    EXPECT_THROW(readJson(dir / "missing.json"), FileError);
}

TEST(ReadJson, ObjectReaderGivesNothingForOtherValues) {
    TempFolder dir;
    testing::writeFile(dir / "list.json", "[1]");
    testing::writeFile(dir / "object.json", "{\"k\": true}");
    testing::writeFile(dir / "null.json", "null");
    EXPECT_FALSE(readJsonObject(dir / "list.json"));
    EXPECT_FALSE(readJsonObject(dir / "null.json"));
    ASSERT_TRUE(readJsonObject(dir / "object.json"));
    EXPECT_EQ((*readJsonObject(dir / "object.json"))["k"], true);
    EXPECT_THROW(readJsonObject(dir / "missing.json"), FileError);
}

TEST(Quarantine, KeepsACopyAlongsideAndSaysWhy) {
    TempFolder dir;
    testing::writeFile(dir / "task-1.json", "broken");
    // Gives way to the newer copy: quarantine reuses the one .invalid name, where setAside counts
    // up.
    testing::writeFile(dir / "task-1.json.invalid", "older copy");
    CapturedWarnings warnings;
    quarantine(dir / "task-1.json", "the text is not valid JSON");
    quarantine(dir / "gone.json", "whatever");
    EXPECT_FALSE(fs::exists(dir / "task-1.json"));
    EXPECT_EQ(testing::readFile(dir / "task-1.json.invalid"), "broken");
    EXPECT_EQ(warnings.lines, (std::vector<std::string>{
                                  "task-1.json was invalid (the text is not valid JSON); kept a copy alongside it",
                                  "gone.json was invalid and could not be backed up"}));
}

TEST(SetAside, CountsFromTwoWhenTheNameIsTakenAndNeverDeletes) {
    TempFolder dir;
    const std::string skill = dir / "skills/write";
    CapturedWarnings warnings;
    // Each round makes the folder anew, since setAside has just moved it away; the copies become
    // write.removed, write.removed.2 and write.removed.3.
    for (int i = 1; i <= 3; ++i) {
        testing::writeFile(skill + "/SKILL.md", "copy " + std::to_string(i));
        setAside(skill);
    }
    testing::writeFile(dir / "skills/note.txt", "file");
    setAside(dir / "skills/note.txt");
    setAside(dir / "skills/missing");
    EXPECT_EQ(namesIn(dir.path() / "skills"),
              (std::vector<std::string>{"note.txt.removed", "write.removed", "write.removed.2", "write.removed.3"}));
    EXPECT_EQ(testing::readFile(dir / "skills/write.removed/SKILL.md"), "copy 1");
    EXPECT_EQ(testing::readFile(dir / "skills/write.removed.2/SKILL.md"), "copy 2");
    EXPECT_EQ(testing::readFile(dir / "skills/write.removed.3/SKILL.md"), "copy 3");
    EXPECT_EQ(warnings.lines, std::vector<std::string>{"could not set aside missing: No such file or directory"});
}

TEST(FrontMatter, ReadsTheThreeKeysOfALeadingBlock) {
    struct Case {
        std::string text;
        std::map<std::string, std::string> keys;
        std::string body;
    };
    // A block counts only if it starts at the very first character and is closed; otherwise the
    // whole text is body. Of a repeated key the last value wins, unknown keys such as "names" are
    // passed over, and quotes of either kind are stripped, so a lone quote leaves an empty value.
    // The body loses white space at both ends, and a later "---" belongs to it.
    const Case cases[] = {
        {"---\nname: A\ndescription: \"Quoted\"\nwhen: 'x, y'\nother: z\n---\nBody\n",
         {{"name", "A"}, {"description", "Quoted"}, {"when", "x, y"}},
         "Body"},
        {"---\r\n  name:  B \r\n---\r\n\r\nBody text \r\n", {{"name", "B"}}, "Body text"},
        {"name: A\n", {}, "name: A"},
        {"\n---\nname: A\n---\n", {}, "---\nname: A\n---"},
        {"---\nname: A\n", {}, "---\nname: A"},
        {"---\nname: A\n---", {{"name", "A"}}, ""},
        {"---\nname: A\nname: B\n---\n", {{"name", "B"}}, ""},
        {"---\nname: A\n---\nx\n---\nmore", {{"name", "A"}}, "x\n---\nmore"},
        {"---\nname:\nnames: X\ndescription: \"\n---\n", {{"name", ""}, {"description", ""}}, ""},
        {"---\n---\nbody", {}, "body"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readFrontMatter(c.text), c.keys) << c.text;
        EXPECT_EQ(withoutFrontMatter(c.text), c.body) << c.text;
    }
}

}  // namespace json_files_test
}  // namespace velka
