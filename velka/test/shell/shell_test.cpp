// The shell screen offscreen, over a board written for the tests: its faces, its two layouts,
// the sidebar's width, the zoom keys, the category tabs, the banners and the joining view.
#include "screens/shell/shell.hpp"

#include "components/chat_panel.hpp"
#include "components/sidebar_divider.hpp"
#include "components/zoomed_panel.hpp"
#include "dialogs/dialog_layer.hpp"
#include "flows/run_status.hpp"
#include "screens/setup_screen.hpp"
#include "screens/shell/banners.hpp"
#include "screens/shell/top_bar.hpp"
#include "speech/dictation.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"

#include "state/state_over_board.hpp"
#include "state/state_world.hpp"

#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell_test {

using namespace velka;
using namespace velka::app;
using velka::testing::FakeAnswer;
using velka::testing::StateOverFakeBoard;
using Lines = std::vector<std::string>;

Json twoColumns() {
    return Json::array({Json{{"id", "todo"}, {"name", "To do"}, {"tone", "backlog"}},
                        Json{{"id", "done"}, {"name", "Done"}, {"tone", "done"}}});
}

// The run lines turn these ids into names: "ada" reads as Ada. An id not listed here, such as
// "zed", reads as "A bot".
Json twoBots() {
    return Json::array({Json{{"id", "ada"}, {"name", "Ada"}, {"role", "Engineer"}},
                        Json{{"id", "bo"}, {"name", "Bo"}, {"role", "Writer"}}});
}

// The banners show the number, not the id or the title: "t1" reads as TASK-1. The id "t9" is left
// out on purpose, so a test can use it as an unknown task.
Json threeTasks() {
    return Json::array({Json{{"id", "t1"}, {"number", "TASK-1"}, {"title", "One"}},
                        Json{{"id", "t2"}, {"number", "TASK-2"}, {"title", "Two"}},
                        Json{{"id", "t3"}, {"number", "TASK-3"}, {"title", "Three"}}});
}

// An answer that never comes. What waits for it stays undecided, which is how the tests keep the
// columns, the setup or the categories from loading.
FakeAnswer held() {
    FakeAnswer answer;
    answer.kind = FakeAnswer::Kind::hold;
    return answer;
}

// A loss clock the test moves: a fixed "now" and waits that end when the test says.
struct ManualLoss {
    // 14:07 local time, which the offline banner has to show as "since 2:07 PM".
    Instant now = fromLocal(LocalTime{.year = 2026, .month = 12, .day = 16, .hour = 14, .minute = 7});
    // The calls put off by the clock, in the order they were asked for. They run only in
    // endWaits().
    std::vector<std::function<void()>> waits;

    // Puts this clock in place of the scope's own. Both of its functions capture this object, so
    // ManualLoss must stay where it is for as long as the clock is used.
    void install(Scope& scope) {
        auto clock = std::make_shared<LossClock>();
        clock->now = [this] { return now; };
        clock->after = [this](QObject* context, std::chrono::milliseconds, std::function<void()> call) {
            // The length of the wait is ignored, but the context still counts: once that object is
            // destroyed the guard is null and its call is skipped, so endWaits() cannot reach into
            // a deleted object.
            QPointer<QObject> guard = context;
            waits.push_back([guard, call] {
                if (guard) call();
            });
        };
        scope.overrideWith(lossClockProvider, Provider<std::shared_ptr<const LossClock>>::with(
                                                  [clock](Ref&) -> std::shared_ptr<const LossClock> { return clock; }));
    }
    void endWaits() {
        // The list is moved out before the calls run, because a call may ask for a new wait. That
        // one lands in the emptied list and stays for the next endWaits(), and the loop's own
        // vector is not changed under it.
        auto ending = std::move(waits);
        waits.clear();
        for (auto& call : ending) call();
    }
};

// The state over a board that answers with columns, bots and tasks, needs no setup and has
// been reached, and a shell of the given width over it.
class ShellWorld {
public:
    // Sets up the answers but opens no shell, so a test can still replace an answer before it
    // calls open(). With reached false the link is left in its starting state, as if the board had
    // not been met yet.
    explicit ShellWorld(bool reached = true) {
        // This machine, and no board remembered: the board's name reads as the fallback.
        auto services = std::make_shared<ConnectionServices>();
        services->tokens = &state.store;
        services->host = &machine;
        services->savedChoice = [] { return std::optional<BoardChoice>(); };
        provideConnection(state.scope, services);
        // The clock is replaced before a shell exists, so a wait begun by a lost link ends up in
        // loss.waits and does not run on real time.
        loss.install(state.scope);
        state.board->answerWith("board:load", twoColumns());
        state.board->answerWith("bots:load", twoBots());
        state.board->answerWith("tasks:load", threeTasks());
        // The setup's question has to be answered for the body to show: loaded columns with an
        // undecided setup keep the joining face.
        state.board->answerWith("setup:status", Json{{"needed", false}});
        state.board->answerWith("categories:load", Json::array({Json{{"id", "work"}, {"name", "Work"}},
                                                                Json{{"id", "home"}, {"name", "Home"}}}));
        // A vault that exists and is open gives no banner. Tests of the vault banner answer with
        // locked set to true.
        state.board->answerWith("vault:status", Json{{"exists", true}, {"locked", false}});
        state.board->answerWith("runs:status", Json::object());
        if (reached) link(ConnectionState::connected);
    }

