// A task card: the state it shows, its padding, its schedule line, its look, and what a click,
// a key, a drag and its stop control do; the state chip and its turning glyph.
#include "components/task_card.hpp"

#include "components/avatar.hpp"
#include "components/status_chip.hpp"
#include "components/zoomed_panel.hpp"
#include "model/recurrence.hpp"
#include "theme/theme.hpp"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace task_card_test {

using testing::kDeadlineMs;

// Builds the task the card tests share. The id, number and title are fixed because later checks
// compare against them: a drag must carry "t7" and the card's accessible name must read "TASK-7
// Count the mail". Recurrence and dependency stay at their defaults, which give an empty schedule
// line.
Task taskIn(std::string column, std::string error = "") {
    Task task;
    task.id = "t7";
    task.number = "TASK-7";
    task.title = "Count the mail";
    task.columnId = std::move(column);
    task.error = std::move(error);
    return task;
}

// Puts one card in a shown window of its own. The card is created without a parent, and adding it
// to the window's layout makes the window its owner, so the raw pointer holds as long as the Shown
// does and must not be deleted by a test.
struct Shown {
    explicit Shown(Task task, int width = 260) : card(new TaskCard(std::move(task))) {
        auto* column = new QVBoxLayout(&window);
        // With no margins the card gets the window's whole width, so the width passed in is the
        // card's own width. The padding and line-count checks rely on that.
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(card);
        // The stretch takes the height left over from 400, so the card keeps the height it asks
        // for.
        column->addStretch(1);
        window.resize(width, 400);
        window.show();
        // An EXPECT because gtest's ASSERT macros return from the function and cannot be used in a
        // constructor. A window that never shows is recorded as a failure and the test runs on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    }
    QWidget window;
    TaskCard* card;
};

// Sends press and release straight to the widget, with no hit test by position, so it also reaches
// a card of no height. Delivery is synchronous: signals sent directly from the handlers are
// already counted when this returns. The release names the button but no longer lists it as held,
// as Qt does for a real one.
void click(QWidget& widget, Qt::MouseButton button, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget.mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &release);
}

// Returns whether the key was taken. Qt offers an ignored key press to the parent widgets in turn,
// so false means neither the widget nor a parent above it accepted it. No release is sent.
bool sendKey(QWidget& widget, int key, bool repeat = false) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QCoreApplication::sendEvent(&widget, &down);
    return down.isAccepted();
}

// The rows fix the precedence: a run beats an error, and an error beats the column. So "progress"
// with an error is failed, yet the same task while running is working and shows no error lines. A
// column id outside the built-in ones, such as "column-1700000000000", counts as waiting.
TEST(TaskCard, ShowsItsStateFromColumnErrorAndRun) {
    struct Case {
        const char* column;
        const char* error;
        bool running;
        TaskState state;
        const char* chip;  // "" while the stop control stands instead
        int errorLines;
    };
    const Case cases[] = {
        {"backlog", "", false, TaskState::idle, "Idle", 0},
        {"todo", "", false, TaskState::idle, "Idle", 0},
        {"progress", "", false, TaskState::waiting, "Waiting", 0},
        {"progress", "The mail server refused.", false, TaskState::failed, "Failed", 1},
        {"progress", "The mail server refused.", true, TaskState::working, "", 0},
        {"review", "", false, TaskState::review, "In review", 0},
        {"review", "The mail server refused.", false, TaskState::failed, "Failed", 1},
        {"done", "", false, TaskState::complete, "Complete", 0},
        {"column-1700000000000", "", false, TaskState::waiting, "Waiting", 0},
        {"todo", "", true, TaskState::working, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + (c.running ? " running" : "") + (*c.error ? " with an error" : ""));
        Shown shown(taskIn(c.column, c.error));
        shown.card->setRunning(c.running);
        EXPECT_EQ(shown.card->state(), c.state);
        // The free function must agree with the card, so both are asked about the same task and
        // run flag.
        EXPECT_EQ(cardStateOf(taskIn(c.column, c.error), c.running), c.state);
        // The chip and the stop control share one place: exactly one of them is visible, and the
        // run flag decides which.
        EXPECT_EQ(shown.card->status()->isVisible(), !c.running);
        EXPECT_EQ(shown.card->stopButton()->isVisible(), c.running);
        if (!c.running) {
            EXPECT_EQ(shown.card->status()->toolTip().toStdString(), c.chip);
        }
        EXPECT_EQ(shown.card->errorLines().size(), c.errorLines);
        if (c.errorLines) {
            EXPECT_EQ(shown.card->errorLines().front().toStdString(), c.error);
        }
        EXPECT_EQ(shown.card->titleLines().join(" ").toStdString(), "Count the mail");
        EXPECT_EQ(shown.card->numberShown().toStdString(), "TASK-7");
    }
}

