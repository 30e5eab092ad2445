// The frame of a chat reply's actions (who may do what, the lenient field readers, a
// recurrence from the chat) and the eight task actions over a real data folder.
#include "chat_actions_fixture.hpp"

#include "base/base36.hpp"
#include "history/messages.hpp"
#include "model/recurrence.hpp"
#include "chat/conversation_drafting.hpp"
#include "running/machine_list.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velka {
namespace chat_actions_test {

using namespace chat_actions;
using testing::ChatActionsTest;

// Builds the JSON a chat reply would carry: the kind goes under "type" and each field is copied
// beside it at the top level, not nested. Fields are copied last, so a field named "type" would
// replace the kind.
Json act(std::string type, Json fields = Json::object()) {
    Json action{{"type", std::move(type)}};
    for (auto it = fields.begin(); it != fields.end(); ++it) action[it.key()] = *it;
    return action;
}

// The two readers answer different questions. _str gives the text or "" for any other kind of
// value, so an empty string and a missing key look alike; _sent tells those two apart. The update
// action needs that difference, since an empty "assignTo" clears the bot while an absent one
// leaves it as it is.
TEST(ChatActionFields, ReadLeniently) {
    const Json action = Json::parse(R"({"a": "text", "b": 3, "c": null, "d": "", "e": [1], "f": {"x": 1}})");
    const std::vector<std::pair<std::string, std::string>> texts{{"a", "text"}, {"b", ""}, {"c", ""},
                                                                 {"d", ""},     {"e", ""}, {"f", ""}, {"g", ""}};
    for (const auto& [key, want] : texts) EXPECT_EQ(_str(action, key), want) << key;
    // An action that is not an object at all also reads as "", so a caller need not check the
    // shape first.
    EXPECT_EQ(_str(Json("text"), "a"), "");
    // Only null and a missing key count as not sent. "d" is the telling row: its text is empty,
    // yet it was sent. "b" was sent too, although _str reads nothing from it.
    const std::vector<std::pair<std::string, bool>> sent{{"a", true}, {"b", true}, {"c", false}, {"d", true},
                                                         {"g", false}};
    for (const auto& [key, want] : sent) EXPECT_EQ(_sent(action, key), want) << key;
}

TEST(ChatActionFields, ValuesInEitherFormGiveTheSameMap) {
    // Both forms must reduce to these two pairs. In the array, the number 7 and the entry without
    // a value are dropped, and the second "name" replaces the first, so Ann wins over Bob. In the
    // object, "skip" is dropped because its value is a number.
    const Values want{{"name", "Ann"}, {"role", "Tester"}};
    const Json asArray = Json::parse(
        R"({"values": [{"field": "name", "value": "Bob"}, 7, {"field": "role", "value": "Tester"},
                        {"field": "x"}, {"field": "name", "value": "Ann"}]})");
    const Json asObject = Json::parse(R"({"values": {"name": "Ann", "skip": 4, "role": "Tester"}})");
    EXPECT_EQ(_values(asArray), want);
    EXPECT_EQ(_values(asObject), want);
    // A string, a missing key and a null each give an empty map instead of an error.
    for (const auto& other : {Json::parse(R"({"values": "name=Ann"})"), Json::parse("{}"),
                              Json::parse(R"({"values": null})")})
        EXPECT_TRUE(_values(other).empty()) << other.dump();
}

TEST_F(ChatActionsTest, ARecurrenceFromTheChatIsAlwaysEnabledWithFreshScheduleIds) {
    // Text such as "daily" is no recurrence. An object is needed, though it may name no schedules.
    EXPECT_FALSE(_fromChat(clock, Json("daily")).has_value());
    // The reply's own "enabled": false is overruled: giving a recurrence in the chat switches it
    // on.
    const auto bare = _fromChat(clock, Json::parse(R"({"enabled": false})"));
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->enabled);
    // The string between the two schedules is skipped, and numbering follows the schedules kept,
    // not their places in the array: the third element becomes schedule 1 and gets the id prefix
    // "s1".
    const auto timed = _fromChat(clock, 
        Json::parse(R"({"schedules": [{"every": 1, "unit": "days", "at": "09:00"}, "skip", {"every": 2,
                     "unit": "hours"}], "graceMinutes": 5})"));
    ASSERT_TRUE(timed.has_value());
    ASSERT_EQ(timed->schedules.size(), 2u);
    // Ids are "s", the position and the time in base 36. The expected text can be worked out here
    // only because the manual clock stands still between the call and this line.
    const std::string millis = base36(toMillis(clock.now()));
    EXPECT_EQ(timed->schedules[0].id, "s0" + millis);
    EXPECT_EQ(timed->schedules[1].id, "s1" + millis);
    EXPECT_EQ(timed->schedules[0].at, "09:00");
    EXPECT_EQ(timed->schedules[1].every, 2);
    EXPECT_EQ(timed->graceMinutes, 5);
    EXPECT_TRUE(timed->enabled);
}

