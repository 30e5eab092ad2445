// Holding a board inside the test's own process: the report, the join key, who is let in,
// the recordings hook, and what is noted beside the lock while serving.
#include "start/hold_board.hpp"

#include "store/board_api.hpp"
#include "store/credentials.hpp"
#include "start/daemon.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "scripts/engine_scripts.hpp"
#include "store/board_store.hpp"
#include "requests/handlers.hpp"
#include "base/log.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "server/server.hpp"
#include "temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace velka {
namespace hold_board_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Drives the daemon's start, admission and stop on an event loop that the test itself turns, so a
// held board can be inspected from within. Arguments go through a start helper that collects exit
// codes; an empty list means that the board is being served. What a start puts up stays in one
// shared record, which later steps read for the server, the join key, the vault and the tunnel.
// Log and warning lines are gathered in two lists and compared with the expected sentences. A
// second start that follows a serving one needs a stop in between, while a check leaves nothing to
// stop.
asio::awaitable<Json> listNothing(const Json&, const Session&) { co_return Json::array(); }

// A host's browser that answers only "recordings:list", with nothing.
class RecordingsOnly final : public BoardBrowser {
public:
    explicit RecordingsOnly(handlers::RequestTable& table) : _table(table) {}
    BrowserHooks hooks() override { return {}; }
    void registerRecordings(boost::asio::any_io_executor) override {
        // Registers only while known() is false, so a table that already answers true is left as
        // it is.
        if (!_table.known()) _table.register_("recordings:list", listNothing);
    }

private:
    // Borrowed, not owned: the table belongs to the started record and has to outlive this
    // browser.
    handlers::RequestTable& _table;
};

class HoldBoard : public ::testing::Test {
protected:
    void SetUp() override {
        // Both sinks capture the fixture, so TearDown must take them away before the fixture is
        // destroyed.
        setLogSink([this](std::string_view line) { out.emplace_back(line); });
        setWarnSink([this](std::string_view line) { err.emplace_back(line); });
    }
    void TearDown() override {
        // Stopping comes first, while the store, the vault and the sinks are still in place; lines
        // logged by the stop still land in live lists.
        run(stopDaemon(started));
        // A start that failed early may have left no store or vault, hence the two null checks.
        if (started->store) board_api::invalidate(*started->store);
        if (started->vault) started->vault->clearSession();
        started->requests->table.reset();
        setLogSink(nullptr);
        setWarnSink(nullptr);
    }

    template <typename T>
    T run(asio::awaitable<T> work) {
        std::optional<T> result;
        bool done = false;
        asio::co_spawn(io, std::move(work), [&](std::exception_ptr failure, T value) {
            // Work that throws is reported as a test failure and the caller then gets a default
            // value, for example false from an admission. The value type therefore has to be
            // default constructible.
            if (failure) ADD_FAILURE() << "the work failed";
            else result = std::move(value);
            done = true;
        });
        pump(done);
        return result.value_or(T{});
    }

    void run(asio::awaitable<void> work) {
        bool done = false;
        // The exception is dropped here: work without a result counts as finished even when it
        // threw, and only the checks made afterwards can show that something went wrong.
        asio::co_spawn(io, std::move(work), [&done](std::exception_ptr) { done = true; });
        pump(done);
    }

    void pump(const bool& done) {
        // An io_context that has run out of work stays stopped, and without restart() the next run
        // would return 0 at once and handle nothing.
        io.restart();
        // Leaves as soon as the flag is set, so a listening server or a retrying tunnel does not
        // keep the loop going. The 30 seconds are a limit on each wait for a handler, not on the
        // whole work. A return of 0 means that the time ran out or no work was left.
        while (!done && io.run_one_for(std::chrono::seconds(30)) > 0) {
        }
        // A fatal assertion in a helper returns only from that helper, so the test goes on with
        // the default value after this failure.
        ASSERT_TRUE(done) << "the work did not finish";
    }

    // The callback runs when the daemon wants to leave. An empty result means that it went on
    // serving, {0} is a finished check, and {1} is a start that failed.
    std::vector<int> start(std::vector<std::string> args) {
        std::vector<int> codes;
        run(daemonMain(std::move(args), started, [&codes](int code) { codes.push_back(code); }));
        return codes;
    }

    std::string board() const { return folder / "office"; }