    // Sets the link's state directly in the scope; no network is involved.
    void link(ConnectionState to) { state.scope.notifier(connectionStatusProvider).set(to); }

    // The size is set before the shell is shown, so the first layout is already the one for that
    // width.
    Shell& open(int width, int height = 800) {
        shell = std::make_unique<Shell>(state.scope);
        shell->resize(width, height);
        shell->show();
        return *shell;
    }
    bool waitFor(const std::function<bool()>& condition) const { return state.waitFor(condition); }
    // The working face, laid out at the shell's width.
    bool waitForBody() const {
        // The face alone is not enough, as the layout below it has its own name. At a width of 699
        // this waits for "narrow", at 1200 for "wide".
        return waitFor([this] {
            return shell->face() == Shell::Face::body &&
                   shell->findChild<QWidget*>(shell->width() >= shell_detail::kWideFrom ? "wide" : "narrow");
        });
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        // Searches the whole tree below the shell and gives null when nothing matches, which the
        // tests also use to show that a part is gone.
        return shell->findChild<T*>(name);
    }
    // The texts of the labels of that name, in order.
    std::vector<std::string> texts(const QString& name) const {
        std::vector<std::string> found;
        // Hidden labels keep their name and would be found too, so they are left out here.
        for (auto* label : shell->findChildren<QLabel*>(name))
            if (label->isVisibleTo(shell.get())) found.push_back(label->text().toStdString());
        return found;
    }
    // The texts once they are as expected, or as they are at the deadline: a part just added
    // shows on the next turn of the event loop.
    std::vector<std::string> shown(const QString& name, const std::vector<std::string>& expected) const {
        // The result of the wait is dropped on purpose. Returning the texts as they are lets a
        // failed comparison print what was really shown, not just that time ran out.
        waitFor([&] { return texts(name) == expected; });
        return texts(name);
    }
    // at() needs an entry for the panel, so the zoom tests first wait until all three panels are
    // in the map.
    double zoom(ZoomPanel panel) { return state.scope.read(zoomsProvider).at(panel); }

    StateOverFakeBoard state;
    velka::testing::FakeHost machine;
    ManualLoss loss;
    // Declared last and so destroyed first, while the scope in state that the shell refers to
    // still exists.
    std::unique_ptr<Shell> shell;
};

// Delivers the press at once, so the zoom can be checked on the next line. The typed text is what
// a field would insert if it took the key for itself, and one test checks that it does not.
void pressZoomKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& typed) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, typed);
    QApplication::sendEvent(target, &press);
}

// Tells the panel that the mouse came in without moving a real pointer. The three points are the
// local, scene and global positions.
void enter(QWidget* panel) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(panel, &event);
}


