// The settings dialog over a real engine, opened through the openers as the shell opens it: a
// randomized run (fixed seed) of adds, renames, deletes and reorders of categories and columns
// made through the dialog's rows, buttons and keys; then the engine starts again and its lists
// are what the dialog last showed.
#include "dialogs/update_dialog.hpp"
#include "flows/board_flows.hpp"
#include "flows/settings_flows.hpp"
#include "model/columns.hpp"
#include "openers/openers.hpp"
#include "state/chat_state.hpp"

#include <QToolButton>

#include "dialog_window.hpp"
#include "flows/flows_on_engine.hpp"
#include "flows/settings_actions_fakes.hpp"
#include "flows/settings_on_engine.hpp"
#include "update_view.hpp"

#include <gtest/gtest.h>

#include <random>

namespace update_dialog_engine_test {

using namespace velka;
using namespace velka::app;
using velka::testing::DialogWindow;
using velka::testing::EngineBoard;
using velka::testing::outcomeOf;
using velka::testing::systemLinesCount;
using velka::testing::UpdateView;

// The rows of a section as "id|title|heading" lines, the heading only where a group begins,
// as the dialog shows it.
std::vector<std::string> linesOf(const std::vector<UpdateItem>& rows) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        // A row heads its group when its group differs from that of the row above it and is
        // neither missing nor empty. Groups Work, Work, Home give the headings "Work", "" and
        // "Home"; a group that comes back after another one is headed again.
        const bool heads = (i == 0 || rows[i - 1].group != row.group) && row.group && !row.group->empty();
        lines.push_back(row.id + "|" + row.title + "|" + (heads ? *row.group : std::string()));
    }
    return lines;
}

// Ids and their order, in the names the view gives its cells, so a saved order can be compared
// with the dialog without titles or headings.
std::vector<std::string> cellsOf(const std::vector<UpdateItem>& rows) {
    std::vector<std::string> cells;
    for (const auto& row : rows) cells.push_back("row-" + row.id);
    return cells;
}

// The titles the dialog shows, in order.
std::vector<std::string> shownLines(UpdateView& view) {
    // Builds the same "id|title|heading" form as linesOf(), but from the widgets on screen, so the
    // two can be compared directly. substr(4) drops the "row-" prefix, which holds only for cells
    // whose names begin that way.
    std::vector<std::string> lines;
    for (const auto& name : view.cells()) {
        auto* row = view.cell(name)->findChild<ListRow*>();
        auto* heading = view.cell(name)->findChild<QLabel*>("groupHeading");
        lines.push_back(name.substr(4) + "|" + row->titleLabel()->text().toStdString() + "|" +
                        (heading ? heading->text().toStdString() : std::string()));
    }
    return lines;
}

