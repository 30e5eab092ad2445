// The split pane between the board and the conversation: where it starts, how far a drag and
// the keys move it, and that a smaller window squeezes it without forgetting its height.
#include "components/split_pane.hpp"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace split_pane_test {

using testing::kDeadlineMs;

void drag(QWidget& handle, double dy) {
    const QPointF local(20, 4);
    const QPointF global = handle.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&handle, &press);
    const QPointF to(global.x(), global.y() + dy);
    QMouseEvent move(QEvent::MouseMove, QPointF(local.x(), local.y() + dy), to, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local.x(), local.y() + dy), to, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&handle, &release);
}

bool press(QWidget& handle, int key, bool repeat = false) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
    QCoreApplication::sendEvent(&handle, &down);
    return down.isAccepted();
}

struct Panes {
    QWidget* upper = new QWidget;
    QWidget* lower = new QWidget;
    SplitPane pane{upper, lower};
    explicit Panes(int height) {
        pane.resize(600, height);
        pane.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&pane, kDeadlineMs));
    }
    void resize(int height) {
        pane.resize(600, height);
        // Laid out again: the handle sits right above the lower pane's height.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return pane.handle()->geometry().bottom() + 1 == height - qRound(pane.lowerHeight()); }, kDeadlineMs));
    }
};

TEST(SplitPane, StartsAtHalfTheHeightAndNamesItsHandle) {
    Panes panes(409);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 204.5);
    EXPECT_FALSE(panes.pane.storedHeight());
    EXPECT_EQ(panes.pane.handle()->height(), SplitPane::kHandle);
    EXPECT_EQ(panes.pane.handle()->accessibleName(), "Resize the conversation");
    EXPECT_EQ(panes.pane.handle()->cursor().shape(), Qt::SplitVCursor);
    QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(panes.pane.handle());
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->role(), QAccessible::Grip);
    EXPECT_EQ(reading->text(QAccessible::Name), "Resize the conversation");
    // The three parts fill the height from the top down.
    EXPECT_EQ(panes.upper->geometry().top(), 0);
    EXPECT_EQ(panes.pane.handle()->geometry().top(), panes.upper->height());
}

TEST(SplitPane, DraggingUpGrowsTheLowerPaneWithinTheHeight) {
    struct Row {
        double dy;
        double lower;
        int upper;
    };
    const Row rows[] = {{-30, 234.5, 409 - 9 - 235}, {-1000, 400, 0}, {1000, 0, 400}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dy);
        Panes panes(409);
        drag(*panes.pane.handle(), row.dy);
        EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), row.lower);
        EXPECT_EQ(panes.upper->height(), row.upper);
    }
}

TEST(SplitPane, UpAndDownKeysMoveTheHandleBy24) {
    Panes panes(510);
    drag(*panes.pane.handle(), 55);  // from 255 down to 200
    ASSERT_DOUBLE_EQ(panes.pane.lowerHeight(), 200);
    for (int i = 0; i < 3; ++i) press(*panes.pane.handle(), Qt::Key_Up);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 272);
    press(*panes.pane.handle(), Qt::Key_Down);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 248);
    // Only the key going down moves it: a held key's repeats are taken and do nothing, and
    // the key coming up does nothing either.
    EXPECT_TRUE(press(*panes.pane.handle(), Qt::Key_Up, true));
    EXPECT_TRUE(press(*panes.pane.handle(), Qt::Key_Up, true));
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 248);
    EXPECT_TRUE(press(*panes.pane.handle(), Qt::Key_Down, true));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(panes.pane.handle(), &up);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 248);
    // At the ends it stops: the height less the handle, and nothing.
    for (int i = 0; i < 30; ++i) press(*panes.pane.handle(), Qt::Key_Up);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 501);
    for (int i = 0; i < 30; ++i) press(*panes.pane.handle(), Qt::Key_Down);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 0);
    // Other keys are left to the views around it.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(panes.pane.handle(), &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST(SplitPane, ASmallerWindowSqueezesTheLowerPaneAndKeepsItsStoredHeight) {
    Panes panes(409);
    drag(*panes.pane.handle(), -100);
    ASSERT_DOUBLE_EQ(panes.pane.lowerHeight(), 304.5);
    panes.resize(109);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 100);
    EXPECT_EQ(panes.upper->height(), 0);
    panes.resize(409);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 304.5);
}

void pointer(QWidget& handle, QEvent::Type type, double dy, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPointF local(20, 4 + dy);
    QMouseEvent event(type, local, handle.mapToGlobal(local), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&handle, &event);
}

bool pressed(QWidget& handle) { return QAccessible::queryAccessibleInterface(&handle)->state().pressed; }

TEST(SplitPane, ADragEndsWhenItsReleaseIsLostOrTheHandleHides) {
    Panes panes(409);
    QWidget& handle = *panes.pane.handle();
    pointer(handle, QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(pressed(handle));
    pointer(handle, QEvent::MouseMove, -20, Qt::NoButton, Qt::LeftButton);
    ASSERT_DOUBLE_EQ(panes.pane.lowerHeight(), 224.5);
    // A move with no button held means the release went elsewhere: the drag is over, and the
    // moves after it move nothing.
    pointer(handle, QEvent::MouseMove, -60, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(pressed(handle));
    pointer(handle, QEvent::MouseMove, -90, Qt::NoButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 224.5);
    // A right button starts nothing.
    pointer(handle, QEvent::MouseButtonPress, 0, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(pressed(handle));
    // Hiding the handle cancels its drag.
    pointer(handle, QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(pressed(handle));
    handle.hide();
    EXPECT_FALSE(pressed(handle));
    handle.show();
    pointer(handle, QEvent::MouseMove, 40, Qt::NoButton, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(panes.pane.lowerHeight(), 224.5);
}

}  // namespace split_pane_test
}  // namespace velka::app
