// Every control a dialog or the chat draws, as a screen reader meets it through QAccessible:
// a role a person expects, a name of words (no glyphs) and a default action that does what a
// click does; and every dialog used by the keyboard alone, Tab visiting each enabled control
// once.
#include "components/chat_panel.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/category_dialog.hpp"
#include "dialogs/column_dialog.hpp"
#include "dialogs/confirm_dialog.hpp"
#include "dialogs/credentials_dialog.hpp"
#include "dialogs/naming_dialog.hpp"
#include "dialogs/role_dialog.hpp"
#include "dialogs/secret_dialog.hpp"
#include "dialogs/server_picker.hpp"
#include "dialogs/sessions_dialog.hpp"
#include "dialogs/skill_dialog.hpp"
#include "dialogs/task_dialog.hpp"
#include "dialogs/update_dialog.hpp"

#include "dialog_window.hpp"
#include "qt_waiting.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>

namespace velka::app {
namespace heard_controls_test {

using testing::DialogWindow;
using testing::kDeadlineMs;

// ---- the dialogs, each opened over a window of its own ----

UpdateDialogInputs settingsInputs() {
    UpdateDialogInputs inputs;
    inputs.startOn = UpdateKind::roles;
    inputs.meForm = [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("the person's form"), parent); };
    inputs.list = [](UpdateKind) {
        return QtFuture::makeReadyFuture(std::vector<UpdateItem>{
            {.id = "r1", .title = "Writer", .detail = "Writes"}, {.id = "r2", .title = "Tester", .detail = "Tests"}});
    };
    inputs.open = [](UpdateKind, std::string) { return QtFuture::makeReadyFuture(); };
    inputs.add = [](UpdateKind) { return QtFuture::makeReadyFuture(); };
    inputs.remove = [](UpdateKind, std::string, std::string) { return QtFuture::makeReadyFuture(false); };
    inputs.reorder = [](UpdateKind, std::vector<std::string>) {};
    inputs.savedKind = [] { return std::optional<std::string>(); };
    inputs.saveKind = [](std::string) {};
    inputs.boardChanges = [](QObject*, std::function<void(std::vector<UpdateKind>)>) { return std::vector<Subscription>(); };
    return inputs;
}

TaskDialogInputs taskInputs() {
    TaskDialogInputs inputs;
    Bot ada;
    ada.id = "ada";
    ada.name = "Ada";
    ada.categoryId = "work";
    inputs.bots = {ada};
    inputs.categories = {Category{.id = "work", .name = "Work"}};
    inputs.columns = {Column{.id = "backlog", .name = "Backlog", .tone = ColumnTone::progress, .categoryId = "work"}};
    inputs.defaultCategory = "work";
    inputs.defaultColumn = "backlog";
    inputs.userName = "Ann";
    return inputs;
}

struct DialogCase {
    const char* name;
    std::function<void(QWidget* context)> open;
};

const std::vector<DialogCase>& dialogCases() {
    static const std::vector<DialogCase> cases = {
        {"settings", [](QWidget* context) { showUpdateDialog(context, settingsInputs()); }},
        {"task", [](QWidget* context) { showTaskDialog(context, taskInputs()); }},
        {"confirm", [](QWidget* context) { showConfirmDialog(context, std::nullopt, QStringLiteral("the role Writer")); }},
        {"naming",
         [](QWidget* context) {
             showNamingDialog(context, NamingDialogSpec{.title = QStringLiteral("Rename the chat"),
                                                        .fieldLabel = QStringLiteral("Name"),
                                                        .placeholder = QStringLiteral("Monday"),
                                                        .hint = {},
                                                        .name = QStringLiteral("Monday"),
                                                        .refusal = [](const std::string&) { return std::string(); }});
         }},
        {"column",
         [](QWidget* context) {
             showColumnDialog(context, {}, std::nullopt, [](const std::string&) { return std::int64_t(0); });
         }},
        {"category",
         [](QWidget* context) {
             showCategoryDialog(context, {Category{.id = "work", .name = "Work"}}, Category{.id = "work", .name = "Work"},
                                [](const std::string&) { return std::string(); });
         }},
        {"sessions",
         [](QWidget* context) {
             showSessionsDialog(context, [] {
                 SessionSummary monday;
                 monday.id = "s1";
                 monday.name = "Monday";
                 monday.startedAt = monday.updatedAt = "2026-03-01T09:05:00.000Z";
                 monday.messages = 4;
                 monday.current = true;
                 return QtFuture::makeReadyFuture(std::vector<SessionSummary>{monday});
             });
         }},
        {"secret",
         [](QWidget* context) {
             TemplateField token;
             token.name = "token";
             token.label = "Token";
             token.secret = true;
             token.required = true;
             showSecretDialog(context, {token}, QStringLiteral("GitHub"));
         }},
        {"role",
         [](QWidget* context) {
             showRoleDialog(context, {Category{.id = "work", .name = "Work"}}, {}, std::nullopt, false, {});
         }},
        {"skill", [](QWidget* context) { showSkillDialog(context, std::nullopt, {}); }},
        {"bot",
         [](QWidget* context) {
             showAddBotDialog(context, AddBotInputs{.categories = {{"work", "Work"}, {"home", "Home"}},
                                                    .defaultCategory = "work",
                                                    .botNames = {"Velka"},
                                                    .roles = builtInRoles()});
         }},
        {"server picker",
         [](QWidget* context) {
             showServerPicker(context,
                              {TemplateDefinition{.id = "gsheets", .name = "Google Sheets", .description = "Reads and writes spreadsheets."},
                               TemplateDefinition{.id = "imap", .name = "Mailbox", .description = "Reads mail."}});
         }},
        {"credentials",
         [](QWidget* context) {
             showCredentialsDialog(context, CredentialTarget{.name = "Mailbox",
                                                             .needed = {NeededCredential{.name = "user", .label = "User"},
                                                                        NeededCredential{.name = "password", .label = "Password", .secret = true}}});
         }},
    };
    return cases;
}

// ---- what a control is heard as ----

// A glyph: a symbol drawn for the eye (an arrow, a gear, a cross), not a word.
bool holdsGlyph(const QString& name) {
    for (const QChar c : name) {
        const auto category = c.category();
        if (category == QChar::Symbol_Other || category == QChar::Symbol_Math || category == QChar::Other_PrivateUse ||
            category == QChar::Other_Surrogate)
            return true;
    }
    return false;
}

// The controls of a tree that take a click: its buttons, and whatever Qt or the application
// hears as something pressed, ticked or chosen.
bool takesAClick(QWidget* widget) {
    if (qobject_cast<QAbstractButton*>(widget)) return true;
    auto* heard = QAccessible::queryAccessibleInterface(widget);
    if (!heard) return false;
    switch (heard->role()) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::PageTab:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::Link:
            return true;
        default:
            return false;
    }
}

