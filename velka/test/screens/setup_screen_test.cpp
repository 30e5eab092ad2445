// The first-run setup screen fed by the cloud's stand-in: waiting for a bot client, the AIs
// once clients connect, installs (their retry, their progress and failures), the choice of
// machine, and finishing with the team.
#include "screens/setup_screen.hpp"

#include "api/cloud_login.hpp"
#include "api/machine_ops.hpp"
#include "client/cloud_session.hpp"
#include "state/board_state.hpp"
#include "host/bot_client.hpp"

#include "cloud_stand_in.hpp"
#include "state/state_over_board.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

namespace velka::app {
namespace setup_screen_test {

using testing::CloudStandIn;
using testing::outcomeOf;
using testing::StateOverBoard;

// A status the stand-in answers "setup:status" with.
Json ai(std::string id, std::string label, bool installed, Json models = Json::array()) {
    // The empty default for the models matters for Ollama alone in these tests: without a model it
    // cannot start the board, while Claude Code and Codex are usable with none.
    return Json{{"id", std::move(id)}, {"label", std::move(label)}, {"installed", installed}, {"models", std::move(models)}};
}
Json client(std::string id, std::string name) { return Json{{"id", std::move(id)}, {"name", std::move(name)}}; }
// A fixed bot is shown ticked with its box disabled, and it is left out of the list sent on
// finishing.
Json bot(std::string id, std::string name, bool fixed = false) {
    return Json{{"id", id},          {"name", std::move(name)}, {"role", "Engineer"},
                {"avatar", "cyan"}, {"description", "Writes code."}, {"fixed", fixed}};
}
// The clients come before the team here, unlike in the JSON, and a status without clients is what
// keeps the screen waiting.
Json status(Json ais, Json clients, Json team = Json::array()) {
    return Json{{"needed", true}, {"ais", std::move(ais)}, {"team", std::move(team)}, {"clients", std::move(clients)}};
}
// The body carries a "value" for a success and an "error" with a "message" for a refusal; the
// callers build whichever they need.
Json answer(int code, Json body) { return Json{{"status", code}, {"body", std::move(body)}}; }

// The application's state over a cloud board served by the stand-in, and the screen on it.
struct SetupOnCloud {
    // The members stand in the order of their dependence: the state connects to the cloud, and the
    // screen reads the state. Destruction runs the other way round, so the screen is gone before
    // what it asks, as the destructor also spells out.
    CloudStandIn cloud;
    StateOverBoard state;
    std::unique_ptr<SetupScreen> screen;

    // Sets up the answers, signs in, connects the state and only then builds the screen, so that
    // its very first request already meets the wanted status. The short default timings let a
    // changed status arrive within a few polls.
    explicit SetupOnCloud(Json first, SetupTimings timings = {.pollMs = 100, .retryMs = 200}) {
        cloud.configureNow(Json{{"setupStatus", std::move(first)},
                                {"answersByName", {{"machines:install", answer(200, Json{{"value", Json::object()}})},
                                                   {"setup:finish", answer(200, Json{{"value", Json::object()}})},
                                                   {"installs:list", answer(200, Json{{"value", Json::array()}})}}}});
        auto session = outcomeOf(CloudLogin::signIn(QString::fromStdString(cloud.base()), "ada", "correct horse", state.store));
        // An expectation is used because the fatal assertions of GoogleTest cannot be used in a
        // constructor.
        EXPECT_TRUE(session.value) << session.failure;
        state.connect(cloudBoardMaker(CloudOptions{.session = *session.value, .machineId = "pc-test", .name = "Test PC",
                                                   .platform = "windows"}));
        screen = std::make_unique<SetupScreen>(state.scope, timings);
        screen->resize(520, 900);
        // The screen has to be shown for visible() to be of use, since isVisible() is false for
        // the children of a hidden window.
        screen->show();
    }
    ~SetupOnCloud() { screen.reset(); }

