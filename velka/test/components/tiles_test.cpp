// The small views of the screens: the wordmark, the avatar tile and the zoomed panel.
#include "components/avatar.hpp"
#include "components/data_url.hpp"
#include "components/wordmark.hpp"
#include "components/you_avatar.hpp"
#include "components/zoomed_panel.hpp"
#include "model/bots.hpp"
#include "theme/theme.hpp"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace tiles_test {

using testing::kDeadlineMs;

// Builds the small widgets directly and checks what they report and, for the avatars, what they
// draw. Tests that depend on layout, fonts or drawn pixels show the widget first and wait until
// its window is exposed, since Qt settles sizes and styles on the way there. The tests share one
// QApplication; two of them replace its style sheet, and they put the old one back after an inner
// block has destroyed their widgets. pictureUrl and pixelOf serve the photo test: one makes a
// picture of a known colour, the other reads a colour back from a drawn widget.
TEST(Wordmark, IsTheProductWordWithATealDotAtItsSize) {
    Wordmark mark(34);
    EXPECT_EQ(mark.fontSize(), 34);
    EXPECT_EQ(mark.font().pixelSize(), 34);
    EXPECT_EQ(mark.font().weight(), QFont::Bold);
    // The label holds markup, so a QTextDocument turns it into the letters a reader sees. The
    // dot's colour exists in the markup alone and is looked for there.
    QTextDocument document;
    document.setHtml(mark.text());
    EXPECT_EQ(document.toPlainText(), "velka.");
    EXPECT_TRUE(mark.text().contains("#3cd6e8"));
}

TEST(Wordmark, KeepsItsSizeUnderTheApplicationsStyleSheet) {
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(themeStyleSheet(velkaTheme()));
    {
        QWidget page;
        auto* mark = new Wordmark(34, &page);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, kDeadlineMs));
        // QFontInfo tells the size of the font really used, after the style sheet had its say;
        // font() tells what was asked for.
        EXPECT_EQ(QFontInfo(mark->font()).pixelSize(), 34);
        EXPECT_EQ(mark->font().weight(), QFont::Bold);
        EXPECT_DOUBLE_EQ(mark->font().letterSpacing(), -0.5);
    }
    qApp->setStyleSheet(before);
}

TEST(Avatar, WithoutABotIsTheUnassignedTile) {
    Avatar tile(std::nullopt, 34, 10);
    EXPECT_EQ(tile.size(), QSize(34, 34));
    EXPECT_EQ(tile.toolTip(), "Unassigned");
    EXPECT_TRUE(tile.portraitPath().isEmpty());
    // It draws without a picture.
    EXPECT_FALSE(tile.grab().isNull());
}

TEST(Avatar, ShowsTheBotsRobotAndAnUnknownImageAsTheCyanOne) {
    Bot bot;
    bot.id = "b1";
    bot.name = "Scout";
    // No robot has this id, so the tile falls back to the cyan portrait instead of showing
    // nothing.
    bot.avatar = "not-an-image";
    Avatar unknown(bot, 34, 10);
    EXPECT_EQ(unknown.portraitPath(), "assets/bots/cyan-portrait.webp");
    EXPECT_TRUE(unknown.toolTip().isEmpty());
    EXPECT_FALSE(unknown.grab().isNull());
}

TEST(ZoomedPanel, AtOneShowsTheChildAsItIs) {
    auto* child = new QLabel("text");
    ZoomedPanel panel(1.0, child);
    panel.resize(1000, 800);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kDeadlineMs));
    EXPECT_EQ(child->geometry(), QRect(0, 0, 1000, 800));
    // Qt sets WA_SetFont on a widget that was given a font of its own. At zoom 1 the child must
    // stay without one and go on inheriting.
    EXPECT_FALSE(child->testAttribute(Qt::WA_SetFont));
    EXPECT_EQ(panel.logicalSize(), QSizeF(1000, 800));
    EXPECT_EQ(ZoomedPanel::zoomOf(child), 1.0);
}

