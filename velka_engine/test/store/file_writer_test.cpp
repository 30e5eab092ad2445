#include "store/file_writer.hpp"

#include "board_requests_fixture.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace velka::testing {
namespace file_writer_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Keeps the arguments until the request ends.
asio::awaitable<Json> dispatchKept(handlers::RequestTable& table, std::string name, Json args) {
    co_return co_await table.dispatch(std::move(name), args, Session{});
}

// A request dispatched on `io` through `table` whose answer is looked at later.
std::shared_ptr<Answer> spawnRequest(asio::io_context& io, handlers::RequestTable& table, std::string name,
                                     Json args = Json::array()) {
    auto answer = std::make_shared<Answer>();
    asio::co_spawn(io, dispatchKept(table, std::move(name), std::move(args)),
                   [answer](std::exception_ptr failure, Json value) {
                       answer->done = true;
                       if (failure) answer->failure = handlers::failureMessage(failure);
                       else answer->value = std::move(value);
                   });
    return answer;
}

// Holds the writer: a plan whose one operation waits until `open` is called. Every write
// committed after it waits behind it.
class Gate {
public:
    Gate(asio::io_context& io, FileWriter& writer) {
        auto opened = _open.get_future().share();
        WritePlan plan;
        plan.push_back(FileOp{.kind = FileOp::Kind::work, .work = [opened] { opened.wait(); }});
        asio::co_spawn(io, writer.commit(std::move(plan)), [this](std::exception_ptr) { _passed = true; });
    }
    // A test that ends early still lets the writer go.
    ~Gate() {
        if (!_opened) open();
    }
    void open() {
        _opened = true;
        _open.set_value();
    }
    bool passed() const { return _passed; }

private:
    std::promise<void> _open;
    bool _opened = false;
    bool _passed = false;
};

Json titled(const std::string& title) { return Json{{"title", title}}; }

Json newTask(const std::string& id, int number, const std::string& title) {
    return Json{{"id", id}, {"number", "TASK-" + std::to_string(number)}, {"categoryId", "work"}, {"title", title},
                {"columnId", "todo"}, {"secrets", Json::object()}};
}

std::string titleOnDisk(const std::string& path) { return Json::parse(readFile(path)).value("title", ""); }

class FileWriterRequests : public BoardRequestsTest {
protected:
    void SetUp() override {
        BoardRequestsTest::SetUp();
        if (!writer) startWriter();
        ok("tasks:create", Json::array({newTask("t101", 101, "Before")}));
        changes.clear();
    }
    std::string taskFile() { return folder / "tasks/task-101.json"; }
};

TEST_F(FileWriterRequests, AnAnswerWaitsUntilItsFileIsOnDisk) {
    asio::io_context io;
    Gate gate(io, *writer);
    auto answer = spawnRequest(io, requests.table, "tasks:patch", Json::array({"t101", titled("After")}));

    io.run_for(100ms);
    EXPECT_FALSE(answer->done) << "answered while the writer was held";
    EXPECT_EQ(titleOnDisk(taskFile()), "Before");
    // The board in memory changed at once; only the answer waits.
    EXPECT_EQ(changes.size(), 0u);

    gate.open();
    io.run();
    EXPECT_TRUE(gate.passed());
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->failure, "");
    EXPECT_EQ(titleOnDisk(taskFile()), "After");
    EXPECT_EQ(lastChange(), announced("tasks", "tasks:patch", "t101"));
}

// The write fails where the temporary file would go: a folder stands there.
TEST_F(FileWriterRequests, AFailingWriteAnswersWithTheFileSystemsSentenceAsWithoutTheWriter) {
    // Not empty, so the clean-up after the failure cannot remove it.
    // Both temporary names: the one written at once and the writer's threads' own.
    for (const char* suffix : {".tmp/keep", ".w.tmp/keep"}) writeFile(taskFile() + "." + std::to_string(::getpid()) + suffix, "x");
    const std::string sentence = "could not write " + taskFile() + ": Is a directory";
    for (bool throughWriter : {true, false}) {
        if (!throughWriter) writer.reset();
        auto answer = ask("tasks:patch", Json::array({"t101", titled("Lost")}));
        EXPECT_TRUE(answer.done);
        EXPECT_EQ(answer.failure, sentence) << (throughWriter ? "through the writer" : "written at once");
        EXPECT_EQ(titleOnDisk(taskFile()), "Before");
    }
    EXPECT_TRUE(changes.empty()) << "a failed request announces nothing";
}

