// The board's questions to the person: raised, listed per board, settled once by the first
// answer from the ask's own board or by the time limit of its kind.
#include "chat/conversation_asks.hpp"

#include "platform/engine_state.hpp"
#include "base/clock.hpp"
#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "requests/handlers.hpp"
#include "chat/conversation.hpp"
#include "running/remote_chat.hpp"
#include "running/run_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <map>
#include <random>
#include <boost/asio/io_context.hpp>

#include <optional>

namespace velka {
namespace conversation_asks_test {

namespace asio = boost::asio;
using asks::AskKind;

// Drives the asks a board raises to its person from raising to settling, with a hand-moved clock
// and a hand-polled loop in place of real time. A raised ask parks a coroutine that waits for its
// answer. A dispatched request or an expiry pass settles the ask, and the next poll lets that
// coroutine store the value in the answered map. Published board events are recorded alongside, so
// a test can compare the reply to the caller, the value given to the raiser and the event.
// Handlers have to be registered before the first request is dispatched.
class Asks : public ::testing::Test {
protected:
    // The table is emptied before the handlers are registered, so each test dispatches to the
    // handlers of its own conversation object.
    void SetUp() override {
        folder.reload();
        parts.table().reset();
        talk.registerHandlers(parts.table());
        // The callback captures this and appends to events, so the subscription must end before
        // the fixture goes away; endEvents holds the call that ends it.
        endEvents = parts.hub().subscribe({"board:ask", "board:asked"}, [this](const Event& event) {
            events.push_back(Json{{"topic", event.topic}, {"payload", event.payload}});
        });
    }
    // Unsubscribing comes first, so nothing published while the asks are being forgotten reaches
    // the recorder.
    void TearDown() override {
        endEvents();
        talk.forgetAll();
        parts.table().reset();
    }

    // Raises an ask and records what its raiser is answered.
    std::string raise(std::string board, AskKind kind, Json payload = Json::object()) {
        // The time limit is passed in by the caller, looked up from the kind, so the tests
        // exercise the real limits.
        auto pending = talk.asks().ask(io.get_executor(), std::move(board), kind, std::move(payload), asks::limitOf(kind));
        const std::string id = pending->id();
        // The coroutine holds its own copies of pending and id because it outlives this call. An
        // entry in answered therefore means the ask was settled, even when the stored value is
        // null.
        asio::co_spawn(io, [pending, id, this]() -> asio::awaitable<void> {
            Json value = co_await pending->answer();
            answered[id] = value;
        }, asio::detached);
        // A poll that runs out of work leaves the io_context stopped, and a stopped context runs
        // nothing, so it is restarted before each poll.
        io.restart();
        io.poll();
        return id;
    }
    // The board in the session is the caller's identity; it decides what is listed and whether an
    // answer counts. The extra poll after the reply resumes the raiser, so answered is up to date
    // when this returns.
    Json request(std::string name, Json args, std::string board) {
        auto result = testing::runOnLoop(io, parts.table().dispatch(name, args, Session{.boardId = board}));
        io.restart();
        io.poll();
        return result;
    }
    // Moving the clock settles nothing by itself. expireDue compares the asks with the new time,
    // and the poll then delivers the result to the waiting coroutines.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        talk.asks().expireDue();
        io.restart();
        io.poll();
    }