// The threshold is compared after dividing the card's pixel width by the zoom, and 220 itself
// already belongs to the roomier side.
TEST(TaskCard, TakesTheRoomierPaddingFrom220WideInItsPanelsUnits) {
    struct Case {
        double zoom;
        int width;
        double padding;
    };
    // 274 at 1.25 is 219.2 of the panel's units; 275 is 220.
    const Case cases[] = {{1, 219, 12}, {1, 220, 15}, {1.25, 274, 12}, {1.25, 275, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.zoom));
        auto* holder = new QWidget;
        auto* card = new TaskCard(taskIn("todo"), holder);
        ZoomedPanel panel(c.zoom, holder);
        panel.resize(600, 400);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kDeadlineMs));
        // The holder has no layout, so the card is placed by hand, with the height it asks for at
        // that width.
        card->setGeometry(0, 0, c.width, card->heightForWidth(c.width));
        // The padding is reported in the panel's units, not in pixels: it stays 15 at zoom 1.25,
        // while the avatar then stands at about 18.75 pixels.
        EXPECT_EQ(card->padding(), c.padding);
        // The avatar stands at the padding, below the room kept for the rise.
        EXPECT_NEAR(card->avatar()->x(), c.padding * c.zoom, 1);
        EXPECT_EQ(card->avatar()->width(), qRound(26 * c.zoom));
        // Taller with the roomier padding: twice 3 more, and 3 more between header and title.
        const int narrow = card->heightForWidth(qRound(219 * c.zoom));
        // 219 and 221 units lie on either side of the threshold even after rounding: at 1.25 they
        // become 274 and 276 pixels, which are 219.2 and 220.8 units. The difference in height is
        // then 9 units, or 11.25 pixels, and the tolerance takes up the rounding of the single
        // parts.
        const int roomy = card->heightForWidth(qRound(221 * c.zoom));
        EXPECT_NEAR(roomy - narrow, 9 * c.zoom, 1.5);
    }
}

