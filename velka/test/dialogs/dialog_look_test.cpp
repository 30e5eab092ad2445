// What a person sees of the small dialogs under the application's theme: a scrolled body lets
// the card's colour show through, and the small texts under fields keep their small size.
#include "dialogs/dialog_frame.hpp"
#include "dialogs/fields.hpp"
#include "theme/theme.hpp"

#include <QApplication>

#include "dialog_window.hpp"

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

}  // namespace dialog_look_test
}  // namespace velka::app