TEST_F(ChatActionsTest, EveryChiefOnlyKindIsRefusedToAnotherBotAndChangesNothing) {
    // Gives TASK-101 a real task behind it, so that the kinds naming a number are refused for who
    // is asking and not because the task is missing.
    apply("velka", act("create_task", {{"title", "Existing"}}));
    // Snapshots are taken after the setup task is filed; whatever differs at the end must then
    // come from the refused actions.
    const auto tasksBefore = door().tasks();
    const auto botsBefore = board_api::loadBots(parts().store);
    const auto rolesBefore = board_api::loadRoles(parts().store);
    for (const auto* kind :
         {"create_task", "start_task", "update_task", "move_task", "delete_task", "start_bot", "update_bot",
          "start_role", "update_role", "delete_plugin", "delete_skill", "change_setting", "start_plugin",
          "update_plugin", "ask_secret"}) {
        // One set of fields serves all the kinds, with enough in it for each to have something to
        // act on if the refusal did not come first.
        const auto done = apply("ann", act(kind, {{"number", "TASK-101"}, {"title", "Sneaky"}, {"name", "Mallory"},
                                                  {"columnId", "todo"}, {"template", "x"}, {"target", "x"}}));
        EXPECT_EQ(line(done), "Ann cannot do that — only Velka can.") << kind;
        // A refusal carries nothing but its sentence: no task for a later action to follow on
        // from, nothing to open and nothing to announce.
        EXPECT_FALSE(done.taskId || done.opens || done.announce) << kind;
    }
    // Deleting and asking for a secret are among these kinds. The refusal has to come before a
    // question is put to the person, not after the answer.
    EXPECT_TRUE(asks.empty());
    EXPECT_EQ(door().tasks(), tasksBefore);
    EXPECT_EQ(board_api::loadBots(parts().store), botsBefore);
    EXPECT_EQ(board_api::loadRoles(parts().store), rolesBefore);
}

TEST_F(ChatActionsTest, AnotherBotsRefusedFilingSitsBesideItsCommentAndRunBeingCarriedOut) {
    // Assigned to Ann but left in the backlog, which is not her start column, so the run seen
    // below comes from her run_task.
    apply("velka", act("create_task", {{"title", "Water the ferns"}, {"assignTo", "ann"}, {"columnId", "backlog"}}));
    start();
    EXPECT_EQ(line(apply("ann", act("create_task", {{"title", "More"}}))), "Ann cannot do that — only Velka can.");
    // The number is matched without regard to case, and the answer gives it in the board's own
    // spelling.
    EXPECT_EQ(line(apply("ann", act("comment_on_task", {{"number", "task-101"}, {"text", "On it."}}))),
              "Commented on TASK-101.");
    // A run that gets under way has no sentence of its own. The proof that it worked is the call
    // that reaches the fake runner.
    const auto run = apply("ann", act("run_task", {{"number", "TASK-101"}}));
    EXPECT_FALSE(run.line.has_value()) << line(run);
    EXPECT_EQ(taskCount(), 1u);
    // The action returns before the runner is called, so the loop has to be driven until the call
    // shows up.
    EXPECT_TRUE(runUntil([&] { return !fake.calls.empty(); }));
    EXPECT_EQ(fake.calls.front().taskId, "t101");
    // Index 0 holds the comment written when the task was filed, so Ann's own comment is the
    // second one.
    EXPECT_EQ(commentsOf("t101").at(1), "Ann: On it.");
}

TEST_F(ChatActionsTest, ANamedTaskThatIsNotThereIsSaidSo) {
    // These kinds share one answer for an unknown number. The column is there for move_task, so
    // that the number is the only thing wrong with it, and delete_task must give up before it asks
    // for confirmation.
    for (const auto* kind : {"update_task", "move_task", "comment_on_task", "delete_task", "close_task", "run_task"})
        EXPECT_EQ(line(apply("velka", act(kind, {{"number", "TASK-9"}, {"columnId", "todo"}}))),
                  "No task numbered TASK-9.")
            << kind;
    EXPECT_TRUE(asks.empty());
}