// The rows cover the turns of the clock: hour 0 is 12 AM, hour 12 is 12 PM and 23 is 11 PM.
// Minutes keep two digits while month, day and hour have no leading zero. The pair 7/3 and 3/7
// would show a swap of month and day.
TEST(TaskCard, WritesTheNextRunOnTheTwelveHourClock) {
    struct Case {
        LocalTime at;
        const char* shown;
    };
    const Case cases[] = {
        {{.year = 2026, .month = 7, .day = 3, .hour = 13, .minute = 5}, "7/3 1:05 PM"},
        {{.year = 2026, .month = 3, .day = 7, .hour = 9, .minute = 5}, "3/7 9:05 AM"},
        {{.year = 2026, .month = 7, .day = 3, .hour = 0, .minute = 30}, "7/3 12:30 AM"},
        {{.year = 2026, .month = 12, .day = 31, .hour = 12, .minute = 0}, "12/31 12:00 PM"},
        {{.year = 2026, .month = 1, .day = 1, .hour = 23, .minute = 59}, "1/1 11:59 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(cardWhen(fromLocal(c.at)), c.shown);
}

TEST(TaskCard, SaysWhenItRunsNextOrWhatItWaitsFor) {
    // A fixed "now" before 13:05 puts the next run on the same day. With the real clock the
    // expected date would change from day to day.
    const Instant morning = fromLocal({.year = 2026, .month = 7, .day = 3, .hour = 10, .minute = 0});
    Task daily = taskIn("todo");
    daily.recurrence.enabled = true;
    daily.recurrence.schedules = {Schedule{.id = "s1", .every = 1, .unit = RecurrenceUnit::days, .at = "13:05"}};
    EXPECT_EQ(cardScheduleLine(daily, morning),
              "Runs every day at 13:05, waiting for the next time if it has not started within 15 minutes."
              " \u00b7 next 7/3 1:05 PM");
    // Recurrence stays enabled in this copy and only its schedules go, which is what tells "no
    // times set" apart from a task that does not recur.
    Task noTimes = daily;
    noTimes.recurrence.schedules.clear();
    EXPECT_EQ(cardScheduleLine(noTimes, morning), "Recurring, but with no times set.");
    Task follows = taskIn("todo");
    follows.dependency.afterTaskId = "t101";
    follows.dependency.requiresColumnId = "done";
    // The line names the other task and the column by their ids, as they stand in the dependency.
    EXPECT_EQ(cardScheduleLine(follows, morning), "After t101 reaches done");
    EXPECT_EQ(cardScheduleLine(taskIn("todo"), morning), "");

    // On a card, with its own "now", in at most two lines.
    Shown shown(daily, 400);
    shown.card->setNow([morning] { return morning; });
    // Joining the lines with a space gives back the whole sentence, so at 400 wide nothing was
    // cut.
    EXPECT_EQ(shown.card->scheduleLines().join(" ").toStdString(),
              "Runs every day at 13:05, waiting for the next time if it has not started within 15 minutes."
              " \u00b7 next 7/3 1:05 PM");
    Shown narrow(daily, 160);
    narrow.card->setNow([morning] { return morning; });
    EXPECT_EQ(narrow.card->scheduleLines().size(), 2);
    // At 160 wide the same sentence needs more than two lines, so the second one ends in an
    // ellipsis (U+2026).
    EXPECT_TRUE(narrow.card->scheduleLines().back().endsWith(QChar(0x2026)));
    Shown plain(taskIn("todo"));
    EXPECT_TRUE(plain.card->scheduleLines().isEmpty());
}

TEST(TaskCard, CutsALongErrorAtThreeLinesAndShowsTheLiveLineWhole) {
    const std::string error(400, 'x');
    // Four unbroken words of 60 letters cannot fit into three lines at 200 wide, so the cut is
    // certain to happen.
    Shown shown(taskIn("todo", "The run failed: " + std::string(60, 'a') + " " + std::string(60, 'b') + " " +
                                   std::string(60, 'c') + " " + std::string(60, 'd')),
                200);
    EXPECT_EQ(shown.card->errorLines().size(), 3);
    EXPECT_TRUE(shown.card->errorLines().back().endsWith(QChar(0x2026)));
    // The run of 80 letters is wider than the card and has no space in it, so it must be broken
    // inside the word. The live line may take as many lines as it needs, and an ellipsis anywhere
    // in it would mean that text was lost.
    shown.card->setLiveLine("Reading page 3 of 40 " + std::string(80, 'z'));
    EXPECT_GE(shown.card->liveLines().size(), 2);
    EXPECT_FALSE(shown.card->liveLines().join("").contains(QChar(0x2026)));
    const int withLive = shown.card->heightForWidth(200);
    // An empty live line removes the block and its height, so the card becomes shorter again.
    shown.card->setLiveLine(std::string());
    EXPECT_TRUE(shown.card->liveLines().isEmpty());
    EXPECT_LT(shown.card->heightForWidth(200), withLive);
}

// Hovering changes the border and leaves the face alone. A running card ignores its older error,
// showing the plain face with the running border, and that border stays the same under the
// pointer. A complete card takes the ordinary hovered border, while a failed one has its own.
TEST(TaskCard, LooksByStateAndHover) {
    const ThemeColors colors;
    struct Case {
        const char* column;
        const char* error;
        bool running;
        QColor face, border, hovered;
    };
    const Case cases[] = {
        {"todo", "", false, colors.cardFace, colors.cardBorder, colors.cardBorderHovered},
        {"todo", "It broke.", false, colors.cardFailedFace, colors.cardFailedBorder, colors.cardFailedBorderHovered},
        {"done", "", false, colors.cardCompleteFace, colors.cardCompleteBorder, colors.cardBorderHovered},
        {"todo", "It broke.", true, colors.cardFace, colors.cardRunningBorder, colors.cardRunningBorder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + c.error + (c.running ? " running" : ""));
        Shown shown(taskIn(c.column, c.error));
        // The keyboard's focus lights the border as the pointer does: kept away here.
        shown.card->setFocusPolicy(Qt::NoFocus);
        // Changing the policy does not take away focus the card may already have got when its
        // window was shown, so it is cleared as well.
        shown.card->clearFocus();
        shown.card->setRunning(c.running);
        // The colours reach their new values over time, so the check waits until face and border
        // both match exactly instead of reading them once.
        auto settled = [&](QColor face, QColor border) {
            return QTest::qWaitFor([&] { return shown.card->faceColour() == face && shown.card->borderColour() == border; },
                                   kDeadlineMs);
        };
        EXPECT_TRUE(settled(c.face, c.border));
        // The enter event is sent by hand, so the test does not depend on where the real pointer
        // is.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), shown.card->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(shown.card, &enter);
        EXPECT_TRUE(shown.card->hovered());
        EXPECT_TRUE(settled(c.face, c.hovered));
        // Risen by 2: the avatar moved up with the face.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.card->avatar()->y() == 15; }, kDeadlineMs));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(shown.card, &leave);
        EXPECT_TRUE(settled(c.face, c.border));
        // At rest the avatar's top is 17: 2 of room kept for the rise plus the padding of 15 that
        // a card 260 wide gets. Hovered, the 2 are used up and it stands at 15.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.card->avatar()->y() == 17; }, kDeadlineMs));
    }
}

// The shadow is laid around the face, not under it: every side of the face has its shadow
// right outside it over what the card stands on, and inside the face stands its own colour.
TEST(TaskCard, ItsShadowShowsOnEverySideOfItsFaceAndTheFaceStandsWholeOverIt) {
    const ThemeColors colors;
    struct Case {
        const char* column;
        const char* error;
        bool running;
        bool hovered;
        QColor face;
    };
    const Case cases[] = {
        {"todo", "", false, false, colors.cardFace},
        {"todo", "", false, true, colors.cardFace},
        {"todo", "It broke.", false, false, colors.cardFailedFace},
        {"done", "", false, false, colors.cardCompleteFace},
        {"todo", "", true, false, colors.cardFace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + c.error + (c.running ? " running" : "") + (c.hovered ? " hovered" : ""));
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        // A known flat colour behind the card, painted by the window itself, so that a pixel
        // differing from it outside the face can only come from the shadow.
        const QColor ground(200, 200, 200);
        palette.setColor(QPalette::Window, ground);
        window.setPalette(palette);
        auto* card = new TaskCard(taskIn(c.column, c.error), &window);
        card->setFocusPolicy(Qt::NoFocus);
        card->setRunning(c.running);
        // The card stands 40 pixels in from the window's left and top, which leaves room around it
        // for the shadow to be drawn and sampled.
        card->setGeometry(40, 40, 240, card->heightForWidth(240));
        window.resize(320, 320);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
        if (c.hovered) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)));
            QCoreApplication::sendEvent(card, &enter);
        }
        // The change of looks has ended: the shadow stands where it stays.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Waits for the animations under the card to stop. The working chip's turn loops
                // forever, but a running card hides its chip and a hidden chip has no animation,
                // so this wait can end in the running row too.
                for (auto* change : card->findChildren<QVariantAnimation*>())
                    if (change->state() != QAbstractAnimation::Stopped) return false;
                return card->faceColour() == c.face && card->avatar()->y() == (c.hovered ? 15 : 17);
            },
            kDeadlineMs));
        const QImage drawn = window.grab().toImage();
        // The face: from 2 below the card's top (room for the rise) to its bottom, less the border.
        const int top = 40 + (c.hovered ? 0 : 2), bottom = 40 + card->height() - 1, left = 40, right = 40 + 239;
        const int middleY = (top + bottom) / 2, middleX = (left + right) / 2;
        auto shaded = [&](int x, int y) { return QColor(drawn.pixel(x, y)) != ground; };
        for (const int out : {1, 2, 4}) {
            EXPECT_TRUE(shaded(left - out, middleY)) << "left " << out;
            EXPECT_TRUE(shaded(right + out, middleY)) << "right " << out;
            EXPECT_TRUE(shaded(middleX, bottom + out)) << "below " << out;
        }
        // Inside the face, beside the text, in the left padding: the face's own colour.
        for (const int y : {middleY, top + 12, bottom - 12})
            EXPECT_EQ(QColor(drawn.pixel(left + 4, y)), c.face) << y;
    }
}

