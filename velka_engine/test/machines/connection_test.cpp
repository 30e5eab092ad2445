/*
 * Checks how the choice of board is found, saved and protected. VELKA_BOARD is asked first, then
 * VELKA_SERVE, then the file .connection.json in the data folder; empty variables count as unset,
 * and with no usable answer the result is a host without a port. readConnection gives the
 * settings, while connectionChosen says only whether some choice was made, so a damaged file reads
 * as the default and still counts as chosen. Most tests share a fixture with a changeable
 * environment and a temporary data folder; the last one works on a plain thread with a reader of
 * its own.
 */
#include "machines/connection.hpp"
#include "store/board_store.hpp"

#include "store/data_root.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <optional>
#include <ostream>
#include <thread>

namespace velka {

// Lets GoogleTest print a failed comparison as JSON. It stands in the namespace of Connection
// because the lookup by argument type finds it there.
std::ostream& operator<<(std::ostream& out, const Connection& c) {
    return out << dumpCompact(c.toJson());
}

namespace connection_test {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Members are built from top to bottom and destroyed in reverse, so the environment is there
// before the engine that reads it, and the store goes before its folder.
class ConnectionFile : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(folder.str());
        useEnvironment({});
    }
    // The engine's view returns the current value of the member when it is called, so a test can
    // change variables midway without a new engine.
    void useEnvironment(platform::Environment given) { environment = std::move(given); }
    std::string filePath() const { return folder / ".connection.json"; }
    // Gives the permission bits alone. A missing file gives 0, which cannot be mistaken for the
    // expected 0600.
    unsigned fileMode(const std::string& path) const {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return 0;
        return info.st_mode & 0777;
    }

    platform::Environment environment;
    // The engine the test runs in, seeing `environment`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return environment; }}};
    TempFolder folder;
    // Optional so that a test can put a store on another folder in its place with emplace().
    std::optional<Store> store;
};

const Connection kDefault{};

TEST_F(ConnectionFile, NoFileNoChoice) {
    EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()), kDefault);
    EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()), (Connection{.mode = BoardMode::host}));
    // The default leaves the port unset. That differs from a host read from the file or from
    // VELKA_SERVE, which gets 8788 when no usable port is given.
    EXPECT_FALSE(readConnection(platform::environmentReader(), store->dataRoot()).port);
    EXPECT_FALSE(connectionChosen(platform::environmentReader(), store->dataRoot()));
}

TEST_F(ConnectionFile, EnvironmentOverridesTheFile) {
    // Each field of a member is filled in here, so a value leaking from the file into an answer
    // taken from the environment would show up below.
    writeFile(filePath(),
              R"({"mode": "member", "address": "ws://10.0.0.9:8788", "boardName": "Home", "worker": true, )"
              R"("token": "secret-token"})");
    struct Case {
        const char* label;
        platform::Environment environment;
        Connection expected;
    };
    // VELKA_BOARD wins over VELKA_SERVE and brings nothing but the address: the file's token and
    // worker flag are dropped. For VELKA_SERVE the second piece between colons is the port, so
    // "h:7001:x" gives 7001. A missing, zero, negative, fractional or non-numeric port gives 8788
    // and does not send the reader back to the file.
    const Case cases[] = {
        {"board named", {{"VELKA_BOARD", "office"}, {"VELKA_SERVE", "0.0.0.0:9000"}},
         {.mode = BoardMode::member, .address = "office"}},
        {"empty board, serve with host and port", {{"VELKA_BOARD", ""}, {"VELKA_SERVE", "0.0.0.0:9000"}},
         {.mode = BoardMode::host, .port = 9000}},
        {"serve with an empty host", {{"VELKA_SERVE", ":7000"}}, {.mode = BoardMode::host, .port = 7000}},
        {"serve with more pieces", {{"VELKA_SERVE", "h:7001:x"}}, {.mode = BoardMode::host, .port = 7001}},
        {"serve with one piece", {{"VELKA_SERVE", "9000"}}, {.mode = BoardMode::host, .port = 8788}},
        {"serve with port 0", {{"VELKA_SERVE", "h:0"}}, {.mode = BoardMode::host, .port = 8788}},
        {"serve with a negative port", {{"VELKA_SERVE", "h:-80"}}, {.mode = BoardMode::host, .port = 8788}},
        {"serve with a port that is not a number", {{"VELKA_SERVE", "h:http"}}, {.mode = BoardMode::host, .port = 8788}},
        {"serve with a fractional port", {{"VELKA_SERVE", "h:80.5"}}, {.mode = BoardMode::host, .port = 8788}},
        {"both empty: the file", {{"VELKA_BOARD", ""}, {"VELKA_SERVE", ""}},
         {.mode = BoardMode::member, .address = "ws://10.0.0.9:8788", .boardName = "Home", .worker = true,
          .token = "secret-token"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        useEnvironment(c.environment);
        EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()), c.expected);
        EXPECT_TRUE(connectionChosen(platform::environmentReader(), store->dataRoot()));
    }

    // With the file gone, a variable alone must count as a choice. "x" holds no port, yet it is
    // enough, since only being non-empty matters.
    std::filesystem::remove(filePath());
    useEnvironment({{"VELKA_BOARD", "office"}});
    EXPECT_TRUE(connectionChosen(platform::environmentReader(), store->dataRoot()));
    useEnvironment({{"VELKA_SERVE", "x"}});
    EXPECT_TRUE(connectionChosen(platform::environmentReader(), store->dataRoot()));
    useEnvironment({{"VELKA_BOARD", ""}, {"VELKA_SERVE", ""}});
    EXPECT_FALSE(connectionChosen(platform::environmentReader(), store->dataRoot()));
}