TEST(ZoomedPanel, ScalesItsChildsFontsAndMetricsByTheZoom) {
    auto* child = new QWidget;
    auto* inner = new QLabel("text", child);
    ZoomedPanel panel(1.25, child);
    panel.resize(1000, 800);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kDeadlineMs));
    // The logical size is the room divided by the zoom: 1000 / 1.25 = 800 and 800 / 1.25 = 640.
    // The child's geometry below stays in real pixels and fills the panel.
    EXPECT_EQ(panel.logicalSize(), QSizeF(800, 640));
    EXPECT_EQ(child->geometry(), QRect(0, 0, 1000, 800));
    // The label sits one level below the panel's child, so this shows the zoom reaching deeper
    // widgets. The panel keeps its own font unscaled and serves as the base.
    EXPECT_DOUBLE_EQ(inner->font().pointSizeF(), panel.font().pointSizeF() * 1.25);
    EXPECT_EQ(ZoomedPanel::zoomOf(inner), 1.25);
    // Going back to 1 must give exactly the panel's size; scaling the already scaled font again
    // would drift away from it.
    panel.setZoom(1.0);
    EXPECT_DOUBLE_EQ(inner->font().pointSizeF(), panel.font().pointSizeF());
    EXPECT_EQ(ZoomedPanel::zoomOf(inner), 1.0);
}

TEST(Avatar, EveryRobotsPortraitIsInstalledAndReadable) {
    for (const auto& image : botImages()) {
        SCOPED_TRACE(image.id);
        Bot bot;
        bot.name = image.label;
        bot.avatar = image.id;
        Avatar tile(bot, 26, 8);
        EXPECT_EQ(tile.portraitPath().toStdString(), "assets/bots/" + image.id + "-portrait.webp");
        // The picture itself, not the stand-in drawn when it cannot be read.
        EXPECT_TRUE(tile.hasPicture());
    }
    // One tile goes from no bot to a bot and back. The accessible interface is fetched once and
    // read after both changes, so its name has to follow the tile.
    Avatar tile(std::nullopt, 26, 8);
    Bot ada;
    ada.name = "Ada";
    ada.avatar = "red";
    tile.setBot(ada);
    EXPECT_TRUE(tile.hasPicture());
    EXPECT_TRUE(tile.toolTip().isEmpty());
    QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(&tile);
    EXPECT_EQ(reading->role(), QAccessible::Graphic);
    EXPECT_EQ(reading->text(QAccessible::Name), "Ada");
    tile.setBot(std::nullopt);
    EXPECT_FALSE(tile.hasPicture());
    EXPECT_EQ(tile.toolTip(), "Unassigned");
    EXPECT_EQ(reading->text(QAccessible::Name), "Unassigned");
}

TEST(DataUrl, ReadsBase64AndPercentEncodedContentAndNothingElse) {
    struct Case {
        const char* text;
        // nullopt means the text cannot be read as a data URL, which is different from content
        // that is merely empty.
        std::optional<QByteArray> bytes;
    };
    // The scheme and the base64 marker are matched without regard to case, and a line break or a
    // space inside the base64 is skipped: three spellings give "hi". Characters outside the
    // alphabet, a missing comma and an ordinary web address give nothing.
    const Case cases[] = {
        {"https://example.com/me.png", std::nullopt},
        {"data:,hello%20world", QByteArray("hello world")},
        {"data:text/plain;base64,aGk=", QByteArray("hi")},
        {"DATA:image/png;BASE64,aG\nk=", QByteArray("hi")},
        {"data:image/png;base64,aG k=", QByteArray("hi")},
        {"data:;base64,@@@", std::nullopt},
        {"data:text/plain", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeDataUrl(c.text), c.bytes);
    }
}

