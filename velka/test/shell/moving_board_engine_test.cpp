// The views a person is using while the board moves under them, against velka-server: another
// client makes random changes (tasks created, renamed, moved, removed and commented on, a bot's
// state), tasks moved to the chief's column run through the stand-in Claude Code (each run
// starts and ends, and patches its bot's state), while the person holds in turn the chat
// scrolled up with words selected, the task dialog with a comment half typed and a drop-down
// open, the bot dialog with the keys on a drop-down, and the settings' list of tasks with a row
// selected and scrolled. After every change the widget with the keys, the caret and selection,
// the open list, the first message in view, the typed text, the selected row and the list's
// scroll place are what they were.
#include "api/board_api.hpp"
#include "api/talk_ops.hpp"
#include "components/chat_panel.hpp"
#include "components/message_list.hpp"
#include "components/said.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/dialog_layer.hpp"
#include "dialogs/task_dialog.hpp"
#include "fields/fields.hpp"
#include "openers/openers.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "state/chat_state.hpp"

#include "another_client.hpp"
#include "fake_claude_board.hpp"
#include "flows/flows_on_engine.hpp"
#include "flows/settings_on_engine.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace velka::app {
namespace moving_board_engine_test {

using testing::askAsAnotherClient;
using testing::Child;
using testing::fakeClaudeEnvironment;
using testing::FlowsWorld;
using testing::kDeadlineMs;
using testing::outcomeOf;
using testing::portOf;
using testing::pythonSpeaksWebSockets;
using testing::TempFolder;

constexpr unsigned kSeed = 20260317;
constexpr int kChangesEach = 8;

// A text field as the person left it: its text, and where its selection starts and ends.
struct Typed {
    QString text;
    int anchor = -1;
    int position = -1;
    bool operator==(const Typed&) const = default;
};

Typed typedIn(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        const int start = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
        return {line->text(), start, line->hasSelectedText() ? line->selectionEnd() : line->cursorPosition()};
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(field))
        return {text->toPlainText(), text->textCursor().anchor(), text->textCursor().position()};
    if (auto* text = qobject_cast<QTextEdit*>(field))
        return {text->toPlainText(), text->textCursor().anchor(), text->textCursor().position()};
    return {};
}

// The message at the top of the chat's view and how far below the view's top it stands.
struct Reading {
    std::string id;
    int offset = 0;
    bool operator==(const Reading&) const = default;
};

// The model row of the first message at least partly in view, found from the rows' places.
int firstInView(const MessageList& list) {
    const int top = list.scroller()->verticalScrollBar()->value();
    for (int row = list.firstMade(); row < list.firstMade() + list.rowCount(); ++row)
        if (QWidget* made = list.rowWidget(row); made && made->geometry().bottom() >= top) return row;
    return -1;
}

Reading readingIn(const MessageList& list) {
    const int row = firstInView(list);
    if (row < 0) return {};
    QWidget* widget = list.rowWidget(row);
    auto* message = qobject_cast<MessageRow*>(widget);
    return {message ? message->message().id : "line " + std::to_string(row),
            widget->y() - list.scroller()->verticalScrollBar()->value()};
}

// What the person holds: the widget with the keys, the fields with what is typed in them, the
// drop-down whose list is open, and the chat's message read.
struct Held {
    QPointer<QWidget> focus;
    std::vector<std::pair<QPointer<QWidget>, Typed>> fields;
    QPointer<Pick> open;
    Reading reading;
};

// Lets every view finish what a change set going: each turn of a layout asks the one around it
// for another turn, so the requests are handed out until none is left.
void settleViews() {
    for (int turn = 0; turn < 12; ++turn) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
}

Held holdNow(const std::vector<QWidget*>& fields, Pick* open, const MessageList& list) {
    settleViews();
    Held held{QApplication::focusWidget(), {}, open, readingIn(list)};
    for (QWidget* field : fields) held.fields.emplace_back(field, typedIn(field));
    return held;
}

