// The chat of the current category over a fake board: loading after telling the board the
// category, only the latest load landing, greeting once per category and session, the machine
// at the door, removing secrets, the lines typed while the board was away and the typed history.
#include "state/chat_state.hpp"

#include "api/talk_ops.hpp"
#include "base/redact.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"

#include "state/state_over_board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

namespace velka::app {
namespace chat_state_test {

using testing::FakeAnswer;
using testing::outcomeOf;
using testing::StateOverFakeBoard;

// Every authorType but "user" gets the author "Velka", system messages included. The elements of a
// braced list are evaluated from left to right, so authorType is compared for the author before it
// is moved from.
Json message(std::string id, std::string authorType, std::string text) {
    return Json{{"id", std::move(id)}, {"at", "2026-01-05T09:00:00.000Z"}, {"author", authorType == "user" ? "Ada" : "Velka"},
                {"authorType", std::move(authorType)}, {"text", std::move(text)}};
}

// The delay lets a test have answers arrive in another order than their requests were sent, which
// is how a late load is played below.
FakeAnswer delayed(Json value, int ms) {
    FakeAnswer answer;
    answer.kind = FakeAnswer::Kind::value;
    answer.value = std::move(value);
    answer.delay = std::chrono::milliseconds(ms);
    return answer;
}

// With a delay the request stays under way for a while before it fails, so a test can change the
// link in between.
FakeAnswer failing(std::string text, int ms = 0) {
    FakeAnswer answer;
    answer.kind = FakeAnswer::Kind::failure;
    answer.failure = std::move(text);
    answer.delay = std::chrono::milliseconds(ms);
    return answer;
}

// The ids keep the order in which the messages are shown, so comparing the result checks the order
// as well as the contents.
std::vector<std::string> idsOf(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& message : messages) ids.push_back(message.id);
    return ids;
}

// With withBoard false the scope starts without a board, and a test may connect one later. Each
// test builds its own Chat, so requests counted by sent() belong to that test alone.
struct Chat : StateOverFakeBoard {
    // The shell watches the chat for as long as it is shown.
    explicit Chat(bool withBoard = true) : StateOverFakeBoard(withBoard) { kept = scope.keep(chatProvider); }
    // A member of Chat is destroyed before its base, so the subscription ends while the scope it
    // came from still exists.
    Subscription kept;
    ChatNotifier& chat() { return scope.notifier(chatProvider); }
    const ChatState& state() { return chat().state(); }
    // Both must hold at the same moment: the messages have landed, or failed to, and the bots have
    // been answered for.
    bool waitLoaded() {
        return waitFor([&] { return state().loaded && scope.read(botsProvider).hasValue(); });
    }
    void show(const std::string& category) {
        scope.notifier(currentBoardProvider).show(category);
        // This passes as soon as either the chat is no longer marked as loaded or the current
        // category reads as the new one. It does not wait for the new messages, so callers wait
        // for those themselves.
        EXPECT_TRUE(waitFor([&] { return !state().loaded || scope.read(currentBoardProvider) == category; }));
    }
};

TEST(ChatLoading, TellsTheBoardItsCategoryThenLoadsTheMessagesAndTheSession) {
    Chat c;
    c.board->answerWith("messages:load", Json::array({message("m1", "user", "hello"), message("m2", "bot", "hi")}));
    c.board->answerWith("sessions:current", Json{{"id", "s1"}, {"name", "Monday"}});
    // Nothing has landed yet when the chat has just been made. With a board there it starts as not
    // loaded, unlike the chat without a board in the next test.
    EXPECT_FALSE(c.state().loaded);
    ASSERT_TRUE(c.waitLoaded());
    EXPECT_EQ(idsOf(c.state().messages), (std::vector<std::string>{"m1", "m2"}));
    ASSERT_TRUE(c.state().session);
    EXPECT_EQ(c.state().session->name, "Monday");
    // The category shown at the start is "work", and the board is told of it exactly once.
    EXPECT_EQ(c.sent("messages:board"), std::vector<Json>{Json::array({"work"})});
    EXPECT_EQ(c.sent("messages:load"), std::vector<Json>{Json::array({200})});
    // The load carries no category of its own, as its arguments above show, so the board has to
    // know the category before it is asked for anything in it.
    EXPECT_LT(c.firstIndexOf("messages:board"), c.firstIndexOf("messages:load"));
    EXPECT_LT(c.firstIndexOf("messages:board"), c.firstIndexOf("sessions:current"));
    // A chat with the person's or a bot's message is not greeted.
    EXPECT_TRUE(c.sent("chat:greet").empty());
}

TEST(ChatLoading, WithoutABoardTheChatIsEmptyAndLoaded) {
    Chat c(false);
    // No wait is needed here: without a board there is no answer to wait for, so the chat counts
    // as loaded from the start.
    EXPECT_TRUE(c.state().loaded);
    EXPECT_TRUE(c.state().messages.empty());
    // A message still shows at once.
    c.chat().system("Nothing to reach.");
    EXPECT_EQ(c.state().messages.size(), 1u);
    EXPECT_EQ(c.state().messages[0].author, "Velka");
    EXPECT_EQ(c.state().messages[0].authorType, ChatAuthor::system);
    // A system message bears the name Velka but no bot id. That sets it apart from what the chief
    // itself posts, which has the bot id "velka" in the door test below.
    EXPECT_FALSE(c.state().messages[0].botId);
}

// A failed load still ends the loading, with an empty list, so that whoever waits for the loaded
// mark does not wait forever.
TEST(ChatLoading, AFailedLoadShowsTheChatAsLoaded) {
    Chat c;
    c.board->answer("messages:load", failing("the board is busy"));
    ASSERT_TRUE(c.waitLoaded());
    EXPECT_TRUE(c.state().messages.empty());
}

// Four loads are played in two pairs, each with a slow answer overtaken by a quick one: "personal"
// by "work", then a refresh of "work" by "personal". In both pairs only the answer to the later
// request may stay.
TEST(ChatLoading, OnlyTheLatestLoadLandsAndARefreshDoesNotRaiseTheGeneration) {
    Chat c;
    ASSERT_TRUE(c.waitLoaded());
    ASSERT_TRUE(c.waitFor([&] { return c.scope.read(categoriesProvider).hasValue(); }));
    // It is atomic so that the script may count on one thread while the test reads the number on
    // another.
    std::atomic<int> loads{0};
    // Loads from now on: the first answers late, the second at once, and so on.
    c.board->script([&loads](const std::string& op, const Json&) -> std::optional<FakeAnswer> {
        // An empty return leaves the op to the answers set in the usual way, which is how "probe"
        // gets its answer below although the script is in place.
        if (op != "messages:load") return std::nullopt;
        switch (++loads) {
        case 1:
            // Each load answers with a message id of its own, so the ids shown tell which load has
            // landed.
            return delayed(Json::array({message("late", "system", "old")}), 1500);
        case 2:
            return delayed(Json::array({message("work", "system", "new")}), 0);
        case 3:
            return delayed(Json::array({message("refreshed", "system", "x")}), 1500);
        default:
            return delayed(Json::array({message("personal", "system", "y")}), 0);
        }
    });
    c.show("personal");
    // The first load must be under way before the category changes again. Otherwise there would be
    // no late answer to drop and the check would prove nothing.
    ASSERT_TRUE(c.waitFor([&] { return loads == 1; }));
    c.show("work");
    ASSERT_TRUE(c.waitFor([&] { return c.state().loaded && !c.state().messages.empty(); }));
    EXPECT_EQ(idsOf(c.state().messages), std::vector<std::string>{"work"});
    EXPECT_EQ(c.sent("messages:board").back(), Json::array({"work"}));
    // A request answered after the first load's answer: by then that answer has been dropped.
    c.board->answer("probe", delayed(Json(true), 3000));
    ASSERT_TRUE(outcomeOf(c.scope.read(boardApiProvider)->call("probe")).value);
    EXPECT_EQ(idsOf(c.state().messages), std::vector<std::string>{"work"});

    // A refresh under way, then a load: the refresh's late answer is dropped.
    auto refreshing = c.chat().refresh();
    // The refresh has to be on its way before the category changes, so that its answer, 1500 ms
    // later, meets a newer load.
    ASSERT_TRUE(c.waitFor([&] { return loads == 3; }));
    c.show("personal");
    // The refresh's future settles although its answer is not used. Waiting for it here means that
    // the ids are compared after that answer had its chance to overwrite them.
    ASSERT_TRUE(testing::settled(refreshing));
    ASSERT_TRUE(c.waitFor([&] { return c.state().loaded && !c.state().messages.empty(); }));
    EXPECT_EQ(idsOf(c.state().messages), std::vector<std::string>{"personal"});
}

TEST(ChatLoading, ChangesOfMessagesAndSessionsRefreshAndOtherFamiliesDoNot) {
    Chat c;
    ASSERT_TRUE(c.waitLoaded());
    ASSERT_EQ(c.sent("messages:load").size(), 1u);
    // The new answer is in place before either event is published, so a refresh shows "m9"
    // whichever event caused it. Only the number of loads tells them apart: one from the start and
    // one for the sessions event make two.
    c.board->answerWith("messages:load", Json::array({message("m9", "bot", "changed")}));
    c.board->publish("board:changed", Json{{"family", "tasks"}, {"op", "tasks:patch"}});
    c.board->publish("board:changed", Json{{"family", "sessions"}, {"op", "sessions:new"}});
    ASSERT_TRUE(c.waitFor([&] { return !c.state().messages.empty(); }));
    EXPECT_EQ(idsOf(c.state().messages), std::vector<std::string>{"m9"});
    // Events come in order: the tasks change came first and asked for nothing.
    EXPECT_EQ(c.sent("messages:load").size(), 2u);
    // A refresh does not tell the board the category again.
    EXPECT_EQ(c.sent("messages:board").size(), 1u);
}

// What has been greeted is kept per pair of category and session. Work with s1 makes one greeting
// and personal with s1 the second, work with s1 again adds none, greetAgain makes the third and
// the new session s2 the fourth.
TEST(ChatGreeting, GreetsAChatOfSystemMessagesOncePerCategoryAndSession) {
    Chat c;
    c.board->answerWith("messages:load", Json::array({message("m1", "system", "Welcome.")}));
    c.board->answerWith("sessions:current", Json{{"id", "s1"}});
    ASSERT_TRUE(c.waitLoaded());
    ASSERT_TRUE(c.waitForSent("chat:greet", 1));
    EXPECT_EQ(c.sent("chat:greet")[0], Json::array({Json{{"botClient", true}}}));

    c.show("personal");
    ASSERT_TRUE(c.waitLoaded());
    ASSERT_TRUE(c.waitForSent("chat:greet", 2));
    // Back to a category and session already greeted.
    c.show("work");
    ASSERT_TRUE(c.waitLoaded());
    // The category has been told three times by now: work, personal, work. Waiting for the third
    // makes sure the way back has reached the board before the greetings are counted.
    ASSERT_TRUE(c.waitForSent("messages:board", 3));
    EXPECT_EQ(c.sent("chat:greet").size(), 2u);
    // This greets although the pair of category and session is already marked as greeted.
    c.chat().greetAgain();
    ASSERT_TRUE(c.waitForSent("chat:greet", 3));

    // A new session empties the chat at once and is greeted.
    c.board->answerWith("sessions:new", Json{{"id", "s2"}, {"name", "Fresh"}});
    auto started = outcomeOf(c.chat().startSession("Fresh"));
    // The outer optional says that the call succeeded, the inner one that the board gave a
    // session.
    ASSERT_TRUE(started.value && *started.value);
    EXPECT_EQ((*started.value)->id, "s2");
    // There is no wait here: when the future of startSession has settled, the chat is already
    // empty and has the new session. That session comes from the answer to sessions:new, as
    // sessions:current still answers s1.
    EXPECT_TRUE(c.state().messages.empty());
    EXPECT_EQ(c.state().session->id, "s2");
    EXPECT_EQ(c.sent("sessions:new").back(), Json::array({"Fresh"}));
    ASSERT_TRUE(c.waitForSent("chat:greet", 4));
}

TEST(ChatMessages, AppendShowsAtOnceAndStoresOnTheBoardThenTakesTheSession) {
    Chat c;
    ASSERT_TRUE(c.waitLoaded());
    // This answer is set only after the first load is over, so "s7" can reach the state only
    // through a question asked after the append.
    c.board->answerWith("sessions:current", Json{{"id", "s7"}, {"name", "Tuesday"}});
    const auto made = c.chat().append("Ada", ChatAuthor::user, std::nullopt, "hello", AppendExtras{.action = "say"});
    // The message is in the state when append returns, before the board has answered anything.
    ASSERT_EQ(c.state().messages.size(), 1u);
    EXPECT_EQ(c.state().messages[0], made);
    EXPECT_EQ(made.id.substr(0, 1), "m");
    // The time ends in the Z of ISO 8601, which marks it as UTC, like the times the board sends.
    EXPECT_EQ(made.at.back(), 'Z');
    ASSERT_TRUE(c.waitForSent("messages:append", 1));
    // The board gets the very record that is shown, with the id and time made here, so a later
    // load brings back the same message and not a second one.
    EXPECT_EQ(c.sent("messages:append")[0], Json::array({made.toJson()}));
    ASSERT_TRUE(c.waitFor([&] { return c.state().session && c.state().session->id == "s7"; }));
}

TEST(ChatDoor, AMachineAskingToJoinBecomesAMessageTheChiefPosts) {
    Chat c;
    ASSERT_TRUE(c.waitLoaded());
    // A blank id names no machine that could be answered, and the next event is not even an
    // object. Both have to be passed over, so when the third event's message is there, it must be
    // the only one.
    c.board->publish("board:asking", Json{{"id", ""}, {"name", "Nobody"}});
    c.board->publish("board:asking", Json("pc1"));
    c.board->publish("board:asking", Json{{"id", "pc1"}, {"name", "Ada's PC"}, {"platform", "windows"}});
    ASSERT_TRUE(c.waitFor([&] { return !c.state().messages.empty(); }));
    ASSERT_EQ(c.state().messages.size(), 1u);
    const auto& asked = c.state().messages[0];
    EXPECT_EQ(asked.author, "Velka");
    EXPECT_EQ(asked.authorType, ChatAuthor::bot);
    EXPECT_EQ(asked.botId, "velka");
    EXPECT_EQ(asked.text, "Ada's PC wants to join this board. Letting it in gives it the bots, the tasks, the files and "
                          "the credentials \u2014 everything here.");
    // The message carries the machine's id, name and platform along, which are the parts that
    // answerDoor needs and sends to the board.
    EXPECT_EQ(asked.asking, (AtTheDoor{"pc1", "Ada's PC", "windows"}));
}

// The board's reply and the person's answer are separate things. True means the machine was still
// waiting, so it goes with letting in as well as with turning away, while false and a failure both
// lead to the sentence that it is gone.
TEST(ChatDoor, TheAnswerIsPostedAsASystemMessage) {
    struct Row {
        // Each row gives a reply, so taking it out of the optional below finds a value.
        std::optional<FakeAnswer> reply;
        DoorAnswer answer;
        std::string posted;
    };
    const std::string gone = "Ada's PC is not waiting any more, so there was nothing to answer.";
    const Row rows[] = {
        {delayed(true, 0), DoorAnswer::allow, "Ada's PC is on the board now. You can take that back under Settings, in Machines."},
        {delayed(true, 0), DoorAnswer::turnAway, "Ada's PC was turned away."},
        {delayed(false, 0), DoorAnswer::allow, gone},
        {failing("no such machine"), DoorAnswer::allow, gone},
    };
    const AtTheDoor machine{"pc1", "Ada's PC", "windows"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.posted);
        // A new chat for each row keeps the last message and the first machines:answer request
        // those of this row.
        Chat c;
        ASSERT_TRUE(c.waitLoaded());
        c.board->answer("machines:answer", *row.reply);
        // Even the row whose call fails must settle without a failure, since the person is told
        // through the posted message instead.
        EXPECT_EQ(testing::failureText(c.chat().answerDoor(machine, row.answer)), "");
        ASSERT_FALSE(c.state().messages.empty());
        EXPECT_EQ(c.state().messages.back().text, row.posted);
        EXPECT_EQ(c.state().messages.back().authorType, ChatAuthor::system);
        // The id goes first, then true for letting in or false for turning away, then the name and
        // platform without the id.
        EXPECT_EQ(c.sent("machines:answer").at(0),
                  Json::array({"pc1", row.answer == DoorAnswer::allow, Json{{"name", "Ada's PC"}, {"platform", "windows"}}}));
    }
    // Without a board the answer reaches nobody, and the person reads the same sentence as when
    // the machine has gone.
    Chat away(false);
    EXPECT_EQ(testing::failureText(away.chat().answerDoor(machine, DoorAnswer::allow)), "");
    EXPECT_EQ(away.state().messages.back().text, gone);
}

