// What the window writes keeps what another client wrote: velka-server holds a board, the
// window's view of it lags (its tasks not loaded yet, or the board's change events held back
// from it), and another client changes the board between the window's read and its write. A
// new task never takes the place of one on the board, a drop, an archive or a dialog's save
// sends only what it changes, and comments change the board's own list.
#include "flows/board_flows.hpp"
#include "openers/openers.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "dialogs/dialog_layer.hpp"
#include "dialogs/task_dialog.hpp"
#include "model/normalize.hpp"

#include "stale_window.hpp"

#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace writes_keep_others_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::AnotherClient;
using velka::testing::EngineBoard;
using velka::testing::FlowsWorld;
using velka::testing::ForwardingClient;
using velka::testing::StaleView;
using velka::testing::failureText;
using velka::testing::kDeadlineMs;
using velka::testing::outcomeOf;
using velka::testing::staleThrough;

// A task that sits in a column some bot starts in is run by the engine, unless it carries an
// error: these tests look at what the board keeps, not at a run.
constexpr const char* kHeldBack = "Held back from the run loop.";

Comment commentOf(const std::string& id, const std::string& author, const std::string& text) {
    return Comment{.id = id, .author = author, .authorType = AuthorType::bot, .text = text, .at = "2026-03-02T09:00:00.000"};
}

Task heldTask(int number, const std::string& title, const std::string& column = "backlog") {
    Task task;
    task.id = "t" + std::to_string(number);
    task.number = "TASK-" + std::to_string(number);
    task.title = title;
    task.categoryId = "work";
    task.body = "Filed before the window opened.";
    task.error = kHeldBack;
    task.columnId = column;
    task.recurrence = defaultRecurrence();
    task.comments = {commentOf("c1", "Ada", "Started")};
    return task;
}

// The board as it stands, read by the other client.
std::vector<Task> boardTasks(AnotherClient& other) {
    const auto loaded = outcomeOf(other.api().tasks().load());
    EXPECT_TRUE(loaded.value) << loaded.failure;
    return loaded.value.value_or(std::vector<Task>{});
}

std::optional<Task> onBoard(AnotherClient& other, const std::string& id) {
    for (const auto& task : boardTasks(other))
        if (task.id == id) return task;
    return std::nullopt;
}

std::optional<Task> titled(AnotherClient& other, const std::string& title) {
    for (const auto& task : boardTasks(other))
        if (task.title == title) return task;
    return std::nullopt;
}

std::vector<std::string> commentIds(const Task& task) {
    std::vector<std::string> ids;
    for (const auto& comment : task.comments) ids.push_back(comment.id);
    return ids;
}

// The other client files the task, waiting for the board's answer.
void file(AnotherClient& other, const Task& task) {
    ASSERT_EQ(failureText(other.api().tasks().create(storedTask(task)).then([](Json) {})), "");
}

// A bot writes a comment and a new body while the window does not see it, as the engine's run
// loop does: the whole list of comments it holds, with its own at the end.
void botWrites(AnotherClient& other, const std::string& taskId, const std::string& commentId) {
    const auto now = onBoard(other, taskId);
    ASSERT_TRUE(now);
    auto comments = now->comments;
    comments.push_back(commentOf(commentId, "Ada", "Found the cause"));
    Json list = Json::array();
    for (const auto& comment : comments)
        list.push_back(Json{{"id", comment.id}, {"author", comment.author}, {"authorType", "bot"}, {"text", comment.text}, {"at", comment.at}});
    ASSERT_EQ(failureText(other.api().tasks().patch(taskId, Json{{"body", "Rewritten by Ada."}, {"comments", list}}).then([](Json) {})),
              "");
}

// A shown window with the dialog layer, which waits for the task dialog on top.
struct Window {
    QWidget widget;
    Window() {
        widget.resize(1100, 800);
        DialogLayer::install(&widget);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    TaskDialog* dialog() {
        TaskDialog* found = nullptr;
        QTest::qWaitFor(
            [&] {
                auto* route = DialogLayer::of(&widget).top();
                found = route ? TaskDialog::in(route->card()) : nullptr;
                return found != nullptr;
            },
            kDeadlineMs);
        return found;
    }
};

TEST(WritesKeepOthers, ANewTaskFiledBeforeTheTasksLoadedNeverTakesThePlaceOfTask101) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AnotherClient other(engine.port());
    file(other, heldTask(101, "Renew the domain"));

