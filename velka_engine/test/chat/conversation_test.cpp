// The board's chat: who answers a line, one turn per bot at a time, the texts a turn posts,
// the order of a turn's steps, the greeting, the composing bots, and the chain of mentions.
#include "chat/conversation.hpp"

#include "base/clock.hpp"
#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "requests/handlers.hpp"
#include "chat/conversation_drafting.hpp"
#include "running/board_door.hpp"
#include "running/remote_chat.hpp"
#include "running/run_loop.hpp"
#include "store/board_api.hpp"
#include "templates_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include <deque>
#include <map>
#include <random>
#include <stdexcept>

namespace velka {
namespace conversation_test {

namespace asio = boost::asio;
using namespace conversation;

// Drives a chat conversation through a real board kept in a temporary folder, with the language
// model replaced by scripted turns. A test queues turns for a bot, says a line or sends a request,
// lets the io_context run until nothing is ready, and then compares the recorded calls with the
// messages the board stored. Everything happens on the test's own thread, so a bot's turn stays
// unfinished only while the test holds that bot. The fixture owns the board, the loop and the
// conversation, and the conversation must lose its registered requests before it is destroyed.
constexpr std::string_view kBoard = "work";

// A model that answers from a script: per bot, the next turn in line, else a plain echo.
// A bot that is held waits until it is let go.
struct ScriptedRunner {
    struct Call {
        std::string botId;
        std::string text;
        ChatContext context;
    };
    std::vector<Call> calls;
    std::map<std::string, std::deque<ChatTurn>> script;
    std::set<std::string> held;
    asio::io_context* io = nullptr;
    std::vector<std::shared_ptr<asio::steady_timer>> waiting;

    // Text and context are taken by value so that they live in the coroutine's own frame while a
    // held turn is suspended.
    asio::awaitable<ChatTurn> turn(std::string text, ChatContext context) {
        const std::string botId = context.bot.id;
        // Recorded before any waiting, so a held turn already counts as a call. Tests use this to
        // tell a turn that has started from a line still queued behind it.
        calls.push_back(Call{botId, text, context});
        // A loop and not a single check, because release() wakes the gates of all waiting bots. A
        // bot that is still held finds itself in the set again and waits on a fresh gate.
        while (held.contains(botId)) {
            // The expiry is the largest time point there is, so the gate opens by being cancelled
            // and not by time passing.
            auto gate = std::make_shared<asio::steady_timer>(*io, asio::steady_timer::time_point::max());
            waiting.push_back(gate);
            // Cancelling completes the wait with an error code. as_tuple hands that code back as a
            // value, so the turn goes on instead of ending in an exception.
            co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // Looked up only after the wait, so a turn queued while the bot was held is still used.
        // Asking for a bot without a script creates an empty queue, which leads to the echo below.
        auto& lined = script[botId];
        if (!lined.empty()) {
            ChatTurn next = lined.front();
            lined.pop_front();
            co_return next;
        }
        ChatOutcome outcome;
        outcome.reply = botId + " heard: " + text;
        co_return ChatTurn::of(outcome);
    }
    // The bot leaves the held set before the gates are cancelled, so its turn passes the check
    // when it resumes. Cancelling only schedules the waiting coroutines; they run at the next
    // settle(), which is why the list can be walked and cleared here without changing underfoot.
    void release(const std::string& botId) {
        held.erase(botId);
        for (auto& gate : waiting) gate->cancel();
        waiting.clear();
    }
    std::vector<std::string> whoAnswered() const {
        std::vector<std::string> ids;
        for (const auto& call : calls) ids.push_back(call.botId);
        return ids;
    }
};

// Builds a successful turn. Mentions are bot ids, not names, and each JSON value becomes one
// action, kept in the order given.
ChatTurn replying(std::string reply, std::vector<std::string> mentions = {}, std::vector<Json> actions = {},
                  std::vector<ToolUse> used = {}) {
    ChatOutcome outcome;
    outcome.reply = std::move(reply);
    outcome.mentions = std::move(mentions);
    for (auto& action : actions) outcome.actions.push_back(ChatAction{std::move(action)});
    outcome.used = std::move(used);
    return ChatTurn::of(outcome);
}

class Conversation : public ::testing::Test {
protected:
    void SetUp() override {
        folder.reload();
        // Tests depend on this order and on these names. Answering bots are expected in board
        // order, "ann" is the beginning of "anna", and the bot with id "tester" is called Tess, so
        // matching by id and matching by name can be told apart.
        board_api::saveBots(parts.store, {
            StoredBot{.id = "velka", .name = "Velka", .role = "Chief of Staff"},
            StoredBot{.id = "ann", .name = "Ann", .role = "Researcher", .brief = "Reads everything."},
            StoredBot{.id = "anna", .name = "Anna", .role = "Researcher"},
            StoredBot{.id = "tester", .name = "Tess", .role = "Tester"},
        });
        // Must be set before a held bot takes a turn, since its gate is made on this context.
        runner.io = &io;
        useSeams({.turn = [this](std::string text, ChatContext context) {
            return runner.turn(std::move(text), std::move(context));
        }});
        endThinking = parts.hub().subscribe({"board:thinking"},
                                                [this](const Event& event) { thinkingEvents.push_back(event.payload); });
    }
    // The subscription's callback and the registered handlers reach into the fixture and the
    // conversation, so both are removed before the conversation goes.
    void TearDown() override {
        endThinking();
        parts.table().reset();
        talk.reset();
    }