const std::set<QAccessible::Role> kClickRoles = {QAccessible::Button,     QAccessible::CheckBox,       QAccessible::RadioButton,
                                                 QAccessible::PageTab,    QAccessible::ButtonMenu,     QAccessible::ButtonDropDown,
                                                 QAccessible::Link,       QAccessible::ComboBox,       QAccessible::ListItem};

bool shown(QWidget* widget, QWidget* within) { return widget->isVisibleTo(within) && widget->isEnabled(); }

std::vector<QWidget*> clickable(QWidget* within) {
    std::vector<QWidget*> found;
    for (auto* widget : within->findChildren<QWidget*>())
        if (shown(widget, within) && takesAClick(widget)) found.push_back(widget);
    return found;
}

QString what(QWidget* widget) {
    return widget->objectName() + QStringLiteral(" (") + QString::fromLatin1(widget->metaObject()->className()) +
           QStringLiteral(") ") + widget->accessibleName();
}

void expectHeardAsControls(QWidget* within, const char* where) {
    const auto controls = clickable(within);
    EXPECT_FALSE(controls.empty()) << where;
    for (auto* control : controls) {
        auto* heard = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(heard, nullptr) << where << ": " << what(control).toStdString();
        EXPECT_TRUE(kClickRoles.count(heard->role())) << where << ": " << what(control).toStdString() << " is heard as role "
                                                      << int(heard->role());
        const QString name = heard->text(QAccessible::Name).trimmed();
        EXPECT_FALSE(name.isEmpty()) << where << ": " << what(control).toStdString() << " has no name";
        EXPECT_FALSE(holdsGlyph(name)) << where << ": " << what(control).toStdString() << " is named with a glyph";
        auto* actions = heard->actionInterface();
        ASSERT_NE(actions, nullptr) << where << ": " << what(control).toStdString();
        const QStringList names = actions->actionNames();
        ASSERT_FALSE(names.isEmpty()) << where << ": " << what(control).toStdString() << " has no action";
        EXPECT_TRUE(names.first() == QAccessibleActionInterface::pressAction() ||
                    names.first() == QAccessibleActionInterface::toggleAction() ||
                    names.first() == QAccessibleActionInterface::showMenuAction())
            << where << ": " << what(control).toStdString() << " acts first by " << names.first().toStdString();
    }
}

