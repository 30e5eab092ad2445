// Pictures of the bot dialog with the application's theme: `velka-bot-dialog-pictures FOLDER`.
// Run it under a display (Xvfb) to see them as a person would: the dialog with its avatar menu
// open over it, and the dialog with the hint about a command line missing on a bot client
// and the install control offering to try again.
#include "components/choice_menu.hpp"
#include "dialogs/add_bot_dialog.hpp"
#include "dialogs/dialog_layer.hpp"
#include "model/roles.hpp"
#include "openers/dialog_operations.hpp"
#include "state/board_state.hpp"
#include "theme/theme.hpp"

#include "../picture_program.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

#include "state/state_over_board.hpp"

namespace velka::app::bot_dialog_pictures {

struct Page : velka::testing::DialogPage {
    Page() : DialogPage({1000, 1000}) {}
};

int run(const QString& folder) {
    velka::testing::StateOverFakeBoard state;
    state.board->answerWith(
        "clis:list",
        Json::array({Json{{"id", "claude-code"}, {"label", "Claude Code"}, {"installed", true}, {"verified", true},
                          {"models", Json::array({Json{{"id", "claude-opus-5"}, {"name", "Opus 5"}}})}},
                     Json{{"id", "codex"}, {"label", "Codex"}, {"installed", true}, {"verified", false}}}));
    state.board->answerWith(
        "board:machines",
        Json::array({Json{{"id", "srv"}, {"name", "Studio"}, {"board", true}, {"online", true}},
                     Json{{"id", "desk"}, {"name", "Desk"}, {"online", true}, {"missing", Json::array({"git"})},
                          {"clis", {{"claude-code", true}}}}}));
    state.board->answerWith("board:machine-name", Json{{"id", "srv"}, {"name", "Studio"}});
    state.board->answerWith("installs:list", Json::array({Json{{"id", "i1"}, {"ai", "codex"}, {"machineId", "desk"},
                                                               {"machineName", "Desk"}, {"state", "failed"},
                                                               {"error", "npm is not installed"}}}));
    Bot bot;
    bot.id = "argus";
    bot.name = "Argus";
    bot.role = "Developer";
    bot.categoryId = "work";
    bot.avatar = "teal";
    bot.cli = "codex";
    bot.model = "gpt-6-codex";
    bot.brief = "Knows the billing service end to end.";
    const AddBotInputs inputs{.categories = {{"work", "Work"}, {"home", "Home"}},
                              .defaultCategory = "work",
                              .botNames = {"Argus", "Velka"},
                              .roles = builtInRoles(),
                              .editing = bot,
                              .installs = installOperations(state.scope),
                              .lists = botDialogLists(boardApiOf(state.scope))};
    int failures = 0;
    {
        Page page;
        auto answer = showAddBotDialog(&page.window, inputs);
        auto* dialog = AddBotDialog::in(DialogLayer::of(&page.window).top()->card());
        state.waitFor([&] { return dialog->loaded() == 1; });
        failures += !page.save(folder + "/bot-dialog.png");
        dialog->openAvatarMenu();
        state.waitFor([&] { return openChoiceMenu(&page.window) != nullptr; });
        failures += !page.save(folder + "/bot-dialog-avatars.png");
    }
    {
        // A new bot with no category yet (so "Role" cannot be used) and a command line that is
        // not installed, its choice longer than its field.
        state.board->answerWith("clis:list",
                                Json::array({Json{{"id", "claude-code"}, {"label", "Claude Code"}, {"installed", false}}}));
        AddBotInputs adding = inputs;
        adding.editing.reset();
        adding.defaultCategory = "";
        Page page;
        auto answer = showAddBotDialog(&page.window, adding);
        auto* dialog = AddBotDialog::in(DialogLayer::of(&page.window).top()->card());
        state.waitFor([&] { return dialog->loaded() == 1; });
        failures += !page.save(folder + "/bot-dialog-not-installed.png");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace velka::app::bot_dialog_pictures

int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-bot-dialog-pictures", velka::app::bot_dialog_pictures::run);
}