    // Changes only what the cloud will say next. The screen learns of it with its next poll, so a
    // test has to wait for the effect and cannot check at once.
    void answerStatus(Json next) { cloud.configureNow(Json{{"setupStatus", std::move(next)}}); }
    // Gives null when there is no such widget, which the tests use to tell that a part is not
    // drawn. They look a widget up again after a change of status instead of keeping the pointer,
    // as the screen may have replaced it.
    template <typename W>
    W* find(const std::string& name) const {
        return screen->findChild<W*>(QString::fromStdString(name));
    }
    // A missing label and an empty one both give an empty string, so a check for no error holds in
    // either case.
    QString text(const std::string& name) const {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
    bool waitFor(const std::function<bool()>& condition) const { return state.waitFor(condition); }
    // The requests of that name the stand-in saw, with their arguments.
    std::vector<Json> ops(const std::string& name) {
        // The log is read from the start of the test and not from the last call, so the counts add
        // up: two clicks with one request each give a size of 2.
        std::vector<Json> args;
        const Json log = cloud.logNow();
        for (const auto& op : log["ops"])
            if (op["op"] == name) args.push_back(op["body"].value("args", Json::array()));
        return args;
    }
    // False for a widget that is missing as well as for one that is hidden.
    bool visible(const std::string& name) const {
        auto* widget = find<QWidget>(name);
        return widget && widget->isVisible();
    }
};

TEST(SetupScreen, WaitsForABotClientThenTicksTheInstalledAis) {
    SetupOnCloud s(status(Json::array({ai("claude-code", "Claude Code", true), ai("codex", "Codex", false)}), Json::array()));
    ASSERT_TRUE(s.waitFor([&] { return s.screen->hasStatus(); }));
    ASSERT_TRUE(s.waitFor([&] { return s.visible("waiting"); }));
    auto labels = s.screen->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Connecting this PC\u2026"; }));
    EXPECT_EQ(s.find<QPushButton>("continue"), nullptr);
    EXPECT_EQ(s.find<QCheckBox>("tick-claude-code"), nullptr);

    // The AIs are the same as before and only the client is new, so whatever changes on the screen
    // is due to the client.
    s.answerStatus(status(Json::array({ai("claude-code", "Claude Code", true), ai("codex", "Codex", false)}),
                          Json::array({client("pc1", "Ada's PC")})));
    ASSERT_TRUE(s.waitFor([&] { return s.find<QCheckBox>("tick-claude-code") != nullptr; }));
    EXPECT_TRUE(s.find<QCheckBox>("tick-claude-code")->isChecked());
    // An AI that is not installed can be neither ticked nor used, so its box is both empty and
    // disabled.
    EXPECT_FALSE(s.find<QCheckBox>("tick-codex")->isChecked());
    EXPECT_FALSE(s.find<QCheckBox>("tick-codex")->isEnabled());
    EXPECT_EQ(s.text("detail-claude-code"), "On Ada's PC");
    EXPECT_EQ(s.text("detail-codex"), "Not installed on Ada's PC");
    EXPECT_EQ(s.find<QPushButton>("install-claude-code")->text(), "Installed");
    EXPECT_FALSE(s.find<QPushButton>("install-claude-code")->isEnabled());
    EXPECT_EQ(s.find<QPushButton>("install-codex")->text(), "Install");
    EXPECT_TRUE(s.find<QPushButton>("install-codex")->isEnabled());
    EXPECT_TRUE(s.find<QPushButton>("continue")->isEnabled());
    // With a single client there is nothing to choose: the box is left out and the installs go to
    // "pc1".
    EXPECT_EQ(s.find<QComboBox>("installOn"), nullptr);
    EXPECT_EQ(s.screen->machine(), "pc1");
    EXPECT_FALSE(s.visible("waiting"));
}

TEST(SetupScreen, ThreeClientsOfferAChoiceOfMachineAndInstallsGoToTheChosenOne) {
    SetupOnCloud s(status(Json::array({ai("claude-code", "Claude Code", true), ai("codex", "Codex", false)}),
                   Json::array({client("a", "A"), client("b", "B"), client("c", "C")})));
    ASSERT_TRUE(s.waitFor([&] { return s.find<QComboBox>("installOn") != nullptr; }));
    // The names of the clients are joined with commas and a final "and".
    EXPECT_EQ(s.text("detail-claude-code"), "On A, B and C");
    auto* machines = s.find<QComboBox>("installOn");
    ASSERT_EQ(machines->count(), 3);
    EXPECT_EQ(machines->currentText(), "A");
    // Nothing has been chosen yet, so the install goes to the first client, "a". Its arguments are
    // the machine and then the AI.
    s.find<QPushButton>("install-codex")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.ops("machines:install").size() == 1; }));
    EXPECT_EQ(s.ops("machines:install")[0], Json::array({"a", "codex"}));

