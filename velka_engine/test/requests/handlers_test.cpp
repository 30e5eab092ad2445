/*
 * Runs requests through the request table and checks both the answer and what is announced on the
 * hub. A test registers small handlers and sends a request through the fixture, which spawns the
 * dispatch on an io_context, runs that until no work is left and keeps the result or failure text
 * in an Outcome. A ChangeLog meanwhile collects the "board:changed" events. Table and hub sit
 * together in one Requests object, which the fixture makes anew for each test. Other tests check
 * the helpers around it directly: name splitting, argument reading, sessions, failure texts and
 * the list of present machines.
 */
#include "requests/handlers.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velka {
namespace handlers_test {

namespace asio = boost::asio;

// The outcome of one request run to its end on an io_context.
struct Outcome {
    // Set by the completion handler. It stays false when the context ran out of work before the
    // request ended, which an empty `failure` alone would pass off as success.
    bool done = false;
    Json value;
    std::string failure;  // what() of the failure, empty on success
};

// Keeps the arguments until the request ends.
asio::awaitable<Json> dispatchKept(handlers::RequestTable& table, std::string name, Json args, Session session) {
    // `args` is a by-value parameter and so lives in this coroutine's frame until the awaited
    // dispatch is over. It is handed on without a move because dispatch reads it in place.
    co_return co_await table.dispatch(std::move(name), args, std::move(session));
}

asio::awaitable<Json> answerNull(const Json&, const Session&) { co_return Json(); }

// Answers with what the handler was given, so a test can compare arguments and session after the
// dispatch.
asio::awaitable<Json> echo(const Json& args, const Session& session) {
    co_return Json{{"args", args}, {"session", session.toJson()}};
}

asio::awaitable<Json> refuse(const Json&, const Session&) {
    throw std::runtime_error("Bad state: that task is running");
    // Never reached, but it makes the function a coroutine: the throw then surfaces when the
    // result is awaited, not when the handler is called.
    co_return Json();
}

// Records every "board:changed" published while it lives.
class ChangeLog {
public:
    // The callback holds `this`, so a log must stay where it was built. `payloads` is declared
    // before `_end` and is therefore ready when the subscription begins.
    explicit ChangeLog(Hub& hub) : _end(hub.subscribe({"board:changed"}, [this](const Event& e) { payloads.push_back(e.payload); })) {}
    // The destructor's body runs before the members are destroyed, so the subscription ends while
    // `payloads` still exists.
    ~ChangeLog() { _end(); }
    std::vector<Json> payloads;

private:
    Unsubscribe _end;
};

class RequestTable : public ::testing::Test {
protected:
    // Only queues the request: nothing runs until the caller runs `io`. `out` is held by reference
    // and must outlive that run. Several requests can be queued on one context this way, as the
    // interleaving test does.
    void runRequest(asio::io_context& io, std::string name, Json args, Session session, Outcome& out) {
        asio::co_spawn(io, dispatchKept(requests.table, std::move(name), std::move(args), std::move(session)),
                       [&out](std::exception_ptr failure, Json value) {
                           out.done = true;
                           // On success the exception pointer is null; on failure `value` carries
                           // nothing of use and is left out.
                           if (failure) out.failure = handlers::failureMessage(failure);
                           else out.value = std::move(value);
                       });
    }

    // Gives the request a context of its own. run() returns once no work is left, so the Outcome
    // is final when it is returned.
    Outcome request(std::string name, Json args = Json::array(), Session session = {}) {
        asio::io_context io;
        Outcome out;
        runRequest(io, std::move(name), std::move(args), std::move(session), out);
        io.run();
        return out;
    }

    // The engine's requests the test binds and asks through.
    handlers::Requests requests;
};

TEST_F(RequestTable, DispatchHandsTheArgumentsAndSessionToTheHandler) {
    requests.table.register_("tasks:patch", echo);
    Session session{.boardId = "work", .machineId = "desk-1"};
    auto out = request("tasks:patch", Json::array({"t101", {{"title", "Buy milk"}}}), session);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.failure, "");
    EXPECT_EQ(out.value, Json::parse(R"({"args":["t101",{"title":"Buy milk"}],
                                         "session":{"boardId":"work","machineId":"desk-1"}})"));
}

