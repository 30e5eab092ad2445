// The small views of the screens: the wordmark, the avatar tile and the zoomed panel.
#include "components/avatar.hpp"
#include "components/wordmark.hpp"
#include "components/zoomed_panel.hpp"

#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "qt_waiting.hpp"

#include <gtest/gtest.h>

namespace velka::app {
namespace tiles_test {

using testing::kDeadlineMs;

TEST(Wordmark, IsTheProductWordWithATealDotAtItsSize) {
    Wordmark mark(34);
    EXPECT_EQ(mark.fontSize(), 34);
    EXPECT_EQ(mark.font().pixelSize(), 34);
    EXPECT_EQ(mark.font().weight(), QFont::Bold);
    QTextDocument document;
    document.setHtml(mark.text());
    EXPECT_EQ(document.toPlainText(), "velka.");
    EXPECT_TRUE(mark.text().contains("#3cd6e8"));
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
    EXPECT_EQ(panel.logicalSize(), QSizeF(800, 640));
    EXPECT_EQ(child->geometry(), QRect(0, 0, 1000, 800));
    EXPECT_DOUBLE_EQ(inner->font().pointSizeF(), panel.font().pointSizeF() * 1.25);
    EXPECT_EQ(ZoomedPanel::zoomOf(inner), 1.25);
    panel.setZoom(1.0);
    EXPECT_DOUBLE_EQ(inner->font().pointSizeF(), panel.font().pointSizeF());
    EXPECT_EQ(ZoomedPanel::zoomOf(inner), 1.0);
}

}  // namespace tiles_test
}  // namespace velka::app