TEST(SettingsDialogOnTheEngine, ARandomRunOfCategoryAndColumnEditsIsWhatTheEngineHoldsAfterARestart) {
    EngineBoard engine;
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    // Held by pointer so that it can be destroyed before the engine starts again, further down.
    auto world = std::make_unique<velka::testing::SettingsWorld>(engine);
    auto openers = velka::testing::noteOpeners(world->scope);
    // The chat is kept for the whole run because a refused delete is told by its count of system
    // lines.
    auto keptChat = world->scope.keep(chatProvider);
    ASSERT_TRUE(world->waitFor([&] { return world->loaded() && world->scope.read(chatProvider).loaded; })) << engine.errors();
    auto& flows = *world->flows;
    auto settings = world->scope.read(settingsFlowsProvider);

    // The seed makes the picks the same from run to run. The generator's numbers are fixed by the
    // standard but the distribution's are not, so another standard library may walk a different
    // path.
    std::mt19937 random(20261217);
    // Counts adds and renames together, for categories and columns alike, so no id or new name is
    // used twice, and the rename step can look for the latest number.
    int made = 0;
    // Names with non-ASCII letters and with outer spaces must survive the save and the restart
    // too. The number goes at the end, so "  Spaced  " becomes "  Spaced  3" and keeps its leading
    // spaces.
    const std::vector<std::string> names = {"Garden", "Ünïcode — ✓", "Shed", "  Spaced  ", "Errands"};
    // Gives 0 to count - 1. The count must be at least 1, as count - 1 is unsigned and would wrap
    // at 0.
    auto pick = [&random](std::size_t count) { return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, count - 1)(random)); };
    // The category and column dialogs as their openers would apply them.
    openers->categoryDialog = [&](std::optional<Category> editing) -> QFuture<void> {
        // An edit reads the full list, changes one entry or appends one, and saves the full list
        // back.
        auto list = flows.categories();
        if (!editing) {
            ++made;
            list.push_back({.id = "cat" + std::to_string(made), .name = names[static_cast<std::size_t>(pick(names.size()))] + std::to_string(made)});
        } else {
            for (auto& category : list)
                if (category.id == editing->id) category.name = "Renamed " + std::to_string(++made);
        }
        return flows.saveCategories(list);
    };
    openers->columnDialog = [&](std::optional<Column> editing, std::optional<std::string> categoryId) -> QFuture<void> {
        // Only the columns of this one category are read and saved; a missing category is looked
        // up as the empty string.
        auto board = columnsIn(flows.allColumns(), categoryId.value_or(""), flows.categories());
        if (!editing) {
            ++made;
            board.push_back({.id = "column-" + std::to_string(made), .name = "Column " + std::to_string(made),
                             .tone = ColumnTone::progress, .categoryId = categoryId});
        } else {
            for (auto& column : board)
                if (column.id == editing->id) column.name = "Renamed " + std::to_string(++made);
        }
        return flows.saveColumns(board, categoryId);
    };

    DialogWindow window({1000, 1000});
    UpdateView view{window};
    auto closed = openers->openSettings(&window.widget, UpdateKind::categories);
    // The dialog shows what the board holds now, once the read after the last change landed.
    auto settledOn = [&](UpdateKind kind) {
        // Each poll reads the section afresh and compares ids, titles, headings and order with the
        // widgets. A failed read counts as not settled yet, so the wait goes on to its deadline.
        return world->waitFor([&] {
            auto fresh = outcomeOf(settings->listForUpdate(kind));
            return fresh.value && view.shownChip() == nameOf(kind) && shownLines(view) == linesOf(*fresh.value);
        });
    };
    // Streamed into an assertion, this runs only when the assertion fails. It reads the board
    // again, so its second line may be newer than the last comparison.
    auto dump = [&](UpdateKind kind) {
        std::string text = "shown " + std::string(view.shownChip()) + ":";
        for (const auto& line : shownLines(view)) text += " [" + line + "]";
        auto fresh = outcomeOf(settings->listForUpdate(kind));
        text += "\nboard:";
        if (fresh.value)
            for (const auto& line : linesOf(*fresh.value)) text += " [" + line + "]";
        return text;
    };
    ASSERT_TRUE(settledOn(UpdateKind::categories)) << dump(UpdateKind::categories);

    for (int step = 0; step < 24; ++step) {
        const bool categories = pick(2) == 0;
        const UpdateKind kind = categories ? UpdateKind::categories : UpdateKind::board;
        SCOPED_TRACE("step " + std::to_string(step) + " in " + std::string(nameOf(kind)));
        if (view.shownChip() != nameOf(kind)) view.click(kind);
        ASSERT_TRUE(settledOn(kind)) << dump(kind);
        const auto before = view.cells();
        const auto linesBefore = systemLinesCount(world->scope);
        const int action = pick(4);
        // Drawn for an add as well, where it is not used. The section needs at least one row here.
        const int index = pick(before.size());
        if (action == 0) {
            window.find<ListRow>(QStringLiteral("addRow"))->tap();
            ASSERT_TRUE(world->waitFor([&] { return view.cells().size() > before.size(); }));
        } else if (action == 1) {
            view.cell(before[static_cast<std::size_t>(index)])->findChild<QToolButton*>("editRow")->click();
            ASSERT_TRUE(world->waitFor([&] {
                const auto lines = shownLines(view);
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.find("|Renamed " + std::to_string(made) + "|") != std::string::npos;
                });
            })) << dump(kind) << "\nopened: " << (openers->calls.empty() ? std::string() : openers->calls.back());
        } else if (action == 2) {
            // A column is deleted only where its board keeps two others.
            const std::string id = before[static_cast<std::size_t>(index)].substr(4);
            // For a category row the two parts go unused. A column that may not go ends the step
            // here, with nothing changed and so nothing to settle.
            const auto [categoryId, columnId] = splitColumnRow(id);
            if (!categories && columnsIn(flows.allColumns(), categoryId, flows.categories()).size() < 3) continue;
            view.cell(before[static_cast<std::size_t>(index)])->findChild<QToolButton*>("deleteRow")->click();
            // Gone, or refused with a line in the chat.
            ASSERT_TRUE(world->waitFor([&] {
                return view.cells().size() + 1 == before.size() || systemLinesCount(world->scope) > linesBefore;
            }));
        } else {
            // The selection walks to the row, which then moves one place with Alt and an arrow.
            for (int i = 0; i < index; ++i) view.key(Qt::Key_Down);
            const bool up = pick(2) == 0;
            // The key belongs to the list even where the row stands at an end and cannot move.
            EXPECT_TRUE(view.key(up ? Qt::Key_Up : Qt::Key_Down, Qt::AltModifier));
            // Read right after the key, before the save can be waited for: the dialog's order
            // comes first and the board has to catch up with it.
            const auto after = view.cells();
            // The board saves what the dialog shows.
            ASSERT_TRUE(world->waitFor([&] {
                auto fresh = outcomeOf(settings->listForUpdate(kind));
                return fresh.value && cellsOf(*fresh.value) == after;
            }));
        }
        // The waits above look at counts, one title or the order; this one holds the whole section
        // against the board before the next step.
        ASSERT_TRUE(settledOn(kind)) << dump(kind);
    }

    // What the dialog last showed of both sections.
    view.click(UpdateKind::categories);
    ASSERT_TRUE(settledOn(UpdateKind::categories));
    const auto shownCategories = shownLines(view);
    view.click(UpdateKind::board);
    ASSERT_TRUE(settledOn(UpdateKind::board));
    const auto shownBoard = shownLines(view);
    window.button(QStringLiteral("Close"))->click();
    ASSERT_TRUE(world->waitFor([&] { return window.open() == 0; }));

    // The old world goes before the engine restarts, so nothing it had in memory can answer for
    // the engine. The lambdas above and the flows reference reach into it and must not be used
    // past this point.
    world.reset();
    engine.restart();
    ASSERT_FALSE(engine.port().empty()) << engine.errors();
    velka::testing::SettingsWorld again(engine);
    ASSERT_TRUE(again.waitFor([&] { return again.loaded(); })) << engine.errors();
    auto reread = again.scope.read(settingsFlowsProvider);
    auto categoriesNow = outcomeOf(reread->listForUpdate(UpdateKind::categories));
    auto boardNow = outcomeOf(reread->listForUpdate(UpdateKind::board));
    // Both reads must have given a list before the comparisons below dereference them.
    ASSERT_TRUE(categoriesNow.value && boardNow.value);
    EXPECT_EQ(linesOf(*categoriesNow.value), shownCategories);
    EXPECT_EQ(linesOf(*boardNow.value), shownBoard);
    // Two empty lists would also compare equal, so at least one category must have been left to
    // compare.
    EXPECT_GE(shownCategories.size(), 1u);
}

}  // namespace update_dialog_engine_test