// The tasks folder is made sure of by the write that goes into it: removed by hand, it comes
// back with the next change; with a plain file in its place, the change fails with the
// sentence of the folder that could not be made, as without the writer.
TEST_F(FileWriterRequests, AChangeMakesTheTasksFolderAgainOrSaysWhyItCannot) {
    const std::string tasks = folder / "tasks";
    for (bool throughWriter : {true, false}) {
        SCOPED_TRACE(throughWriter ? "through the writer" : "written at once");
        if (!throughWriter) writer.reset();
        std::filesystem::remove_all(tasks);
        const std::string title = throughWriter ? "Back" : "Back again";
        auto answer = ask("tasks:patch", Json::array({"t101", titled(title)}));
        EXPECT_EQ(answer.failure, "");
        EXPECT_EQ(titleOnDisk(taskFile()), title);

        std::filesystem::remove_all(tasks);
        writeFile(tasks, "not a folder");
        answer = ask("tasks:patch", Json::array({"t101", titled("Lost")}));
        EXPECT_TRUE(answer.done);
        EXPECT_EQ(answer.failure.rfind("could not create the folder " + tasks + ": ", 0), 0u) << answer.failure;
        std::filesystem::remove(tasks);
    }
}

// The tasks folder the create made is not looked at again by each change written into it:
// every patch costs its file's write alone (the removal by hand is the test above's).
TEST_F(FileWriterRequests, AFolderMadeOnceIsNotMadeAgainByEachChange) {
    const std::uint64_t writesBefore = writer->writesCarriedOut();
    for (int i = 0; i < 5; ++i) ok("tasks:patch", Json::array({"t101", titled("Title " + std::to_string(i))}));
    EXPECT_EQ(writer->writesCarriedOut() - writesBefore, 5u);
    EXPECT_EQ(titleOnDisk(taskFile()), "Title 4");
}

// Many patches of one file while the writer is held: each is answered, the file holds the
// last one, and the burst cost a few writes, not one per patch.
TEST_F(FileWriterRequests, CoalescedWritesLeaveTheNewestBytes) {
    ok("tasks:create", Json::array({newTask("t102", 102, "Other")}));
    asio::io_context io;
    Gate gate(io, *writer);
    const std::uint64_t writesBefore = writer->writesCarriedOut();
    std::vector<std::shared_ptr<Answer>> answers;
    for (int i = 0; i < 50; ++i) {
        answers.push_back(spawnRequest(io, requests.table, "tasks:patch", Json::array({"t101", titled("Title " + std::to_string(i))})));
        answers.push_back(spawnRequest(io, requests.table, "tasks:patch", Json::array({"t102", titled("Other " + std::to_string(i))})));
    }
    io.run_for(50ms);
    for (const auto& answer : answers) EXPECT_FALSE(answer->done);
    gate.open();
    io.run();
    for (const auto& answer : answers) {
        EXPECT_TRUE(answer->done);
        EXPECT_EQ(answer->failure, "");
    }
    EXPECT_EQ(titleOnDisk(taskFile()), "Title 49");
    EXPECT_EQ(titleOnDisk(folder / "tasks/task-102.json"), "Other 49");
    // Each file once for the first patch that reached it and once more for the rest, plus
    // the tasks folder made sure of as many times.
    EXPECT_LE(writer->writesCarriedOut() - writesBefore, 8u);
    board_api::invalidate(*store);
    EXPECT_EQ(ok("tasks:load")[0]["title"], "Title 49");
}

// A photo replaced while the writer is held: the new one is written before the old one goes,
// and the read of "board:me" sees the new one.
TEST_F(FileWriterRequests, ANewPhotoIsOnDiskBeforeTheOldOneGoesAndIsReadBack) {
    const std::string gif = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    ok("board:set-user-photo", Json::array({gif}));
    asio::io_context io;
    Gate gate(io, *writer);
    auto set = spawnRequest(io, requests.table, "board:set-user-photo", Json::array({png}));
    auto me = spawnRequest(io, requests.table, "board:me");
    io.run_for(50ms);
    EXPECT_FALSE(set->done);
    EXPECT_FALSE(me->done) << "the photo is read after the write before it";
    EXPECT_TRUE(std::filesystem::exists(folder / "user/avatar.gif"));
    gate.open();
    io.run();
    EXPECT_EQ(set->value, Json(true));
    EXPECT_EQ(me->value["photo"], png);
    EXPECT_FALSE(std::filesystem::exists(folder / "user/avatar.gif"));
    EXPECT_TRUE(std::filesystem::exists(folder / "user/avatar.png"));
}

// ---- the writer on its own ----

// Versioned content: which write of which file it was.
std::string versioned(int file, long version) { return std::to_string(file) + ":" + std::to_string(version); }

