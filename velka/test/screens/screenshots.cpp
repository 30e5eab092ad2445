// Shows the screens before the shell in a window, one after another, and saves a picture of
// each: `velka-screenshots FOLDER`. Run it under a display (Xvfb) to see them as drawn there.
#include "components/time_field.hpp"
#include "dialogs/dialog_frame.hpp"
#include "fields/fields.hpp"
#include "schedule/schedule_fields.hpp"
#include "screens/login_screen.hpp"
#include "screens/register_screen.hpp"
#include "screens/setup_screen.hpp"
#include "screens/shell/shell.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"
#include "theme/theme.hpp"

#include "state/state_over_board.hpp"
#include "state/state_world.hpp"

#include <QApplication>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <string>

namespace velka::app::screenshots {

// A status of a board that asks for its setup, with one AI being installed.
Json sampleStatus() {
    // Codex is marked as not installed; its running install comes separately, from the
    // "installs:list" answer that run() sets up for the same "codex" and "pc1". Claude Code is
    // installed, which is what lets "continue" work on this status. Only the first bot is fixed,
    // so the team page shows both kinds.
    return Json{{"needed", true},
                {"ais", Json::array({Json{{"id", "claude-code"}, {"label", "Claude Code"}, {"installed", true}},
                                     Json{{"id", "codex"}, {"label", "Codex"}, {"installed", false}},
                                     Json{{"id", "ollama"}, {"label", "Ollama"}, {"installed", true}, {"models", Json::array()}}})},
                {"team", Json::array({Json{{"id", "velka"}, {"name", "Velka"}, {"role", "Chief of staff"}, {"avatar", "cyan"},
                                           {"description", "Answers for the board."}, {"fixed", true}},
                                      Json{{"id", "scout"}, {"name", "Scout"}, {"role", "Researcher"}, {"avatar", "green"},
                                           {"description", "Finds things out."}}})},
                {"clients", Json::array({Json{{"id", "pc1"}, {"name", "Ada's PC"}}, Json{{"id", "pc2"}, {"name", "Build box"}}})}};
}

// Shows the window at one fixed size and writes its picture. False means either that the window
// was not exposed within ten seconds or that the file could not be written, and the caller counts
// both as one failure. The window stays open, so run() can go on clicking in it.
bool save(QWidget& window, const QString& path) {
    window.resize(560, 760);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 10'000)) return false;
    QTest::qWait(300);  // let the styles settle before the picture
    // grab() draws the widget with its children instead of copying the display, so other windows
    // lying over it do not get into the picture.
    return window.grab().save(path);
}

// A sample dialog: a row of fields, a hidden and a shown secret, and an error line.
void openSampleDialog(QWidget* over) {
    // The dialog's answer is dropped, since the callers want nothing but its picture. The widgets
    // are created inside the builder, which needs the handle to give the frame its context.
    showFramedDialog<QString>(over, [](DialogHandle<QString> handle) -> QWidget* {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLineEdit("Nightly report");
        auto* limit = new QLineEdit("600");
        auto* lock = new QLineEdit("none");
        column->addWidget(new FieldRow({fieldBlock({.label = "Name", .child = name, .first = true}),
                                        fieldBlock({.label = "Time limit", .child = limit, .first = true}),
                                        fieldBlock({.label = "Lock", .child = lock, .first = true})},
                                       {3, 1, 1}));
        column->addWidget(labelled({.label = "API key", .child = new SecretField({.text = "sk-hidden-value"}),
                                    .hint = "Kept in the vault."}));
        auto* shown = new SecretField({.text = "shown-value"});
        // A SecretField starts hidden, so one click on its toggle is what makes this one readable
        // next to the untouched API key above.
        shown->toggle()->click();
        column->addWidget(labelled({.label = "Password", .child = shown}));
        return new DialogFrame({.title = "Script settings",
                                .subtitle = "How the script runs on this board.",
                                .body = body,
                                .actions = {new QPushButton("Cancel"), new QPushButton("Save")},
                                .width = 520,
                                .error = "The time limit must be a whole number of seconds."},
                               handle.context());
    });
}

// Without the last two arguments a rule has no time of day and no end. For example ruleOf("s2", 1,
// RecurrenceUnit::days, "08:30", "17:45") is a daily rule with both. The designated initializers
// must stay in the order in which Schedule declares its members, or this stops compiling.
Schedule ruleOf(std::string id, std::int64_t every, RecurrenceUnit unit, std::string at = "",
               std::optional<std::string> until = std::nullopt) {
    return Schedule{.id = std::move(id), .every = every, .unit = unit, .at = std::move(at), .until = std::move(until)};
}

// The schedule editor in each of its modes, alone on the dialog's card colour, `width` wide.
int scheduleEditors(const QString& folder) {
    // The ids tie the samples together: the "after" shot depends on "t101" and requires the column
    // "review", so changing an id here means changing it there too.
    Task fetch;
    fetch.id = "t101";
    fetch.number = "TASK-101";
    fetch.title = "Fetch the monthly reports from the shared drive";
    Task sum;
    sum.id = "t102";
    sum.number = "TASK-102";
    sum.title = "Sum the invoices";
    Column todo{.id = "todo", .name = "To do"};
    Column review{.id = "review", .name = "Review"};
    // The daily rule has to stay second, because the picture of the time picker is taken from the
    // row at index 1.
    const Recurrence rules{.enabled = true,
                           .schedules = {ruleOf("s1", 2, RecurrenceUnit::seconds),
                                         ruleOf("s2", 1, RecurrenceUnit::days, "08:30", "17:45"),
                                         ruleOf("s3", 2, RecurrenceUnit::weeks)},
                           .jitterMinutes = 5,
                           .graceMinutes = 15};
    // The name goes into the name of the picture and also picks the shot whose time picker is
    // opened.
    struct Shot {
        const char* name;
        ScheduleInputs inputs;
    };
    // The inputs choose the mode: "once" leaves enabled at its default, "repeat" passes the rules
    // with it switched on, and "after" adds a dependency with the columns and tasks it refers to.
    const std::vector<Shot> shots = {
        {"once", {.recurrence = Recurrence{.schedules = {ruleOf("s1", 15, RecurrenceUnit::minutes)}}}},
        {"repeat", {.watching = true, .recurrence = rules}},
        {"after",
         {.recurrence = Recurrence{.schedules = {ruleOf("s1", 15, RecurrenceUnit::minutes)}},
          .dependency = Dependency{.afterTaskId = "t101", .requiresColumnId = "review"},
          .columns = {todo, review},
          .tasks = {fetch, sum}}},
    };
    int failures = 0;
    // Two widths by three shots make six pictures, and the time picker adds a seventh. A failure
    // is counted and the loop goes on to the next shot.
    for (const int width : {520, 900})
        for (const Shot& shot : shots) {
            // The window lives on the stack of one pass and owns the editor through its layout, so
            // both are gone before the next shot begins.
            QWidget window;
            window.setStyleSheet(QStringLiteral("background: %1;").arg(sheetColor(ThemeColors{}.dialogCard)));
            auto* column = new QVBoxLayout(&window);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new ScheduleFields(shot.inputs, [](const Recurrence&) {}, [](const Dependency&) {}));
            // heightForWidth() returns -1 when the layout's height does not depend on its width.
            // The lower bound of 120 turns that, or a very short editor, into a usable size.
            window.resize(width, std::max(120, window.heightForWidth(width)));
            window.show();
            if (!QTest::qWaitForWindowExposed(&window, 10'000)) {
                ++failures;
                continue;
            }
            QTest::qWait(300);  // let the styles settle before the picture
            // The negated result adds 0 or 1. The name is built from shot and width, as in
            // schedule-once-520.png.
            failures += !window.grab().save(QStringLiteral("%1/schedule-%2-%3.png").arg(folder, shot.name).arg(width));
            // The name is turned into a std::string because comparing two char pointers would
            // compare addresses, not text.
            if (width != 900 || std::string(shot.name) != "repeat") continue;
            // The time picker of the daily rule, as a tap on its time opens it.
            auto* editor = window.findChild<ScheduleFields*>();
            // Index 1 is the rule "s2", the daily one with the time 08:30.
            TimeField* time = editor->rows()[1]->at();
            time->openPicker();
            QTest::qWait(300);
            // A picker that did not open is counted as a failure here, before the lines below
            // would use a null pointer.
            if (!time->picker()) {
                ++failures;
                continue;
            }
            failures += !time->picker()->grab().save(folder + "/schedule-time-picker.png");
            // Closed while the editor it was opened from still exists; the window goes at the end
            // of this pass.
            time->picker()->close();
        }
    return failures;
}

// Takes the pictures one after another, each group in its own block so that its widgets and state
// are destroyed before the next begins. A picture that cannot be saved is counted and does not
// stop the rest; the result is 0 with no failures and 1 otherwise.
int run(const QString& folder) {
    const QString base = QStringLiteral("https://cloud.example.com");
    // Both actions finish at once and send nothing. They are there because the screens need them;
    // no picture presses the buttons that would run them.
    SignInActions actions{[](const QString&, const QString&, const QString&) { return QtFuture::makeReadyFuture(); },
                          [](const QString&, const Registration&) { return QtFuture::makeReadyFuture(); }};
    int failures = 0;
    {
        LoginScreen login(base, actions);
        login.findChild<QLineEdit*>("username")->setText("ada");
        failures += !save(login, folder + "/login.png");
    }
    {
        RegisterScreen registration(base, actions);
        registration.findChild<QLineEdit*>("firstName")->setText("Ada");
        registration.findChild<QLineEdit*>("lastName")->setText("Lovelace");
        failures += !save(registration, folder + "/register.png");
    }
    {
        velka::testing::StateOverFakeBoard state;
        // The answers must be in place before the SetupScreen is built, since the screen asks for
        // them by itself.
        state.board->answerWith("setup:status", sampleStatus());
        state.board->answerWith("installs:list", Json::array({Json{{"ai", "codex"}, {"machineId", "pc1"}, {"machineName", "Ada's PC"},
                                                                   {"state", "running"}, {"lines", {"Unpacking codex"}}}}));
        SetupScreen setup(state.scope);
        // Without this wait the first picture could be taken before the status has arrived and the
        // list of AIs is drawn.
        state.waitFor([&] { return setup.hasStatus(); });
        failures += !save(setup, folder + "/setup-ais.png");
        // Moves on to the team. A disabled button ignores click(), so the sample status must keep
        // an AI that can be used, or the next picture would show the AIs again.
        setup.findChild<QPushButton*>("continue")->click();
        failures += !save(setup, folder + "/setup-team.png");
        // The same sample dialog over a busy screen, where the blur behind the barrier shows.
        applyTheme(*qApp, velkaTheme());
        // The same screen is used on, still at its team page, and made wider so that there is
        // something to see around the card.
        setup.resize(1000, 760);
        openSampleDialog(&setup);
        QTest::qWait(300);  // let the styles settle before the picture
        failures += !setup.grab().save(folder + "/dialog-over-setup.png");
    }
    {
        // A sample dialog over a screen: a row of fields, a hidden and a shown secret, and an
        // error line, on the blurred and darkened barrier.
        applyTheme(*qApp, velkaTheme());
        LoginScreen login(base, actions);
        login.resize(1000, 760);
        login.show();
        QTest::qWaitForWindowExposed(&login, 10'000);
        openSampleDialog(&login);
        QTest::qWait(300);  // let the styles settle before the picture
        failures += !login.grab().save(folder + "/dialog.png");
    }
    {
        // The same sample dialog over the shell on a small board, wide enough that the board,
        // the chat and the sidebar lie blurred around the card.
        velka::testing::StateOverFakeBoard state;
        velka::testing::FakeHost machine;
        auto services = std::make_shared<ConnectionServices>();
        // The services hold plain pointers to the store and the fake host. Both are declared
        // before the shell in this block, so the shell is destroyed first.
        services->tokens = &state.store;
        services->host = &machine;
        services->savedChoice = [] { return std::optional<BoardChoice>(); };
        provideConnection(state.scope, services);
        state.board->answerWith("board:load", Json::array({Json{{"id", "todo"}, {"name", "To do"}, {"tone", "backlog"}},
                                                          Json{{"id", "progress"}, {"name", "In progress"}},
                                                          Json{{"id", "done"}, {"name", "Done"}, {"tone", "done"}}}));
        state.board->answerWith("bots:load", Json::array({Json{{"id", "ada"}, {"name", "Ada"}, {"role", "Engineer"}},
                                                          Json{{"id", "bo"}, {"name", "Bo"}, {"role", "Writer"}}}));
        // The columnId of each task must be one of the column ids answered to "board:load" above,
        // here one task for each of the three columns.
        state.board->answerWith(
            "tasks:load",
            Json::array({Json{{"id", "t101"}, {"number", "TASK-101"}, {"title", "Fetch the monthly reports"}, {"columnId", "todo"}},
                         Json{{"id", "t102"}, {"number", "TASK-102"}, {"title", "Sum the invoices"}, {"columnId", "progress"}},
                         Json{{"id", "t103"}, {"number", "TASK-103"}, {"title", "Post the weekly status"}, {"columnId", "done"}}}));
        state.board->answerWith("setup:status", Json{{"needed", false}});
        state.board->answerWith("categories:load", Json::array({Json{{"id", "work"}, {"name", "Work"}}}));
        state.board->answerWith("vault:status", Json{{"exists", true}, {"locked", false}});
        state.board->answerWith("runs:status", Json::object());
        // The state is set by hand because no real connection is made here. Together with the
        // answer that no setup is needed, it lets the shell reach the body face waited for below.
        state.scope.notifier(connectionStatusProvider).set(ConnectionState::connected);
        Shell shell(state.scope);
        shell.resize(1280, 800);
        shell.show();
        QTest::qWaitForWindowExposed(&shell, 10'000);
        state.waitFor([&] { return shell.face() == Shell::Face::body; });
        QTest::qWait(500);  // let the board's lists arrive and the styles settle
        openSampleDialog(&shell);
        QTest::qWait(300);
        failures += !shell.grab().save(folder + "/dialog-over-shell.png");
    }
    failures += scheduleEditors(folder);
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::screenshots

// The application object comes first because widgets need it and because it removes the options Qt
// knows, such as -platform, from argc before the count is checked. The exit code is 2 without a
// folder, 1 if a picture failed and 0 otherwise. The folder must already exist: nothing here
// creates it, and saving into a missing one fails.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velka-screenshots FOLDER\n");
        return 2;
    }
    return velka::app::screenshots::run(QString::fromLocal8Bit(argv[1]));
}