// Each row opens a fresh world and checks the face it settles on.
TEST(ShellFaces, TheFaceFollowsTheLoadedListsTheLinkAndTheSetup) {
    struct Case {
        const char* what;
        bool columnsAnswer;
        bool reached;
        std::optional<bool> setupNeeded;  // none: never answered
        Shell::Face face;
    };
    // Two rows pull the inputs apart. Without columns, a board reached before still shows the
    // body. With columns loaded and no setup needed, the body shows even though the link was never
    // reached.
    const Case cases[] = {
        {"columns never loaded, never reached", false, false, false, Shell::Face::joining},
        {"columns never loaded, reached before", false, true, false, Shell::Face::body},
        {"loaded, setup undecided", true, true, std::nullopt, Shell::Face::joining},
        {"loaded, setup needed", true, true, true, Shell::Face::setup},
        {"loaded, no setup needed", true, false, false, Shell::Face::body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShellWorld world(c.reached);
        // Replaces the world's own answer; this has to happen before open(), when the shell starts
        // asking.
        if (!c.columnsAnswer) world.state.board->answer("board:load", held());
        if (c.setupNeeded) world.state.board->answerWith("setup:status", Json{{"needed", *c.setupNeeded}});
        else world.state.board->answer("setup:status", held());
        world.open(1200);
        // Everything the board answers has arrived once the setup's question was asked and the
        // bots came back.
        ASSERT_TRUE(world.state.waitForSent("setup:status", 1));
        ASSERT_TRUE(world.waitFor([&] { return world.state.scope.read(botsProvider).hasValue(); }));
        // Without an answer there is no value to wait for, so the undecided row skips this step.
        if (c.setupNeeded) {
            ASSERT_TRUE(world.waitFor([&] { return world.state.scope.read(setupNeededProvider).hasValue(); }));
        }
        // The joining face may be there from the start, so the wait can succeed at once. The
        // events are then run and the face read again, to catch one that moves on after the first
        // match.
        EXPECT_TRUE(world.waitFor([&] { return world.shell->face() == c.face; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(world.shell->face(), c.face);
        if (c.face == Shell::Face::setup) {
            EXPECT_NE(qobject_cast<SetupScreen*>(world.shell->current()), nullptr);
        }
    }
}

TEST(ShellLayout, SevenHundredWideIsSideBySideAndNarrowerIsThreeTabsStartingOnTheBoard) {
    ShellWorld world;
    // 699 is the widest narrow layout; one pixel more gives the wide one.
    world.open(699);
    ASSERT_TRUE(world.waitForBody());
    ASSERT_NE(world.find("narrow"), nullptr);
    EXPECT_EQ(world.find("wide"), nullptr);
    auto* pages = world.find<QStackedWidget>("narrowPages");
    ASSERT_NE(pages, nullptr);
    // The pages stand in the order Team, Board, Chat, so index 1 is the board and index 2 the
    // chat.
    EXPECT_EQ(pages->currentIndex(), 1);
    for (const char* name : {"nav:Team", "nav:Board", "nav:Chat"}) EXPECT_NE(world.find<QPushButton>(name), nullptr) << name;
    EXPECT_TRUE(world.find<QPushButton>("nav:Board")->isChecked());
    // The banners and the tabs are on the board's page only.
    EXPECT_TRUE(pages->currentWidget()->isAncestorOf(world.find("topbar")));
    world.find<QPushButton>("nav:Chat")->click();
    EXPECT_EQ(pages->currentIndex(), 2);

    world.shell->resize(700, 800);
    ASSERT_TRUE(world.waitFor([&] { return world.find("wide") != nullptr; }));
    // The layout left behind is removed from the tree. A hidden one would still be found by its
    // name.
    EXPECT_EQ(world.find("narrow"), nullptr);
    EXPECT_NE(world.find("sidebarBox"), nullptr);
    // The chosen tab outlives a trip through the wide layout.
    world.shell->resize(640, 800);
    ASSERT_TRUE(world.waitFor([&] { return world.find("narrow") != nullptr; }));
    // The stack is looked up again because the pointer taken before belonged to the earlier narrow
    // layout.
    EXPECT_EQ(world.find<QStackedWidget>("narrowPages")->currentIndex(), 2);
}

// A dictation that listens once started and hears nothing until stopped.
class ListeningDictation final : public Dictation {
public:
    // The future is finished when it is returned, so the panel can reach the listening state
    // without a microphone. The count shows whether a layout change started the dictation a second
    // time.
    QFuture<void> start() override {
        ++starts;
        return QtFuture::makeReadyFuture();
    }
    // An empty text stands for nothing heard. The count has to stay at 0 while the shell changes
    // its layout.
    QFuture<QString> stop() override {
        ++stops;
        return QtFuture::makeReadyFuture(QString());
    }
    bool available() const override { return true; }
    int starts = 0;
    int stops = 0;
};

TEST(ShellLayout, AHalfTypedLineTheHistoryPlaceAndADictationSurviveCrossingSevenHundred) {
    ShellWorld world;
    auto dictation = std::make_shared<ListeningDictation>();
    // The override comes before open(), so the chat panel gets this dictation. The test holds the
    // same object and reads its counters.
    world.state.scope.overrideWith(dictationProvider, Provider<std::shared_ptr<Dictation>>::with(
                                                          [dictation](Ref&) { return std::shared_ptr<Dictation>(dictation); }));
    world.state.board->answerWith("history:load", Json::array({"an older line", "the last line"}));
    auto history = world.state.scope.keep(typedHistoryProvider);
    // Both lines have to be loaded before Up is pressed, or there would be no history to step
    // into.
    ASSERT_TRUE(world.waitFor([&] { return world.state.scope.read(typedHistoryProvider).size() == 2; }));
    world.open(1000);
    ASSERT_TRUE(world.waitForBody());
    // A QPointer turns null when its widget is deleted. If a layout change made a new panel, the
    // check would fail here and not read freed memory.
    QPointer<ChatPanel> panel = world.shell->findChild<ChatPanel*>();
    ASSERT_TRUE(panel);

    // Half a line, then Up: the newest typed line shows and the half line waits as the draft.
    panel->field().setFocus();
    QTest::keyClicks(&panel->field(), "half a li");
    QTest::keyClick(&panel->field(), Qt::Key_Up);
    ASSERT_EQ(panel->field().draft(), "the last line");
    // The place is an index into the loaded lines, oldest first: 0 is "an older line" and 1 is
    // "the last line".
    ASSERT_EQ(panel->historyPlace(), std::optional<int>(1));
    panel->micButton().click();
    ASSERT_TRUE(world.waitFor([&] { return panel && panel->dictating() == Dictating::listening; }));

    // Narrower than seven hundred and back, twice over: the same panel, as it was.
    for (const int width : {699, 1000, 640, 700}) {
        SCOPED_TRACE(width);
        world.shell->resize(width, 800);
        // Starting from 1000, each width lies on the other side of the edge: 699 and 640 are
        // narrow, 1000 and 700 are wide. Every step therefore moves the panel from one layout to
        // the other.
        ASSERT_TRUE(world.waitFor([&] { return world.find(width >= 700 ? "wide" : "narrow") != nullptr; }));
        ASSERT_TRUE(panel) << "the chat panel was made anew";
        // The same pointer and a count of one together rule out a second panel made beside the
        // first.
        EXPECT_EQ(world.shell->findChild<ChatPanel*>(), panel.data());
        EXPECT_EQ(world.shell->findChildren<ChatPanel*>().size(), 1u);
        EXPECT_EQ(panel->field().draft(), "the last line");
        EXPECT_EQ(panel->historyPlace(), std::optional<int>(1));
        EXPECT_EQ(panel->dictating(), Dictating::listening);
        EXPECT_EQ(dictation->stops, 0);
    }
    EXPECT_EQ(dictation->starts, 1);

    // In the narrow layout's chat page the person types on where they were.
    world.shell->resize(640, 800);
    ASSERT_TRUE(world.waitFor([&] { return world.find("narrow") != nullptr; }));
    world.find<QPushButton>("nav:Chat")->click();
    // In the narrow layout only the current page shows, so the chat page has to be chosen before
    // its field can be typed in.
    ASSERT_TRUE(panel && panel->isVisibleTo(world.shell.get()));
    panel->field().setFocus();
    // Down from the newest line leaves the history: the half-typed line kept aside comes back and
    // there is no place any more.
    QTest::keyClick(&panel->field(), Qt::Key_Down);
    EXPECT_EQ(panel->field().draft(), "half a li");
    EXPECT_EQ(panel->historyPlace(), std::nullopt);
    QTest::keyClicks(&panel->field(), "ne");
    // Wider again: the line and the caret are where they were, and the field keeps the focus.
    world.shell->resize(1000, 800);
    ASSERT_TRUE(world.waitFor([&] { return world.find("wide") != nullptr; }));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->field().draft(), "half a line");
    // "half a line" has eleven characters, so the caret at 11 is at the end: nine from the first
    // typing and two from "ne".
    EXPECT_EQ(panel->field().textCursor().position(), 11);
    // Asks the window which widget holds its focus. hasFocus() would also need the window to be
    // the active one.
    EXPECT_EQ(world.shell->window()->focusWidget(), &panel->field());
    // Typing without setting the focus or the caret again shows that both came through: the new
    // text lands at the end.
    QTest::keyClicks(&panel->field(), " more");
    EXPECT_EQ(panel->field().draft(), "half a line more");
}

TEST(ShellLayout, TheSidebarIsAsWideAsTheWindowAllowsWithoutASavedWidth) {
    // The pairs sit on both sides of each step: 1550 and wider gives 250, 1151 to 1549 gives 236,
    // and 1150 or less gives 216.
    const std::pair<int, double> cases[] = {{1550, 250}, {1700, 250}, {1549, 236}, {1151, 236}, {1150, 216}, {800, 216}};
    for (const auto& [window, expected] : cases) {
        SCOPED_TRACE(window);
        EXPECT_EQ(shell_detail::defaultSidebarWidth(window), expected);
    }
    ShellWorld world;
    world.open(1550);
    ASSERT_TRUE(world.waitForBody());
    // The box may not be there yet on the first tries, so it is checked for null before its width
    // is read.
    ASSERT_TRUE(world.waitFor([&] { return world.find("sidebarBox") && world.find("sidebarBox")->width() == 250; }));
    // No width was saved, so the sidebar follows the window as it is resized.
    world.shell->resize(1151, 800);
    EXPECT_TRUE(world.waitFor([&] { return world.find("sidebarBox")->width() == 236; }));
    world.shell->resize(1150, 800);
    EXPECT_TRUE(world.waitFor([&] { return world.find("sidebarBox")->width() == 216; }));
}

TEST(ShellLayout, ASavedWidthWiderThanTheWindowIsShownClampedWhileTheDividerKeepsIt) {
    ShellWorld world;
    world.open(1000);
    ASSERT_TRUE(world.waitForBody());
    world.state.scope.notifier(sidebarWidthProvider).set(1200);
    auto* box = world.find("sidebarBox");
    ASSERT_NE(box, nullptr);
    // The saved 1200 does not fit a window of 1000, and the box stops at 991.
    EXPECT_TRUE(world.waitFor([&] { return box->width() == 991; }));
    EXPECT_EQ(box->property("sidebarWidth").toDouble(), 991.0);
    auto* divider = world.find<SidebarDivider>("sidebarDivider");
    ASSERT_NE(divider, nullptr);
    // The divider keeps the saved 1200, not the 991 on show, so the clamping does not overwrite
    // the person's choice.
    EXPECT_EQ(divider->sidebarWidth(), 1200.0);
    // 300 fits, so the width shown and the width saved are the same again.
    world.state.scope.notifier(sidebarWidthProvider).set(300);
    EXPECT_TRUE(world.waitFor([&] { return box->width() == 300; }));
    EXPECT_EQ(divider->sidebarWidth(), 300.0);
}

TEST(ShellZoomKeys, CtrlPlusAndMinusZoomThePanelUnderTheMouse) {
    ShellWorld world;
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    QWidget* body = world.shell->current();
    // The zooms are loaded on their own; reading one before its entry exists would fail inside
    // zoom().
    ASSERT_TRUE(world.waitFor([&] { return world.state.scope.read(zoomsProvider).size() == 3; }));

    // Before the mouse entered any panel, the board is the target.
    pressZoomKey(body, Qt::Key_Equal, Qt::ControlModifier, "=");
    // One step is 0.1, up from 1.0. The equals key counts as plus, so no Shift is needed.
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::board), 1.1);

    enter(world.find("sidebarBox"));
    // Keys on the number pad carry an extra modifier, which must not stop them from counting.
    pressZoomKey(body, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, "+");
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::bots), 1.1);
    // Ctrl with Alt is somebody else's key.
    pressZoomKey(body, Qt::Key_Plus, Qt::ControlModifier | Qt::AltModifier, "+");
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::bots), 1.1);
    // Without Ctrl or Meta nothing happens; Meta alone counts.
    pressZoomKey(body, Qt::Key_Plus, Qt::NoModifier, "+");
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::bots), 1.1);
    pressZoomKey(body, Qt::Key_Plus, Qt::MetaModifier, "+");
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::bots), 1.2);
    // With Shift held, the minus key arrives as an underscore and still zooms out: 1.2 goes back
    // to 1.1.
    pressZoomKey(body, Qt::Key_Underscore, Qt::ControlModifier | Qt::ShiftModifier, "_");
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::bots), 1.1);

    // A text field with the focus does not take the keys first.
    enter(world.find("chatZoom"));
    // The field is a child of the chat panel, which owns it, so a key it passes on climbs through
    // the panel to the shell.
    auto* field = new QLineEdit(world.find<ChatPanel>("chatPanel"));
    field->show();
    field->setFocus();
    pressZoomKey(field, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, "-");
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::chat), 0.9);
    // An empty field shows that the minus was used for the zoom and not also typed.
    EXPECT_TRUE(field->text().isEmpty());

    // Both ends hold.
    for (int i = 0; i < 12; ++i) pressZoomKey(field, Qt::Key_Plus, Qt::ControlModifier, "+");
    // Twelve steps up from 0.9 would give 2.1; the zoom stops at 1.5.
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::chat), 1.5);
    for (int i = 0; i < 20; ++i) pressZoomKey(field, Qt::Key_Minus, Qt::ControlModifier, "-");
    // Steps of 0.1 down from 1.5 pass 0.8 and would reach 0.7, so the last one is cut to 0.75 and
    // the remaining presses change nothing.
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::chat), 0.75);
    // Other panels kept their zoom, and the panels show it.
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::board), 1.1);
    // The scope holds the new value first and the widget follows, hence the wait. 0.75 is exact in
    // binary, so a plain comparison holds.
    EXPECT_TRUE(world.waitFor([&] { return world.find<ZoomedPanel>("chatZoom")->zoom() == 0.75; }));
}

