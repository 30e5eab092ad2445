/*
 * Checks how processes share a data folder through its .lock file: who may claim it, when a lock
 * counts as stale, and who may change or remove it. The fixture writes lock files by hand, with a
 * chosen process id, host and age, then compares the file byte for byte after each call. Real
 * child processes stand in for other holders, because a claim depends on whether the recorded
 * process is alive. Pipes order the steps between parent and children, and children are killed and
 * reaped before their ids are expected to be dead.
 */
#include "store/data_lock.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"
#include "store/json_files.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace velka {
namespace data_lock_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

// The manual clock starts here, so the time written into a lock is known exactly.
const Instant kNine = *parseIso("2026-01-05T09:00:00.000Z");

// A process that does nothing until it is killed.
class Sleeper {
public:
    Sleeper() {
        _pid = ::fork();
        if (_pid == 0) {
            for (;;) ::pause();
        }
    }
    ~Sleeper() { stop(); }
    void stop() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }
    int pid() const { return _pid; }

private:
    int _pid = -1;
};

// The id of a process that has ended.
int deadPid() {
    // The child is reaped before its id is returned; an unreaped one would still be found by a
    // signal check. It leaves through _exit to skip the exit handlers and buffered output
    // inherited from the test process.
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class DataLock : public ::testing::Test {
protected:
    void SetUp() override { store.emplace(dir.str()); }
    std::string lock() const { return dir / ".lock"; }
    // Sets the modification time back by the given age, which decides when an unreadable lock
    // counts as stale.
    void writeLock(const std::string& text, std::chrono::seconds age = 0s) {
        testing::writeFile(lock(), text);
        fs::last_write_time(lock(), fs::file_time_type::clock::now() - age);
    }
    // Spaced differently from what a claim writes, and with another time, so a takeover shows up
    // as changed text.
    std::string lockOf(long long pid, const std::string& host) {
        return "{\"pid\": " + std::to_string(pid) + ", \"role\": \"the server\", \"host\": \"" + host +
               "\", \"at\": \"2026-01-01T00:00:00.000Z\"}";
    }
    // The exact layout a claim by this process leaves, to be compared byte for byte.
    std::string ownLockText() const {
        return "{\n  \"pid\": " + std::to_string(platform::processId()) + ",\n  \"role\": \"the server\",\n  \"host\": \"" +
               platform::hostName() + "\",\n  \"at\": \"2026-01-05T09:00:00.000Z\"\n}\n";
    }
    TempFolder dir;
    std::optional<Store> store;
    ManualClock clock{kNine};
};

TEST_F(DataLock, AFreeFolderIsMadeAndClaimedWithThisProcessAsHolder) {
    // Neither a nor b exists yet; the claim has to create the folders before the lock.
    store.emplace(dir / "a/b");
    EXPECT_EQ(claimDataDirectory(store->dataRoot(), clock), Claim{.ok = true});
    const std::string expected = "{\n  \"pid\": " + std::to_string(platform::processId()) +
                                 ",\n  \"role\": \"the server\",\n  \"host\": \"" + platform::hostName() +
                                 "\",\n  \"at\": \"2026-01-05T09:00:00.000Z\"\n}\n";
    EXPECT_EQ(testing::readFile(dir / "a/b/.lock"), expected);
}

TEST_F(DataLock, ThisProcessesOwnLockIsAcceptedAsItIs) {
    // The fraction is cut off, so this reads as the current process id. The file is not rewritten,
    // not even to fill in the missing role and host.
    const std::string own = "{\"pid\": " + std::to_string(platform::processId()) + ".7, \"at\": \"earlier\"}";
    writeLock(own);
    EXPECT_EQ(claimDataDirectory(store->dataRoot(), clock), Claim{.ok = true});
    EXPECT_EQ(testing::readFile(lock()), own);
}

TEST_F(DataLock, ALiveProcessInAnotherProcessHoldsTheFolderUntilItEnds) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    // The child claims, reports one byte and then sleeps, because its lock holds only while it is
    // alive.
    if (holder == 0) {
        char result = claimDataDirectory(store->dataRoot(), clock).ok ? 'y' : 'n';
        (void)!::write(report[1], &result, 1);
        for (;;) ::pause();
    }
    char result = 0;
    // Blocks until the child has claimed, so the parent cannot get there first.
    ASSERT_EQ(::read(report[0], &result, 1), 1);
    ::close(report[0]);
    ::close(report[1]);
    ASSERT_EQ(result, 'y');

    Claim refused = claimDataDirectory(store->dataRoot(), clock);
    EXPECT_FALSE(refused.ok);
    ASSERT_TRUE(refused.holder);
    EXPECT_EQ(refused.holder->pid, holder);
    EXPECT_EQ(describeHolder(*refused.holder),
              "the server (process " + std::to_string(holder) + ") since 2026-01-05T09:00:00.000Z");
    // Neither a release nor a serving note touches another process's lock.
    const std::string theirs = testing::readFile(lock());
    releaseDataDirectory(store->dataRoot());
    noteServing(store->dataRoot(), Serving{.host = "127.0.0.1", .port = 8788});
    EXPECT_EQ(testing::readFile(lock()), theirs);

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Killed and reaped, the holder no longer exists, and the same claim that was refused above
    // now succeeds.
    EXPECT_EQ(claimDataDirectory(store->dataRoot(), clock), Claim{.ok = true});
    EXPECT_EQ(testing::readFile(lock()), ownLockText());
}

