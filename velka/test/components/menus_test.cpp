// Popup menus: their rows, the reasons of rows that cannot be chosen, what a click on a row or
// outside gives, staying inside the window; the task menu's and the bot menu's rows.
#include "components/bot_options_menu.hpp"
#include "components/choice_menu.hpp"
#include "components/popup_menu.hpp"
#include "components/task_menu.hpp"
#include "theme/theme.hpp"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace menus_test {

using testing::kDeadlineMs;

// Opens menus over a real 500 by 400 window that a button covers completely, sends mouse and key
// events straight to the menu's widgets, and waits for the future that the opening call returned.
// A chosen row finishes that future with its value, a dismissed menu with none. Window finds the
// open menu through openMenuLayer and its rows by object name, so a test has to open a menu before
// it asks for the panel or rows. The task menu's row list is also checked alone, without a window.
struct Window {
    Window() {
        window.resize(500, 400);
        under = new QPushButton(QStringLiteral("Beneath"), &window);
        under->setGeometry(0, 0, 500, 400);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    }
    // Null while no menu layer is open, so tests assert it before they read the panel's place or
    // size.
    QWidget* panel() const { return openMenuLayer(&window) ? openMenuLayer(&window)->findChild<QWidget*>("menu") : nullptr; }
    std::vector<QWidget*> rows() const {
        std::vector<QWidget*> found;
        if (auto* menu = panel())
            for (auto* row : menu->findChildren<QWidget*>("menuRow")) found.push_back(row);
        // findChildren promises nothing about places on screen. Sorting by y makes index 0 the top
        // row, which the tests rely on when they click rows[1] or rows[2].
        std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return found;
    }
    QWidget window;
    QPushButton* under;
};

