// The mirror requests of a served board tried from outside: velka-server runs as a child,
// Python's websockets pings beside a worker's big mirror requests, and this process pushes as
// a worker through the network board client.
#include "child_process.hpp"
#include "engine_port.hpp"
#include "served_requests.hpp"
#include "loop_runner.hpp"
#include "temp_folder.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "client/remote_board.hpp"
#include "machines/mirror.hpp"
#include "test_paths.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace velka {
namespace served_mirror_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::Child;
using testing::portOf;
using testing::runChild;
using testing::TempFolder;

const std::string kBeside = std::string(VELKA_TEST_DIR) + "/start/beside_peer.py";
const std::map<std::string, std::string> kEnvironment{{"VELKA_MACHINE_ID", "desk"}, {"PATH", "/usr/bin:/bin"}};

// Writes the file one mebibyte at a time, so this process holds 1 MiB however big the file is. The
// stream closes on return, so the file is complete before an engine or a manifest looks at it.
void writeBytes(const std::string& path, std::size_t mebibytes, char fill) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string mebibyte(1024 * 1024, fill);
    for (std::size_t i = 0; i < mebibytes; ++i) out << mebibyte;
}

// The most memory the process held at once, from the kernel's own count.
std::int64_t peakKiB(int pid) {
    // The line reads like "VmHWM:   12345 kB". Dropping the six characters of the label leaves
    // padding, which stoll skips, and it stops at the unit.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    // The file could not be opened or has no such line, as when the process has already exited.
    return -1;
}

Json beside(const std::string& port, const TempFolder& folder, const Json& requests) {
    return testing::askThrough(kBeside, port, folder, requests);
}

// Builds [op, [argument]]. The argument stays one element even when it is a list itself:
// "mirror:manifest" with ["skills"] gives ["mirror:manifest", [["skills"]]].
Json request(const std::string& op, Json argument) {
    Json args = Json::array();
    args.push_back(std::move(argument));
    return Json::array({op, args});
}