TEST_F(ChatActionsTest, CreateTaskSentences) {
    // One create_task request with the answer it should give and the column and bot the stored
    // task should have.
    struct Case {
        Json fields;
        std::string line;
        std::string column;
        std::optional<std::string> botId;
    };
    // The rows share one board, so their order fixes the numbers. Column ids match exactly:
    // "Review" is unknown and falls back to Draft. An unknown bot id is stored but not named in
    // the answer. Ann with "progress" lands in Start, her own start column, while Ann with no
    // column stays in Draft. " HERE " is trimmed and lowered to "here". The recurrence gives no
    // grace period, and the answer shows 15 minutes.
    const std::vector<Case> cases{
        {{{"title", "A"}}, "Created TASK-101 in Draft.", "backlog", std::nullopt},
        {{{"title", "B"}, {"columnId", "review"}}, "Created TASK-102 in Test.", "review", std::nullopt},
        {{{"title", "C"}, {"columnId", "Review"}}, "Created TASK-103 in Draft.", "backlog", std::nullopt},
        {{{"title", "D"}, {"assignTo", "nobody"}, {"columnId", "review"}}, "Created TASK-104 in Test.", "review",
         "nobody"},
        {{{"title", "E"}, {"assignTo", "ann"}}, "Created TASK-105 in Draft.", "backlog", "ann"},
        {{{"title", "F"}, {"assignTo", "ann"}, {"columnId", "progress"}}, "Created TASK-106 in Start for Ann.", "todo",
         "ann"},
        {{{"title", "G"}, {"machine", " HERE "}}, "Created TASK-107 in Draft, to run on here.", "backlog",
         std::nullopt},
        {{{"title", "H"}, {"recurrence", {{"schedules", {{{"every", 1}, {"unit", "days"}, {"at", "09:00"}}}}}}},
         "Created TASK-108 in Draft — runs every day at 09:00, waiting for the next time if it has not started within "
         "15 minutes.",
         "backlog", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto done = apply("velka", act("create_task", c.fields));
        EXPECT_EQ(line(done), c.line);
        ASSERT_TRUE(done.taskId.has_value()) << c.line;
        const Task task = taskNow(*done.taskId);
        EXPECT_EQ(task.columnId, c.column) << c.line;
        EXPECT_EQ(task.botId, c.botId) << c.line;
        // Without a note, the sentence given in the chat is also written on the task as the
        // chief's comment.
        EXPECT_EQ(commentsOf(task.id).back(), "Velka: " + c.line);
    }
    EXPECT_EQ(taskNow("t107").machineId, "here");
    EXPECT_TRUE(taskNow("t108").recurrence.enabled);

    // A note takes the place of the standard sentence in the task's comment.
    const auto noted = apply("velka", act("create_task", {{"title", "I"}, {"testingRequired", false},
                                                          {"note", "Filed because you asked."}}));
    EXPECT_FALSE(taskNow(*noted.taskId).testingRequired);
    EXPECT_EQ(commentsOf(*noted.taskId).back(), "Velka: Filed because you asked.");
}

TEST_F(ChatActionsTest, CreateTaskAfterPreviousWaitsAndMovesTheEarlierTaskOn) {
    // With no earlier task to follow, "afterPrevious" is dropped and the task is filed as usual,
    // with no mention of waiting.
    const auto alone = apply("velka", act("create_task", {{"title", "Alone"}, {"afterPrevious", true}}));
    EXPECT_EQ(line(alone), "Created TASK-101 in Draft.");
    EXPECT_FALSE(taskNow("t101").dependency.afterTaskId.has_value());

    // Filed without a column, so Tess's task starts out in the backlog, where no bot begins work.
    const auto first = apply("velka", act("create_task", {{"title", "Find"}, {"assignTo", "tess"}}));
    // The earlier task's id is passed in as the previous one. Filing the follower also moves
    // TASK-102 from the backlog to "review", where Tess starts. Left in the backlog, it would not
    // be taken up and TASK-103 would wait on it for good.
    const auto second = apply("velka", act("create_task", {{"title", "Fix"}, {"afterPrevious", true}}), first.taskId);
    EXPECT_EQ(line(second), "Created TASK-103 in Draft, waiting on the task before it.");
    EXPECT_EQ(taskNow("t103").dependency.afterTaskId, "t102");
    EXPECT_EQ(taskNow("t103").dependency.requiresColumnId, "done");
    EXPECT_EQ(taskNow("t102").columnId, "review");
    EXPECT_EQ(taskNow("t102").botId, "tess");

    // The text "true" is not the boolean true, so no dependency is made even though a previous
    // task is given.
    const auto notTrue = apply("velka", act("create_task", {{"title", "Loose"}, {"afterPrevious", "true"}}), "t103");
    EXPECT_FALSE(taskNow(*notTrue.taskId).dependency.afterTaskId.has_value());
}

TEST_F(ChatActionsTest, CreateTaskWithAnUnknownMachineFilesNothingAndMovesNothing) {
    const auto first = apply("velka", act("create_task", {{"title", "Find"}, {"assignTo", "ann"}}));
    // The machine has to be checked before anything is written. If the earlier task were moved on
    // first, a refused request would still have set Ann to work, so TASK-101 must stay in the
    // backlog.
    const auto refused = apply(
        "velka", act("create_task", {{"title", "Fix"}, {"afterPrevious", true}, {"machine", "attic"}}), first.taskId);
    EXPECT_EQ(line(refused), "There is no machine called \"attic\". The machines are: " +
                                 run_loop::machineNames(loop()) + ".");
    EXPECT_FALSE(refused.taskId.has_value());
    EXPECT_EQ(taskCount(), 1u);
    EXPECT_EQ(taskNow("t101").columnId, "backlog");
}

TEST_F(ChatActionsTest, CredentialsGoToTheVaultAndTheirSecretsLeaveNoStoredMessage) {
    // The vault is given its passphrase first, because the answered credentials are stored in it.
    ASSERT_TRUE(parts().store.vault().setPassphrase("correct horse"));
    // The secret is already in the chat before the form is raised, so storing it later has to
    // reach back and change this older message.
    door().post("work", "You", MessageAuthorType::user, std::nullopt, "my token is tok-9f8e7d6c, go");
    begin("velka", act("create_task", {{"title", "Post the news"},
                                       {"credentials", {{{"name", "TOKEN"}, {"secret", true}, {"label", "Token"}},
                                                        {{"name", "USER"}, {"label", "User"}},
                                                        "not a credential"}}}));
    // Filing does not wait for the credentials form: the action completes while the ask is still
    // open. This is unlike delete_task, which stays suspended until it is answered.
    const auto done = finish();
    EXPECT_EQ(line(done), "Created TASK-101 in Draft.");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["kind"], "credentials");
    EXPECT_EQ(asks[0]["taskId"], "t101");
    EXPECT_EQ(asks[0]["name"], "TASK-101");
    // Three entries were sent, but the plain string is no credential and is left off the form.
    EXPECT_EQ(asks[0]["needed"].size(), 2u);
    // While the form is open, the run loop lists the task as awaiting.
    EXPECT_TRUE(loop().awaiting.contains("t101"));

    // COUNT was not on the form and its value is a number. It is neither stored nor counted, which
    // is why the chat message below says 2.
    answer(Json{{"TOKEN", "tok-9f8e7d6c"}, {"USER", "bob-the-user"}, {"COUNT", 3}});
    EXPECT_EQ(board_api::taskSecretNames(parts().store, "t101"), (std::vector<std::string>{"TOKEN", "USER"}));
    EXPECT_EQ(parts().store.vault().get(board_api::taskRef("t101", "TOKEN")), "tok-9f8e7d6c");
    const auto stored = door().history("work", 100);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back().text, "Stored 2 credentials for TASK-101.");
    for (const auto& message : stored) EXPECT_EQ(message.text.find("tok-9f8e7d6c"), std::string::npos) << message.text;
    // Only the secret's own characters are replaced; the words around it and the comma after it
    // stay.
    EXPECT_EQ(stored.front().text, "my token is [redacted], go");
}

