// Draws the team sidebar in windows 100, 300 and 700 pixels wide with the application's theme,
// on a team of a chief and four bots with tasks (one running, one watching, one recurring, one
// waiting for another, one archived), and saves a picture of each, with the filter on one bot
// at 300 and the bot menu open beside a row: `velka-sidebar-pictures FOLDER`. Run it under a
// display (Xvfb) to see them as drawn there.
#include "components/popup_menu.hpp"
#include "components/sidebar.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "components/zoomed_panel.hpp"
#include "model/recurrence.hpp"
#include "state/board_state.hpp"
#include "theme/theme.hpp"

#include "../picture_program.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QTest>

#include "state/state_over_board.hpp"

#include <cstdio>

namespace velka::app::sidebar_pictures {

Bot botOf(const std::string& id, const std::string& name, const std::string& role, const std::string& avatar) {
    Bot bot;
    bot.id = id;
    bot.name = name;
    bot.role = role;
    bot.categoryId = "work";
    bot.avatar = avatar;
    return bot;
}

Task taskOf(int number, const std::string& bot, const std::string& title, const std::string& column = "todo") {
    return velka::testing::pictureTask(number, column, bot, title);
}

struct Board {
    Board() {
        const Instant now = systemClock().now();
        bots = {botOf("velka", "Velka", "Chief of staff", "cyan"), botOf("ada", "Ada", "Researcher", "red"),
                botOf("bo", "Bo", "Writer with a rather long role name", "green"), botOf("cy", "Cy", "Tester", "violet"),
                botOf("di", "Di", "Watcher", "orange")};
        bots[2].machineId = "studio-laptop";
        tasks = {taskOf(1, "velka", "Plan the week"), taskOf(2, "velka", "Sort the inbox"),
                 taskOf(3, "ada", "Read the market report and sum it up"), taskOf(4, "ada", "Archived work", "archive"),
                 taskOf(5, "ada", "Compare three suppliers"), taskOf(6, "bo", "Draft the newsletter"),
                 taskOf(7, "di", "Watch the price page", "progress"), taskOf(8, "di", "")};
        tasks[6].watch = "prices";
        tasks[2].lastRunAt = toIso(now - std::chrono::hours(20));
        tasks[0].recurrence.enabled = true;
        tasks[0].recurrence.schedules = {Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::days, .at = "9:00"}};
        tasks[5].dependency.afterTaskId = "t3";
        tasks[7].dependency.afterTaskId = "t99";
        runs.runs = {RunNow{.taskId = "t5", .botId = "ada"}};
        auto& scope = state.scope;
        scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([this](Ref&) { return bots; }));
        scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([this](Ref&) { return tasks; }));
        scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([this](Ref&) { return runs; }));
        scope.overrideWith(shownBoardNameProvider, Provider<QString>::with([](Ref&) { return QStringLiteral("home.lan"); }));
    }
    testing::StateOverBoard state;
    std::vector<Bot> bots;
    std::vector<Task> tasks;
    RunsNow runs;
};

bool save(QWidget& window, const QString& path) {
    QApplication::processEvents();
    QApplication::processEvents();
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

int run(const QString& folder) {
    QDir().mkpath(folder);
    bool ok = true;
    for (int width : {100, 300, 700}) {
        Board board;
        QWidget window;
        window.resize(width + 220, 720);
        auto* sidebar = makeSidebar(board.state.scope, SidebarActions{}, systemClock(), &window);
        sidebar->setGeometry(0, 0, width, 720);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        ok = save(window, QStringLiteral("%1/sidebar-%2.png").arg(folder).arg(width)) && ok;
        if (width == 300) {
            board.state.scope.notifier(botFilterProvider).set("ada");
            // The rows' looks move over 180 ms: the picture is of where they end.
            QTest::qWait(400);
            ok = save(window, QStringLiteral("%1/sidebar-300-filtered.png").arg(folder)) && ok;
            const QRect slot = sidebar->optionsRect("bot:bo");
            QTest::mouseMove(sidebar->list()->viewport(), slot.center());
            QTest::mouseClick(sidebar->list()->viewport(), Qt::RightButton, Qt::NoModifier, slot.center());
            ok = openMenuLayer(&window) != nullptr && ok;
            ok = save(window, QStringLiteral("%1/sidebar-300-menu.png").arg(folder)) && ok;
        }
    }
    {
        // The bots panel at 1.25: 375 pixels show the sidebar at 300 of its own units.
        Board board;
        QWidget window;
        window.resize(600, 720);
        auto* panel = new ZoomedPanel(1.25, makeSidebar(board.state.scope, SidebarActions{}, systemClock()), &window);
        panel->setGeometry(0, 0, 375, 720);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        ok = save(window, QStringLiteral("%1/sidebar-300-zoom125.png").arg(folder)) && ok;
    }
    return ok ? 0 : 1;
}

}  // namespace velka::app::sidebar_pictures

int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-sidebar-pictures", velka::app::sidebar_pictures::run);
}
