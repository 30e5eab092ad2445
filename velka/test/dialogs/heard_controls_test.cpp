// Every control a dialog or the chat draws, as a screen reader meets it through QAccessible:
// a role a person expects, a name of words (no glyphs) and a default action that does what a
// click does; and every dialog used by the keyboard alone, Tab visiting each enabled control
// once.
#include "components/board.hpp"
#include "components/chat_panel.hpp"
#include "components/popup_menu.hpp"
#include "components/sidebar.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/category_dialog.hpp"
#include "dialogs/column_dialog.hpp"
#include "dialogs/confirm_dialog.hpp"
#include "dialogs/connection_dialog.hpp"
#include "dialogs/credentials_dialog.hpp"
#include "dialogs/me_panel.hpp"
#include "dialogs/naming_dialog.hpp"
#include "dialogs/role_dialog.hpp"
#include "dialogs/script_dialog.hpp"
#include "dialogs/secret_dialog.hpp"
#include "dialogs/server_picker.hpp"
#include "dialogs/sessions_dialog.hpp"
#include "dialogs/skill_dialog.hpp"
#include "dialogs/task_dialog.hpp"
#include "dialogs/template_dialog.hpp"
#include "screens/shell/shell_wiring.hpp"
#include "dialogs/update_dialog.hpp"
#include "dialogs/vault_dialog.hpp"
#include "dialogs/workflow_dialog.hpp"
#include "openers/dialog_operations.hpp"
#include "state/connection.hpp"

#include "flows/board_flows.hpp"
#include "flows/run_status.hpp"
#include "state/board_state.hpp"

#include "components/sidebar_tasks.hpp"
#include "dialog_window.hpp"
#include "me_panel_fakes.hpp"
#include "qt_waiting.hpp"
#include "state/state_over_board.hpp"
#include "state/state_world.hpp"
#include "workflow_fixture.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTextEdit>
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
    // The inputs answer from memory and nothing here outlives the call by reference, so a dialog
    // built from them needs no board and its opener can be wrapped in `alone`.
    UpdateDialogInputs inputs;
    inputs.startOn = UpdateKind::roles;
    inputs.meForm = [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("the person's form"), parent); };
    inputs.list = [](UpdateKind) {
        // A ready future is already finished when it is handed over, so the list needs no worker
        // and no long wait. The kind asked for is ignored: each section gets the same two rows,
        // Writer and Tester.
        return QtFuture::makeReadyFuture(std::vector<UpdateItem>{
            {.id = "r1", .title = "Writer", .detail = "Writes"}, {.id = "r2", .title = "Tester", .detail = "Tests"}});
    };
    inputs.open = [](UpdateKind, std::string) { return QtFuture::makeReadyFuture(); };
    inputs.add = [](UpdateKind) { return QtFuture::makeReadyFuture(); };
    inputs.remove = [](UpdateKind, std::string, std::string) { return QtFuture::makeReadyFuture(false); };
    inputs.reorder = [](UpdateKind, std::vector<std::string>) {};
    inputs.savedKind = [] { return std::optional<std::string>(); };
    inputs.saveKind = [](std::string) {};
    // The listener is dropped and no subscription is given back, so no board change reaches the
    // dialog while its controls are being read or compared.
    inputs.boardChanges = [](QObject*, std::function<void(std::vector<UpdateKind>)>) { return std::vector<Subscription>(); };
    return inputs;
}

// The ids have to agree with one another: the bot Ada and the column Backlog both belong to
// "work", which is also the default category, and the default column "backlog" is the one column
// given. Rename one of them and the others must follow.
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

// What a dialog opened over a board needs for as long as it stands: the board and its state.
using Kept = std::shared_ptr<void>;

// An opener may be called many times, and each call must build its dialog and whatever stands
// behind it afresh, because the tests press a control in one copy and compare with another. The
// name goes into the failure messages.
struct DialogCase {
    const char* name;
    // Opens the dialog over the window of the context, ready to be used, and gives what it
    // needs kept.
    std::function<Kept(QWidget* context)> open;
};

// A dialog that needs nothing kept.
std::function<Kept(QWidget*)> alone(std::function<void(QWidget*)> open) {
    // Openers that return nothing are fitted to `DialogCase::open` by answering with an empty
    // `Kept`. The function is captured by value, since the case list lives longer than the
    // argument.
    return [open](QWidget* context) {
        open(context);
        return Kept();
    };
}

// Gives null while no dialog stands open, so the waiting conditions below can call it over and
// over before the dialog has come up.
QWidget* topCard(QWidget* context) {
    auto* route = DialogLayer::of(context).top();
    return route ? route->card() : nullptr;
}

// A board written for the walk, its answers given by the case, and the state over it.
struct WalkBoard : testing::StateOverFakeBoard {
    // The scope belongs to the base class and is therefore built before this member. The
    // subscription is held as long as the board is, which is why it is a member and not a local of
    // the constructor.
    Subscription keptApi = scope.keep(boardApiProvider);
    std::shared_ptr<testing::HandTimerState> timer = std::make_shared<testing::HandTimerState>();
    std::shared_ptr<testing::ScriptedPicker> picker = std::make_shared<testing::ScriptedPicker>();
    WalkBoard() {
        // Writes are held unanswered: what a press shows then is the same whether it came a
        // moment sooner or later, as an action's press does.
        testing::FakeAnswer held;
        // The held answers must be set before a dialog is opened over this board. A case that
        // needs one of these operations to finish sets another answer afterwards, as the script's
        // writes box does for "scripts:save".
        held.kind = testing::FakeAnswer::Kind::hold;
        for (const char* op : {"scripts:save", "scripts:run", "scripts:remove", "scripts:set-secret", "workflows:bind",
                               "board:save-me", "board:set-user-photo", "board:clear-user-photo"})
            board->answer(op, held);
        testing::standIns(scope, timer, picker);
        // An EXPECT and not an ASSERT, since ASSERT returns from the function and GoogleTest does
        // not allow that in a constructor. A failure is recorded and the construction goes on.
        EXPECT_TRUE(waitFor([&] { return scope.read(boardApiProvider) != nullptr; }));
    }
    BoardApiSource api() {
        // The provider is read again at each call, not once when the source is made. The lambda
        // holds a bare `this`, so the board has to outlive the operations built on it; the openers
        // see to that by returning the board as their `Kept`.
        return [this] { return scope.read(boardApiProvider); };
    }
};