TEST(ShellZoomKeys, TheNarrowLayoutKeepsTheTargetItHad) {
    ShellWorld world;
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    ASSERT_TRUE(world.waitFor([&] { return world.state.scope.read(zoomsProvider).size() == 3; }));
    // Makes the chat the target while the layout is still wide.
    enter(world.find("chatZoom"));
    world.shell->resize(600, 800);
    ASSERT_TRUE(world.waitFor([&] { return world.find("narrow") != nullptr; }));
    // Entering a panel in the narrow layout does not move the target, so the next press still
    // zooms the chat and the bots stay at 1.0.
    enter(world.find("botsZoom"));
    pressZoomKey(world.shell->current(), Qt::Key_Plus, Qt::ControlModifier, "+");
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::chat), 1.1);
    EXPECT_DOUBLE_EQ(world.zoom(ZoomPanel::bots), 1.0);
}

TEST(ShellTabs, LeftAndRightWrapAroundAndEnterOrSpaceSelect) {
    ShellWorld world;
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    ASSERT_TRUE(world.waitFor([&] { return world.find("tab:home") != nullptr; }));
    // Reads the scope afresh on each call, so every check sees the choice left by the key before
    // it.
    auto current = [&] { return world.state.scope.read(currentBoardProvider); };
    // The tabs run all, work, home. Left from the first goes round to the last, and Right from the
    // last goes back to the first.
    QTest::keyClick(world.find("tab:all"), Qt::Key_Left);
    EXPECT_EQ(current(), "home");
    QTest::keyClick(world.find("tab:home"), Qt::Key_Right);
    EXPECT_EQ(current(), "all");
    QTest::keyClick(world.find("tab:all"), Qt::Key_Right);
    EXPECT_EQ(current(), "work");
    // Space and Enter choose the tab that receives the key, whichever tab is current at that
    // moment.
    QTest::keyClick(world.find("tab:home"), Qt::Key_Space);
    EXPECT_EQ(current(), "home");
    QTest::keyClick(world.find("tab:all"), Qt::Key_Return);
    EXPECT_EQ(current(), "all");
    // The settings tab takes no keys and says what it is.
    auto* settings = world.find("settingsTab");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->toolTip(), "Settings");
    QTest::keyClick(settings, Qt::Key_Left);
    EXPECT_EQ(current(), "all");
}