TEST(ChatRedact, HidesTrimmedSecretsOfFourOrMoreHereAndOnTheBoard) {
    Chat c;
    c.board->answerWith("messages:load", Json::array({message("m1", "user", "the key is abcd, not abc"),
                                                      message("m2", "bot", "nothing secret")}));
    ASSERT_TRUE(c.waitLoaded());
    // This is a copy, so the redaction cannot change what the message is compared with afterwards.
    const auto untouched = c.state().messages[1];
    c.chat().redact({"abc", "  abcd  "});
    // The text changes in the state before redact returns. The "abc" at its end stays readable,
    // because a secret of three characters is not taken.
    EXPECT_EQ(c.state().messages[0].text, "the key is [redacted], not abc");
    EXPECT_EQ(c.state().messages[1], untouched);
    ASSERT_TRUE(c.waitForSent("messages:redact", 1));
    // The board gets one argument, the list of secrets already trimmed and sifted, so it need not
    // apply the rule of four characters again.
    EXPECT_EQ(c.sent("messages:redact")[0], Json::array({Json::array({"abcd"})}));
    // Nothing long enough: nothing happens.
    c.chat().redact({" ab ", ""});
    // The probe is sent after the redaction, so once it is answered, a messages:redact sent before
    // it would show in the count.
    ASSERT_TRUE(outcomeOf(c.scope.read(boardApiProvider)->call("probe")).value);
    EXPECT_EQ(c.sent("messages:redact").size(), 1u);
}

