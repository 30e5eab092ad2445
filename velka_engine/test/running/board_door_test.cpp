// The board as the running and conversation parts see it: records read afresh from the store,
// changes written through it and announced once each.
#include "running/board_door.hpp"

#include "platform/engine_state.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "cached_board_folder.hpp"
#include "requests/handlers.hpp"
#include "base/iso_time.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka {
namespace board_door_test {


Instant at(const char* iso) { return parseIso(iso).value(); }

// Collects the "board:changed" payloads published while it lives.
class Announcements {
public:
    // The callback writes into this object through the captured pointer, so the subscription must
    // not outlive it; the destructor ends it. Payloads are kept as compact JSON text, which lets a
    // test compare an announcement character by character.
    explicit Announcements(Hub& hub) {
        _end = hub.subscribe({"board:changed"}, [this](const Event& e) { payloads.push_back(dumpCompact(e.payload)); });
    }
    ~Announcements() { _end(); }
    std::vector<std::string> payloads;

private:
    Unsubscribe _end;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own board and a clock
// at 09:00:00. The members depend on one another in declaration order: the engine points at the
// clock, and the door is built from the board, the hub and the clock. They are destroyed in
// reverse, so the door goes first.
class OrchestraBoard : public ::testing::Test {
protected:
    void SetUp() override {
        // The store makes the folder ready at its first load, as the engine's start does
        // before anything posts.
        folder.reload();
    }

    // Builds a task without storing it. The door has a lookup of the same name, which finds a
    // stored task by its number.
    Task taskNumbered(std::string id, std::string number, std::string title = "A task") {
        Task t;
        t.id = std::move(id);
        t.number = std::move(number);
        t.title = std::move(title);
        t.columnId = "todo";
        return t;
    }

    // Time moves only when a test advances it, which is why exact timestamps and id prefixes can
    // be expected below.
    ManualClock clock{at("2026-01-05T09:00:00Z")};
    // The engine the test runs in, seeing no environment variables and the test's clock; made
    // before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [] { return platform::Environment{}; }, .clock = &clock}};
    testing::BoardFolder folder;
    handlers::Requests requests;
    // The door publishes on the same hub that Announcements listens to, so its changes are heard
    // there.
    BoardDoor door{folder.board(), requests.hub, clock, requests.chosenBoard};
};

TEST_F(OrchestraBoard, NextNumberIsOneAboveTheHighestAndAtLeast101) {
    struct Case {
        const char* label;
        std::vector<std::string> numbers;
        std::int64_t next;
    };
    // The result is the highest readable number plus one, but not below 101: 7, 250 and 120 give
    // 251, while 7 and 42 give 101. "TASK-12-900" counts as 12; reading 900 would have given 901.
    // The largest 64-bit number is returned unchanged, because adding one would overflow.
    const Case cases[] = {
        {"no tasks", {}, 101},
        {"low numbers", {"TASK-7", "TASK-42"}, 101},
        {"the highest counts", {"TASK-7", "TASK-250", "TASK-120"}, 251},
        {"a number without digits is skipped", {"draft", "TASK-103"}, 104},
        {"only the first run of digits", {"TASK-12-900"}, 101},
        {"digits too many for a number are skipped", {"TASK-99999999999999999999", "TASK-300"}, 301},
        {"the largest number does not overflow", {"TASK-9223372036854775807"}, 9223372036854775807},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Task> given;
        // The tasks share one id, since only their numbers matter to this calculation.
        for (const auto& number : c.numbers) given.push_back(taskNumbered("t", number));
        EXPECT_EQ(nextNumberOf(given), c.next);
    }
}

TEST_F(OrchestraBoard, ReadsTasksFromTheStoreAndFindsThemByIdOrNumber) {
    // An empty board starts at the lower bound.
    EXPECT_EQ(door.nextNumber(), 101);
    door.create(taskNumbered("t7", "TASK-7", "Old"));
    door.create(taskNumbered("t120", "TASK-120", "Water the plants"));
    door.create(taskNumbered("t250", "TASK-250", "Newest"));
    EXPECT_EQ(door.nextNumber(), 251);

    auto all = door.tasks();
    ASSERT_EQ(all.size(), 3u);
    // Tasks come back in the order they were created, so index 1 is the second one.
    EXPECT_EQ(all[1].title, "Water the plants");
    EXPECT_EQ(door.task("t120")->number, "TASK-120");
    // Ids must match exactly, including case. Numbers are matched with outer blanks and case
    // ignored, but as a whole: "TASK-12" does not find "TASK-120".
    EXPECT_EQ(door.task("T120"), std::nullopt);
    EXPECT_EQ(door.taskNumbered("  task-120 ")->id, "t120");
    EXPECT_EQ(door.taskNumbered("TASK-12"), std::nullopt);

    door.remove("t120");
    EXPECT_EQ(door.task("t120"), std::nullopt);
    EXPECT_EQ(door.tasks().size(), 2u);
}

// The list follows every change at once, while a list read before a change keeps the tasks
// as they were; a list read twice with nothing changed in between gives the same tasks.
TEST_F(OrchestraBoard, TheListFollowsChangesAndAHeldListKeepsItsTasks) {
    door.create(taskNumbered("t7", "TASK-7", "Old"));
    door.create(taskNumbered("t8", "TASK-8", "Other"));
    // Held across the three changes below, to be compared with a list read after them.
    const TaskList before = door.taskList();
    EXPECT_EQ(door.taskList().copies(), before.copies());

    // One change of each kind: a patch, an addition and a removal. Two tasks remain, t7 with its
    // new title and then t9.
    door.patch("t7", Json{{"title", "New"}});
    door.create(taskNumbered("t9", "TASK-9", "Added"));
    door.remove("t8");

    // The held list still has two tasks, including the removed t8, and t7 keeps its old title.
    EXPECT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].title, "Old");
    EXPECT_EQ(before[1].title, "Other");
    const TaskList after = door.taskList();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].title, "New");
    EXPECT_EQ(after[1].title, "Added");
    EXPECT_EQ(after.copies(), door.tasks());
    EXPECT_EQ(door.task("t9")->title, "Added");
    EXPECT_TRUE(door.hasTask("t9"));
    EXPECT_FALSE(door.hasTask("t8"));
}