    // A conversation with these seams, its requests registered in place of the one before.
    void useSeams(ConversationSeams seams) {
        // The table is emptied first because the assignment below destroys the previous
        // conversation, and its handlers must not outlive it.
        parts.table().reset();
        talk = std::make_unique<conversation::Conversation>(parts.door, elsewhere, runs, std::move(seams));
        talk->registerHandlers(parts.table());
    }

    // Runs everything that is ready, turns included, until nothing is.
    void settle() {
        // An io_context that has run out of work stays stopped, and poll() would then return at
        // once without running anything. poll() also never waits for a timer, so a held turn does
        // not block the test.
        io.restart();
        io.poll();
    }
    void line(std::string text, SayOptions options = {}) {
        talk->say(io.get_executor(), std::string(kBoard), std::move(text), std::move(options));
        settle();
    }
    // The request itself is run to its result first; the settle() after it finishes the turns that
    // the request started. The board argument sets the session's board, which lets a test ask from
    // another one.
    Json request(std::string name, Json args, std::string board = std::string(kBoard)) {
        auto result = testing::runOnLoop(io, parts.table().dispatch(name, args, Session{.boardId = board}));
        settle();
        return result;
    }
    // The limit lies far above what these tests store. The longest one says 40 lines with at most
    // two answers each, which is 120 messages.
    std::vector<StoredMessage> messages() { return parts.door.history(kBoard, 1000); }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& message : messages()) out.push_back(message.author + ": " + message.text);
        return out;
    }

    // The engine the test runs in, seeing no environment variables; made before and gone after
    // everything else here.
    testing::FreshEngine engine{MachineView{.environment = [] { return platform::Environment{}; }}};
    testing::BoardFolder folder;
    // Opens the folder declared above it, so the folder has to be made earlier and removed later.
    testing::BoardParts parts{folder.dir.str()};
    asio::io_context io;
    // Declared after the io_context so that gates still listed here are dropped while their
    // context exists.
    ScriptedRunner runner;
    std::vector<Json> thinkingEvents;
    Unsubscribe endThinking;
    remote_chat::RemoteChat elsewhere{parts.door, *parts.requests};
    run_loop::RunLoop runs{parts.door, *parts.requests, parts.runnerParts()};
    // Built on the door, the remote chat and the run loop, hence declared after them.
    std::unique_ptr<conversation::Conversation> talk;
};

TEST_F(Conversation, MentionsPickEveryBotNamedInBoardOrder) {
    struct Case {
        std::string line;
        std::vector<std::string> answering;
    };
    // A name counts wherever "@name" occurs, in either case, even inside a mail address. "@tess"
    // can match only the name Tess, as the id is "tester". The third line names Tess first, yet
    // velka answers first, because board order decides and not the order in the text.
    const std::vector<Case> cases{
        {"@Ann what's new?", {"ann"}},
        // "@ann" occurs inside "@anna", so both are named.
        {"@ANNA please look", {"ann", "anna"}},
        {"@tess and then @velka", {"velka", "tester"}},
        {"mail: someone@tess.example", {"tester"}},
    };
    for (const auto& c : cases) {
        runner.calls.clear();
        line(c.line);
        EXPECT_EQ(runner.whoAnswered(), c.answering) << c.line;
    }
}

TEST_F(Conversation, WithoutMentionTheLastBotSpeakerAnswersElseTheChief) {
    // No bot has spoken yet, so the line falls to the chief.
    line("hello");
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"velka"}));
    line("@tess run the checks");
    runner.calls.clear();
    line("and again please");
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"tester"}));

    // The last speaker has left the board: the chief answers.
    board_api::saveBots(parts.store, {StoredBot{.id = "velka", .name = "Velka", .role = "Chief of Staff"}});
    runner.calls.clear();
    line("anyone?");
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"velka"}));
}