TEST(ChatSessions, SelectRenameAndListGoToTheBoard) {
    Chat c;
    ASSERT_TRUE(c.waitLoaded());
    // The second entry is not an object and is left out of the list, without making the whole call
    // fail.
    c.board->answerWith("sessions:list", Json::array({Json{{"id", "s1"}, {"messages", 4}, {"current", true}}, Json("x")}));
    const auto listed = outcomeOf(c.chat().listSessions());
    ASSERT_TRUE(listed.value);
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ((*listed.value)[0].messages, 4);

    c.board->answerWith("sessions:rename", Json{{"id", "s1"}, {"name", "Renamed"}});
    const auto renamed = outcomeOf(c.chat().renameSession("Renamed"));
    ASSERT_TRUE(renamed.value && *renamed.value);
    EXPECT_EQ(c.state().session->name, "Renamed");

    c.board->answerWith("sessions:select", Json{{"id", "s2"}});
    // The future of selectSession settles only when the chat's messages have been asked for again,
    // so the count is compared without waiting.
    const int loadsBefore = int(c.sent("messages:load").size());
    const auto selected = outcomeOf(c.chat().selectSession("s2"));
    ASSERT_TRUE(selected.value && *selected.value);
    EXPECT_EQ((*selected.value)->id, "s2");
    EXPECT_EQ(int(c.sent("messages:load").size()), loadsBefore + 1);

    c.board->answer("sessions:select", failing("no such session"));
    // The board's own words come through unchanged as the failure of the call.
    EXPECT_EQ(outcomeOf(c.chat().selectSession("s3")).failure, "no such session");
    // An answer that is no session is not a failure: the call succeeds with an empty inner
    // optional, unlike the failing call just above.
    c.board->answerWith("sessions:select", Json(false));
    const auto none = outcomeOf(c.chat().selectSession("s4"));
    ASSERT_TRUE(none.value);
    EXPECT_FALSE(*none.value);
}