void expectStillHeld(const Held& before, const MessageList& list, const std::string& change) {
    SCOPED_TRACE("after " + change);
    settleViews();
    ASSERT_TRUE(before.focus) << "the widget with the keys was deleted";
    EXPECT_EQ(QApplication::focusWidget(), before.focus.data());
    for (const auto& [field, typed] : before.fields) {
        ASSERT_TRUE(field) << "a field being typed in was deleted";
        const Typed now = typedIn(field);
        EXPECT_EQ(now.text, typed.text);
        EXPECT_EQ(now.anchor, typed.anchor);
        EXPECT_EQ(now.position, typed.position);
    }
    if (before.open) EXPECT_TRUE(before.open->view()->isVisible()) << "the open list closed";
    const Reading now = readingIn(list);
    EXPECT_EQ(now.id, before.reading.id);
    EXPECT_EQ(now.offset, before.reading.offset);
}

// The settings list's cells in their order ("row-<id>"), and the one whose row is selected.
std::vector<std::string> settingsCells(QWidget* settings) {
    std::vector<std::string> names;
    auto* content = settings->findChild<QWidget*>("updateRowsContent");
    if (!content || !content->layout()) return names;
    for (int i = 0; i < content->layout()->count(); ++i)
        if (QWidget* cell = content->layout()->itemAt(i)->widget()) names.push_back(cell->objectName().toStdString());
    return names;
}

std::string selectedCell(QWidget* settings) {
    auto* content = settings->findChild<QWidget*>("updateRowsContent");
    if (!content || !content->layout()) return "";
    for (int i = 0; i < content->layout()->count(); ++i)
        if (QWidget* cell = content->layout()->itemAt(i)->widget())
            if (auto* row = cell->findChild<ListRow*>(); row && row->selected()) return cell->objectName().toStdString();
    return "";
}

std::optional<Task> taskIn(const std::vector<Task>& tasks, const std::string& id) {
    for (const auto& task : tasks)
        if (task.id == id) return task;
    return std::nullopt;
}

// Another client making random changes, each one waited for until the application shows it.
class Mover {
public:
    Mover(std::string port, FlowsWorld& world) : _port(std::move(port)), _world(world) {}

    // Tasks it may change: made by it, or given at the start.
    void own(std::string id) { _owned.push_back(std::move(id)); }
    // The task the person has open: only renamed and commented on.
    std::string held;

    // Makes one change and waits until the application's lists show it; says what it did.
    std::string changeOnce() {
        const auto tasks = _world.flows->tasks();
        // Only tasks at rest are moved, renamed or removed: a running one is the run's.
        std::vector<std::string> resting;
        for (const auto& id : _owned)
            if (auto task = taskIn(tasks, id); task && (task->columnId == "backlog" || task->columnId == "done"))
                resting.push_back(id);
        const int kind = pick(resting.empty() ? 2 : 6);
        if (kind == 0) {
            const std::string id = "t" + std::to_string(_next);
            const std::string column = pick(2) == 0 ? "backlog" : "todo";
            Task task;
            task.id = id;
            task.number = "TASK-" + std::to_string(_next++);
            task.title = "Check the mail " + id;
            task.categoryId = "work";
            task.columnId = column;
            task.testingRequired = false;
            ask("tasks:create", Json::array({task.toJson()}));
            _owned.push_back(id);
            if (column == "todo") ++_runsAsked;
            wait([&] { return taskIn(_world.flows->tasks(), id).has_value(); });
            return "creating " + id + " in " + column;
        }
        if (kind == 1) {
            const std::string state = pick(2) == 0 ? "working" : "idle";
            ask("bots:patch", Json::array({"ada", Json{{"state", state}}}));
            wait([&] {
                for (const auto& bot : _world.flows->bots())
                    if (bot.id == "ada") return bot.state == (state == "working" ? BotState::working : BotState::idle);
                return false;
            });
            return "ada " + state;
        }
        if (kind == 2 || kind == 3) {
            // The held task or a resting one is renamed, or commented on by a bot.
            const std::string id = kind == 2 || resting.empty() ? held : resting[pick(int(resting.size()))];
            auto task = taskIn(tasks, id);
            if (!task) return "nothing";
            if (pick(2) == 0) {
                const std::string title = "Renamed " + std::to_string(_next++);
                ask("tasks:patch", Json::array({id, Json{{"title", title}}}));
                wait([&] { return taskIn(_world.flows->tasks(), id).value_or(Task{}).title == title; });
                return "renaming " + id;
            }
            Json comments = Json::array();
            for (const auto& comment : task->comments) comments.push_back(comment.toJson());
            const std::string commentId = "c" + std::to_string(_next++);
            comments.push_back(Comment{.id = commentId, .author = "Velka", .authorType = AuthorType::bot, .text = "Looked at it.",
                                       .at = "2026-03-17T09:00:00.000Z"}
                                   .toJson());
            ask("tasks:patch", Json::array({id, Json{{"comments", comments}}}));
            wait([&] {
                const auto now = taskIn(_world.flows->tasks(), id);
                return now && std::any_of(now->comments.begin(), now->comments.end(),
                                          [&](const Comment& comment) { return comment.id == commentId; });
            });
            return "commenting on " + id;
        }
        const std::string id = resting[pick(int(resting.size()))];
        if (kind == 4) {
            ask("tasks:remove", Json::array({id}));
            std::erase(_owned, id);
            wait([&] { return !taskIn(_world.flows->tasks(), id); });
            return "removing " + id;
        }
        // Moved: to the chief's column, where it runs, or between the columns at rest.
        const std::string from = taskIn(tasks, id)->columnId;
        const std::string to = pick(2) == 0 ? "todo" : from == "backlog" ? "done" : "backlog";
        ask("tasks:patch", Json::array({id, Json{{"columnId", to}}}));
        if (to == "todo") ++_runsAsked;
        wait([&] {
            const auto now = taskIn(_world.flows->tasks(), id);
            return now && (now->columnId == to || (to == "todo" && now->columnId != from));
        });
        return "moving " + id + " to " + to;
    }