    machines->setCurrentIndex(1);
    // Setting the index from code does not emit activated(), which Qt keeps for a choice made by
    // the user, so the test emits it to stand for that choice.
    Q_EMIT machines->activated(1);
    ASSERT_TRUE(s.waitFor([&] { return s.screen->machine() == "b"; }));
    // The box is looked up again because the screen may have drawn a new one; the choice must
    // survive that.
    EXPECT_EQ(s.find<QComboBox>("installOn")->currentText(), "B");
    s.find<QPushButton>("install-codex")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.ops("machines:install").size() == 2; }));
    EXPECT_EQ(s.ops("machines:install")[1], Json::array({"b", "codex"}));
}

TEST(SetupScreen, AnOllamaWithoutModelsCanBeTickedButDoesNotStartTheBoard) {
    SetupOnCloud s(status(Json::array({ai("ollama", "Ollama", true)}), Json::array({client("a", "A")})));
    ASSERT_TRUE(s.waitFor([&] { return s.find<QCheckBox>("tick-ollama") != nullptr; }));
    EXPECT_EQ(s.text("detail-ollama"), "On A, with no models yet. Pull one there, for example: ollama pull qwen3:4b");
    EXPECT_TRUE(s.find<QCheckBox>("tick-ollama")->isChecked());
    EXPECT_TRUE(s.find<QCheckBox>("tick-ollama")->isEnabled());
    // A tick is not enough to go on: at least one ticked AI must be usable, and an Ollama without
    // models is not.
    EXPECT_FALSE(s.find<QPushButton>("continue")->isEnabled());

    // The same AI now has one model, which is enough to enable the button and to drop the hint
    // from its detail.
    s.answerStatus(status(Json::array({ai("ollama", "Ollama", true, Json::array({Json{{"name", "qwen3:4b"}}}))}),
                          Json::array({client("a", "A")})));
    ASSERT_TRUE(s.waitFor([&] { return s.find<QPushButton>("continue")->isEnabled(); }));
    EXPECT_EQ(s.text("detail-ollama"), "On A");
}