TEST(ShellTabs, WorkAndPersonalStandInWhileTheCategoriesAreNotLoaded) {
    ShellWorld world;
    world.state.board->answer("categories:load", held());
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    EXPECT_NE(world.find("tab:all"), nullptr);
    EXPECT_NE(world.find("tab:work"), nullptr);
    EXPECT_NE(world.find("tab:personal"), nullptr);
}

TEST(ShellBanners, TheOfflineBannerSaysSinceWhenAndHowManyLinesWait) {
    ShellWorld world;
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    world.link(ConnectionState::lost);
    // Losing the link does not show the banner yet; it asks for exactly one wait, and the banner
    // comes when that has ended.
    ASSERT_EQ(world.loss.waits.size(), 1u);
    EXPECT_TRUE(world.find("offlineBanner") == nullptr);
    world.loss.endWaits();
    ASSERT_TRUE(world.waitFor([&] { return world.find("offlineBanner") != nullptr; }));
    EXPECT_EQ(world.shown("bannerTitle", Lines{"The board is offline"}), Lines{"The board is offline"});
    EXPECT_EQ(world.shown("bannerText", Lines{"since 2:07 PM \u00b7 trying again on its own"}), Lines{"since 2:07 PM \u00b7 trying again on its own"});

    auto& unsent = world.state.scope.notifier(unsentProvider);
    unsent.queue("one", false);
    EXPECT_TRUE(world.waitFor([&] {
        // One unsent line reads as "1 message", in the singular; the two queued next make it "3
        // messages".
        return world.texts("bannerText") ==
               Lines{"since 2:07 PM \u00b7 trying again on its own \u00b7 1 message will send when it is back"};
    }));
    unsent.queue("two", false);
    unsent.queue("three", false);
    EXPECT_TRUE(world.waitFor([&] {
        return world.texts("bannerText") ==
               Lines{"since 2:07 PM \u00b7 trying again on its own \u00b7 3 messages will send when it is back"};
    }));

    world.find<QPushButton>("bannerAction")->click();
    // The press has to reach the board's link as one retry, not only change the banner.
    EXPECT_TRUE(world.waitFor([&] { return world.state.board->retries() == 1; }));
}