TEST(TaskCard, AClickOrEnterOrSpaceOpensAndARightClickAsksForTheMenu) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* card = new TaskCard(taskIn("todo"));
    auto* next = new TaskCard(taskIn("done"));
    column->addWidget(card);
    column->addWidget(next);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDeadlineMs));
    QSignalSpy opened(card, &TaskCard::openRequested);
    QSignalSpy menu(card, &TaskCard::menuRequested);
    click(*card, Qt::LeftButton, QPoint(100, 40));
    EXPECT_EQ(opened.count(), 1);
    click(*card, Qt::RightButton, QPoint(30, 20));
    ASSERT_EQ(menu.count(), 1);
    // The menu signal's second argument is the click in global coordinates, ready for placing a
    // popup.
    EXPECT_EQ(menu.at(0).at(1).toPoint(), card->mapToGlobal(QPoint(30, 20)));
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(sendKey(*card, Qt::Key_Return));
    EXPECT_TRUE(sendKey(*card, Qt::Key_Space));
    // Three in all: the click, Return and Space. The right click added none.
    EXPECT_EQ(opened.count(), 3);
    // A held key opens once; other keys pass on.
    EXPECT_TRUE(sendKey(*card, Qt::Key_Return, true));
    EXPECT_EQ(opened.count(), 3);
    EXPECT_FALSE(sendKey(*card, Qt::Key_A));
    // Tab moves the focus on to the next card.
    window.activateWindow();
    // A widget only gets the keyboard focus in an active window, hence the activation before this
    // and the wait after it.
    card->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->hasFocus(); }, kDeadlineMs));
    // The focused card is lit as under the pointer.
    const ThemeColors colors;
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->borderColour() == colors.cardBorderHovered; }, kDeadlineMs));
    // The stop control of a card that is not running is hidden and Tab skips hidden widgets, so
    // the next stop is the second card.
    QTest::keyClick(card, Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return next->hasFocus(); }, kDeadlineMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->borderColour() == colors.cardBorder; }, kDeadlineMs));
    EXPECT_EQ(opened.count(), 3);
}