    // Compares whole lines, so the two leading spaces of a report line have to be given too.
    bool logged(const std::string& line) const { return std::find(out.begin(), out.end(), line) != out.end(); }

    // The engine the test runs in, seeing only its machine id; made before and gone after
    // everything else here.
    testing::FreshEngine engine{MachineView{.environment = [] { return platform::Environment{{"VELKA_MACHINE_ID", "desk"}}; }}};
    // Declared before the started record and so destroyed after it: whatever the record still
    // holds on this loop goes first.
    asio::io_context io;
    // What the start puts up, as the engine that owns a start keeps it.
    std::shared_ptr<DaemonStarted> started = std::make_shared<DaemonStarted>();
    testing::TempFolder folder;
    // Both lists grow over the whole test; a test that looks at one step only clears them before
    // it.
    std::vector<std::string> out;
    std::vector<std::string> err;
};

TEST_F(HoldBoard, ReportsTheBoardThenServesItAndNotesWhereBesideTheLock) {
    ASSERT_TRUE(start({"--data", board(), "--port", "0"}).empty()) << (err.empty() ? "" : err.back());
    ASSERT_TRUE(started->server);
    // Port 0 asks for any free port, so the real number has to come from the server.
    const auto port = std::to_string(started->server->port());
    // The full report is compared in order, so a new operation, bot or column changes this list as
    // well.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "machines join with the key in " + board() + "/.join-key",
                       "board at " + board(),
                       "  Work: 5 columns: Draft, Start, In progress, Test, Done",
                       "  Personal: 4 columns: Draft, Start, In progress, Done",
                       "  9 bots: Velka, Devin, Tina, Sage, Cora, Fern, Hugo, Cleo, Greta",
                       "  0 tasks",
                       "  116 operations it can answer",
                       "  0 machines may join: none yet — pass --allow",
                       "listening on ws://127.0.0.1:" + port,
                       "  loopback only — reach it from another machine through an SSH channel, or pass --host to bind "
                       "wider",
                   }));
    EXPECT_TRUE(err.empty());
    auto lock = Json::parse(testing::readFile(board() + "/.lock"));
    // Compared as text, so the order of the keys counts and an extra key would fail it.
    EXPECT_EQ(dumpCompact(lock["serving"]), R"({"host":"127.0.0.1","port":)" + port + "}");
    // The board is held inside the test's process, so the lock carries the test's own process id.
    EXPECT_EQ(lock["pid"], ::getpid());

    run(stopDaemon(started));
    EXPECT_FALSE(started->server);
    EXPECT_FALSE(fs::exists(board() + "/.lock"));
}

TEST_F(HoldBoard, MakesItsRunnersScriptsPlugInsAndVaultOnceAndTheEngineFindsThem) {
    DaemonOptions options;
    options.dataDir = board();
    options.port = 0;
    options.chatTurnLimits = runners::ChatTurnLimits{.turn = std::chrono::milliseconds(1500),
                                                     .elsewhere = std::chrono::milliseconds(1200)};
    std::vector<StartEnd> ends;
    // Calls the typed start directly, which reports an ending with its sentence where the
    // command-line start reports only an exit code.
    run(daemonStart(options, started, [&ends](const StartEnd& end) { ends.push_back(end); }));
    ASSERT_TRUE(ends.empty()) << ends.front().sentence;
    ASSERT_TRUE(started->runners && started->scripts && started->plugins && started->vault);
    EXPECT_EQ(started->runners->chatTurn, options.chatTurnLimits);
    // Compares addresses: the store has to use the very vault in the record, not an equal one.
    EXPECT_EQ(&started->store->vault(), started->vault.get());

    // A second start in the same engine keeps them, and its store is given the same vault.
    const auto* runnersBefore = started->runners.get();
    // Plain pointers kept only for comparing; the record goes on owning both objects across the
    // stop.
    const auto* vaultBefore = started->vault.get();
    run(stopDaemon(started));
    // The second start asks for default limits, so finding 1500 ms afterwards shows that the first
    // runners were kept and not built again with the new options.
    options.chatTurnLimits = runners::ChatTurnLimits{};
    run(daemonStart(options, started, [&ends](const StartEnd& end) { ends.push_back(end); }));
    ASSERT_TRUE(ends.empty()) << ends.front().sentence;
    EXPECT_EQ(started->runners.get(), runnersBefore);
    EXPECT_EQ(started->runners->chatTurn.turn, std::chrono::milliseconds(1500));
    EXPECT_EQ(started->vault.get(), vaultBefore);
    EXPECT_EQ(&started->store->vault(), vaultBefore);
}

