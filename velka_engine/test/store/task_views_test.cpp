// The board's tasks as the board model's records, made from the stored ones (and kept between
// reads for the tasks the scheduler reads at every tick): each is what the lenient task
// reader makes of the task's outward form, however the tasks, the board's first category and
// the vault changed since they were first read; the scheduler's list holds every task that
// recurs or waits and every task those wait on, and nothing else.
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/board_tasks.hpp"
#include "store/task_views.hpp"

#include "board_requests_fixture.hpp"
#include "base/log.hpp"
#include "model/categories.hpp"
#include "model/normalize.hpp"

#include <random>
#include <set>

namespace velka::testing {
namespace task_views_test {

using namespace board_api;

// A fixed clock, so the default recurrence of a task without one is the same both ways but
// for its random schedule id.
class FixedClock : public Clock {
public:
    Instant now() const override { return parseIso("2026-03-10T09:00:00Z").value(); }
};

// The task as the outward form read by the lenient reader gives it.
Task throughJson(Store& store, std::string_view id, std::string_view fallbackCategory, const Clock& clock) {
    const auto lists = BoardLists::of({Category{std::string(fallbackCategory), "First"}}, {});
    auto stored = loadTask(store, id);
    EXPECT_TRUE(stored) << id;
    return toTask(lists, stored ? stored->outwardJson(taskSecretNames(store, id)) : Json::object(), clock);
}

// Where the tasks the scheduler's list must hold stand on the whole board: every task with a
// recurrence or a dependency of its own (without either a task never comes due), and every
// task one of those waits on, in board order.
std::vector<std::size_t> scheduledPositions(const std::vector<TaskRecord>& records, const TaskList& all) {
    const auto own = [&records](std::size_t i) {
        return records[i].recurrence.is_object() || records[i].dependency.is_object();
    };
    std::set<std::string> awaited;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (own(i) && all[i].dependency.afterTaskId) awaited.insert(*all[i].dependency.afterTaskId);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (own(i) || awaited.contains(records[i].id)) positions.push_back(i);
    return positions;
}

// A schedule made where the stored recurrence lists none has a random id; everything else
// must agree.
Task withoutRandomIds(Task task, const TaskRecord& record) {
    const Json* listed = record.recurrence.is_object() ? field(record.recurrence, "schedules") : nullptr;
    if (!listed || !listed->is_array() || listed->empty())
        for (auto& schedule : task.recurrence.schedules) schedule.id.clear();
    return task;
}

SentTask randomTask(std::mt19937& random, int i) {
    auto pick = [&random](std::vector<std::string> from) { return from[random() % from.size()]; };
    const std::vector<Json> recurrences = {
        nullptr,
        Json{{"enabled", true}, {"schedules", {{{"id", "s1"}, {"every", 2}, {"unit", "hours"}}}}},
        Json{{"enabled", true}, {"schedules", {{{"every", "3"}, {"unit", "days"}, {"at", "9:30"}, {"until", "17:00"}}}}},
        Json{{"every", 20}, {"unit", "minutes"}},
        Json{{"enabled", "yes"}, {"jitterMinutes", -45}, {"graceMinutes", 90}},
        Json::array({1, 2}),
        "weekly",
    };
    const std::vector<Json> dependencies = {nullptr, Json{{"afterTaskId", "t101"}},
                                            Json{{"afterTaskId", 5}, {"requiresColumnId", "review"}}, Json::object()};
    SentTask sent;
    TaskRecord& task = sent.task;
    task.id = "t" + std::to_string(101 + i);
    task.number = pick({"TASK-" + std::to_string(101 + i), "", "T7"});
    task.categoryId = pick({"work", "", "personal"});
    task.title = pick({"Pay the invoice", "", "Ünïcode title"});
    task.body = pick({"", "Some body"});
    task.implementation = pick({"", "Use the API"});
    task.acceptance = pick({"", "It is paid"});
    task.testingRequired = random() % 2 == 0;
    task.error = pick({"", "it failed"});
    if (random() % 2) task.botId = pick({"devin", ""});
    task.columnId = pick({"todo", "done", ""});
    if (random() % 3 == 0) sent.secrets = {{"A", "value-a"}, {"B", std::nullopt}};
    if (random() % 2)
        task.comments = {StoredComment{.id = "c1", .author = "Ada", .authorType = pick({"user", "bot", "robot"}),
                                       .text = "Due Friday", .at = "2026-01-05T09:00:00.000Z"}};
    task.recurrence = recurrences[random() % recurrences.size()];
    task.dependency = dependencies[random() % dependencies.size()];
    if (random() % 2) task.lastRunAt = pick({"2026-03-10T08:00:00.000Z", ""});
    if (random() % 2) task.watch = pick({"", "w1"});
    if (random() % 2) task.model = pick({"", "opus"});
    if (random() % 2) task.machineId = pick({"", "laptop"});
    return sent;
}

class TaskViewsTest : public BoardRequestsTest {
protected:
    // Tasks that share a number are warned about at each write; the warnings are not tested here.
    void SetUp() override {
        BoardRequestsTest::SetUp();
        _oldWarn = setWarnSink([](std::string_view) {});
    }
    void TearDown() override {
        setWarnSink(_oldWarn);
        BoardRequestsTest::TearDown();
    }
    FixedClock clock;

private:
    LineSink _oldWarn;
};

// Random tasks, changed, removed and added one at a time and read between the changes:
// every task the board hands out is the one the outward form gives, and a list read before
// a change keeps what it held.
TEST_F(TaskViewsTest, EveryTaskIsWhatItsOutwardFormReadsAs) {
    openVault();
    std::mt19937 random(50);
    std::vector<SentTask> tasks;
    for (int i = 0; i < 40; ++i) tasks.push_back(randomTask(random, i));
    saveTasks(*store, tasks);

    for (int step = 0; step < 120; ++step) {
        const std::string fallback = step % 30 < 15 ? "work" : "personal";
        const TaskList before = taskList(*store, fallback, clock);
        const std::vector<Task> held = before.copies();
        const int which = static_cast<int>(random() % 45);
        switch (random() % 4) {
            case 0: createTask(*store, randomTask(random, which)); break;
            case 1: removeTask(*store, "t" + std::to_string(101 + which)); break;
            case 2: patchTask(*store, "t" + std::to_string(101 + which), Json{{"title", "step " + std::to_string(step)}}); break;
            case 3: patchTask(*store, "t" + std::to_string(101 + which), Json{{"secrets", {{"A", step % 2 ? "v" : ""}}}}); break;
        }
        EXPECT_EQ(before.copies(), held) << "a list read before step " << step << " changed";

        const std::vector<TaskRecord>& records = board_api::detail::_config(*store).tasks;
        const TaskList list = taskList(*store, fallback, clock);
        ASSERT_EQ(list.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Task expected = withoutRandomIds(throughJson(*store, records[i].id, fallback, clock), records[i]);
            ASSERT_EQ(withoutRandomIds(list[i], records[i]), expected) << records[i].id << " after step " << step;
            ASSERT_EQ(withoutRandomIds(*taskView(*store, records[i].id, fallback, clock), records[i]), expected);
        }
        const TaskList scheduled = scheduledTaskList(*store, fallback, clock);
        const std::vector<std::size_t> positions = scheduledPositions(records, list);
        ASSERT_EQ(scheduled.size(), positions.size()) << "after step " << step;
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const std::size_t i = positions[k];
            ASSERT_EQ(withoutRandomIds(scheduled[k], records[i]), withoutRandomIds(list[i], records[i]))
                << records[i].id << " after step " << step;
        }
        // Read again with nothing changed in between: the same tasks.
        const TaskList again = scheduledTaskList(*store, fallback, clock);
        ASSERT_EQ(again.size(), scheduled.size());
        for (std::size_t k = 0; k < again.size(); ++k)
            EXPECT_EQ(withoutRandomIds(again[k], records[positions[k]]),
                      withoutRandomIds(scheduled[k], records[positions[k]]));
        const TaskList todo = taskListWhere(*store, [](const TaskRecord& r) { return r.columnId == "todo"; }, fallback, clock);
        std::vector<Task> expectedTodo;
        for (const auto& task : list)
            if (task.columnId == "todo") expectedTodo.push_back(task);
        ASSERT_EQ(todo.size(), expectedTodo.size());
        for (std::size_t i = 0; i < todo.size(); ++i) EXPECT_EQ(todo[i].id, expectedTodo[i].id);
    }
}

// What the vault can give decides a task's secret names: a locked vault lists none, lent
// values list theirs, and the board's tasks follow each change, the ones kept for the
// scheduler (a recurring task) as well as the ones made at each read.
TEST_F(TaskViewsTest, SecretNamesFollowTheVault) {
    openVault();
    createTask(*store, SentTask{.task = {.id = "t101", .number = "TASK-101", .categoryId = "work", .columnId = "todo"}, .secrets = {{"A", "value-a"}, {"B", "value-b"}}});
    createTask(*store, SentTask{.task = {.id = "t102", .number = "TASK-102", .categoryId = "work", .columnId = "todo", .recurrence = Json{{"enabled", true}, {"every", 5}, {"unit", "minutes"}}}, .secrets = {{"A", "value-a"}, {"B", "value-b"}}});
    using Names = std::vector<std::string>;
    auto names = [this] {
        const TaskList all = taskList(*store, "work", clock);
        const TaskList scheduled = scheduledTaskList(*store, "work", clock);
        EXPECT_EQ(scheduled.size(), 1u);
        return std::vector<Names>{all[0].secretNames, all[1].secretNames,
                                  scheduled.empty() ? Names{"none"} : scheduled[0].secretNames,
                                  taskView(*store, "t102", "work", clock)->secretNames};
    };
    EXPECT_EQ(names(), std::vector<Names>(4, Names{"A", "B"}));
    store->vault().clearSession();
    EXPECT_EQ(names(), std::vector<Names>(4, Names{}));
    store->vault().lend({{"task.t101.B", "lent"}, {"task.t102.B", "lent"}});
    EXPECT_EQ(names(), std::vector<Names>(4, Names{"B"}));
    store->vault().giveBack();
    EXPECT_EQ(names(), std::vector<Names>(4, Names{}));
}

}  // namespace task_views_test
}  // namespace velka::testing
