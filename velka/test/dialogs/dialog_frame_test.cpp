// The dialog frame and its opening: gaps only with their content, the card's limits, the
// button row, and how a dialog ends (a value, or nothing when dismissed) with dialogs stacked.
#include "dialogs/dialog_frame.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace dialog_frame_test {

using testing::kDeadlineMs;
using testing::settled;

// The layer is installed before the window is shown, and the constructor returns only once the
// window is exposed, so tests can measure real geometry. The dialogs live in the layer and go with
// the window.
struct Window {
    QWidget widget;
    explicit Window(QSize size = {1000, 700}) {
        widget.resize(size);
        DialogLayer::install(&widget);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
    }
    DialogLayer& layer() { return DialogLayer::of(&widget); }
};

// The buttons are made without a parent, so the list is meant to go straight into a frame's
// `actions`.
std::vector<QWidget*> buttons(const QStringList& names) {
    std::vector<QWidget*> made;
    for (const auto& name : names) made.push_back(new QPushButton(name));
    return made;
}

// Opens a frame built from `spec` and gives its future; the frame is kept in `frame`.
QFuture<std::optional<QString>> openFrame(Window& window, DialogFrameSpec spec, QPointer<DialogFrame>& frame,
                                          std::optional<DialogHandle<QString>>* handle = nullptr) {
    // The builder has run by the time this returns, as callers use `frame` right away. It must,
    // for it captures `spec`, `frame` and `handle` by reference.
    return showFramedDialog<QString>(&window.widget, [&](DialogHandle<QString> opened) -> QWidget* {
        // The handle is kept only for tests that end the dialog from outside, with a value or by
        // dismissing it.
        if (handle) handle->emplace(opened);
        // A QPointer turns null when the frame is deleted, which is how tests learn that a closed
        // card is really gone.
        frame = new DialogFrame(spec, opened.context());
        return frame;
    });
}

bool placed(DialogFrame& frame) {
    // The first layout comes with later events, so positions read before this wait would mean
    // nothing.
    return QTest::qWaitFor([&frame] { return frame.isVisible() && frame.height() > 0; }, kDeadlineMs);
}

// The first row below the widget. QRect::bottom() is the last row inside it, so a widget at y 20
// with height 80 has bottom() 99 and gives 100 here.
int bottom(QWidget* widget) { return widget->geometry().bottom() + 1; }

struct GapCase {
    const char* name;
    QString subtitle;
    bool body;
    QString error;
    int actions;
};

class FrameGaps : public ::testing::TestWithParam<GapCase> {};