// One script with two files, a parameter, a plug-in, a secret's name and one finished run, so that
// the settings, code and runs cases each have data behind them. Its plug-in "gmail" is the same id
// as the one `Named` that `scriptOn` passes to the dialog.
const char* kScript = R"({"id": "mailer", "files": ["main.py", "run.py"],
    "json": {"entry": "main.py", "description": "Sends the morning mail", "plugins": {"DB": "gmail"},
             "params": [{"name": "to", "type": "string", "description": "Who gets it", "required": true}],
             "env": {"MAIL_TOKEN": "script.mailer.token"}},
    "runs": [{"runId": "2026-01-02T08-00-00", "at": "2026-01-02T08:00:00.000Z", "verdict": "OK", "summary": "Sent 3 mails"}]})";

std::function<Kept(QWidget*)> scriptOn(ScriptTab tab) {
    // Makes an opener for one tab, so the three script cases share the same board answers and the
    // same waiting and differ only in the tab shown at the end.
    return [tab](QWidget* context) -> Kept {
        auto board = std::make_shared<WalkBoard>();
        // The answers are given before the dialog is shown, because the dialog asks for the script
        // and its file on its own once it is open.
        board->board->answerWith("scripts:load", parseJson(kScript));
        board->board->answerWith("scripts:file", parseJson(R"({"text": "print('sent')\n"})"));
        board->board->answerWith("scripts:secrets", Json::object());
        showScriptDialog(context, {Named{"gmail", "Gmail"}}, "mailer", scriptOperations(board->api()));
        ScriptDialog* dialog = nullptr;
        // Both the load and the file's text have to be there before the tab is chosen. Without the
        // wait the tests could list the controls of a half filled dialog, and two copies of it
        // could differ by timing alone.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = ScriptDialog::in(topCard(context));
                return dialog && dialog->loads() >= 1 && !dialog->code().isEmpty();
            },
            kDeadlineMs));
        // The EXPECT above does not stop the opener, so the pointer may still be null here after a
        // wait that ran out.
        if (dialog) dialog->showTab(tab);
        // The board turns into a `shared_ptr<void>` that still remembers how to destroy a
        // `WalkBoard`. The pointer inside is the `WalkBoard` itself, and the writes box case
        // further down casts it back on that ground.
        return board;
    };
}


Kept openWorkflow(QWidget* context) {
    auto board = std::make_shared<WalkBoard>();
    board->board->answerWith("workflows:list", parseJson(workflow_fixture::kWorkflows));
    showWorkflowDialog(context, "mailing", workflowOperations(board->api()));
    // The card alone is not enough to wait for: it can stand before the list of workflows has been
    // answered. A combo box in it is taken as the sign that the workflow's own controls have been
    // drawn.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* card = topCard(context);
            return card && !card->findChildren<QComboBox*>().isEmpty();
        },
        kDeadlineMs));
    return board;
}

// A database whose "mode" is a choice of two and whose "sub" a list.
const char* kTemplate = R"({"id": "db", "name": "Database", "description": "Reads a database.", "prefix": "db",
  "fields": [
    {"name": "nickname", "label": "Nickname", "naming": true, "required": true},
    {"name": "mode", "label": "Mode", "type": "choice", "options": [{"value": "a", "label": "A"}, {"value": "b", "label": "B"}]},
    {"name": "sub", "label": "Sub", "type": "list", "options": [{"value": "x", "label": "X"}, {"value": "y", "label": "Y"}]},
    {"name": "host", "label": "Host", "required": true, "help": "See https://example.com/db for the host."},
    {"name": "password", "label": "Password", "secret": true, "required": true}
  ]})";

// The answers the template form was saved with, each save's.
using TemplateSaves = std::vector<TemplateValues>;

// The saves are shared between the caller and the dialog's callback. Each holds a share of the
// list, so it stays valid whichever of the two goes first.
void openTemplate(QWidget* context, std::shared_ptr<TemplateSaves> saves) {
    showTemplateDialog(
        context,
        [saves](std::string, TemplateValues values) {
            // Each save adds an entry, so the newest is `back()`. The empty optional that follows
            // is ready at once. The three required fields, nickname, host and password, are among
            // the known values, so a save does not have to fill them; "mode" and "sub" start
            // without one.
            saves->push_back(std::move(values));
            return QtFuture::makeReadyFuture(std::optional<std::string>());
        },
        {.template_ = TemplateDefinition::fromJson(Json::parse(kTemplate)),
         .known = {{"nickname", "main"}, {"host", "db.example"}, {"password", "pw"}}},
        {});
}

// The account dialog's stand-ins for the worker and the cloud sign-in.
struct WalkAccount {
    // The order of the members matters: the services come from the world and the scope is given
    // the services. Members are destroyed in reverse, so the scope goes first, while what it reads
    // from still stands.
    testing::StateWorld world;
    std::shared_ptr<ConnectionServices> services = world.services();
    Scope scope;
    WalkAccount() {
        provideConnection(scope, services);
        scope.overrideWith(cloudBaseProvider,
                           Provider<std::string>::with([](Ref&) { return std::string("https://cloud.example"); }));
        // The address is asked for only after both providers have been overridden, and it is
        // waited for here so that the dialog opens over a settled address and not over one still
        // loading.
        auto address = scope.notifier(boardAddressProvider).future();
        EXPECT_TRUE(QTest::qWaitFor([&] { return address.isFinished(); }, kDeadlineMs));
    }
};