// The link comes up, then goes: the board has been reached and is away now.
void awayAfterReaching(Chat& c) {
    // The status must pass through connected first, because a link that was only ever lost leaves
    // reachedOnceProvider false. An ASSERT that fails in here ends this helper alone, and the
    // calling test goes on.
    auto& status = c.scope.notifier(connectionStatusProvider);
    status.set(ConnectionState::connected);
    ASSERT_TRUE(c.scope.read(reachedOnceProvider));
    status.set(ConnectionState::lost);
    ASSERT_TRUE(c.scope.read(boardAwayProvider));
}

std::vector<std::string> unsentTexts(const std::vector<Unsent>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.text);
    return texts;
}

// A failure that arrives while the link is up counts as the board's refusal. The line is dropped
// with a message to the person, and the lines behind it still go out.
TEST(ChatUnsent, ThreeLinesGoInOrderWhenTheBoardIsBackAndARefusedOneIsToldOfAndDropped) {
    Chat c;
    ASSERT_TRUE(c.waitLoaded());
    awayAfterReaching(c);
    auto& unsent = c.scope.notifier(unsentProvider);
    unsent.queue("one", false);
    // The true travels with the line and is sent later as unknownCommand. The lines queued with
    // false go out as their text alone.
    unsent.queue("/two", true);
    unsent.queue("three", false);
    EXPECT_EQ(unsentTexts(unsent.state()), (std::vector<std::string>{"one", "/two", "three"}));
    c.board->script([](const std::string& op, const Json& args) -> std::optional<FakeAnswer> {
        if (op == "chat:say" && args.at(0) == "/two") return failing("no such command");
        return std::nullopt;
    });
    c.scope.notifier(connectionStatusProvider).set(ConnectionState::connected);
    // Three requests show that the refusal of "/two" did not hold up "three".
    ASSERT_TRUE(c.waitForSent("chat:say", 3));
    EXPECT_EQ(c.sent("chat:say"), (std::vector<Json>{Json::array({"one"}),
                                                     Json::array({"/two", Json{{"unknownCommand", true}}}),
                                                     Json::array({"three"})}));
    ASSERT_TRUE(c.waitFor([&] {
        return !c.state().messages.empty() && c.state().messages.back().authorType == ChatAuthor::system;
    }));
    EXPECT_EQ(c.state().messages.back().text, "Could not send \"/two\": no such command");
    EXPECT_TRUE(unsent.state().empty());
}