TEST_F(HoldBoard, AHostOtherThanTheLoopbackAddressHasNoLoopbackLine) {
    ASSERT_TRUE(start({"--data", board(), "--port", "0", "--host", "localhost"}).empty());
    const auto port = std::to_string(started->server->port());
    EXPECT_EQ(out.back(), "listening on ws://localhost:" + port);
}

TEST_F(HoldBoard, TheRecordingOperationsAreAnsweredOnlyWithTheHook) {
    ASSERT_TRUE(start({"--data", board(), "--port", "0", "--check"}) == std::vector<int>{0});
    EXPECT_TRUE(logged("  116 operations it can answer"));
    EXPECT_FALSE(started->requests->table.known());

    // The maker is called during the start and passes on the request table by reference, so the
    // browser registers into the same table that the report counts.
    started->browserMaker = [](BrowserReach reach) -> std::unique_ptr<BoardBrowser> {
        return std::make_unique<RecordingsOnly>(reach.requests.table);
    };
    // Without this the lines of the first check would still be in the list when the second is
    // examined.
    out.clear();
    ASSERT_TRUE(start({"--data", board(), "--port", "0", "--check"}) == std::vector<int>{0});
    // The 116 operations of the first check plus "recordings:list" make 117.
    EXPECT_TRUE(logged("  117 operations it can answer"));
    EXPECT_TRUE(started->requests->table.known());
}

TEST_F(HoldBoard, KeepsOneJoinKeyOwnerOnlyAndNeverShowsIt) {
    ASSERT_TRUE(start({"--data", board(), "--check"}) == std::vector<int>{0});
    const std::string path = board() + "/.join-key";
    const std::string text = testing::readFile(path);
    // The file is 43 key characters and one line end, 44 in all, which is why the key is cut out
    // as the first 43.
    ASSERT_EQ(text.size(), 44u);
    EXPECT_EQ(text.back(), '\n');
    const std::string key = text.substr(0, 43);
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; })) << key;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(start({"--data", board(), "--check"}) == std::vector<int>{0});
    EXPECT_EQ(testing::readFile(path), text);
    // Both checks have run by now, so this covers the start that made the key and the one that
    // read it back.
    for (const auto& line : out) EXPECT_EQ(line.find(key), std::string::npos) << line;
    for (const auto& line : err) EXPECT_EQ(line.find(key), std::string::npos) << line;

    // A key cut short (a crash while it was written) is replaced by a whole one.
    testing::writeFile(path, "abc\n");
    ASSERT_TRUE(start({"--data", board(), "--check"}) == std::vector<int>{0});
    const std::string replaced = testing::readFile(path);
    EXPECT_EQ(replaced.size(), 44u);
    EXPECT_NE(replaced, text);
    // Looked up again because the replacement has to be as closed as the first file; the old
    // result says nothing about it.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HoldBoard, LetsInThisMachineOverTheLoopbackAndListedMachinesWithTheKey) {
    ASSERT_TRUE(start({"--data", board(), "--port", "0", "--allow", "laptop"}).empty());
    // Leaves out the line end, which would otherwise make the token one character too long and be
    // refused.
    const std::string key = testing::readFile(board() + "/.join-key").substr(0, 43);
    enum class Answer { joined, notListed, wrongKey };
    struct Case {
        const char* label;
        std::string address;
        std::string machineId;
        std::string token;
        Answer answer;
    };
    // The cases trace two gates. This machine's id, "desk", enters without a key, but only from a
    // loopback address. Everyone else must be on the list first and then give the exact key, so
    // "phone" with the right key is still reported as not listed, while "laptop" with 42 of the 43
    // characters fails on the key.
    const Case cases[] = {
        {"this machine over IPv4 loopback", "127.0.0.1", "desk", "", Answer::joined},
        {"this machine, loopback in IPv6 form", "::ffff:127.0.0.1", "desk", "", Answer::joined},
        {"this machine over IPv6 loopback", "::1", "desk", "", Answer::joined},
        {"this machine by name", "localhost", "desk", "", Answer::joined},
        {"this machine's id from another address", "192.168.1.5", "desk", "", Answer::notListed},
        {"this machine's id from another address with the key", "192.168.1.5", "desk", key, Answer::notListed},
        {"another id over the loopback", "127.0.0.1", "phone", "", Answer::notListed},
        {"an empty id over the loopback", "127.0.0.1", "", "", Answer::notListed},
        {"a listed machine with the key", "10.0.0.7", "laptop", key, Answer::joined},
        {"a listed machine with the key over the loopback", "127.0.0.1", "laptop", key, Answer::joined},
        {"a listed machine without a key", "10.0.0.7", "laptop", "", Answer::wrongKey},
        {"a listed machine with another key", "10.0.0.7", "laptop", std::string(43, 'A'), Answer::wrongKey},
        {"a listed machine with the key and more", "10.0.0.7", "laptop", key + "x", Answer::wrongKey},
        {"a listed machine with part of the key", "10.0.0.7", "laptop", key.substr(0, 42), Answer::wrongKey},
        {"an unlisted machine with the key", "10.0.0.7", "phone", key, Answer::notListed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        out.clear();
        Hello hello{.machineId = c.machineId, .name = "Ana's PC", .platform = "linux", .token = c.token};
        EXPECT_EQ(run(admit(board(), started->joinKey, hello, c.address)), c.answer == Answer::joined);
        std::string line;
        switch (c.answer) {
        case Answer::joined: line = "Ana's PC joined"; break;
        case Answer::notListed:
            // The id is pasted in as it came, so the case with an empty id expects two spaces in a
            // row where the id would stand.
            line = "Ana's PC was refused: " + c.machineId + " is not on this board's list. Start this with --allow " +
                   c.machineId + " to let it in.";
            break;
        case Answer::wrongKey:
            // Not sent to allow a machine that is allowed already; the key itself is never shown.
            line = "Ana's PC was refused: laptop is on this board's list but did not give the key in " + board() +
                   "/.join-key.";
            break;
        }
        // Comparing the whole list also proves that each attempt logs exactly one line.
        EXPECT_EQ(out, std::vector<std::string>{line});
    }
}