// The narrow readers give exactly what the whole list gives for the same tasks.
TEST_F(OrchestraBoard, NarrowReadsAgreeWithTheWholeList) {
    // A task stored without a schedule reads with a fresh default one each time.
    const auto alike = [](Task t) {
        // The parameter is a copy, so resetting the schedule leaves the caller's task alone and
        // takes schedules out of the comparison.
        t.recurrence = Recurrence{};
        return t;
    };
    const char* columns[] = {"todo", "done", "review", "todo", "backlog"};
    for (int i = 0; i < 5; ++i) {
        Task t = taskNumbered("t" + std::to_string(i), "TASK-" + std::to_string(101 + i));
        t.columnId = columns[i];
        t.body = "body " + std::to_string(i);
        door.create(t);
    }
    const auto all = door.tasks();
    const auto ids = door.taskIds();
    ASSERT_EQ(ids.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Ids must come in the same order as the tasks, not merely form the same set.
        EXPECT_EQ(ids[i], all[i].id);
        EXPECT_EQ(alike(*door.task(all[i].id)), alike(all[i]));
    }
    const auto started = door.tasksIn([](std::string_view column) { return column == "todo" || column == "review"; });
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(alike(started[0]), alike(all[0]));
    EXPECT_EQ(alike(started[1]), alike(all[2]));
    EXPECT_EQ(alike(started[2]), alike(all[3]));
    EXPECT_TRUE(door.tasksIn([](std::string_view) { return false; }).empty());
}

