// The install control inside the bot dialog against the cloud board's stand-in, which serves
// installs ("machines:install", "installs:list", "board:installs"): an install running, then
// failed and tried again, then done, after which the dialog loads its lists again and the
// hint about the missing command line goes.
#include "dialogs/add_bot_dialog.hpp"

#include "api/cloud_login.hpp"
#include "client/cloud_session.hpp"
#include "components/install_ai.hpp"
#include "fields/fields.hpp"
#include "host/bot_client.hpp"
#include "model/roles.hpp"
#include "openers/dialog_operations.hpp"
#include "state/board_state.hpp"

#include "cloud_stand_in.hpp"
#include "dialog_window.hpp"
#include "state/state_over_board.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velka::app {
namespace install_cloud_test {

using testing::CloudStandIn;
using testing::DialogWindow;
using testing::outcomeOf;
using testing::StateOverBoard;

Json answer(Json value) { return Json{{"status", 200}, {"body", Json{{"value", std::move(value)}}}}; }
// Builds an install of Codex on Desk with the id "i1". The entries of `more` are written last, so
// they add a key such as "error" or "lines", or replace a default of the same name.
Json install(std::string state, Json more = Json::object()) {
    Json out{{"id", "i1"}, {"ai", "codex"}, {"machineId", "desk"}, {"machineName", "Desk"}, {"state", std::move(state)}};
    for (auto& [key, value] : more.items()) out[key] = value;
    return out;
}
// The `codex` flag ends up in Desk's "clis". Cloud, the machine marked as the board, has no "clis"
// entry at all.
Json machines(bool codex) {
    return Json::array({Json{{"id", "srv"}, {"name", "Cloud"}, {"board", true}, {"online", true}},
                        Json{{"id", "desk"}, {"name", "Desk"}, {"online", true}, {"clis", {{"codex", codex}}}}});
}

struct DialogOnCloud {
    CloudStandIn cloud;
    StateOverBoard state;
    DialogWindow window;
    std::optional<QFuture<std::optional<NewBot>>> closed;