TEST_F(DataLock, AStaleOrUnusableLockIsTakenOver) {
    // Ended processes, first with this host and then with an empty one, which counts as this
    // machine; then ids that no process can have. The last does not fit 32 bits, where it would be
    // cut to 0.
    const std::string cases[] = {
        lockOf(deadPid(), platform::hostName()),
        lockOf(deadPid(), ""),
        lockOf(0, platform::hostName()),
        lockOf(-3, platform::hostName()),
        lockOf(1LL << 40, platform::hostName()),
    };
    for (const auto& text : cases) {
        writeLock(text);
        EXPECT_EQ(claimDataDirectory(store->dataRoot(), clock), Claim{.ok = true}) << text;
        EXPECT_EQ(testing::readFile(lock()), ownLockText()) << text;
        fs::remove(lock());
    }
    // Unreadable once two seconds old.
    for (const char* text : {"", "{\"pid\": \"123\"}", "[1]", "{\"pi"}) {
        // None of these texts yields a holder, so age alone decides, and ten seconds is well past
        // the limit.
        writeLock(text, 10s);
        EXPECT_EQ(claimDataDirectory(store->dataRoot(), clock), Claim{.ok = true}) << text;
        EXPECT_EQ(testing::readFile(lock()), ownLockText()) << text;
        fs::remove(lock());
    }
}

TEST_F(DataLock, AnUnreadableLockIsWaitedForUntilItTurnsStale) {
    // Made a moment ago by a claimer that has not written it yet.
    writeLock("", 1s);
    // The lock is about one second old, so the claim has to wait out the rest of the two seconds
    // before it takes over.
    EXPECT_EQ(claimDataDirectory(store->dataRoot(), clock), Claim{.ok = true});
    EXPECT_EQ(testing::readFile(lock()), ownLockText());
}

TEST_F(DataLock, AHolderOnAnotherMachineCountsAsAlive) {
    const std::string text = lockOf(deadPid(), "another-machine.example");
    // The process id is dead here and the lock an hour old, but neither counts: an id from another
    // host cannot be checked on this one.
    writeLock(text, 3600s);
    Claim c = claimDataDirectory(store->dataRoot(), clock);
    EXPECT_FALSE(c.ok);
    ASSERT_TRUE(c.holder);
    EXPECT_EQ(c.holder->host, "another-machine.example");
    EXPECT_EQ(testing::readFile(lock()), text);

    // Even with this process's own id: that is another process there.
    const std::string same = lockOf(platform::processId(), "another-machine.example");
    writeLock(same);
    EXPECT_FALSE(claimDataDirectory(store->dataRoot(), clock).ok);
    // Release compares the host as well as the id, so this lock stays.
    releaseDataDirectory(store->dataRoot());
    EXPECT_EQ(testing::readFile(lock()), same);
}

TEST_F(DataLock, TheServingNoteIsWrittenAndClearedAndTheReleaseRemovesTheLock) {
    ASSERT_TRUE(claimDataDirectory(store->dataRoot(), clock).ok);
    noteServing(store->dataRoot(), Serving{.host = "0.0.0.0", .port = 8788});
    const std::string base = ownLockText();
    // The last three characters of the base text are newline, brace, newline. They are cut off so
    // that the serving block can follow the existing fields.
    EXPECT_EQ(testing::readFile(lock()),
              base.substr(0, base.size() - 3) + ",\n  \"serving\": {\n    \"host\": \"0.0.0.0\",\n    \"port\": 8788\n  }\n}\n");
    // Passing no value removes the block and restores the earlier text exactly.
    noteServing(store->dataRoot(), std::nullopt);
    EXPECT_EQ(testing::readFile(lock()), base);
    releaseDataDirectory(store->dataRoot());
    EXPECT_FALSE(fs::exists(lock()));
    releaseDataDirectory(store->dataRoot());

    // A lock naming no holder is treated differently by the two calls: the note leaves it alone,
    // the release removes it.
    writeLock("garbage");
    noteServing(store->dataRoot(), Serving{.host = "127.0.0.1", .port = 1});
    EXPECT_EQ(testing::readFile(lock()), "garbage");
    releaseDataDirectory(store->dataRoot());
    EXPECT_FALSE(fs::exists(lock()));
}

