// A client's session with the board, driven frame by frame without a socket: what it answers,
// in which order, whom it lets in, and what it forwards from the hub.
#include "requests/client_session.hpp"

#include "requests/handlers.hpp"
#include "base/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velka {
namespace server_session_test {

namespace asio = boost::asio;

// Collects what a session sends and how often it asks to close, and runs its tasks.
class Harness {
public:
    // The callbacks capture this, so a harness has to stay where it was built. An empty admission
    // means that clients are let in without being asked about.
    explicit Harness(std::shared_ptr<handlers::Requests> requests, Admission admission = {},
                     std::string address = "127.0.0.1", std::string board = "office") {
        session = ClientSession::make(
            std::move(requests), tasks, std::move(admission), std::move(board), std::move(address), [this] { ++closes; },
            [this](const Frame& frame) { sent.push_back(toJson(frame)); });
    }

    // Hands the session one message and runs whatever it started until it waits.
    void say(std::string_view text) {
        session->onText(text);
        settle();
    }

    // Runs what is ready; tasks that wait on a gate stay waiting.
    void settle() {
        // A loop that ran out of work counts as stopped, and poll would then return without
        // running anything, so it is restarted first. poll does not wait for timers, which is why
        // gated tasks stay where they are.
        io.restart();
        io.poll();
    }

    // The frames sent so far as JSON text, "at" of events left out, and forgets them.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (auto frame : sent) {
            if (frame.contains("at")) frame.erase("at");
            out.push_back(dumpCompact(frame));
        }
        sent.clear();
        return out;
    }

    // Declared before tasks because the group is built from this loop's executor. Members are
    // destroyed in reverse, so the session and the group give up their references before the loop
    // goes.
    asio::io_context io;
    std::shared_ptr<TaskGroup> tasks = TaskGroup::make(io.get_executor(), "[server]");
    std::shared_ptr<ClientSession> session;
    std::vector<Json> sent;
    // Counts only the session's own requests to close. A test that calls session->close() itself
    // leaves it unchanged.
    int closes = 0;
};

// Builds the hello through the JSON writer, so quotes and control characters in a name arrive as
// valid JSON and reach the session undamaged.
std::string hello(std::string_view id, std::string_view name = "Ana's PC", std::string_view platform = "linux",
                  std::string_view token = "") {
    return dumpCompact(Json{{"t", "hello"},
                            {"client", {{"machineId", id}, {"name", name}, {"platform", platform}, {"token", token}}}});
}

// Keeps log and warning lines for the test to read.
class Lines {
public:
    // Each setter returns the sink it replaced, and the destructor puts those back. That has to
    // happen before the vectors go, since the sinks write into this object. Lines are copied into
    // strings because a string_view need not outlive the call.
    Lines() {
        _log = setLogSink([this](std::string_view line) { logged.emplace_back(line); });
        _warn = setWarnSink([this](std::string_view line) { warned.emplace_back(line); });
    }
    ~Lines() {
        setLogSink(_log);
        setWarnSink(_warn);
    }
    std::vector<std::string> logged;
    std::vector<std::string> warned;

private:
    LineSink _log;
    LineSink _warn;
};

asio::awaitable<bool> letIn(Hello, std::string) { co_return true; }
asio::awaitable<bool> refuse(Hello, std::string) { co_return false; }
// The co_return after the throw is never reached, but it makes this a coroutine. The exception
// therefore appears when the admission is awaited, not when it is called.
asio::awaitable<bool> cannotTell(Hello, std::string) {
    throw std::runtime_error("the list cannot be read");
    co_return true;
}

// An admission that waits for an hour.
asio::awaitable<bool> neverAnswers(Hello, std::string) {
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await wait.async_wait(asio::use_awaitable);
    co_return true;
}

// A request that waits for an hour; counts how often it ended, however it ended.
int slowEnded = 0;
// The counter is a destructor, so it also runs when cancellation throws out of the wait and the
// last line is never reached.
asio::awaitable<Json> slowWait(const Json&, const Session&) {
    struct Count {
        ~Count() { ++slowEnded; }
    } count;
    asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await wait.async_wait(asio::use_awaitable);
    co_return Json();
}