// The same kind of failure as in the test above has another meaning when the link is down as it
// arrives: the line may not have reached anyone, so it stays at the head of the queue and nothing
// is posted.
TEST(ChatUnsent, ALineWhoseLinkWentAgainStaysQueuedInItsPlace) {
    Chat c;
    ASSERT_TRUE(c.waitLoaded());
    awayAfterReaching(c);
    auto& unsent = c.scope.notifier(unsentProvider);
    unsent.queue("one", false);
    unsent.queue("two", false);
    unsent.queue("three", false);
    std::atomic<bool> failOnce{true};
    c.board->script([&failOnce](const std::string& op, const Json& args) -> std::optional<FakeAnswer> {
        // The exchange returns true once and false from then on, so only the first try of "two"
        // fails. It comes last in the condition, so that "one" does not use it up.
        if (op == "chat:say" && args.at(0) == "two" && failOnce.exchange(false))
            return failing("no answer from the board", 2000);
        return std::nullopt;
    });
    auto& status = c.scope.notifier(connectionStatusProvider);
    status.set(ConnectionState::connected);
    ASSERT_TRUE(c.waitForSent("chat:say", 2));
    // The link goes while "two" is on its way; a line typed now waits behind it.
    status.set(ConnectionState::lost);
    unsent.queue("four", false);
    ASSERT_TRUE(c.waitFor([&] { return unsent.state().size() == 3; }));
    EXPECT_EQ(unsentTexts(unsent.state()), (std::vector<std::string>{"two", "three", "four"}));
    // "three" has not been sent past the waiting "two", which would have changed the order of what
    // was typed.
    EXPECT_EQ(c.sent("chat:say").size(), 2u);
    EXPECT_TRUE(c.state().messages.empty());

    status.set(ConnectionState::connected);
    // The five are "one", the failed "two", then "two", "three" and "four" after the link came
    // back. The comparison below skips the first two.
    ASSERT_TRUE(c.waitForSent("chat:say", 5));
    const auto said = c.sent("chat:say");
    EXPECT_EQ((std::vector<Json>(said.begin() + 2, said.end())),
              (std::vector<Json>{Json::array({"two"}), Json::array({"three"}), Json::array({"four"})}));
    ASSERT_TRUE(c.waitFor([&] { return unsent.state().empty(); }));
}