    // How many tasks it put where the chief starts work.
    int runsAsked() const { return _runsAsked; }
    // Every task it owns is at rest: the runs it asked for started and ended.
    bool runsEnded() const {
        const auto tasks = _world.flows->tasks();
        return std::none_of(_owned.begin(), _owned.end(), [&](const std::string& id) {
            const auto task = taskIn(tasks, id);
            return task && (task->columnId == "todo" || task->columnId == "progress");
        });
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(_random); }
    void ask(const std::string& op, Json args) {
        EXPECT_TRUE(askAsAnotherClient(_port, Json::array({Json::array({op, std::move(args)})}))) << op;
    }
    void wait(const std::function<bool()>& shown) {
        EXPECT_TRUE(QTest::qWaitFor(shown, kDeadlineMs)) << "the application never showed the change";
        settleViews();
    }

    std::string _port;
    FlowsWorld& _world;
    std::mt19937 _random{kSeed};
    std::vector<std::string> _owned;
    int _next = 200;
    int _runsAsked = 0;
};

Json chatLine(int i) {
    Json line{{"id", "m" + std::to_string(i)},
              {"at", "2026-03-17T08:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00.000Z"},
              {"author", "Velka"},
              {"authorType", "bot"},
              {"botId", "velka"},
              {"text", "Line " + std::to_string(i) + " of the morning's report, for @Ada and @Velka."}};
    // Some lines open tasks that exist now, some tasks the other client makes later.
    if (i % 3 == 0) line["opens"] = Json{{"kind", "task"}, {"id", "t" + std::to_string(i % 2 == 0 ? 101 + i % 4 : 200 + i % 5)}};
    return line;
}