asio::awaitable<Json> echoArgs(const Json& args, const Session&) { co_return args; }
asio::awaitable<Json> whoAsks(const Json&, const Session& session) { co_return session.toJson(); }
// The "StateError: " prefix is there to be stripped: the client is expected to read only "the task
// is gone". As in cannotTell, the co_return makes this a coroutine.
asio::awaitable<Json> failing(const Json&, const Session&) {
    throw std::runtime_error("StateError: the task is gone");
    co_return Json();
}

class ServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        requests->table.register_("tasks:patch", echoArgs);
        requests->table.register_("tasks:load", echoArgs);
        requests->table.register_("board:fail", failing);
        requests->table.register_("who:ask", whoAsks);
        // This counter is global and would otherwise carry over from an earlier test.
        slowEnded = 0;
    }
    // The engine's requests the sessions are answered through.
    std::shared_ptr<handlers::Requests> requests = std::make_shared<handlers::Requests>();
    Lines lines;
};

TEST_F(ServerSessionTest, AnswersFramesThatAreNotRequestsOrAreNotAllowed) {
    struct Case {
        const char* label;
        std::string text;
        std::string answer;
    };
    // Three groups: text that cannot be read as a message, well-formed frames that only a server
    // sends, and ping, the one that gets a normal reply. The request without an id gets a plain
    // error, as there is no id to put in a "res" frame.
    const Case cases[] = {
        {"not JSON", "{nope", R"({"t":"error","error":"that was not a message"})"},
        {"not an object", "[1,2]", R"({"t":"error","error":"that was not a message"})"},
        {"unknown kind", R"({"t":"shout"})", R"({"t":"error","error":"that was not a message"})"},
        {"request without an id", R"({"t":"req","op":"tasks:load"})", R"({"t":"error","error":"that was not a message"})"},
        {"field of the wrong kind", R"({"t":"hello","client":{"name":5}})",
         R"({"t":"error","error":"that was not a message"})"},
        {"nested too deep", R"({"t":"req","id":1,"op":"tasks:load","args":)" + std::string(80, '[') +
                                std::string(80, ']') + "}",
         R"({"t":"error","error":"that was not a message"})"},
        {"a server's frame", R"({"t":"pong"})", R"({"t":"error","error":"that is not something to say"})"},
        {"a welcome", R"({"t":"welcome","board":"x","seq":1,"operations":[]})",
         R"({"t":"error","error":"that is not something to say"})"},
        {"ping", R"({"t":"ping"})", R"({"t":"pong"})"},
    };
    // One session takes the cases in turn, so the check at the end shows that none of the bad
    // frames closed it.
    Harness h(requests);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        h.say(c.text);
        EXPECT_EQ(h.take(), std::vector<std::string>{c.answer});
    }
    EXPECT_TRUE(h.session->isOpen());
}

// A refused request is answered with its own id, so the caller can tell which call failed. The
// other kinds, ping included, have no id and get a plain error.
TEST_F(ServerSessionTest, RefusesEverythingButHelloUntilLetIn) {
    Harness h(requests, letIn);
    h.say(R"({"t":"req","id":7,"op":"tasks:load","args":[]})");
    h.say(R"({"t":"sub","topics":["board:changed"]})");
    h.say(R"({"t":"ping"})");
    h.say(R"({"t":"unsub","topics":["board:changed"]})");
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"res","id":7,"ok":false,"error":"this board has not let you in yet"})",
                            R"({"t":"error","error":"this board has not let you in yet"})",
                            R"({"t":"error","error":"this board has not let you in yet"})",
                            R"({"t":"error","error":"this board has not let you in yet"})",
                        }));
    // The refused "sub" must leave no trace, neither in the session nor in the hub.
    EXPECT_TRUE(h.session->topics().empty());
    EXPECT_EQ(requests->hub.watching("board:changed"), 0);
}

