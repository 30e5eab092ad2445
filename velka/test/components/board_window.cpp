// The board view in a real window, for what only a display shows (run under Xvfb):
//   velka-board-window pictures FOLDER   pictures of the board at 3 and 8 columns
//   velka-board-window drag              velka-server holds a board with one task; prints where
//     its card and the "review" column are on the screen ("card X Y", "column X Y") for a real
//     pointer to drag it, then "file" once the task's file shows the new column and "card" once
//     its card stands there; exits 0 when both came in that order.
#include "components/board.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "components/task_card.hpp"
#include "flows/board_flows.hpp"
#include "flows/run_status.hpp"
#include "model/normalize.hpp"
#include "state/board_state.hpp"
#include "theme/theme.hpp"

#include "flows/flows_on_engine.hpp"
#include "picture_program.hpp"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

// The header only declares this; the definition here hands the test engine its server program. The
// macro must be defined when this file is compiled.
const char* velka::test_paths::serverExe() { return BOARD_WINDOW_SERVER_EXE; }

namespace velka::app::board_window {

using velka::testing::pictureTask;

// The id doubles as the shown name, and "work" is the category of each bot made here.
Bot botOf(const std::string& id, const std::string& avatar) {
    Bot bot;
    bot.id = id;
    bot.name = id;
    bot.categoryId = "work";
    bot.avatar = avatar;
    return bot;
}

// Draws the board without a server: the providers it reads are overridden with fixed lists, so the
// same code gives the same cards on each run. It stops with 1 at the first window that is not
// exposed or picture that cannot be saved; pictures saved before that stay in the folder.
int pictures(const std::string& folder) {
    const std::vector<Column> eight = {
        {.id = "backlog", .name = "Backlog", .tone = ColumnTone::backlog},
        {.id = "todo", .name = "To do"},
        {.id = "progress", .name = "In progress"},
        {.id = "review", .name = "Review", .tone = ColumnTone::review},
        {.id = "qa", .name = "Quality checks before release"},
        {.id = "blocked", .name = "Blocked"},
        {.id = "waiting", .name = "Waiting on others"},
        {.id = "done", .name = "Done", .tone = ColumnTone::done},
    };
    const std::vector<std::string> titles = {
        "Count the unread mail in the shared inbox", "Summarise yesterday's support tickets",
        "Draft the release notes", "Check the invoices against the orders",
        "Post the weekly status to the team channel", "Archive last quarter's reports"};
    const std::vector<std::string> bots = {"ada", "bo", "cy"};
    const std::vector<std::string> avatars = {"cyan", "green", "purple"};
    // Three columns that fit, eight that fit, and eight that do not: the bar shows.
    for (const auto& [count, width] : {std::pair{3, 1100}, {8, 1100}, {8, 800}}) {
        std::vector<Column> columns(eight.begin(), eight.begin() + count);
        // The first three of the eight would be Backlog, To do and In progress. This swaps in To
        // do, In progress and Done, so the small board still ends in a done column.
        if (count == 3) columns = {eight[1], eight[2], eight[7]};
        std::vector<Task> tasks;
        // Counts on across columns, so no two tasks of a board share a number. Columns hold 2, 4,
        // 6, 2, 4, 6... cards: three columns give 12 tasks (101 to 112), eight give 30 (101 to
        // 130). The number also picks bot and title: 101 % 3 = 2 gives "cy", 101 % 6 = 5 gives the
        // archive title.
        int number = 101;
        for (std::size_t c = 0; c < columns.size(); ++c)
            for (std::size_t k = 0; k < 2 + (c % 3) * 2; ++k, ++number)
                tasks.push_back(pictureTask(number, columns[c].id, bots[number % 3], titles[number % titles.size()]));
        // The first column has two cards, so index 1 is its second card and index 2, which is
        // given a run below, is the first card of the second column.
        tasks[1].error = "The channel refused the message: the token has expired.";
        std::vector<Bot> shownBots;
        for (std::size_t b = 0; b < bots.size(); ++b) shownBots.push_back(botOf(bots[b], avatars[b]));
        // Made anew for each picture, as overrides belong to one board. It stands before the
        // window so that the window, with the board wired to this scope, is destroyed first.
        Scope scope;
        scope.overrideWith(columnsInViewProvider, Provider<std::vector<Column>>::with([columns](Ref&) { return columns; }));
        scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([tasks](Ref&) { return tasks; }));
        scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([shownBots](Ref&) { return shownBots; }));
        RunsNow runs;
        runs.runs = {RunNow{.taskId = tasks[2].id, .botId = "cy"}};
        scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([runs](Ref&) { return runs; }));
        auto flows = std::make_shared<BoardFlows>(scope);
        scope.overrideWith(boardFlowsProvider, Provider<std::shared_ptr<BoardFlows>>::with([flows](Ref&) { return flows; }));
        QWidget window;
        window.setWindowTitle(QStringLiteral("board"));
        window.resize(width, 620);
        auto* board = new Board(&window);
        wireBoard(scope, *board);
        board->setGeometry(0, 0, width, 620);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 30'000)) return 1;
        QTest::qWait(300);  // the chips and shadows settle into their looks
        // The width is part of the name because two pictures have eight columns; without it the
        // 800 px one would overwrite the 1100 px one.
        const std::string file =
            folder + "/board-" + std::to_string(count) + "-columns-" + std::to_string(width) + ".png";
        if (!window.grab().save(QString::fromStdString(file))) return 1;
        std::printf("saved %s\n", file.c_str());
    }
    return 0;
}