// A picture of one colour as a data URL.
std::string pictureUrl(QColor colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer must be open for writing before the image is saved into it. PNG loses nothing, so
    // the colour can later be compared exactly.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

// The point is in pixels of the grabbed image, which match the widget's own coordinates at a
// device pixel ratio of 1.
QColor pixelOf(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

TEST(YouAvatar, ShowsThePhotoOrTheDrawnFigure) {
    const ThemeColors colors;
    const QColor green(0x20, 0xA0, 0x40);
    struct Case {
        const char* what;
        std::string kind;
        std::string data;
        bool photo;
    };
    // A photo needs both the kind "photo" and data that decodes to a picture. The middle rows fail
    // at different steps: no data URL, a data URL whose bytes are no image, and no data. The last
    // row has a good picture, but the kind decides against it.
    const Case cases[] = {
        {"a photo", "photo", pictureUrl(green), true},
        {"a photo that is not a data URL", "photo", "https://example.com/me.png", false},
        {"a data URL that is no picture", "photo", "data:,not%20a%20picture", false},
        {"no photo given", "photo", "", false},
        {"another choice", "robot", pictureUrl(green), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        YouAvatar you(c.kind, c.data, 28);
        you.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&you, kDeadlineMs));
        EXPECT_EQ(you.size(), QSize(28, 28));
        EXPECT_EQ(you.showsPhoto(), c.photo);
        if (c.photo) {
            EXPECT_EQ(pixelOf(you, QPoint(14, 14)), green);
        } else {
            // The head at (14, 10.5), the shoulders below it, cut away under 24; the tile around.
            EXPECT_EQ(pixelOf(you, QPoint(14, 10)), colors.personFigure);
            EXPECT_EQ(pixelOf(you, QPoint(14, 21)), colors.personFigure);
            EXPECT_EQ(pixelOf(you, QPoint(14, 26)), colors.personTile);
            EXPECT_EQ(pixelOf(you, QPoint(4, 14)), colors.personTile);
        }
    }
}

TEST(YouAvatar, RoundsItsCornersByItsSize) {
    EXPECT_DOUBLE_EQ(YouAvatar("", "", 28).radius(), 9);
    // The radius grows in proportion from 9 at 28 pixels: 36 * 9 / 28 = 11.571.
    EXPECT_NEAR(YouAvatar("", "", 36).radius(), 11.57, 0.01);
}

TEST(ZoomedPanel, ItsChildLaysOutInTheRoomDividedByTheZoom) {
    struct Case {
        double zoom;
        QSize room;
        QSizeF logical;
    };
    // Room over zoom gives the logical size: 900 / 1.5 = 600 and 600 / 1.5 = 400.
    const Case cases[] = {{1.25, {1000, 800}, {800, 640}}, {1.5, {900, 600}, {600, 400}}, {1, {640, 480}, {640, 480}}};
    for (const auto& c : cases) {
        auto* child = new QWidget;
        ZoomedPanel panel(c.zoom, child);
        panel.resize(c.room);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kDeadlineMs));
        EXPECT_EQ(panel.logicalSize(), c.logical);
        EXPECT_DOUBLE_EQ(child->width() / ZoomedPanel::zoomOf(child), c.logical.width());
        EXPECT_DOUBLE_EQ(child->height() / ZoomedPanel::zoomOf(child), c.logical.height());
        // 26 at zoom 1.25 is 32.5, so scaled() has to keep the fraction and not round to whole
        // pixels.
        EXPECT_DOUBLE_EQ(ZoomedPanel::scaled(child, 26), 26 * c.zoom);
    }
}

TEST(ZoomedPanel, ScalesTextUnderTheApplicationsStyleSheet) {
    // The application's style sheet sizes every text; the zoom must still reach it.
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(themeStyleSheet(velkaTheme()));
    {
        auto* child = new QWidget;
        auto* body = new QLabel("body", child);
        auto* small = new QLabel("small", child);
        // The style sheet selects on this property. It is set before the first show, so the label
        // is styled with it from the start.
        small->setProperty("role", "bodySmall");
        ZoomedPanel panel(1.5, child);
        panel.resize(600, 400);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, kDeadlineMs));
        // 14 * 1.5 = 21, and for the small text 11 * 1.5 = 16.5, which comes out as 17.
        EXPECT_EQ(QFontInfo(body->font()).pixelSize(), 21);
        EXPECT_EQ(QFontInfo(small->font()).pixelSize(), 17);
        panel.setZoom(1.0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFontInfo(body->font()).pixelSize() == 14; }, kDeadlineMs));
        EXPECT_EQ(QFontInfo(small->font()).pixelSize(), 11);
        int changes = 0;
        // Counts the zoom events that reach the watched object. Returning false lets them go on to
        // the label, so watching changes nothing. It refers to the local count, which has to
        // outlive it.
        struct Counter : QObject {
            int& seen;
            explicit Counter(int& count) : seen(count) {}
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == ZoomedPanel::zoomChangeEvent()) ++seen;
                return false;
            }
        } counter(changes);
        // Installed after the earlier zoom changes, so the step from 1.0 to 1.25 is what gets
        // counted. A second event for one change would make widgets rescale twice.
        small->installEventFilter(&counter);
        panel.setZoom(1.25);
        EXPECT_EQ(changes, 1);
    }
    qApp->setStyleSheet(before);
}

}  // namespace tiles_test
}  // namespace velka::app
