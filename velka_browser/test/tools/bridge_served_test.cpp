// The recordings bridge of a real velka-server, met from outside over its loopback port: its
// door keeps the board port's rules for clients that have not given the token, and a caller's
// values never put a run's files outside where their pattern keeps them.

#include "base/json.hpp"
#include "platform/platform.hpp"
#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "engine_port.hpp"
#include "eventually.hpp"
#include "real_chrome.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace velka::browser {
namespace bridge_served_test {

using Clock = std::chrono::steady_clock;
using testing::Child;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// How long a test waits for something the engine does at once: long, so a busy machine only
// makes the wait longer.
constexpr auto kPatience = std::chrono::seconds(30);

// The address and token velka-server keeps in its private bridge file, once it is there.
struct BridgeFile {
    int port = 0;
    std::string token;
};

std::optional<BridgeFile> bridgeOf(const std::string& data) {
    std::optional<BridgeFile> found;
    testing::eventually([&] {
        const auto file = tryParseJson(readFile(data + "/.recordings-bridge.json"));
        if (!file || !file->is_object() || !valueAt(*file, "address").is_string()) return false;
        const std::string address = (*file)["address"];
        found = BridgeFile{.port = std::stoi(address.substr(address.find(':') + 1)), .token = (*file)["token"]};
        return true;
    });
    return found;
}

// One TCP connection to the bridge, spoken to a line at a time.
class Line {
public:
    explicit Line(int port) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (_fd >= 0 && ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~Line() {
        if (_fd >= 0) ::close(_fd);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool connected() const { return _fd >= 0; }

    // False once the bridge has let the connection go.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const auto n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next answer line, or none when the connection ended or nothing came in time.
    std::optional<Json> answer(std::chrono::seconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        while (true) {
            if (const auto end = _pending.find('\n'); end != std::string::npos) {
                const std::string line = _pending.substr(0, end);
                _pending.erase(0, end + 1);
                return tryParseJson(line);
            }
            char buffer[65536];
            const auto got = readSome(buffer, sizeof buffer, deadline);
            if (got <= 0) return std::nullopt;
            _pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Whether the bridge ended the connection (end of stream or a reset) before the deadline.
    bool endedByBridge(std::chrono::seconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        char buffer[4096];
        while (Clock::now() < deadline) {
            const auto got = readSome(buffer, sizeof buffer, deadline);
            if (got == 0 || got == -1) return true;  // ended, or reset
            if (got == -2) return false;             // the deadline passed
        }
        return false;
    }

private:
    // Bytes read, 0 at the end of the stream, -1 on a reset, -2 when the deadline passed.
    ssize_t readSome(char* buffer, std::size_t size, Clock::time_point deadline) {
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return -2;
            pollfd one{_fd, POLLIN, 0};
            if (::poll(&one, 1, static_cast<int>(left)) <= 0) continue;
            const auto got = ::recv(_fd, buffer, size, 0);
            return got < 0 ? -1 : got;
        }
    }

    int _fd = -1;
    std::string _pending;
};

std::string signedLine(Json request, const std::string& token) {
    request["token"] = token;
    return dumpCompact(request) + "\n";
}

// velka-server holding a board in a temporary folder, with the given hello limit.
class ServedBridge {
public:
    ServedBridge(const TempFolder& folder, std::map<std::string, std::string> environment, const std::string& helloLimitMs)
        : data(fs::weakly_canonical(folder.path() / "board").string()) {
        fs::create_directories(folder.path() / "home");
        environment["VELKA_MACHINE_ID"] = "desk";
        environment["HOME"] = (folder.path() / "home").string();
        environment["VELKA_OLLAMA_URL"] = "http://127.0.0.1:9";
        environment["TZ"] = "UTC";
        environment["VELKA_HELLO_LIMIT_MS"] = helloLimitMs;
        engine = std::make_unique<Child>(VELKA_SERVER_EXE, std::vector<std::string>{"--data", data, "--port", "0"}, environment);
        if (testing::portOf(*engine).empty()) return;
        if (const auto found = bridgeOf(data)) bridge = *found;
    }

    bool ready() const { return bridge.port != 0; }

    // Ends the engine as the person would; gives its exit code.
    int stop() {
        engine->signal(SIGTERM);
        return engine->finish().exitCode;
    }

    std::string data;
    std::unique_ptr<Child> engine;
    BridgeFile bridge;
};

const std::map<std::string, std::string> kPlainEnvironment{{"PATH", "/usr/bin:/bin"}};

TEST(BridgeDoor, WaitingClientsAreCappedAndLongLinesCutOffWhileThePersonsClientGetsIn) {
    TempFolder folder;
    // Ten minutes: no connection of this test ends by its deadline.
    ServedBridge served(folder, kPlainEnvironment, "600000");
    ASSERT_TRUE(served.ready()) << served.engine->soFar().out << served.engine->soFar().err;
    const int port = served.bridge.port;

    // 64 may wait for the token at once; the 65th closes the oldest.
    std::vector<std::unique_ptr<Line>> silent;
    for (int i = 0; i < 65; ++i) {
        silent.push_back(std::make_unique<Line>(port));
        ASSERT_TRUE(silent.back()->connected()) << "connection " << i;
    }
    EXPECT_TRUE(silent[0]->endedByBridge()) << "the oldest of 65 waiting connections is closed";

    // The person's own client gets in, and its place closes the next oldest.
    Line own(port);
    ASSERT_TRUE(own.send(signedLine({{"id", "mine"}, {"op", "list"}}, served.bridge.token)));
    const auto listed = own.answer();
    ASSERT_TRUE(listed) << "the person's client is answered";
    EXPECT_EQ((*listed)["id"], "mine");
    EXPECT_EQ((*listed)["ok"], true);
    EXPECT_TRUE(silent[1]->endedByBridge());

    // Before the token a line may be no longer than a hello: an unfinished one is cut off.
    Line longLine(port);
    ASSERT_TRUE(longLine.connected());
    longLine.send(std::string(9 * 1024, 'x'));
    EXPECT_TRUE(longLine.endedByBridge()) << "an unfinished line of 9 KiB before the token";

    // Once the token was given, long requests are read as before.
    Json padded{{"id", "padded"}, {"op", "list"}, {"pad", std::string(200 * 1024, 'x')}};
    ASSERT_TRUE(own.send(signedLine(padded, served.bridge.token)));
    const auto answered = own.answer();
    ASSERT_TRUE(answered);
    EXPECT_EQ((*answered)["id"], "padded");

    EXPECT_EQ(served.stop(), 0);
}

TEST(BridgeDoor, AClientThatGivesNoTokenInTimeIsClosedAndOneThatGaveItStays) {
    TempFolder folder;
    // Three seconds: long enough for the person's client to give the token on a busy machine.
    ServedBridge served(folder, kPlainEnvironment, "3000");
    ASSERT_TRUE(served.ready()) << served.engine->soFar().out << served.engine->soFar().err;
    const int port = served.bridge.port;

    Line own(port);
    ASSERT_TRUE(own.send(signedLine({{"id", 1}, {"op", "list"}}, served.bridge.token)));
    ASSERT_TRUE(own.answer());

    // Connected after the person's client, so once they are closed its deadline has passed too.
    Line silent(port);
    Line chatter(port);
    Line unfinished(port);
    ASSERT_TRUE(chatter.send("hello\n[1]\n"));
    ASSERT_TRUE(unfinished.send("{\"op\": \"li"));
    EXPECT_TRUE(silent.endedByBridge());
    EXPECT_TRUE(chatter.endedByBridge()) << "lines that are not requests do not give the token";
    EXPECT_TRUE(unfinished.endedByBridge());

    ASSERT_TRUE(own.send(signedLine({{"id", 2}, {"op", "list"}}, served.bridge.token)));
    const auto later = own.answer();
    ASSERT_TRUE(later) << "a client that gave the token is not held to the deadline";
    EXPECT_EQ((*later)["id"], 2);

    EXPECT_EQ(served.stop(), 0);
}

class BridgeRunFiles : public testing::RealChrome {};

TEST_F(BridgeRunFiles, ACallersValuesNeverPutARunsFilesOutsideTheFolderOfTheirPattern) {
    auto serverEnvironment = platform::environment();
    // Chrome's answers may take many times their usual time on a busy machine.
    serverEnvironment["VELKA_CDP_LIMIT_MS"] = "120000";
    ServedBridge served(folder, serverEnvironment, "600000");
    ASSERT_TRUE(served.ready()) << served.engine->soFar().out << served.engine->soFar().err;
    const std::string& data = served.data;
    const Json board = tryParseJson(readFile(data + "/velka.json")).value_or(Json());
    ASSERT_TRUE(board.is_object());

    const auto recording = [&](const std::string& id, const std::string& saveTo) {
        Json r{{"id", id}, {"name", id == "shop" ? "Shop" : "Velka"}, {"seed", false}, {"startUrl", origin + "/shop/a.html"},
               {"saveTo", saveTo}};
        r["steps"] = Json::array(
            {Json{{"id", "s1"}, {"action", "navigate"}, {"label", "b"}, {"url_to", {{"value", origin + "/shop/b.html"}}}}});
        writeFile(data + "/recordings/" + id + "/recording.json", r.dump(2));
    };
    recording("shop", "exports/{{city}}.json");
    recording("velka", "exports/{recording}.json");

    Line bot(served.bridge.port);
    const auto call = [&](const std::string& tool, Json args) {
        EXPECT_TRUE(bot.send(signedLine({{"id", tool}, {"op", "call"}, {"tool", tool}, {"args", std::move(args)}}, served.bridge.token)));
        // A run that plays starts Chrome first.
        return bot.answer(std::chrono::seconds(300)).value_or(Json());
    };

    const Json climbing = call("shop", {{"city", "../velka"}});
    EXPECT_EQ(climbing["ok"], false) << climbing.dump();
    EXPECT_EQ(climbing["text"],
              "Not playing Shop: the file path \"exports/../velka.json\" leads outside \"exports\", where this pattern keeps its "
              "files.");
    const Json misnamed = call("../velka", Json::object());
    EXPECT_EQ(misnamed["ok"], false) << misnamed.dump();
    EXPECT_EQ(misnamed["text"], "There is no recorded recording called ../velka.");

    // The same recordings, called as they are listed, write where their patterns say.
    const Json oslo = call("shop", {{"city", "Oslo"}});
    EXPECT_EQ(oslo["ok"], true) << oslo.dump() << served.engine->soFar().err;
    const Json velka = call("velka", Json::object());
    EXPECT_EQ(velka["ok"], true) << velka.dump() << served.engine->soFar().err;
    const Json osloFile = tryParseJson(readFile(data + "/exports/Oslo.json")).value_or(Json());
    const Json velkaFile = tryParseJson(readFile(data + "/exports/velka.json")).value_or(Json());
    EXPECT_EQ(valueAt(osloFile, "recording"), "shop") << osloFile.dump();
    EXPECT_EQ(valueAt(velkaFile, "recording"), "velka") << velkaFile.dump();

    // The board's own file holds the board, not a run's rows.
    const Json after = tryParseJson(readFile(data + "/velka.json")).value_or(Json());
    EXPECT_EQ(after, board) << after.dump();
    EXPECT_EQ(served.stop(), 0);
}

}  // namespace bridge_served_test
}  // namespace velka::browser