TEST(TaskCard, TheStopControlStopsWithoutOpening) {
    Shown shown(taskIn("progress", "An older failure."));
    shown.card->setRunning(true);
    QSignalSpy opened(shown.card, &TaskCard::openRequested);
    QSignalSpy stopped(shown.card, &TaskCard::stopRequested);
    auto* stop = shown.card->stopButton();
    ASSERT_TRUE(stop->isVisible());
    EXPECT_EQ(stop->toolTip(), "Stop this run");
    EXPECT_EQ(stop->width(), 23);
    // The stop control sits inside the card, and Qt passes mouse events a child ignores on to its
    // parent. If the control let this click through, the card would open as well, which is what
    // the zero count below guards against.
    click(*stop, Qt::LeftButton, QPoint(11, 11));
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(opened.count(), 0);
    // The signal carries the task itself, so whoever receives it can tell which run to stop by its
    // id.
    EXPECT_EQ(stopped.at(0).at(0).value<Task>().id, "t7");
    // What assistive technology reads: a button named without its glyph.
    QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(stop);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->role(), QAccessible::Button);
    EXPECT_EQ(reading->text(QAccessible::Name), "Stop TASK-7");
    ASSERT_NE(reading->actionInterface(), nullptr);
    // The press action of assistive technology must lead to the same signal as the mouse, so the
    // count goes from 1 to 2.
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(stopped.count(), 2);
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(shown.card);
    EXPECT_EQ(card->role(), QAccessible::Button);
    EXPECT_EQ(card->text(QAccessible::Name), "TASK-7 Count the mail");
    // Stopped: the chip is back, and the older error with it.
    shown.card->setRunning(false);
    EXPECT_FALSE(stop->isVisible());
    EXPECT_EQ(shown.card->errorLines().join("").toStdString(), "An older failure.");
}