TEST_F(HoldBoard, WithoutAJoinKeyOnlyThisMachineIsLetIn) {
    // Where the key would be kept there is a folder with something in it: no key can be kept.
    fs::create_directories(board() + "/.join-key/inside");
    // The start goes on even though no key could be kept; the loss shows only in the warning and
    // in who may join.
    ASSERT_TRUE(start({"--data", board(), "--port", "0", "--allow", "laptop"}).empty());
    ASSERT_EQ(err.size(), 1u);
    // Only the end of the warning is compared, which leaves the words before it free.
    EXPECT_EQ(err[0].substr(err[0].size() - std::string(" — only this machine can join").size()),
              " — only this machine can join");
    out.clear();
    // An empty token must not pass as a match for a key that does not exist, even for a listed
    // machine.
    EXPECT_FALSE(run(admit(board(), started->joinKey, Hello{.machineId = "laptop", .name = "Laptop", .token = ""}, "10.0.0.7")));
    EXPECT_TRUE(run(admit(board(), started->joinKey, Hello{.machineId = "desk", .name = "Desk"}, "127.0.0.1")));
    EXPECT_EQ(out, (std::vector<std::string>{"Laptop was refused: laptop is on this board's list but the board could "
                                             "not keep a join key, so only this machine can join.",
                                             "Desk joined"}));
}

TEST_F(HoldBoard, AMachineAllowedLaterIsLetInWithoutARestart) {
    ASSERT_TRUE(start({"--data", board(), "--port", "0"}).empty());
    const std::string key = testing::readFile(board() + "/.join-key").substr(0, 43);
    Hello hello{.machineId = "tablet", .name = "Tablet", .token = key};
    // The key is right, so the refusal can only come from the list.
    EXPECT_FALSE(run(admit(board(), started->joinKey, hello, "10.0.0.9")));
    // Writes the list straight to disk while the board is being served. The next attempt with the
    // same greeting succeeds, so admission has to look at this file again and cannot rely on what
    // it saw at the start.
    testing::writeFile(board() + "/.machines.json", R"([{"id":"tablet","name":"Tablet","platform":"","at":""}])");
    EXPECT_TRUE(run(admit(board(), started->joinKey, hello, "10.0.0.9")));
}

