/*
 * Checks the notes a bot keeps, each a Markdown file with front matter under `bots/<bot>/memory/`.
 * The first tests cover the pure parts: slugs, keywords and the parsing of one note. The store
 * tests then save notes, read them back newest first, forget them, and compare the text block that
 * describeMemories builds for a task. Age decides much of this, so the fixture's clock is moved by
 * hand, one second after each save made through its helper.
 */
#include "history/memory.hpp"

#include "board_folder.hpp"
#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velka {
namespace memory_test {

namespace fs = std::filesystem;
using memory::describeMemories;
using memory::forgetMemory;
using memory::loadMemories;
using memory::saveMemory;
using memory::StoredMemory;
using testing::at;
using testing::BoardFolderTest;
using testing::readFile;
using testing::writeFile;

// Runs of anything but ASCII letters and digits become one dash, dashes at the ends go, and the
// result is cut to 60 characters. Both kinds of apostrophe vanish without leaving a dash. Text
// with nothing left gives "note", so an id is never empty.
TEST(MemorySlug, LowerCasesDropsApostrophesAndJoinsWithDashes) {
    // The literal for "Ünïcode name" is split in two because a hex escape takes in every hex digit
    // that follows, and the "c" of "code" is one. The bytes of Ü and ï count as separators, which
    // leaves "n-code-name".
    const std::pair<std::string, std::string> cases[] = {
        {"Build Steps", "build-steps"},
        {"build-steps", "build-steps"},
        {"Tom\xE2\x80\x99s tools", "toms-tools"},
        {"Tom's tools", "toms-tools"},
        {"  --Deploy!!  now--  ", "deploy-now"},
        {"!!!", "note"},
        {"", "note"},
        {"\xC3\x9Cn\xC3\xAF" "code name", "n-code-name"},  // "Ünïcode name"
        {std::string(70, 'a'), std::string(60, 'a')},
        {"abcdefghij0123456789abcdefghij0123456789abcdefghij0123456789xyzw",
         "abcdefghij0123456789abcdefghij0123456789abcdefghij0123456789"},
        // The cut at 60 falls just after a dash, which goes too.
        {std::string(59, 'b') + " cd", std::string(59, 'b')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(memory::slugifyMemory(in), out) << in;
}

// "the", "API" and "to" are too short, and the second "DEPLOY" repeats the first once lowered. In
// the last case the dash and the underscore end a run, so "101" and "42" stand alone and are too
// short.
TEST(MemoryKeywords, AreDistinctLowerCaseRunsOfFourOrMoreInOrder) {
    EXPECT_EQ(memory::keywordsOf("Deploy the API to prod; DEPLOY again"),
              (std::vector<std::string>{"deploy", "prod", "again"}));
    EXPECT_EQ(memory::keywordsOf("a bc def"), std::vector<std::string>{});
    EXPECT_EQ(memory::keywordsOf("TASK-101 v2.0.1 build_42"), (std::vector<std::string>{"task", "build"}));
}

// An empty `note` means that the text must be refused as a note.
struct NoteCase {
    std::string name;
    std::string text;
    std::optional<StoredMemory> note;
};

// The id "n" comes from the caller, not from the text, and it also serves as the title when
// neither `about` nor `description` gives one. Only the exact word "user" makes a person note; any
// other kind in the table, or none, reads as "work". A missing `at` stays empty.
TEST(MemoryNoteFile, ReadsFrontMatterKeysAndBody) {
    const NoteCase cases[] = {
        {"plain note", "---\nabout: Deploy steps\nkind: work\nat: 2026-01-05T09:00:00.000Z\n---\n\nRun make.\n",
         StoredMemory{"n", "Deploy steps", "work", "Run make.", "2026-01-05T09:00:00.000Z"}},
        {"no front matter", "about: x\n\nbody\n", std::nullopt},
        {"front matter without a body", "---\nabout: x\n---\n\n   \n", std::nullopt},
        {"kind written User reads as work", "---\nkind: User\n---\nbody", StoredMemory{"n", "n", "work", "body", ""}},
        {"kind user", "---\nkind: user\n---\nbody", StoredMemory{"n", "n", "user", "body", ""}},
        {"quoted about", "---\nabout: \"Quoted title\"\n---\nbody", StoredMemory{"n", "Quoted title", "work", "body", ""}},
        {"single quotes", "---\nabout: 'Single'\n---\nbody", StoredMemory{"n", "Single", "work", "body", ""}},
        {"description stands in for about", "---\ndescription: From description\n---\nbody",
         StoredMemory{"n", "From description", "work", "body", ""}},
        {"empty about falls back to description", "---\nabout:\ndescription: D\n---\nbody",
         StoredMemory{"n", "D", "work", "body", ""}},
        {"later key replaces earlier", "---\nabout: First\nabout: Second\n---\nbody",
         StoredMemory{"n", "Second", "work", "body", ""}},
        {"CRLF lines and indented keys", "---\r\n  about:   Spaced  \r\nkind: user\r\n---\r\n\r\nBody text\r\n",
         StoredMemory{"n", "Spaced", "user", "Body text", ""}},
        {"capitalised key is ignored", "---\nAbout: Ignored\n---\nbody", StoredMemory{"n", "n", "work", "body", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(memory::detail::_parseNote("n", c.text), c.note) << c.name;
}

class MemoryStore : public BoardFolderTest {
protected:
    std::string memoryFolder(const std::string& bot) { return folder / ("bots/" + bot + "/memory"); }
    ManualClock clock{at("2026-01-05T09:00:00Z")};

    // Moves the clock after each save so that every note gets its own time and newest first has
    // one answer. A failed assertion returns from this helper only: the test goes on, with the
    // clock not moved.
    void save(const std::string& bot, Memory m) {
        ASSERT_TRUE(saveMemory(store->dataRoot(), bot, m, clock).has_value());
        clock.advance(std::chrono::seconds(1));
    }
};

TEST_F(MemoryStore, SavesANoteAsFrontMatterAndBody) {
    auto stored = saveMemory(store->dataRoot(), "bot-1", Memory{"", "Deploy\nsteps", "work", "  Run make deploy.  "}, clock);
    ASSERT_TRUE(stored);
    // The returned note keeps the line break in its title, but the file below holds a blank in its
    // place, since a front matter key takes a single line. The body is trimmed in both.
    EXPECT_EQ(*stored, (StoredMemory{"deploy-steps", "Deploy\nsteps", "work", "Run make deploy.", "2026-01-05T09:00:00.000Z"}));
    EXPECT_EQ(readFile(memoryFolder("bot-1") + "/deploy-steps.md"),
              "---\nabout: Deploy steps\nkind: work\nat: 2026-01-05T09:00:00.000Z\n---\n\nRun make deploy.\n");
    EXPECT_EQ(stored->toJson().dump(),
              R"({"id":"deploy-steps","about":"Deploy\nsteps","kind":"work","body":"Run make deploy.","at":"2026-01-05T09:00:00.000Z"})");
}

TEST_F(MemoryStore, NamesANoteByItsIdThenItsTitleThenNote) {
    struct Case {
        Memory memory;
        std::string id;
        std::string about;
        std::string kind;
    };
    // The third case has neither id nor title: the id becomes "note" and the title follows it.
    // "USER" and "other" are both stored as "work", because the kind is matched exactly.
    const Case cases[] = {
        {Memory{"Given Id", "Title", "user", "b"}, "given-id", "Title", "user"},
        {Memory{"", "Only a title", "work", "b"}, "only-a-title", "Only a title", "work"},
        {Memory{"", "", "USER", "b"}, "note", "note", "work"},
        {Memory{"x", "  padded  ", "other", "b"}, "x", "padded", "work"},
    };
    for (const auto& c : cases) {
        auto stored = saveMemory(store->dataRoot(), "bot-2", c.memory, clock);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->id, c.id);
        EXPECT_EQ(stored->about, c.about);
        EXPECT_EQ(stored->kind, c.kind);
        EXPECT_TRUE(fs::exists(memoryFolder("bot-2") + "/" + c.id + ".md")) << c.id;
    }
}

TEST_F(MemoryStore, ABlankBodySavesNothing) {
    EXPECT_FALSE(saveMemory(store->dataRoot(), "bot-1", Memory{"x", "About", "work", " \n\t "}, clock));
    // The body is checked before any folder is made, so a refused note leaves nothing on disk.
    EXPECT_FALSE(fs::exists(folder / "bots"));
}

// The slug is the file name, so the second save lands on the same file and replaces the first body
// instead of adding a note.
TEST_F(MemoryStore, IdsThatSlugAlikeNameTheSameNote) {
    save("bot-1", Memory{"Build Steps", "", "work", "first"});
    save("bot-1", Memory{"build-steps", "", "work", "second"});
    auto notes = loadMemories(store->dataRoot(), "bot-1");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, "build-steps");
    EXPECT_EQ(notes[0].body, "second");
}

TEST_F(MemoryStore, ANoteIsReplacedWholeThroughATemporaryFile) {
    save("bot-1", Memory{"n", "", "work", "first"});
    // The file exists already when the helper runs the second save, so what is checked is a
    // replacement and not a first write.
    testing::expectWrittenThroughRename(memoryFolder("bot-1") + "/n.md", [&] { save("bot-1", Memory{"n", "", "work", "second"}); });
    EXPECT_EQ(loadMemories(store->dataRoot(), "bot-1").at(0).body, "second");
}

TEST_F(MemoryStore, ListsNewestFirstAndSkipsWhatIsNoNote) {
    save("bot-1", Memory{"old", "", "work", "old"});
    save("bot-1", Memory{"new", "", "user", "new"});
    const std::string dir = memoryFolder("bot-1");
    // Each planted file has one reason to be skipped: a wrong extension, a hidden name, a name
    // marked as removed, bytes that are not UTF-8, no front matter, or no body. Only the two saved
    // notes may remain.
    writeFile(dir + "/plain.txt", "---\nabout: x\n---\nnot markdown\n");
    writeFile(dir + "/.hidden.md", "---\nabout: x\n---\nhidden\n");
    writeFile(dir + "/gone.removed.md", "---\nabout: x\n---\nset aside\n");
    writeFile(dir + "/broken.md", "---\nabout: \xFF\xFE\n---\nbad bytes\n");
    writeFile(dir + "/bare.md", "no front matter\n");
    writeFile(dir + "/nobody.md", "---\nabout: x\n---\n");
    auto notes = loadMemories(store->dataRoot(), "bot-1");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].id, "new");
    EXPECT_EQ(notes[1].id, "old");
    // A bot without a folder has no notes, and that is no error.
    EXPECT_TRUE(loadMemories(store->dataRoot(), "nobody-here").empty());
}

TEST_F(MemoryStore, KeepsTheNewest120Notes) {
    for (int i = 0; i < 120; ++i) save("bot-1", Memory{"note " + std::to_string(i), "", "work", "body"});
    writeFile(memoryFolder("bot-1") + "/broken.md", "no front matter");
    EXPECT_EQ(loadMemories(store->dataRoot(), "bot-1").size(), 120u);
    // The 121st note pushes out the oldest, "note 0", and its file is deleted rather than just
    // left out of the list. "note 1" must survive: if broken.md were counted, it would go as well.
    save("bot-1", Memory{"note 120", "", "work", "body"});
    auto notes = loadMemories(store->dataRoot(), "bot-1");
    ASSERT_EQ(notes.size(), 120u);
    EXPECT_EQ(notes.front().id, "note-120");
    EXPECT_EQ(notes.back().id, "note-1");
    EXPECT_FALSE(fs::exists(memoryFolder("bot-1") + "/note-0.md"));
    // What is no note does not count and is left alone.
    EXPECT_TRUE(fs::exists(memoryFolder("bot-1") + "/broken.md"));
}

// The given id is slugged before the lookup, so "BUILD steps" finds build-steps.md. The second
// call returns false because the note is already gone. The path in the third is not followed, and
// no note matches it.
TEST_F(MemoryStore, ForgetsANoteByItsSlug) {
    save("bot-1", Memory{"Build Steps", "", "work", "b"});
    EXPECT_TRUE(forgetMemory(store->dataRoot(), "bot-1", "BUILD steps"));
    EXPECT_FALSE(forgetMemory(store->dataRoot(), "bot-1", "build-steps"));
    EXPECT_FALSE(forgetMemory(store->dataRoot(), "bot-1", "../../velka"));
    EXPECT_TRUE(loadMemories(store->dataRoot(), "bot-1").empty());
}

// The dots and slashes are dropped from the bot id, so "../../escape" ends up as the plain folder
// "escape" under `bots`.
TEST_F(MemoryStore, BotIdsCannotLeadOutOfTheBotsFolder) {
    save("../../escape", Memory{"n", "", "work", "b"});
    EXPECT_TRUE(fs::exists(folder / "bots/escape/memory/n.md"));
}

// Stands before the titles of notes that are not shown in full. It ends with a line break because
// each title follows on a line of its own.
const std::string kTitlesIntro =
    "You have also written these notes. They do not look relevant to this task so only their titles are here; if one "
    "of them is what this task needed, say so in your report.\n";

// The task's keywords are "please", "deploy" and "build". "Deploy steps" fits by "deploy" and
// comes after "Index of notes" because it is older. Person notes need no match and come first,
// again newest first. "Holiday plans" fits nothing, so only its title appears. The blank line
// inside the deploy body is folded into a single blank.
TEST_F(MemoryStore, TheBlockShowsPersonNotesThenFittingAndIndexNotesThenTitles) {
    EXPECT_EQ(describeMemories(store->dataRoot(), "bot-1", "anything"), "");
    save("bot-1", Memory{"name", "Their name", "user", "Call them Sam."});
    save("bot-1", Memory{"", "Deploy steps", "work", "Run make deploy\n\nthen check logs."});
    save("bot-1", Memory{"", "Index of notes", "work", "See deploy steps."});
    save("bot-1", Memory{"", "Holiday plans", "work", "Away in August."});
    save("bot-1", Memory{"", "Prefers short replies", "user", "Keep it brief."});
    EXPECT_EQ(describeMemories(store->dataRoot(), "bot-1", "Please deploy the new build"),
              "What you know about the person you work for:\n"
              "- Prefers short replies\n  Keep it brief.\n"
              "- Their name\n  Call them Sam.\n\n"
              "What you know about this board and the work:\n"
              "- Index of notes\n  See deploy steps.\n"
              "- Deploy steps\n  Run make deploy then check logs.\n\n" +
                  kTitlesIntro + "- Holiday plans");
}

// The id "build-index" and the title "INDEX: where things are" both count, whatever the case, but
// "indexes" does not. That note is therefore the only one left to the titles.
TEST_F(MemoryStore, IndexNotesAreKnownByIdOrTitle) {
    save("bot-1", Memory{"index", "Home", "work", "a"});
    save("bot-1", Memory{"build-index", "Builds", "work", "b"});
    save("bot-1", Memory{"indexes", "Indexes of things", "work", "c"});
    save("bot-1", Memory{"reindex", "INDEX: where things are", "work", "d"});
    // Nothing fits the task: only index notes are shown in full.
    EXPECT_EQ(describeMemories(store->dataRoot(), "bot-1", "unrelated words"),
              "What you know about this board and the work:\n"
              "- INDEX: where things are\n  d\n- Builds\n  b\n- Home\n  a\n\n" +
                  kTitlesIntro + "- Indexes of things");
}

// A blank task gives no keywords to match, so age decides instead: notes 9 down to 2 are shown in
// full, and 1 and 0 by title.
TEST_F(MemoryStore, WithABlankTaskTheNewestEightAreShownInFull) {
    for (int i = 0; i < 10; ++i) save("bot-1", Memory{"n" + std::to_string(i), "Note " + std::to_string(i), "work", "Body " + std::to_string(i)});
    std::string expected = "What you know about this board and the work:\n";
    for (int i = 9; i >= 2; --i) {
        // The last body, at i == 2, gets no line break here because the section break added below
        // supplies it.
        expected += "- Note " + std::to_string(i) + "\n  Body " + std::to_string(i) + (i > 2 ? "\n" : "");
    }
    expected += "\n\n" + kTitlesIntro + "- Note 1\n- Note 0";
    EXPECT_EQ(describeMemories(store->dataRoot(), "bot-1", "  \n "), expected);
}

// Notes are tried newest first: A takes 15,000 characters, B would bring the sum to 21,000 and is
// passed over, and C brings it to exactly 20,000, which still fits. A note that does not fit
// therefore does not stop smaller, older ones from being shown.
TEST_F(MemoryStore, BodiesShownInFullStayWithinTheBudget) {
    save("bot-1", Memory{"c", "Deploy C", "work", std::string(5000, 'c')});
    save("bot-1", Memory{"b", "Deploy B", "work", std::string(6000, 'b')});
    save("bot-1", Memory{"a", "Deploy A", "work", std::string(15000, 'a')});
    EXPECT_EQ(describeMemories(store->dataRoot(), "bot-1", "deploy"),
              "What you know about this board and the work:\n- Deploy A\n  " + std::string(15000, 'a') +
                  "\n- Deploy C\n  " + std::string(5000, 'c') + "\n\n" + kTitlesIntro + "- Deploy B");
}

// One character over 20,000 is too many even for the first note. With nothing shown in full, the
// work heading is left out as well.
TEST_F(MemoryStore, ANoteLongerThanTheBudgetIsListedByTitleOnly) {
    save("bot-1", Memory{"", "Deploy steps", "work", std::string(20001, 'x')});
    EXPECT_EQ(describeMemories(store->dataRoot(), "bot-1", "deploy"), kTitlesIntro + "- Deploy steps");
}

// The person notes take all forty places. The work notes match "deploy" and would otherwise be
// shown, but here they are not even listed by title. One-character bodies keep the size budget out
// of the result.
TEST_F(MemoryStore, FortyPersonNotesLeaveNoRoomForWorkNotes) {
    for (int i = 0; i < 10; ++i) save("bot-1", Memory{"w" + std::to_string(i), "Deploy " + std::to_string(i), "work", "w"});
    for (int i = 0; i < 40; ++i) save("bot-1", Memory{"p" + std::to_string(i), "Person " + std::to_string(i), "user", "p"});
    std::string expected = "What you know about the person you work for:\n";
    for (int i = 39; i >= 0; --i) expected += "- Person " + std::to_string(i) + "\n  p" + (i > 0 ? "\n" : "");
    EXPECT_EQ(describeMemories(store->dataRoot(), "bot-1", "deploy"), expected);
}

TEST_F(MemoryStore, WorkNotesBeyondTheFortyAppearNowhere) {
    for (int i = 0; i < 3; ++i) save("bot-1", Memory{"w" + std::to_string(i), "Work " + std::to_string(i), "work", "w"});
    // 38 person notes leave two of the forty places, which go to "Work 2" and "Work 1".
    for (int i = 0; i < 38; ++i) save("bot-1", Memory{"p" + std::to_string(i), "Person " + std::to_string(i), "user", "p"});
    const std::string block = describeMemories(store->dataRoot(), "bot-1", "");
    // Two work notes take part: the newest, shown in full as nothing fits.
    EXPECT_NE(block.find("What you know about this board and the work:\n- Work 2\n  w\n- Work 1\n  w"), std::string::npos);
    EXPECT_EQ(block.find("Work 0"), std::string::npos);
    // Both remaining work notes are shown in full, so there is no list of titles in which "Work 0"
    // could turn up.
    EXPECT_EQ(block.find(kTitlesIntro), std::string::npos);
}

}  // namespace memory_test
}  // namespace velka