TEST_F(ServerSessionTest, WelcomesALetInClientWithTheLastEventAndTheSortedNames) {
    requests->hub.publish("board:elsewhere", Json::object());
    // Read after the publish, so it is the number of that last event, which the welcome must
    // carry. The operations are expected in sorted order although SetUp registers "tasks:patch"
    // first.
    const auto seq = requests->hub.seq();
    Harness h(requests, letIn);
    h.say(hello("m1", "Ana's PC", "windows"));
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"waiting","board":"office"})",
                            R"({"t":"welcome","board":"office","seq":)" + std::to_string(seq) +
                                R"(,"operations":["board:fail","tasks:load","tasks:patch","who:ask"]})",
                        }));
    ASSERT_TRUE(h.session->client().has_value());
    EXPECT_EQ(h.session->client()->machineId, "m1");
    EXPECT_EQ(lines.logged, std::vector<std::string>{"[server] Ana's PC (windows) joined"});
    h.session->close();
    EXPECT_EQ(lines.logged.back(), "[server] Ana's PC left");
}

// A line break in a name would start a second log line that looks like the server's own. The
// breaks, the escape character and U+2028 must come out as visible escapes, so each event stays on
// one line. The expected texts are raw strings, where \n is a backslash and an n.
TEST_F(ServerSessionTest, AClientsOwnWordsCannotForgeLogLines) {
    Harness h(requests, letIn);
    h.say(hello("m1", "Ana\n[server] Mallory (linux) joined\r\x1b[2K", "linux\u2028x"));
    h.session->close();
    EXPECT_EQ(lines.logged, (std::vector<std::string>{
                                R"([server] Ana\n[server] Mallory (linux) joined\r\u001b[2K (linux\u2028x) joined)",
                                R"([server] Ana\n[server] Mallory (linux) joined\r\u001b[2K left)",
                            }));

    // The failure path writes the name to the warning sink instead, so it needs the same escaping.
    Harness failing(requests, cannotTell);
    failing.say(hello("m2", "Bea\nforged"));
    EXPECT_EQ(lines.warned, std::vector<std::string>{"[server] could not ask about Bea\\nforged: the list cannot be read"});
}

TEST_F(ServerSessionTest, StoppingCancelsPendingAdmissionsAndRequestsWithoutAWord) {
    requests->table.register_("slow:wait", slowWait);
    Harness waiting(requests, neverAnswers);
    waiting.say(hello("m1"));
    Harness busy(requests);
    busy.say(R"({"t":"req","id":1,"op":"slow:wait","args":[]})");
    // An admission still being decided runs in the task group just like a request, so stopping
    // reaches both.
    EXPECT_EQ(waiting.tasks->running(), 1u);
    EXPECT_EQ(busy.tasks->running(), 1u);

    for (Harness* h : {&waiting, &busy}) {
        bool allEnded = false;
        // stop is itself a coroutine and needs the loop running to make progress. It yields true
        // only if the tasks ended within its 5 seconds of patience.
        asio::co_spawn(h->io, h->tasks->stop(std::chrono::seconds(5)),
                       [&allEnded](std::exception_ptr, bool ended) { allEnded = ended; });
        h->io.restart();
        // Longer than the patience, so stop can finish either way. run_for returns early once no
        // work is left.
        h->io.run_for(std::chrono::seconds(10));
        EXPECT_TRUE(allEnded);
        EXPECT_EQ(h->tasks->running(), 0u);
    }
    // Only the busy harness ran slowWait, and its wait was cancelled rather than completed.
    EXPECT_EQ(slowEnded, 1);
    EXPECT_FALSE(waiting.session->client().has_value());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(lines.warned.empty()) << lines.warned.front();
    // Nothing new starts once stopped.
    busy.say(R"({"t":"req","id":2,"op":"slow:wait","args":[]})");
    EXPECT_EQ(busy.tasks->running(), 0u);
    EXPECT_EQ(slowEnded, 1);
}

// Order matters to the client: first it hears that it is waiting, then the reason, and only then
// is the close asked for. A refused machine is never listed as present.
TEST_F(ServerSessionTest, ARefusedClientHearsWhyAndIsClosed) {
    Harness h(requests, refuse);
    h.say(hello("stranger"));
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"waiting","board":"office"})",
                            R"({"t":"error","error":"this board did not let you in"})",
                        }));
    EXPECT_EQ(h.closes, 1);
    EXPECT_FALSE(h.session->client().has_value());
    EXPECT_TRUE(requests->present.machines().empty());
}