TEST_F(ChatActionsTest, ACredentialsFormClosedOrLateChangesNothing) {
    ASSERT_TRUE(parts().store.vault().setPassphrase("correct horse"));
    begin("velka", act("create_task", {{"title", "Closed"}, {"credentials", {{{"name", "KEY"}, {"secret", true}}}}}));
    finish();
    // A null answer stands for a form closed without being filled in. No credential is stored and
    // no message is posted.
    answer(Json());
    EXPECT_TRUE(board_api::taskSecretNames(parts().store, "t101").empty());
    EXPECT_TRUE(door().history("work", 10).empty());

    begin("velka", act("create_task", {{"title", "Gone"}, {"credentials", {{{"name", "KEY"}, {"secret", true}}}}}));
    finish();
    // The task goes away while its form is still open. The answer is still accepted by the ask,
    // but with no task to belong to it leaves no message in the chat.
    door().remove("t102");
    answer(Json{{"KEY", "late-value"}});
    EXPECT_TRUE(door().history("work", 10).empty());
}

TEST_F(ChatActionsTest, UpdateTaskWritesEveryChangeOnceOrNothingAtAll) {
    apply("velka", act("create_task", {{"title", "Find"}, {"assignTo", "ann"}}));
    apply("velka", act("create_task", {{"title", "Fix"}}));
    // One update_task request and its answer. The opening words of the answer also decide which
    // checks apply in the loop.
    struct Case {
        Json fields;
        std::string line;
    };
    // Rows build on each other. The first trims the title to "Fix it", so sending that again is
    // nothing new. An empty assignTo, machine or afterTask clears the value, and an empty
    // recurrence object sets one. The last four pair a valid title with one bad field; the title
    // must not be written either, so it is still "Fix it" at the end.
    const std::vector<Case> cases{
        {{{"number", "TASK-102"}, {"title", " Fix it "}, {"body", "All of it."}},
         "Filled in TASK-102: title, requirements."},
        {{{"number", "TASK-102"}, {"title", "Fix it"}, {"assignTo", ""}}, "Nothing new for TASK-102."},
        {{{"number", "TASK-101"}, {"assignTo", "ann"}}, "Nothing new for TASK-101."},
        {{{"number", "TASK-101"}, {"assignTo", ""}}, "Filled in TASK-101: left to whoever takes it up."},
        {{{"number", "TASK-102"}, {"assignTo", "tess"}, {"testingRequired", false}, {"machine", "here"}},
         "Filled in TASK-102: assigned to Tess, to run on here, no checking needed."},
        {{{"number", "TASK-102"}, {"machine", ""}, {"afterTask", "task-101"}},
         "Filled in TASK-102: to run wherever its bot does, waiting for TASK-101."},
        {{{"number", "TASK-102"}, {"afterTask", ""}, {"recurrence", Json::object()}},
         "Filled in TASK-102: frequency, nothing to wait for."},
        {{{"number", "TASK-102"}, {"title", "Renamed"}, {"assignTo", "zed"}},
         "There is no bot with the id \"zed\". The team is: velka (Velka), ann (Ann), tess (Tess)."},
        {{{"number", "TASK-102"}, {"title", "Renamed"}, {"machine", "attic"}},
         "There is no machine called \"attic\". The machines are: " + run_loop::machineNames(loop()) + "."},
        {{{"number", "TASK-102"}, {"title", "Renamed"}, {"afterTask", "TASK-7"}},
         "No task numbered TASK-7. The board has: TASK-101, TASK-102."},
        {{{"number", "TASK-102"}, {"title", "Renamed"}, {"afterTask", "TASK-102"}}, "TASK-102 cannot wait for itself."},
    };
    for (const auto& c : cases) {
        // Taken afresh for each row, since earlier rows do change the board. It is compared only
        // when the answer reports no change or a refusal.
        const auto before = door().tasks();
        const auto done = apply("velka", act("update_task", c.fields));
        EXPECT_EQ(line(done), c.line);
        if (c.line.starts_with("Filled in")) {
            EXPECT_EQ(done.opens, (Opens{"task", *done.taskId}));
            // The comment repeats the list of changes without the number. From "Filled in
            // TASK-102: title, requirements." the part after the first ": " is kept, giving
            // "Filled in: title, requirements."
            EXPECT_EQ(commentsOf(*done.taskId).back(), "Velka: Filled in: " + c.line.substr(c.line.find(": ") + 2));
        } else {
            EXPECT_EQ(door().tasks(), before) << c.line;
        }
    }
    const Task fixed = taskNow("t102");
    EXPECT_EQ(fixed.title, "Fix it");
    EXPECT_EQ(fixed.body, "All of it.");
    EXPECT_EQ(fixed.botId, "tess");
    // A cleared machine may be stored as absent or as an empty string; both mean that none is
    // chosen.
    EXPECT_FALSE(fixed.machineId.has_value() && !fixed.machineId->empty());
    EXPECT_FALSE(fixed.testingRequired);
    EXPECT_FALSE(fixed.dependency.afterTaskId.has_value());
    EXPECT_TRUE(fixed.recurrence.enabled);
    EXPECT_FALSE(taskNow("t101").botId.has_value());

    // TASK-102 is both the last task filed and the last one filled in. Its draft remembers which
    // questions the updates have settled, under lower-case keys: "assignTo" was sent but
    // "assignto" is kept.
    const auto draft = talk->drafts().draftOf("work");
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->id, "t102");
    EXPECT_EQ(draft->answered, (std::set<std::string, std::less<>>{"assignto", "testingrequired", "runs"}));
}