TEST(SetupScreen, AnInstallThatFindsNoLinkIsSentOnceMoreAndItsProgressShows) {
    // No polls after the first: the one-off answers below are meant for the installs.
    SetupOnCloud s(status(Json::array({ai("claude-code", "Claude Code", true), ai("codex", "Codex", false)}),
                   Json::array({client("pc1", "Ada's PC")})),
            SetupTimings{.pollMs = 600'000, .retryMs = 200});
    ASSERT_TRUE(s.waitFor([&] { return s.find<QPushButton>("install-codex") != nullptr; }));
    const Json unreached = answer(502, Json{{"error", {{"message", "Connection closed before the answer"}}}});
    // These answers are used up one per request, before the standing ones. With a single entry the
    // first install fails with 502 and its repeat gets the 200 set in the constructor.
    s.cloud.configureNow(Json{{"opAnswers", Json::array({unreached})}});
    s.find<QPushButton>("install-codex")->click();
    // One click makes two requests, the second after retryMs, and the user is not told about the
    // first failure.
    ASSERT_TRUE(s.waitFor([&] { return s.ops("machines:install").size() == 2; }));
    EXPECT_TRUE(s.text("error").isEmpty());

    // Its progress comes as install records.
    ASSERT_TRUE(s.waitFor([&] {
        // The event is sent again on each pass of the wait until it is counted as delivered and
        // the button has changed, because the link that carries events may not be up at the first
        // try.
        return s.cloud.eventNow("board:installs", Json::array({Json{{"ai", "codex"}, {"machineId", "pc1"}, {"machineName", "Ada's PC"},
                                                                     {"state", "running"}, {"lines", {"Fetching", 3, "Unpacking"}}}})) > 0 &&
               s.find<QPushButton>("install-codex")->text() == "Installing\u2026";
    }));
    // Of the lines in the record only the last, "Unpacking", is shown under the sentence. The
    // number among them must not upset the reading.
    EXPECT_EQ(s.text("detail-codex"), "Installing on Ada's PC\u2026\nUnpacking");
    EXPECT_FALSE(s.find<QPushButton>("install-codex")->isEnabled());
    // This record has neither a machine name nor lines, so the detail falls back to a general
    // sentence, and the button offers another try.
    s.cloud.eventNow("board:installs", Json::array({Json{{"ai", "codex"}, {"machineId", "pc1"}, {"state", "failed"}}}));
    ASSERT_TRUE(s.waitFor([&] { return s.find<QPushButton>("install-codex")->text() == "Try again"; }));
    EXPECT_EQ(s.text("detail-codex"), "The install did not finish");
    EXPECT_TRUE(s.find<QPushButton>("install-codex")->isEnabled());

    // Twice without a link: the cloud is named.
    s.cloud.configureNow(Json{{"opAnswers", Json::array({unreached, unreached})}});
    s.find<QPushButton>("install-codex")->click();
    ASSERT_TRUE(s.waitFor([&] { return !s.text("error").isEmpty(); }));
    EXPECT_EQ(s.text("error").toStdString(), boardHostName(defaultCloudBase()) + " did not answer just now. Try again in a moment.");
    // Two requests from the first click and two from this one make four: after a second failure
    // there is no third try.
    EXPECT_EQ(s.ops("machines:install").size(), 4u);

    // Any other failure is shown once, without its kind.
    s.cloud.configureNow(Json{{"opAnswers", Json::array({answer(400, Json{{"error", {{"message", "Bad state: not on this machine"}}}})})}});
    s.find<QPushButton>("install-codex")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.text("error") == "not on this machine"; }));
    // A refusal with 400 is an answer, not a missing link, so it is not repeated and the count
    // goes from four to five.
    EXPECT_EQ(s.ops("machines:install").size(), 5u);
}

TEST(SetupScreen, AnAiInstalledThroughItsButtonIsTickedAndAnUninstalledOneUnticked) {
    SetupOnCloud s(status(Json::array({ai("claude-code", "Claude Code", true), ai("codex", "Codex", false)}),
                   Json::array({client("pc1", "Ada's PC")})));
    ASSERT_TRUE(s.waitFor([&] { return s.find<QPushButton>("install-codex") != nullptr; }));
    s.find<QPushButton>("install-codex")->click();
    // The test waits for the request before it changes the status, so that the screen has asked
    // for the install by the time Codex turns up as installed.
    ASSERT_TRUE(s.waitFor([&] { return s.ops("machines:install").size() == 1; }));
    s.answerStatus(status(Json::array({ai("claude-code", "Claude Code", false), ai("codex", "Codex", true)}),
                          Json::array({client("pc1", "Ada's PC")})));
    // The ticks were Claude Code alone and must become Codex alone. The set is compared as a
    // whole, so a tick left behind on the removed AI would fail.
    ASSERT_TRUE(s.waitFor([&] { return s.screen->tickedAis() == std::set<std::string>{"codex"}; }));
    EXPECT_TRUE(s.find<QCheckBox>("tick-codex")->isChecked());
    EXPECT_EQ(s.screen->startingAi(), "codex");
}