// A dialog added here is taken up by three tests at once: what its controls are heard as, the
// action against the click, and the walk with Tab. Some dialogs appear more than once because
// their state decides what they draw, such as the script's three tabs or a vault that does not
// exist beside one that is locked.
const std::vector<DialogCase>& dialogCases() {
    static const std::vector<DialogCase> cases = {
        {"settings", alone([](QWidget* context) { showUpdateDialog(context, settingsInputs()); })},
        {"task", alone([](QWidget* context) { showTaskDialog(context, taskInputs()); })},
        {"confirm", alone([](QWidget* context) { showConfirmDialog(context, std::nullopt, QStringLiteral("the role Writer")); })},
        {"naming",
         alone([](QWidget* context) {
             showNamingDialog(context, NamingDialogSpec{.title = QStringLiteral("Rename the chat"),
                                                        .fieldLabel = QStringLiteral("Name"),
                                                        .placeholder = QStringLiteral("Monday"),
                                                        .hint = {},
                                                        .name = QStringLiteral("Monday"),
                                                        .refusal = [](const std::string&) { return std::string(); }});
         })},
        {"column",
         alone([](QWidget* context) {
             showColumnDialog(context, {}, std::nullopt, [](const std::string&) { return std::int64_t(0); });
         })},
        {"category",
         alone([](QWidget* context) {
             showCategoryDialog(context, {Category{.id = "work", .name = "Work"}}, Category{.id = "work", .name = "Work"},
                                [](const std::string&) { return std::string(); });
         })},
        {"sessions",
         alone([](QWidget* context) {
             showSessionsDialog(context, [] {
                 SessionSummary monday;
                 monday.id = "s1";
                 monday.name = "Monday";
                 monday.startedAt = monday.updatedAt = "2026-03-01T09:05:00.000Z";
                 monday.messages = 4;
                 monday.current = true;
                 return QtFuture::makeReadyFuture(std::vector<SessionSummary>{monday});
             });
         })},
        {"secret",
         alone([](QWidget* context) {
             TemplateField token;
             token.name = "token";
             token.label = "Token";
             token.secret = true;
             token.required = true;
             showSecretDialog(context, {token}, QStringLiteral("GitHub"));
         })},
        {"role",
         alone([](QWidget* context) {
             showRoleDialog(context, {Category{.id = "work", .name = "Work"}}, {}, std::nullopt, false, {});
         })},
        {"skill", alone([](QWidget* context) { showSkillDialog(context, std::nullopt, {}); })},
        {"bot",
         alone([](QWidget* context) {
             showAddBotDialog(context, AddBotInputs{.categories = {{"work", "Work"}, {"home", "Home"}},
                                                    .defaultCategory = "work",
                                                    .botNames = {"Velka"},
                                                    .roles = builtInRoles()});
         })},
        {"server picker",
         alone([](QWidget* context) {
             showServerPicker(context,
                              {TemplateDefinition{.id = "gsheets", .name = "Google Sheets", .description = "Reads and writes spreadsheets."},
                               TemplateDefinition{.id = "imap", .name = "Mailbox", .description = "Reads mail."}});
         })},
        {"credentials",
         alone([](QWidget* context) {
             showCredentialsDialog(context, CredentialTarget{.name = "Mailbox",
                                                             .needed = {NeededCredential{.name = "user", .label = "User"},
                                                                        NeededCredential{.name = "password", .label = "Password", .secret = true}}});
         })},
        {"script settings", scriptOn(ScriptTab::settings)},
        {"script code", scriptOn(ScriptTab::code)},
        {"script runs", scriptOn(ScriptTab::runs)},
        {"workflow", openWorkflow},
        {"vault create",
         alone([](QWidget* context) {
             showVaultDialog(context, VaultStatus{.exists = false, .locked = false, .canRemember = true}, {});
         })},
        {"vault unlock",
         alone([](QWidget* context) {
             showVaultDialog(context, VaultStatus{.exists = true, .locked = true, .canRemember = false}, {});
         })},
        {"template form",
         [](QWidget* context) -> Kept {
             auto saves = std::make_shared<TemplateSaves>();
             openTemplate(context, saves);
             return saves;
         }},
        {"connection",
         [](QWidget* context) -> Kept {
             // The dialog reads from the account's scope, so the account is handed back as the
             // `Kept` and must outlive the window.
             auto account = std::make_shared<WalkAccount>();
             showConnectionDialog(context, account->scope);
             return account;
         }},
        {"settings me",
         [](QWidget* context) -> Kept {
             auto board = std::make_shared<WalkBoard>();
             UpdateDialogInputs inputs = settingsInputs();
             inputs.startOn = UpdateKind::me;
             // The form is built by the dialog and not here, and the capture is a bare pointer
             // into `board`. It stays good because the same board is returned as the `Kept` of
             // this case.
             inputs.meForm = [scope = &board->scope](QWidget* parent) -> QWidget* {
                 return new MeForm(meOperations(*scope), parent);
             };
             showUpdateDialog(context, std::move(inputs));
             // The wait asks for the panel to be visible within the card and not merely to exist:
             // `clickable` passes over hidden widgets, so a panel found too early would add none
             // of its controls to the tests.
             EXPECT_TRUE(QTest::qWaitFor(
                 [&] {
                     auto* card = topCard(context);
                     auto* panel = card ? card->findChild<QWidget*>(QStringLiteral("mePanel")) : nullptr;
                     return panel && panel->isVisibleTo(card);
                 },
                 kDeadlineMs))
                 << "the Me section shows";
             return board;
         }},
        {"me",
         [](QWidget* context) -> Kept {
             auto board = std::make_shared<WalkBoard>();
             showMePanel(context, board->scope, Me{"Ann", "", ""});
             return board;
         }},
    };
    return cases;
}

// ---- what a control is heard as ----

