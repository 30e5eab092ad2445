// The board client on the application's side and the typed board API against a real engine:
// velka-server as a child process holding a board in a temporary folder.
#include "api/board_api.hpp"
#include "test_paths.hpp"
#include "api/board_ops.hpp"
#include "api/machine_ops.hpp"

#include "child_process.hpp"
#include "engine_port.hpp"
#include "qt_waiting.hpp"
#include "temp_folder.hpp"

#include <QObject>
#include <QSignalSpy>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace velka {
namespace board_api_engine_test {

using testing::Child;
using testing::kDeadlineMs;
using testing::onQtThread;
using testing::outcomeOf;
using testing::portOf;
using testing::TempFolder;

// Turns each event handed to a handler into a signal, for a spy to collect.
class EventRelay : public QObject {
    Q_OBJECT

Q_SIGNALS:
    // A QSignalSpy keeps arguments as QVariants, so the payload travels as text. The thread is
    // noted by the handler itself, before the signal is emitted.
    void arrived(QString payload, bool onQtThread);
};

// The machine id is the one thisMachine() gives, so engine and client both speak as "desk". HOME
// lies inside the temporary folder, as the board does.
std::map<std::string, std::string> engineEnvironment(const TempFolder& folder) {
    return {{"VELKA_MACHINE_ID", "desk"},
            {"HOME", folder / "home"},
            {"PATH", "/usr/bin:/bin"},
            {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"},
            {"TZ", "UTC"}};
}

RemoteOptions thisMachine(const std::string& port) {
    RemoteOptions options;
    options.address = "ws://127.0.0.1:" + port;
    options.machineId = "desk";
    options.name = "Desk";
    options.platform = "linux";
    return options;
}

// The pointer leads into the caller's vector, so that vector must outlive it; null means no task
// has the id.
const Task* find(const std::vector<Task>& tasks, const std::string& id) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&id](const Task& task) { return task.id == id; });
    return it == tasks.end() ? nullptr : &*it;
}

// Each request is settled before the next is sent, so every load sees the change before it. The
// engine is declared before the client and so outlives it when the test returns.
TEST(BoardApiOnTheEngine, CreatesPatchesLoadsAndRemovesATaskAndHearsTheBoardChange) {
    TempFolder folder;
    Child engine(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"}, engineEnvironment(folder));
    const auto port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().err;

    AppBoardClient client(remoteBoardMaker(thisMachine(port)));
    BoardApi api(client);
    EventRelay relay;
    QSignalSpy changes(&relay, &EventRelay::arrived);
    // Subscribed before the first change is made, so that the events of the requests below have a
    // listener.
    auto end = api.on("board:changed", [&relay](const Json& payload) {
        Q_EMIT relay.arrived(QString::fromStdString(dumpCompact(payload)), onQtThread());
    });

    const Json task{{"id", "t101"},      {"number", "TASK-101"}, {"title", "Count the mail"},
                    {"categoryId", "work"}, {"columnId", "done"},   {"body", "How many messages wait?"}};
    const auto created = outcomeOf(api.tasks().create(task));
    ASSERT_TRUE(created.value) << created.failure;
    // The patch names only the title; the body checked after the load must still be the one given
    // at creation.
    const auto patched = outcomeOf(api.tasks().patch("t101", Json{{"title", "Count the post"}}));
    ASSERT_TRUE(patched.value) << patched.failure;

    const auto loaded = outcomeOf(api.tasks().load());
    ASSERT_TRUE(loaded.value) << loaded.failure;
    const Task* found = find(*loaded.value, "t101");
    // Stops here when the task is missing, since the checks after it read through the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->title, "Count the post");
    EXPECT_EQ(found->body, "How many messages wait?");

    const auto removed = outcomeOf(api.tasks().remove("t101"));
    ASSERT_TRUE(removed.value) << removed.failure;
    const auto after = outcomeOf(api.tasks().load());
    ASSERT_TRUE(after.value) << after.failure;
    EXPECT_EQ(find(*after.value, "t101"), nullptr);

    // The changes of the tasks were heard, on the Qt thread.
    const auto heardTasks = [&changes] {
        // Looks through all the events, as those of other families may lie among them; an object
        // without a family counts as no match.
        for (const auto& change : changes) {
            const auto payload = parseJson(change.at(0).toString().toStdString());
            if (payload.value("family", "") == "tasks") return true;
        }
        return false;
    };
    // An event may come later than the answer to the request that caused it, so the test waits for
    // it with the event loop running.
    ASSERT_TRUE(QTest::qWaitFor(heardTasks, kDeadlineMs));
    for (const auto& change : changes) EXPECT_TRUE(change.at(1).toBool());
    end();

    // The engine answers no setup requests: those belong to the cloud board.
    EXPECT_EQ(outcomeOf(api.setup().status()).failure, "no handler for setup:status");
    client.close();
}

}  // namespace board_api_engine_test
}  // namespace velka

#include "board_api_engine_test.moc"
