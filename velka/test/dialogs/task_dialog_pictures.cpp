// Draws the task dialog over a window with the application's theme and saves a picture of each
// tab: `velka-task-dialog-pictures FOLDER`. Run it under a display (Xvfb) to see it as drawn
// there: an edited task that failed, on each of its five tabs (the Frequency tab with the
// schedule editor), a new task, and the Task tab in a
// narrow window.
#include "dialogs/task_dialog.hpp"

#include "theme/theme.hpp"

#include "../picture_program.hpp"

#include <QApplication>
#include <QTest>

#include <cstdio>

namespace velka::app::task_dialog_pictures {

// Builds fixed task data, opens the real dialog on a shown window and grabs that window into image
// files. run() makes one Shown per picture; its constructor sets the window's colours, shows it,
// opens the dialog from inputsOf() and hands over the constant lists below. save() then lets
// things settle, grabs and writes. Because a fresh Shown is made for each picture, a tab or
// credential row opened for one doesn't carry over to the next. A failed save is counted and the
// remaining pictures are still tried.
Bot botOf(std::string id, std::string name, std::string category, std::string avatar, std::string model = "") {
    Bot bot;
    bot.id = std::move(id);
    bot.name = std::move(name);
    bot.categoryId = std::move(category);
    bot.avatar = std::move(avatar);
    bot.runner = Runner::cli;
    bot.cli = "claude-code";
    bot.model = std::move(model);
    return bot;
}

Column columnOf(std::string id, std::string name, std::string category) {
    return Column{.id = std::move(id), .name = std::move(name), .tone = ColumnTone::progress, .categoryId = category};
}

TaskDialogInputs inputsOf(bool editing) {
    TaskDialogInputs inputs;
    inputs.bots = {botOf("ada", "Ada", "work", "red", "opus"), botOf("bo", "Bo", "all", "blue"),
                   botOf("cy", "Cy", "home", "green")};
    inputs.categories = {Category{.id = "work", .name = "Work"}, Category{.id = "home", .name = "Home"}};
    inputs.columns = {columnOf("backlog", "Draft", "work"), columnOf("todo", "Start", "work"),
                      columnOf("progress", "In progress", "work"), columnOf("review", "Test", "work"),
                      columnOf("done", "Done", "work")};
    inputs.defaultCategory = "work";
    inputs.defaultColumn = "backlog";
    inputs.userName = "Ann";
    if (!editing) return inputs;
    Task task;
    task.id = "t142";
    task.number = "TASK-142";
    task.title = "Send the weekly invoice summary";
    task.categoryId = "work";
    task.columnId = "progress";
    task.body = "## What needs doing\nCollect this week's invoices from the mailbox and post a summary.\n\n"
                "## Dev complete when\n- The summary lists every invoice with its amount.";
    task.error = "The mailbox refused the password (IMAP error 535).";
    task.botId = "ada";
    // This id matches the "Box" entry of kMachines, so once the lists are taken the machine can be
    // shown by its name and missing tool instead of as unknown.
    task.machineId = "m3";
    task.secretNames = {"GMAIL_IMAP_APP_PASSWORD"};
    task.recurrence = defaultRecurrence();
    task.recurrence.enabled = true;
    task.recurrence.schedules = {Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::weeks, .at = "9:00"}};
    // One comment comes from the person and one from a bot, and one time is written without a zone
    // and the other with a Z, so the picture covers both kinds.
    task.comments = {
        Comment{.id = "c1", .author = "Ann", .authorType = AuthorType::user,
                .text = "Use the **shared** mailbox, not mine. See https://example.com/invoices", .at = "2026-07-03T09:12:00"},
        Comment{.id = "c2", .author = "Ada", .authorType = AuthorType::bot,
                .text = "Understood. @Bo will check the totals once I post them.", .at = "2026-07-03T09:30:00Z"}};
    inputs.editing = task;
    inputs.tasks = {task};
    return inputs;
}

const std::vector<Json> kClis = {Json{{"id", "claude-code"},
                                      {"models", Json::array({Json{{"id", "opus"}, {"name", "Opus"}},
                                                              Json{{"id", "sonnet"}, {"name", "Sonnet"}}})}}};
const std::vector<Json> kMachines = {
    Json{{"id", "m1"}, {"name", "Studio"}, {"board", true}, {"online", true}},
    Json{{"id", "m3"}, {"name", "Box"}, {"online", true}, {"missing", Json::array({"python"})}}};
const std::vector<Json> kWatchers = {Json{{"id", "prices"}, {"name", "Price watch"}}};

struct Shown {
    QWidget window;
    TaskDialog* dialog = nullptr;
    // Needs a running QApplication. The dialog pointer is not owned here: it points into the
    // window's dialog layer and holds only while the dialog is open.
    Shown(QSize size, bool editing) {
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, ThemeColors{}.background);
        window.setPalette(palette);
        // Makes the widget fill itself with the palette's Window colour set above.
        window.setAutoFillBackground(true);
        window.resize(size);
        // The layer has to be in place before the dialog is opened, since the dialog is found
        // through DialogLayer::of() below.
        DialogLayer::install(&window);
        window.show();
        QTest::qWaitForWindowExposed(&window, 10'000);
        showTaskDialog(&window, inputsOf(editing));
        // The result of showTaskDialog() is not needed for a picture, so the dialog is fetched
        // from the card on top of the layer.
        dialog = TaskDialog::in(DialogLayer::of(&window).top()->card());
        // There is no board to load from here, so the lists are handed over directly; without them
        // the drop-downs would lack models, watchers and machine names.
        dialog->takeLists(kClis, kWatchers, kMachines);
    }
};

bool save(QWidget& window, const QString& path) {
    QTest::qWait(400);  // the layer's picture of the window and the styles settle first
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

int run(const QString& folder) {
    int failures = 0;
    const struct {
        TaskTab tab;
        // Goes into the file name and can differ from the enumerator: TaskTab::work is saved as
        // task-dialog-requirements.png.
        const char* name;
    } tabs[] = {{TaskTab::task, "task"}, {TaskTab::work, "requirements"}, {TaskTab::when, "frequency"},
                {TaskTab::keys, "credentials"}, {TaskTab::talk, "comments"}};
    for (const auto& each : tabs) {
        Shown shown(QSize(1100, 860), true);
        if (each.tab == TaskTab::keys) {
            // Adds an empty row beside the stored credential, so the picture shows both kinds. The
            // click is invoked by name, which works on a plain QObject pointer.
            shown.dialog->findChild<QWidget*>("addCredential")->setFocus();
            QMetaObject::invokeMethod(shown.dialog->findChild<QObject*>("addCredential"), "click");
        }
        shown.dialog->showTab(each.tab);
        // The negated result adds 1 for a picture that could not be written, and any count above
        // zero makes run() return 1.
        failures += !save(shown.window, folder + QStringLiteral("/task-dialog-%1.png").arg(QLatin1String(each.name)));
    }
    {
        Shown shown(QSize(1100, 860), false);
        failures += !save(shown.window, folder + "/task-dialog-new.png");
    }
    {
        // At 480 pixels instead of 1100 the dialog has to lay itself out in less than half the
        // width.
        Shown shown(QSize(480, 860), true);
        failures += !save(shown.window, folder + "/task-dialog-narrow.png");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::task_dialog_pictures

int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-task-dialog-pictures", velka::app::task_dialog_pictures::run);
}