TEST_F(RequestTable, ArgumentsThatAreNotAListReachTheHandlerAsAnEmptyList) {
    requests.table.register_("tasks:patch", echo);
    // An object instead of a list: the handler still runs, and it sees [] rather than {"a":1}.
    auto out = request("tasks:patch", Json::object({{"a", 1}}));
    EXPECT_EQ(out.value["args"], Json::array());
}

TEST_F(RequestTable, PublishesBoardChangedOnlyAfterASuccessfulChangingRequest) {
    struct Case {
        const char* name;
        std::optional<const char*> family;  // none: nothing is published
    };
    // The family is the text before the first colon, or the whole name without one; the verb
    // stands between the first and second colon and decides whether the request counts as a read.
    // So "a:load:x" has the verb "load" and is silent, while "a:b:c" announces family "a". The
    // verb is compared whole and by case: "x:Load", "x:loads" and "board:save-me" announce
    // although "load" and "me" are silent.
    const Case cases[] = {
        {"tasks:patch", "tasks"},
        {"board:load", std::nullopt},
        {"ping", "ping"},
        {"a:load:x", std::nullopt},
        {"a:", "a"},
        {"a:b:c", "a"},
        {":load", std::nullopt},
        {"x:Load", "x"},
        {"x:loads", "x"},
        {"runs:start", "runs"},
        {"machine:report", "machine"},
        {"board:machine-name", std::nullopt},
        {"board:user-name", std::nullopt},
        {"chat:thinking", std::nullopt},
        {"asks:pending", std::nullopt},
        {"recordings:list", std::nullopt},
        {"messages:board", std::nullopt},
        {"vault:status", std::nullopt},
        {"providers:encryption", std::nullopt},
        {"sessions:current", std::nullopt},
        {"messages:mentions", std::nullopt},
        {"plugins:tools", std::nullopt},
        {"board:connected", std::nullopt},
        {"board:me", std::nullopt},
        {"bots:path", std::nullopt},
        {"x:info", std::nullopt},
        {"x:reveal", std::nullopt},
        {"x:names", std::nullopt},
        {"x:peek", std::nullopt},
        {"board:save-me", "board"},
        {"sessions:list", std::nullopt},
        // Requests that only read announce nothing, or a window that reads again on every
        // change would never stop reading.
        {"machines:known", std::nullopt},
        {"scripts:secrets", std::nullopt},
        {"templates:settings", std::nullopt},
        {"board:machines", std::nullopt},
        {"photos:get", std::nullopt},
        {"work:latest", std::nullopt},
        {"templates:match", std::nullopt},
        {"scripts:file", std::nullopt},
        {"work:secrets", std::nullopt},
        {"chat:secrets", std::nullopt},
        {"mirror:manifest", std::nullopt},
        {"mirror:read", std::nullopt},
        {"recordings:chrome-state", std::nullopt},
        {"recordings:personal-profiles", std::nullopt},
        {"recordings:chrome-probe", std::nullopt},
        {"recordings:check", std::nullopt},
        {"recordings:runs", std::nullopt},
        {"recordings:vault-refs", std::nullopt},
        {"recordings:screenshot", std::nullopt},
        {"recordings:record-state", std::nullopt},
        {"recordings:page-text", std::nullopt},
        {"recordings:responses", std::nullopt},
        {"recordings:peek-file", std::nullopt},
        {"recordings:propose-params", std::nullopt},
        {"recordings:propose-extract", std::nullopt},
        {"recordings:plan-loop", std::nullopt},
        {"recordings:plan-calling", std::nullopt},
        // Their neighbours that change something still announce.
        {"machines:forget", "machines"},
        {"machines:answer", "machines"},
        {"scripts:set-secret", "scripts"},
        {"templates:build", "templates"},
        {"mirror:write", "mirror"},
        {"recordings:split-field", "recordings"},
        {"recordings:save", "recordings"},
        {"work:done", "work"},
        {"plugins:call", "plugins"},
    };
    // The whole table is bound before the first request, so the cases are also told apart from
    // their neighbours and not merely tried alone.
    for (const auto& c : cases) requests.table.register_(c.name, answerNull);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case, so an earlier announcement cannot be counted for this one.
        ChangeLog changes(requests.hub);
        auto out = request(c.name);
        ASSERT_TRUE(out.done);
        EXPECT_EQ(out.failure, "");
        if (c.family)
            EXPECT_EQ(changes.payloads, (std::vector<Json>{Json{{"family", *c.family}, {"op", c.name}}}));
        else
            EXPECT_TRUE(changes.payloads.empty());
    }
}