TEST_F(Conversation, LinesForABusyBotWaitAndAreAnsweredInArrivalOrder) {
    runner.held.insert("ann");
    line("@ann first");
    line("@ann second");
    line("@ann third");
    // The runner records a call before it waits, so one call means that the second and third lines
    // never reached it and are queued in the conversation.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(request("chat:thinking", Json::array()), Json::array({"ann"}));
    runner.release("ann");
    settle();
    ASSERT_EQ(runner.calls.size(), 3u);
    EXPECT_EQ(runner.calls[1].text, "@ann second");
    EXPECT_EQ(runner.calls[2].text, "@ann third");
    const auto posted = texts();
    // The last three messages are all replies only because the person's three lines were stored as
    // they arrived, before Ann was let go. Had a line been stored when its turn began, "You: @ann
    // third" would stand among them.
    const std::vector<std::string> replies(posted.end() - 3, posted.end());
    EXPECT_EQ(replies, (std::vector<std::string>{"Ann: ann heard: @ann first", "Ann: ann heard: @ann second",
                                                 "Ann: ann heard: @ann third"}));
    EXPECT_EQ(request("chat:thinking", Json::array()), Json::array());
    // Only the first and the last event are compared, so the number of events in between is left
    // open.
    ASSERT_FALSE(thinkingEvents.empty());
    EXPECT_EQ(thinkingEvents.front(), (Json{{"boardId", "work"}, {"botIds", {"ann"}}}));
    EXPECT_EQ(thinkingEvents.back(), (Json{{"boardId", "work"}, {"botIds", Json::array()}}));
}

TEST_F(Conversation, TwoBotsTurnsOverlapAndBothShowAsComposing) {
    runner.held = {"ann", "tester"};
    line("@ann @tess both of you");
    EXPECT_EQ(request("chat:thinking", Json::array()), Json::array({"ann", "tester"}));
    // Composing bots are listed per board: the same request from another board's session sees
    // none.
    EXPECT_EQ(request("chat:thinking", Json::array(), "elsewhere"), Json::array());
    // This wakes Tess's gate as well, but her turn looks at the held set only once the loop runs.
    // By then the next line has let her go too.
    runner.release("ann");
    runner.release("tester");
    settle();
    EXPECT_EQ(request("chat:thinking", Json::array()), Json::array());
}