// The expected place of each part is added up from those above it, so a gap kept for a missing
// part shifts what follows and shows at the latest in the total height.
TEST_P(FrameGaps, EachGapStandsOnlyWithItsContent) {
    const GapCase& c = GetParam();
    Window window;
    QPointer<DialogFrame> frame;
    DialogFrameSpec spec{.title = "Heading", .subtitle = c.subtitle, .width = 500, .error = c.error};
    QWidget* body = nullptr;
    if (c.body) {
        body = new QWidget;
        // A fixed height keeps the layout from stretching the body, which would hide a gap that is
        // too small or too large.
        body->setFixedHeight(80);
        spec.body = body;
    }
    QStringList names;
    for (int i = 0; i < c.actions; ++i) names << QStringLiteral("Action %1").arg(i);
    spec.actions = buttons(names);
    auto future = openFrame(window, spec, frame);
    ASSERT_TRUE(placed(*frame));

    // Walk down the card: each shown part starts its gap below the one before it.
    int at = frame->titleLabel()->geometry().bottom() + 1;
    EXPECT_EQ(frame->titleLabel()->y(), DialogFrame::kPadding);
    EXPECT_EQ(frame->subtitleLabel()->isVisible(), !c.subtitle.isEmpty());
    if (!c.subtitle.isEmpty()) {
        EXPECT_EQ(frame->subtitleLabel()->y(), at + DialogFrame::kSubtitleGap);
        at = bottom(frame->subtitleLabel());
    }
    // The close button stands beside the heading and may reach further down, so what follows
    // starts below the lower of the two.
    if (frame->closeButton()) at = std::max(at, bottom(frame->closeButton()));
    if (body) {
        EXPECT_EQ(body->y(), at + DialogFrame::kBodyGap);
        at = bottom(body);
    }
    EXPECT_EQ(frame->errorLabel()->isVisible(), !c.error.isEmpty());
    if (!c.error.isEmpty()) {
        EXPECT_EQ(frame->errorLabel()->y(), at + DialogFrame::kErrorGap);
        at = bottom(frame->errorLabel());
    }
    // Without actions there is no row at all, while the subtitle and error labels exist and are
    // merely hidden; hence a null check here and visibility checks there.
    EXPECT_EQ(frame->buttonRow() != nullptr, c.actions > 0);
    if (c.actions > 0) {
        EXPECT_EQ(frame->buttonRow()->y(), at + DialogFrame::kActionsGap);
        at = bottom(frame->buttonRow());
    }
    // With the heading alone this is the heading's or the close button's lower edge plus one
    // padding, and nothing more.
    EXPECT_EQ(frame->height(), at + DialogFrame::kPadding);
    EXPECT_FALSE(future.isFinished());
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameGaps,
    ::testing::Values(GapCase{"headingAlone", "", false, "", 0}, GapCase{"subtitle", "Under the heading", false, "", 0},
                      GapCase{"bodyOnly", "", true, "", 0}, GapCase{"errorWithoutBody", "", false, "It failed.", 2},
                      GapCase{"everything", "Under", true, "It failed.", 3}, GapCase{"actionsOnly", "", false, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialogFrame, AnErrorSetLaterAppearsAboveTheActionsWithoutClosing) {
    Window window;
    QPointer<DialogFrame> frame;
    auto future = openFrame(window, {.title = "Edit", .actions = buttons({"Save"})}, frame);
    ASSERT_TRUE(placed(*frame));
    const int before = frame->height();
    EXPECT_FALSE(frame->errorLabel()->isVisible());

    frame->setError("The name is taken.");
    // The label shows at once but the card grows with the next layout, so the height is waited for
    // before positions are compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->height() > before; }, kDeadlineMs));
    EXPECT_TRUE(frame->errorLabel()->isVisible());
    EXPECT_EQ(frame->buttonRow()->y(), bottom(frame->errorLabel()) + DialogFrame::kActionsGap);
    // At least the gap, not exactly: the close button may reach below the heading and push the
    // error further down.
    EXPECT_GE(frame->errorLabel()->y(), bottom(frame->titleLabel()) + DialogFrame::kErrorGap);
    EXPECT_FALSE(future.isFinished());
}

TEST(DialogFrame, ThreeActionsStandRightAlignedNineApart) {
    Window window;
    QPointer<DialogFrame> frame;
    auto actions = buttons({"Cancel", "Later", "Save"});
    openFrame(window, {.title = "Three", .actions = actions}, frame);
    ASSERT_TRUE(placed(*frame));
    // right() is the last column inside the button, so one is added to get its outer edge before
    // the gap.
    EXPECT_EQ(actions[1]->x(), actions[0]->geometry().right() + 1 + kDialogButtonGap);
    EXPECT_EQ(actions[2]->x(), actions[1]->geometry().right() + 1 + kDialogButtonGap);
    // The buttons' positions are relative to the row, so this says the last one ends flush with
    // it; the next check places the row itself one padding from the card's edge.
    EXPECT_EQ(actions[2]->geometry().right() + 1, frame->buttonRow()->width());
    EXPECT_EQ(frame->buttonRow()->geometry().right() + 1, frame->width() - DialogFrame::kPadding);
}

struct SizeCase {
    QSize window;
    int width;
    QSize card;
};

class CardLimits : public ::testing::TestWithParam<SizeCase> {};

// `card` is the size expected for a wanted `width` in the given window. The first row leaves (1000
// - 450) / 2 = 275 on each side.
TEST_P(CardLimits, TheCardKeepsItsWidthAndTheWindowsInsets) {
    const SizeCase& c = GetParam();
    Window window(c.window);
    QPointer<DialogFrame> frame;
    auto* body = new QWidget;
    // Taller than every window in the table, so the card always runs into its height limit.
    body->setMinimumHeight(2000);
    openFrame(window, {.title = "Tall", .body = body, .actions = buttons({"OK"}), .width = c.width, .scrollable = true},
              frame);
    ASSERT_TRUE(placed(*frame));
    EXPECT_EQ(frame->size(), c.card);
    EXPECT_EQ(frame->x(), (c.window.width() - c.card.width()) / 2);
    EXPECT_EQ(frame->y(), DialogRoute::kEndInset);
    // The heading and the buttons stay in view while the body scrolls.
    EXPECT_EQ(frame->titleLabel()->y(), DialogFrame::kPadding);
    EXPECT_EQ(bottom(frame->buttonRow()), frame->height() - DialogFrame::kPadding);
    // The scroll area holds the body alone; its height must end up below the body's 2000 for the
    // heading and buttons to fit.
    auto* scroll = frame->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LT(scroll->height(), 2000);
}

// The heights are each 40 less than the window's: 560, 460 and 360. The second row is too narrow
// for 450, so the card gets 300 - 2 * 16 = 268.
INSTANTIATE_TEST_SUITE_P(Sizes, CardLimits,
                         ::testing::Values(SizeCase{{1000, 600}, 450, {450, 560}}, SizeCase{{300, 500}, 450, {268, 460}},
                                           SizeCase{{820, 400}, 680, {680, 360}}));

enum class Ending { barrier, escape, escapeFromField, closeButton, closeAction, value };

struct EndCase {
    const char* name;
    Ending ending;
    bool showClose;
    std::optional<QString> result;
};

class Endings : public ::testing::TestWithParam<EndCase> {};

// Of all the ways to end a dialog only a close with a value gives a result; the others must give
// an empty optional that is still a finished future.
TEST_P(Endings, ADismissedDialogGivesNothingAndAClosedOneItsValue) {
    const EndCase& c = GetParam();
    Window window;
    QPointer<DialogFrame> frame;
    QPointer<QLineEdit> field = new QLineEdit;
    std::optional<DialogHandle<QString>> handle;
    auto* close = new QPushButton("Close");
    auto future = openFrame(window, {.title = "Ends", .body = field, .actions = {close}, .showClose = c.showClose},
                            frame, &handle);
    ASSERT_TRUE(placed(*frame));
    // An action button does nothing of its own to the dialog, so the test connects it. The button
    // is also the context, so the connection ends with it.
    QObject::connect(close, &QPushButton::clicked, close, [&handle] { handle->dismiss(); });
    EXPECT_EQ(frame->closeButton() != nullptr, c.showClose);
    DialogRoute* route = window.layer().top();
    ASSERT_NE(route, nullptr);
    switch (c.ending) {
        // The point (3, 3) lies on the barrier, far from the card in the middle of the window.
        case Ending::barrier: QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(3, 3)); break;
        case Ending::escape: QTest::keyClick(route, Qt::Key_Escape); break;
        // The key goes to the line edit, which must let Escape through to the dialog and not
        // swallow it.
        case Ending::escapeFromField: QTest::keyClick(field, Qt::Key_Escape); break;
        case Ending::closeButton: QTest::mouseClick(frame->closeButton(), Qt::LeftButton); break;
        case Ending::closeAction: QTest::mouseClick(close, Qt::LeftButton); break;
        case Ending::value: handle->close("saved"); break;
    }
    ASSERT_TRUE(settled(future));
    EXPECT_EQ(future.result(), c.result);
    // The future may finish before the card is deleted, so its end is waited for separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.isNull(); }, kDeadlineMs));
    EXPECT_EQ(window.layer().count(), 0);
    // An empty layer has to hide, as it covers the whole window and would lie over the views
    // beneath.
    EXPECT_FALSE(window.layer().isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Endings,
    ::testing::Values(EndCase{"barrier", Ending::barrier, true, std::nullopt},
                      EndCase{"escapeWithoutCloseButton", Ending::escape, false, std::nullopt},
                      EndCase{"escapeInAField", Ending::escapeFromField, true, std::nullopt},
                      EndCase{"closeButton", Ending::closeButton, true, std::nullopt},
                      EndCase{"closeAction", Ending::closeAction, true, std::nullopt},
                      EndCase{"value", Ending::value, true, QString("saved")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialogFrame, AClickOnTheCardKeepsItOpenAndTheCloseButtonRunsItsOwnAction) {
    Window window;
    QPointer<DialogFrame> frame;
    int closes = 0;
    auto future = openFrame(window, {.title = "Own close", .onClose = [&closes] { ++closes; }}, frame);
    ASSERT_TRUE(placed(*frame));
    // The click is sent to the route at a point inside the card, so the route must tell the card
    // from the barrier by position.
    QTest::mouseClick(window.layer().top(), Qt::LeftButton, {}, frame->geometry().center());
    QTest::mouseClick(frame->closeButton(), Qt::LeftButton);
    // A given `onClose` takes the place of closing: it runs once and the dialog stays open until
    // that action ends it.
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(future.isFinished());
    EXPECT_EQ(window.layer().count(), 1);
}

TEST(DialogLayer, EscapeClosesOnlyTheTopDialogAndAGivenCardClosesAlone) {
    Window window;
    QPointer<DialogFrame> lower;
    QPointer<DialogFrame> upper;
    std::optional<DialogHandle<QString>> lowerHandle;
    // The lower card's handle is kept so that it can be closed later from under another one.
    auto first = openFrame(window, {.title = "First"}, lower, &lowerHandle);
    auto second = openFrame(window, {.title = "Second"}, upper);
    ASSERT_TRUE(placed(*upper));
    ASSERT_EQ(window.layer().count(), 2);

    QTest::keyClick(window.layer().top(), Qt::Key_Escape);
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(second.result(), std::nullopt);
    EXPECT_FALSE(first.isFinished());
    EXPECT_EQ(window.layer().count(), 1);
    EXPECT_TRUE(lower->isVisible());

    // Closing a given card while another lies over it leaves the one above open.
    auto third = openFrame(window, {.title = "Third"}, upper);
    ASSERT_TRUE(placed(*upper));
    // A handle stands for its own card and not for the top one, so this ends the first dialog with
    // the third lying over it.
    lowerHandle->dismiss();
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_FALSE(third.isFinished());
    EXPECT_EQ(window.layer().count(), 1);
    EXPECT_EQ(window.layer().top()->card(), upper.data());
    QTest::keyClick(window.layer().top(), Qt::Key_Escape);
    ASSERT_TRUE(settled(third));
}

// A window with fields of its own around the dialog layer, focused and active.
struct FieldsBehind {
    Window window;
    QLineEdit* before = new QLineEdit(&window.widget);
    QLineEdit* after = new QLineEdit(&window.widget);
    FieldsBehind() {
        before->setGeometry(10, 10, 200, 30);
        after->setGeometry(10, 50, 200, 30);
        before->show();
        after->show();
        // The layer was laid over the window before these fields came: they follow it in the
        // focus chain, as the views of a real window may.
        window.widget.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window.widget));
        // This field has the keys before any card opens, so it is the one that must get them back
        // at the end. Focus needs an active window, hence the wait before it.
        before->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([this] { return before->hasFocus(); }, kDeadlineMs));
    }
};

// Opens a card holding `fields` fresh line edits and gives them.
std::vector<QLineEdit*> openWithFields(Window& window, int fields, QPointer<DialogFrame>& frame,
                                       std::optional<DialogHandle<QString>>* handle = nullptr) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    std::vector<QLineEdit*> made;
    for (int i = 0; i < fields; ++i) {
        made.push_back(new QLineEdit(body));
        column->addWidget(made.back());
    }
    // Without the close button the only stops for Tab are the fields and "Save", so two fields
    // make a round of three.
    openFrame(window, {.title = "Fields", .body = body, .actions = buttons({"Save"}), .showClose = false}, frame,
              handle);
    // This is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(placed(*frame));
    return made;
}