TEST(SetupScreen, FinishingSendsTheFirstUsableAiAndTheTickedBotsThatAreNotFixed) {
    // Ollama stands first and has no models, so a screen that simply took the first ticked AI
    // would send the wrong one.
    SetupOnCloud s(status(Json::array({ai("ollama", "Ollama", true), ai("codex", "Codex", true), ai("claude-code", "Claude Code", true)}),
                   Json::array({client("pc1", "Ada's PC")}),
                   Json::array({bot("velka", "Velka", true), bot("b1", "Scout"), bot("b2", "Smith")})));
    // The button does not exist until the status has arrived, so it is checked for null before it
    // is asked whether it is enabled.
    ASSERT_TRUE(s.waitFor([&] {
        auto* next = s.find<QPushButton>("continue");
        return next && next->isEnabled();
    }));
    s.find<QPushButton>("continue")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.find<QCheckBox>("team-b1") != nullptr; }));
    EXPECT_TRUE(s.find<QCheckBox>("team-velka")->isChecked());
    EXPECT_FALSE(s.find<QCheckBox>("team-velka")->isEnabled());
    EXPECT_TRUE(s.find<QCheckBox>("team-b1")->isChecked());
    s.find<QCheckBox>("team-b1")->click();
    ASSERT_TRUE(s.waitFor([&] { return !s.find<QCheckBox>("team-b1")->isChecked(); }));

    // A finish the board refuses is shown, and the buttons come back.
    s.cloud.configureNow(Json{{"answersByName", {{"setup:finish", answer(400, Json{{"error", {{"message", "Exception: no bots"}}}})}}}});
    // The refusal is set before the click. It must end the finishing state, otherwise the buttons
    // would stay disabled and the second attempt below could not be made.
    s.find<QPushButton>("finish")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.text("error") == "no bots"; }));
    EXPECT_FALSE(s.screen->finishing());
    EXPECT_TRUE(s.find<QPushButton>("finish")->isEnabled());

    // While finishing, polls are skipped and everything is disabled.
    s.cloud.configureNow(Json{{"answersByName", {{"setup:finish", answer(200, Json{{"value", Json::object()}})}}},
                              {"delayMs", 1500}});
    // The delayed answer holds the finish open while the checks below run; it is fifteen times the
    // 100 ms between polls.
    s.find<QPushButton>("finish")->click();
    // Read straight after the click, before the event loop runs again, so that no poll can slip in
    // between the two.
    const int polledBefore = s.screen->statusRequests();
    ASSERT_TRUE(s.screen->finishing());
    EXPECT_EQ(s.find<QPushButton>("finish")->text(), "Finishing\u2026");
    EXPECT_FALSE(s.find<QPushButton>("finish")->isEnabled());
    EXPECT_FALSE(s.find<QPushButton>("back")->isEnabled());
    EXPECT_FALSE(s.find<QCheckBox>("team-b2")->isEnabled());
    // The refused attempt is in the log as well, so the finish under test is the second entry, at
    // index 1.
    ASSERT_TRUE(s.waitFor([&] { return s.ops("setup:finish").size() == 2; }));
    EXPECT_EQ(s.screen->statusRequests(), polledBefore);
    // Ollama without models is ticked but not usable: the first usable ticked AI is Codex.
    EXPECT_EQ(s.ops("setup:finish")[1], Json::array({"codex", "", Json::array({"b2"})}));
    EXPECT_TRUE(s.screen->finishing());
}