TEST(ShellBanners, TheOfflineBannerHidesTheVaultBannerAndTheRunLines) {
    ShellWorld world;
    // Both the vault and the runs get something to show, so their absence later can only come from
    // the offline banner.
    world.state.board->answerWith("vault:status", Json{{"exists", true}, {"locked", true}});
    world.state.board->answerWith(
        "runs:status", Json{{"runs", Json::array({Json{{"taskId", "t1"}, {"botId", "ada"}, {"minutes", 2}}})}});
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    ASSERT_TRUE(world.waitFor([&] { return world.find("vaultBanner") && world.find("runLines"); }));
    EXPECT_EQ(world.shown("bannerTitle", Lines{"The board's vault is locked"}), Lines{"The board's vault is locked"});
    const std::vector<std::string> vaultText{"Plugins and their credentials are unavailable until it is unlocked."};
    EXPECT_EQ(world.shown("bannerText", vaultText), vaultText);
    // The line is put together from three answers: the run itself, the bot's name and the task's
    // number.
    EXPECT_EQ(world.shown("runLine", Lines{"Ada is working on TASK-1 \u00b7 2 min"}), Lines{"Ada is working on TASK-1 \u00b7 2 min"});

    world.link(ConnectionState::lost);
    world.loss.endWaits();
    ASSERT_TRUE(world.waitFor([&] { return world.find("offlineBanner") != nullptr; }));
    EXPECT_EQ(world.find("vaultBanner"), nullptr);
    EXPECT_EQ(world.find("runLines"), nullptr);
    // Back again: the banner goes and the vault's status is asked once more.
    const auto asked = world.state.sent("vault:status").size();
    world.link(ConnectionState::connected);
    EXPECT_TRUE(world.waitFor([&] { return world.find("offlineBanner") == nullptr && world.find("vaultBanner"); }));
    // The count was taken while the link was down, so only a question asked after the return
    // satisfies this.
    EXPECT_TRUE(world.state.waitForSent("vault:status", asked + 1));
}