struct DragSeen {
    int runs = 0;
    QString text;
    QSize picture;
    int alpha = -1;
    QPoint hotSpot;
    double sourceOpacity = -1;
    int startedBefore = -1;
};

TEST(TaskCard, ADragStartsOnTheFirstMoveAndCarriesTheTaskId) {
    Shown shown(taskIn("todo"));
    DragSeen seen;
    QSignalSpy started(shown.card, &TaskCard::dragStarted);
    QSignalSpy ended(shown.card, &TaskCard::dragEnded);
    QSignalSpy opened(shown.card, &TaskCard::openRequested);
    // Replaces the real drag with a function that returns at once. Whatever holds only while the
    // drag is under way, such as the faded source card, has to be read in here, because it is
    // undone by the time the events have been sent.
    shown.card->setDragRunner([&](QWidget* source, std::unique_ptr<QMimeData> data, QPixmap picture, QPoint hotSpot) {
        ++seen.runs;
        seen.text = data->text();
        // The pixmap's size is in device pixels; dividing by its ratio gives the logical size that
        // is compared with the card's.
        seen.picture = picture.size() / picture.devicePixelRatio();
        // The middle of the face, at 90 %.
        seen.alpha = picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2).alpha();
        seen.hotSpot = hotSpot;
        if (auto* faded = qobject_cast<QGraphicsOpacityEffect*>(source->graphicsEffect())) seen.sourceOpacity = faded->opacity();
        // Counted inside the runner to prove the order: dragStarted has already been sent when the
        // drag itself begins.
        seen.startedBefore = int(started.count());
    });
    const QPoint grabbed(40, 30);
    QMouseEvent press(QEvent::MouseButtonPress, grabbed, shown.card->mapToGlobal(grabbed), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(shown.card, &press);
    // One pixel is far below Qt's default drag distance of 10, so this shows the card does not
    // wait for that distance.
    const QPoint moved(41, 30);
    QMouseEvent move(QEvent::MouseMove, moved, shown.card->mapToGlobal(moved), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown.card, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, moved, shown.card->mapToGlobal(moved), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(shown.card, &release);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.text, "t7");
    EXPECT_EQ(seen.picture, shown.card->size());
    EXPECT_NEAR(seen.alpha, 0.9 * 255, 3);
    // The hot spot is where the button went down, (40, 30), not where the move ended, (41, 30), so
    // the picture does not jump under the pointer.
    EXPECT_EQ(seen.hotSpot, grabbed);
    EXPECT_DOUBLE_EQ(seen.sourceOpacity, 0.3);
    EXPECT_EQ(seen.startedBefore, 1);
    EXPECT_EQ(ended.count(), 1);
    // A drag is no click, and the card is whole again.
    EXPECT_EQ(opened.count(), 0);
    EXPECT_FALSE(shown.card->dragging());
    // The opacity effect is removed after the drag, not merely set back to 1.
    EXPECT_EQ(qobject_cast<QGraphicsOpacityEffect*>(shown.card->graphicsEffect()), nullptr);
}