TEST_F(ConnectionFile, FileIsReadLeniently) {
    struct Case {
        const char* label;
        std::string content;
        Connection expected;
    };
    // A member needs a non-empty text as address, and a board name, if given, must be text;
    // otherwise the whole file is dropped for the default. A wrong worker flag or token only loses
    // that one field. A byte order mark at the start is skipped, and fields that do not belong to
    // the mode are ignored, such as the port of a member. A fractional port is cut here, 9001.9 to
    // 9001, unlike in VELKA_SERVE.
    const Case cases[] = {
        {"empty file", "", kDefault},
        {"not JSON", "mode: member", kDefault},
        {"a list", "[]", kDefault},
        {"a text", "\"member\"", kDefault},
        {"member",
         "\xEF\xBB\xBF{\"mode\": \"member\", \"address\": \"wss://h/api/workers\", \"boardName\": \"Cloud\", "
         "\"worker\": true, \"token\": \"t-1\", \"port\": 5}",
         {.mode = BoardMode::member, .address = "wss://h/api/workers", .boardName = "Cloud", .worker = true,
          .token = "t-1"}},
        {"member with the least", R"({"mode": "member", "address": "ws://a"})",
         {.mode = BoardMode::member, .address = "ws://a"}},
        {"member whose worker flag is not true", R"({"mode": "member", "address": "a", "worker": "true"})",
         {.mode = BoardMode::member, .address = "a"}},
        {"member whose token is not text", R"({"mode": "member", "address": "a", "token": 5})",
         {.mode = BoardMode::member, .address = "a"}},
        {"member with an empty address", R"({"mode": "member", "address": "", "token": "t"})", kDefault},
        {"member without an address", R"({"mode": "member", "boardName": "b"})", kDefault},
        {"member with an address that is not text", R"({"mode": "member", "address": 5})", kDefault},
        {"member with a board name that is not text", R"({"mode": "member", "address": "a", "boardName": 1})",
         kDefault},
        {"host without a port", R"({"mode": "host"})", {.mode = BoardMode::host, .port = 8788}},
        {"host with a port", R"({"mode": "host", "port": 9001, "address": "x"})", {.mode = BoardMode::host, .port = 9001}},
        {"host with a fractional port", R"({"mode": "host", "port": 9001.9})", {.mode = BoardMode::host, .port = 9001}},
        {"host with a port as text", R"({"mode": "host", "port": "9001"})", {.mode = BoardMode::host, .port = 8788}},
        {"own", R"({"mode": "own", "address": "a", "port": 1, "worker": true, "token": "t"})", {.mode = BoardMode::own}},
        {"another mode", R"({"mode": "guest", "address": "a"})", kDefault},
        {"mode that is not text", R"({"mode": 2})", kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(filePath(), c.content);
        EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()), c.expected);
        // Holds for the unreadable contents too: the presence of the file is what counts.
        EXPECT_TRUE(connectionChosen(platform::environmentReader(), store->dataRoot()));
    }
}

TEST_F(ConnectionFile, WritesOnlyWhatIsSetAndReadsItBack) {
    struct Case {
        Connection connection;
        std::string file;
    };
    // The exact bytes are compared: keys in a fixed order, two spaces of indent and a newline at
    // the end. Unset fields leave no key, so a false worker flag is not written.
    const Case cases[] = {
        {{.mode = BoardMode::member, .address = "ws://10.0.0.9:8788", .boardName = "Home", .worker = true,
          .token = "tok"},
         "{\n  \"mode\": \"member\",\n  \"address\": \"ws://10.0.0.9:8788\",\n  \"boardName\": \"Home\",\n"
         "  \"worker\": true,\n  \"token\": \"tok\"\n}\n"},
        {{.mode = BoardMode::member, .address = "office"}, "{\n  \"mode\": \"member\",\n  \"address\": \"office\"\n}\n"},
        {{.mode = BoardMode::host, .port = 9000}, "{\n  \"mode\": \"host\",\n  \"port\": 9000\n}\n"},
        {{.mode = BoardMode::own}, "{\n  \"mode\": \"own\"\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeConnection(store->dataRoot(), c.connection);
        EXPECT_EQ(readFile(filePath()), c.file);
        EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()), c.connection);
    }
    // The default has no port; written and read back, a host without a port serves on 8788.
    writeConnection(store->dataRoot(), kDefault);
    // No port is invented when writing; 8788 appears only on reading, which is why the default is
    // kept out of the round trip above.
    EXPECT_EQ(readFile(filePath()), "{\n  \"mode\": \"host\"\n}\n");
    EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()), (Connection{.mode = BoardMode::host, .port = 8788}));
}