long versionIn(const std::string& path) {
    std::string text = readFile(path);
    if (text.empty()) return -1;
    return std::stol(text.substr(text.find(':') + 1));
}

// Plans of one to four writes over a few files, committed in bursts with no wait between
// them (as pipelined requests are), some with a listing step between their writes. Whenever
// a plan completes, each file it wrote holds that write or a later one; once all are done,
// each file holds its last write; the steps of a plan see the writes before them on disk.
TEST(FileWriter, RandomBurstsOfPlansKeepEveryAnsweredWriteOnDiskAndEndWithTheNewest) {
    TempFolder dir;
    auto writer = FileWriter::start();
    std::mt19937 random(2103);
    constexpr int kFiles = 6;
    std::vector<long> lastVersion(kFiles, -1);
    long version = 0;
    int failures = 0;
    int completed = 0;
    int planned = 0;
    auto pathOf = [&dir](int file) { return dir / ("f" + std::to_string(file)); };

    for (int burst = 0; burst < 40; ++burst) {
        asio::io_context io;
        const int plans = std::uniform_int_distribution<int>(1, 30)(random);
        for (int p = 0; p < plans; ++p, ++planned) {
            WritePlan plan;
            std::vector<std::pair<int, long>> writes;
            const int steps = std::uniform_int_distribution<int>(1, 4)(random);
            for (int s = 0; s < steps; ++s) {
                const int file = std::uniform_int_distribution<int>(0, kFiles - 1)(random);
                if (std::uniform_int_distribution<int>(0, 9)(random) == 0 && !writes.empty()) {
                    // A step that must see the plan's earlier write on disk.
                    auto [seenFile, seenVersion] = writes.back();
                    plan.push_back(FileOp{.kind = FileOp::Kind::work, .work = [path = pathOf(seenFile), seenVersion] {
                                              if (versionIn(path) < seenVersion) throw FileError("an earlier write is not on disk");
                                          }});
                    continue;
                }
                ++version;
                lastVersion[file] = version;
                writes.emplace_back(file, version);
                plan.push_back(FileOp{.kind = FileOp::Kind::write, .path = pathOf(file), .bytes = versioned(file, version)});
            }
            asio::co_spawn(io, writer->commit(std::move(plan)), [&, writes](std::exception_ptr failure) {
                ++completed;
                if (failure) ++failures;
                for (auto [file, written] : writes) {
                    EXPECT_GE(versionIn(pathOf(file)), written) << "answered before file " << file << " held its write";
                }
            });
        }
        io.run();
    }
    EXPECT_EQ(completed, planned);
    EXPECT_EQ(failures, 0);
    for (int file = 0; file < kFiles; ++file) {
        if (lastVersion[file] >= 0) EXPECT_EQ(versionIn(pathOf(file)), lastVersion[file]) << "file " << file;
    }
    EXPECT_LT(writer->writesCarriedOut(), static_cast<std::uint64_t>(version)) << "no write was saved by coalescing";
}

// A plan stops at its first failure: what came before stays written, what comes after is
// not carried out, and the plans committed after it go on.
TEST(FileWriter, APlanStopsAtItsFirstFailureAndTheOthersGoOn) {
    TempFolder dir;
    auto writer = FileWriter::start();
    asio::io_context io;
    WritePlan failing;
    failing.push_back(FileOp{.kind = FileOp::Kind::write, .path = dir / "first", .bytes = "1"});
    failing.push_back(FileOp{.kind = FileOp::Kind::write, .path = dir / "missing/folder/file", .bytes = "2"});
    failing.push_back(FileOp{.kind = FileOp::Kind::write, .path = dir / "third", .bytes = "3"});
    WritePlan next;
    next.push_back(FileOp{.kind = FileOp::Kind::write, .path = dir / "next", .bytes = "4"});
    std::string sentence = "none";
    bool nextDone = false;
    asio::co_spawn(io, writer->commit(std::move(failing)),
                   [&](std::exception_ptr failure) { sentence = handlers::failureMessage(failure); });
    asio::co_spawn(io, writer->commit(std::move(next)), [&](std::exception_ptr failure) { nextDone = !failure; });
    io.run();
    EXPECT_EQ(sentence.rfind("could not write " + (dir / "missing/folder/file") + ": ", 0), 0u) << sentence;
    EXPECT_EQ(readFile(dir / "first"), "1");
    EXPECT_FALSE(std::filesystem::exists(dir / "third"));
    EXPECT_TRUE(nextDone);
    EXPECT_EQ(readFile(dir / "next"), "4");
}