TEST(TaskCard, AHiddenCardTakesNoRoomAndNeitherDragsNorOpens) {
    Shown shown(taskIn("todo"));
    int drags = 0;
    shown.card->setDragRunner([&](QWidget*, std::unique_ptr<QMimeData>, QPixmap, QPoint) { ++drags; });
    QSignalSpy opened(shown.card, &TaskCard::openRequested);
    QSignalSpy menu(shown.card, &TaskCard::menuRequested);
    shown.card->setCardHidden(true);
    EXPECT_EQ(shown.card->heightForWidth(260), 0);
    // The layout takes up the new height of 0 later, when it handles its events, so the test waits
    // for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.card->height() == 0; }, kDeadlineMs));
    EXPECT_EQ(shown.card->focusPolicy(), Qt::NoFocus);
    // The card has no height now, so a real pointer could not hit it. Events sent directly still
    // arrive, which tests that the card itself refuses them.
    const QPoint at(20, 0);
    QMouseEvent press(QEvent::MouseButtonPress, at, shown.card->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown.card, &press);
    QMouseEvent move(QEvent::MouseMove, QPoint(30, 0), shown.card->mapToGlobal(QPoint(30, 0)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(shown.card, &move);
    click(*shown.card, Qt::LeftButton, at);
    click(*shown.card, Qt::RightButton, at);
    EXPECT_FALSE(sendKey(*shown.card, Qt::Key_Return));
    QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(shown.card);
    EXPECT_TRUE(reading->state().invisible);
    // The accessible press bypasses mouse and keyboard, so it needs its own refusal while the card
    // is hidden.
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(drags, 0);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(menu.count(), 0);
    shown.card->setCardHidden(false);
    EXPECT_GT(shown.card->heightForWidth(260), 0);
}

TEST(TaskCard, ShowsTheBotsPortraitOrTheUnassignedTile) {
    Shown shown(taskIn("todo"));
    EXPECT_EQ(shown.card->avatar()->toolTip(), "Unassigned");
    Bot ada;
    ada.id = "ada";
    ada.name = "Ada";
    ada.avatar = "purple";
    shown.card->setBot(ada);
    // The path is built from the bot's avatar, "purple", and not from its id or name, which are
    // both "ada" here apart from the capital.
    EXPECT_EQ(shown.card->avatar()->portraitPath(), "assets/bots/purple-portrait.webp");
    EXPECT_TRUE(shown.card->avatar()->toolTip().isEmpty());
}

// Review shares the waiting colours and differs only in label and glyph. Working is the only state
// that spins.
TEST(CardStatus, LooksEachStateUpInItsTable) {
    const ThemeColors colors;
    struct Case {
        TaskState state;
        const char* label;
        char16_t glyph;
        QColor background, glyphColour;
        bool spins;
    };
    const Case cases[] = {
        {TaskState::idle, "Idle", u'\u2161', colors.chipIdle, colors.chipIdleGlyph, false},
        {TaskState::working, "Working now", u'\u21bb', colors.chipWorking, colors.chipWorkingGlyph, true},
        {TaskState::waiting, "Waiting", u'\u25f7', colors.chipWaiting, colors.chipWaitingGlyph, false},
        {TaskState::review, "In review", u'\u25c9', colors.chipWaiting, colors.chipWaitingGlyph, false},
        {TaskState::complete, "Complete", u'\u2713', colors.chipComplete, colors.chipCompleteGlyph, false},
        {TaskState::failed, "Failed", u'!', colors.chipFailed, colors.chipFailedGlyph, false},
    };
    const QFont glyphFont(velkaTheme().glyphFamily);
    const QFontMetrics metrics(glyphFont);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ChipLook look = chipLook(c.state);
        EXPECT_EQ(look, (ChipLook{c.label, QString(QChar(c.glyph)), c.background, c.glyphColour, c.spins}));
        // The glyph font draws it: no empty box.
        EXPECT_TRUE(metrics.inFontUcs4(c.glyph));
        CardStatus chip(c.state);
        chip.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&chip, kDeadlineMs));
        EXPECT_EQ(chip.sizeHint(), QSize(23, 23));
        EXPECT_EQ(chip.toolTip().toStdString(), c.label);
        QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(&chip);
        EXPECT_EQ(reading->text(QAccessible::Name).toStdString(), c.label);
        // A turn exists only for the spinning state, and only once the chip is shown, so the chip
        // is shown before this check.
        EXPECT_EQ(chip.turn() != nullptr, c.spins);
    }
    EXPECT_TRUE(metrics.inFontUcs4(0x25a0));  // the stop control's
}