    // Declared first because the engine takes its address and parts is built with it; members are
    // built in declaration order and destroyed in reverse.
    ManualClock clock{parseIso("2026-03-01T10:00:00Z").value()};
    // The engine the test runs in, seeing no environment variables and the test's clock; made
    // before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [] { return platform::Environment{}; }, .clock = &clock}};
    testing::BoardFolder folder;
    testing::BoardParts parts{folder.dir.str(), clock};
    asio::io_context io;
    std::vector<Json> events;
    std::map<std::string, Json> answered;
    Unsubscribe endEvents;
    remote_chat::RemoteChat elsewhere{parts.door, *parts.requests};
    run_loop::RunLoop runs{parts.door, *parts.requests, parts.runnerParts()};
    // Declared last because it is built from parts, elsewhere and runs, so it is destroyed while
    // they still exist.
    conversation::Conversation talk{parts.door, elsewhere, runs};
};

TEST_F(Asks, EachKindHasItsLimit) {
    struct Case {
        AskKind kind;
        std::optional<std::chrono::milliseconds> limit;
    };
    // An empty optional means the ask waits without a time limit, which is not the same as a limit
    // of zero.
    const std::vector<Case> cases{{AskKind::form, std::chrono::seconds(5)},
                                  {AskKind::vault, std::chrono::seconds(5)},
                                  {AskKind::confirm, std::chrono::seconds(600)},
                                  {AskKind::credentials, std::nullopt},
                                  {AskKind::secret, std::nullopt},
                                  {AskKind::details, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(asks::limitOf(c.kind), c.limit) << asks::nameOf(c.kind);
}

TEST_F(Asks, RaisedAsksAreListedForTheirBoardInOrder) {
    const auto form = raise("work", AskKind::form, Json{{"templateId", "gmail"}, {"known", Json::object()}});
    const auto confirm = raise("work", AskKind::confirm, Json{{"what", "Delete TASK-101"}, {"extra", nullptr}});
    raise("home", AskKind::details, Json{{"botId", "ann"}});
    EXPECT_EQ(form.front(), 'a');
    const Json listed = request("asks:pending", Json::array(), "work");
    ASSERT_EQ(listed.size(), 2u);
    // The payload's own keys sit beside id, boardId and kind in one flat object instead of being
    // nested under a payload key.
    EXPECT_EQ(listed[0], (Json{{"id", form}, {"boardId", "work"}, {"kind", "form"}, {"templateId", "gmail"},
                               {"known", Json::object()}}));
    EXPECT_EQ(listed[1]["id"], confirm);
    EXPECT_EQ(listed[1]["kind"], "confirm");
    EXPECT_EQ(request("asks:pending", Json::array(), "home").size(), 1u);
    // A board with no asks yields an empty array, not an error or null.
    EXPECT_EQ(request("asks:pending", Json::array(), "garden"), Json::array());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (Json{{"topic", "board:ask"},
                               {"payload", {{"id", form}, {"boardId", "work"}, {"kind", "form"},
                                            {"templateId", "gmail"}, {"known", Json::object()}}}}));
}

TEST_F(Asks, TheFirstAnswerSettlesAndASecondGetsFalse) {
    const auto id = raise("work", AskKind::confirm, Json{{"what", "Delete TASK-101"}});
    // The reply says whether this answer settled the ask; it does not echo the answer. The raiser
    // still holds true after the later false is refused.
    EXPECT_EQ(request("asks:answer", Json::array({id, true}), "work"), Json(true));
    EXPECT_EQ(request("asks:answer", Json::array({id, false}), "work"), Json(false));
    EXPECT_EQ(answered.at(id), Json(true));
    // The settling event names the ask and its board but leaves out the answer.
    EXPECT_EQ(events.back(), (Json{{"topic", "board:asked"}, {"payload", {{"id", id}, {"boardId", "work"}}}}));
    EXPECT_EQ(request("asks:pending", Json::array(), "work"), Json::array());
    // Unknown ids and ids that are not text change nothing.
    for (const Json& unknown : {Json("a-never"), Json(12), Json()})
        EXPECT_EQ(request("asks:answer", Json::array({unknown, true}), "work"), Json(false)) << unknown.dump();
}

TEST_F(Asks, OnlyTheAsksOwnBoardCanAnswerIt) {
    const auto id = raise("work", AskKind::confirm, Json{{"what", "Delete the mail plug-in"}});
    // A refused answer has no side effect: the raiser keeps waiting and the ask stays listed for
    // its own board.
    EXPECT_EQ(request("asks:answer", Json::array({id, true}), "home"), Json(false));
    EXPECT_FALSE(answered.contains(id));
    EXPECT_EQ(request("asks:pending", Json::array(), "work").size(), 1u);
    // No answer argument reads as none.
    EXPECT_EQ(request("asks:answer", Json::array({id}), "work"), Json(true));
    // The raiser gets null here, the same value it gets when an ask runs out of time, so null
    // alone does not tell the two apart.
    EXPECT_EQ(answered.at(id), Json());
}

TEST_F(Asks, AsksRunOutAtTheLimitOfTheirKind) {
    const auto form = raise("work", AskKind::form, Json{{"templateId", "gmail"}});
    const auto vault = raise("work", AskKind::vault);
    const auto confirm = raise("work", AskKind::confirm, Json{{"what", "Delete TASK-101"}});
    const auto secret = raise("work", AskKind::secret, Json{{"pluginId", "mail_1"}});
    // One millisecond short of the five-second limit all four asks are open. The next step reaches
    // exactly 5000 ms and settles form and vault, so the limit itself counts as expired.
    advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(request("asks:pending", Json::array(), "work").size(), 4u);
    advance(std::chrono::milliseconds(1));
    const Json left = request("asks:pending", Json::array(), "work");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["id"], confirm);
    EXPECT_EQ(answered.at(form), Json());
    EXPECT_EQ(answered.at(vault), Json());
    // 5 s plus 594 s is 599 s, so confirm is still open beside secret; one more second brings it
    // to its 600 s limit.
    advance(std::chrono::seconds(594));
    EXPECT_EQ(request("asks:pending", Json::array(), "work").size(), 2u);
    advance(std::chrono::seconds(1));
    EXPECT_EQ(answered.at(confirm), Json());
    EXPECT_EQ(events.back(), (Json{{"topic", "board:asked"}, {"payload", {{"id", confirm}, {"boardId", "work"}}}}));
    // An ask that ran out cannot be answered any more; one without a limit stays.
    EXPECT_EQ(request("asks:answer", Json::array({confirm, true}), "work"), Json(false));
    advance(std::chrono::hours(24));
    EXPECT_EQ(request("asks:pending", Json::array(), "work"), Json::array({Json{{"id", secret}, {"boardId", "work"}, {"kind", "secret"}, {"pluginId", "mail_1"}}}));
}

TEST_F(Asks, ARandomRunOfAsksAnswersAsRecorded) {
    // The constant seed makes the sequence the same on each run, so a step number in a failure
    // message can be reproduced.
    std::mt19937 random(35);
    const std::vector<std::string> boards{"work", "home"};
    const std::vector<AskKind> kinds{AskKind::form, AskKind::confirm, AskKind::details, AskKind::vault};
    std::map<std::string, std::string> open;  // id to board
    std::map<std::string, Json> expected;
    for (int step = 0; step < 120; ++step) {
        const auto choice = random() % 4;
        // Raising when nothing is open also keeps the modulo by open.size() further down from
        // dividing by zero.
        if (choice == 0 || open.empty()) {
            const auto board = boards[random() % boards.size()];
            open[raise(board, kinds[random() % kinds.size()])] = board;
        } else if (choice == 1) {
            // A jump is at most 6999 ms, so a form or vault ask may survive one jump or expire in
            // it, depending on its age.
            advance(std::chrono::milliseconds(random() % 7000));
            // Answered asks leave open as soon as they are taken, so an open id that now has a
            // value must have expired, and null is expected for it.
            for (auto it = open.begin(); it != open.end();)
                if (answered.contains(it->first) && !expected.contains(it->first)) {
                    expected[it->first] = Json();
                    it = open.erase(it);
                } else {
                    ++it;
                }
        } else {
            auto it = std::next(open.begin(), static_cast<long>(random() % open.size()));
            const std::string caller = boards[random() % boards.size()];
            // The step number differs for each answer and is not null, so a mixed-up value or an
            // expiry cannot pass for the right answer.
            const Json value = static_cast<int>(step);
            const bool took = request("asks:answer", Json::array({it->first, value}), caller).get<bool>();
            EXPECT_EQ(took, caller == it->second) << "step " << step;
            if (took) {
                // The expectation is stored before the erase, because erasing invalidates the
                // iterator that supplies the key.
                expected[it->first] = value;
                open.erase(it);
            }
        }
        // Both boards are counted after each step, so an ask that leaks to the other board or
        // lingers after settling shows up at the step that caused it.
        for (const auto& board : boards) {
            std::size_t mine = 0;
            for (const auto& [id, owner] : open) mine += owner == board ? 1 : 0;
            EXPECT_EQ(request("asks:pending", Json::array(), board).size(), mine) << "step " << step;
        }
    }
    for (const auto& [id, value] : expected) EXPECT_EQ(answered.at(id), value) << id;
    // Every ask was settled once: one "board:asked" per settled ask.
    std::size_t settledEvents = 0;
    // Asks still open at the end have no such event, so a higher count would mean that something
    // was settled twice.
    for (const auto& event : events) settledEvents += event["topic"] == "board:asked" ? 1 : 0;
    EXPECT_EQ(settledEvents, expected.size());
}

}  // namespace conversation_asks_test
}  // namespace velka