// Unlike a refusal, a failing admission sends the client no reason. It gets "waiting" and is
// closed, and the cause goes only to the warning sink.
TEST_F(ServerSessionTest, AnAdmissionThatFailsIsReportedAndClosesTheClient) {
    Harness h(requests, cannotTell);
    h.say(hello("m1", "Bea's laptop"));
    EXPECT_EQ(h.take(), std::vector<std::string>{R"({"t":"waiting","board":"office"})"});
    EXPECT_EQ(h.closes, 1);
    EXPECT_EQ(lines.warned,
              std::vector<std::string>{"[server] could not ask about Bea's laptop: the list cannot be read"});
}

// Holds back what waits on it until the test opens it.
struct Gate {
    // The timer is set to the latest possible time, so it does not fire by itself and only open()
    // releases it. Cancelling wakes only those already waiting, so a test must let the task reach
    // the gate before opening it.
    explicit Gate(asio::io_context& io) : timer(io, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    void open() { timer.cancel(); }
};

// Cancelling ends the wait with an error. as_tuple hands that error back as a value instead of
// throwing it, so an opened gate lets the coroutine carry on normally.
asio::awaitable<void> passGate(Gate* gate) { co_await gate->timer.async_wait(asio::as_tuple(asio::use_awaitable)); }

asio::awaitable<bool> letInAfterGate(Gate* gate) {
    co_await passGate(gate);
    co_return true;
}

TEST_F(ServerSessionTest, WhileTheAnswerIsPendingRequestsAreStillRefused) {
    std::unique_ptr<Gate> gate;
    // The gate needs the harness's loop, which does not exist yet, so the lambda captures the
    // pointer by reference and reads it only when a hello arrives. The lambda only forwards to a
    // coroutine that takes the gate as a parameter and so does not depend on the lambda's
    // captures.
    Harness h(requests, [&gate](Hello, std::string) { return letInAfterGate(gate.get()); });
    gate = std::make_unique<Gate>(h.io);
    h.say(hello("m1"));
    // The session goes on reading frames while the admission is pending, so this is refused at
    // once instead of being held until the welcome.
    h.say(R"({"t":"req","id":3,"op":"tasks:load"})");
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"waiting","board":"office"})",
                            R"({"t":"res","id":3,"ok":false,"error":"this board has not let you in yet"})",
                        }));
    gate->open();
    // open() only queues the wake-up. The admission resumes, and the welcome is sent, when the
    // loop runs here.
    h.settle();
    ASSERT_EQ(h.take().size(), 1u);  // the welcome
    h.say(R"({"t":"req","id":4,"op":"tasks:load","args":["x"]})");
    EXPECT_EQ(h.take(), std::vector<std::string>{R"({"t":"res","id":4,"ok":true,"value":["x"]})"});
}

TEST_F(ServerSessionTest, AnAnswerThatComesAfterTheSocketClosedDoesNothing) {
    std::unique_ptr<Gate> gate;
    Harness h(requests, [&gate](Hello, std::string) { return letInAfterGate(gate.get()); });
    gate = std::make_unique<Gate>(h.io);
    h.say(hello("m1"));
    h.take();
    // Closed while the admission still waits at the gate, so the "yes" that follows finds a closed
    // session. It must not send a welcome, record the client or list the machine.
    h.session->close();
    gate->open();
    h.settle();
    EXPECT_TRUE(h.take().empty());
    EXPECT_FALSE(h.session->client().has_value());
    EXPECT_TRUE(requests->present.machines().empty());
    // Neither the close made by the test nor the late answer may ask for another close.
    EXPECT_EQ(h.closes, 0);
}

TEST_F(ServerSessionTest, WithoutAnAdmissionAClientThatNeverSaidHelloCanAskAndItsRequestsHaveNoMachine) {
    Harness h(requests);
    h.say(R"({"t":"req","id":1,"op":"who:ask","args":[]})");
    // With no hello there is no machine id, so the session's JSON is an empty object. After the
    // hello, the same request carries "m9".
    EXPECT_EQ(h.take(), std::vector<std::string>{R"({"t":"res","id":1,"ok":true,"value":{}})"});
    h.say(hello("m9"));
    ASSERT_EQ(h.take().size(), 1u);  // welcome at once, no waiting
    h.say(R"({"t":"req","id":2,"op":"who:ask"})");
    EXPECT_EQ(h.take(), std::vector<std::string>{R"({"t":"res","id":2,"ok":true,"value":{"machineId":"m9"}})"});
}