TEST(DialogLayer, TabAndShiftTabGoRoundTheTopCardAndNeverReachTheWindowBehind) {
    FieldsBehind behind;
    QPointer<DialogFrame> frame;
    auto fields = openWithFields(behind.window, 2, frame);
    QWidget* save = frame->buttonRow()->findChild<QPushButton*>();
    // Opening a card gives the keys to its first field, and the steps below count from there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fields[0]->hasFocus(); }, kDeadlineMs));
    // Forward: the two fields, the button, and round to the first field again.
    const std::vector<QWidget*> forward = {fields[1], save, fields[0], fields[1], save};
    for (QWidget* expected : forward) {
        // The key goes to whatever has the focus now, so if it once left the card the next steps
        // would go on from there and fail too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected);
        EXPECT_TRUE(frame->isAncestorOf(QApplication::focusWidget()));
    }
    // The forward round ended on "Save", so the first step back leads to the second field, and the
    // third wraps from the first field to "Save".
    const std::vector<QWidget*> backward = {fields[1], fields[0], save, fields[1]};
    for (QWidget* expected : backward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected);
    }
    EXPECT_FALSE(behind.before->hasFocus());
    EXPECT_FALSE(behind.after->hasFocus());
}

TEST(DialogLayer, AViewBehindTheCardCannotTakeTheKeysWhileItIsOpen) {
    FieldsBehind behind;
    QPointer<DialogFrame> frame;
    auto fields = openWithFields(behind.window, 2, frame);
    // The second field is chosen because the first gets the keys on opening; falling back to the
    // default would then be noticed.
    fields[1]->setFocus();
    behind.after->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), fields[1]);
}

