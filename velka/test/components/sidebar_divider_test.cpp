// The handle between the team sidebar and the rest: the widths it reports for drags and keys,
// clamped to the window and rounded.
#include "components/sidebar_divider.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velka::app {
namespace sidebar_divider_test {

// A window 1,000 wide holding the divider at the sidebar's edge.
struct Window {
    QWidget window;
    // Collects each width in the order it is called back. Nothing hands a width back to the
    // divider, which stands for an owner that has not yet acted on the report.
    std::vector<double> reported;
    SidebarDivider* divider;

    explicit Window(double width) {
        window.resize(1000, 600);
        divider = new SidebarDivider(width, [this](double changed) { reported.push_back(changed); }, &window);
        divider->setGeometry(int(width), 0, SidebarDivider::kWidth, 600);
    }
    // Empty when nothing was reported, so comparing it with an expected number fails instead of
    // reading the back of an empty vector.
    std::optional<double> last() const {
        if (reported.empty()) return std::nullopt;
        return reported.back();
    }
};

// The local position is the same in every event and only the global x changes, as it does for a
// handle that moves along under the pointer. The widths the tests expect can therefore come only
// from the global position.
QMouseEvent mouse(QEvent::Type type, double globalX, Qt::MouseButton button, Qt::MouseButtons buttons) {
    return QMouseEvent(type, QPointF(0, 10), QPointF(globalX, 10), button, buttons, Qt::NoModifier);
}

// Qt's `button` is the one that caused the event and `buttons` the ones held after it: a move has
// no cause but the left button held, and a release names the left button with none held. sendEvent
// delivers at once and takes no ownership, so the events can live on the stack.
void dragFromTo(QWidget& divider, double fromX, double toX) {
    auto press = mouse(QEvent::MouseButtonPress, fromX, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::sendEvent(&divider, &press);
    auto move = mouse(QEvent::MouseMove, toX, Qt::NoButton, Qt::LeftButton);
    QCoreApplication::sendEvent(&divider, &move);
    auto release = mouse(QEvent::MouseButtonRelease, toX, Qt::LeftButton, Qt::NoButton);
    QCoreApplication::sendEvent(&divider, &release);
}

// A key event starts out accepted and QWidget's own handler ignores it, so false means that the
// divider did not take the key.
bool key(QWidget& divider, int code, bool repeat = false) {
    QKeyEvent down(QEvent::KeyPress, code, Qt::NoModifier, QString(), repeat);
    QCoreApplication::sendEvent(&divider, &down);
    return down.isAccepted();
}

TEST(SidebarDivider, IsANamedNinePixelHandle) {
    Window shell(216);
    EXPECT_EQ(shell.divider->width(), 9);
    EXPECT_EQ(shell.divider->accessibleName(), "Resize the team panel");
    EXPECT_EQ(shell.divider->cursor().shape(), Qt::SplitHCursor);
}

TEST(SidebarDivider, DragsReportTheEdgeUnderThePointerClampedAndRounded) {
    struct Row {
        const char* what;
        double width;
        double fromX;
        double toX;
        double reported;
    };
    // The largest width is 991, the window's 1000 less the 9 of the handle, so that the handle
    // stays in view. In the third row the pointer starts 3 right of the edge at 300, so 403
    // reports 403 - 3 = 400.
    const Row rows[] = {
        {"past the right edge", 300, 300, 5000, 991},
        {"past the left edge", 300, 300, -400, 0},
        {"a grab 3 right of the edge keeps its offset", 300, 303, 403, 400},
        {"a pointer at 300.6 reports 301", 100, 100, 300.6, 301},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Window shell(row.width);
        dragFromTo(*shell.divider, row.fromX, row.toX);
        EXPECT_EQ(shell.last(), row.reported);
    }
}

TEST(SidebarDivider, ArrowKeysStepBy24AndRepeatsAreIgnored) {
    struct Row {
        double width;
        int key;
        double reported;
    };
    // The last two rows would step outside the range: 10 - 24 = -14 is held at 0, and 990 + 24 =
    // 1014 at 991.
    const Row rows[] = {{216, Qt::Key_Right, 240}, {216, Qt::Key_Left, 192}, {10, Qt::Key_Left, 0}, {990, Qt::Key_Right, 991}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        Window shell(row.width);
        EXPECT_TRUE(key(*shell.divider, row.key));
        EXPECT_EQ(shell.last(), row.reported);
    }
    Window shell(216);
    key(*shell.divider, Qt::Key_Right, true);
    EXPECT_TRUE(shell.reported.empty());
    // Other keys are left to the views around it.
    EXPECT_FALSE(key(*shell.divider, Qt::Key_Up));
    EXPECT_TRUE(shell.reported.empty());
}

TEST(SidebarDivider, ADragKeepsItsGrabOffsetOverManyMovesAndEndsWhenTheReleaseIsLost) {
    Window shell(300);
    auto press = mouse(QEvent::MouseButtonPress, 303, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::sendEvent(shell.divider, &press);
    EXPECT_TRUE(shell.divider->dragging());
    EXPECT_TRUE(shell.divider->active());
    // The owner ignores the first report: the offset still comes from where the drag began.
    for (double x : {353.0, 403.0, 203.0}) {
        auto move = mouse(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::sendEvent(shell.divider, &move);
    }
    // Each width is the pointer less the grab offset of 303 - 300 = 3: 353 gives 350, 403 gives
    // 400 and 203 gives 200. Adding each move to the last report would drift away from these.
    EXPECT_EQ(shell.reported, (std::vector<double>{350, 400, 200}));
    // A move with no button held means the release went elsewhere: the drag is over.
    auto lost = mouse(QEvent::MouseMove, 500, Qt::NoButton, Qt::NoButton);
    QCoreApplication::sendEvent(shell.divider, &lost);
    EXPECT_FALSE(shell.divider->dragging());
    // Still the three from before: the move that ends the drag does not report its own position,
    // 500.
    EXPECT_EQ(shell.reported.size(), 3u);
    // A right button starts nothing.
    auto right = mouse(QEvent::MouseButtonPress, 300, Qt::RightButton, Qt::RightButton);
    QCoreApplication::sendEvent(shell.divider, &right);
    EXPECT_FALSE(shell.divider->dragging());
}

TEST(SidebarDivider, HidingTheHandleCancelsItsDrag) {
    Window shell(300);
    // A child widget is visible only once its window is shown, so this makes the later hide() a
    // real change from visible to hidden.
    shell.window.show();
    auto press = mouse(QEvent::MouseButtonPress, 300, Qt::LeftButton, Qt::LeftButton);
    QCoreApplication::sendEvent(shell.divider, &press);
    // Stops here if no drag began, since the checks after hide() would then pass without proving
    // anything.
    ASSERT_TRUE(shell.divider->dragging());
    shell.divider->hide();
    EXPECT_FALSE(shell.divider->dragging());
    EXPECT_FALSE(shell.divider->active());
}

TEST(SidebarDivider, KeyReleasesAndHeldLeftKeysReportNothing) {
    Window shell(216);
    // A held key is accepted though it reports nothing, so the repeats do not travel on to the
    // widgets around the handle.
    EXPECT_TRUE(key(*shell.divider, Qt::Key_Left, true));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(shell.divider, &up);
    EXPECT_TRUE(shell.reported.empty());
}

}  // namespace sidebar_divider_test
}  // namespace velka::app