TEST(ShellBanners, RunLinesNameTheMachineOnlyWhenSeveralRunAndEndWithTheWaitingCount) {
    struct Case {
        const char* what;
        Json status;
        std::vector<std::string> runLines;
        std::vector<std::string> heldLines;
    };
    // In the first row the runs are on two machines, so each line names its own, and the waiting
    // count is added to the last line only. A single run leaves the machine out, and 0 minutes
    // reads as "just started". A held task with a reason shows that reason in place of the offline
    // machine.
    const Case cases[] = {
        {"two machines, one waiting",
         Json{{"runs", Json::array({Json{{"taskId", "t1"}, {"botId", "ada"}, {"minutes", 3}, {"machineId", "pc-1"}},
                                    Json{{"taskId", "t2"}, {"botId", "bo"}, {"minutes", 1}, {"machineId", "pc-2"}}})},
              {"waiting", Json::array({"t3"})}},
         {"Ada is working on TASK-1 on pc-1 \u00b7 3 min", "Bo is working on TASK-2 on pc-2 \u00b7 1 min \u00b7 1 waiting"},
         {}},
        {"one run never names its machine",
         Json{{"runs", Json::array({Json{{"taskId", "t1"}, {"botId", "ada"}, {"minutes", 0}, {"machineId", "pc-1"}}})}},
         {"Ada is working on TASK-1 \u00b7 just started"},
         {}},
        {"unknown bot and task",
         Json{{"runs", Json::array({Json{{"taskId", "t9"}, {"botId", "zed"}, {"minutes", 1}}})}},
         {"A bot is working on a task \u00b7 1 min"},
         {}},
        {"held for an offline machine, and with a reason",
         Json{{"held", Json::array({Json{{"taskId", "t3"}, {"machineId", "pc-3"}},
                                    Json{{"taskId", "t9"}, {"machineId", "pc-4"}, {"reason", "its AI is not installed"}}})}},
         {},
         {"TASK-3 is waiting for pc-3, which is offline", "A task is waiting \u2014 its AI is not installed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShellWorld world;
        world.state.board->answerWith("runs:status", c.status);
        world.open(1200);
        ASSERT_TRUE(world.waitForBody());
        ASSERT_TRUE(world.waitFor([&] {
            // Tasks and bots have to be loaded before the words are compared, because until then
            // even a known id may read as "A bot" or "a task". The count covers both kinds of
            // line, as a row may have only one of them.
            return world.state.scope.read(tasksProvider).hasValue() && world.state.scope.read(botsProvider).hasValue() &&
                   world.texts("runLine").size() + world.texts("heldLine").size() == c.runLines.size() + c.heldLines.size();
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(world.texts("runLine"), c.runLines);
        EXPECT_EQ(world.texts("heldLine"), c.heldLines);
        // Each run line has one pulse, and the held lines have none.
        EXPECT_EQ(world.shell->findChildren<QWidget*>("pulse").size(), c.runLines.size());
    }
}

TEST(ShellJoining, TheJoiningViewSaysWhatTheLinkIsDoing) {
    ShellWorld world(false);
    // With the columns held back and the link never reached, the shell has nothing to show but the
    // joining view.
    world.state.board->answer("board:load", held());
    world.open(1200);
    // No wait comes before this check: the shell has to begin on the joining face.
    ASSERT_EQ(world.shell->face(), Shell::Face::joining);
    EXPECT_EQ(world.shown("joiningTitle", Lines{"Connecting to the board"}), Lines{"Connecting to the board"});
    EXPECT_EQ(world.shown("joiningText", Lines{"Reaching the computer that holds the tasks."}), Lines{"Reaching the computer that holds the tasks."});
    EXPECT_NE(world.find("spinner"), nullptr);
    world.link(ConnectionState::waiting);
    EXPECT_TRUE(world.waitFor([&] {
        // With no saved board the sentence falls back to "the board", while this machine is still
        // called by its own name.
        return world.texts("joiningText") ==
               Lines{"Somebody on the board has to accept this one. It appears in their chat, and this "
                                        "computer is called desk."};
    }));
    EXPECT_EQ(world.shown("joiningTitle", Lines{"Waiting to be let in"}), Lines{"Waiting to be let in"});
}

TEST(ShellJoining, ARefusalAfterTheBoardWasReachedCoversTheBoardWithTurnedAway) {
    ShellWorld world;
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    EXPECT_FALSE(world.find("joiningOverlay")->isVisibleTo(world.shell.get()));
    // Refuses through the scope with a message of its own, which the overlay has to repeat word
    // for word.
    world.state.scope.notifier(connectionStatusProvider).refuse("this board did not let you in");
    ASSERT_TRUE(world.waitFor([&] { return world.find("joiningOverlay")->isVisibleTo(world.shell.get()); }));
    EXPECT_EQ(world.shown("joiningTitle", Lines{"Turned away"}), Lines{"Turned away"});
    EXPECT_EQ(world.shown("joiningText", Lines{"this board did not let you in"}), Lines{"this board did not let you in"});
    // A refusal is final until the person acts, so nothing may look as if it were still trying.
    EXPECT_EQ(world.find("spinner"), nullptr);
    // The sidebar stays out from under it.
    EXPECT_FALSE(world.find("joiningOverlay")->isAncestorOf(world.find("sidebarBox")));
    world.find<QPushButton>("signInAgain")->click();
    EXPECT_TRUE(world.waitFor([&] {
        const auto address = world.state.scope.read(boardAddressProvider);
        // Three things have to hold: the address is no longer loading, there is an outcome, and
        // that outcome is no board. An address still being decided does not pass.
        return !address.isLoading() && address.value && !*address.value;
    }));
}

TEST(ShellClock, TheClockReadsOnATwelveHourDial) {
    // The pairs cover both places where the dial shows 12: hour 0 is 12 AM and hour 12 is 12 PM.
    // Minutes keep their leading zero and hours have none.
    const std::pair<std::pair<int, int>, const char*> cases[] = {
        {{0, 5}, "12:05 AM"}, {{13, 30}, "1:30 PM"}, {{12, 0}, "12:00 PM"}, {{11, 59}, "11:59 AM"}, {{14, 7}, "2:07 PM"}};
    for (const auto& [time, expected] : cases) {
        // Built from local time, so the expected text is the same in whatever time zone the test
        // runs.
        const auto at = fromLocal(LocalTime{.year = 2026, .month = 7, .day = 1, .hour = time.first, .minute = time.second});
        EXPECT_EQ(shell_detail::_clock(at), expected);
    }
}

TEST(ShellAsks, AQuestionWaitingOnTheBoardOpensOverTheShellAndItsAnswerGoesBack) {
    ShellWorld world;
    // The question is given the id of the board the shell is showing, so it belongs to what is on
    // screen.
    const std::string board = world.state.scope.read(currentBoardProvider);
    world.state.board->answerWith(
        "asks:pending", Json::array({Json{{"id", "a7"}, {"boardId", board}, {"kind", "confirm"}, {"what", "TASK-3"}}}));
    world.state.board->answerWith("asks:answer", true);
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    auto& layer = DialogLayer::of(world.shell.get());
    ASSERT_TRUE(world.waitFor([&] { return layer.count() == 1; }));
    auto* yes = layer.top()->card()->findChild<QPushButton*>("confirmYes");
    ASSERT_NE(yes, nullptr);
    yes->click();
    ASSERT_TRUE(world.state.waitForSent("asks:answer", 1));
    // The answer carries the question's id and the choice, and it is sent exactly once.
    EXPECT_EQ(world.state.sent("asks:answer"), std::vector<Json>{Json::array({"a7", true})});
    // The dialog has closed by the time its answer is on the way.
    EXPECT_EQ(layer.count(), 0);
}

TEST(ShellSettings, TheSettingsTabOpensTheSettingsDialogOverTheShell) {
    ShellWorld world;
    world.open(1200);
    ASSERT_TRUE(world.waitForBody());
    auto* settings = world.find("settingsTab");
    ASSERT_NE(settings, nullptr);
    // A mouse click is used because the settings tab takes no keys.
    QTest::mouseClick(settings, Qt::LeftButton);
    auto& layer = DialogLayer::of(world.shell.get());
    ASSERT_TRUE(world.waitFor([&] { return layer.count() == 1; }));
    // The layer only counts dialogs, so these two parts are looked up to show that the one on top
    // is the settings dialog.
    EXPECT_NE(layer.top()->card()->findChild<QWidget*>("kindStrip"), nullptr);
    EXPECT_NE(layer.top()->card()->findChild<QWidget*>("chip-machines"), nullptr);
}

// The view a test has made, shown in a window that has the keys.
struct ActiveWindow {
    QWidget window;
    ActiveWindow() {
        window.resize(900, 300);
        window.show();
        window.activateWindow();
        // A widget has the keyboard focus only in an active window, so the tests using this wait
        // for that first. EXPECT is used because ASSERT returns from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(Banners, TheUnlockButtonKeepsTheKeysWhileTheRunsLinesChangeBesideIt) {
    ActiveWindow shown;
    auto* banners = new Banners(&shown.window);
    banners->setGeometry(0, 0, 900, 300);
    banners->show();
    // The same facts are changed and handed over again below, so each setFacts() differs only in
    // the part under test.
    BannerFacts facts{.vaultLocked = true, .runLines = {"Ada is working on TASK-1 \u00b7 1 min"}};
    banners->setFacts(facts);
    // Null as soon as the button is deleted, which is how the test notices a banner that was made
    // again in place of being updated.
    QPointer<QPushButton> unlock = banners->findChild<QWidget*>("vaultBanner")->findChild<QPushButton*>("bannerAction");
    ASSERT_TRUE(unlock);
    unlock->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return unlock->hasFocus(); }, velka::testing::kDeadlineMs));
    // A run goes on a minute, another starts, one ends: the button stays, and so do the keys.
    for (const auto& lines : std::vector<Lines>{{"Ada is working on TASK-1 \u00b7 2 min"},
                                                {"Ada is working on TASK-1 \u00b7 2 min", "Bo is working on TASK-2 \u00b7 0 min"},
                                                {"Bo is working on TASK-2 \u00b7 1 min"}}) {
        // Only the run lines change here; the vault stays locked, so its banner has no reason to
        // be touched.
        facts.runLines = lines;
        banners->setFacts(facts);
        QCoreApplication::processEvents();
        ASSERT_TRUE(unlock) << "the banner was made again";
        EXPECT_TRUE(unlock->hasFocus());
        std::vector<std::string> shownLines;
        for (auto* line : banners->findChildren<QLabel*>("runLine"))
            if (line->isVisibleTo(banners)) shownLines.push_back(line->text().toStdString());
        // The lines have to match in number and order too, so one left over from an earlier round
        // would fail.
        EXPECT_EQ(shownLines, lines);
    }
    // Offline, the board's banner stands alone; back, the vault's comes again.
    facts.offline = OfflineFacts{.boardName = "Studio", .since = Instant{}, .unsent = 2};
    banners->setFacts(facts);
    QCoreApplication::processEvents();
    // The facts still say that the vault is locked and a run is going; being offline alone takes
    // both parts away.
    EXPECT_EQ(banners->findChild<QWidget*>("vaultBanner"), nullptr);
    EXPECT_EQ(banners->findChild<QWidget*>("runLines"), nullptr);
    QPointer<QPushButton> retry = banners->findChild<QWidget*>("offlineBanner")->findChild<QPushButton*>("bannerAction");
    retry->setFocus();
    // Going from 2 unsent lines to 3 has to change the banner's text in place and leave the
    // focused button alone.
    facts.offline->unsent = 3;
    banners->setFacts(facts);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->hasFocus());
    EXPECT_TRUE(banners->findChild<QWidget*>("offlineBanner")->findChild<QLabel*>("bannerText")->text().contains("3 messages"));
}

TEST(TopBar, TheCategoryTabWithTheKeysStaysWhileCategoriesComeGoAndAreRenamed) {
    ActiveWindow shown;
    // The window owns the bar and deletes it at the end of the test.
    auto* bar = new TopBar(&shown.window);
    bar->setGeometry(0, 0, 900, 60);
    bar->show();
    bar->setTabs({{"work", "Work"}, {"home", "Home"}});
    bar->setCurrent("home");
    QPointer<QWidget> home = bar->findChild<QWidget*>("tab:home");
    ASSERT_TRUE(home);
    home->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return home->hasFocus(); }, velka::testing::kDeadlineMs));
    // Three changes at once: a tab comes in at the front, "work" gets a new label, and "home"
    // moves from second to third place. Tabs are matched by id, so the focused one has to survive
    // the move.
    bar->setTabs({{"garden", "Garden"}, {"work", "Office"}, {"home", "Home"}});
    QCoreApplication::processEvents();
    ASSERT_TRUE(home) << "the tab was made again";
    EXPECT_TRUE(home->hasFocus());
    // The id stays "work" while the spoken name follows the new label.
    EXPECT_EQ(bar->findChild<QWidget*>("tab:work")->accessibleName(), "Office");
    bar->setTabs({{"work", "Office"}, {"home", "Home"}});
    QCoreApplication::processEvents();
    // A category that is gone takes its tab with it, and the focus on its neighbour stays.
    EXPECT_EQ(bar->findChild<QWidget*>("tab:garden"), nullptr);
    ASSERT_TRUE(home);
    EXPECT_TRUE(home->hasFocus());
    // The arrow keys still go round the tabs in their order.
    QSignalSpy chosen(bar, &TopBar::tabChosen);
    // With garden gone the order is work, home again, so Left from home has to give work and send
    // the signal once.
    QTest::keyClick(home, Qt::Key_Left);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.front().front().toString(), "work");
}

}  // namespace shell_test
