#include "scripts/script_lock.hpp"

#include "child_process.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace velka {
namespace script_lock_test {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::readFile;
using testing::writeFile;

std::string lockPath(const TempFolder& root, const std::string& name) {
    return (root.path() / ".locks" / lockFileName(name)).string();
}

// A process id that no process has now: a child that has ended and been waited for.
int deadPid() {
    testing::Child child("/bin/true", {}, {});
    const int pid = child.pid();
    child.finish();
    return pid;
}

TEST(ScriptLockTest, FileNamesKeepOnlyLettersDigitsUnderscoresAndDashes) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"daily_report", "daily_report.lock"},
        {"word other/2", "word_other_2.lock"},
        {"../up", "___up.lock"},
        {"a-b", "a-b.lock"},
        {"é", "__.lock"},  // two bytes, each outside the kept set
        {"", ".lock"},
    };
    for (const auto& c : cases) EXPECT_EQ(lockFileName(c.name), c.file) << c.name;
}

TEST(ScriptLockTest, GrantedLockHoldsThisProcessIdUntilReleased) {
    TempFolder root;
    ScriptLocks locks;
    Lock lock = locks.take(root.str(), "report");
    ASSERT_TRUE(lock.granted());
    EXPECT_EQ(readFile(lockPath(root, "report")), std::to_string(platform::processId()));

    // The same name again in this process is refused, naming this process.
    Lock second = locks.take(root.str(), "report");
    EXPECT_FALSE(second.granted());
    EXPECT_EQ(second.pid, platform::processId());
    // Another name runs side by side.
    Lock other = locks.take(root.str(), "other");
    EXPECT_TRUE(other.granted());

    lock.release();
    EXPECT_FALSE(fs::exists(lockPath(root, "report")));
    lock.release();  // a second release changes nothing
    Lock again = locks.take(root.str(), "report");
    EXPECT_TRUE(again.granted());
    again.release();
    other.release();
    // Only the lock files' folder stays, empty.
    EXPECT_TRUE(fs::is_empty(root.path() / ".locks"));
}

TEST(ScriptLockTest, LockOfALiveProcessIsRefusedNamingIt) {
    TempFolder root;
    ScriptLocks locks;
    testing::Child holder("/bin/sleep", {"30"}, {});
    writeFile(lockPath(root, "report"), std::to_string(holder.pid()) + "\n");
    Lock lock = locks.take(root.str(), "report");
    EXPECT_FALSE(lock.granted());
    EXPECT_EQ(lock.pid, holder.pid());
    // The holder's file is left as it was.
    EXPECT_EQ(readFile(lockPath(root, "report")), std::to_string(holder.pid()) + "\n");
}

TEST(ScriptLockTest, StaleLockFilesAreTakenOver) {
    const std::string dead = std::to_string(deadPid());
    const std::string own = std::to_string(platform::processId());
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a process that has ended", dead},
        {"this process, which does not hold it", " " + own + "\n"},
        {"no number at all", "not a pid"},
        {"nothing", ""},
        {"zero", "0"},
    };
    for (const auto& c : cases) {
        TempFolder root;
        ScriptLocks locks;
        writeFile(lockPath(root, "report"), c.bytes);
        Lock lock = locks.take(root.str(), "report");
        ASSERT_TRUE(lock.granted()) << c.what;
        EXPECT_EQ(readFile(lockPath(root, "report")), own) << c.what;
        lock.release();
    }
}

TEST(ScriptLockTest, ATakeoverInProgressElsewhereIsNotCutIn) {
    // Another claimer holds the takeover guard (made just now): this claimer does not delete
    // the stale lock under it, and answers busy without naming a process.
    TempFolder root;
    ScriptLocks locks;
    writeFile(lockPath(root, "report"), std::to_string(deadPid()));
    writeFile(lockPath(root, "report") + ".takeover", "");
    Lock lock = locks.take(root.str(), "report");
    EXPECT_FALSE(lock.granted());
    EXPECT_EQ(lock.pid, 0);
    EXPECT_TRUE(fs::exists(lockPath(root, "report")));

    // A guard left long ago by a claimer that died is cleared, and the lock taken.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    fs::last_write_time(lockPath(root, "report") + ".takeover", old);
    Lock last = locks.take(root.str(), "report");
    ASSERT_TRUE(last.granted());
    EXPECT_FALSE(fs::exists(lockPath(root, "report") + ".takeover"));
    last.release();
}

}  // namespace script_lock_test
}  // namespace velka