TEST_F(Conversation, TheFixedTextsOfATurn) {
    struct Case {
        std::string name;
        ChatTurn turn;
        std::string posted;
        std::optional<std::string> action;
    };
    // In the first case the reply is blank after trimming, but tools were used, so a fixed text
    // stands in for it and the uses are listed below. A use shows its own description, or the
    // tool's name when that is empty, as with "mail.read". A result with "ok" false gets the
    // cross. The credentials wording is recognised inside a longer message whatever its case, and
    // a default-made turn counts as a failure with an empty reason.
    const std::vector<Case> cases{
        {"empty reply with tool lines", replying("  ", {}, {Json{{"type", "none"}}},
                                                 {ToolUse{"mail.send", "send to ann", true},
                                                  ToolUse{"mail.read", "", Json{{"ok", false}}}}),
         std::string(kDoneSeeBelow), "✓ send to ann\n× mail.read"},
        {"empty reply and nothing done", replying(""), std::string(kNothingToSay), std::nullopt},
        {"reply is trimmed", replying("  Sure.\n"), "Sure.", std::nullopt},
        {"no provider", ChatTurn::failed("Claude said: NO ANTHROPIC CREDENTIALS here"), std::string(kNoProvider),
         std::nullopt},
        {"other failure", ChatTurn::failed("the model is away"), "I could not reply: the model is away", std::nullopt},
        {"failure without a text", ChatTurn{}, "I could not reply: ", std::nullopt},
    };
    for (const auto& c : cases) {
        // One turn is queued per case and used up by the line that follows, so the cases do not
        // run into each other.
        runner.script["velka"].push_back(c.turn);
        line("@velka " + c.name);
        const auto last = messages().back();
        EXPECT_EQ(last.text, c.posted) << c.name;
        EXPECT_EQ(last.authorType, MessageAuthorType::bot) << c.name;
        EXPECT_EQ(last.botId, std::optional<std::string>("velka")) << c.name;
        EXPECT_EQ(last.action, c.action) << c.name;
    }
}

TEST_F(Conversation, AFailingThirdOfFourActionsKeepsTheFirstTwoAndPostsTheFailure) {
    std::vector<std::pair<std::string, std::optional<std::string>>> applied;
    // useSeams replaces the whole set of seams, so the scripted turn has to be given again next to
    // the action seam.
    useSeams({.turn = [this](std::string text, ChatContext context) { return runner.turn(std::move(text), std::move(context)); },
              .apply = [&](Here, Bot, Json fields, std::optional<std::string> previous,
                           bool) -> asio::awaitable<Done> {
                  const std::string step = fields["step"].get<std::string>();
                  // Noted before the throw, so the failing third step is on the list as well.
                  applied.emplace_back(step, previous);
                  // The posted failure text leaves out the "StateError: " prefix and keeps what
                  // follows it.
                  if (step == "3") throw std::runtime_error("StateError: the third could not be done");
                  parts.door.comment("t1", "done " + step, "Ann");
                  co_return Done{.line = "did " + step, .taskId = "t" + step};
              }});
    // The steps write their comments on this task, so it has to exist before the line is said.
    Task task;
    task.id = "t1";
    task.number = "TASK-101";
    task.title = "Something";
    task.columnId = "todo";
    parts.door.create(task);
    runner.script["ann"].push_back(replying("All four.", {"tester"},
                                            {Json{{"step", "1"}}, Json{{"step", "2"}}, Json{{"step", "3"}},
                                             Json{{"step", "4"}}}));
    line("@ann do four things");
    // Three entries and not four: the failure ends the run of actions, so step 4 is not tried.
    // Each step is given the task id the step before it returned: none for the first, then "t1",
    // then "t2".
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[0].second, std::nullopt);
    EXPECT_EQ(applied[1].second, std::optional<std::string>("t1"));
    EXPECT_EQ(applied[2].second, std::optional<std::string>("t2"));
    // The first two stay done.
    EXPECT_EQ(parts.door.task("t1")->comments.size(), 2u);
    const auto last = messages().back();
    EXPECT_EQ(last.text, "I could not reply: the third could not be done");
    EXPECT_EQ(last.action, std::nullopt);
    // Nothing of the reply was posted and the mentioned bot was not handed it.
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"ann"}));
    // A failed turn also has to free its bot, or the bot would go on showing as composing.
    EXPECT_EQ(request("chat:thinking", Json::array()), Json::array());
}