// A glyph: a symbol drawn for the eye (an arrow, a gear, a cross), not a word.
bool holdsGlyph(const QString& name) {
    // The name is read one UTF-16 unit at a time. An arrow such as U+2192 is a math symbol and a
    // gear such as U+2699 is another symbol, so both are caught. An emoji beyond the basic plane
    // arrives as two surrogates and is caught by the first. A plus sign is a math symbol too, so a
    // name like "C++" would count as holding a glyph, while an ellipsis is punctuation and passes.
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
    // A button counts whatever role it reports. If its role were asked first, a button heard as
    // something odd would drop out of the list, and `expectHeardAsControls` could never tell that
    // its role is wrong.
    if (qobject_cast<QAbstractButton*>(widget)) return true;
    auto* heard = QAccessible::queryAccessibleInterface(widget);
    if (!heard) return false;
    // Widgets that are no `QAbstractButton` come in by the role they report, such as a tab or a
    // link drawn by the application itself.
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

// Wider than the roles `takesAClick` looks for, by the combo box and the list item. The board and
// sidebar tests use this set to pick controls out of the accessible tree, and there the sidebar's
// painted rows are list items.
const std::set<QAccessible::Role> kClickRoles = {QAccessible::Button,     QAccessible::CheckBox,       QAccessible::RadioButton,
                                                 QAccessible::PageTab,    QAccessible::ButtonMenu,     QAccessible::ButtonDropDown,
                                                 QAccessible::Link,       QAccessible::ComboBox,       QAccessible::ListItem};

// `isVisibleTo` asks whether the widget would show if `within` did, so the answer does not hang on
// the window being on the screen. A page behind another tab is hidden within the card and fails
// it. Disabled controls are left out, as a click does nothing to them.
bool shown(QWidget* widget, QWidget* within) { return widget->isVisibleTo(within) && widget->isEnabled(); }

// `findChildren` walks the tree of children in order, so two dialogs opened in the same way list
// their controls in the same order. The action against click test leans on this when it finds a
// control again by its index.
std::vector<QWidget*> clickable(QWidget* within) {
    std::vector<QWidget*> found;
    for (auto* widget : within->findChildren<QWidget*>())
        if (shown(widget, within) && takesAClick(widget)) found.push_back(widget);
    return found;
}

// For a `QPushButton` with the object name "save" and the accessible name "Save" this gives "save
// (QPushButton) Save". Beyond the failure messages, the text is also part of what the action
// against click test compares.
QString what(QWidget* widget) {
    return widget->objectName() + QStringLiteral(" (") + QString::fromLatin1(widget->metaObject()->className()) +
           QStringLiteral(") ") + widget->accessibleName();
}

// The function returns nothing because ASSERT needs that. A failed ASSERT leaves this function
// only: the remaining controls of this dialog go unchecked, while the calling test goes on to its
// next dialog.
void expectHeardAsControls(QWidget* within, const char* where) {
    const auto controls = clickable(within);
    // Without this an empty list would pass, since the loop below would have nothing to look at.
    EXPECT_FALSE(controls.empty()) << where;
    for (auto* control : controls) {
        auto* heard = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(heard, nullptr) << where << ": " << what(control).toStdString();
        EXPECT_TRUE(kClickRoles.count(heard->role())) << where << ": " << what(control).toStdString() << " is heard as role "
                                                      << int(heard->role());
        // Trimmed first, so a name made of spaces counts as no name.
        const QString name = heard->text(QAccessible::Name).trimmed();
        EXPECT_FALSE(name.isEmpty()) << where << ": " << what(control).toStdString() << " has no name";
        EXPECT_FALSE(holdsGlyph(name)) << where << ": " << what(control).toStdString() << " is named with a glyph";
        // Its state is told: a check box's tick, a drop-down's value.
        // (A page tab is told selected while its page shows.)
        if (auto* button = qobject_cast<QAbstractButton*>(control); button && button->isCheckable()) {
            // Accessibility tells a tab's state with other flags than a check box's: selected and
            // selectable in place of checked and checkable. A checkable button heard as a page tab
            // has to be asked for the first pair, or it would seem to tell nothing.
            const bool tab = heard->role() == QAccessible::PageTab;
            EXPECT_TRUE(tab ? heard->state().selectable : heard->state().checkable)
                << where << ": " << what(control).toStdString() << " is not told it can be ticked";
            // The state's flags are one-bit fields. The cast makes a plain bool, which EXPECT_EQ
            // can take by reference and compare with `isChecked()`.
            EXPECT_EQ(bool(tab ? heard->state().selected : heard->state().checked), button->isChecked())
                << where << ": " << what(control).toStdString() << " tells another tick";
        }
        if (auto* box = qobject_cast<QComboBox*>(control))
            EXPECT_EQ(heard->text(QAccessible::Value), box->currentText()) << where << ": " << what(control).toStdString();
        auto* actions = heard->actionInterface();
        ASSERT_NE(actions, nullptr) << where << ": " << what(control).toStdString();
        const QStringList names = actions->actionNames();
        // Has to be an ASSERT: `first()` below may only be called on a list that holds something.
        ASSERT_FALSE(names.isEmpty()) << where << ": " << what(control).toStdString() << " has no action";
        // The first name is taken as the default action throughout these tests. Press, toggle and
        // show menu are the ones that stand for a click; an action such as giving the focus, put
        // first, would fail here.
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
        // Declared before the window on purpose. Locals are destroyed in reverse order, so the
        // window and its dialog go first, while the board or account they read from is still
        // there.
        Kept kept;
        DialogWindow window;
        kept = dialog.open(&window.widget);
        ASSERT_NE(window.card(), nullptr) << dialog.name;
        // Lets the events already posted run, such as layout and the answers of ready futures, so
        // that the controls are read from a dialog that has settled.
        QCoreApplication::processEvents();
        expectHeardAsControls(window.card(), dialog.name);
    }
}

TEST(HeardControls, TheChatsControlsHaveARoleANameOfWordsAndADefaultAction) {
    QWidget window;
    window.resize(700, 500);
    // The window is the panel's parent and deletes it. The two callbacks do nothing, since the
    // test hears the controls and presses none of them.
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
    // The key joins the two parts of the message's `opens`, "task" and "t1", with a colon. The two
    // have to match for the facts to speak of this message.
    facts.openable = {"task:t1"};
    facts.loaded = true;
    panel->setFacts(facts);
    panel->messages().setItems({asked});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Text is put in before the controls are listed, because `clickable` passes over disabled
    // ones: a control that is enabled only while something is written would otherwise go unheard.
    panel->field().setPlainText(QStringLiteral("hello"));
    expectHeardAsControls(panel, "chat");
}

// What a window shows: how many dialogs stand open and, for the top one, each widget's kind,
// whether it shows, is enabled and checked, and its text.
QString snapshot(DialogWindow& window) {
    // Widgets handed to `deleteLater` go now. Otherwise a dialog just closed could still be in the
    // tree in one window and already gone in the other, and the two texts would differ by timing
    // alone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QString seen = QString::number(window.open());
    QWidget* card = window.card();
    // With no dialog open the text is the bare count, "0". That is what both windows should give
    // after a press on a button that closes the dialog.
    if (!card) return seen;
    for (auto* widget : card->findChildren<QWidget*>()) {
        // Whether a scroll bar shows follows the layout's next pass, not the click.
        if (qobject_cast<QScrollBar*>(widget) || widget->objectName().startsWith(QStringLiteral("qt_scrollarea"))) continue;
        // Each widget adds its class and then two digits, visible and enabled. A button adds a
        // third for checked and its text, so a visible, enabled, unticked Save button reads
        // "|QPushButton110Save".
        seen += QStringLiteral("|") + QString::fromLatin1(widget->metaObject()->className()) +
                QString::number(widget->isVisibleTo(card)) + QString::number(widget->isEnabled());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            seen += QString::number(button->isChecked()) + button->text();
        // Text is taken from buttons and labels only. What a line edit or an editor holds does not
        // enter the comparison, though the field itself is listed with its two digits.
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
            // This first copy serves only to count the controls. The block closes it before the
            // others open, so that a single window stands at a time.
            Kept kept;
            DialogWindow window;
            kept = dialog.open(&window.widget);
            QCoreApplication::processEvents();
            count = int(clickable(window.card()).size());
        }
        for (int at = 0; at < count; ++at) {
            // Opens a copy of its own for each press, since the press may close the dialog or
            // change its controls. Nothing is returned for a control that is not a
            // `QAbstractButton`, as there is no `click()` to compare the action with; the loop
            // then moves on.
            auto pressed = [&](bool throughAction) -> std::optional<QString> {
                Kept kept;
                DialogWindow window;
                kept = dialog.open(&window.widget);
                QCoreApplication::processEvents();
                const auto controls = clickable(window.card());
                if (at >= int(controls.size())) return std::nullopt;
                auto* button = qobject_cast<QAbstractButton*>(controls[std::size_t(at)]);
                if (!button) return std::nullopt;
                // Taken before the press, because the button may be renamed or deleted by it. As
                // part of the result it also shows that the index led to the same control in both
                // windows.
                const QString label = what(button);
                // The spy keeps its count even when the button is destroyed by its own click, so
                // it can still be asked afterwards.
                QSignalSpy clicks(button, &QAbstractButton::clicked);
                if (throughAction) {
                    auto* actions = QAccessible::queryAccessibleInterface(button)->actionInterface();
                    // This text can never equal what the click returned, which holds "clicked: "
                    // or "not clicked: ", so a button without an action fails the comparison with
                    // a message that tells why.
                    if (!actions || actions->actionNames().isEmpty()) return QStringLiteral("no action");
                    actions->doAction(actions->actionNames().first());
                } else {
                    button->click();
                }
                // A press through the action may come a moment later, as a click drawn pressed.
                (void)QTest::qWaitFor([&] { return clicks.count() > 0; }, 1000);
                // A few turns of the event loop let what the click set going take place, such as
                // posted events and the continuations of ready futures, before the window is
                // described.
                for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
                // A check box's or a choice's action clicks it too: what the application
                // does on a click must not be left out.
                return label + (clicks.count() > 0 ? QStringLiteral(" clicked: ") : QStringLiteral(" not clicked: ")) +
                       snapshot(window);
            };
            // The click goes first and decides whether this control can be compared at all. Once
            // it has given a result, the action must give one too, hence the ASSERT below.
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
        // The action may take effect a moment after it is asked for, so the new section is waited
        // for. After that the old one can be checked at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bots->state().selected; }, kDeadlineMs));
        EXPECT_FALSE(roles->state().selected);
        // Pressing the section shown again keeps it shown.
        bots->actionInterface()->doAction(bots->actionInterface()->actionNames().first());
        QCoreApplication::processEvents();
        // A checkable button that stands alone would be unticked by a second press, leaving no
        // section selected. This holds the strip to the manner of tabs, where one stays chosen.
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
        // The accessible state tells only what is heard. Here the dialog's own state is asked as
        // well, so a tab that is merely drawn selected would not pass.
        EXPECT_EQ(dialog->state().tab, TaskTab::talk);
    }
}

// A text field whose Tab goes into its text (a code editor) is left with Ctrl+Tab.
bool keepsTab(QWidget* widget) {
    // Whether Tab is typed into the text depends on two things: `tabChangesFocus` being off and
    // the editor being writable. A read-only editor has no use for the character and passes the
    // focus on, so plain Tab leaves it.
    if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) return !editor->tabChangesFocus() && !editor->isReadOnly();
    if (auto* editor = qobject_cast<QTextEdit*>(widget)) return !editor->tabChangesFocus() && !editor->isReadOnly();
    return false;
}