// The chip is on the heap so that the test can delete it and see its animation go too. The
// QPointer turns null when the animation is destroyed, and the checks right after each change show
// that this happens at once, without waiting for the event loop.
TEST(CardStatus, TheWorkingGlyphTurnsOnceEvery1600MsWhileShownAndItsClockGoesWithTheChip) {
    auto* chip = new CardStatus(TaskState::working);
    QPointer<QVariantAnimation> turn;
    EXPECT_EQ(chip->turn(), nullptr);  // not shown yet
    chip->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chip, kDeadlineMs));
    turn = chip->turn();
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->duration(), 1600);
    // A loop count of -1 repeats without end, so each 1600 ms takes the glyph once round to 360
    // degrees until something stops it.
    EXPECT_EQ(turn->loopCount(), -1);
    EXPECT_EQ(turn->state(), QAbstractAnimation::Running);
    EXPECT_DOUBLE_EQ(turn->endValue().toDouble(), 360.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return chip->angle() > 0; }, kDeadlineMs));
    // Hidden, it stops and lets its clock go; shown again, it turns again.
    chip->hide();
    EXPECT_TRUE(turn.isNull());
    chip->show();
    turn = chip->turn();
    ASSERT_NE(turn, nullptr);
    // Another state stops the turn.
    chip->setState(TaskState::complete);
    EXPECT_TRUE(turn.isNull());
    // The chip is still visible, so returning to working starts a new turn without another show.
    chip->setState(TaskState::working);
    turn = chip->turn();
    ASSERT_NE(turn, nullptr);
    delete chip;
    EXPECT_TRUE(turn.isNull());
}

TEST(TaskCard, SizesFollowTheZoomOfItsPanel) {
    auto* holder = new QWidget;
    auto* card = new TaskCard(taskIn("todo"), holder);
    ZoomedPanel panel(1.5, holder);
    panel.resize(800, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kDeadlineMs));
    card->setGeometry(0, 0, 390, card->heightForWidth(390));
    EXPECT_EQ(card->avatar()->width(), 39);
    // 23 times 1.5 is 34.5, which rounds up to 35.
    EXPECT_EQ(card->status()->width(), 35);
    const int atOneAndAHalf = card->heightForWidth(390);
    panel.setZoom(1.0);
    card->setGeometry(0, 0, 260, card->heightForWidth(260));
    EXPECT_EQ(card->avatar()->width(), 26);
    EXPECT_EQ(card->status()->width(), 23);
    // 390 pixels at 1.5 and 260 at 1.0 are both 260 of the panel's units, so the text wraps alike
    // and the heights differ by the zoom alone. The 4 pixels allow for rounding in the parts and
    // the fonts.
    EXPECT_NEAR(atOneAndAHalf, 1.5 * card->heightForWidth(260), 4);
}

}  // namespace task_card_test
}  // namespace velka::app