// Stopping carries out what was committed before joining its threads; a plan committed
// afterwards is written where it is committed.
TEST(FileWriter, StopFinishesWhatWasCommitted) {
    TempFolder dir;
    auto writer = FileWriter::start();
    asio::io_context io;
    bool done = false;
    WritePlan plan;
    for (int i = 0; i < 20; ++i) plan.push_back(FileOp{.kind = FileOp::Kind::write, .path = dir / ("f" + std::to_string(i)), .bytes = "x"});
    asio::co_spawn(io, writer->commit(std::move(plan)), [&](std::exception_ptr failure) { done = !failure; });
    io.poll();  // committed, not yet answered
    writer->stop();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(readFile(dir / ("f" + std::to_string(i))), "x");
    io.run();
    EXPECT_TRUE(done);

    WritePlan late;
    late.push_back(FileOp{.kind = FileOp::Kind::write, .path = dir / "late", .bytes = "y"});
    asio::io_context again;
    asio::co_spawn(again, writer->commit(std::move(late)), [&](std::exception_ptr failure) { EXPECT_FALSE(failure); });
    again.run();
    EXPECT_EQ(readFile(dir / "late"), "y");
    writer->stop();
}

// ---- the board through the writer, reloaded ----

// Requests sent in bursts without waiting (creates, patches, renumbers, removes and whole
// saves of a few tasks), each answered ok; then the board read back from disk equals the board
// the answers describe.
TEST_F(FileWriterRequests, RandomPipelinedChangesReadBackFromDiskAsAnswered) {
    std::mt19937 random(21);
    std::map<std::string, Json> expected;  // id to the fields this test set
    expected["t101"] = Json{{"number", "TASK-101"}, {"title", "Before"}};
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const std::vector<std::string> ids = {"t101", "t102", "t103", "t104", "t105", "t106"};
    int counter = 0;

    for (int burst = 0; burst < 30; ++burst) {
        asio::io_context io;
        std::vector<std::shared_ptr<Answer>> answers;
        const int burstSize = 1 + pick(12);
        for (int r = 0; r < burstSize; ++r) {
            const std::string id = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
            const std::string title = "Title " + std::to_string(++counter);
            const int action = pick(10);
            if (action < 5 && expected.contains(id)) {
                answers.push_back(spawnRequest(io, requests.table, "tasks:patch", Json::array({id, titled(title)})));
                expected[id]["title"] = title;
            } else if (action < 7) {
                // A task takes another of its own numbers, so its file changes names; one not
                // on the board is filed under it (a client's create never replaces a task).
                const int index = static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
                const std::string number = "TASK-" + std::to_string(200 + 10 * index + pick(5));
                if (expected.contains(id)) {
                    answers.push_back(spawnRequest(io, requests.table, "tasks:patch", Json::array({id, Json{{"number", number}, {"title", title}}})));
                } else {
                    Json task = newTask(id, 0, title);
                    task["number"] = number;
                    answers.push_back(spawnRequest(io, requests.table, "tasks:create", Json::array({task})));
                }
                expected[id] = Json{{"number", number}, {"title", title}};
            } else if (action < 9) {
                answers.push_back(spawnRequest(io, requests.table, "tasks:remove", Json::array({id})));
                expected.erase(id);
            } else {
                Json list = Json::array();
                std::map<std::string, Json> kept;
                for (const auto& [keptId, fields] : expected) {
                    if (pick(4) == 0) continue;
                    Json task = newTask(keptId, 0, fields.at("title").get<std::string>());
                    task["number"] = fields.at("number");
                    list.push_back(task);
                    kept[keptId] = fields;
                }
                answers.push_back(spawnRequest(io, requests.table, "tasks:save", Json::array({list})));
                expected = kept;
            }
        }
        io.run();
        for (const auto& answer : answers) {
            ASSERT_TRUE(answer->done);
            ASSERT_EQ(answer->failure, "");
        }
        if (burst % 5 != 4) continue;
        // Read back from disk only now and then, so later bursts start on a warm board.
        board_api::invalidate(*store);
        std::map<std::string, Json> onDisk;
        for (const auto& task : ok("tasks:load")) {
            const std::string id = task.at("id").get<std::string>();
            ASSERT_FALSE(onDisk.contains(id)) << "task " << id << " is on disk twice";
            onDisk[id] = Json{{"number", task.at("number")}, {"title", task.at("title")}};
        }
        std::map<std::string, Json> wanted(expected.begin(), expected.end());
        // Tasks sharing a number are read back in either order; compare by id.
        EXPECT_EQ(Json(onDisk), Json(wanted)) << "after burst " << burst;
    }
}