int linksOf(QWidget* widget) {
    // Gives 0 for anything but a label whose links can be reached with the keyboard. The count is
    // of the text "<a " in the label's markup, so `See <a href="x">x</a>` gives 1; the walk below
    // asks only whether it is above zero.
    auto* label = qobject_cast<QLabel*>(widget);
    if (!label || !(label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard)) return 0;
    return int(label->text().count(QStringLiteral("<a ")));
}

// These names are taken out of what Tab must reach, but not forbidden to it. If the walk does land
// on such a button, it is noted like any other and fails only when it is met twice.
const std::set<QString> kListKeyed = {QStringLiteral("editRow"), QStringLiteral("deleteRow")};

// Tab, pressed again and again from the dialog's first control, visits every enabled control
// of the dialog once before it comes back to the first.
TEST(HeardControls, TabVisitsEveryEnabledControlOfEachDialogOnce) {
    for (const auto& dialog : dialogCases()) {
        Kept kept;
        DialogWindow window;
        kept = dialog.open(&window.widget);
        QWidget* card = window.card();
        ASSERT_NE(card, nullptr) << dialog.name;
        QCoreApplication::processEvents();
        // Built from the widget tree, independently of the focus chain, so that a control left out
        // of the chain is missed by the walk and reported. A widget with a focus proxy is not
        // asked for: it hands the focus to its proxy, which is counted for itself.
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
        // The focus chain is a ring through the window's widgets, so the loop ends at the card
        // again if nothing reachable is met on the way.
        for (auto* widget = card->nextInFocusChain(); widget != card; widget = widget->nextInFocusChain())
            if (reachable.count(widget)) {
                first = widget;
                break;
            }
        ASSERT_NE(first, nullptr) << dialog.name;
        first->setFocus(Qt::TabFocusReason);
        // Focus is given only once the window is active, which may take a moment. Starting earlier
        // would send the first Tab from nowhere.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == first; }, kDeadlineMs)) << dialog.name;
        std::vector<QWidget*> visited{first};
        // The limit stops a walk that is caught in a circle without the first control, which would
        // otherwise run for ever. Five reachable controls give 4 * 5 + 8 = 28 presses, with room
        // for labels that take a press for each of their links. When the limit is reached, the
        // check after the loop fails.
        for (std::size_t step = 0; step < 4 * reachable.size() + 8; ++step) {
            QWidget* at = QApplication::focusWidget();
            QTest::keyClick(at, Qt::Key_Tab, keepsTab(at) ? Qt::ControlModifier : Qt::NoModifier);
            QWidget* now = QApplication::focusWidget();
            // Tested before anything is noted, so the first control, already in the list from the
            // start, is not entered a second time when the circle closes.
            if (now == first) break;
            // A label's links are stops of their own inside it: Tab goes from one to the next.
            if (now == at && linksOf(now) > 0) continue;
            // A widget that holds on to the focus without being a label with links is noted again
            // here and so reported as visited twice. Focus outside the card is not noted, and the
            // walk goes on from there.
            if (now && card->isAncestorOf(now)) visited.push_back(now);
        }
        EXPECT_EQ(QApplication::focusWidget(), first) << dialog.name << ": Tab comes back to the first control";
        // The two loops that follow check both directions: `insert` fails on a widget met a second
        // time, and whatever is reachable but not in the set was never met.
        std::set<QWidget*> once;
        for (auto* widget : visited) EXPECT_TRUE(once.insert(widget).second) << dialog.name << ": " << what(widget).toStdString() << " twice";
        for (auto* widget : reachable)
            EXPECT_TRUE(once.count(widget)) << dialog.name << ": Tab never reaches " << what(widget).toStdString();
    }
}

// ---- a choice made through a screen reader is kept as a click keeps it ----