// Only the last line counts as a repeat. From "a", "b" the first "b" is skipped, "c" is added, the
// second "c" is skipped, and the closing "b" is added again because "c" stands before it.
TEST(ChatTypedHistory, LoadsFromTheBoardAndSkipsARepeatOfTheLastLine) {
    Chat c;
    // The 3 is not a text and is left out, so two lines remain of the three entries.
    c.board->answerWith("history:load", Json::array({"a", "b", 3}));
    auto& history = c.scope.notifier(typedHistoryProvider);
    ASSERT_TRUE(c.waitFor([&] { return history.state().size() == 2; }));
    history.add("b");
    history.add("c");
    history.add("c");
    history.add("b");
    EXPECT_EQ(history.state(), (std::vector<std::string>{"a", "b", "c", "b"}));
    // A skipped line is not sent to the board either: four calls of add make two requests.
    ASSERT_TRUE(c.waitForSent("history:add", 2));
    EXPECT_EQ(c.sent("history:add"), (std::vector<Json>{Json::array({"c"}), Json::array({"b"})}));
}

TEST(ChatOpenable, HoldsTheKeysOfEveryItemAMessageMayOpen) {
    // The chat loads the bots as soon as a board is there: the answers are set before it is.
    Chat c(false);
    c.board->answerWith("bots:load", Json::array({Json{{"id", "b1"}, {"name", "Scout"}}}));
    c.board->answerWith("plugins:load", Json::array({Json{{"id", "p1"}, {"name", "git"}}}));
    c.connect(c.board->maker());
    // The provider is kept, so it is watched while the bots and plugins come in one after the
    // other.
    auto keeping = c.scope.keep(openableProvider);
    ASSERT_TRUE(c.waitFor([&] {
        const auto keys = c.scope.read(openableProvider);
        // A key is the kind of item, a colon and the item's id, not its name: the bot Scout is
        // found under "bot:b1".
        return keys.count("bot:b1") && keys.count("plugin:p1");
    }));
    const auto keys = c.scope.read(openableProvider);
    // The built-in roles stand in for a board without roles.
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const std::string& key) { return key.rfind("role:", 0) == 0; }));
}