TEST(DialogLayer, ClosedCardsGiveTheKeysBackToWhatHadThemWhenTheyOpened) {
    FieldsBehind behind;
    QPointer<DialogFrame> lower;
    QPointer<DialogFrame> upper;
    std::optional<DialogHandle<QString>> lowerHandle;
    auto lowerFields = openWithFields(behind.window, 2, lower, &lowerHandle);
    // Moved off the first field so that the check after the upper card closes proves that the
    // exact field is remembered.
    lowerFields[1]->setFocus();
    auto upperFields = openWithFields(behind.window, 1, upper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return upperFields[0]->hasFocus(); }, kDeadlineMs));

    QTest::keyClick(upperFields[0], Qt::Key_Escape);
    // Waiting for the deleted card makes sure that the keys have been handed back before the focus
    // is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return upper.isNull(); }, kDeadlineMs));
    EXPECT_EQ(QApplication::focusWidget(), lowerFields[1]);

    QTest::keyClick(lowerFields[1], Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lower.isNull(); }, kDeadlineMs));
    EXPECT_EQ(QApplication::focusWidget(), behind.before);

    // A card closed beneath the one over it: the keys stay above, and go back to the window
    // once the last card closes.
    lowerFields = openWithFields(behind.window, 1, lower, &lowerHandle);
    upperFields = openWithFields(behind.window, 1, upper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return upperFields[0]->hasFocus(); }, kDeadlineMs));
    lowerHandle->dismiss();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lower.isNull(); }, kDeadlineMs));
    EXPECT_EQ(QApplication::focusWidget(), upperFields[0]);
    // The upper card opened while a field of the lower one had the keys, and that field is gone
    // now. The keys must go on to the window's own field and not be lost.
    QTest::keyClick(upperFields[0], Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return upper.isNull(); }, kDeadlineMs));
    EXPECT_EQ(QApplication::focusWidget(), behind.before);
}