QPushButton* shownButton(QWidget* card, const QString& text) {
    // Hidden pages may hold a button with the same text, hence the visibility test. The match is
    // on the exact text and does not ask whether the button is enabled. With no match the result
    // is null, which each caller turns into a text of its own.
    for (auto* button : card->findChildren<QPushButton*>())
        if (button->text() == text && button->isVisibleTo(card)) return button;
    return nullptr;
}

// Ticks or chooses the control through its accessible action, as a screen reader does.
void actOn(QWidget* control) {
    // A failed ASSERT leaves only this function. The case that called it goes on, and its saved
    // text then shows the choice unchanged.
    auto* heard = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(heard, nullptr);
    auto* actions = heard->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_FALSE(actions->actionNames().isEmpty());
    actions->doAction(actions->actionNames().first());
}

// `run` answers with text in success and failure alike. A step that cannot be done returns words
// such as "no Save" or "nothing sent", which differ from `saved`, so the comparison itself prints
// how far the case came.
struct SavedCase {
    const char* name;
    // Opens the dialog, changes one choice through its action, saves, and tells what was saved;
    // what the dialog needs goes into `kept`, which outlives the window.
    std::function<std::string(DialogWindow& window, Kept& kept)> run;
    std::string saved;
};

TEST(HeardControls, AChoiceChangedThroughItsActionIsSavedAsAClickSavesIt) {
    const SavedCase cases[] = {
        {"a plug-in form's choice",
         [](DialogWindow& window, Kept&) -> std::string {
             // Nothing has to go into `kept` here: the dialog's save callback holds its own share
             // of the list.
             auto saves = std::make_shared<TemplateSaves>();
             openTemplate(&window.widget, saves);
             QRadioButton* b = nullptr;
             for (auto* radio : window.card()->findChildren<QRadioButton*>())
                 if (radio->text() == "B") b = radio;
             if (!b) return "no choice B";
             actOn(b);
             // Gives the choice time to land before Save is clicked, as an action may be carried
             // out only after `doAction` has returned.
             QCoreApplication::processEvents();
             auto* save = shownButton(window.card(), QStringLiteral("Save"));
             if (!save) return "no Save";
             save->click();
             if (!QTest::qWaitFor([&] { return !saves->empty(); }, kDeadlineMs)) return "nothing saved";
             // The radio button reads "B" while its option's value is "b", so the expected "mode
             // b" also shows that the value is saved and not the label.
             return "mode " + saves->back()["mode"];
         },
         "mode b"},
        {"the vault's remember box",
         [](DialogWindow& window, Kept& kept) -> std::string {
             auto walk = std::make_shared<WalkBoard>();
             // Stored before the dialog opens. The operations below reach the board through a bare
             // pointer, and the local share is gone when this function returns, while the window
             // still stands.
             kept = walk;
             WalkBoard& board = *walk;
             board.board->answerWith("vault:set-passphrase", true);
             showVaultDialog(&window.widget, VaultStatus{.exists = false, .locked = false, .canRemember = true},
                             vaultOperations(board.api()));
             // The passphrase and its confirmation get the same text, so that the only thing the
             // case varies is the remember box.
             window.find<QLineEdit>(QStringLiteral("passphrase"))->setText(QStringLiteral("correct horse"));
             window.find<QLineEdit>(QStringLiteral("confirmation"))->setText(QStringLiteral("correct horse"));
             // One press is expected to end in "remember false", so the box has to start out
             // ticked. Should its starting value change, the expected text of this case changes
             // with it.
             actOn(window.find<QWidget>(QStringLiteral("remember")));
             QCoreApplication::processEvents();
             window.button(QStringLiteral("Create vault"))->click();
             if (!board.waitForSent("vault:set-passphrase", 1)) return "nothing sent";
             // The remember flag is the second argument of the call, at index 1. Its dump is the
             // bare word, which gives "remember false".
             return "remember " + board.sent("vault:set-passphrase").front().at(1).dump();
         },
         "remember false"},
        {"a script's writes box",
         [](DialogWindow& window, Kept& kept) -> std::string {
             // `scriptOn` only makes an opener; the second pair of brackets runs it on this
             // window, and the board it returns goes straight into `kept`.
             kept = scriptOn(ScriptTab::settings)(&window.widget);
             // The cast holds only because `scriptOn` puts a `WalkBoard` into the `Kept`. If it
             // ever kept another type, nothing here would notice, and the pointer would be read as
             // the wrong thing.
             auto* walk = static_cast<WalkBoard*>(kept.get());
             // `WalkBoard` holds "scripts:save" unanswered, so this case sets an answer of its own
             // before it presses Save.
             walk->board->answerWith("scripts:save", Json::object());
             actOn(window.find<QWidget>(QStringLiteral("writes")));
             QCoreApplication::processEvents();
             auto* save = shownButton(window.card(), QStringLiteral("Save"));
             if (!save) return "no Save";
             save->click();
             if (!walk->waitForSent("scripts:save", 1)) return "nothing sent";
             const Json sent = walk->sent("scripts:save").front();
             // The script as loaded has no "writes" key. If the box's change were lost and the key
             // left out, the default would turn the text into "writes null", which can be told
             // from a box saved as false.
             return "writes " + sent.at(1).at("json").value("writes", Json()).dump();
         },
         "writes true"},
    };
    for (const auto& c : cases) {
        Kept kept;
        DialogWindow window;
        EXPECT_EQ(c.run(window, kept), c.saved) << c.name;
    }
}

// ---- the views: the board and the sidebar, heard through QAccessible alone ----

// A view in a window of its own, with what has been done through it so far.
class ShownView {
public:
    // The views are held and destroyed through a pointer to this base, so the destructor has to be
    // virtual.
    virtual ~ShownView() = default;
    virtual QWidget& window() = 0;
    virtual QWidget* view() = 0;
    // What the view asked of the application (tasks opened, bots chosen, moves) and whether a
    // menu stands open.
    virtual QString done() = 0;
};


