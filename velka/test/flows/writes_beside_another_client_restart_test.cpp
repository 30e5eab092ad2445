// The window's task flows and another client change the same tasks in a random but fixed
// order, the window's view of the board now current, now lagging behind it: after every step
// the board holds every change either side was answered, and so it does after velka-server
// starts again on the same data folder.
#include "flows/board_flows.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "model/columns.hpp"
#include "model/normalize.hpp"

#include "stale_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace writes_beside_another_client_restart_test {

using namespace velka;
using namespace velka::app;
using velka::testing::AnotherClient;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::StaleView;
using velka::testing::failureText;
using velka::testing::outcomeOf;
using velka::testing::staleThrough;

// What the board must hold of one task: every answered change of either side.
struct Expected {
    std::string title;
    std::string body;
    std::string columnId;
    // Each comment's id and text, in the board's order.
    std::vector<std::pair<std::string, std::string>> comments;
    bool operator==(const Expected&) const = default;
};

Expected expectedOf(const Task& task) {
    Expected out{.title = task.title, .body = task.body, .columnId = task.columnId};
    for (const auto& comment : task.comments) out.comments.emplace_back(comment.id, comment.text);
    return out;
}

std::string describe(const Expected& task) {
    std::string text = "\"" + task.title + "\" / \"" + task.body + "\" in " + task.columnId + " with";
    for (const auto& [id, comment] : task.comments) text += " " + id + "=\"" + comment + "\"";
    return text;
}

// The first difference between the board as it stands and what it must hold; empty when none.
std::string differenceFrom(AnotherClient& other, const std::map<std::string, Expected>& expected) {
    const auto loaded = outcomeOf(other.api().tasks().load());
    if (!loaded.value) return "the board was not read: " + loaded.failure;
    std::map<std::string, Expected> held;
    for (const auto& task : *loaded.value) held[task.id] = expectedOf(task);
    for (const auto& [id, task] : expected) {
        auto found = held.find(id);
        if (found == held.end()) return "the board lost " + id;
        if (found->second != task) return id + " is " + describe(found->second) + ", not " + describe(task);
    }
    for (const auto& [id, task] : held)
        if (!expected.count(id)) return "the board holds " + id + ", which nobody filed";
    return "";
}

// Picks among what there is, the same way on every run.
class Picks {
public:
    explicit Picks(unsigned seed) : _random(seed) {}
    std::size_t below(std::size_t count) { return count ? _random() % count : 0; }
    bool chance(unsigned percent) { return _random() % 100 < percent; }
    template <typename T>
    const T& among(const std::vector<T>& items) { return items[below(items.size())]; }

private:
    std::mt19937 _random;
};

// Columns where nothing runs: none a bot of this machine's engine starts in ("todo", the
// chief's) or that the engine counts as working ("progress").
const std::vector<std::string> kResting = {"backlog", "review", "done"};

const std::vector<std::string> kTexts = {"Call the plumber", "  padded  ", "Ünïcode — ✓", "line one\nline two", "x"};

// The next number on the board as another client counts it: one more than the highest.
int nextNumberOn(AnotherClient& other) {
    int highest = 100;
    const auto loaded = outcomeOf(other.api().tasks().load());
    for (const auto& task : loaded.value.value_or(std::vector<Task>{}))
        if (auto digits = taskDigits(task.number)) highest = std::max<int>(highest, int(*digits));
    return highest + 1;
}

Json commentJson(const std::string& id, const std::string& text) {
    return Json{{"id", id}, {"author", "Ada"}, {"authorType", "bot"}, {"text", text}, {"at", "2026-03-02T09:00:00.000"}};
}