TEST_F(ChatActionsTest, UpdateTaskKeepsTheColumnAnAwaitedTaskMustReach) {
    apply("velka", act("create_task", {{"title", "A"}}));
    apply("velka", act("create_task", {{"title", "B"}}));
    apply("velka", act("create_task", {{"title", "C"}}));
    // Set directly because filing with afterPrevious asks for "done". A different column is needed
    // to show that changing the awaited task leaves the required column alone.
    door().patch("t103", Json{{"dependency", {{"afterTaskId", "t101"}, {"requiresColumnId", "review"}}}});
    EXPECT_EQ(line(apply("velka", act("update_task", {{"number", "TASK-103"}, {"afterTask", "TASK-102"}}))),
              "Filled in TASK-103: waiting for TASK-102.");
    EXPECT_EQ(taskNow("t103").dependency, (Dependency{.afterTaskId = "t102", .requiresColumnId = "review"}));
}

TEST_F(ChatActionsTest, MoveTaskOnlyToWhereWorkStartsOrToTheFirstColumn) {
    // No bot is assigned, so the task stays in "progress" as asked. No bot of this team starts
    // there, which gives the refusals below their two different wordings.
    apply("velka", act("create_task", {{"title", "A"}, {"columnId", "progress"}}));
    apply("velka", act("create_task", {{"title", "B"}, {"columnId", "todo"}}));
    talk->drafts().nowDrafting("work", drafting::Draft{.kind = drafting::DraftKind::task, .id = "t101"});
    // A move request, its answer, and the column the task must be in afterwards, whether or not it
    // was moved.
    struct Case {
        std::string number;
        std::string column;
        std::string line;
        std::string after;
    };
    const std::vector<Case> cases{
        {"TASK-101", "nowhere", "No column called nowhere.", "progress"},
        {"TASK-101", "done",
         "TASK-101 was not moved. A task reaches Done by being worked, not by being moved there, and no bot takes work "
         "from In progress to finish it. Add one, or move it somewhere a bot starts.",
         "progress"},
        {"TASK-102", "done",
         "TASK-102 was not moved. A task reaches Done by being worked, not by being moved there — Ann takes it from "
         "Start and moves it when the run finishes.",
         "todo"},
        {"TASK-102", "progress", "TASK-102 was not moved: no bot takes work from In progress, so it would only sit there.",
         "todo"},
        {"TASK-101", "backlog", "Moved TASK-101 to Draft.", "backlog"},
        {"TASK-102", "review", "Moved TASK-102 to Test.", "review"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line(apply("velka", act("move_task", {{"number", c.number}, {"columnId", c.column}}))), c.line);
        EXPECT_EQ(numbered(c.number).columnId, c.after) << c.line;
    }
    // Moving a task to where a bot starts also hands it to that bot. Creating one in "review" does
    // not: there the bot stays unset.
    EXPECT_EQ(taskNow("t102").botId, "tess");
    EXPECT_EQ(commentsOf("t102").back(), "Velka: Moved from Start to Test.");
    // Parking the drafted task keeps the draft; moving it to where work starts ends it.
    EXPECT_TRUE(talk->drafts().draftOf("work").has_value());
    apply("velka", act("move_task", {{"number", "TASK-101"}, {"columnId", "todo"}}));
    EXPECT_FALSE(talk->drafts().draftOf("work").has_value());
}