// Board flows that note what the view asks of them.
class NotedFlows final : public BoardFlows {
public:
    using BoardFlows::BoardFlows;
    // Gives the tasks that `ShownBoard` stored in `shown` before it wired the board.
    std::vector<Task> tasks() const override { return shown; }
    // The move is noted, as in "move 101 doing", but `shown` is left as it is, so the card's
    // column does not change. `asked` is the one trace, and it is what `done()` reports.
    QFuture<void> moveTask(std::string taskId, std::string columnId) override {
        asked << QStringLiteral("move %1 %2").arg(QString::fromStdString(taskId), QString::fromStdString(columnId));
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> stopTask(Task task) override {
        asked << QStringLiteral("stop ") + QString::fromStdString(task.id);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> archiveTask(Task task) override {
        asked << QStringLiteral("archive ") + QString::fromStdString(task.id);
        return QtFuture::makeReadyFuture();
    }
    std::vector<Task> shown;
    QStringList asked;
};

class ShownBoard final : public ShownView {
public:
    ShownBoard() {
        // One task in each column and one for each bot, so both columns have a card to be heard.
        tasks = {sidebar_tasks::taskOf("101", "ada", "todo"), sidebar_tasks::taskOf("102", "velka", "doing")};
        tasks[0].title = "Write the release notes";
        // A copy, so it has to be taken after the title has been changed; a later change to
        // `tasks` would not reach the flows.
        flows->shown = tasks;
        scope.overrideWith(columnsInViewProvider, Provider<std::vector<Column>>::with([](Ref&) {
                               return std::vector<Column>{Column{.id = "todo", .name = "To do", .categoryId = "work"},
                                                          Column{.id = "doing", .name = "Doing", .categoryId = "work"}};
                           }));
        scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([this](Ref&) { return tasks; }));
        scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([](Ref&) {
                               return std::vector<Bot>{sidebar_tasks::botOf("velka", "Velka"), sidebar_tasks::botOf("ada", "Ada")};
                           }));
        scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([](Ref&) { return RunsNow{}; }));
        scope.overrideWith(boardFlowsProvider, Provider<std::shared_ptr<BoardFlows>>::with([this](Ref&) {
                               // The provider hands out the same object whose `asked` list
                               // `done()` reads. A second `NotedFlows` made here would note the
                               // view's requests where nobody looks.
                               return std::static_pointer_cast<BoardFlows>(flows);
                           }));
        board = new Board(&_window);
        // Wired only after the overrides above, so the board draws from the fixed data. Opening a
        // task just notes its id in place of showing a dialog.
        wireBoard(scope, *board, [this](QWidget*, const Task& task) { opened << QString::fromStdString(task.id); });
        _window.resize(900, 600);
        // The window has no layout, so the board's place and size are set by hand to fill it.
        board->setGeometry(0, 0, 900, 600);
        _window.show();
        // The click test finds a control by its place on the screen, so the window must really be
        // there before any rectangle is asked for.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&_window, kDeadlineMs));
    }
    QWidget& window() override { return _window; }
    QWidget* view() override { return board; }
    QString done() override {
        // After a click that opens task 101 this reads "opened 101; asked ". An open menu adds ";
        // a menu", so a press that only brings up a menu still changes the text.
        return QStringLiteral("opened ") + opened.join(',') + QStringLiteral("; asked ") + flows->asked.join(',') +
               (openMenuLayer(&_window) ? QStringLiteral("; a menu") : QString());
    }

private:
    // The order of the members matters: the flows are built from the scope, and the window,
    // declared after both, is destroyed before them. It takes the board with it as its child, so
    // `board` is a pointer to use and not to delete.
    Scope scope;
    std::vector<Task> tasks;
    std::shared_ptr<NotedFlows> flows = std::make_shared<NotedFlows>(scope);
    QStringList opened;
    QWidget _window;
    Board* board = nullptr;
};

class ShownSidebar final : public ShownView {
public:
    ShownSidebar() {
        board.scope.overrideWith(shownBotsProvider, Provider<std::vector<Bot>>::with([](Ref&) {
                                     return std::vector<Bot>{sidebar_tasks::botOf("velka", "Velka"), sidebar_tasks::botOf("ada", "Ada")};
                                 }));
        board.scope.overrideWith(shownTasksProvider, Provider<std::vector<Task>>::with([](Ref&) {
                                     return std::vector<Task>{sidebar_tasks::taskOf("1", "ada"), sidebar_tasks::taskOf("3", "velka")};
                                 }));
        board.scope.overrideWith(runsNowProvider, Provider<RunsNow>::with([](Ref&) { return RunsNow{}; }));
        board.scope.overrideWith(shownBoardNameProvider, Provider<QString>::with([](Ref&) { return QStringLiteral("board"); }));
        // Set before the sidebar is made, so that the question finds its answer waiting.
        board.board->answerWith("work:latest", Json::object());
        SidebarActions actions;
        // The actions only note what was asked for and finish at once. The words "task" and "bot"
        // keep the two kinds of opening apart in `done()`.
        actions.openTask = [this](QWidget*, const std::string& taskId) {
            opened << QStringLiteral("task ") + QString::fromStdString(taskId);
            return QtFuture::makeReadyFuture();
        };
        actions.openBot = [this](QWidget*, Bot bot) {
            opened << QStringLiteral("bot ") + QString::fromStdString(bot.id);
            return QtFuture::makeReadyFuture();
        };
        _window.resize(620, 700);
        sidebar = makeSidebar(board.scope, actions, systemClock(), &_window);
        sidebar->setGeometry(0, 0, 320, 700);
        _window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&_window, kDeadlineMs));
        // The rows come in after the sidebar is made. Two rows could be the two bots alone, so the
        // wait goes on until there are more.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->rows().items().size() > 2; }, kDeadlineMs));
    }
    QWidget& window() override { return _window; }
    QWidget* view() override { return sidebar; }
    QString done() override {
        QString chosen;
        // A click on a row may choose it without opening anything. The keys of the chosen rows are
        // therefore part of the text, or such a press would look as if it had done nothing.
        for (const auto& row : sidebar->rows().items())
            if (row.selected) chosen += QString::fromStdString(row.key) + QLatin1Char(' ');
        return QStringLiteral("opened ") + opened.join(',') + QStringLiteral("; chosen ") + chosen +
               (openMenuLayer(&_window) ? QStringLiteral("; a menu") : QString());
    }

private:
    // Declared before the window so that it outlives it: the sidebar is the window's child and
    // draws from this board's scope.
    WalkBoard board;
    QStringList opened;
    QWidget _window;
    Sidebar* sidebar = nullptr;
};

struct ViewCase {
    const char* name;
    std::function<std::unique_ptr<ShownView>()> show;
};

const std::vector<ViewCase>& viewCases() {
    // A view added here is taken up by both view tests. Each call of `show` builds a new one, and
    // both lambdas name the base pointer type because `std::function` is given one return type for
    // all cases.
    static const std::vector<ViewCase> cases = {
        {"board", [] { return std::unique_ptr<ShownView>(std::make_unique<ShownBoard>()); }},
        {"sidebar", [] { return std::unique_ptr<ShownView>(std::make_unique<ShownSidebar>()); }},
    };
    return cases;
}