TEST(DialogLayer, ADialogWhoseWindowGoesAwayGivesNothing) {
    auto window = std::make_unique<Window>();
    QPointer<DialogFrame> frame;
    auto future = openFrame(*window, {.title = "Left open"}, frame);
    // Destroying the window takes the layer and the open card with it. The future must finish all
    // the same, or whoever waits for the dialog would wait for ever.
    window.reset();
    ASSERT_TRUE(settled(future));
    EXPECT_EQ(future.result(), std::nullopt);
}

TEST(DialogLayer, TheLayerFollowsTheWindowsSize) {
    Window window;
    QPointer<DialogFrame> frame;
    openFrame(window, {.title = "Follows", .width = 600}, frame);
    ASSERT_TRUE(placed(*frame));
    window.widget.resize(500, 400);
    // The card wanted 600 but the window is now 500 wide, so it shrinks to the width between the
    // side insets: 500 - 2 * 16 = 468.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->width() == 500 - 2 * DialogRoute::kSideInset; }, kDeadlineMs));
    EXPECT_EQ(window.layer().size(), QSize(500, 400));
}

TEST(DialogLayer, WhoeverWaitsHearsTheEndOnlyOnceTheCardHasLeftTheWindow) {
    for (const bool withValue : {true, false}) {
        Window window;
        QPointer<DialogFrame> frame;
        std::optional<DialogHandle<QString>> handle;
        auto future = openFrame(window, {.title = "Vault"}, frame, &handle);
        ASSERT_TRUE(placed(*frame));
        // What the waiting side sees at the moment it hears: the next dialog would open there.
        int openWhenHeard = -1;
        bool cardShownWhenHeard = true;
        // The continuation has no context object, so it runs as the future finishes and sees the
        // window at that very moment, not one turn of the event loop later.
        auto heard = future.then([&](std::optional<QString>) {
            openWhenHeard = window.layer().count();
            // The card may be deleted by now or just hidden; both count as having left.
            cardShownWhenHeard = frame && frame->isVisible();
        });
        if (withValue) handle->close("created");
        else handle->dismiss();
        ASSERT_TRUE(settled(heard));
        EXPECT_EQ(openWhenHeard, 0) << withValue;
        EXPECT_FALSE(cardShownWhenHeard) << withValue;
        EXPECT_EQ(future.result(), withValue ? std::optional<QString>("created") : std::nullopt);
    }
}