// The events go directly to the given widget, whatever lies above it at that point. As with a real
// mouse, the press reports the button as held and the release reports none held.
void click(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

QStringList labelsOf(const std::vector<MenuRow<TaskAction>>& rows) {
    QStringList labels;
    // The reason is joined to its label, so one comparison of lists covers the order, the wording
    // and which rows are refused: a refused row reads "Archive (reason)".
    for (const auto& row : rows) labels << row.label + (row.reason ? " (" + *row.reason + ")" : QString());
    return labels;
}

TEST(TaskMenu, OffersOpenStopAndArchiveWithTheReasonArchivingIsRefused) {
    const QString watcher = QStringLiteral("A watcher cannot be archived; stop it instead");
    struct Case {
        const char* what;
        bool running;
        // The reason handed to taskMenuRows, not the one expected back. A running task without a
        // reason still gets one about stopping the run, while a running watcher keeps the reason
        // given here.
        std::optional<QString> reason;
        QStringList rows;
    };
    const Case cases[] = {
        {"idle and allowed", false, std::nullopt, {"Open task", "Archive"}},
        {"running", true, std::nullopt, {"Open task", "Stop run", "Archive (Stop the run before archiving it)"}},
        {"a running watcher", true, watcher, {"Open task", "Stop run", "Archive (" + watcher + ")"}},
        {"a watcher not running", false, watcher, {"Open task", "Archive (" + watcher + ")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = taskMenuRows(c.running, c.reason);
        EXPECT_EQ(labelsOf(rows), c.rows);
        EXPECT_EQ(rows.front().value, TaskAction::open);
        EXPECT_EQ(rows.front().glyph, QString(QChar(0x2630)));
        EXPECT_EQ(rows.back().value, TaskAction::archive);
        EXPECT_EQ(rows.back().glyph, QString(QChar(0x232b)));
        // The stop row exists only while the task runs, and then sits between the two fixed ends.
        // For an idle task, index 1 is already Archive.
        if (c.running) {
            EXPECT_EQ(rows[1].value, TaskAction::stop);
            EXPECT_EQ(rows[1].glyph, QString(QChar(0x25a0)));
        }
    }
    // Every glyph of the menus is in the glyph font: none is drawn as an empty box.
    const QFontMetrics metrics{QFont(velkaTheme().glyphFamily)};
    for (char32_t glyph : {U'\u2630', U'\u25a0', U'\u232b'}) EXPECT_TRUE(metrics.inFontUcs4(glyph));
}

TEST(PopupMenu, RowsAre36HighIn155AndAClickOnOneGivesItsValue) {
    Window shown;
    // Running with no reason given makes three rows: Open task, Stop run, and an Archive that is
    // refused because of the run.
    auto chosen = showTaskMenu(&shown.window, QPoint(40, 30), true, std::nullopt);
    // It returns at once, without waiting for the choice.
    EXPECT_FALSE(chosen.isFinished());
    ASSERT_NE(shown.panel(), nullptr);
    EXPECT_EQ(shown.panel()->width(), kMenuWidth);
    EXPECT_EQ(shown.panel()->pos(), QPoint(40, 30));
    const auto rows = shown.rows();
    ASSERT_EQ(rows.size(), 3u);
    for (auto* row : rows) EXPECT_EQ(row->height(), kMenuRowHeight);
    // Rows that can be chosen have no tooltip; the one that cannot tells why.
    EXPECT_TRUE(rows[0]->toolTip().isEmpty());
    EXPECT_TRUE(rows[1]->toolTip().isEmpty());
    EXPECT_EQ(rows[2]->toolTip(), "Stop the run before archiving it");
    QAccessibleInterface* archive = QAccessible::queryAccessibleInterface(rows[2]);
    EXPECT_EQ(archive->role(), QAccessible::MenuItem);
    // The accessible name is the label alone; the reason is found in the tooltip, and the disabled
    // state tells that the row cannot be chosen.
    EXPECT_EQ(archive->text(QAccessible::Name), "Archive");
    EXPECT_TRUE(archive->state().disabled);
    // A click on the disabled row gives nothing and the menu stays.
    click(rows[2], QPoint(20, 18));
    EXPECT_FALSE(chosen.isFinished());
    click(rows[1], QPoint(20, 18));
    // result() on a QFuture blocks until there is a result, which would stop the event loop here.
    // Waiting with settled first turns a menu that never answers into a failed check.
    ASSERT_TRUE(testing::settled(chosen));
    EXPECT_EQ(chosen.result(), TaskAction::stop);
    // The layer may outlast the answer for a moment, so its going is waited for instead of checked
    // at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return openMenuLayer(&shown.window) == nullptr; }, kDeadlineMs));
}

TEST(PopupMenu, AClickOutsideOrEscapeGivesNoneAndReachesNothingBeneath) {
    Window shown;
    int pressed = 0;
    // The button fills the window, so a press that slipped through the menu layer would raise this
    // count. It runs on through the three menus of this test.
    QObject::connect(shown.under, &QPushButton::clicked, &shown.window, [&] { ++pressed; });
    auto outside = showTaskMenu(&shown.window, QPoint(40, 30), false, std::nullopt);
    auto* layer = openMenuLayer(&shown.window);
    ASSERT_NE(layer, nullptr);
    // Well outside the menu: two rows of 36 with 4 above and below make it 80 high, so from (40,
    // 30) it reaches about x 195 and y 110.
    click(layer, QPoint(400, 300));
    ASSERT_TRUE(testing::settled(outside));
    EXPECT_EQ(outside.result(), std::nullopt);
    EXPECT_EQ(pressed, 0);

    auto escaped = showBotOptionsMenu(&shown.window, QRect(10, 50, 200, 40));
    layer = openMenuLayer(&shown.window);
    ASSERT_NE(layer, nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(layer, &escape);
    ASSERT_TRUE(testing::settled(escaped));
    EXPECT_EQ(escaped.result(), std::nullopt);

    // The keys choose too: Down to the first row that can be chosen, Enter.
    shown.window.activateWindow();
    // A widget gets the keyboard focus only in an active window, and activation comes later
    // through the event loop. Without the wait below, the menu could open before there is a focus
    // to give back.
    shown.under->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.under->hasFocus(); }, kDeadlineMs));
    auto keyed = showTaskMenu(&shown.window, QPoint(40, 30), false, QStringLiteral("No."));
    layer = openMenuLayer(&shown.window);
    for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(layer, &down);
    }
    ASSERT_TRUE(testing::settled(keyed));
    // Archive cannot be chosen, so the second Down comes round to "Open task" again.
    EXPECT_EQ(keyed.result(), TaskAction::open);
    // The keys go back where they were.
    EXPECT_TRUE(QTest::qWaitFor([&] { return openMenuLayer(&shown.window) == nullptr; }, kDeadlineMs));
    EXPECT_TRUE(shown.under->hasFocus());
    EXPECT_EQ(pressed, 0);
}