// A change of one task names it, so a window reads that task alone.
TEST_F(OrchestraBoard, EveryChangeIsAnnouncedOnceWithTheServerOp) {
    door.create(taskNumbered("t101", "TASK-101"));
    // Read before the cases run, because the bot state case needs the chief's id. The lambda can
    // capture it by reference since the cases run inside this scope.
    auto chief = door.chief();
    ASSERT_TRUE(chief.has_value());

    struct Case {
        const char* label;
        std::function<void()> change;
        std::string payload;
    };
    // The order matters: "remove" takes away the t102 that "create" has just added. Patching an
    // unknown task is announced all the same, while comments and notes on unknown tasks stay
    // silent, as a later test shows. Changes to bots and messages are announced without an id.
    const Case cases[] = {
        {"patch", [this] { door.patch("t101", Json{{"title", "Renamed"}}); },
         R"({"family":"tasks","op":"tasks:server","id":"t101"})"},
        {"patch of an unknown task", [this] { door.patch("t999", Json{{"title", "x"}}); },
         R"({"family":"tasks","op":"tasks:server","id":"t999"})"},
        {"comment", [this] { door.comment("t101", "Picked this up", "Ana"); },
         R"({"family":"tasks","op":"tasks:server","id":"t101"})"},
        {"note", [this] { door.note("t101", "", "Finished"); }, R"({"family":"tasks","op":"tasks:server","id":"t101"})"},
        {"bot state", [this, &chief] { door.setBotState(chief->id, BotState::working); },
         R"({"family":"bots","op":"bots:server"})"},
        {"post", [this] { door.post("work", "Ana", MessageAuthorType::user, std::nullopt, "hello"); },
         R"({"family":"messages","op":"messages:server"})"},
        {"notice", [this] { door.notice("work", "The run stopped."); },
         R"({"family":"messages","op":"messages:server"})"},
        {"create", [this] { door.create(taskNumbered("t102", "TASK-102")); },
         R"({"family":"tasks","op":"tasks:server","id":"t102"})"},
        {"remove", [this] { door.remove("t102"); }, R"({"family":"tasks","op":"tasks:server","id":"t102"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new listener for each case keeps earlier announcements out of its count. It is made
        // before the change, and the payloads are read straight after it with no waiting, so
        // delivery has to be finished when the change returns.
        Announcements heard(requests.hub);
        c.change();
        // Comparing with a list of one checks both the content and that nothing was announced
        // twice.
        EXPECT_EQ(heard.payloads, std::vector<std::string>{c.payload});
    }
    EXPECT_EQ(door.task("t101")->title, "Renamed");
    EXPECT_EQ(door.chief()->state, BotState::working);
}

TEST_F(OrchestraBoard, CommentsAreAppendedAsTheBotWroteThem) {
    door.create(taskNumbered("t101", "TASK-101"));
    // Outer blanks survive in a comment, whereas a note is trimmed.
    door.comment("t101", "  first, with blanks  ", "Ana");
    // One and a half seconds shows up both in the second timestamp, 09:00:01.500, and in the
    // second id, whose milliseconds grow from 1767603600000 to 1767603601500.
    clock.advance(std::chrono::milliseconds(1500));
    door.comment("t101", "second", "Bo");

    auto comments = door.task("t101")->comments;
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].text, "  first, with blanks  ");
    EXPECT_EQ(comments[0].author, "Ana");
    EXPECT_EQ(comments[0].authorType, AuthorType::bot);
    EXPECT_EQ(comments[0].at, "2026-01-05T09:00:00.000Z");
    EXPECT_EQ(comments[1].text, "second");
    EXPECT_EQ(comments[1].at, "2026-01-05T09:00:01.500Z");
    // "c", the milliseconds in decimal, four base-36 characters.
    EXPECT_EQ(comments[0].id.substr(0, 14), "c1767603600000");
    // One letter, thirteen digits and four salt characters make 18.
    EXPECT_EQ(comments[0].id.size(), 18u);
    EXPECT_EQ(comments[1].id.substr(0, 14), "c1767603601500");
}

TEST_F(OrchestraBoard, BlankCommentsAndUnknownTasksChangeNothing) {
    door.create(taskNumbered("t101", "TASK-101"));
    // Starts listening after the task is created, so that announcement is not counted.
    Announcements heard(requests.hub);
    door.comment("t101", " \t\n ", "Ana");
    door.comment("t999", "hello", "Ana");
    // The fallback is a no-break space, which counts as blank too. With neither text nor fallback
    // left, no note is written.
    door.note("t101", "  ", "\u00a0");
    // Here the fallback is usable, so the unknown task alone is what stops the note.
    door.note("t999", "", "fallback");
    EXPECT_TRUE(heard.payloads.empty());
    EXPECT_TRUE(door.task("t101")->comments.empty());
}

TEST_F(OrchestraBoard, NotesAreTheChiefsWithTheFallbackTrimmed) {
    door.create(taskNumbered("t101", "TASK-101"));
    // The text is blank, so the fallback is used and trimmed. In the next call the text has
    // content, so it is trimmed and the fallback is ignored.
    door.note("t101", "   ", "  Run stopped: out of time.  ");
    door.note("t101", "  Moved from Test  ", "unused");
    auto comments = door.task("t101")->comments;
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].text, "Run stopped: out of time.");
    EXPECT_EQ(comments[0].author, door.chief()->name);
    EXPECT_EQ(comments[1].text, "Moved from Test");
}