// The key of the task's file, "" while the file cannot be read.
std::string fileValue(const velka::testing::EngineBoard& engine, const char* key) {
    // The file is asked for by the bare number, while the board finds the same task's card as
    // "t101". An object without the key also gives "".
    const auto file = engine.taskFile("101");
    return file.is_object() ? file.value(key, "") : "";
}
std::string fileColumn(const velka::testing::EngineBoard& engine) { return fileValue(engine, "columnId"); }

// Speaks to whoever moves the pointer through stdout, one line per event, and sends diagnostics
// about the engine to stderr so they do not mix. Nothing here moves the card: the function only
// prints where to drag and then watches.
int drag() {
    testing::EngineBoard engine;
    if (engine.port().empty()) {
        std::fprintf(stderr, "the engine did not start: %s\n", engine.errors().c_str());
        return 1;
    }
    testing::FlowsWorld world(engine);
    if (!world.waitFor([&] { return world.loaded(); })) return 1;
    world.scope.notifier(currentBoardProvider).show("work");
    Task task = pictureTask(101, "todo", "", "Drag me to review");
    task.botId.reset();
    task.error = "Held back from the run loop.";
    // The task must be stored before the window is built, as the card waited for below comes from
    // the board's own data.
    if (!testing::outcomeOf(world.api()->tasks().create(storedTask(task))).value) return 1;

    QWidget window;
    window.setWindowTitle(QStringLiteral("board"));
    window.resize(1100, 620);
    window.move(0, 0);
    auto* board = new Board(&window);
    wireBoard(world.scope, *board);
    board->setGeometry(0, 0, 1100, 620);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 30'000)) return 1;
    // Both lookups give null until the board has loaded and laid out its columns, and the lines
    // below dereference them without a further check.
    if (!world.waitFor([&] { return board->cardOf("t101") && board->columnOf("review"); })) return 1;
    // The centres are read once and printed, so a layout still moving would send the pointer to
    // the wrong spot.
    QTest::qWait(200);
    auto* card = board->cardOf("t101");
    auto* review = board->columnOf("review");
    const QPoint from = card->mapToGlobal(card->rect().center());
    const QPoint to = review->mapToGlobal(review->rect().center());
    std::printf("card %d %d\ncolumn %d %d\n", from.x(), from.y(), to.x(), to.y());
    // Output to a pipe is buffered: unflushed, the coordinates would sit here while both sides
    // wait for each other.
    std::fflush(stdout);

    bool fileShown = false;
    // Runs again and again until it gives true, so fileShown keeps "file" to a single line. The
    // file is looked at before the card, so when both changes are seen in one pass they still
    // count as file first.
    const bool moved = world.waitFor([&] {
        if (!fileShown && fileColumn(engine) == "review") {
            fileShown = true;
            std::printf("file\n");
            std::fflush(stdout);
        }
        // Looked up afresh on each pass, because the board may replace the card's widget when its
        // task changes; the pointer taken before the drag may no longer be good.
        auto* now = board->cardOf("t101");
        return now && board->columnOf("review")->isAncestorOf(now);
    });
    if (!moved) return 1;
    std::printf("card\n");
    // A card seen in the column before the file had changed ends the wait with fileShown still
    // false, so "card" is printed but the exit code is 1.
    return fileShown ? 0 : 1;
}

}  // namespace velka::app::board_window

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velka::app::applyTheme(app, velka::app::velkaTheme());
    const std::string mode = argc > 1 ? argv[1] : "";
    // "pictures" without a folder falls through to the usage text and exit code 2, which keeps a
    // wrong call apart from a failed run (1).
    if (mode == "pictures" && argc > 2) return velka::app::board_window::pictures(argv[2]);
    if (mode == "drag") return velka::app::board_window::drag();
    std::fprintf(stderr, "usage: velka-board-window pictures FOLDER | drag\n");
    return 2;
}