TEST_F(Conversation, AnnouncementsAndButtonsFollowTheReply) {
    useSeams({.turn = [this](std::string text, ChatContext context) { return runner.turn(std::move(text), std::move(context)); },
              .apply = [](Here, Bot, Json fields, std::optional<std::string>, bool) -> asio::awaitable<Done> {
                  Done done{.line = fields["line"].get<std::string>()};
                  if (fields.contains("announce")) done.announce = fields["announce"].get<std::string>();
                  if (fields.contains("opens")) done.opens = Opens{"task", fields["opens"].get<std::string>()};
                  co_return done;
              }});
    runner.script["ann"].push_back(replying("Here.", {}, {Json{{"line", "a"}, {"opens", "t1"}, {"announce", "First!"}},
                                                          Json{{"line", "b"}, {"opens", "t2"}, {"announce", "Second!"}}}));
    line("@ann go");
    const auto all = messages();
    ASSERT_GE(all.size(), 3u);
    // The reply comes first, then one message per announcement in the order of the actions. The
    // action lines "a" and "b" are joined on the reply alone, while the button goes on all three
    // messages. Both actions name something to open and the later one wins, so it is "t2"
    // throughout.
    const std::vector<StoredMessage> tail(all.end() - 3, all.end());
    EXPECT_EQ(tail[0].text, "Here.");
    EXPECT_EQ(tail[0].action, std::optional<std::string>("a\nb"));
    EXPECT_EQ(tail[1].text, "First!");
    EXPECT_EQ(tail[2].text, "Second!");
    EXPECT_EQ(tail[2].action, std::nullopt);
    for (const auto& message : tail) EXPECT_EQ(message.opens, (std::optional<Opens>(Opens{"task", "t2"})));
}

TEST_F(Conversation, MentionedBotsGetTheUntrimmedReplyAndChainsStopAtTheCap) {
    // Ann and Tess name each other on every turn.
    runner.script["ann"].push_back(replying(" over to you\n", {"tester", "ann", "nobody"}));
    // Far more turns are scripted than the chain may take, so it is the cap that stops it and not
    // an empty script. The bot's own id and the unknown "nobody" in the mentions lead to no turn.
    for (int i = 0; i < 20; ++i) {
        runner.script["ann"].push_back(replying("over to you", {"tester", "ann", "nobody"}));
        runner.script["tester"].push_back(replying("back to you", {"ann"}));
    }
    line("@ann start");
    // The person's turn and four hand-offs.
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"ann", "tester", "ann", "tester", "ann"}));
    ASSERT_EQ(runner.calls.size(), 5u);
    // The only message was the line being answered, so no history goes with it.
    EXPECT_TRUE(runner.calls[0].context.history.empty());
    // The untrimmed reply is handed on; the posted (trimmed) one differs, so it stays in history.
    EXPECT_EQ(runner.calls[1].text, " over to you\n");
    EXPECT_EQ(runner.calls[1].context.history.back().text, "over to you");
    // A reply handed on as posted is not repeated in the history.
    EXPECT_EQ(runner.calls[2].text, "back to you");
    // Tess's "back to you" is the line being answered here and was posted unchanged, so the
    // history ends one message earlier, with Ann's trimmed reply.
    EXPECT_EQ(runner.calls[2].context.history.back().text, "over to you");
    EXPECT_EQ(runner.calls[3].context.history.back().text, "back to you");
    EXPECT_EQ(request("chat:thinking", Json::array()), Json::array());
}

TEST_F(Conversation, TheContextOfATurn) {
    // With the line itself the board holds 21 messages. The line is left out of the history and
    // the last 12 of the 20 notices remain, which are notes 8 to 19.
    for (int i = 0; i < 20; ++i) parts.door.notice(kBoard, "note " + std::to_string(i));
    line("@ann hi there");
    ASSERT_EQ(runner.calls.size(), 1u);
    const auto& context = runner.calls[0].context;
    ASSERT_EQ(context.history.size(), 12u);
    EXPECT_EQ(context.history.front().text, "note 8");
    EXPECT_EQ(context.history.back().text, "note 19");
    EXPECT_EQ(context.bot.id, "ann");
    // Searched for and not compared, so the brief handed to the model may hold more than the
    // stored text.
    EXPECT_NE(context.bot.brief.find("Reads everything."), std::string::npos);
    EXPECT_EQ(context.chief.id, "velka");
    EXPECT_EQ(context.chief.role, "Chief of Staff");
    std::vector<std::string> others;
    for (const auto& other : context.others) others.push_back(other.id);
    // The answering bot is missing from the others, and the rest keep board order.
    EXPECT_EQ(others, (std::vector<std::string>{"velka", "anna", "tester"}));
    EXPECT_EQ(context.startColumnId, "todo");
    EXPECT_EQ(context.topic, messages::currentChatSession(parts.door.chats(), Session{.boardId = std::string(kBoard)}).name);
    EXPECT_FALSE(context.drafting.has_value());
}