TEST_F(ServerSessionTest, MessagesBoardNamesTheCategoryForThatRequestAndEveryLaterOne) {
    // Answering with the session itself shows what the handler saw. Request 1 already reports
    // "work", so the category is set before the handler runs.
    requests->table.register_("messages:board", whoAsks);
    Harness h(requests);
    h.say(hello("m1"));
    h.take();
    h.say(R"({"t":"req","id":1,"op":"messages:board","args":["work"]})");
    h.say(R"({"t":"req","id":2,"op":"who:ask"})");
    // 42 is not a text, so the category stays "work" and the request is still answered.
    h.say(R"({"t":"req","id":3,"op":"messages:board","args":[42]})");
    h.say(R"({"t":"req","id":4,"op":"messages:board","args":["home"]})");
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"res","id":1,"ok":true,"value":{"boardId":"work","machineId":"m1"}})",
                            R"({"t":"res","id":2,"ok":true,"value":{"boardId":"work","machineId":"m1"}})",
                            R"({"t":"res","id":3,"ok":true,"value":{"boardId":"work","machineId":"m1"}})",
                            R"({"t":"res","id":4,"ok":true,"value":{"boardId":"home","machineId":"m1"}})",
                        }));
    EXPECT_EQ(h.session->boardId(), "home");
}

// A handler that throws and an operation that does not exist are both answered under the request's
// own id, and neither ends the session.
TEST_F(ServerSessionTest, FailedRequestsAreAnsweredWithTheSentenceAndTheSessionStaysOpen) {
    Harness h(requests);
    h.say(R"({"t":"req","id":5,"op":"board:fail"})");
    h.say(R"({"t":"req","id":6,"op":"nope:x"})");
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"res","id":5,"ok":false,"error":"the task is gone"})",
                            R"({"t":"res","id":6,"ok":false,"error":"no handler for nope:x"})",
                        }));
    EXPECT_TRUE(h.session->isOpen());
}

// The change event takes the next number, seq + 1, and must come before the answer to request 9.
// "tasks:load" changes nothing, so request 10 brings no event, and its missing args reach the
// handler as an empty array.
TEST_F(ServerSessionTest, ASubscribedClientSeesTheChangeBeforeTheAnswer) {
    Harness h(requests);
    const auto seq = requests->hub.seq();
    h.say(R"({"t":"sub","topics":["board:changed"]})");
    h.say(R"({"t":"req","id":9,"op":"tasks:patch","args":["t101",{"title":"x"}]})");
    h.say(R"({"t":"req","id":10,"op":"tasks:load"})");
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"ev","topic":"board:changed","seq":)" + std::to_string(seq + 1) +
                                R"(,"payload":{"family":"tasks","op":"tasks:patch"}})",
                            R"({"t":"res","id":9,"ok":true,"value":["t101",{"title":"x"}]})",
                            R"({"t":"res","id":10,"ok":true,"value":[]})",
                        }));
}

asio::awaitable<Json> slowAnswer(Gate* gate) {
    co_await passGate(gate);
    co_return "slow";
}

TEST_F(ServerSessionTest, RequestsAreNotSerialised) {
    Harness h(requests);
    Gate gate(h.io);
    // slowAnswer gets a pointer to the gate, which is copied into its coroutine, so it does not
    // rely on this lambda while it waits.
    requests->table.register_("slow:go", [&gate](const Json&, const Session&) { return slowAnswer(&gate); });
    h.say(R"({"t":"req","id":1,"op":"slow:go"})");
    h.say(R"({"t":"req","id":2,"op":"tasks:load","args":["fast"]})");
    gate.open();
    h.settle();
    // Request 1 started first but is held at the gate, so request 2 overtakes it. Clients have to
    // match answers by id, not by order.
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"res","id":2,"ok":true,"value":["fast"]})",
                            R"({"t":"res","id":1,"ok":true,"value":"slow"})",
                        }));
}