    auto view = std::make_shared<StaleView>();
    view->holdNextLoad = true;
    FlowsWorld world(engine, std::string("studio"), staleThrough(view));
    ASSERT_TRUE(world.waitFor([&] { return view->held == 1 && world.scope.read(botsProvider).hasValue(); })) << engine.errors();
    ASSERT_FALSE(world.scope.read(tasksProvider).hasValue());

    world.flows->createTask(TaskDraft{.title = "Water the plants", .columnId = "backlog", .comments = {"Twice a week"}});
    std::optional<Task> filed;
    ASSERT_TRUE(world.waitFor([&] { return (filed = titled(other, "Water the plants")).has_value(); })) << engine.errors();
    EXPECT_EQ(filed->number, "TASK-102");
    const auto kept = onBoard(other, "t101");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->title, "Renew the domain");
    EXPECT_EQ(kept->body, "Filed before the window opened.");
    EXPECT_EQ(commentIds(*kept), std::vector<std::string>{"c1"});
    EXPECT_EQ(engine.taskFile("101").value("title", ""), "Renew the domain");

    // Once its tasks load, the window shows both.
    view->answerHeld();
    ASSERT_TRUE(world.waitFor([&] { return world.shown("t101") && world.shown("t102"); }));
    EXPECT_EQ(world.shown("t102")->title, "Water the plants");
}

TEST(WritesKeepOthers, ATaskAnotherClientFiledWhileTheDialogWasOpenIsNotReplaced) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AnotherClient other(engine.port());
    for (int number = 101; number <= 105; ++number) file(other, heldTask(number, "Task " + std::to_string(number)));
    auto view = std::make_shared<StaleView>();
    FlowsWorld world(engine, std::string("studio"), staleThrough(view));
    ASSERT_TRUE(world.waitFor([&] { return world.loaded() && world.shown("t105"); })) << engine.errors();
    world.scope.notifier(currentBoardProvider).show("work");

    Window window;
    auto done = world.scope.read(openersProvider)->newTask(&window.widget);
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    // The window has not heard of the task the other client files now.
    view->deaf = true;
    file(other, heldTask(106, "Filed by the chief of staff"));
    QTest::keyClicks(dialog->titleField(), "Order the parts");
    dialog->save();
    ASSERT_EQ(failureText(done), "");

    std::optional<Task> filed;
    ASSERT_TRUE(world.waitFor([&] { return (filed = titled(other, "Order the parts")).has_value(); })) << engine.errors();
    EXPECT_EQ(filed->number, "TASK-107");
    const auto kept = onBoard(other, "t106");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->title, "Filed by the chief of staff");
    EXPECT_EQ(commentIds(*kept), std::vector<std::string>{"c1"});
}

// Another client files a task under the very number the window's create carries, after the
// window read the board and before its create arrives.
class FilingFirstClient final : public ForwardingClient {
public:
    using ForwardingClient::ForwardingClient;
    boost::asio::awaitable<Json> invoke(std::string op, Json args) override {
        if (op == "tasks:create" && !_filed) {
            _filed = true;
            Json theirs = args.at(0);
            theirs["title"] = "Filed a moment earlier";
            theirs["comments"] = Json::array();
            std::string create = op;
            Json filing = Json::array({std::move(theirs)});
            co_await _inner->invoke(std::move(create), std::move(filing));
        }
        co_return co_await _inner->invoke(std::move(op), std::move(args));
    }

private:
    bool _filed = false;
};