// The place of a control among those of its dialog, so the same control is found again in a
// dialog opened afresh.
int placeOf(QWidget* control, QWidget* within) {
    const auto controls = clickable(within);
    return int(std::find(controls.begin(), controls.end(), control) - controls.begin());
}

TEST(HeardControls, EveryControlOfEveryDialogHasARoleANameOfWordsAndADefaultAction) {
    for (const auto& dialog : dialogCases()) {
        DialogWindow window;
        dialog.open(&window.widget);
        ASSERT_NE(window.card(), nullptr) << dialog.name;
        QCoreApplication::processEvents();
        expectHeardAsControls(window.card(), dialog.name);
    }
}

TEST(HeardControls, TheChatsControlsHaveARoleANameOfWordsAndADefaultAction) {
    QWidget window;
    window.resize(700, 500);
    auto* panel = new ChatPanel([](const Opens&) {}, [](std::optional<UpdateKind>) {}, {}, {}, &window);
    panel->resize(700, 500);
    ChatMessage asked;
    asked.id = "m1";
    asked.author = "Ada";
    asked.authorType = ChatAuthor::bot;
    asked.text = "Done.";
    asked.action = "one\ntwo";
    asked.opens = Opens{"task", "t1"};
    MessageListFacts facts;
    facts.openable = {"task:t1"};
    facts.loaded = true;
    panel->setFacts(facts);
    panel->messages().setItems({asked});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    panel->field().setPlainText(QStringLiteral("hello"));
    expectHeardAsControls(panel, "chat");
}

// What a window shows: how many dialogs stand open and, for the top one, each widget's kind,
// whether it shows, is enabled and checked, and its text.
QString snapshot(DialogWindow& window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QString seen = QString::number(window.open());
    QWidget* card = window.card();
    if (!card) return seen;
    for (auto* widget : card->findChildren<QWidget*>()) {
        seen += QStringLiteral("|") + QString::fromLatin1(widget->metaObject()->className()) +
                QString::number(widget->isVisibleTo(card)) + QString::number(widget->isEnabled());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            seen += QString::number(button->isChecked()) + button->text();
        if (auto* label = qobject_cast<QLabel*>(widget)) seen += label->text();
    }
    return seen;
}

// A button's default action, done through QAccessible, does what its click does: each button of
// each dialog is pressed through its action in one dialog opened afresh and clicked in another,
// and both windows then show the same.
TEST(HeardControls, DoingAButtonsDefaultActionDoesWhatItsClickDoes) {
    for (const auto& dialog : dialogCases()) {
        int count = 0;
        {
            DialogWindow window;
            dialog.open(&window.widget);
            QCoreApplication::processEvents();
            count = int(clickable(window.card()).size());
        }
        for (int at = 0; at < count; ++at) {
            auto pressed = [&](bool throughAction) -> std::optional<QString> {
                DialogWindow window;
                dialog.open(&window.widget);
                QCoreApplication::processEvents();
                const auto controls = clickable(window.card());
                if (at >= int(controls.size())) return std::nullopt;
                auto* button = qobject_cast<QAbstractButton*>(controls[std::size_t(at)]);
                if (!button) return std::nullopt;
                const QString label = what(button);
                QSignalSpy clicks(button, &QAbstractButton::clicked);
                if (throughAction) {
                    auto* actions = QAccessible::queryAccessibleInterface(button)->actionInterface();
                    if (!actions || actions->actionNames().isEmpty()) return QStringLiteral("no action");
                    actions->doAction(actions->actionNames().first());
                } else {
                    button->click();
                }
                // A press through the action may come a moment later, as a click drawn pressed.
                (void)QTest::qWaitFor([&] { return clicks.count() > 0; }, 1000);
                for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
                return label + QStringLiteral(": ") + snapshot(window);
            };
            const auto clicked = pressed(false);
            if (!clicked) continue;
            const auto acted = pressed(true);
            ASSERT_TRUE(acted.has_value()) << dialog.name;
            EXPECT_EQ(acted->toStdString(), clicked->toStdString()) << dialog.name << " control " << at;
        }
    }
}