TEST_F(ServerSessionTest, SubscriptionsAddReplayAndDropTopics) {
    Harness h(requests);
    const auto before = requests->hub.seq();
    requests->hub.publish("a:one", Json{{"n", 1}});
    requests->hub.publish("b:two", Json{{"n", 2}});
    // Without "since" nothing is replayed, so the event already published on "a:one" does not
    // arrive here.
    h.say(R"({"t":"sub","topics":["a:one"]})");
    // "since" names the last number already seen. With before = 5, the two events are 6 and 7, and
    // both come back in that order.
    h.say(R"({"t":"sub","topics":["b:two","a:one"],"since":)" + std::to_string(before) + "}");
    EXPECT_EQ(h.session->topics(), (std::vector<std::string>{"a:one", "b:two"}));
    // The replay covers every topic of the session, so "a:one" comes again.
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            R"({"t":"ev","topic":"a:one","seq":)" + std::to_string(before + 1) + R"(,"payload":{"n":1}})",
                            R"({"t":"ev","topic":"b:two","seq":)" + std::to_string(before + 2) + R"(,"payload":{"n":2}})",
                        }));
    h.say(R"({"t":"unsub","topics":["a:one"]})");
    EXPECT_EQ(h.session->topics(), std::vector<std::string>{"b:two"});
    EXPECT_TRUE(h.take().empty());  // no replay on unsubscribing
    requests->hub.publish("a:one", Json::object());
    requests->hub.publish("b:two", Json::object());
    EXPECT_EQ(h.take(), std::vector<std::string>{R"({"t":"ev","topic":"b:two","seq":)" +
                                                 std::to_string(before + 4) + R"(,"payload":{}})"});
    // The unsubscribed "a:one" event still took number before + 3, which is why the "b:two" event
    // above is before + 4. Numbers belong to the hub, so a client may see gaps.
    EXPECT_EQ(requests->hub.watching("b:two"), 1);
    h.session->close();
    EXPECT_EQ(requests->hub.watching("b:two"), 0);
    requests->hub.publish("b:two", Json::object());
    // Given straight to the session after its close: it must ignore even a ping, and the event
    // published just before must not arrive either.
    h.session->onText(R"({"t":"ping"})");
    EXPECT_TRUE(h.take().empty());
}

TEST_F(ServerSessionTest, ConnectedMachinesListEachIdOnceWithItsLatestSession) {
    // This address uses the IPv4-mapped form and is expected in the list without its prefix, as
    // 192.168.1.20.
    Harness first(requests, {}, "::ffff:192.168.1.20");
    Harness other(requests, {}, "10.0.0.5");
    Harness second(requests, {}, "::1");
    first.say(hello("m1", "Ana's PC", "windows"));
    other.say(hello("m2", "Build box", "linux"));
    second.say(hello("m1", "Ana's laptop", "macos"));
    // "m1" has two open sessions but appears once, with the name, platform and address of the
    // later one.
    EXPECT_EQ(requests->present.machines(), (std::vector<ConnectedMachine>{
                                       {"m1", "Ana's laptop", "macos", "::1"},
                                       {"m2", "Build box", "linux", "10.0.0.5"},
                                   }));
    // Closing the later session must not drop the machine: "m1" falls back to the details of its
    // first session, which is still open.
    second.session->close();
    EXPECT_EQ(requests->present.machines(), (std::vector<ConnectedMachine>{
                                       {"m1", "Ana's PC", "windows", "192.168.1.20"},
                                       {"m2", "Build box", "linux", "10.0.0.5"},
                                   }));
    first.session->close();
    other.session->close();
    EXPECT_TRUE(requests->present.machines().empty());
}

// The prefix counts only at the very start, so "fe80::ffff:1", which has the same group further
// in, stays whole. An empty address stays empty.
TEST(PlainAddress, DropsOnlyTheMappedPrefix) {
    EXPECT_EQ(plainAddress("::ffff:127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(plainAddress("::1"), "::1");
    EXPECT_EQ(plainAddress("fe80::ffff:1"), "fe80::ffff:1");
    EXPECT_EQ(plainAddress(""), "");
}

// Compared as text, so the order of the keys is checked along with their values.
TEST(ConnectedMachineJson, HasItsFourTexts) {
    EXPECT_EQ(dumpCompact(ConnectedMachine{"m1", "Ana", "linux", "10.0.0.5"}.toJson()),
              R"({"id":"m1","name":"Ana","platform":"linux","address":"10.0.0.5"})");
}

}  // namespace server_session_test
}  // namespace velka