TEST_F(Conversation, StartAndDoneColumnsOfOddBoards) {
    struct Case {
        std::vector<StoredColumn> columns;
        std::string start;
        std::string done;
    };
    const std::vector<Case> cases{
        {{{"a", "A"}, {"b", "B"}, {"c", "C"}}, "b", "c"},
        {{{"only", "Only"}}, "only", "only"},
        {{{"x", "X"}, {"todo", "To do"}, {"done", "Done"}, {"z", "Z"}}, "todo", "done"},
    };
    for (const auto& c : cases) {
        board_api::saveBoard(parts.store, c.columns);
        const auto here = talk->hereFor(kBoard);
        EXPECT_EQ(here.startColumnId, c.start);
        EXPECT_EQ(here.doneColumnId, c.done);
    }
}

TEST_F(Conversation, AMistypedCommandGetsANoticeAndNothingElse) {
    // The notice names only the first word, with the blanks around it and the rest of the line
    // dropped. The one message on the board is that notice, so the mistyped line itself is not
    // stored.
    EXPECT_EQ(request("chat:say", Json::array({"  /clr   now", {{"unknownCommand", true}}})), Json(true));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages().back().text, "/clr is not a command. Try /clear, /rename, /session or /update.");
    EXPECT_EQ(messages().back().authorType, MessageAuthorType::system);
    EXPECT_TRUE(runner.calls.empty());

    // Only exactly true marks a command.
    for (const Json& flag : {Json("true"), Json(1)}) {
        // With any other value the text is an ordinary line, which one bot answers.
        runner.calls.clear();
        request("chat:say", Json::array({"/clr", {{"unknownCommand", flag}}}));
        EXPECT_EQ(runner.calls.size(), 1u) << flag.dump();
    }
}