TEST(WritesBesideAnotherClient, EveryAnsweredChangeOfEitherSideStaysAndReadsBackAfterARestart) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    auto view = std::make_shared<StaleView>();
    auto world = std::make_unique<FlowsWorld>(engine, std::string("studio"), staleThrough(view));
    auto other = std::make_unique<AnotherClient>(engine.port());
    ASSERT_TRUE(world->waitFor([&] { return world->loaded(); })) << engine.errors();
    // The board's own team is moved to the machine "studio", which the engine never sees, so
    // it holds the tasks such a bot takes instead of running them.
    auto team = world->flows->bots();
    for (auto& bot : team)
        if (bot.id != "velka") bot = bot.copyWith({.machineId = "studio"});
    ASSERT_EQ(failureText(world->flows->saveBots(team)), "");

    std::map<std::string, Expected> expected;
    auto reopen = [&] {
        world = std::make_unique<FlowsWorld>(engine, std::string("studio"), staleThrough(view));
        other = std::make_unique<AnotherClient>(engine.port());
        return world->waitFor([&] { return world->loaded(); });
    };
    auto restart = [&] {
        view->deaf = false;
        world.reset();
        other.reset();
        engine.restart();
        return !engine.port().empty() && reopen();
    };

    Picks pick(100);
    int comments = 0;
    for (int step = 0; step < 150; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (step == 50 || step == 100) {
            ASSERT_TRUE(restart()) << engine.errors();
            ASSERT_EQ(differenceFrom(*other, expected), "") << "after the restart";
        }
        // Now and then the window stops hearing the board, or hears it again.
        if (pick.chance(25)) view->deaf = !view->deaf;
        auto& flows = *world->flows;
        const auto shown = flows.tasks();
        std::vector<std::string> ids;
        for (const auto& [id, task] : expected) ids.push_back(id);
        auto exists = [&](const std::string& id) { return expected.count(id) > 0; };
        std::string failure;

        switch (pick.below(12)) {
            case 0:
            case 1: {
                TaskDraft draft{.title = "Filed in the window at step " + std::to_string(step),
                                .columnId = pick.among(kResting),
                                .categoryId = "work",
                                .body = pick.among(kTexts)};
                for (std::size_t i = pick.below(3); i > 0; --i) draft.comments.push_back(pick.among(kTexts));
                const auto filed = outcomeOf(flows.createTaskAnswered(draft).second);
                ASSERT_TRUE(filed.value) << filed.failure;
                ASSERT_FALSE(exists(filed.value->id)) << "filed over " << filed.value->id;
                expected[filed.value->id] = expectedOf(*filed.value);
                break;
            }
            case 2: {
                if (shown.empty()) break;
                const Task& task = pick.among(shown);
                std::vector<std::string> columns = kResting;
                columns.push_back("archive");
                const std::string column = pick.among(columns);
                failure = failureText(flows.moveTask(task.id, column));
                if (failure.empty() && exists(task.id) && task.columnId != column) expected[task.id].columnId = column;
                break;
            }
            case 3: {
                if (shown.empty()) break;
                const Task& task = pick.among(shown);
                const std::string text = pick.among(kTexts);
                failure = failureText(flows.addComment(task.id, text));
                if (!exists(task.id)) {
                    // The board no longer has it: the comment is refused with a sentence.
                    EXPECT_NE(failure, "");
                    failure.clear();
                    break;
                }
                if (failure.empty()) {
                    // The comment's id is the window's own: find it on the board.
                    const auto loaded = outcomeOf(other->api().tasks().load());
                    ASSERT_TRUE(loaded.value);
                    for (const auto& now : *loaded.value)
                        if (now.id == task.id && !now.comments.empty())
                            expected[task.id].comments.emplace_back(now.comments.back().id, text);
                }
                break;
            }
            case 4: {
                if (shown.empty()) break;
                const Task& task = pick.among(shown);
                if (task.comments.empty()) break;
                const std::string commentId = pick.among(task.comments).id;
                // On a task or a comment the board no longer has, nothing changes.
                const auto held = expected.find(task.id);
                if (pick.chance(50)) {
                    const std::string text = "Edited at step " + std::to_string(step);
                    failure = failureText(flows.editComment(task.id, commentId, text));
                    if (failure.empty() && held != expected.end())
                        for (auto& [id, comment] : held->second.comments)
                            if (id == commentId) comment = text;
                } else {
                    failure = failureText(flows.removeComment(task.id, commentId));
                    if (failure.empty() && held != expected.end())
                        std::erase_if(held->second.comments, [&commentId](const auto& comment) { return comment.first == commentId; });
                }
                break;
            }
            case 5: {
                if (shown.empty()) break;
                const Task& task = pick.among(shown);
                failure = failureText(flows.archiveTask(task));
                if (failure.empty() && exists(task.id) && flows.canArchiveTask(task) && task.columnId != "archive")
                    expected[task.id].columnId = "archive";
                break;
            }
            case 6: {
                if (shown.empty()) break;
                // A stop of a task that is not running changes nothing on the board.
                failure = failureText(flows.stopTask(pick.among(shown)));
                break;
            }
            case 7: {
                if (shown.empty()) break;
                // Renamed in its dialog: only the title changed.
                const Task& task = pick.among(shown);
                const std::string title = "Renamed in the window at step " + std::to_string(step);
                failure = failureText(flows.saveTaskChanges(task, task.copyWith({.title = title})));
                if (failure.empty() && exists(task.id)) expected[task.id].title = title;
                break;
            }
            case 8: {
                const int number = nextNumberOn(*other);
                Task task;
                task.id = "t" + std::to_string(number);
                task.number = "TASK-" + std::to_string(number);
                task.title = "Filed by the other client at step " + std::to_string(step);
                task.categoryId = "work";
                task.body = pick.among(kTexts);
                task.columnId = pick.among(kResting);
                task.recurrence = defaultRecurrence();
                failure = failureText(other->api().tasks().create(storedTask(task)).then([](Json) {}));
                if (failure.empty()) expected[task.id] = expectedOf(task);
                break;
            }
            case 9: {
                if (ids.empty()) break;
                const std::string& id = pick.among(ids);
                Json changes = Json::object();
                if (pick.chance(50)) changes["title"] = "Retitled by the other client at step " + std::to_string(step);
                if (pick.chance(50)) changes["body"] = pick.among(kTexts);
                if (pick.chance(40)) changes["columnId"] = pick.among(kResting);
                failure = failureText(other->api().tasks().patch(id, changes).then([](Json) {}));
                if (!failure.empty()) break;
                if (changes.contains("title")) expected[id].title = changes["title"];
                if (changes.contains("body")) expected[id].body = changes["body"];
                if (changes.contains("columnId")) expected[id].columnId = changes["columnId"];
                break;
            }
            case 10: {
                if (ids.empty()) break;
                // A bot's comment: the whole list it reads now, with its own at the end.
                const std::string& id = pick.among(ids);
                const auto loaded = outcomeOf(other->api().tasks().load());
                ASSERT_TRUE(loaded.value);
                Json list = Json::array();
                for (const auto& task : *loaded.value)
                    if (task.id == id)
                        for (const auto& comment : task.comments) list.push_back(commentJson(comment.id, comment.text));
                const std::string commentId = "b" + std::to_string(++comments);
                const std::string text = pick.among(kTexts);
                list.push_back(commentJson(commentId, text));
                failure = failureText(other->api().tasks().patch(id, Json{{"comments", list}}).then([](Json) {}));
                if (failure.empty()) expected[id].comments.emplace_back(commentId, text);
                break;
            }
            case 11: {
                if (ids.empty() || !pick.chance(30)) break;
                const std::string& id = pick.among(ids);
                failure = failureText(other->api().tasks().remove(id).then([](Json) {}));
                if (failure.empty()) expected.erase(id);
                break;
            }
        }
        ASSERT_EQ(failure, "") << engine.errors();
        ASSERT_EQ(differenceFrom(*other, expected), "");
    }
    ASSERT_TRUE(restart()) << engine.errors();
    EXPECT_EQ(differenceFrom(*other, expected), "") << "after the last restart";
    EXPECT_GT(expected.size(), 5u);
}

}  // namespace writes_beside_another_client_restart_test
