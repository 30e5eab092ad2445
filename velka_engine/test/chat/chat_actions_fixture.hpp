#pragma once
// A board in a fresh data folder with the run loop's services, a fixed clock, three bots and
// the asks raised on it collected, for carrying out chat actions one at a time.

#include "base/clock.hpp"
#include "chat/chat_actions.hpp"
#include "chat/conversation.hpp"
#include "chat/conversation_asks.hpp"
#include "running/board_door.hpp"
#include "running/remote_chat.hpp"
#include "running/run_loop_fixture.hpp"
#include "store/board_api.hpp"
#include "platform/engine_state.hpp"

#include <boost/asio/co_spawn.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

class ChatActionsTest : public RunLoopTest {
protected:
    MachineView machine() override {
        MachineView view = RunLoopTest::machine();
        view.clock = &clock;
        return view;
    }
    const Clock& engineClock() override { return clock; }
    void setUpEngine() override {
        RunLoopTest::setUpEngine();
        elsewhere.emplace(door(), *parts().requests);
        asked = parts().hub().subscribe({"board:ask"}, [this](const Event& e) { asks.push_back(e.payload); });
    }
    void SetUp() override {
        RunLoopTest::SetUp();
        board_api::saveBots(parts().store, {
            StoredBot{.id = "velka", .name = "Velka", .role = "Chief of Staff", .categoryId = "all",
                      .startColumnId = "todo", .doneColumnId = "done"},
            StoredBot{.id = "ann", .name = "Ann", .role = "Developer", .categoryId = "work", .runner = "cli",
                      .cli = "claude-code", .startColumnId = "todo", .doneColumnId = "done"},
            StoredBot{.id = "tess", .name = "Tess", .role = "Tester", .categoryId = "work", .runner = "cli",
                      .cli = "claude-code", .startColumnId = "review", .doneColumnId = "done"},
        });
        talk = std::make_unique<conversation::Conversation>(door(), *elsewhere, loop());
    }
    void TearDown() override {
        asked();
        // Before the loop its asks' timers belong to.
        talk.reset();
        elsewhere.reset();
        RunLoopTest::TearDown();
    }

    // The process dies and starts again: the conversation goes with the parts it was given.
    void crash() {
        talk.reset();
        elsewhere.reset();
        RunLoopTest::crash();
        talk = std::make_unique<conversation::Conversation>(door(), *elsewhere, loop());
    }

    conversation::Here here() { return talk->hereFor("work"); }
    Bot bot(const std::string& id) {
        for (const auto& each : door().bots())
            if (each.id == id) return each;
        throw std::runtime_error("no bot " + id);
    }

    // Starts the action; it may wait for an ask.
    void begin(const std::string& botId, Json action, std::optional<std::string> previous = std::nullopt,
               bool fromPerson = true) {
        result.reset();
        failure = nullptr;
        const std::size_t before = asks.size();
        boost::asio::co_spawn(io(),
                              chat_actions::_applyAction(here(), bot(botId), std::move(action), std::move(previous),
                                                         fromPerson),
                              [this](std::exception_ptr error, conversation::Done done) {
                                  failure = error;
                                  if (!error) result = std::move(done);
                              });
        runUntil([this, before] { return result.has_value() || failure || asks.size() > before; });
    }
    conversation::Done finish() {
        EXPECT_TRUE(runUntil([this] { return result.has_value() || failure != nullptr; }));
        if (failure) std::rethrow_exception(failure);
        return *result;
    }
    conversation::Done apply(const std::string& botId, Json action, std::optional<std::string> previous = std::nullopt,
                             bool fromPerson = true) {
        begin(botId, std::move(action), std::move(previous), fromPerson);
        return finish();
    }
    // Answers the latest ask raised and lets the loop carry the answer.
    void answer(const Json& value) {
        ASSERT_FALSE(asks.empty());
        ASSERT_TRUE(talk->asks().settle(asks.back().value("id", ""), value, asks.back().value("boardId", "")));
        runFor(std::chrono::milliseconds(20));
    }
    std::string line(const conversation::Done& done) { return done.line.value_or("<none>"); }

    Task numbered(const std::string& number) { return door().taskNumbered(number).value(); }
    std::size_t taskCount() { return door().tasks().size(); }

    ManualClock clock{*parseIso("2026-03-02T09:00:00Z")};
    std::vector<Json> asks;
    Unsubscribe asked;
    std::optional<conversation::Done> result;
    std::exception_ptr failure;
    // The conversation the actions are carried out in: their asks and draftings.
    std::optional<remote_chat::RemoteChat> elsewhere;
    std::unique_ptr<conversation::Conversation> talk;
};

}  // namespace velka::testing