TEST_F(Conversation, GreetingOncePerConversation) {
    request("chat:greet", Json::array());
    request("chat:greet", Json::array());
    EXPECT_EQ(texts(), (std::vector<std::string>{"Velka: Hi there — what would you like to work on today?"}));

    // A blank name counts as none given and gets the default one. The history afterwards holds a
    // single greeting, not two.
    const auto started = request("sessions:start", Json::array({"  "}));
    EXPECT_EQ(started["name"], "New conversation");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Velka: Hi there — what would you like to work on today?"}));

    // A new session is greeted at once, with the person's name.
    board_api::saveUserName(parts.store, "Maya");
    request("sessions:start", Json::array({"Planning"}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Velka: Hi Maya — what would you like to work on today?"}));

    // After a restart: a conversation under way is not greeted again ...
    talk->forgetAll();
    request("chat:greet", Json::array());
    EXPECT_EQ(messages().size(), 1u);
    // ... while one holding only notices is.
    messages::startSession(parts.door.chats(), Session{.boardId = std::string(kBoard)}, std::string("Quiet"));
    parts.door.notice(kBoard, "the board started");
    // This session was started directly on the chats and not through sessions:start, so nothing
    // has greeted it before this request.
    request("chat:greet", Json::array());
    EXPECT_EQ(texts(), (std::vector<std::string>{"Velka: the board started",
                                                 "Velka: Hi Maya — what would you like to work on today?"}));
}

// ---- lines that ask for a plug-in built from a template ----

TEST_F(Conversation, ATemplateLineOpensItsFormOrStartsADraftingTheChiefAnswers) {
    testing::copyTemplateFixtures(folder.dir.str());
    // A template filled in by form: the window is asked to open it, and no bot answers.
    EXPECT_EQ(request("chat:say", Json::array({"please set up an mta"})), Json(true));
    EXPECT_TRUE(runner.calls.empty());
    const Json pending = request("asks:pending", Json::array());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["kind"], "form");
    EXPECT_EQ(pending[0]["templateId"], "smtp");
    EXPECT_EQ(pending[0]["known"], Json::object());
    EXPECT_EQ(texts(), (std::vector<std::string>{"You: please set up an mta"}));

    // A template filled in by asking: a plug-in drafting starts and the chief answers the line.
    line("@ann I want my mailbox connected");
    // The line names Ann, but a line that starts a drafting goes to the chief whoever it mentions.
    ASSERT_EQ(runner.whoAnswered(), (std::vector<std::string>{"velka"}));
    const auto draft = talk->drafts().draftOf(kBoard);
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->kind, drafting::DraftKind::plugin);
    EXPECT_EQ(draft->id, "");
    ASSERT_TRUE(draft->plugin);
    EXPECT_EQ(draft->plugin->template_.id, "imap");
    EXPECT_EQ(draft->plugin->name, "");
    // The very turn that answers the line already sees the drafting, so it has to be set up before
    // the turn starts. The target is empty because the plug-in has no id yet.
    ASSERT_TRUE(runner.calls[0].context.drafting);
    EXPECT_EQ(runner.calls[0].context.drafting->kind, DraftingKind::plugin);
    EXPECT_EQ(runner.calls[0].context.drafting->target, "");
    // Its one question is still open after the turn, so the drafting goes on ...
    EXPECT_TRUE(talk->drafts().draftOf(kBoard));
    // ... and while it does, a template line is an ordinary line for the last speaker.
    line("please set up an mta");
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"velka", "velka"}));
    // Still the one form from the beginning: the second request for an mta opened no other.
    EXPECT_EQ(request("asks:pending", Json::array()).size(), 1u);
}

TEST_F(Conversation, TheChiefsReplyWhileDraftingOpensTheDraftedThingWithoutAnAction) {
    const struct {
        const char* what;
        drafting::Draft draft;
        Opens opens;
    } cases[] = {
        {"a task", drafting::Draft{.kind = drafting::DraftKind::task, .id = "t7"}, Opens{"task", "t7"}},
        {"a role", drafting::Draft{.kind = drafting::DraftKind::role, .id = "r2"}, Opens{"role", "r2"}},
        {"a plug-in not named yet",
         drafting::Draft{.kind = drafting::DraftKind::plugin,
                         .id = "",
                         .plugin = drafting::PluginDraft{.template_ = TemplateDefinition{.id = "imap"}}},
         Opens{"plugin", "template:imap"}},
    };
    // The person's first line names the conversation, and with it the key a drafting is kept under.
    line("hello");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is scripted for the chief, so the reply is a plain echo without actions and the
        // button can come only from this drafting. A plug-in without an id is opened by its
        // template instead, as "template:imap".
        talk->drafts().nowDrafting(kBoard, c.draft);
        line("@velka next question please");
        EXPECT_EQ(messages().back().author, "Velka");
        EXPECT_EQ(messages().back().opens, std::optional<Opens>(c.opens));
    }
    // Another bot's reply carries no button of the drafting.
    talk->drafts().nowDrafting(kBoard, drafting::Draft{.kind = drafting::DraftKind::task, .id = "t7"});
    line("@ann and you?");
    EXPECT_EQ(messages().back().author, "Ann");
    EXPECT_EQ(messages().back().opens, std::nullopt);
}

