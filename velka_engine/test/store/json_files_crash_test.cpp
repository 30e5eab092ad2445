#include "store/json_files.hpp"

#include "store/layout.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

namespace velka {
namespace json_files_crash_test {

namespace fs = std::filesystem;

constexpr int kFiles = 3;
constexpr int kKills = 200;

// What the writer puts in file `seq % kFiles` as its `seq`-th write: tens of kilobytes, so
// a write takes many system calls and a kill can land inside one.
Json contentFor(long seq) {
    Json v = Json::object();
    v["file"] = seq % kFiles;
    v["seq"] = seq;
    v["pad"] = std::string(static_cast<std::size_t>(20000 + (seq * 7919) % 40000), static_cast<char>('a' + seq % 26));
    return v;
}

std::string fileFor(const testing::TempFolder& dir, long index) { return dir / ("f" + std::to_string(index) + ".json"); }

// The child: writes in a loop from `seq`, tells the parent after its first whole write,
// and runs until it is killed (or gives up after a long while should the parent vanish).
[[noreturn]] void writeForever(const testing::TempFolder& dir, long seq, int readyFd) {
    bool told = false;
    for (long end = seq + 1000000; seq < end; ++seq) {
        writeJson(fileFor(dir, seq % kFiles), contentFor(seq));
        if (!told) {
            char one = 1;
            (void)!::write(readyFd, &one, 1);
            told = true;
        }
    }
    ::_exit(0);
}

TEST(JsonFileCrash, AWriterKilledAtAnyPointLeavesEveryFileWholeOldOrNew) {
    testing::TempFolder dir;
    std::mt19937 rng(6101);
    std::uniform_int_distribution<int> delayMicros(0, 3000);
    std::vector<long> lastSeen(kFiles, -1);
    long nextSeq = 0;

    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            writeForever(dir, nextSeq, ready[1]);
        }
        ::close(ready[1]);
        char one = 0;
        ASSERT_EQ(::read(ready[0], &one, 1), 1) << "the writer ended before its first write";
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delayMicros(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        for (long i = 0; i < kFiles; ++i) {
            const std::string path = fileFor(dir, i);
            if (!fs::exists(path)) {
                ASSERT_EQ(lastSeen[i], -1) << path << " vanished after kill " << kill;
                continue;
            }
            Json value;
            ASSERT_NO_THROW(value = readJson(path)) << path << " is cut after kill " << kill;
            ASSERT_TRUE(value.contains("seq"));
            const long seq = value["seq"].get<long>();
            ASSERT_EQ(value, contentFor(seq)) << path << " after kill " << kill;
            ASSERT_EQ(seq % kFiles, i);
            ASSERT_GE(seq, lastSeen[i]) << path << " went back to older content";
            lastSeen[i] = seq;
            nextSeq = std::max(nextSeq, seq + 1);
        }
    }
    // Every round finished at least one write, so the sequence moved on each time.
    EXPECT_GE(nextSeq, kKills);
    // Temporary files a killed writer left behind are never listed as data files.
    std::vector<std::string> jsonFiles;
    for (const auto& name : layout::entries(dir.str(), layout::EntryKind::files)) {
        if (name.size() > 5 && name.substr(name.size() - 5) == ".json") jsonFiles.push_back(name);
    }
    EXPECT_EQ(jsonFiles, (std::vector<std::string>{"f0.json", "f1.json", "f2.json"}));
}

}  // namespace json_files_crash_test
}  // namespace velka