TEST_F(DataLock, AFolderWithoutRoomForALockHasNoHolderToRefuse) {
    // A plain file sits where a parent folder would be needed, so no lock can be made. The claim
    // still answers ok, and names no holder.
    testing::writeFile(dir / "plain", "x");
    store.emplace(dir / "plain/board");
    const Claim claim = claimDataDirectory(store->dataRoot(), clock);
    EXPECT_TRUE(claim.ok);
    EXPECT_FALSE(claim.holder);
    EXPECT_FALSE(fs::exists(dir / "plain/board"));
    releaseDataDirectory(store->dataRoot());  // nothing to release, and no failure
}

TEST(LockHolder, ReadsTheLockFileLeniently) {
    struct Case {
        const char* text;
        std::optional<Holder> holder;
    };
    // Only a numeric pid is required, and fractions are cut: 42.9 gives 42. A missing or non-text
    // role becomes "something". A serving block needs a numeric port, otherwise it is dropped
    // while the holder stays; without a host it gets 127.0.0.1.
    const Case cases[] = {
        {R"({"pid": 42})", Holder{.pid = 42, .role = "something"}},
        {R"({"pid": 42.9, "role": 5, "host": "h", "at": "t"})", Holder{.pid = 42, .role = "something", .host = "h", .at = "t"}},
        {R"({"pid": 7, "serving": {"port": 8788}})",
         Holder{.pid = 7, .role = "something", .serving = Serving{.host = "127.0.0.1", .port = 8788}}},
        {R"({"pid": 7, "serving": {"host": "10.0.0.2", "port": 9000.5}})",
         Holder{.pid = 7, .role = "something", .serving = Serving{.host = "10.0.0.2", .port = 9000}}},
        {R"({"pid": 7, "serving": {"host": "h", "port": "8788"}})", Holder{.pid = 7, .role = "something"}},
        {R"({"pid": 7, "serving": [1]})", Holder{.pid = 7, .role = "something"}},
        {R"({"pid": "7"})", std::nullopt},
        {R"({"role": "the server"})", std::nullopt},
        {R"([7])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Holder::fromJson(parseJson(c.text)), c.holder) << c.text;
}

TEST(LockHolder, DescribesItsRoleProcessAndTime) {
    EXPECT_EQ(describeHolder(Holder{.pid = 4242, .role = "the server"}), "the server (process 4242)");
    // The "since" part appears only when the holder carries a time.
    EXPECT_EQ(describeHolder(Holder{.pid = 4242, .role = "the server", .at = "2026-01-05T09:00:00.000Z"}),
              "the server (process 4242) since 2026-01-05T09:00:00.000Z");
}

TEST_F(DataLock, OfManyClaimersStartingTogetherOverAStaleLockExactlyOneHoldsTheFolder) {
    constexpr int kClaimers = 6;
    constexpr int kRounds = 15;
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts from a stale lock, so all the claimers see a takeover as possible at
        // once.
        writeLock(lockOf(deadPid(), platform::hostName()));
        // Nothing is ever written to go. Reading from it ends once every write end is closed,
        // which releases the children together; a child that kept its own copy open would wait
        // forever.
        int go[2];
        int report[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(report), 0);
        std::vector<pid_t> claimers;
        for (int i = 0; i < kClaimers; ++i) {
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                char ignored;
                (void)!::read(go[0], &ignored, 1);  // returns when the parent closes its end
                // Stays 'e' if the claim throws, so the parent can tell a failure from a refusal.
                char result = 'e';
                try {
                    result = claimDataDirectory(store->dataRoot(), clock).ok ? 'y' : 'n';
                } catch (...) {
                }
                (void)!::write(report[1], &result, 1);
                for (;;) ::pause();  // a holder stays alive while the others look
            }
            claimers.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        int holders = 0;
        // Each child sends one byte, and the order of arrival does not matter.
        for (int i = 0; i < kClaimers; ++i) {
            char result = 0;
            ASSERT_EQ(::read(report[0], &result, 1), 1);
            EXPECT_NE(result, 'e');
            if (result == 'y') ++holders;
        }
        ::close(report[0]);
        ::close(report[1]);
        // Killed only after all have reported. If the winner ended sooner, its lock would turn
        // stale and a slower claimer could rightly take it, giving two holders in one round.
        for (pid_t child : claimers) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        EXPECT_EQ(holders, 1) << "round " << round;
        fs::remove(lock());
    }
}

}  // namespace data_lock_test
}  // namespace velka