// A control heard under the view, and the way to it through the tree, so the same control is
// found again in a view shown afresh.
struct HeardControl {
    // The path holds the index of the child taken at each level below the view. The interface
    // belongs to Qt and is good only while its view stands, so it must not be kept after the view
    // is closed or deleted by the holder.
    std::vector<int> path;
    QAccessibleInterface* heard = nullptr;
};

void collectHeard(QAccessibleInterface* at, std::vector<int>& path, std::vector<HeardControl>& found) {
    for (int i = 0; i < at->childCount(); ++i) {
        QAccessibleInterface* child = at->child(i);
        // A hidden child is left out with everything under it, since this comes before the step
        // down into it.
        if (!child || !child->isValid() || child->state().invisible) continue;
        path.push_back(i);
        // The walk goes on below a control that was found, so a button inside a list item is
        // reported as well as the item. `path` is one list shared by the whole walk, which is why
        // a copy is stored and the last step is taken off again afterwards.
        if (kClickRoles.count(child->role())) found.push_back({path, child});
        collectHeard(child, path, found);
        path.pop_back();
    }
}

std::vector<HeardControl> heardControls(QWidget* view) {
    std::vector<HeardControl> found;
    std::vector<int> path;
    // The walk starts with the view's children, so the view itself is never among the controls.
    collectHeard(QAccessible::queryAccessibleInterface(view), path, found);
    return found;
}

QString pathText(const std::vector<int>& path) {
    QStringList steps;
    for (int step : path) steps << QString::number(step);
    return steps.join('/');
}

// The board's cards and columns and the sidebar's painted rows: each control a screen reader
// meets has a role, a name of words and a default action.
TEST(HeardControls, EveryControlOfTheBoardAndTheSidebarHasARoleANameOfWordsAndADefaultAction) {
    for (const auto& viewCase : viewCases()) {
        auto shown = viewCase.show();
        QCoreApplication::processEvents();
        const auto controls = heardControls(shown->view());
        EXPECT_FALSE(controls.empty()) << viewCase.name;
        int rows = 0;
        for (const auto& control : controls) {
            const QString name = control.heard->text(QAccessible::Name).trimmed();
            const std::string where = std::string(viewCase.name) + " " + pathText(control.path).toStdString() + " (" +
                                      name.toStdString() + ", role " + std::to_string(int(control.heard->role())) + ")";
            if (control.heard->role() == QAccessible::ListItem) ++rows;
            EXPECT_FALSE(name.isEmpty()) << where << " has no name";
            EXPECT_FALSE(holdsGlyph(name)) << where << " is named with a glyph";
            auto* actions = control.heard->actionInterface();
            // An ASSERT here ends the whole test and not just this view, as it stands in the
            // test's own body. The pointer is used on the next line.
            ASSERT_NE(actions, nullptr) << where;
            const QStringList names = actions->actionNames();
            ASSERT_FALSE(names.isEmpty()) << where << " has no action";
            EXPECT_TRUE(names.first() == QAccessibleActionInterface::pressAction() ||
                        names.first() == QAccessibleActionInterface::toggleAction() ||
                        names.first() == QAccessibleActionInterface::showMenuAction())
                << where << " acts first by " << names.first().toStdString();
        }
        // The sidebar's bots and tasks are painted rows, heard one by one: a bot by its name and
        // role, a task by its number and title.
        if (std::string(viewCase.name) == "sidebar") {
            EXPECT_EQ(rows, 4) << "two bots and their two tasks";
            QStringList heard;
            for (const auto& control : controls)
                if (control.heard->role() == QAccessible::ListItem)
                    heard << control.heard->text(QAccessible::Name) + QStringLiteral(" (") +
                                 control.heard->text(QAccessible::Description) + QLatin1Char(')');
            // The tasks are supplied with 1 before 3, yet 3 is heard first: the rows follow the
            // bots, Velka and then Ada, each with its own task beneath. A bot's description is its
            // role, and a task has none, which leaves the empty brackets.
            EXPECT_EQ(heard.join(QStringLiteral("; ")).toStdString(), "Velka (Helper); 3 Task 3 (); Ada (Helper); 1 Task 1 ()");
        }
    }
}

// Each control's default action, done through QAccessible on a view shown afresh, does what a
// click on the control does on another.
TEST(HeardControls, DoingAViewsControlsDefaultActionDoesWhatItsClickDoes) {
    for (const auto& viewCase : viewCases()) {
        std::size_t count = 0;
        {
            auto shown = viewCase.show();
            QCoreApplication::processEvents();
            // Only the number is taken out of this block. The interfaces behind it end with the
            // view.
            count = heardControls(shown->view()).size();
        }
        for (std::size_t at = 0; at < count; ++at) {
            // Kept outside the lambda because the failure message needs it after the view it came
            // from is gone.
            std::vector<int> path;
            auto pressed = [&](bool throughAction) -> QString {
                auto shown = viewCase.show();
                QCoreApplication::processEvents();
                const auto controls = heardControls(shown->view());
                if (at >= controls.size()) return QStringLiteral("gone");
                const auto& control = controls[at];
                path = control.path;
                // Taken just before the press, so the wait below can end as soon as the text
                // changes. A press that changes nothing waits the full second.
                const QString before = shown->done();
                const QString name = control.heard->text(QAccessible::Name);
                if (throughAction) {
                    auto* actions = control.heard->actionInterface();
                    if (!actions || actions->actionNames().isEmpty()) return QStringLiteral("no action");
                    actions->doAction(actions->actionNames().first());
                } else {
                    // The accessible rectangle is in screen coordinates, so its centre is first
                    // brought into those of the window and later into those of the widget that
                    // gets the click.
                    const QPoint centre = shown->window().mapFromGlobal(control.heard->rect().center());
                    // The click goes to whatever widget lies at that point, as a pointer's would.
                    // A painted row is no widget, so it is the widget which paints it that
                    // receives the press and has to work out the row from the position.
                    QWidget* under = shown->window().childAt(centre);
                    if (!under) return QStringLiteral("nothing under it");
                    QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(&shown->window(), centre));
                }
                (void)QTest::qWaitFor([&] { return shown->done() != before; }, 1000);
                for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
                // The name was read before the press, since the control may be gone by now. With
                // it in the text, two views whose indexes lead to different controls do not pass
                // as equal.
                return name + QStringLiteral(": ") + shown->done();
            };
            const QString clicked = pressed(false);
            const QString acted = pressed(true);
            EXPECT_EQ(acted.toStdString(), clicked.toStdString()) << viewCase.name << " control " << pathText(path).toStdString();
        }
    }
}

}  // namespace heard_controls_test
}  // namespace velka::app