TEST(WritesKeepOthers, ANumberGivenBetweenTheReadAndTheCreateIsPassedOver) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AnotherClient other(engine.port());
    file(other, heldTask(101, "Renew the domain"));
    FlowsWorld world(engine, std::string("studio"),
                     [](std::unique_ptr<BoardClient> inner, boost::asio::any_io_executor) -> std::unique_ptr<BoardClient> {
                         return std::make_unique<FilingFirstClient>(std::move(inner));
                     });
    ASSERT_TRUE(world.waitFor([&] { return world.loaded() && world.shown("t101"); })) << engine.errors();

    const Task given = world.flows->createTask(TaskDraft{.title = "Water the plants", .columnId = "backlog"});
    EXPECT_EQ(given.number, "TASK-102");
    std::optional<Task> filed;
    ASSERT_TRUE(world.waitFor([&] { return (filed = titled(other, "Water the plants")).has_value(); })) << engine.errors();
    EXPECT_EQ(filed->number, "TASK-103");
    ASSERT_TRUE(onBoard(other, "t102"));
    EXPECT_EQ(onBoard(other, "t102")->title, "Filed a moment earlier");
    int ours = 0;
    for (const auto& request : world.sent->named("tasks:create"))
        if (request.args.at(0).value("title", "") == "Water the plants") ++ours;
    EXPECT_EQ(ours, 2);
    // The number moved on to is among those handed out until the board shows it.
    EXPECT_TRUE(world.flows->issued().count(103));
}

// The task as the window's list shows it; an empty task when it does not.
Task shownIn(const BoardFlows& flows, const std::string& id) {
    for (const auto& task : flows.tasks())
        if (task.id == id) return task;
    return Task{};
}

TEST(WritesKeepOthers, ADropAnArchiveAndAColumnRemovedSendOnlyTheColumnAndKeepWhatABotWrote) {
    struct Case {
        const char* what;
        std::function<QFuture<void>(BoardFlows&)> write;
        std::string column;
    };
    const std::vector<Case> cases = {
        {"a card dropped on Done", [](BoardFlows& flows) { return flows.moveTask("t101", "done"); }, "done"},
        {"a task archived", [](BoardFlows& flows) { return flows.archiveTask(shownIn(flows, "t101")); }, "archive"},
        {"the column it stands in removed",
         [](BoardFlows& flows) {
             std::vector<Column> kept;
             for (const auto& column : flows.columns())
                 if (column.id != "backlog") kept.push_back(column);
             return flows.saveColumns(kept, std::string("work"));
         },
         "todo"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EngineBoard engine;
        ASSERT_FALSE(engine.port().empty()) << engine.errors();
        AnotherClient other(engine.port());
        file(other, heldTask(101, "Fix the gate"));
        auto view = std::make_shared<StaleView>();
        FlowsWorld world(engine, std::string("studio"), staleThrough(view));
        ASSERT_TRUE(world.waitFor([&] { return world.loaded() && world.shown("t101"); })) << engine.errors();
        world.scope.notifier(currentBoardProvider).show("work");
        ASSERT_TRUE(world.waitFor([&] { return !world.flows->columns().empty(); }));

        view->deaf = true;
        botWrites(other, "t101", "c2");
        ASSERT_EQ(failureText(row.write(*world.flows)), "");

        const auto now = onBoard(other, "t101");
        ASSERT_TRUE(now);
        EXPECT_EQ(now->columnId, row.column);
        EXPECT_EQ(now->body, "Rewritten by Ada.");
        EXPECT_EQ(commentIds(*now), (std::vector<std::string>{"c1", "c2"}));
        EXPECT_EQ(now->error, kHeldBack);
    }
}

TEST(WritesKeepOthers, ACommentAddedEditedOrRemovedKeepsAnotherClientsComment) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AnotherClient other(engine.port());
    file(other, heldTask(101, "Fix the gate"));
    auto view = std::make_shared<StaleView>();
    FlowsWorld world(engine, std::string("studio"), staleThrough(view));
    ASSERT_TRUE(world.waitFor([&] { return world.loaded() && world.shown("t101"); })) << engine.errors();

    view->deaf = true;
    botWrites(other, "t101", "c2");
    ASSERT_EQ(failureText(world.flows->addComment("t101", "Oiled the hinge")), "");
    auto now = onBoard(other, "t101");
    ASSERT_TRUE(now);
    ASSERT_EQ(now->comments.size(), 3u);
    EXPECT_EQ(now->comments[1].id, "c2");
    EXPECT_EQ(now->comments[2].text, "Oiled the hinge");
    EXPECT_EQ(now->comments[2].author, world.flows->userName());
    EXPECT_EQ(now->body, "Rewritten by Ada.");

    botWrites(other, "t101", "c3");
    ASSERT_EQ(failureText(world.flows->editComment("t101", "c1", "Started on Monday")), "");
    ASSERT_EQ(failureText(world.flows->removeComment("t101", now->comments[2].id)), "");
    now = onBoard(other, "t101");
    ASSERT_TRUE(now);
    EXPECT_EQ(commentIds(*now), (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_EQ(now->comments[0].text, "Started on Monday");
}

TEST(WritesKeepOthers, ATaskSavedFromItsDialogSendsWhatThePersonChangedAndKeepsWhatABotWrote) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AnotherClient other(engine.port());
    file(other, heldTask(101, "Fix the gate"));
    auto view = std::make_shared<StaleView>();
    FlowsWorld world(engine, std::string("studio"), staleThrough(view));
    ASSERT_TRUE(world.waitFor([&] { return world.loaded() && world.shown("t101"); })) << engine.errors();

    Window window;
    world.sent->clear();
    auto done = world.scope.read(openersProvider)->openTask(&window.widget, std::string("t101"));
    auto* dialog = window.dialog();
    ASSERT_TRUE(dialog);
    view->deaf = true;
    botWrites(other, "t101", "c2");
    dialog->titleField()->setText("Fix the garden gate");
    Q_EMIT dialog->titleField()->textEdited("Fix the garden gate");
    dialog->save();
    ASSERT_EQ(failureText(done), "");

    const auto patches = world.sent->named("tasks:patch");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].args, Json::array({"t101", Json{{"title", "Fix the garden gate"}}}));
    const auto now = onBoard(other, "t101");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->title, "Fix the garden gate");
    EXPECT_EQ(now->body, "Rewritten by Ada.");
    EXPECT_EQ(commentIds(*now), (std::vector<std::string>{"c1", "c2"}));
}

