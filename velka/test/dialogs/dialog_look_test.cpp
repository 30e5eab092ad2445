// What a person sees of the small dialogs under the application's theme: a scrolled body lets
// the card's colour show through, and the small texts under fields keep their small size.
#include "dialogs/dialog_frame.hpp"
#include "fields/fields.hpp"
#include "theme/theme.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "dialog_window.hpp"

#include <functional>

namespace velka::app {
namespace dialog_look_test {

using testing::DialogWindow;

// The application's style sheet while the test runs.
struct Themed {
    QString before = qApp->styleSheet();
    Themed() { qApp->setStyleSheet(themeStyleSheet(velkaTheme())); }
    ~Themed() { qApp->setStyleSheet(before); }
};

TEST(DialogLook, AScrolledBodyLetsTheCardShowThrough) {
    DialogWindow window;
    auto* body = new QWidget;
    body->setFixedHeight(60);
    auto answer = showFramedDialog<bool>(&window.widget, [body](DialogHandle<bool> handle) -> QWidget* {
        return new DialogFrame({.title = "Scrolled", .body = body, .scrollable = true}, handle.context());
    });
    EXPECT_FALSE(body->autoFillBackground());
    window.layer().dismissTop();
}

TEST(DialogLook, HintsUnderFieldsStaySmallUnderTheTheme) {
    Themed themed;
    QWidget form;
    QLabel* alone = hint("Kept in the vault.", std::nullopt, &form);
    QWidget* block = fieldBlock({.label = "Token", .child = new QWidget, .hint = "GITHUB_TOKEN", .first = true}, &form);
    auto* under = block->findChild<QLabel*>("fieldHint");
    ASSERT_NE(under, nullptr);
    for (QLabel* label : {alone, under}) {
        label->ensurePolished();
        EXPECT_EQ(label->font().pixelSize(), 11) << label->text().toStdString();
    }
}

// Two pictures of a control, as it is drawn usable and not.
template <typename Control>
std::pair<QImage, QImage> drawnBothWays(Control& control, const std::function<void(bool)>& enable) {
    enable(true);
    const QImage usable = control.grab().toImage();
    enable(false);
    const QImage unusable = control.grab().toImage();
    return {usable, unusable};
}

// The lightness of the brightest pixel within `area`: a line's text.
int brightest(const QImage& picture, const QRect& area) {
    const qreal ratio = picture.devicePixelRatio();
    const QRect pixels(QPoint(int(area.left() * ratio), int(area.top() * ratio)), area.size() * ratio);
    int most = 0;
    for (int y = pixels.top(); y <= pixels.bottom() && y < picture.height(); ++y)
        for (int x = pixels.left(); x <= pixels.right() && x < picture.width(); ++x)
            most = std::max(most, picture.pixelColor(x, y).lightness());
    return most;
}

TEST(DialogLook, ControlsThatCannotBeUsedNowLookIt) {
    Themed themed;
    // The task dialog's "Comment", a filled button of the dialogs' look.
    QPushButton comment(QStringLiteral("Comment"));
    comment.setProperty("kind", QStringLiteral("filled"));
    comment.resize(comment.sizeHint());
    const auto [commentOn, commentOff] = drawnBothWays(comment, [&](bool on) { comment.setEnabled(on); });
    EXPECT_NE(commentOn, commentOff);
    // The tray menu's "Bot client: working", a line that only tells.
    QMenu menu;
    menu.addAction(QStringLiteral("Open velka"));
    QAction* working = menu.addAction(QStringLiteral("Bot client: working"));
    menu.adjustSize();
    const auto [menuOn, menuOff] = drawnBothWays(menu, [&](bool on) { working->setEnabled(on); });
    // Its text is clearly dimmer than when it could be chosen.
    const QRect line = menu.actionGeometry(working);
    EXPECT_GT(brightest(menuOn, line), brightest(menuOff, line) + 40)
        << brightest(menuOn, line) << " against " << brightest(menuOff, line);
    // A text field and a drop-down.
    QLineEdit field(QStringLiteral("written"));
    field.resize(200, 40);
    const auto [fieldOn, fieldOff] = drawnBothWays(field, [&](bool on) { field.setEnabled(on); });
    EXPECT_NE(fieldOn, fieldOff);
}

}  // namespace dialog_look_test
}  // namespace velka::app