TEST_F(ConnectionFile, OnlyThisAccountCanReadTheFile) {
    // Even with no mask at all, and over a file others could read, and past a temporary file a
    // crashed write left behind.
    writeFile(filePath(), "{}");
    ::chmod(filePath().c_str(), 0644);
    // Must be the same name the writer picks for its temporary file, with the process number in
    // it; under another name the leftover would not be in its way.
    const std::string leftover = filePath() + "." + std::to_string(::getpid()) + ".tmp";
    writeFile(leftover, "old");
    ::chmod(leftover.c_str(), 0666);
    // The mask belongs to the whole process, so the old one is restored right after the write.
    // With a mask of 0 the result can be 0600 only if the writer asks for it.
    mode_t previous = ::umask(0);
    writeConnection(store->dataRoot(), {.mode = BoardMode::member, .address = "a", .token = "machine-token"});
    ::umask(previous);
    EXPECT_EQ(fileMode(filePath()), 0600u);
    // The leftover has to be gone, not merely avoided, and the token read back below shows that
    // its old content did not end up in the real file.
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()).token, "machine-token");
}

TEST_F(ConnectionFile, MissingDataFolderIsMadeAndAnUnwritableOneFails) {
    // Neither "deeper" nor "board" exists yet, so the write has to create both levels.
    store.emplace(folder / "deeper/board");
    writeConnection(store->dataRoot(), {.mode = BoardMode::own});
    EXPECT_EQ(readFile(folder / "deeper/board/.connection.json"), "{\n  \"mode\": \"own\"\n}\n");

    // A plain file where a folder is needed blocks the write for root as well, which a folder
    // without write permission would not.
    writeFile(folder / "plain", "x");
    store.emplace(folder / "plain/board");
    EXPECT_THROW(writeConnection(store->dataRoot(), {.mode = BoardMode::own}), std::exception);
    // Reading from the same impossible place does not throw: it is treated like a folder without a
    // file.
    EXPECT_EQ(readConnection(platform::environmentReader(), store->dataRoot()), kDefault);
    EXPECT_FALSE(connectionChosen(platform::environmentReader(), store->dataRoot()));
}

// The desktop application reads and writes its saved choice with no engine: on a thread that
// belongs to none, from a data folder and an environment it names.
TEST(ConnectionOfAFolder, IsReadAndWrittenOnAThreadOutsideEveryEngine) {
    TempFolder folder;
    // Not created yet, so the first reads meet a missing folder and the write has to make it.
    const std::string data = folder / "desk";
    const Connection chosen{.mode = BoardMode::member, .address = "wss://c/api/workers", .worker = true, .token = "t"};
    std::map<std::string, std::string> variables;
    // Holds the map by reference, so the variable added later on the thread is seen by the next
    // read.
    const EnvironmentReader env = [&variables](const char* name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
    std::optional<Connection> before, after, overridden;
    // Both start at the opposite of what is expected, so a step that sets nothing fails the test.
    bool chosenBefore = true, chosenAfter = false;
    std::thread outside([&] {
        chosenBefore = connectionChosen(env, data);
        before = readConnection(env, data);
        writeConnection(data, chosen);
        chosenAfter = connectionChosen(env, data);
        after = readConnection(env, data);
        variables["VELKA_BOARD"] = "ws://10.0.0.2:8788";
        overridden = readConnection(env, data);
    });
    // The results are touched only by the thread until this join, and only here afterwards, so
    // they need no lock.
    outside.join();
    EXPECT_FALSE(chosenBefore);
    EXPECT_EQ(before, kDefault);
    EXPECT_TRUE(chosenAfter);
    EXPECT_EQ(after, chosen);
    // The variable replaces the saved choice as a whole; the saved worker flag and token do not
    // carry over to the other board.
    EXPECT_EQ(overridden, (Connection{.mode = BoardMode::member, .address = "ws://10.0.0.2:8788"}));
    // The file still holds the saved choice: the override changes what is read and writes nothing
    // back.
    EXPECT_EQ(readFile(data + "/.connection.json"),
              "{\n  \"mode\": \"member\",\n  \"address\": \"wss://c/api/workers\",\n  \"worker\": true,\n"
              "  \"token\": \"t\"\n}\n");
}

}  // namespace connection_test
}  // namespace velka
