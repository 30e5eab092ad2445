// What a screen reader hears of the controls the shell draws itself: the category tabs as page
// tabs of a page tab list with their selected state, the settings glyph as a button named
// "Settings", the narrow layout's destinations as page tabs named without their glyphs, and a
// sign-in error announced when it appears. Also the offline banner's padding, drawn.

#include "components/accessible_roles.hpp"
#include "components/alert_label.hpp"
#include "components/tab_strip.hpp"
#include "screens/login_screen.hpp"
#include "screens/shell/banners.hpp"
#include "screens/shell/top_bar.hpp"

#include "qt_waiting.hpp"
#include "screens/sign_in_fakes.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>


namespace velka::app {
namespace {

QAccessibleInterface* heardAs(QWidget* widget) {
    auto* iface = QAccessible::queryAccessibleInterface(widget);
    EXPECT_NE(iface, nullptr);
    return iface;
}

TEST(ShellAccessibility, CategoryTabsAreSelectablePageTabsOfAPageTabListAndSettingsIsAButtonByName) {
    TopBar bar;
    bar.setTabs({{"all", "All"}, {"work", "Work"}, {"home", "Home"}});
    bar.setCurrent("work");
    bar.show();
    QSignalSpy chosen(&bar, &TopBar::tabChosen);

    auto* strip = heardAs(bar.findChild<QWidget*>("categoryTabs"));
    EXPECT_EQ(strip->role(), QAccessible::PageTabList);
    EXPECT_EQ(strip->text(QAccessible::Name), "Categories");

    struct Row {
        const char* object;
        const char* name;
        bool selected;
    };
    for (const Row& row : {Row{"tab:all", "All", false}, Row{"tab:work", "Work", true}, Row{"tab:home", "Home", false}}) {
        auto* tab = heardAs(bar.findChild<QWidget*>(row.object));
        EXPECT_EQ(tab->role(), QAccessible::PageTab) << row.object;
        EXPECT_EQ(tab->text(QAccessible::Name), row.name) << row.object;
        EXPECT_TRUE(tab->state().selectable) << row.object;
        EXPECT_EQ(bool(tab->state().selected), row.selected) << row.object;
        EXPECT_EQ(tab->parent()->role(), QAccessible::PageTabList) << row.object;
    }

    auto* settings = heardAs(bar.findChild<QWidget*>("settingsTab"));
    EXPECT_EQ(settings->role(), QAccessible::Button);
    EXPECT_EQ(settings->text(QAccessible::Name), "Settings");
    EXPECT_FALSE(settings->text(QAccessible::Name).contains(QChar(0x2699)));

    // Pressing a tab through its action chooses it, as a click does.
    auto* home = heardAs(bar.findChild<QWidget*>("tab:home"));
    ASSERT_NE(home->actionInterface(), nullptr);
    home->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toString(), "home");

    // The current tab is read as the selected one.
    bar.setCurrent("home");
    EXPECT_TRUE(home->state().selected);
    EXPECT_FALSE(heardAs(bar.findChild<QWidget*>("tab:work"))->state().selected);
}

TEST(ShellAccessibility, TheNarrowLayoutsDestinationsArePageTabsNamedWithoutTheirGlyphs) {
    TabStrip strip(QStringLiteral("Pages"));
    auto* team = new PageButton(QStringLiteral("\u2687"), QStringLiteral("Team"), &strip);
    auto* board = new PageButton(QStringLiteral("\u25a5"), QStringLiteral("Board"), &strip);
    board->setChecked(true);
    strip.show();
    EXPECT_EQ(heardAs(&strip)->role(), QAccessible::PageTabList);
    for (auto* button : {team, board}) {
        auto* iface = heardAs(button);
        EXPECT_EQ(iface->role(), QAccessible::PageTab);
        EXPECT_EQ(iface->state().selected, button->isChecked());
        EXPECT_FALSE(iface->text(QAccessible::Name).contains('\n'));
    }
    EXPECT_EQ(heardAs(team)->text(QAccessible::Name), "Team");
    EXPECT_EQ(heardAs(board)->text(QAccessible::Name), "Board");
}

TEST(ShellAccessibility, TheApplicationsWindowIsAWindowNamedByItsTitle) {
    hearPlainWindowsAsWindows();
    QWidget window;
    window.setWindowTitle(QStringLiteral("velka"));
    auto* inside = new QWidget(&window);
    window.show();
    auto* heard = heardAs(&window);
    EXPECT_EQ(heard->role(), QAccessible::Window);
    EXPECT_EQ(heard->text(QAccessible::Name), "velka");
    // What the window holds keeps its own role.
    EXPECT_NE(heardAs(inside)->role(), QAccessible::Window);
}

TEST(ShellAccessibility, ASignInErrorIsAnAlertAnnouncedWhenItAppears) {
    testing::FakeSignIn signIn;
    LoginScreen screen(QStringLiteral("https://cloud.example.com"), signIn.actions());
    screen.show();
    auto* error = screen.findChild<AlertLabel*>("error");
    ASSERT_NE(error, nullptr);
    QSignalSpy announced(error, &AlertLabel::announced);
    screen.findChild<QPushButton*>("login")->click();
    ASSERT_FALSE(error->isHidden());
    auto* heard = heardAs(error);
    EXPECT_EQ(heard->role(), QAccessible::AlertMessage);
    EXPECT_EQ(heard->text(QAccessible::Name), "Enter your username and password.");
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced[0][0].toString(), "Enter your username and password.");
}

// The offline banner keeps the theme's padding around its text and its button at every width,
// however its parts wrap; the pictures are left in the build folder to be looked at.
TEST(ShellBannersDrawn, TheOfflineBannersTextAndButtonKeepClearOfItsBorder) {
    for (int width : {1100, 520, 300}) {
        Banners banners;
        banners.setFacts({.offline = OfflineFacts{"Home board", Instant{}, 2}});
        banners.resize(width, 10);
        banners.show();
        banners.resize(width, banners.heightForWidth(width) > 0 ? banners.heightForWidth(width) : banners.sizeHint().height());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&banners, testing::kDeadlineMs));
        auto* box = banners.findChild<QWidget*>("offlineBanner");
        ASSERT_NE(box, nullptr);
        QTest::qWaitFor([&] { return box->height() > 0 && box->findChild<QWidget*>("bannerAction")->height() > 0; },
                        testing::kDeadlineMs);
        const QRect inside = box->rect();
        for (const char* part : {"bannerTitle", "bannerText", "bannerAction"}) {
            const QRect placed = box->findChild<QWidget*>(part)->geometry();
            EXPECT_GE(placed.top() - inside.top(), 10) << part << " at " << width;
            EXPECT_GE(inside.bottom() - placed.bottom(), 10) << part << " at " << width;
            EXPECT_GE(placed.left() - inside.left(), 14) << part << " at " << width;
        }
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/pictures");
        QDir().mkpath(folder);
        banners.grab().save(folder + QStringLiteral("/offline-banner-%1.png").arg(width));
    }
}

}  // namespace
}  // namespace velka::app