TEST_F(ChatActionsTest, DeleteTaskWaitsForThePersonsWord) {
    apply("velka", act("create_task", {{"title", "A"}}));
    // Both followers name t101 as the previous task, so deleting it would strand two tasks at
    // once.
    apply("velka", act("create_task", {{"title", "B"}, {"afterPrevious", true}}), "t101");
    apply("velka", act("create_task", {{"title", "C"}, {"afterPrevious", true}}), "t101");

    begin("velka", act("delete_task", {{"number", "TASK-101"}}));
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["kind"], "confirm");
    EXPECT_EQ(asks[0]["what"], "TASK-101");
    EXPECT_EQ(asks[0]["extra"], "TASK-102, TASK-103 would be left waiting on it.");
    // The action is suspended on its ask, and nothing has been deleted yet.
    EXPECT_FALSE(result.has_value());
    // Only the boolean true counts as consent. The text "yes" is taken as a no.
    answer(Json("yes"));
    EXPECT_EQ(line(finish()), "Left TASK-101 alone.");
    EXPECT_EQ(taskCount(), 3u);

    begin("velka", act("delete_task", {{"number", "TASK-101"}}));
    // Moves the fixed clock past the ask's lifetime. The ask is then expired by hand, and running
    // out of time ends the action just as a no does.
    clock.advance(std::chrono::seconds(601));
    EXPECT_EQ(talk->asks().expireDue(), 1);
    EXPECT_EQ(line(finish()), "Left TASK-101 alone.");
    EXPECT_EQ(taskCount(), 3u);

    begin("velka", act("delete_task", {{"number", "TASK-103"}}));
    // With nothing waiting on TASK-103 there is no warning to show, and the final answer has no
    // second sentence.
    EXPECT_TRUE(asks.back()["extra"].is_null());
    answer(Json(true));
    EXPECT_EQ(line(finish()), "Deleted TASK-103.");

    // TASK-103 is gone by now, so one task is left waiting and the answer uses "was". The follower
    // is kept, which leaves a count of 1.
    begin("velka", act("delete_task", {{"number", "TASK-101"}}));
    answer(Json(true));
    EXPECT_EQ(line(finish()), "Deleted TASK-101. TASK-102 was waiting on it and will not start now.");
    EXPECT_EQ(taskCount(), 1u);
}