TEST(ServedMirror, AnotherClientIsAnsweredWhileAWorkersMirrorRequestsRun) {
    TempFolder folder;
    const std::string board = folder / "board";
    // Twice the 64 MiB the engine may reach below, so loading the file whole could not pass
    // unnoticed.
    constexpr std::size_t kBigMiB = 128;
    // It lies under skills, where both the read by name and the later manifest of that scope meet
    // it, and it is in place before the engine starts.
    writeBytes(board + "/skills/big/blob.bin", kBigMiB, 'b');
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;

    // A file over the read cap is left out without being loaded.
    const Json read = beside(port, folder, Json::array({request("mirror:read", Json::array({"skills/big/blob.bin"}))}));
    ASSERT_EQ(read.size(), 1u);
    // Leaving the file out is not an error: the request as a whole still succeeds.
    EXPECT_EQ(read[0]["ok"], true);
    // The kernel's peak does not fall again, so it is taken right after the read. Later, the
    // manifest and the write of 5,000 files would count in it too.
    const std::int64_t peak = peakKiB(engine.pid());
    std::cout << "[ figure ] the engine's peak memory after a read of a " << kBigMiB << " MiB file: " << peak / 1024
              << " MiB\n";
    EXPECT_LT(peak, 64 * 1024) << "the file over the cap was read";

    Json written = Json::object();
    for (int i = 0; i < 5000; ++i) written["bots/b1/memory/n" + std::to_string(i) + ".md"] = "bm90ZQ==";  // "note"
    // Both requests go in one call, and the answers are matched to them by position, in the same
    // order as the labels below. The explicit Json::array matters: a bare brace list of pairs that
    // start with a string would become an object.
    const Json answers = beside(port, folder,
                                Json::array({request("mirror:manifest", Json::array({"skills"})), request("mirror:write", written)}));
    ASSERT_EQ(answers.size(), 2u);
    const char* labels[] = {"a manifest hashing the big file", "a write of 5,000 files"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(labels[i]);
        std::cout << "[ figure ] pongs answered during " << labels[i] << ": " << answers[i]["pongs"] << "\n";
        EXPECT_EQ(answers[i]["ok"], true);
        // Pongs that came while the request was still running show that the engine's loop was free
        // to serve another connection.
        EXPECT_GE(answers[i]["pongs"].get<int>(), 3) << "the other client waited for the mirror work";
    }
    EXPECT_EQ(testing::readFile(board + "/bots/b1/memory/n4999.md"), "note");

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

// The strings are taken by value because the coroutine's frame must own them across its
// suspensions. The two results are written through pointers, so their targets must outlive the
// coroutine.
asio::awaitable<void> pushAsWorker(std::string port, std::string key, std::string worker, mirror::Pushed* first,
                                   mirror::Pushed* second) {
    RemoteOptions options;
    options.address = "ws://127.0.0.1:" + port;
    // The test starts the engine with --allow w1; the two ids must stay the same.
    options.machineId = "w1";
    options.name = "W1";
    options.platform = "linux";
    options.token = key;
    RemoteBoard client(co_await asio::this_coro::executor, options);
    const std::vector<mirror::Scope> pushed(std::begin(mirror::kPushedScopes), std::end(mirror::kPushedScopes));
    // Taken before any file is written, so both files count as new in the first push.
    const auto before = mirror::manifest(worker, pushed);
    testing::writeFile(worker + "/bots/b1/memory/small.md", "kept");
    // Base64 turns 3 bytes into 4: 48 MiB would come to exactly 64 MiB, so 49 is the first whole
    // number over the limit.
    writeBytes(worker + "/bots/b1/memory/big.bin", 49, 'w');  // 65.3 MiB once in base64
    *first = co_await mirror::pushChanges(client, worker, before, mirror::manifest(worker, pushed));
    // The connection still carries the next push.
    const auto middle = mirror::manifest(worker, pushed);
    // The middle manifest already holds big.bin unchanged, so the small file is the one difference
    // the second push has to carry.
    testing::writeFile(worker + "/bots/b1/memory/small.md", "kept again");
    *second = co_await mirror::pushChanges(client, worker, middle, mirror::manifest(worker, pushed));
    co_await client.close();
}

TEST(ServedMirror, AFileTooLargeForOneMessageIsRefusedAndTheRestOfThePushGoes) {
    TempFolder folder;
    const std::string board = folder / "board";
    const std::string worker = folder / "worker";
    Child engine(VELKA_SERVER_EXE, {"--data", board, "--port", "0", "--allow", "w1"}, kEnvironment);
    const std::string port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().out << engine.soFar().err;
    // Read after the port is known, when the engine is up. Trailing newlines are cut off next, as
    // the key is sent as the token exactly as it stands here.
    std::string key = testing::readFile(board + "/.join-key");
    while (!key.empty() && key.back() == '\n') key.pop_back();

    std::vector<std::string> warned;
    // The sink refers to a local vector, so the previous one is put back before the test can
    // leave. Keep ASSERT lines out of the stretch between: they return early and would skip that.
    const auto previous = setWarnSink([&warned](std::string_view line) { warned.emplace_back(line); });
    asio::io_context io;
    mirror::Pushed first, second;
    testing::runOnLoop(io, pushAsWorker(port, key, worker, &first, &second));
    setWarnSink(previous);

    // The 49 MiB named is the file's size on disk, not its encoded size. The same sentence is
    // expected twice: bare in the push's result, and behind "[mirror] " among the warnings.
    const std::string sentence =
        "bots/b1/memory/big.bin was not sent to the board: it is 49 MiB, and one message to the board carries at most "
        "64 MiB once encoded";
    EXPECT_EQ(first.refused, std::vector<std::string>{sentence});
    EXPECT_TRUE(second.refused.empty());
    EXPECT_NE(std::find(warned.begin(), warned.end(), "[mirror] " + sentence), warned.end());
    // The second text shows that both the connection and the worker's later changes outlived the
    // refusal.
    EXPECT_EQ(testing::readFile(board + "/bots/b1/memory/small.md"), "kept again");
    EXPECT_FALSE(fs::exists(board + "/bots/b1/memory/big.bin"));
    // Nothing is left to send again: the big file would only cut the connection once more.
    EXPECT_EQ(mirror::unsent(worker), mirror::Unsent{});

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.finish().exitCode, 0);
}

}  // namespace served_mirror_test
}  // namespace velka