// The board's bot as the other client reads it.
std::optional<Bot> botOnBoard(AnotherClient& other, const std::string& id) {
    const auto loaded = outcomeOf(other.api().bots().load());
    EXPECT_TRUE(loaded.value) << loaded.failure;
    for (const auto& bot : loaded.value.value_or(std::vector<Bot>{}))
        if (bot.id == id) return bot;
    return std::nullopt;
}

TEST(WritesKeepOthers, ABotSavedFromTheWindowSendsWhatThePersonChangedAndKeepsWhatAnotherClientWrote) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    AnotherClient other(engine.port());
    auto view = std::make_shared<StaleView>();
    FlowsWorld world(engine, std::string("studio"), staleThrough(view));
    ASSERT_TRUE(world.waitFor([&] { return world.loaded() && !world.flows->bots().empty(); })) << engine.errors();
    std::optional<Bot> held;
    for (const auto& bot : world.flows->bots())
        if (bot.id != "velka") held = bot;
    ASSERT_TRUE(held) << "the board starts with a bot besides the chief of staff";

    // While the window does not see it, another window writes the bot's brief and its run
    // starts.
    view->deaf = true;
    ASSERT_EQ(failureText(other.api()
                              .call("bots:patch", Json::array({held->id, Json{{"brief", "Written elsewhere."}, {"state", "working"}}}))
                              .then([](Json) {})),
              "");
    // The person renames the bot and clears its model in the window's copy.
    Bot renamed = *held;
    renamed.name = "Renamed here";
    renamed.model.clear();
    ASSERT_EQ(failureText(world.flows->saveBot(renamed)), "");

    const auto now = botOnBoard(other, held->id);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->name, "Renamed here");
    EXPECT_EQ(now->model, "");
    EXPECT_EQ(now->brief, "Written elsewhere.");
    EXPECT_EQ(now->state, BotState::working);
    EXPECT_EQ(now->role, held->role);
}

}  // namespace writes_keep_others_engine_test