TEST_F(OrchestraBoard, PostsGoToTheNamedBoardsConversation) {
    // The extras carry the action and the mentions, and both come back on the returned message as
    // they were given.
    auto message = door.post("home", "Ana", MessageAuthorType::user, std::nullopt, "@Velka hello",
                               BoardDoor::PostExtras{.action = "greet", .mentions = {"velka"}});
    EXPECT_EQ(message.id.substr(0, 9), "mmk0xjmo0");
    // The letter "m", eight base-36 characters for the time and four of salt make 13.
    EXPECT_EQ(message.id.size(), 13u);
    EXPECT_EQ(message.at, "2026-01-05T09:00:00.000Z");
    EXPECT_EQ(message.mentions, std::vector<std::string>{"velka"});
    EXPECT_EQ(message.action, "greet");

    auto chief = door.chief().value();
    // Posting as a bot fills in the author name, the author type and the bot id from the bot
    // passed in.
    door.postAs(chief, "home", "Hello Ana.", std::nullopt, Opens{.kind = "task", .id = "t101"});
    door.notice("work", "The board restarted.");

    // History runs from oldest to newest. The notice went to "work", so "home" holds just the post
    // and the chief's reply.
    auto home = door.history("home", 10);
    ASSERT_EQ(home.size(), 2u);
    EXPECT_EQ(home[0].text, "@Velka hello");
    EXPECT_EQ(home[1].author, chief.name);
    EXPECT_EQ(home[1].authorType, MessageAuthorType::bot);
    EXPECT_EQ(home[1].botId, chief.id);
    EXPECT_EQ(home[1].opens, (Opens{.kind = "task", .id = "t101"}));
    auto work = door.history("work", 10);
    ASSERT_EQ(work.size(), 1u);
    // A notice is signed "Velka" with the system author type and has no bot id, which sets it
    // apart from a message by the chief.
    EXPECT_EQ(work[0].author, "Velka");
    EXPECT_EQ(work[0].authorType, MessageAuthorType::system);
    EXPECT_EQ(work[0].botId, std::nullopt);
    // The second argument caps how many messages come back, even though two are stored.
    EXPECT_EQ(door.history("home", 1).size(), 1u);
}

TEST_F(OrchestraBoard, FreshIdsInOneMillisecondDifferOnlyInTheirLastFour) {
    const auto first = door.freshId("r");
    const auto second = door.freshId("r");
    // 1767603600000 in base 36.
    EXPECT_EQ(first.substr(0, 9), "rmk0xjmo0");
    EXPECT_EQ(first.size(), 13u);
    // With the clock standing still, the letter and the time part are identical, which leaves only
    // the salt to tell two ids apart.
    EXPECT_EQ(second.substr(0, 9), first.substr(0, 9));
    clock.advance(std::chrono::milliseconds(1));
    // One millisecond later the last time character moves from 0 to 1, and the leading letter
    // follows the argument.
    EXPECT_EQ(door.freshId("w").substr(0, 9), "wmk0xjmo1");
}

TEST_F(OrchestraBoard, SaltsAreFourBase36CharactersBelow2To20) {
    // 2^20 - 1 is "mh33" in base 36: every salt sorts at or below it.
    for (int i = 0; i < 2000; ++i) {
        // Many draws are checked because each one gives a different sample of the range. A small
        // value has to be padded with leading zeros to reach four characters.
        const auto salt = idSalt();
        ASSERT_EQ(salt.size(), 4u) << salt;
        for (char c : salt) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << salt;
        // Comparing as text works as a numeric check because the lengths are equal and digits sort
        // before lowercase letters. The bound is 22*46656 + 17*1296 + 3*36 + 3 = 1048575.
        ASSERT_LE(salt, "mh33");
    }
}

TEST_F(OrchestraBoard, ThePersonIsYouWithoutAName) {
    EXPECT_EQ(door.userName(), "You");
    // Saved through the store rather than the door, so the next read shows that the door picks up
    // the name from the store.
    board_api::saveUserName(folder.board(), "Ana");
    EXPECT_EQ(door.userName(), "Ana");
}

TEST_F(OrchestraBoard, ColumnsAreTheCategorysBoard) {
    auto ids = [](const std::vector<Column>& columns) {
        std::vector<std::string> out;
        for (const auto& column : columns) out.push_back(column.id + "/" + column.categoryId.value_or("-"));
        return out;
    };
    EXPECT_EQ(ids(door.columns("personal")), (std::vector<std::string>{"backlog/personal", "todo/personal",
                                                                         "progress/personal", "done/personal"}));
    EXPECT_EQ(ids(door.columns("work")), (std::vector<std::string>{"backlog/work", "todo/work", "progress/work",
                                                                     "review/work", "done/work"}));
    EXPECT_EQ(door.allColumns().size(), 9u);
}

}  // namespace board_door_test
}  // namespace velka