TEST_F(ChatActionsTest, DeleteTaskNamesEveryWaitingTaskWithWere) {
    apply("velka", act("create_task", {{"title", "A"}}));
    apply("velka", act("create_task", {{"title", "B"}, {"afterPrevious", true}}), "t101");
    apply("velka", act("create_task", {{"title", "C"}, {"afterPrevious", true}}), "t101");
    // Makes the task to be deleted the chat's current draft. The draft must end with it, or later
    // answers would be aimed at a task that no longer exists.
    talk->drafts().nowDrafting("work", drafting::Draft{.kind = drafting::DraftKind::task, .id = "t101"});
    begin("velka", act("delete_task", {{"number", "TASK-101"}}));
    answer(Json(true));
    EXPECT_EQ(line(finish()), "Deleted TASK-101. TASK-102, TASK-103 were waiting on it and will not start now.");
    EXPECT_FALSE(talk->drafts().draftOf("work").has_value());
}

TEST_F(ChatActionsTest, CloseTaskOnlyOnThePersonsWord) {
    apply("velka", act("create_task", {{"title", "A"}, {"columnId", "progress"}}));
    // The last argument says the request did not come from the person. Even the chief is refused
    // then, and the task stays where it is.
    EXPECT_EQ(line(apply("velka", act("close_task", {{"number", "TASK-101"}}), std::nullopt, false)),
              "TASK-101 was not closed: only the person can close a task that did not finish by running, and this "
              "came from a bot.");
    EXPECT_EQ(taskNow("t101").columnId, "progress");

    door().patch("t101", Json{{"error", "It broke."}});
    // Closing is not kept for the chief: what counts is that the person asked. It also reaches
    // Done from "progress", a move that move_task refuses, and clears the error. The comment is
    // under Velka's name though Ann acted.
    EXPECT_EQ(line(apply("ann", act("close_task", {{"number", "TASK-101"}}))),
              "Moved TASK-101 to Done on your approval.");
    EXPECT_EQ(taskNow("t101").columnId, "done");
    EXPECT_EQ(taskNow("t101").error, "");
    EXPECT_EQ(commentsOf("t101").back(), "Velka: Closed as finished on You's word.");
    EXPECT_EQ(line(apply("velka", act("close_task", {{"number", "TASK-101"}}))), "TASK-101 is already done.");

    board_api::saveUserName(parts().store, "Andy");
    // An error makes a task in Done closable again. Without one, the same request was answered
    // with "already done" just above.
    door().patch("t101", Json{{"error", "Again."}});
    // With a user name saved, the answer says "Andy's approval" in place of "your approval", and
    // the note replaces the standard comment.
    EXPECT_EQ(line(apply("velka", act("close_task", {{"number", "TASK-101"}, {"note", "Fine by me."}}))),
              "Moved TASK-101 to Done on Andy's approval.");
    EXPECT_EQ(commentsOf("t101").back(), "Velka: Fine by me.");
}

TEST_F(ChatActionsTest, CloseTaskFindsTheDoneColumnOfTheTasksOwnBoard) {
    // The bots from the setup still finish in "done", a column this board does not have. Closing
    // then falls back to the last column, Archive.
    board_api::saveBoard(parts().store, {
        StoredColumn{.id = "ideas", .name = "Ideas"},
        StoredColumn{.id = "doing", .name = "Doing"},
        StoredColumn{.id = "shipped", .name = "Shipped"},
        StoredColumn{.id = "archive", .name = "Archive"},
    });
    apply("velka", act("create_task", {{"title", "A"}}));
    EXPECT_EQ(line(apply("velka", act("close_task", {{"number", "TASK-101"}}))),
              "Moved TASK-101 to Archive on your approval.");
    // Now Ann finishes in "shipped", which is on the board, so it is chosen over the last column,
    // even though Bob finishes in that one.
    board_api::saveBots(parts().store, {
        StoredBot{.id = "velka", .name = "Velka", .role = "Chief of Staff", .categoryId = "all"},
        StoredBot{.id = "ann", .name = "Ann", .role = "Developer", .startColumnId = "doing", .doneColumnId = "shipped"},
        StoredBot{.id = "bob", .name = "Bob", .role = "Developer", .startColumnId = "archive", .doneColumnId = "archive"},
    });
    // The first close left the task in Archive, so it is put back to an unfinished column before
    // closing again.
    door().patch("t101", Json{{"columnId", "ideas"}});
    EXPECT_EQ(line(apply("velka", act("close_task", {{"number", "TASK-101"}}))),
              "Moved TASK-101 to Shipped on your approval.");
}