TEST(SetupScreen, AnInstallUnderWayWhenTheScreenIsReplacedIsStillSentOnceMoreAndShownNowhere) {
    testing::StateOverFakeBoard state;
    state.board->answerWith("setup:status", status(Json::array({ai("claude-code", "Claude Code", true), ai("codex", "Codex", false)}),
                                                   Json::array({client("pc1", "Ada's PC")})));
    state.board->answerWith("installs:list", Json::array());
    // A held request stays unanswered until releaseHeld(), which lets the test replace the screen
    // at an exact point of the install.
    testing::FakeAnswer held;
    held.kind = testing::FakeAnswer::Kind::hold;
    state.board->answer("machines:install", held);
    testing::FakeAnswer unreached;
    unreached.kind = testing::FakeAnswer::Kind::failure;
    unreached.failure = "Connection closed before the answer";
    // Ten minutes between polls keeps them out of the test, and a short pause before the repeat
    // keeps it quick.
    const SetupTimings timings{.pollMs = 600'000, .retryMs = 50};

    auto screen = std::make_unique<SetupScreen>(state.scope, timings);
    screen->show();
    // The pointer is captured by reference, so after the replacement the same lookup searches the
    // new screen.
    const auto installButton = [&screen] { return screen->findChild<QPushButton*>(QStringLiteral("install-codex")); };
    ASSERT_TRUE(state.waitFor([&] { return installButton() != nullptr; }));
    installButton()->click();
    // The install must have reached the board before the screen is replaced; otherwise there would
    // be nothing under way to outlive it.
    ASSERT_TRUE(state.waitFor([&] { return state.board->held() == 1; }));

    // The shell puts a new screen in the old one's place while the request is under way; then
    // the request finds no link.
    screen = std::make_unique<SetupScreen>(state.scope, timings);
    // By now the old screen is gone: the assignment took the finished new one and then destroyed
    // the old, so the install has outlived the widget that asked for it.
    screen->show();
    state.board->releaseHeld(unreached);
    // Releasing the first request with a failure brings the repeat, and that one is held in turn
    // because the held answer still stands: two sent, one waiting.
    ASSERT_TRUE(state.waitFor([&] { return state.sent("machines:install").size() == 2 && state.board->held() == 1; }));
    EXPECT_EQ(state.sent("machines:install")[1], Json::array({"pc1", "codex"}));
    // The second failure is the last word on the install. On a screen that was still there it
    // would put a sentence in the error line.
    state.board->releaseHeld(unreached);
    ASSERT_TRUE(state.waitFor([&] { return state.board->held() == 0; }));

    // The new screen takes no part in the old one's install.
    ASSERT_TRUE(state.waitFor([&] { return installButton() != nullptr; }));
    // An answer asked for now comes after the install's last one.
    auto answered = outcomeOf(state.scope.read(boardApiProvider)->setup().status());
    ASSERT_TRUE(answered.value) << answered.failure;
    // The label may be missing or present without text; either means that no error is shown. The
    // text after << is evaluated only when the check fails, and then the label exists.
    auto* error = screen->findChild<QLabel*>(QStringLiteral("error"));
    EXPECT_TRUE(!error || error->text().isEmpty()) << error->text().toStdString();
    EXPECT_EQ(installButton()->text(), "Install");
    EXPECT_TRUE(installButton()->isEnabled());
}

TEST(SetupNeeded, IsTheBoardsAnswerAndFalseWithoutABoardOrOnAFailure) {
    // This state is never connected to a board, and the provider still has to give an answer, not
    // a failure.
    StateOverBoard none;
    auto decided = outcomeOf(none.scope.notifier(setupNeededProvider).future());
    ASSERT_TRUE(decided.value);
    EXPECT_FALSE(*decided.value);

    CloudStandIn cloud;
    StateOverBoard state;
    auto session = outcomeOf(CloudLogin::signIn(QString::fromStdString(cloud.base()), "ada", "correct horse", state.store));
    ASSERT_TRUE(session.value) << session.failure;
    state.connect(cloudBoardMaker(CloudOptions{.session = *session.value, .machineId = "pc", .name = "PC", .platform = "windows"}));
    struct Row {
        Json configure;
        bool needed;
    };
    // Only a literal true counts. The string "yes", a missing entry and a failed request with 500
    // each come out as false, so a board that answers oddly does not bring up the setup.
    const Row rows[] = {
        {Json{{"setupStatus", {{"needed", true}}}}, true},
        {Json{{"setupStatus", {{"needed", "yes"}}}}, false},
        {Json{{"setupStatus", Json::object()}}, false},
        {Json{{"opAnswers", Json::array({answer(500, Json{{"error", {{"message", "the cloud failed"}}}})})}}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.configure.dump());
        cloud.configureNow(row.configure);
        // The provider keeps its last answer, so it is invalidated after the cloud has been
        // configured; in the other order it could ask again too early.
        state.scope.invalidate(setupNeededProvider);
        auto answered = outcomeOf(state.scope.notifier(setupNeededProvider).future());
        // Even in the row where the cloud fails, the provider must hand out a value, because the
        // failure is turned into false and not passed on.
        ASSERT_TRUE(answered.value) << answered.failure;
        EXPECT_EQ(*answered.value, row.needed);
    }
}

// A bot unticked through a screen reader's toggle is left out of the team as a click leaves it
// out: the toggle runs what the click runs.
TEST(SetupScreen, ABotUntickedThroughTheScreenReaderIsLeftOutOfTheTeam) {
    SetupOnCloud s(status(Json::array({ai("codex", "Codex", true)}), Json::array({client("pc1", "Ada's PC")}),
                   Json::array({bot("velka", "Velka", true), bot("b1", "Scout"), bot("b2", "Smith")})));
    ASSERT_TRUE(s.waitFor([&] {
        auto* next = s.find<QPushButton>("continue");
        return next && next->isEnabled();
    }));
    s.find<QPushButton>("continue")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.find<QCheckBox>("team-b1") != nullptr; }));
    // The box is reached here the way a screen reader reaches it, through its accessible
    // interface. The interface is not used again after the toggle, since the box may be drawn
    // anew.
    auto* heard = QAccessible::queryAccessibleInterface(s.find<QCheckBox>("team-b1"));
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->role(), QAccessible::CheckBox);
    EXPECT_TRUE(heard->state().checked);
    ASSERT_NE(heard->actionInterface(), nullptr);
    // Runs the toggle action directly, without a mouse event or a call to click(), so it shows
    // whether the screen hears this way of changing the box too.
    heard->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_TRUE(s.waitFor([&] { return !s.find<QCheckBox>("team-b1")->isChecked(); }));
    s.find<QPushButton>("finish")->click();
    ASSERT_TRUE(s.waitFor([&] { return s.ops("setup:finish").size() == 1; }));
    // "b1" was unticked and "velka" is fixed, so "b2" is the one bot left in the list.
    EXPECT_EQ(s.ops("setup:finish")[0], Json::array({"codex", "", Json::array({"b2"})}));
}

