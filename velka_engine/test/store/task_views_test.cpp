// The board's tasks as the board model's records, kept beside the stored ones: each is what
// the lenient task reader makes of the task's outward form, however the tasks, the board's
// first category and the vault changed since they were first read.
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/board_tasks.hpp"
#include "store/task_views.hpp"

#include "board_requests_fixture.hpp"
#include "base/log.hpp"
#include "model/categories.hpp"
#include "model/normalize.hpp"

#include <random>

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
Task throughJson(std::string_view id, std::string_view fallbackCategory, const Clock& clock) {
    setCategories({Category{std::string(fallbackCategory), "First"}});
    auto stored = loadTask(id);
    EXPECT_TRUE(stored) << id;
    Task task = toTask(stored ? stored->toJson() : Json::object(), clock);
    setCategories({});
    return task;
}

// A schedule made where the stored recurrence lists none has a random id; everything else
// must agree.
Task withoutRandomIds(Task task, const TaskRecord& record) {
    const Json* listed = record.recurrence.is_object() ? field(record.recurrence, "schedules") : nullptr;
    if (!listed || !listed->is_array() || listed->empty())
        for (auto& schedule : task.recurrence.schedules) schedule.id.clear();
    return task;
}

TaskUpdate randomTask(std::mt19937& random, int i) {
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
    TaskUpdate task;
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
    if (random() % 3 == 0) task.secrets = {{"A", "value-a"}, {"B", std::nullopt}};
    if (random() % 2)
        task.comments = {StoredComment{.id = "c1", .author = "Ada", .authorType = pick({"user", "bot", "robot"}),
                                       .text = "Due Friday", .at = "2026-01-05T09:00:00.000Z"}};
    task.recurrence = recurrences[random() % recurrences.size()];
    task.dependency = dependencies[random() % dependencies.size()];
    if (random() % 2) task.lastRunAt = pick({"2026-03-10T08:00:00.000Z", ""});
    if (random() % 2) task.watch = pick({"", "w1"});
    if (random() % 2) task.model = pick({"", "opus"});
    if (random() % 2) task.machineId = pick({"", "laptop"});
    return task;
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
    std::vector<TaskUpdate> tasks;
    for (int i = 0; i < 40; ++i) tasks.push_back(randomTask(random, i));
    saveTasks(tasks);

    for (int step = 0; step < 120; ++step) {
        const std::string fallback = step % 30 < 15 ? "work" : "personal";
        const TaskList before = taskList(fallback, clock);
        const std::vector<Task> held = before.copies();
        const int which = static_cast<int>(random() % 45);
        switch (random() % 4) {
            case 0: createTask(randomTask(random, which)); break;
            case 1: removeTask("t" + std::to_string(101 + which)); break;
            case 2: patchTask("t" + std::to_string(101 + which), Json{{"title", "step " + std::to_string(step)}}); break;
            case 3: patchTask("t" + std::to_string(101 + which), Json{{"secrets", {{"A", step % 2 ? "v" : ""}}}}); break;
        }
        EXPECT_EQ(before.copies(), held) << "a list read before step " << step << " changed";

        const std::vector<TaskRecord>& records = board_api::detail::_config().tasks;
        const TaskList list = taskList(fallback, clock);
        ASSERT_EQ(list.size(), records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Task expected = withoutRandomIds(throughJson(records[i].id, fallback, clock), records[i]);
            ASSERT_EQ(withoutRandomIds(list[i], records[i]), expected) << records[i].id << " after step " << step;
            ASSERT_EQ(withoutRandomIds(*taskView(records[i].id, fallback, clock), records[i]), expected);
        }
    }
}

// What the vault can give decides a task's secret names: a locked vault lists none, lent
// values list theirs, and the board's tasks follow each change.
TEST_F(TaskViewsTest, SecretNamesFollowTheVault) {
    openVault();
    createTask(TaskUpdate{.id = "t101", .number = "TASK-101", .categoryId = "work", .columnId = "todo",
                          .secrets = {{"A", "value-a"}, {"B", "value-b"}}});
    auto names = [this] { return taskList("work", clock)[0].secretNames; };
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    vault()._clearSession();
    EXPECT_EQ(names(), std::vector<std::string>{});
    vault().lend({{"task.t101.B", "lent"}});
    EXPECT_EQ(names(), std::vector<std::string>{"B"});
    vault().giveBack();
    EXPECT_EQ(names(), std::vector<std::string>{});
}

}  // namespace task_views_test
}  // namespace velka::testing