    DialogOnCloud() {
        // The answers are in place before the session is made, so the first requests over the
        // connection find them.
        answerWith(false);
        auto session = outcomeOf(CloudLogin::signIn(QString::fromStdString(cloud.base()), "ada", "correct horse", state.store));
        EXPECT_TRUE(session.value) << session.failure;
        state.connect(cloudBoardMaker(CloudOptions{.session = *session.value, .machineId = "pc-test", .name = "Test PC",
                                                   .platform = "linux"}));
    }
    // The stand-in's answers, Desk having Codex or not; they replace the answers before.
    void answerWith(bool codex) {
        // The flag changes the "board:machines" answer alone: "clis:list" says Codex is not
        // installed either way, and "installs:list" still gives i1 as running. Later states of an
        // install therefore reach the dialog through announce().
        cloud.configureNow(Json{
            {"answersByName",
             {{"machines:install", answer(Json::object())},
              {"installs:list", answer(Json::array({install("running", {{"lines", Json::array({"npm i -g codex"})}})}))},
              {"clis:list", answer(Json::array({Json{{"id", "codex"}, {"label", "Codex"}, {"installed", false}}}))},
              {"board:machines", answer(machines(codex))},
              {"board:machine-name", answer(Json{{"id", "srv"}, {"name", "Cloud"}})}}}});
    }
    // Opens the dialog editing a bot whose command line is Codex, the one Desk lacks at first, so
    // the missing hint and the install control have a reason to show.
    void open() {
        AddBotInputs inputs{.categories = {{"work", "Work"}},
                            .defaultCategory = "work",
                            .roles = builtInRoles(),
                            .installs = installOperations(state.scope),
                            .lists = botDialogLists(boardApiOf(state.scope))};
        Bot bot;
        bot.id = "argus";
        bot.name = "Argus";
        bot.role = "Developer";
        bot.categoryId = "work";
        bot.cli = "codex";
        inputs.editing = bot;
        closed = showAddBotDialog(&window.widget, std::move(inputs));
    }
    AddBotDialog* dialog() { return AddBotDialog::in(window.card()); }
    // An absent label reads as an empty string, so a wait can poll for a label that is yet to be
    // made. It also means an empty result does not tell an absent label from a blank one.
    QString text(const char* name) {
        auto* label = window.find<QLabel>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    QPushButton* button() { return window.find<QPushButton>("installButton"); }
    bool waitFor(const std::function<bool()>& condition) { return state.waitFor(condition); }
    // Picks the logged requests of one name, in log order, and keeps their arguments. A request
    // without "args" counts as one with an empty array, so size() is the number of calls.
    std::vector<Json> ops(const std::string& name) {
        std::vector<Json> args;
        const Json log = cloud.logNow();
        for (const auto& op : log["ops"])
            if (op["op"] == name) args.push_back(op["body"].value("args", Json::array()));
        return args;
    }
    // Sends the installs as the board announces them, once an events socket listens.
    void announce(Json installs) {
        ASSERT_TRUE(waitFor([&] { return cloud.eventNow("board:installs", installs) > 0; }));
    }
};

// The load count marks the stages: 1 on opening, 2 after the failure, 3 after the install is done.
// The second install starting to run adds no load.
TEST(InstallOnTheCloud, RunningFailedTriedAgainAndDoneWithTheDialogLoadingAgain) {
    DialogOnCloud s;
    s.open();
    ASSERT_TRUE(s.waitFor([&] { return s.dialog() && s.dialog()->loaded() == 1; }));
    EXPECT_EQ(s.text("missingHint"), "Codex is not installed on Desk, so this bot's tasks will fail until it is.");
    ASSERT_TRUE(s.waitFor([&] { return !s.text("installProgress").isEmpty(); }));
    // The install's output line stands under the sentence, after a line break.
    EXPECT_EQ(s.text("installProgress"), QStringLiteral("Installing Codex on Desk\u2026\nnpm i -g codex"));
    EXPECT_EQ(s.button(), nullptr);

    // The same id "i1" comes back as failed, so this is the running install changing state and not
    // a second one.
    s.announce(Json::array({install("failed", {{"error", "npm is not installed"}})}));
    ASSERT_TRUE(s.waitFor([&] { return !s.text("installFailed").isEmpty(); }));
    EXPECT_EQ(s.text("installFailed"), "Codex on Desk: npm is not installed");
    ASSERT_TRUE(s.button());
    EXPECT_EQ(s.button()->text(), "Try again on Desk");
    // A failed install ended a running one: the lists load again.
    ASSERT_TRUE(s.waitFor([&] { return s.dialog()->loaded() == 2; }));

    ASSERT_TRUE(s.button()->isEnabled());
    s.button()->click();
    ASSERT_TRUE(s.waitFor([&] { return s.ops("machines:install").size() == 1; })) << s.text("installError").toStdString();
    // The arguments are the machine's id first, then the command line's id.
    EXPECT_EQ(s.ops("machines:install").front(), Json::array({"desk", "codex"}));
    // The failed i1 stays in the list beside the running i2, and the running one is what shows. i2
    // has no "machineName", so the text falls back to "that PC", and having no "lines" it gets no
    // second row.
    s.announce(Json::array({install("failed"), Json{{"id", "i2"}, {"ai", "codex"}, {"machineId", "desk"}, {"state", "running"}}}));
    ASSERT_TRUE(s.waitFor([&] { return s.text("installProgress") == QStringLiteral("Installing Codex on that PC\u2026"); }));

    // The answers must change before the announcement: the finished install sets off the third
    // load, which would otherwise read Desk without Codex again and keep the hint.
    s.answerWith(true);
    s.announce(Json::array({install("failed"), Json{{"id", "i2"}, {"ai", "codex"}, {"machineId", "desk"},
                                                    {"machineName", "Desk"}, {"state", "done"}}}));
    ASSERT_TRUE(s.waitFor([&] { return s.dialog()->loaded() == 3; }));
    // One request per load: exactly three after three loads shows that nothing loads twice.
    EXPECT_EQ(s.ops("clis:list").size(), 3u);
    EXPECT_EQ(s.ops("board:machine-name").size(), 3u);
    // Desk reports Codex now: the hint and its control are gone.
    ASSERT_TRUE(s.waitFor([&] { return s.window.find<QLabel>("missingHint") == nullptr; }));
    EXPECT_EQ(s.window.find<InstallAiControl>("installAi"), nullptr);
}

}  // namespace install_cloud_test
}  // namespace velka::app