TEST(PopupMenu, StaysInsideTheWindowNearItsEdges) {
    Window shown;
    struct Case {
        QPoint at;
        // The menu moves only as far as it must. From x 480 it would end at 480 + 155 = 635, past
        // 500, so x becomes 345; from y 390 it would end at 506, past 400, so y becomes 284.
        // Negative places become 0.
        QPoint placed;
    };
    // Three rows and 4 above and below: 116 high.
    const Case cases[] = {{{40, 30}, {40, 30}}, {{480, 30}, {500 - 155, 30}}, {{40, 390}, {40, 400 - 116}},
                          {{490, 395}, {500 - 155, 400 - 116}}, {{-20, -5}, {0, 0}}};
    for (const auto& c : cases) {
        auto chosen = showTaskMenu(&shown.window, c.at, true, std::nullopt);
        ASSERT_NE(shown.panel(), nullptr);
        EXPECT_EQ(shown.panel()->geometry(), QRect(c.placed, QSize(155, 116)));
        EXPECT_TRUE(shown.window.rect().contains(shown.panel()->geometry()));
        click(openMenuLayer(&shown.window), QPoint(1, 1));
        // This menu must be finished before the next case opens one; otherwise opening would
        // itself dismiss a menu that is still there, and the cases would no longer stand apart.
        ASSERT_TRUE(testing::settled(chosen));
    }
}

TEST(BotOptionsMenu, OpensBesideTheRowAndOffersItsDetails) {
    // The menu starts 6 px right of the row and level with its top: 10 + 200 + 6 = 216, and y
    // stays 50.
    EXPECT_EQ(botOptionsMenuPoint(QRect(10, 50, 200, 40)), QPoint(216, 50));
    Window shown;
    auto chosen = showBotOptionsMenu(&shown.window, QRect(10, 50, 200, 40));
    ASSERT_NE(shown.panel(), nullptr);
    EXPECT_EQ(shown.panel()->pos(), QPoint(216, 50));
    const auto rows = shown.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->accessibleName(), "Open details");
    click(rows[0], QPoint(20, 18));
    ASSERT_TRUE(testing::settled(chosen));
    EXPECT_EQ(chosen.result(), BotAction::settings);
}

TEST(BotOptionsMenu, TheMenuHasLeftTheWindowWhenItsChoiceIsHeard) {
    Window shown;
    auto chosen = showBotOptionsMenu(&shown.window, QRect(10, 50, 200, 40));
    // A QPointer turns null when the panel is deleted, so the continuation below can ask about it
    // whether the menu was hidden or destroyed by then.
    QPointer<QWidget> panel = shown.panel();
    ASSERT_NE(panel, nullptr);
    // "Open details" opens a dialog at once: it must not lay itself over a window still showing
    // the menu.
    bool menuShownWhenHeard = true;
    // A continuation attached without a context runs right where the future finishes, so it sees
    // the window at that very moment. The flag starts as true, so a continuation that never ran
    // would fail the check too.
    auto heard = chosen.then([&](std::optional<BotAction>) { menuShownWhenHeard = panel && panel->isVisible(); });
    click(shown.rows()[0], QPoint(20, 18));
    ASSERT_TRUE(testing::settled(heard));
    EXPECT_FALSE(menuShownWhenHeard);
    EXPECT_EQ(chosen.result(), BotAction::settings);
}