// A board that keeps the chat's messages the way the engine does, for the restart below.
struct MessageStore {
    // Messages stay in the order they were appended. A redaction rewrites only their text in
    // place, so ids and order survive it.
    std::vector<Json> messages;
};

// The chat changes its own list at once and sends each change to the board as well. The test plays
// 60 random steps and then checks that the board's list, loaded by a new chat, equals the one that
// was shown.
TEST(ChatState, ARandomSequenceOfMessagesAndRedactionsReloadsAsItWasShown) {
    // The script holds the store through a shared pointer and is given to both boards, so what the
    // first chat stored is still there for the second.
    auto store = std::make_shared<MessageStore>();
    const auto keep = [store](const std::string& op, const Json& args) -> std::optional<FakeAnswer> {
        if (op == "messages:append") {
            store->messages.push_back(args.at(0));
            return delayed(args.at(0), 0);
        }
        if (op == "messages:load") return delayed(Json(store->messages), 0);
        // Only the messages stored at this moment are rewritten, so appends and redactions have to
        // reach the board in the order they were made for both lists to agree.
        if (op == "messages:redact") {
            std::vector<std::string> secrets = textsOf(args.at(0));
            for (auto& kept : store->messages) kept["text"] = redactValues(kept["text"].get<std::string>(), secrets);
            return delayed(Json(int(store->messages.size())), 0);
        }
        return std::nullopt;
    };
    std::vector<ChatMessage> shown;
    {
        Chat c;
        c.board->script(keep);
        ASSERT_TRUE(c.waitLoaded());
        // The fixed seed lets a failing run be repeated.
        std::mt19937 random(20260105);
        // "key", "the" and "x" are too short to count as secrets and the other four words are long
        // enough, so some redactions change texts and others do nothing.
        const std::vector<std::string> words = {"alpha", "key", "secret1", "abcd", "the", "token42", "x"};
        auto word = [&] { return words[random() % words.size()]; };
        for (int step = 0; step < 60; ++step) {
            switch (random() % 4) {
            case 0:
                c.chat().append("Ada", ChatAuthor::user, std::nullopt, word() + " " + word());
                break;
            case 1:
                c.chat().append("Scout", ChatAuthor::bot, std::string("b1"), word() + " " + word() + " " + word());
                break;
            case 2:
                c.chat().system(word());
                break;
            default:
                // The second word is padded with blanks, so trimming is exercised along with the
                // length rule.
                c.chat().redact({word(), " " + word() + " "});
                break;
            }
        }
        // The messages are copied out because the chat is gone at the end of this block.
        shown = c.state().messages;
        // Everything has reached the board once a request sent after it is answered.
        ASSERT_TRUE(outcomeOf(c.scope.read(boardApiProvider)->call("probe")).value);
    }
    Chat again;
    again.board->script(keep);
    ASSERT_TRUE(again.waitLoaded());
    EXPECT_EQ(again.state().messages, shown);
}

}  // namespace chat_state_test
}  // namespace velka::app