// The same in a process where the setup screen is the first thing drawn, as when the
// application starts on it: no dialog has been drawn before to set up what a screen reader
// hears.
TEST(SetupScreen, ABotUntickedThroughTheScreenReaderIsLeftOutWhenTheScreenIsTheFirstThingDrawn) {
    // Runs this same test program again with a filter for the one test above. A new process is
    // needed because other tests in this one may already have drawn something.
    QProcess alone;
    // Both output channels are read as one, so the failure messages below carry whatever the child
    // wrote.
    alone.setProcessChannelMode(QProcess::MergedChannels);
    alone.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SetupScreen.ABotUntickedThroughTheScreenReaderIsLeftOutOfTheTeam")});
    ASSERT_TRUE(alone.waitForStarted(testing::kDeadlineMs));
    // The child starts up and then goes through several waits of its own, so it gets six times the
    // deadline of a single one.
    ASSERT_TRUE(alone.waitForFinished(6 * testing::kDeadlineMs));
    const QString said = QString::fromUtf8(alone.readAll());
    EXPECT_EQ(alone.exitCode(), 0) << said.toStdString();
    // The exit code is not enough: a filter that matches nothing also ends with 0. The line with
    // "1 test" shows that the test really ran, so the name in the filter has to follow if that
    // test is renamed.
    EXPECT_TRUE(said.contains(QStringLiteral("[  PASSED  ] 1 test"))) << said.toStdString();
}

}  // namespace setup_screen_test
}  // namespace velka::app