TEST_F(ChatActionsTest, StartTaskFilesABlankTaskToFillIn) {
    // A title of spaces counts as none, and the placeholder "New task" is used. The body gets
    // empty headings for the person to fill in.
    const auto done = apply("velka", act("start_task", {{"title", "  "}}));
    EXPECT_EQ(line(done), "Started TASK-101 in Draft.");
    EXPECT_EQ(done.opens, (Opens{"task", "t101"}));
    const Task task = taskNow("t101");
    EXPECT_EQ(task.title, "New task");
    EXPECT_FALSE(task.botId.has_value());
    EXPECT_TRUE(task.testingRequired);
    EXPECT_EQ(task.body,
              "## What needs doing\n\n## Dev complete when\n\n## What needs testing\n\n## Testing complete when\n");
    EXPECT_EQ(commentsOf("t101").back(), "Velka: Started this task in Draft.");
    // Starting a task makes it the chat's draft, so what is said next can be used to fill it in.
    EXPECT_EQ(talk->drafts().draftOf("work"), (drafting::Draft{.kind = drafting::DraftKind::task, .id = "t101"}));
}

// A fixed-seed run of task actions: what each answer said must be what the board holds after
// it is read again from disk.
TEST_F(ChatActionsTest, RandomTaskActionsMatchTheBoardReadAgainFromDisk) {
    // This generator's sequence is laid down by the standard, and the plain remainders below avoid
    // the library's distributions, whose results may differ between platforms. A failing run can
    // therefore be repeated exactly.
    std::mt19937 random(4242);
    // The expected board, kept by task number and changed only by what the answers claim, never by
    // looking at the board itself.
    std::map<std::string, std::string> columnOf;
    std::map<std::string, std::string> titleOf;
    const std::vector<std::string> columns{"backlog", "todo", "progress", "review", "done"};
    const std::map<std::string, std::string> idOfName{
        {"Draft", "backlog"}, {"Start", "todo"}, {"In progress", "progress"}, {"Test", "review"}, {"Done", "done"}};
    for (int step = 0; step < 60; ++step) {
        const int kind = static_cast<int>(random() % 4);
        // Filing is forced while there are no tasks, since the other kinds have to pick one.
        if (kind == 0 || columnOf.empty()) {
            const std::string column = columns[random() % columns.size()];
            const auto done = apply("velka", act("create_task", {{"title", "T" + std::to_string(step)},
                                                                 {"columnId", column}}));
            const std::string said = line(done);
            // "Created " is 8 characters long, so the number runs from there to the next space.
            const std::string number = said.substr(8, said.find(' ', 8) - 8);
            // The column name lies between " in " and the closing full stop: 4 characters for " in
            // " and 1 for the stop make the 5 taken off. In "Created TASK-101 in Draft." the match
            // is at 16 of 26 characters, leaving the 5 of "Draft". This holds because no bot,
            // machine or recurrence is sent, which would lengthen the sentence.
            const std::string name = said.substr(said.find(" in ") + 4, said.size() - said.find(" in ") - 5);
            columnOf[number] = idOfName.at(name);
            titleOf[number] = "T" + std::to_string(step);
            continue;
        }
        auto it = columnOf.begin();
        std::advance(it, random() % columnOf.size());
        const std::string number = it->first;
        if (kind == 1) {
            const std::string column = columns[random() % columns.size()];
            const std::string said = line(apply("velka", act("move_task", {{"number", number}, {"columnId", column}})));
            // A refused move begins with the task's number or "No column", so the expected column
            // changes only when the answer says the task was moved.
            if (said.starts_with("Moved ")) columnOf[number] = column;
        } else if (kind == 2) {
            const std::string title = "Retitled " + std::to_string(step);
            const std::string said = line(apply("velka", act("update_task", {{"number", number}, {"title", title}})));
            if (said.starts_with("Filled in")) titleOf[number] = title;
        } else {
            const std::string said = line(apply("velka", act("close_task", {{"number", number}})));
            // "already done" needs no change here, as the expected column is then "done" already.
            if (said.starts_with("Moved ")) columnOf[number] = "done";
        }
    }
    // Drops the conversation and the running parts and starts them again, so the comparison below
    // reads what was saved and not what was still in memory.
    crash();
    for (const auto& [number, column] : columnOf) {
        const Task task = numbered(number);
        EXPECT_EQ(task.columnId, column) << number;
        EXPECT_EQ(task.title, titleOf[number]) << number;
    }
    // No action in this run deletes, so the count must equal the tasks filed; an extra or a lost
    // one would show here.
    EXPECT_EQ(taskCount(), columnOf.size());
}

}  // namespace chat_actions_test
}  // namespace velka
