// Pictures of the vault dialog in both forms and of a credentials dialog of three settings,
// drawn in a window with the application's theme: `velka-dialog-pictures FOLDER`. Run it
// under a display (Xvfb) to see them as a person would.
#include "dialogs/credentials_dialog.hpp"
#include "dialogs/dialog_layer.hpp"
#include "dialogs/server_picker.hpp"
#include "dialogs/template_dialog.hpp"
#include "dialogs/vault_dialog.hpp"
#include "openers/dialog_operations.hpp"
#include "theme/theme.hpp"

#include "api/board_api.hpp"

#include "../picture_program.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "state/state_over_board.hpp"

namespace velka::app::dialog_pictures {

using Page = velka::testing::DialogPage;

int run(const QString& folder) {
    int failures = 0;
    {
        Page page;
        auto answer = showVaultDialog(&page.window, {.exists = false}, {});
        page.card()->findChild<QLineEdit*>("passphrase")->setText("correct horse battery");
        page.card()->findChild<QLineEdit*>("confirmation")->setText("correct horse battery");
        failures += !page.save(folder + "/vault-create.png");
    }
    {
        // A status that says the board could keep the passphrase, so the remember row shows; the
        // board refused the passphrase, which stays selected.
        velka::testing::StateOverFakeBoard state;
        auto kept = state.scope.keep(boardApiProvider);
        state.waitFor([&] { return state.scope.read(boardApiProvider) != nullptr; });
        state.board->answerWith("vault:unlock", false);
        Page page;
        auto answer = showVaultDialog(&page.window, {.exists = true, .locked = true, .canRemember = true},
                                      vaultOperations([&state] { return state.scope.read(boardApiProvider); }));
        auto* passphrase = page.card()->findChild<QLineEdit*>("passphrase");
        passphrase->setText("not the one");
        QTest::keyClick(passphrase, Qt::Key_Return);
        state.waitFor([&] { return passphrase->hasSelectedText(); });
        failures += !page.save(folder + "/vault-unlock.png");
    }
    {
        Page page;
        auto answer = showCredentialsDialog(&page.window, CredentialTarget::fromJson(Json::parse(R"({
            "name": "TASK-112", "needed": [
              {"name": "GITHUB_USER", "label": "GitHub user name"},
              {"name": "GITHUB_TOKEN", "label": "GitHub token", "secret": true},
              {"name": "REPOSITORY", "label": "Repository"}]})")));
        page.card()->findChild<QLineEdit*>("GITHUB_USER")->setText("ada");
        page.card()->findChild<QLineEdit*>("GITHUB_TOKEN")->setText("ghp_secret_value");
        failures += !page.save(folder + "/credentials.png");
    }
    {
        // A plug-in form of six fields on a wide window: two columns. One is a choice with help
        // holding a link, one a secret, one names another plug-in.
        Page page;
        const auto form = TemplateDefinition::fromJson(Json::parse(R"({
            "id": "pg", "name": "Postgres", "prefix": "pg",
            "description": "Reads and writes a Postgres database.",
            "fields": [
              {"name": "nickname", "label": "Nickname", "naming": true, "required": true, "hint": "Sales"},
              {"name": "host", "label": "Host", "required": true, "hint": "db.example.com"},
              {"name": "mode", "label": "Security", "type": "choice",
               "options": [{"value": "tls", "label": "TLS"}, {"value": "none", "label": "None"}],
               "help": "See https://www.postgresql.org/docs/current/ssl-tcp.html, then choose."},
              {"name": "user", "label": "User"},
              {"name": "password", "label": "Password", "secret": true, "required": true},
              {"name": "mail", "label": "Mail server", "type": "server", "serverPrefix": "smtp",
               "hint": "Where reports are sent."}]})"));
        auto answer = showTemplateDialog(
            &page.window, [](std::string, TemplateValues) { return QtFuture::makeReadyFuture(std::optional<std::string>()); },
            {.template_ = form}, {Plugin{.id = "smtp_office", .name = "smtp-office"}});
        page.card()->findChild<QWidget*>("nickname")->findChild<QLineEdit*>()->setText("Sales DB");
        page.card()->findChild<QWidget*>("password")->findChild<QLineEdit*>()->setText("hunter22");
        failures += !page.save(folder + "/template-six-fields.png");
    }
    {
        // The server picker with one template whose name is longer than the list is wide.
        Page page;
        auto chosen = showServerPicker(
            &page.window,
            {TemplateDefinition{.id = "gsheets", .name = "Google Sheets", .description = "Reads and writes spreadsheets."},
             TemplateDefinition{.id = "workspace",
                                .name = "Google Workspace with Sheets, Docs, Drive, Calendar, Gmail and every scope the "
                                        "workspace offers an assistant",
                                .description = "Everything of a workspace, through one sign-in that a bot keeps."},
             TemplateDefinition{.id = "postgres", .name = "Postgres", .description = "A database."},
             TemplateDefinition{.id = "imap", .name = "Mailbox", .description = "Reads mail."}});
        failures += !page.save(folder + "/server-picker-long-name.png");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::dialog_pictures

int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-dialog-pictures", velka::app::dialog_pictures::run);
}