// The settings' sections and the task dialog's tabs: page tabs of a page tab list, the one
// shown selected, and pressing one through QAccessible shows its page.
TEST(HeardControls, SectionsAndTabsArePageTabsThatShowTheirPageWhenPressed) {
    {
        DialogWindow window;
        showUpdateDialog(&window.widget, settingsInputs());
        auto* strip = window.find<QWidget>(QStringLiteral("kindStrip"));
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(strip)->role(), QAccessible::PageTabList);
        auto* roles = QAccessible::queryAccessibleInterface(window.find<QWidget>(QStringLiteral("chip-roles")));
        auto* bots = QAccessible::queryAccessibleInterface(window.find<QWidget>(QStringLiteral("chip-bots")));
        ASSERT_TRUE(roles && bots);
        EXPECT_EQ(roles->role(), QAccessible::PageTab);
        EXPECT_TRUE(roles->state().selected);
        EXPECT_FALSE(bots->state().selected);
        EXPECT_EQ(bots->text(QAccessible::Name), "Bots");
        bots->actionInterface()->doAction(bots->actionInterface()->actionNames().first());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bots->state().selected; }, kDeadlineMs));
        EXPECT_FALSE(roles->state().selected);
        // Pressing the section shown again keeps it shown.
        bots->actionInterface()->doAction(bots->actionInterface()->actionNames().first());
        QCoreApplication::processEvents();
        EXPECT_TRUE(bots->state().selected);
    }
    {
        DialogWindow window;
        showTaskDialog(&window.widget, taskInputs());
        auto* dialog = TaskDialog::in(window.card());
        ASSERT_NE(dialog, nullptr);
        auto* comments = QAccessible::queryAccessibleInterface(dialog->tabButton(TaskTab::talk));
        auto* task = QAccessible::queryAccessibleInterface(dialog->tabButton(TaskTab::task));
        ASSERT_TRUE(comments && task);
        EXPECT_EQ(comments->role(), QAccessible::PageTab);
        EXPECT_EQ(comments->parent()->role(), QAccessible::PageTabList);
        EXPECT_TRUE(task->state().selected);
        comments->actionInterface()->doAction(comments->actionInterface()->actionNames().first());
        ASSERT_TRUE(QTest::qWaitFor([&] { return comments->state().selected; }, kDeadlineMs));
        EXPECT_FALSE(task->state().selected);
        EXPECT_EQ(dialog->state().tab, TaskTab::talk);
    }
}

const std::set<QString> kListKeyed = {QStringLiteral("editRow"), QStringLiteral("deleteRow")};

// Tab, pressed again and again from the dialog's first control, visits every enabled control
// of the dialog once before it comes back to the first.
TEST(HeardControls, TabVisitsEveryEnabledControlOfEachDialogOnce) {
    for (const auto& dialog : dialogCases()) {
        DialogWindow window;
        dialog.open(&window.widget);
        QWidget* card = window.card();
        ASSERT_NE(card, nullptr) << dialog.name;
        QCoreApplication::processEvents();
        std::set<QWidget*> reachable;
        // Every control that takes a click, and every other that takes the keyboard; but a
        // settings row's Edit and Delete, which the list's own keys run (Enter, Delete) on the
        // row selected with the arrows.
        for (auto* widget : card->findChildren<QWidget*>())
            if (shown(widget, card) && !widget->focusProxy() && ((widget->focusPolicy() & Qt::TabFocus) || takesAClick(widget)) &&
                !kListKeyed.count(widget->objectName()))
                reachable.insert(widget);
        ASSERT_FALSE(reachable.empty()) << dialog.name;
        // Begin at the first control Tab reaches from the card.
        QWidget* first = nullptr;
        for (auto* widget = card->nextInFocusChain(); widget != card; widget = widget->nextInFocusChain())
            if (reachable.count(widget)) {
                first = widget;
                break;
            }
        ASSERT_NE(first, nullptr) << dialog.name;
        first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == first; }, kDeadlineMs)) << dialog.name;
        std::vector<QWidget*> visited{first};
        for (std::size_t step = 0; step < 4 * reachable.size() + 8; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == first) break;
            if (now && card->isAncestorOf(now)) visited.push_back(now);
        }
        EXPECT_EQ(QApplication::focusWidget(), first) << dialog.name << ": Tab comes back to the first control";
        std::set<QWidget*> once;
        for (auto* widget : visited) EXPECT_TRUE(once.insert(widget).second) << dialog.name << ": " << what(widget).toStdString() << " twice";
        for (auto* widget : reachable)
            EXPECT_TRUE(once.count(widget)) << dialog.name << ": Tab never reaches " << what(widget).toStdString();
    }
}

}  // namespace heard_controls_test
}  // namespace velka::app