TEST_F(HoldBoard, AFolderItCannotWriteInIsWarnedAboutAndStillServed) {
    fs::create_directories(board());
    // Where the writing probe would go there is a folder already, so the probe cannot be made.
    fs::create_directories(board() + "/.write-probe-" + std::to_string(::getpid()));
    ASSERT_TRUE(start({"--data", board(), "--port", "0"}).empty());
    EXPECT_EQ(err, std::vector<std::string>{"cannot write to " + board() + " — nothing will be saved"});
    ASSERT_TRUE(started->server);
    // The warning does not end the start: the board is served although nothing can be saved.
    EXPECT_TRUE(logged("listening on ws://127.0.0.1:" + std::to_string(started->server->port())));
}

TEST_F(HoldBoard, ARelayGetsItsTunnelAndAWarningUnlessTheRelayIsListed) {
    // Nothing listens there: the tunnel keeps trying in the background and the start goes on.
    ASSERT_TRUE(start({"--data", board(), "--port", "0", "--relay", "ws://127.0.0.1:9/tunnel", "--relay-token", "s"}).empty());
    ASSERT_NE(started->tunnel, nullptr);
    EXPECT_EQ(err, std::vector<std::string>{"the relay will be refused: start this with --allow velka-relay to let it in"});
    // The board must be let go before the same folder is started again with other arguments, and
    // the tunnel has to go with it.
    run(stopDaemon(started));
    EXPECT_EQ(started->tunnel, nullptr);

    // Otherwise the warning of the first start would make the last check fail.
    err.clear();
    ASSERT_TRUE(start({"--data", board(), "--port", "0", "--allow", "velka-relay", "--relay", "ws://127.0.0.1:9/tunnel",
                       "--relay-token", "s"})
                    .empty());
    EXPECT_NE(started->tunnel, nullptr);
    EXPECT_TRUE(err.empty()) << err.front();
}

TEST_F(HoldBoard, AClientThroughTheRelayIsNeverThisMachineOverTheLoopback) {
    ASSERT_TRUE(start({"--data", board(), "--port", "0"}).empty());
    const Hello self{.machineId = "desk", .name = "Desk"};
    EXPECT_TRUE(run(admit(board(), started->joinKey, self, "127.0.0.1")));
    // Same greeting and same address as the line above; only the way in differs. An address seen
    // through a relay does not prove that the client is on this machine, so the loopback rule must
    // not apply here.
    EXPECT_FALSE(run(admitRelayed(board(), started->joinKey, self, "127.0.0.1")));
    EXPECT_EQ(out.back(), "Desk was refused: desk is not on this board's list. Start this with --allow desk to let it in.");
}

TEST_F(HoldBoard, APortThatCannotBeServedFailsTheStartAndReleasesTheLock) {
    // 70000 is above 65535, the highest port, so the start gives up with exit code 1.
    EXPECT_EQ(start({"--data", board(), "--port", "70000"}), std::vector<int>{1});
    EXPECT_EQ(err.back(), "could not listen on port 70000: a port is a whole number from 0 to 65535.");
    // The claim has to be gone both from the record and from the disk, or a later start on this
    // folder would find it held.
    EXPECT_FALSE(started->lockHeld);
    EXPECT_FALSE(fs::exists(board() + "/.lock"));
}

TEST(HereAddress, IsTheLoopbackOnly) {
    EXPECT_TRUE(detail::_here("127.0.0.1"));
    EXPECT_TRUE(detail::_here("::ffff:127.0.0.1"));
    EXPECT_TRUE(detail::_here("::1"));
    EXPECT_TRUE(detail::_here("localhost"));
    // Part of the loopback range, yet not accepted: only the four spellings above count, and they
    // are matched exactly.
    EXPECT_FALSE(detail::_here("127.0.0.2"));
    EXPECT_FALSE(detail::_here(""));
    EXPECT_FALSE(detail::_here("10.0.0.1"));
    // Case matters too, so a name in capitals is treated as another machine.
    EXPECT_FALSE(detail::_here("LOCALHOST"));
}

}  // namespace hold_board_test
}  // namespace velka