TEST_F(RequestTable, TheAnnouncementKeysStandFamilyThenOp) {
    requests.table.register_("tasks:patch", answerNull);
    ChangeLog changes(requests.hub);
    request("tasks:patch");
    ASSERT_EQ(changes.payloads.size(), 1u);
    // Compares the written text, because that is where the order of the keys shows.
    EXPECT_EQ(dumpCompact(changes.payloads[0]), R"({"family":"tasks","op":"tasks:patch"})");
}

TEST_F(RequestTable, AChangeOfOneRecordNamesItsIdAsTheRequestsArgumentsGiveIt) {
    // The third argument says where the changed record's id is found: the first argument itself,
    // or the "id" field of a map in that place. Left out, the announcement has no id.
    requests.table.register_("tasks:patch", answerNull, handlers::ChangedRecord::firstArgument);
    requests.table.register_("tasks:create", answerNull, handlers::ChangedRecord::idOfFirstArgument);
    requests.table.register_("tasks:save", answerNull);
    requests.table.register_("tasks:load", answerNull, handlers::ChangedRecord::firstArgument);
    struct Case {
        std::string name;
        Json args;
        std::optional<std::string> id;  // none: no "id" key
    };
    // With firstArgument, ["t7", {...}] gives "t7" and [7] gives none, as numbers are not
    // converted. With idOfFirstArgument, [{"id":"t8"}] gives "t8", but a bare ["t8"] gives none
    // because it is not a map.
    const std::vector<Case> cases{
        {"tasks:patch", Json::array({"t7", {{"title", "x"}}}), "t7"},
        // An id that is not a text, or empty, or missing, names nothing: windows reload.
        {"tasks:patch", Json::array({7}), std::nullopt},
        {"tasks:patch", Json::array({""}), std::nullopt},
        {"tasks:patch", Json::array(), std::nullopt},
        {"tasks:create", Json::array({{{"id", "t8"}, {"title", "New"}}}), "t8"},
        {"tasks:create", Json::array({{{"id", 8}}}), std::nullopt},
        {"tasks:create", Json::array({"t8"}), std::nullopt},
        // A request registered without a record names none, whatever its arguments.
        {"tasks:save", Json::array({"t9"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        ChangeLog changes(requests.hub);
        ASSERT_EQ(request(c.name, c.args).failure, "");
        Json wanted{{"family", "tasks"}, {"op", c.name}};
        // The key is added only when an id is expected, so an announcement carrying a null or
        // empty "id" would not compare equal.
        if (c.id) wanted["id"] = *c.id;
        EXPECT_EQ(changes.payloads, std::vector<Json>{wanted});
    }
    // A read announces nothing, even one that names a record.
    ChangeLog changes(requests.hub);
    request("tasks:load", Json::array({"t7"}));
    EXPECT_TRUE(changes.payloads.empty());
    // The id stands after family and op: a peer reading only those two is unaffected.
    request("tasks:patch", Json::array({"t7"}));
    ASSERT_EQ(changes.payloads.size(), 1u);
    EXPECT_EQ(dumpCompact(changes.payloads[0]), R"({"family":"tasks","op":"tasks:patch","id":"t7"})");
}

TEST_F(RequestTable, AFailingHandlerPassesItsFailureOnAndPublishesNothing) {
    requests.table.register_("tasks:patch", refuse);
    // A handler that fails before it even gives its pending result counts the same.
    requests.table.register_("tasks:remove", [](const Json&, const Session&) -> asio::awaitable<Json> {
        // With no co_await or co_return in its body this lambda is a plain function, so the throw
        // leaves the call itself and no awaitable is ever made.
        throw std::invalid_argument("ArgumentError: no such task");
    });
    ChangeLog changes(requests.hub);
    auto refused = request("tasks:patch");
    auto early = request("tasks:remove");
    EXPECT_TRUE(refused.done);
    // The handler threw "Bad state: that task is running"; the leading kind is taken off on the
    // way into the Outcome.
    EXPECT_EQ(refused.failure, "that task is running");
    EXPECT_EQ(early.failure, "no such task");
    EXPECT_TRUE(changes.payloads.empty());
}

TEST_F(RequestTable, AnUnboundNameFailsWithNoHandlerAndPublishesNothing) {
    requests.table.register_("tasks:patch", answerNull);
    ChangeLog changes(requests.hub);
    // Differs from the bound name only in the capital P, which shows that names are matched by
    // case.
    auto out = request("tasks:Patch");
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.failure, "no handler for tasks:Patch");
    EXPECT_TRUE(changes.payloads.empty());
}

TEST_F(RequestTable, TheAnnouncementReachesSubscribersBeforeTheResultIsGiven) {
    requests.table.register_("tasks:patch", answerNull);
    ChangeLog changes(requests.hub);
    // Neither 0 nor 1, so a completion handler that never ran cannot pass for a right answer.
    std::size_t seenWhenAnswered = 99;
    asio::io_context io;
    // Spawned by hand because request() returns after everything has run, when the order of
    // announcement and result can no longer be seen. This handler counts the announcements at the
    // moment the result arrives.
    asio::co_spawn(io, dispatchKept(requests.table, "tasks:patch", Json::array(), Session{}),
                   [&](std::exception_ptr, Json) { seenWhenAnswered = changes.payloads.size(); });
    io.run();
    EXPECT_EQ(seenWhenAnswered, 1u);
}

TEST_F(RequestTable, ASecondRegistrationFailsAndKeepsTheFirst) {
    requests.table.register_("tasks:patch", answerNull);
    try {
        requests.table.register_("tasks:patch", refuse);
        FAIL() << "a second handler was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "two handlers registered for tasks:patch");
    }
    EXPECT_EQ(requests.table.names(), std::vector<std::string>{"tasks:patch"});
    // `refuse` would have left a failure text here, so an empty one shows that the first handler
    // is still bound.
    EXPECT_EQ(request("tasks:patch").failure, "");
}

TEST_F(RequestTable, NamesAreSortedByCharacterCodeAndResetEmptiesTheTable) {
    const char* shuffled[] = {"board:connected", "asks:pending", "tasks:load", "board:clear-user-photo",
                              "asks:answer", "Zeta:x", "board:"};
    for (const char* name : shuffled) requests.table.register_(name, answerNull);
    // By character code capitals come before small letters, so "Zeta:x" leads, and a name comes
    // before longer ones that begin with it, as "board:" does.
    const std::vector<std::string> sorted = {"Zeta:x", "asks:answer", "asks:pending", "board:",
                                             "board:clear-user-photo", "board:connected", "tasks:load"};
    EXPECT_EQ(requests.table.names(), sorted);
    requests.table.reset();
    EXPECT_TRUE(requests.table.names().empty());
    EXPECT_EQ(request("tasks:load").failure, "no handler for tasks:load");
    // Binding the same names again would fail as a second registration if reset had left any of
    // them behind.
    for (const char* name : shuffled) requests.table.register_(name, answerNull);
    EXPECT_EQ(requests.table.names(), sorted);
}

TEST_F(RequestTable, KnownTellsWhetherTheRecordingOperationsAreBound) {
    EXPECT_FALSE(requests.table.known());
    requests.table.register_("recordings:load", answerNull);
    // One recording request is not enough: with "recordings:load" alone the answer is still no,
    // and it changes once "recordings:list" is bound as well.
    EXPECT_FALSE(requests.table.known());
    requests.table.register_("recordings:list", answerNull);
    EXPECT_TRUE(requests.table.known());
    requests.table.reset();
    EXPECT_FALSE(requests.table.known());
}

TEST(RequestNames, FamilyAndVerb) {
    struct Case {
        const char* name;
        const char* family;
        const char* verb;
    };
    // The verb ends at a second colon, so "a::b" has an empty verb and not "b". Without a colon
    // the whole name is the family, and an empty name gives two empty parts.
    const Case cases[] = {
        {"tasks:patch", "tasks", "patch"}, {"ping", "ping", ""},           {"a:load:x", "a", "load"},
        {"a:", "a", ""},                   {":load", "", "load"},          {"", "", ""},
        {"a::b", "a", ""},                 {"recordings:record-start", "recordings", "record-start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handlers::familyOf(c.name), c.family);
        EXPECT_EQ(handlers::verbOf(c.name), c.verb);
    }
}

TEST(RequestArguments, ArgGivesAValueOnlyOfTheKindAskedFor) {
    const Json args = Json::parse(R"(["t", 5, true, {"a":1}, [1], null, 2.5])");
    struct Case {
        std::size_t index;
        handlers::ArgKind kind;
        std::optional<Json> expected;
    };
    // Values are not converted: the number 5 asked for as text gives nothing. A number may be
    // whole or a fraction, and null counts as missing even for notNull. Index 7 is one past the
    // seven values, and it and 1000 give nothing instead of failing.
    const Case cases[] = {
        {0, handlers::ArgKind::text, Json("t")},       {1, handlers::ArgKind::text, std::nullopt},   {1, handlers::ArgKind::number, Json(5)},
        {6, handlers::ArgKind::number, Json(2.5)},     {0, handlers::ArgKind::number, std::nullopt}, {2, handlers::ArgKind::boolean, Json(true)},
        {1, handlers::ArgKind::boolean, std::nullopt}, {3, handlers::ArgKind::map, Json{{"a", 1}}},  {4, handlers::ArgKind::map, std::nullopt},
        {4, handlers::ArgKind::list, Json::array({1})}, {3, handlers::ArgKind::list, std::nullopt},  {5, handlers::ArgKind::notNull, std::nullopt},
        {5, handlers::ArgKind::text, std::nullopt},    {0, handlers::ArgKind::notNull, Json("t")},   {7, handlers::ArgKind::notNull, std::nullopt},
        {1000, handlers::ArgKind::text, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(handlers::arg(args, c.index, c.kind), c.expected);
    }
    // Arguments that are an object have no positions, so a key named "0" is not taken for the
    // first one.
    EXPECT_EQ(handlers::arg(Json::object({{"0", "t"}}), 0, handlers::ArgKind::notNull), std::nullopt);
    EXPECT_EQ(handlers::textArg(args, 0), "t");
    EXPECT_EQ(handlers::textArg(args, 1), std::nullopt);
    EXPECT_EQ(handlers::textArg(args, 7), std::nullopt);
}

TEST(RequestArguments, MapAndListArgumentsFallBackToEmpty) {
    const Json args = Json::parse(R"([{"a":1}, [1, "x"], "text"])");
    EXPECT_EQ(handlers::mapArg(args, 0), Json({{"a", 1}}));
    // A value of the wrong kind and an index past the end come out alike, as an empty map here and
    // an empty list below, so a caller cannot tell the two apart.
    EXPECT_EQ(handlers::mapArg(args, 1), Json::object());
    EXPECT_EQ(handlers::mapArg(args, 3), Json::object());
    EXPECT_EQ(handlers::listArg(args, 1), Json::parse(R"([1, "x"])"));
    EXPECT_EQ(handlers::listArg(args, 0), Json::array());
    EXPECT_EQ(handlers::listArg(args, 9), Json::array());

    // Adding to the list that was given must not reach the request's own arguments: args[1] keeps
    // its two items.
    Json copy = handlers::listArg(args, 1);
    copy.push_back(3);
    EXPECT_EQ(args[1], Json::parse(R"([1, "x"])"));
}

TEST(RequestSession, ToJsonWritesOnlyTheFieldsThatAreSet) {
    EXPECT_EQ(dumpCompact(Session{}.toJson()), "{}");
    EXPECT_EQ(dumpCompact(Session{.boardId = "work"}.toJson()), R"({"boardId":"work"})");
    EXPECT_EQ(dumpCompact(Session{.machineId = "m1"}.toJson()), R"({"machineId":"m1"})");
    // An empty text is still a set field and is written; only a field without a value is left out.
    EXPECT_EQ(dumpCompact(Session{.boardId = "", .machineId = "m1"}.toJson()), R"({"boardId":"","machineId":"m1"})");
    Session s{.boardId = "work", .machineId = "m1"};
    EXPECT_EQ(s.copyWith("home"), (Session{.boardId = "home", .machineId = "m1"}));
    // An argument that is omitted or given as {} keeps the field, while `none` clears it. From
    // work/m1, copyWith(none) leaves just the machine and copyWith({}, none) just the board.
    EXPECT_EQ(s.copyWith(none), (Session{.boardId = std::nullopt, .machineId = "m1"}));
    EXPECT_EQ(s.copyWith({}, none), (Session{.boardId = "work", .machineId = std::nullopt}));
}

TEST(RequestFailures, OneLeadingKindIsStrippedFromTheMessage) {
    // A kind is removed only at the very start, only with its colon and blank, and only once:
    // "Exception: Bad state: twice" keeps "Bad state: twice". Other words before a colon stay, be
    // it "FormatException" or "the board", since they may belong to the message.
    const std::pair<const char*, const char*> cases[] = {
        {"Exception: the vault is locked", "the vault is locked"},
        {"StateError: no handler for x", "no handler for x"},
        {"Bad state: that task is running", "that task is running"},
        {"ArgumentError: no such task", "no such task"},
        {"Exception: Bad state: twice", "Bad state: twice"},
        {"FormatException: not JSON", "FormatException: not JSON"},
        {"Exception:no blank", "Exception:no blank"},
        {"Exceptional: x", "Exceptional: x"},
        {" Exception: x", " Exception: x"},
        {"the board: it is full", "the board: it is full"},
        {"Exception: ", ""},
        {"", ""},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(handlers::stripErrorKind(message), expected) << message;
    EXPECT_EQ(handlers::failureMessage(std::make_exception_ptr(std::runtime_error("Bad state: busy"))), "busy");
    // A thrown int is no std::exception and has no what(), so a fixed sentence stands in for the
    // message.
    EXPECT_EQ(handlers::failureMessage(std::make_exception_ptr(42)), "the request failed");
}

// Interleaving requests: each waits at a gate, so all are in flight together, and each
// must still see its own session after the wait.
asio::steady_timer* gate = nullptr;
// A plain int is enough, as the requests that count here all run on the one thread inside
// io.run().
int waitingAtGate = 0;

asio::awaitable<Json> afterAnotherWait(const Session& session) {
    // Posting forces a second suspension, so the other request can run in between before this one
    // reads its session again. The reference holds because the caller is suspended on this
    // coroutine meanwhile.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return Json(session.machineId.value_or("none"));
}

asio::awaitable<Json> waitThenTell(const Json&, const Session& session) {
    // Counted before the wait, so the number tells how many requests have reached the gate, not
    // how many have passed it.
    ++waitingAtGate;
    // Opening the gate means cancelling the timer, which ends the wait with an error code.
    // as_tuple returns that code as a value; otherwise the wait would throw and the request would
    // fail.
    co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
    Json inner = co_await afterAnotherWait(session);
    co_return Json{{"board", session.boardId.value_or("none")}, {"machine", inner}};
}

TEST_F(RequestTable, InterleavedRequestsEachSeeTheirOwnSession) {
    requests.table.register_("chat:wait", waitThenTell);
    requests.table.register_("tasks:quick", echo);
    asio::io_context io;
    // A time that is never reached: the gate opens by cancel() alone, and the test does not depend
    // on the clock.
    asio::steady_timer timer(io, asio::steady_timer::time_point::max());
    gate = &timer;
    waitingAtGate = 0;

    Outcome a, b, quick;
    runRequest(io, "chat:wait", Json::array(), Session{.boardId = "work", .machineId = "desk-a"}, a);
    runRequest(io, "chat:wait", Json::array(), Session{.boardId = "home", .machineId = "desk-b"}, b);
    int waitingWhenQuickAnswered = -1;
    // Queued after the two waiting requests, so both are at the gate when this one answers. It has
    // its own completion handler in order to read the count and open the gate at that moment.
    asio::co_spawn(io, dispatchKept(requests.table, "tasks:quick", Json::array(), Session{.machineId = "desk-c"}),
                   [&](std::exception_ptr, Json value) {
                       quick.done = true;
                       quick.value = std::move(value);
                       waitingWhenQuickAnswered = waitingAtGate;
                       // One cancel ends every wait pending on the timer, so both requests go on.
                       timer.cancel();  // let the two waiting requests go on
                   });
    // Subscribing after the spawns misses nothing, because the requests first run inside io.run().
    ChangeLog changes(requests.hub);
    io.run();
    // The timer is local to this test, so the shared pointer must not keep its address.
    gate = nullptr;

    EXPECT_EQ(waitingWhenQuickAnswered, 2);
    EXPECT_EQ(a.value, Json::parse(R"({"board":"work","machine":"desk-a"})"));
    EXPECT_EQ(b.value, Json::parse(R"({"board":"home","machine":"desk-b"})"));
    EXPECT_EQ(quick.value["session"], Json::parse(R"({"machineId":"desk-c"})"));
    // Two "chat:wait" and one "tasks:quick": neither verb counts as a read, so all three are
    // announced.
    EXPECT_EQ(changes.payloads.size(), 3u);
}

TEST(EngineRequests, ATableBuiltApartAnswersAndAnnouncesOnlyOnItsOwnHub) {
    handlers::Requests own;
    // Another engine's requests, which hear nothing of it.
    handlers::Requests requests;
    own.table.register_("tasks:patch", echo);
    std::vector<Event> heard;
    const Unsubscribe stop = own.hub.subscribe({"board:changed"}, [&heard](const Event& e) { heard.push_back(e); });
    // Taken before the dispatch, so the later comparison shows whether anything was published on
    // the other hub in between.
    const auto engineSeq = requests.hub.seq();

    asio::io_context io;
    Outcome out;
    // The table reads the arguments where its caller keeps them, so they live as long as the request.
    const Json args = Json::array({"t1"});
    asio::co_spawn(io, own.table.dispatch("tasks:patch", args, Session{.boardId = "work"}),
                   [&out](std::exception_ptr failure, Json value) {
                       out.done = true;
                       if (failure) out.failure = handlers::failureMessage(failure);
                       else out.value = std::move(value);
                   });
    io.run();
    // The callback writes into `heard` by reference, so the subscription is ended before the list
    // goes away.
    stop();

    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.value, Json::parse(R"({"args":["t1"],"session":{"boardId":"work"}})"));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].payload, Json::parse(R"({"family":"tasks","op":"tasks:patch"})"));
    // The engine's own table and hub know nothing of it.
    EXPECT_EQ(requests.hub.seq(), engineSeq);
    const auto engineNames = requests.table.names();
    EXPECT_EQ(std::count(engineNames.begin(), engineNames.end(), "tasks:patch"), 0);
}

TEST(PresentSessions, ARandomRunOfArrivalsAndDeparturesListsEveryMachineOnceAsAModelDoes) {
    // Eight sessions, four machines: a machine may be joined through several sessions at once.
    const std::vector<std::string> ids{"m1", "m2", "m3", "m4"};
    // Only the addresses matter: they stand for the sessions, and the ints are never read.
    int sessions[8] = {};
    PresentSessions present;
    // The model: sessions in the order they were let in, each with its machine.
    std::vector<std::pair<const void*, ConnectedMachine>> model;
    // A fixed seed gives the same sequence on each run, so a failure at some step can be
    // reproduced.
    std::mt19937 random(20261217);
    for (int step = 0; step < 2000; ++step) {
        const void* session = &sessions[random() % 8];
        // About a third of the steps are departures. They may name a session that never entered or
        // has already left, and then neither side may change.
        if (random() % 3 == 0) {
            present.leave(session);
            std::erase_if(model, [session](const auto& entry) { return entry.first == session; });
        } else {
            // The step number in the name makes every arrival distinct, so the comparison shows
            // which session's report was used and not just which machine.
            ConnectedMachine machine{.id = ids[random() % ids.size()],
                                     .name = "n" + std::to_string(step),
                                     .platform = random() % 2 ? "linux" : "darwin",
                                     .address = "10.0.0." + std::to_string(random() % 4)};
            present.enter(session, machine);
            // A session that enters again, even with another machine, replaces its entry but keeps
            // its place in the order; only a new one goes to the end.
            auto mine = std::find_if(model.begin(), model.end(), [session](const auto& entry) { return entry.first == session; });
            if (mine != model.end()) mine->second = machine;
            else model.emplace_back(session, machine);
        }
        // What the model answers: each machine id once, where its first session stands, with
        // what its last session said.
        std::vector<ConnectedMachine> expected;
        // With sessions A (m1, n0), B (m2, n1) and C (m1, n2) the answer is m1 with n2, then m2
        // with n1. "Last" goes by place, not by time: if A reports m1 again as n3, it stays first
        // in the model and C's n2 still wins.
        for (const auto& [s, machine] : model) {
            auto same = std::find_if(expected.begin(), expected.end(),
                                     [&machine](const ConnectedMachine& m) { return m.id == machine.id; });
            if (same == expected.end()) expected.push_back(machine);
            else *same = machine;
        }
        // Compared after every step and stopped at the first difference, so the message names the
        // very step that broke the match.
        ASSERT_EQ(present.machines(), expected) << "after step " << step;
    }
    // Leaves for all eight, present or not. A machine joined through several sessions goes only
    // with the last of them, so an empty list shows that none was kept.
    for (auto& session : sessions) present.leave(&session);
    EXPECT_TRUE(present.machines().empty());
}

}  // namespace handlers_test
}  // namespace velka