TEST(PopupMenu, GivesNoneWhenTheViewItOpenedFromGoes) {
    Window shown;
    auto* view = new QWidget(&shown.window);
    auto chosen = showMenuAt(view, QPoint(10, 10), menuItems<int>({{7, QStringLiteral("\u2630"), QStringLiteral("Seven")}}));
    EXPECT_FALSE(chosen.isFinished());
    // The window stays and only the view goes. The future still has to finish, or whoever waits
    // for the choice would wait for ever.
    delete view;
    ASSERT_TRUE(testing::settled(chosen));
    EXPECT_EQ(chosen.result(), std::nullopt);
    // A second menu in the window dismisses the first.
    auto first = showMenuAt(&shown.window, QPoint(10, 10), menuItems<int>({{1, QStringLiteral("\u2630"), QStringLiteral("One")}}));
    auto second = showMenuAt(&shown.window, QPoint(10, 10), menuItems<int>({{2, QStringLiteral("\u2630"), QStringLiteral("Two")}}));
    ASSERT_TRUE(testing::settled(first));
    EXPECT_EQ(first.result(), std::nullopt);
    // Only the older menu is given up; the newer one is still open and waiting for its choice.
    EXPECT_FALSE(second.isFinished());
}

TEST(ChoiceMenu, OnlyALeftClickOnARowGivesItsIndexAndTheCheckedRowIsReadAsChecked) {
    Window shown;
    auto* anchor = new QPushButton(QStringLiteral("Which PC"), &shown.window);
    anchor->setGeometry(20, 20, 160, 30);
    anchor->show();
    // The entries differ on purpose: the first has a second text and is checked, the second has
    // neither. The second text becomes part of the accessible name, as in "Desk, Windows".
    auto chosen = showChoiceMenu(anchor, {ChoiceEntry{QStringLiteral("Desk"), QStringLiteral("Windows"), {}, true},
                                          ChoiceEntry{QStringLiteral("Lap"), {}, {}, false}});
    QWidget* menu = openChoiceMenu(&shown.window);
    ASSERT_NE(menu, nullptr);
    auto rows = menu->findChildren<QWidget*>("choiceRow");
    ASSERT_EQ(rows.size(), 2);
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    QAccessibleInterface* desk = QAccessible::queryAccessibleInterface(rows[0]);
    EXPECT_EQ(desk->role(), QAccessible::MenuItem);
    EXPECT_EQ(desk->text(QAccessible::Name), "Desk, Windows");
    EXPECT_TRUE(desk->state().checkable);
    EXPECT_TRUE(desk->state().checked);
    QAccessibleInterface* lap = QAccessible::queryAccessibleInterface(rows[1]);
    EXPECT_FALSE(lap->state().checked);
    // Being unchecked must not be read as being unavailable: this row is the one chosen below.
    EXPECT_FALSE(lap->state().disabled);
    // A right click is no choice: the menu stays open.
    click(rows[1], QPoint(20, 20), Qt::RightButton);
    EXPECT_FALSE(chosen.isFinished());
    EXPECT_NE(openChoiceMenu(&shown.window), nullptr);
    click(rows[1], QPoint(20, 20));
    ASSERT_TRUE(testing::settled(chosen));
    // The result is the entry's place in the list given to showChoiceMenu, counted from 0, so
    // "Lap" gives 1.
    EXPECT_EQ(chosen.result(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return openChoiceMenu(&shown.window) == nullptr; }, kDeadlineMs));
}

}  // namespace menus_test
}  // namespace velka::app
