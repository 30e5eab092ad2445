/*
 * Checks conversations stored as one JSON file each under `messages/<board>/`, where a `.current`
 * file names the one in use. Appending goes to the current conversation and makes one if there is
 * none; starting, selecting and renaming can move the pointer. Reading a board may also change it:
 * unusable files are set aside and older layouts are moved or folded. The redaction tests follow a
 * secret through everything derived from a line: messages, titles, file names, the pointer and the
 * input history. All calls share one ChatFolder, which points at the test's clock and chosen
 * board.
 */
#include "history/messages.hpp"
#include "requests/handlers.hpp"

#include "platform/engine_state.hpp"
#include "fresh_engine.hpp"
#include "board_folder.hpp"
#include "base/clock.hpp"
#include "history/history.hpp"
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velka {
namespace messages_test {

namespace fs = std::filesystem;
using namespace messages;
using testing::at;
using testing::BoardFolderTest;
using testing::filesUnder;
using testing::inodeOf;
using testing::readFile;
using testing::writeFile;

// The cut at 60 explains the last two cases. 58 letters, a dash and "bb" make 61 characters, so
// one "b" is lost. 59 letters and a dash fill all 60, and the dash left at the end is dropped. A
// name with nothing usable becomes "conversation".
TEST(ConversationId, IsASlugOfTheName) {
    const std::pair<std::string, std::string> cases[] = {
        {"Plan", "plan"},
        {"  Weekly   report!! ", "weekly-report"},
        {"Tom\xE2\x80\x99s plan", "toms-plan"},
        {"   ", "conversation"},
        {"@@@", "conversation"},
        {std::string(58, 'a') + " bb", std::string(58, 'a') + "-b"},
        {std::string(59, 'a') + " bb", std::string(59, 'a')},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(slugify(name), id) << name;
}

TEST(ConversationTitle, ComesFromTheFirstEightWordsWithoutMentions) {
    // Three runs of 18 letters, each with its blank, make exactly 57 characters, so the cut falls
    // right after a blank.
    const std::string b18(18, 'b');
    const std::pair<std::string, std::string> cases[] = {
        {"@Ann could you draft the weekly report for the whole team please", "could you draft the weekly report for the"},
        {"@Ann @Bob", "New conversation"},
        {"   ", "New conversation"},
        {"  hello\n\t world  ", "hello world"},
        {"@ann-marie hi", "hi"},
        {"mail me@example.com now", "mail me .com now"},
        // Longer than 60: the first 57 characters and "...".
        {"aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa",
         "aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa aaaaaaaaaa aa..."},
        // ... with the blank the cut ends on dropped.
        {b18 + " " + b18 + " " + b18 + " " + b18, b18 + " " + b18 + " " + b18 + "..."},
    };
    for (const auto& [text, title] : cases) EXPECT_EQ(messages::detail::_titleFrom(text), title) << text;
}

// The ids come in order of name length, not of place in the text: "@bob and @anna" gives Anna
// first. There is no check for the end of a word, so "@ANNABEL" also mentions Anna, and "@bobby"
// mentions Bob. The case of the letters does not matter, but the "@" is required.
TEST(Mentions, AreFoundLongestNameFirstAsPlainText) {
    const std::vector<Mentionable> bots{{"b-anna", "Anna"}, {"b-annabel", "Annabel"}, {"b-bob", "Bob"}};
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"thanks @ANNABEL", {"b-annabel", "b-anna"}},
        {"@bob and @anna", {"b-anna", "b-bob"}},
        {"bob without the at", {}},
        {"email@bobby.example", {"b-bob"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseMentions(c.text, bots), c.ids) << c.text;
}

// Builds a message with an id made from the first eight characters of its text. The id must be
// taken before the text is moved into the message. Lines that begin alike share an id.
StoredMessage said(MessageAuthorType type, std::string text, std::string when = "2026-01-05T09:00:00.000Z") {
    StoredMessage m;
    m.id = "m-" + text.substr(0, std::min<std::size_t>(text.size(), 8));
    m.at = std::move(when);
    m.author = type == MessageAuthorType::user ? "You" : "Bot";
    m.authorType = type;
    m.text = std::move(text);
    return m;
}

class Conversations : public BoardFolderTest {
protected:
    void SetUp() override {
        BoardFolderTest::SetUp();
    }
    void TearDown() override {
        chosenBoard.clear();
        BoardFolderTest::TearDown();
        // Inside the engine it was made in, which goes before the folder's members.
        store.reset();
    }
    std::string board(const std::string& name) { return folder / ("messages/" + name); }
    std::string pointer(const std::string& name) { return readFile(board(name) + "/.current"); }
    // Keeps the order of listSessions, so a comparison checks the order as well as the set.
    std::vector<std::string> ids(const Session& s) {
        std::vector<std::string> out;
        for (const auto& summary : listSessions(chats, s)) out.push_back(summary.id);
        return out;
    }

    // Declared before the engine and the ChatFolder, which both hold its address, so it is made
    // before them and destroyed after them.
    ManualClock clock{at("2026-01-05T09:00:00Z")};
    // The engine the test runs in, reading the test's clock.
    testing::FreshEngine engine{MachineView{.clock = &clock}};
    // The category the clients chose last, and the board's conversations as the door keeps them.
    std::string chosenBoard;
    // Holds a pointer to `chosenBoard`, not a copy, so a test can change the board between two
    // calls without building this again.
    ChatFolder chats{.dataFolder = folder.str(), .chosenBoard = &chosenBoard, .clock = &clock};
    // Names no board, so it follows `chosenBoard` and, while that is empty, falls back to "work".
    Session work{};
};

// Asking for the current conversation is enough to write both the file and the pointer.
TEST_F(Conversations, ABoardWithoutConversationsGetsANewOne) {
    ChatSession first = currentChatSession(chats, work);
    EXPECT_EQ(first, (ChatSession{"new-conversation", "New conversation", "2026-01-05T09:00:00.000Z", {}}));
    EXPECT_EQ(readFile(board("work") + "/new-conversation.json"),
              "{\n  \"id\": \"new-conversation\",\n  \"name\": \"New conversation\",\n"
              "  \"startedAt\": \"2026-01-05T09:00:00.000Z\",\n  \"messages\": []\n}\n");
    EXPECT_EQ(pointer("work"), "new-conversation");
    // With the clock an hour on, a conversation made anew would start at 10:00. Equality shows
    // that the stored one was read back.
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(currentChatSession(chats, work), first);
    EXPECT_EQ(ids(work), std::vector<std::string>{"new-conversation"});
}

TEST_F(Conversations, ThePersonsFirstLineNamesTheConversation) {
    // Neither a line from a bot nor a blank one from the person gives a title, so both are stored
    // under the placeholder name.
    appendMessage(chats, work, said(MessageAuthorType::bot, "Hello, how can I help?"));
    EXPECT_EQ(currentChatSession(chats, work).id, "new-conversation");
    appendMessage(chats, work, said(MessageAuthorType::user, "   "));
    EXPECT_EQ(currentChatSession(chats, work).id, "new-conversation");

    // The first real line renames the conversation: its file moves to the new id, the pointer
    // follows, and the two earlier messages come along, which makes three.
    auto line = said(MessageAuthorType::user, "@Ann could you draft the weekly report for the whole team please");
    EXPECT_EQ(appendMessage(chats, work, line), line);
    const std::string id = "could-you-draft-the-weekly-report-for-the";
    ChatSession now = currentChatSession(chats, work);
    EXPECT_EQ(now.id, id);
    EXPECT_EQ(now.name, "could you draft the weekly report for the");
    ASSERT_EQ(now.messages.size(), 3u);
    EXPECT_EQ(now.messages.back(), line);
    EXPECT_EQ(pointer("work"), id);
    EXPECT_FALSE(fs::exists(board("work") + "/new-conversation.json"));

    // Once named, the conversation keeps its title whatever the person writes next.
    appendMessage(chats, work, said(MessageAuthorType::user, "and another thing"));
    EXPECT_EQ(currentChatSession(chats, work).name, "could you draft the weekly report for the");
    EXPECT_EQ(ids(work), std::vector<std::string>{id});
}

// Without its mentions the line is empty, so the title stays as it was, yet the message itself is
// stored.
TEST_F(Conversations, AFirstLineOfOnlyMentionsKeepsTheNewTitle) {
    appendMessage(chats, work, said(MessageAuthorType::user, "@Ann @Bob"));
    ChatSession now = currentChatSession(chats, work);
    EXPECT_EQ(now.id, "new-conversation");
    EXPECT_EQ(now.name, "New conversation");
    EXPECT_EQ(now.messages.size(), 1u);
}

TEST_F(Conversations, NamesThatClashGetANumber) {
    EXPECT_EQ(startSession(chats, work, "Plan").id, "plan");
    EXPECT_EQ(startSession(chats, work, "Plan").id, "plan-2");
    ChatSession blank = startSession(chats, work, "   ");
    // A blank name is slugged to "conversation" but shown as "New conversation". With no name at
    // all, as below, the id is made from the shown title instead.
    EXPECT_EQ(blank.id, "conversation");
    EXPECT_EQ(blank.name, "New conversation");
    EXPECT_EQ(startSession(chats, work, std::nullopt).id, "new-conversation");
    EXPECT_EQ(startSession(chats, work, "  Trimmed  ").name, "Trimmed");
    EXPECT_EQ(pointer("work"), "trimmed");

    // A blank name changes nothing.
    const std::string before = readFile(board("work") + "/plan-2.json");
    // The conversation is still returned, and its file stays the same byte for byte.
    EXPECT_EQ(renameSession(chats, work, "  ", std::string("plan-2"))->id, "plan-2");
    EXPECT_EQ(readFile(board("work") + "/plan-2.json"), before);

    // "plan" is taken, and "plan-2" is held by the very conversation being renamed, so the next
    // free number is 3. The pointer stays on "trimmed", because the renamed conversation was not
    // the current one.
    ChatSession moved = *renameSession(chats, work, "Plan", std::string("plan-2"));
    EXPECT_EQ(moved.id, "plan-3");
    EXPECT_EQ(moved.name, "Plan");
    EXPECT_FALSE(fs::exists(board("work") + "/plan-2.json"));
    EXPECT_EQ(pointer("work"), "trimmed");

    // The same slug keeps the file and takes the new name.
    ChatSession same = *renameSession(chats, work, "PLAN!", std::string("plan"));
    EXPECT_EQ(same.id, "plan");
    EXPECT_EQ(same.name, "PLAN!");

    // No id: the current one, and the pointer follows it.
    EXPECT_EQ(renameSession(chats, work, "Weekly")->id, "weekly");
    EXPECT_EQ(pointer("work"), "weekly");
    EXPECT_FALSE(fs::exists(board("work") + "/trimmed.json"));

    // An id without a file gives nothing back, and an id written as a path is treated the same
    // way.
    EXPECT_EQ(renameSession(chats, work, "x", std::string("no-such")), std::nullopt);
    EXPECT_EQ(renameSession(chats, work, "x", std::string("../../velka")), std::nullopt);
}

TEST_F(Conversations, SelectingMakesAConversationCurrent) {
    startSession(chats, work, "One");
    startSession(chats, work, "Two");
    EXPECT_EQ(selectSession(chats, work, "one")->name, "One");
    EXPECT_EQ(pointer("work"), "one");
    EXPECT_EQ(selectSession(chats, work, "three"), std::nullopt);
    // The path would lead to an existing file, "one" in this very board, and is refused all the
    // same. A failed selection leaves the pointer where it was.
    EXPECT_EQ(selectSession(chats, work, "../work/one"), std::nullopt);
    EXPECT_EQ(pointer("work"), "one");
    EXPECT_EQ(currentChatSession(chats, work).id, "one");
}

// A conversation's last update is the time of its last message, or its start when it has none.
// "Busy" started at 09:01 but holds a message stamped 11:00, so it comes before "Later" from
// 09:02. The stamp counts, not the clock. The final flag marks the current conversation, here the
// one started last.
TEST_F(Conversations, ListsTheMostRecentlyUpdatedFirst) {
    startSession(chats, work, "Quiet");  // started 09:00, no messages
    clock.advance(std::chrono::minutes(1));
    startSession(chats, work, "Busy");
    appendMessage(chats, work, said(MessageAuthorType::user, "x", "2026-01-05T11:00:00.000Z"));
    clock.advance(std::chrono::minutes(1));
    startSession(chats, work, "Later");  // started 09:02
    const std::vector<SessionSummary> expected{
        {"busy", "Busy", "2026-01-05T09:01:00.000Z", "2026-01-05T11:00:00.000Z", 1, false},
        {"later", "Later", "2026-01-05T09:02:00.000Z", "2026-01-05T09:02:00.000Z", 0, true},
        {"quiet", "Quiet", "2026-01-05T09:00:00.000Z", "2026-01-05T09:00:00.000Z", 0, false},
    };
    EXPECT_EQ(listSessions(chats, work), expected);
}

TEST_F(Conversations, LoadsTheLastMessages) {
    for (int i = 0; i < 5; ++i) appendMessage(chats, work, said(MessageAuthorType::bot, "line " + std::to_string(i)));
    struct Case {
        std::int64_t count;
        std::vector<std::string> texts;
    };
    // A count of zero or less gives nothing, and one beyond the stored number gives everything.
    // Otherwise the newest are taken but returned oldest first.
    const Case cases[] = {
        {0, {}},
        {-3, {}},
        {2, {"line 3", "line 4"}},
        {5, {"line 0", "line 1", "line 2", "line 3", "line 4"}},
        {200, {"line 0", "line 1", "line 2", "line 3", "line 4"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const auto& m : loadMessages(chats, work, c.count)) texts.push_back(m.text);
        EXPECT_EQ(texts, c.texts) << c.count;
    }
}

TEST_F(Conversations, OlderFilesReadAsConversations) {
    // The file is a bare list, without a name or a start. The name comes from the file and the
    // start from the first message. Items that are not objects with a text id are dropped, which
    // leaves one of four.
    writeFile(board("work") + "/old.json",
              R"([{"id":"m1","at":"2025-01-02T10:00:00.000Z","text":"hi"},5,{"no":"id"},{"id":7}])");
    // Valid JSON that is neither a list nor an object reads as an empty conversation that starts
    // at the clock's time.
    writeFile(board("work") + "/other.json", R"("just text")");
    // The file name wins over the `id` stored inside, and a blank name is replaced by that id.
    writeFile(board("work") + "/named.json", R"({"id":"ignored","name":"  ","startedAt":"2025-01-01T00:00:00.000Z"})");
    ChatSession old = *selectSession(chats, work, "old");
    EXPECT_EQ(old.name, "old");
    EXPECT_EQ(old.startedAt, "2025-01-02T10:00:00.000Z");
    ASSERT_EQ(old.messages.size(), 1u);
    EXPECT_EQ(old.messages[0].text, "hi");
    EXPECT_EQ(*selectSession(chats, work, "other"), (ChatSession{"other", "other", "2026-01-05T09:00:00.000Z", {}}));
    EXPECT_EQ(*selectSession(chats, work, "named"), (ChatSession{"named", "named", "2025-01-01T00:00:00.000Z", {}}));
}

TEST_F(Conversations, StoredLinesAreWrittenBackAsTheyWereWhenALineIsAdded) {
    // Holds an unknown key in first place, so building the message again from its known fields
    // would lose the key or change the order.
    const std::string first =
        R"({"x":{"keep":true},"id":"m1","at":"2026-01-05T08:00:00.000Z","author":"Ann","authorType":"bot",)"
        R"("botId":"b1","text":"done","mentions":["b2"],"action":"created","opens":{"kind":"skill","id":"s1"},)"
        R"("asking":{"id":"mc","name":"Laptop","platform":"linux"}})";
    // Holds a null `botId` and a link of an old kind, both of which must also survive unchanged.
    const std::string second =
        R"({"link":{"url":"ftp://old"},"id":"m2","at":"2026-01-05T08:01:00.000Z","author":"You",)"
        R"("authorType":"user","botId":null,"text":"see","mentions":[]})";
    writeFile(board("work") + "/kept.json", R"({"id":"kept","name":"Kept","startedAt":"2026-01-05T08:00:00.000Z",)"
                                            R"("messages":[)" + first + "," + second + "]}");
    // Makes "kept" the current conversation, so the append below has to rewrite this file.
    writeFile(board("work") + "/.current", "kept");
    appendMessage(chats, work, said(MessageAuthorType::bot, "later"));
    const Json stored = Json::parse(readFile(board("work") + "/kept.json"));
    ASSERT_EQ(stored["messages"].size(), 3u);
    // The comparison is made on each message's compact dump, so the layout of the whole file does
    // not matter, but the order of keys does.
    EXPECT_EQ(stored["messages"][0].dump(), first);
    EXPECT_EQ(stored["messages"][1].dump(), second);
}

// A damaged `opens` costs only that field. A `text` of the wrong type, by contrast, makes the
// whole file unusable, as the next test shows.
TEST_F(Conversations, AMessageWhoseOpensIsDamagedKeepsItsConversation) {
    writeFile(board("work") + "/damaged.json",
              R"({"messages":[{"id":"m1","text":"made it","opens":{"kind":3,"id":"t1"}}]})");
    std::vector<std::string> warnings;
    auto previous = setWarnSink([&](std::string_view line) { warnings.emplace_back(line); });
    const auto read = selectSession(chats, work, "damaged");
    // The old sink is put back before the first assertion. An assertion that fails returns at once
    // and would otherwise leave a sink that refers to a local list already gone.
    setWarnSink(previous);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->messages.size(), 1u);
    EXPECT_EQ(read->messages[0].text, "made it");
    EXPECT_EQ(read->messages[0].opens, std::nullopt);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(fs::exists(board("work") + "/damaged.json.invalid"));
}

TEST_F(Conversations, AnUnusableFileIsSetAsideAndNeverCurrent) {
    // Each file fails in its own way: no valid JSON, messages that are not a list, a text that is
    // a number, and a byte that is not UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"not-json", "{nope"},
        {"messages-not-a-list", R"({"messages":5})"},
        {"wrong-type", R"({"messages":[{"id":"m1","text":5}]})"},
        {"bad-bytes", "{\"name\":\"\xFF\"}"},
    };
    for (const auto& [id, content] : cases) writeFile(board("work") + "/" + id + ".json", content);
    // The pointer names one of the unusable files, so the current conversation has to be found
    // without it.
    writeFile(board("work") + "/.current", "not-json");
    std::vector<std::string> warnings;
    auto previous = setWarnSink([&](std::string_view line) { warnings.emplace_back(line); });
    ChatSession now = currentChatSession(chats, work);
    setWarnSink(previous);
    EXPECT_EQ(now.id, "new-conversation");
    // The content is kept under the added ending `.invalid`, so nothing the person wrote is lost.
    // Each file gives one warning, four in all.
    for (const auto& [id, content] : cases) {
        EXPECT_EQ(readFile(board("work") + "/" + id + ".json.invalid"), content) << id;
        EXPECT_FALSE(fs::exists(board("work") + "/" + id + ".json")) << id;
    }
    EXPECT_EQ(warnings.size(), 4u);
    EXPECT_EQ(ids(work), std::vector<std::string>{"new-conversation"});
}

TEST_F(Conversations, AStalePointerFallsBackToTheMostRecentConversation) {
    startSession(chats, work, "Older");
    clock.advance(std::chrono::minutes(1));
    startSession(chats, work, "Newer");
    // Names a conversation that does not exist, with blanks around it. The pointer is then written
    // again with the id that was found, so the next read is direct.
    writeFile(board("work") + "/.current", "  gone \n");
    EXPECT_EQ(currentChatSession(chats, work).id, "newer");
    EXPECT_EQ(pointer("work"), "newer");
}

TEST_F(Conversations, TheSessionsBoardChoosesTheFolder) {
    Session personal{.boardId = "personal"};
    appendMessage(chats, personal, said(MessageAuthorType::bot, "for personal"));
    appendMessage(chats, work, said(MessageAuthorType::bot, "for work"));
    EXPECT_EQ(loadMessages(chats, personal, 10).at(0).text, "for personal");
    EXPECT_EQ(loadMessages(chats, work, 10).at(0).text, "for work");
    // An empty board id counts as none, so this reads the same folder as `work`.
    EXPECT_EQ(loadMessages(chats, Session{.boardId = ""}, 10).at(0).text, "for work");
    EXPECT_EQ(messages::detail::_messagesRoot(chats, personal), board("personal"));
    EXPECT_EQ(messages::detail::_messagesRoot(chats, work), board("work"));
    // The path parts are dropped and the blank becomes an underscore, so the folder stays directly
    // under `messages`.
    EXPECT_EQ(messages::detail::_messagesRoot(chats, Session{.boardId = "../../x y"}), board("x_y"));

    // The chosen board stands in only for a session that names none: `work` moves to "home" while
    // `personal` stays where it is.
    chosenBoard = "home";
    EXPECT_EQ(messages::detail::_messagesRoot(chats, work), board("home"));
    EXPECT_EQ(messages::detail::_messagesRoot(chats, personal), board("personal"));
    chosenBoard.clear();
    EXPECT_EQ(messages::detail::_messagesRoot(chats, work), board("work"));
}

TEST_F(Conversations, ConversationsAndThePointerAreReplacedThroughATemporaryFile) {
    appendMessage(chats, work, said(MessageAuthorType::bot, "one"));
    testing::expectWrittenThroughRename(board("work") + "/new-conversation.json",
                                        [&] { appendMessage(chats, work, said(MessageAuthorType::bot, "two")); });
    // Moves the pointer away first, so that selecting the earlier conversation has to write it
    // again.
    startSession(chats, work, "Other");
    testing::expectWrittenThroughRename(board("work") + "/.current", [&] { selectSession(chats, work, "new-conversation"); });
    EXPECT_EQ(pointer("work"), "new-conversation");
}

TEST_F(Conversations, TheFlatLayoutMovesIntoWorkAndDayFilesFold) {
    // The two day files have different shapes, a bare list and an object with `messages`, and both
    // must fold.
    writeFile(folder / "messages/2025-01-02.json",
              R"([{"id":"d1","at":"2025-01-02T08:00:00.000Z","text":"morning"},{"id":"d2","at":"2025-01-02T09:00:00.000Z","text":"later"}])");
    writeFile(folder / "messages/2025-01-03.json", R"({"messages":[{"id":"d3","at":"2025-01-03T08:00:00.000Z","text":"next day"}]})");
    writeFile(folder / "messages/notes.json", R"({"name":"Notes","startedAt":"2025-01-01T00:00:00.000Z","messages":[]})");
    writeFile(folder / "messages/.current", "notes");
    writeFile(folder / "messages/readme.txt", "left alone");
    std::vector<std::string> logs;
    auto previous = setLogSink([&](std::string_view line) { logs.emplace_back(line); });
    ChatSession now = currentChatSession(chats, work);
    setLogSink(previous);

    // The four moved files are the two day files, notes.json and the pointer; readme.txt is not
    // one of them. Folding comes after the move, so the day files are first brought into `work`
    // and then become one conversation.
    EXPECT_EQ(logs, (std::vector<std::string>{"moved 4 conversation file(s) into work/",
                                               "folded 2 day file(s) into earlier-conversation.json"}));
    // The pointer moved along with the files, so the conversation that was current before the move
    // still is.
    EXPECT_EQ(now.id, "notes");
    EXPECT_EQ(now.name, "Notes");
    EXPECT_EQ(filesUnder(folder / "messages"),
              (std::vector<std::string>{"readme.txt", "work/.current", "work/earlier-conversation.json", "work/notes.json"}));
    ChatSession earlier = *selectSession(chats, work, "earlier-conversation");
    EXPECT_EQ(earlier.name, "Earlier conversation");
    EXPECT_EQ(earlier.startedAt, "2025-01-02T08:00:00.000Z");
    std::vector<std::string> texts;
    for (const auto& m : earlier.messages) texts.push_back(m.text);
    // The messages follow the order of the days, and the folded conversation starts with the first
    // of them.
    EXPECT_EQ(texts, (std::vector<std::string>{"morning", "later", "next day"}));
}

// Both places hold a "notes" and a pointer. The flat conversation takes the next free number,
// "notes-2", while the flat pointer is set aside as `.current.removed`, so the choice already made
// in `work` stands.
TEST_F(Conversations, AMovedFlatFileNeverReplacesAConversationOfWork) {
    writeFile(board("work") + "/notes.json", R"({"name":"Work notes"})");
    writeFile(board("work") + "/.current", "notes");
    writeFile(folder / "messages/notes.json", R"({"name":"Flat notes"})");
    writeFile(folder / "messages/.current", "older");
    EXPECT_EQ(currentChatSession(chats, work).name, "Work notes");
    EXPECT_EQ(selectSession(chats, work, "notes-2")->name, "Flat notes");
    EXPECT_EQ(readFile(folder / "messages/.current.removed"), "older");
}

TEST_F(Conversations, DayFilesOfABoardFoldIntoOneConversation) {
    writeFile(board("personal") + "/2025-01-02.json", R"([{"id":"a","at":"2025-01-02T08:00:00.000Z","text":"a"}])");
    writeFile(board("personal") + "/earlier-conversation.json", R"({"name":"Taken"})");
    // Without zeros before the month and day the name is not that of a day file, so it is left out
    // of the fold.
    writeFile(board("personal") + "/2025-1-3.json", R"([])");
    ChatSession now = currentChatSession(chats, Session{.boardId = "personal"});
    // "earlier-conversation" is taken, so the fold gets a number instead of adding to a
    // conversation that happens to have that name. With no pointer before, the folded one becomes
    // current.
    EXPECT_EQ(now.id, "earlier-conversation-2");
    EXPECT_EQ(now.messages.size(), 1u);
    EXPECT_EQ(pointer("personal"), "earlier-conversation-2");
    EXPECT_FALSE(fs::exists(board("personal") + "/2025-01-02.json"));
    EXPECT_TRUE(fs::exists(board("personal") + "/2025-1-3.json"));
}

// ---- Redaction ----

class Redaction : public Conversations {};

TEST_F(Redaction, ReplacesSecretsInEveryBoardLongestFirst) {
    Session personal{.boardId = "personal"};
    startSession(chats, work, "Tokens");
    appendMessage(chats, work, said(MessageAuthorType::user, "token abcd1234XYZ and abcd1234"));
    appendMessage(chats, work, said(MessageAuthorType::bot, "pin 123 stays"));
    startSession(chats, personal, "Home");
    appendMessage(chats, personal, said(MessageAuthorType::user, "again abcd1234XYZ"));
    startSession(chats, personal, "Untouched");
    appendMessage(chats, personal, said(MessageAuthorType::user, "nothing secret"));
    // Writing through a rename gives a file a new inode, so an equal number later shows that the
    // file was not written at all.
    const ino_t untouched = inodeOf(board("personal") + "/untouched.json");

    // The secrets are trimmed, and "123" and the blank one are too short to be used. The longer
    // one must go first: with "abcd1234" replaced before it, "abcd1234XYZ" would end as
    // "[redacted]XYZ". The result counts changed messages, not places: the first holds two secrets
    // but counts once.
    EXPECT_EQ(redactMessages(chats, work, {"abcd1234", "  abcd1234XYZ  ", "123", " "}), 2);
    EXPECT_EQ(selectSession(chats, work, "tokens")->messages.at(0).text, "token [redacted] and [redacted]");
    EXPECT_EQ(selectSession(chats, work, "tokens")->messages.at(1).text, "pin 123 stays");
    EXPECT_EQ(selectSession(chats, personal, "home")->messages.at(0).text, "again [redacted]");
    EXPECT_EQ(inodeOf(board("personal") + "/untouched.json"), untouched);
    // A second run finds nothing left to change.
    EXPECT_EQ(redactMessages(chats, work, {"abcd1234"}), 0);
}

// Replacing such short text would damage ordinary words and numbers, so a list with only short
// secrets leaves even the file's inode as it was.
TEST_F(Redaction, NothingLongEnoughTouchesNothing) {
    appendMessage(chats, work, said(MessageAuthorType::user, "pin 123"));
    const ino_t before = inodeOf(board("work") + "/pin-123.json");
    EXPECT_EQ(redactMessages(chats, work, {"123", "  12 ", ""}), 0);
    EXPECT_EQ(inodeOf(board("work") + "/pin-123.json"), before);
    EXPECT_EQ(loadMessages(chats, work, 1).at(0).text, "pin 123");
}

TEST_F(Redaction, WithoutBoardFoldersTheCurrentBoardIsRedacted) {
    EXPECT_EQ(redactMessages(chats, Session{.boardId = "fresh"}, {"secret-value"}), 0);
    // Looking for conversations to clean must not create the folder.
    EXPECT_FALSE(fs::exists(folder / "messages"));
}

// The secret spreads from one line into the title, the id made from it, the file name and the
// pointer, besides the message and the input history. All of these have to change together, or the
// pointer would name a file that is gone.
TEST_F(Redaction, ASecretTypedIntoAFirstLineLeavesNoTraceInTheDataFolder) {
    const std::string secret = "Zebra-Quartz-7741";
    const std::string line = "my vault key is " + secret + " keep it";
    // The application keeps every line typed in the input history.
    addHistory(folder.str(), "earlier line");
    addHistory(folder.str(), line);
    appendMessage(chats, work, said(MessageAuthorType::user, line));
    appendMessage(chats, work, said(MessageAuthorType::bot, "Noted: " + secret));
    ASSERT_EQ(pointer("work"), "my-vault-key-is-zebra-quartz-7741-keep-it");
    // A copy set aside as unreadable, in another board, and one no longer used.
    writeFile(board("personal") + "/zebra-quartz-7741-notes.json", "{\"name\": \"" + secret + "\", ");
    writeFile(board("personal") + "/keep.json", R"({"name":"Keep","messages":[]})");
    // Listing the board is what sets the cut-off file aside, under a name that still holds the
    // slug of the secret.
    listSessions(chats, Session{.boardId = "personal"});
    ASSERT_TRUE(fs::exists(board("personal") + "/zebra-quartz-7741-notes.json.invalid"));
    writeFile(board("work") + "/old-" + secret + ".json.removed", "\"" + secret + "\"");

    // Two messages changed, both in the same conversation. The cleaned copies and the input
    // history are not part of the count.
    EXPECT_EQ(redactMessages(chats, work, {secret}), 2);

    // The slug is searched for because file names and the pointer hold that form, and the two
    // fragments because a partial replacement would leave them behind. Every file in the data
    // folder is checked, by name and by content.
    const std::vector<std::string> forms{secret, "zebra-quartz-7741", "Zebra", "7741"};
    for (const auto& file : filesUnder(folder.str())) {
        const std::string content = readFile(folder / file);
        for (const auto& form : forms) {
            EXPECT_EQ(file.find(form), std::string::npos) << file << " names " << form;
            EXPECT_EQ(content.find(form), std::string::npos) << file << " holds " << form;
        }
    }
    ChatSession now = currentChatSession(chats, work);
    // "[redacted]" loses its brackets in the slug, so the id reads "redacted" where the title
    // keeps the full mark.
    EXPECT_EQ(now.id, "my-vault-key-is-redacted-keep-it");
    EXPECT_EQ(now.name, "my vault key is [redacted] keep it");
    EXPECT_EQ(now.messages.at(0).text, "my vault key is [redacted] keep it");
    EXPECT_EQ(now.messages.at(1).text, "Noted: [redacted]");
    EXPECT_EQ(pointer("work"), now.id);
    EXPECT_EQ(loadHistory(folder.str()), (std::vector<std::string>{"earlier line", "my vault key is [redacted] keep it"}));
    EXPECT_TRUE(fs::exists(board("personal") + "/redacted-notes.json.invalid"));
    EXPECT_EQ(readFile(board("work") + "/old-redacted.json.removed"), "\"[redacted]\"");
}

// Inside JSON the quote and the backslash of this secret are escaped, so its plain form does not
// occur in the file. As the copy cannot be parsed, the escaped form has to be searched for in the
// bytes. The quotes around the value are not part of the secret and stay.
TEST_F(Redaction, ASecretEscapedInsideAnUnreadableCopyIsFoundToo) {
    const std::string secret = "pa\"ss\\word";
    writeFile(board("work") + "/broken.json", "{\"messages\": [{\"text\": " + dumpCompact(Json(secret)) + "}");
    listSessions(chats, work);
    ASSERT_TRUE(fs::exists(board("work") + "/broken.json.invalid"));
    redactMessages(chats, work, {secret});
    EXPECT_EQ(readFile(board("work") + "/broken.json.invalid"), "{\"messages\": [{\"text\": \"[redacted]\"}");
}

TEST_F(Redaction, AHistoryThatIsNoListLosesTheSecretAllTheSame) {
    appendMessage(chats, work, said(MessageAuthorType::user, "hello"));
    // The list is cut off in the middle of a string, so it cannot be cleaned line by line. Its
    // bytes are cleaned instead, and the rest stays as it was.
    writeFile(folder / ".history.json", "[\"cut off line with s3cr3t-value");
    redactMessages(chats, work, {"s3cr3t-value"});
    EXPECT_EQ(readFile(folder / ".history.json"), "[\"cut off line with [redacted]");
}

}  // namespace messages_test
}  // namespace velka