// Changes made while serving requests go through the writer; the run loop's own changes (a
// comment, a move, a renumbering) are written at once on the event loop. Interleaved on the
// same few tasks, with the writer's threads held up at random, the board read back from disk
// is the board memory last held: an older version of a file never lands after a newer one,
// and no removed or moved task comes back.
TEST_F(FileWriterRequests, ChangesWrittenAtOnceAndThroughTheWriterEndWithWhatMemoryLastHeld) {
    std::mutex slowMutex;
    std::mt19937 slowRandom(5402);
    writer = FileWriter::start(kWriterThreads, [&slowMutex, &slowRandom] {
        int micros = 0;
        {
            std::lock_guard lock(slowMutex);
            micros = std::uniform_int_distribution<int>(0, 3)(slowRandom) == 0
                         ? 0
                         : std::uniform_int_distribution<int>(0, 1500)(slowRandom);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    });

    std::mt19937 random(54);
    auto pick = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const std::vector<std::string> ids = {"t101", "t102", "t103"};
    // Numbers the tasks share now and then, so files change names and old copies go.
    auto someNumber = [&] { return "TASK-" + std::to_string(300 + pick(4)); };
    int counter = 0;
    auto memory = [this] {
        std::map<std::string, Json> byId;
        for (const auto& task : ok("tasks:load")) byId[task.at("id").get<std::string>()] = task;
        return byId;
    };

    for (int burst = 0; burst < 40; ++burst) {
        asio::io_context io;
        std::vector<std::shared_ptr<Answer>> answers;
        std::set<const Answer*> refusable;
        const int changesInBurst = 1 + pick(16);
        for (int c = 0; c < changesInBurst; ++c) {
            const std::string id = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
            const std::string title = "Title " + std::to_string(++counter);
            switch (pick(8)) {
                case 0:
                case 1: answers.push_back(spawnRequest(io, requests.table, "tasks:patch", Json::array({id, titled(title)}))); break;
                case 2: {
                    // Renumbered by a client: its file changes names through the writer.
                    if (pick(2) == 0) {
                        answers.push_back(
                            spawnRequest(io, requests.table, "tasks:patch", Json::array({id, Json{{"number", someNumber()}, {"title", title}}})));
                        break;
                    }
                    // Filed by a client: refused while the board holds the id, which the run
                    // loop's changes posted between the requests decide.
                    Json task = newTask(id, 0, title);
                    task["number"] = someNumber();
                    auto answer = spawnRequest(io, requests.table, "tasks:create", Json::array({task}));
                    answers.push_back(answer);
                    refusable.insert(answer.get());
                    break;
                }
                case 3: answers.push_back(spawnRequest(io, requests.table, "tasks:remove", Json::array({id}))); break;
                case 4:
                    // The run loop notes something on the task.
                    asio::post(io, [this, id, title] {
                        board_api::patchTask(*store, id, Json{{"comments", Json::array({Json{{"id", "c" + title},
                                                                                       {"author", "Velka"},
                                                                                       {"authorType", "bot"},
                                                                                       {"text", title},
                                                                                       {"at", "2026-01-01T00:00:00.000Z"}}})}});
                    });
                    break;
                case 5:
                    // The run loop moves the task.
                    asio::post(io, [this, id, column = pick(2) == 0 ? "progress" : "review"] {
                        board_api::patchTask(*store, id, Json{{"columnId", column}});
                    });
                    break;
                case 6: {
                    // The run loop files the task again under another number.
                    Json task = newTask(id, 0, title);
                    task["number"] = someNumber();
                    asio::post(io, [this, task] { board_api::createTask(*store, SentTask::fromJson(task)); });
                    break;
                }
                case 7: asio::post(io, [this, id] { board_api::removeTask(*store, id); }); break;
            }
        }
        io.run();
        for (const auto& answer : answers) {
            ASSERT_TRUE(answer->done);
            if (refusable.contains(answer.get()) && answer->failure.starts_with("the board already holds ")) continue;
            ASSERT_EQ(answer->failure, "");
        }
        asio::io_context settle;
        asio::co_spawn(settle, writesSettled(store->writer()), asio::detached);
        settle.run();

        const std::map<std::string, Json> inMemory = memory();
        board_api::invalidate(*store);
        std::map<std::string, Json> onDisk;
        for (const auto& task : ok("tasks:load")) {
            const std::string id = task.at("id").get<std::string>();
            ASSERT_FALSE(onDisk.contains(id)) << "task " << id << " is on disk twice after burst " << burst;
            onDisk[id] = task;
        }
        ASSERT_EQ(Json(onDisk), Json(inMemory)) << "after burst " << burst;
    }
}

}  // namespace file_writer_test
}  // namespace velka::testing