TEST(DialogLayer, TheWindowBehindADialogIsDrawnAsItIsNowNotAsItWasWhenItOpened) {
    Window window;
    // The window's page, beneath the dialogs, and a view of it that shows once its data is in.
    auto* page = new QWidget(&window.widget);
    page->setGeometry(window.widget.rect());
    // A child made later lies above its older siblings, so the page would cover the dialogs
    // without this.
    page->stackUnder(&window.layer());
    page->show();
    // A child added to a visible parent stays hidden until show() is called on it, so the window
    // behind is without red when the dialog opens.
    auto* loaded = new QWidget(page);
    loaded->setGeometry(page->rect());
    loaded->setAutoFillBackground(true);
    QPalette red = loaded->palette();
    red.setColor(QPalette::Window, Qt::red);
    loaded->setPalette(red);
    QPointer<DialogFrame> frame;
    openFrame(window, {.title = "Opened early"}, frame);
    ASSERT_TRUE(placed(*frame));
    DialogRoute* route = window.layer().top();
    // Red through the barrier, near the corner the card leaves free (not at the very edge,
    // which the blur darkens).
    auto redness = [route] {
        // Red minus blue is near zero for any grey, so the barrier's dimming does not count and
        // only a red tint raises it.
        const QColor corner = route->grab(QRect(40, 40, 4, 4)).toImage().pixelColor(1, 1);
        return corner.red() - corner.blue();
    };
    // The limits of 20 before and 30 after leave a gap, so a slight tint can pass neither as the
    // old picture nor as the new one.
    EXPECT_LT(redness(), 20);
    loaded->show();
    // Nothing touches the dialog between the two readings; the barrier has to pick up the change
    // behind it by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return redness() > 30; }, kDeadlineMs)) << redness();
    window.layer().dismissTop();
}

}  // namespace dialog_frame_test
}  // namespace velka::app