TEST(ViewsOnAMovingBoard, TheChatAndTheTaskAndBotDialogsKeepThePersonsPlaceWhileAnotherClientChangesTheBoard) {
    if (!pythonSpeaksWebSockets()) GTEST_SKIP() << "Python's websockets package is not installed here.";
    TempFolder folder;
    Child engine(VELKA_SERVER_EXE, {"--data", folder / "board", "--port", "0"}, fakeClaudeEnvironment(folder, "1"));
    const auto port = portOf(engine);
    ASSERT_FALSE(port.empty()) << engine.soFar().err;
    // The settings' account row reads where the window is signed in: the engine's address.
    testing::NamingHost host("ws://127.0.0.1:" + port);
    FlowsWorld world(port);
    testing::provideHost(world, host);
    ASSERT_TRUE(world.waitFor([&] { return world.loaded(); })) << engine.soFar().err;
    world.scope.notifier(currentBoardProvider).show("work");

    // A second bot, and tasks at rest, one of them the one the person will open.
    const auto ada = outcomeOf(world.flows->createBot(BotFields{.name = "Ada",
                                                                 .role = "Developer",
                                                                 .categoryId = "work",
                                                                 .avatar = "red",
                                                                 .runner = Runner::cli,
                                                                 .cli = "claude-code",
                                                                 .startColumnId = "review",
                                                                 .doneColumnId = "done"}));
    ASSERT_TRUE(ada.value) << ada.failure;
    ASSERT_EQ(ada.value->id, "ada");
    Mover mover(port, world);
    mover.held = "t150";
    for (int n : {101, 102, 103, 104, 150}) {
        Task task;
        task.id = "t" + std::to_string(n);
        task.number = "TASK-" + std::to_string(n);
        task.title = "Tidy the inbox " + std::to_string(n);
        task.categoryId = "work";
        task.columnId = "backlog";
        task.testingRequired = false;
        if (n == 150)
            task.comments = {Comment{.id = "c1", .author = "Sam", .authorType = AuthorType::user, .text = "Start with the oldest."}};
        ASSERT_TRUE(outcomeOf(world.api()->tasks().create(storedTask(task))).value);
        if (n != 150) mover.own(task.id);
    }
    ASSERT_TRUE(world.waitFor([&] { return taskIn(world.flows->tasks(), "t150").has_value(); }));

    // The window: the chat, with a long morning of lines.
    QWidget window;
    window.resize(900, 720);
    DialogLayer::install(&window);
    auto* column = new QVBoxLayout(&window);
    ChatPanel* panel = makeChatPanel(world.scope, [](const Opens&) {}, [](std::optional<UpdateKind>) {}, &window);
    column->addWidget(panel);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto& chat = world.scope.notifier(chatProvider);
    ASSERT_TRUE(world.waitFor([&] { return chat.state().loaded; }));
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(outcomeOf(world.api()->messages().append(chatLine(i))).value);
    ASSERT_EQ(testing::failureText(chat.refresh()), "");
    auto& list = panel->list();
    auto* bar = list.scroller()->verticalScrollBar();
    ASSERT_TRUE(world.waitFor([&] { return list.rowCount() >= 40 && !list.pinPending() && bar->maximum() > 1000; }));

    // ---- the chat, read well above its end, with words of a line selected ----
    bar->setValue(bar->maximum() / 2);
    ASSERT_TRUE(world.waitFor([&] { return firstInView(list) >= list.firstMade(); }));
    QWidget* read = list.rowWidget(firstInView(list) + 1);
    ASSERT_NE(read, nullptr);
    QPointer<SaidText> words = read->findChild<SaidText*>();
    ASSERT_TRUE(words);
    words->setFocus(Qt::MouseFocusReason);
    QTextCursor selection = words->textCursor();
    selection.setPosition(5);
    selection.setPosition(12, QTextCursor::KeepAnchor);
    words->setTextCursor(selection);
    ASSERT_TRUE(world.waitFor([&] { return words->hasFocus(); }));
    Held held = holdNow({words.data()}, nullptr, list);
    ASSERT_FALSE(held.reading.id.empty());
    for (int i = 0; i < kChangesEach; ++i) expectStillHeld(held, list, mover.changeOnce());

    // ---- the task dialog: a comment half typed, the Machine list open ----
    world.scope.read(openersProvider)->openTask(&window, *taskIn(world.flows->tasks(), "t150"));
    ASSERT_TRUE(world.waitFor([&] { return DialogLayer::of(&window).top() != nullptr; }));
    TaskDialog* dialog = TaskDialog::in(DialogLayer::of(&window).top()->card());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(world.waitFor([&] { return dialog->listsLoaded(); }));
    dialog->tabButton(TaskTab::talk)->click();
    QTest::keyClicks(dialog->newCommentField(), "Half a thought about");
    QTextCursor caret = dialog->newCommentField()->textCursor();
    caret.setPosition(4);
    dialog->newCommentField()->setTextCursor(caret);
    dialog->tabButton(TaskTab::task)->click();
    QPointer<Pick> machine = dialog->findChild<Pick*>("machine");
    ASSERT_TRUE(machine);
    machine->setFocus();
    machine->showPopup();
    ASSERT_TRUE(world.waitFor([&] { return machine->view()->isVisible(); }));
    held = holdNow({dialog->newCommentField(), dialog->titleField()}, machine, list);
    for (int i = 0; i < kChangesEach; ++i) expectStillHeld(held, list, mover.changeOnce());
    ASSERT_TRUE(machine);
    machine->hidePopup();
    DialogLayer::of(&window).dismissTop();
    ASSERT_TRUE(world.waitFor([&] { return DialogLayer::of(&window).count() == 0; }));

    // ---- the bot dialog: a name half typed, the keys on Category ----
    std::optional<Bot> adaNow;
    for (const auto& bot : world.flows->bots())
        if (bot.id == "ada") adaNow = bot;
    ASSERT_TRUE(adaNow);
    world.scope.read(openersProvider)->openBot(&window, *adaNow);
    ASSERT_TRUE(world.waitFor([&] { return DialogLayer::of(&window).top() != nullptr; }));
    AddBotDialog* bots = AddBotDialog::in(DialogLayer::of(&window).top()->card());
    ASSERT_NE(bots, nullptr);
    ASSERT_TRUE(world.waitFor([&] { return bots->loaded() >= 1; }));
    auto* name = bots->findChild<QLineEdit*>("botName");
    ASSERT_TRUE(world.waitFor([&] { return name->hasFocus(); }));
    QTest::keyClick(name, Qt::Key_End);
    QTest::keyClicks(name, " the sec");
    QPointer<Pick> category = bots->findChild<Pick*>("Category");
    category->setFocus();
    ASSERT_TRUE(world.waitFor([&] { return category->hasFocus(); }));
    held = holdNow({name}, nullptr, list);
    const QString chosen = category->currentText();
    for (int i = 0; i < kChangesEach; ++i) {
        const std::string change = mover.changeOnce();
        expectStillHeld(held, list, change);
        ASSERT_TRUE(category) << change;
        EXPECT_EQ(category->currentText(), chosen) << change;
    }
    // An install that ends loads the dialog's lists again: the keys stay on Category.
    bots->load();
    ASSERT_TRUE(world.waitFor([&] { return bots->loaded() >= 2; }));
    QCoreApplication::processEvents();
    expectStillHeld(held, list, "loading the bot dialog's lists again");
    DialogLayer::of(&window).dismissTop();

    // ---- the settings dialog on "Tasks", the held task's row selected, the list scrolled ----
    world.scope.read(openersProvider)->openSettings(&window, UpdateKind::tasks);
    ASSERT_TRUE(world.waitFor([&] { return DialogLayer::of(&window).top() != nullptr; }));
    QWidget* settings = DialogLayer::of(&window).top()->card();
    auto* rowsList = settings->findChild<QWidget*>("updateList");
    ASSERT_NE(rowsList, nullptr);
    // The rows as the board's tasks stand, in the list's order.
    auto rowsWanted = [&] {
        std::vector<std::string> names;
        for (const auto& task : world.flows->tasks()) names.push_back("row-" + task.id);
        return names;
    };
    ASSERT_TRUE(world.waitFor([&] { return settingsCells(settings) == rowsWanted() && rowsList->hasFocus(); }));
    for (int i = 0; i < 40 && selectedCell(settings) != "row-t150"; ++i) QTest::keyClick(rowsList, Qt::Key_Down);
    ASSERT_EQ(selectedCell(settings), "row-t150");
    auto* rowsBar = settings->findChild<QScrollArea*>("updateRows")->verticalScrollBar();
    settleViews();
    rowsBar->setValue(std::min(rowsBar->maximum(), 24));
    const int scrolled = rowsBar->value();
    held = holdNow({}, nullptr, list);
    ASSERT_EQ(held.focus.data(), rowsList);
    for (int i = 0; i < kChangesEach; ++i) {
        const std::string change = mover.changeOnce();
        EXPECT_TRUE(world.waitFor([&] { return settingsCells(settings) == rowsWanted(); })) << change;
        expectStillHeld(held, list, change);
        EXPECT_EQ(selectedCell(settings), "row-t150") << change;
        EXPECT_EQ(rowsBar->value(), std::min(scrolled, rowsBar->maximum())) << change;
    }
    DialogLayer::of(&window).dismissTop();
    ASSERT_TRUE(world.waitFor([&] { return DialogLayer::of(&window).count() == 0; }));

    // The sequence had the chief at work: the runs it started have ended.
    EXPECT_GT(mover.runsAsked(), 0);
    EXPECT_TRUE(world.waitFor([&] { return mover.runsEnded(); })) << engine.soFar().err;
}

}  // namespace moving_board_engine_test
}  // namespace velka::app