TEST_F(Conversation, AnotherBotsTurnEndsAPlugInDraftingAndTheChiefsKeepsItWhileAQuestionIsOpen) {
    const drafting::Draft plugin{.kind = drafting::DraftKind::plugin,
                                 .id = "",
                                 .plugin = drafting::PluginDraft{.template_ = TemplateDefinition{.id = "imap"}}};
    line("hello");
    talk->drafts().nowDrafting(kBoard, plugin);
    // The echoed reply carries no action, so nothing fills in the name and the draft still equals
    // the one set above.
    line("@velka call it Work mail");
    EXPECT_EQ(talk->drafts().draftOf(kBoard), std::optional<drafting::Draft>(plugin));
    line("@ann what do you think?");
    EXPECT_EQ(talk->drafts().draftOf(kBoard), std::nullopt);
    // A task drafting is not a plug-in one: another bot's turn leaves it.
    const drafting::Draft task{.kind = drafting::DraftKind::task, .id = "t7"};
    talk->drafts().nowDrafting(kBoard, task);
    line("@ann and now?");
    EXPECT_EQ(talk->drafts().draftOf(kBoard), std::optional<drafting::Draft>(task));
}

// ---- a line handed to one bot ----

TEST_F(Conversation, ALineForOneBotGoesToItAloneAndAQuietOneIsNotStored) {
    std::vector<bool> fromPerson;
    useSeams({.turn = [this](std::string text, ChatContext context) { return runner.turn(std::move(text), std::move(context)); },
              .apply = [&](Here, Bot, Json, std::optional<std::string>, bool person) -> asio::awaitable<Done> {
                  fromPerson.push_back(person);
                  co_return Done{};
              }});
    // Position 3 follows the order the bots were saved in; the check below stops the test should
    // that order change.
    const auto tess = parts.door.bots().at(3);
    ASSERT_EQ(tess.id, "tester");
    // The action does nothing itself. It is there so that the apply seam is called and notes
    // whether the turn counts as the person's.
    for (int i = 0; i < 2; ++i) runner.script["tester"].push_back(replying("Got it.", {}, {Json{{"type", "none"}}}));

    // Stored, and answered by that bot only, whoever the line names.
    line("@ann @velka the host is mail.example.com", SayOptions{.to = tess});
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"tester"}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"You: @ann @velka the host is mail.example.com", "Tess: Got it."}));

    // Quiet: the bot is handed the line as the person's, and nothing of it is stored.
    line("Given in the form: host", SayOptions{.quiet = true, .to = tess});
    EXPECT_EQ(runner.whoAnswered(), (std::vector<std::string>{"tester", "tester"}));
    EXPECT_EQ(runner.calls[1].text, "Given in the form: host");
    // Quiet concerns the line and not its answer: the second "Got it." is stored without a line of
    // the person's before it.
    EXPECT_EQ(texts(), (std::vector<std::string>{"You: @ann @velka the host is mail.example.com", "Tess: Got it.",
                                                 "Tess: Got it."}));
    EXPECT_EQ(fromPerson, (std::vector<bool>{true, true}));
}

TEST_F(Conversation, ARandomConversationReadsBackAsAnsweredAfterAReload) {
    // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 random(20261215);
    const std::vector<std::string> names{"@ann", "@anna", "@tess", "@velka", ""};
    std::vector<std::string> said;
    for (int step = 0; step < 40; ++step) {
        // The empty name leaves the line without a mention, so it goes to the last speaker.
        // "@anna" brings two answers, since it names Ann as well.
        const std::string text = names[random() % names.size()] + " line " + std::to_string(step);
        // The failure waits in velka's queue until velka next takes a turn, which may be several
        // lines later.
        if (random() % 4 == 0) runner.script["velka"].push_back(ChatTurn::failed("lost " + std::to_string(step)));
        line(text);
        said = texts();
        if (random() % 8 == 0) {
            folder.reload();
            EXPECT_EQ(texts(), said) << "after step " << step;
        }
    }
    folder.reload();
    EXPECT_EQ(texts(), said);
    // Every line got one answer per answering bot, and no turn is left running.
    EXPECT_EQ(request("chat:thinking", Json::array()), Json::array());
    std::size_t mine = 0;
    for (const auto& message : messages()) mine += message.authorType == MessageAuthorType::user ? 1 : 0;
    EXPECT_EQ(mine, 40u);
    // A failed turn posts one message just as a successful one does, and the echoes bring neither
    // announcements nor hand-offs. The total is therefore the 40 lines plus one message for each
    // call.
    EXPECT_EQ(messages().size(), 40u + runner.calls.size());
}

}  // namespace conversation_test
}  // namespace velka
