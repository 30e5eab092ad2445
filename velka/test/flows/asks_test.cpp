// The board's asks over a board written for the tests: each kind opens its dialog once and its
// answer goes back as the dialog closed; asks of another category, unknown kinds and asks
// answered elsewhere send nothing; an ask answered elsewhere closes its own dialog and none
// the person opened over it. The details answer's texts, case by case.
#include "openers/asks.hpp"

#include "dialogs/confirm_dialog.hpp"
#include "state/board_state.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "dialogs/dialog_window.hpp"
#include "state/state_over_board.hpp"

#include <gtest/gtest.h>

#include <random>

namespace velka::app {
namespace asks_test {

using testing::DialogWindow;
using testing::kDeadlineMs;
using testing::StateOverFakeBoard;

const std::string kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

TEST(DetailsAnswer, ShownGivenAndSecretsFollowTheAnswers) {
    struct Case {
        const char* what;
        std::vector<DetailAnswer> answers;
        std::string shown;
        std::string givenTail;
        Json secrets;
    };
    const std::string one = "\n\n(That secret was given but kept from you \u2014 ask for it on the task's credentials, "
                            "where the board seals it in the vault, and carry on.)";
    const std::string two = "\n\n(Those secrets were given but kept from you \u2014 ask for it on the task's credentials, "
                            "where the board seals it in the vault, and carry on.)";
    const Case cases[] = {
        {"no secret: given is shown", {{"User", "ann", false, false}, {"Site", "example.org", true, false}},
         "User: ann\nSite: example.org (your assumption)", "", Json::array()},
        {"one secret", {{"User", "ann", false, false}, {"Password", "Zq-99", false, true}},
         "User: ann\nPassword: " + kBullets, one, Json::array({"Zq-99"})},
        {"two secrets in order", {{"Key", "k1", false, true}, {"Pin", "42", true, true}},
         "Key: " + kBullets + "\nPin: " + kBullets, two, Json::array({"k1", "42"})},
        {"an empty secret is shown as typed and kept from nobody", {{"Password", "", false, true}},
         "Password: ", "", Json::array()},
        {"no answers", {}, "", "", Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json answer = detailsAnswer(c.answers);
        EXPECT_EQ(answer["shown"], c.shown);
        EXPECT_EQ(answer["given"], c.shown + c.givenTail);
        EXPECT_EQ(answer["secrets"], c.secrets);
    }
}

TEST(BoardAskReading, KeysAreReadLeniently) {
    const BoardAsk ask(Json{{"id", 5},
                            {"boardId", "ops"},
                            {"kind", "secret"},
                            {"title", 12},
                            {"values", Json{{"host", "mx"}, {"port", 25}, {"none", nullptr}}},
                            {"fields", Json::array({Json{{"name", "a"}}, "b", 3, Json{{"name", "c"}}})},
                            {"list", "not a list"}});
    EXPECT_EQ(ask.id(), "");
    EXPECT_EQ(ask.boardId(), "ops");
    EXPECT_EQ(ask.text("title"), "12");
    EXPECT_EQ(ask.text("missing"), "");
    EXPECT_EQ(ask.strings("values"), (std::map<std::string, std::string>{{"host", "mx"}, {"port", "25"}, {"none", ""}}));
    EXPECT_TRUE(ask.strings("title").empty());
    ASSERT_EQ(ask.list("fields").size(), 2u);
    EXPECT_EQ(ask.list("fields")[1]["name"], "c");
    EXPECT_TRUE(ask.list("list").empty());
    EXPECT_EQ(BoardAsk(Json::array()).kind(), "");
}

// A controller of the fake board's category, attached to a window with its dialog layer.
struct AsksWorld {
    explicit AsksWorld(Json pending = Json::array()) {
        state.board->answerWith("asks:pending", std::move(pending));
        state.board->answerWith("asks:answer", true);
        state.board->answerWith("vault:status", Json{{"exists", true}, {"locked", false}});
        // The controller is remade when the shown category settles on a loaded one; it is
        // attached once that has happened, as the shell attaches whichever is current.
        watch = state.scope.watch(asksProvider, &context, [](const auto&) {});
        EXPECT_TRUE(state.waitFor([&] { return state.scope.read(categoriesProvider).value.has_value(); }));
        EXPECT_TRUE(state.waitFor([&] { return controller() != nullptr; }));
        // The fake board hears events only once its client is made on the loop's thread; the
        // waiting list is asked for after the controller's subscriptions, so once it was asked
        // for, an ask published reaches the controller.
        EXPECT_TRUE(state.waitForSent("asks:pending", 1));
        controller()->attach(&window.widget);
    }
    std::shared_ptr<AsksController> controller() { return state.scope.read(asksProvider); }
    std::string board() { return state.scope.read(currentBoardProvider); }
    Json ask(const std::string& id, const std::string& kind, Json keys = Json::object()) {
        keys["id"] = id;
        keys["boardId"] = board();
        keys["kind"] = kind;
        return keys;
    }
    void publish(const Json& ask) { state.board->publish("board:ask", ask); }
    void answeredElsewhere(const std::string& id) {
        state.board->publish("board:asked", Json{{"id", id}, {"boardId", board()}});
    }
    std::vector<Json> answers() { return state.sent("asks:answer"); }
    bool waitForAnswers(std::size_t count) { return state.waitForSent("asks:answer", count); }
    bool waitForDialogs(int count) { return QTest::qWaitFor([&] { return window.open() == count; }, kDeadlineMs); }

    StateOverFakeBoard state;
    DialogWindow window;
    QObject context;
    Subscription watch;
};

Json confirmKeys(const char* what) { return Json{{"what", what}, {"extra", ""}}; }

TEST(AsksController, ASecretAskOpensOnceAndAnswersWithTheTypedValues) {
    AsksWorld world;
    const Json ask = world.ask("a1", "secret",
                               Json{{"title", "Password for Mail out"},
                                    {"fields", Json::array({Json{{"name", "SMTP_PASSWORD"}, {"label", "Password"},
                                                                 {"secret", true}, {"required", true}}})},
                                    {"values", Json{{"host", "mx"}}}});
    world.publish(ask);
    ASSERT_TRUE(world.waitForDialogs(1));
    // The same ask again, as the waiting list would bring it: still one dialog.
    world.controller()->take(ask);
    world.publish(ask);
    // Events come in order: once the form ask after it is answered, the repeat was heard.
    world.publish(world.ask("after", "form"));
    ASSERT_TRUE(world.waitForAnswers(1));
    EXPECT_EQ(world.window.open(), 1);
    EXPECT_EQ(world.window.title().toStdString(), "Password for Mail out");
    auto* line = world.window.find<QWidget>("SMTP_PASSWORD")->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    QTest::keyClicks(line, "pw-5ecret-77");
    world.window.find<QPushButton>("secretSave")->click();
    ASSERT_TRUE(world.waitForAnswers(2));
    EXPECT_EQ(world.answers().back(), Json::array({"a1", Json{{"SMTP_PASSWORD", "pw-5ecret-77"}}}));
    EXPECT_EQ(world.window.open(), 0);
    EXPECT_TRUE(world.controller()->showing().empty());
}

TEST(AsksController, EachKindAnswersWithWhatItsDialogGaveOrNoneWhenClosed) {
    struct Case {
        const char* what;
        std::string kind;
        Json keys;
        // Acts on the open dialog; none when no dialog opens.
        std::function<void(DialogWindow&)> act;
        Json expected;
    };
    const Json detailFields = Json::array({Json{{"name", "user"}, {"label", "User"}, {"hint", "ann"}},
                                           Json{{"name", "password"}, {"label", "Password"}, {"hint", 7}}});
    const Case cases[] = {
        {"confirm, yes", "confirm", confirmKeys("TASK-101"),
         [](DialogWindow& w) { w.find<QPushButton>("confirmYes")->click(); }, true},
        {"confirm, escape", "confirm", confirmKeys("TASK-101"),
         [](DialogWindow& w) { QTest::keyClick(w.layer().top(), Qt::Key_Escape); }, false},
        {"secret, closed", "secret",
         Json{{"title", "Key"}, {"fields", Json::array({Json{{"name", "KEY"}, {"label", "Key"}, {"secret", true}}})}},
         [](DialogWindow& w) { w.button("Close")->click(); }, nullptr},
        {"secret without fields", "secret", Json{{"title", "Key"}, {"fields", Json::array()}}, nullptr, nullptr},
        {"details, typed and assumed", "details", Json{{"botName", "Ann"}, {"title", "Site login"}, {"fields", detailFields}},
         [](DialogWindow& w) {
             QTest::keyClicks(w.find<QLineEdit>("password"), "Zq-99");
             w.find<QPushButton>("detailsSave")->click();
         },
         Json{{"shown", "User: ann (your assumption)\nPassword: " + kBullets},
              {"given", "User: ann (your assumption)\nPassword: " + kBullets +
                            "\n\n(That secret was given but kept from you \u2014 ask for it on the task's credentials, "
                            "where the board seals it in the vault, and carry on.)"},
              {"secrets", Json::array({"Zq-99"})}}},
        {"details, closed", "details", Json{{"fields", detailFields}},
         [](DialogWindow& w) { w.button("Close")->click(); }, nullptr},
        {"details without fields", "details", Json{{"fields", "none"}}, nullptr, nullptr},
        {"credentials, filled", "credentials",
         Json{{"name", "TASK-7"},
              {"needed", Json::array({Json{{"name", "token"}, {"label", "Token"}, {"secret", true}}, "skip"})}},
         [](DialogWindow& w) {
             QTest::keyClicks(w.find<QLineEdit>("token"), "  t-1 ");
             w.find<QPushButton>("credentialsSave")->click();
         },
         Json{{"token", "t-1"}}},
        {"credentials, none needed", "credentials", Json{{"name", "TASK-7"}, {"needed", Json::array()}}, nullptr, nullptr},
        {"a form is answered yes at once", "form", Json{{"templateId", "missing"}}, nullptr, true},
        {"the vault is answered yes at once", "vault", Json::object(), nullptr, true},
    };
    AsksWorld world;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "a" + std::to_string(++n);
        const std::size_t before = world.answers().size();
        world.publish(world.ask(id, c.kind, c.keys));
        if (c.act) {
            ASSERT_TRUE(world.waitForDialogs(1));
            c.act(world.window);
        }
        ASSERT_TRUE(world.waitForAnswers(before + 1));
        EXPECT_EQ(world.answers().back(), Json::array({id, c.expected}));
        EXPECT_TRUE(world.waitForDialogs(0));
    }
}

TEST(AsksController, AsksOfAnotherCategoryAndOfUnknownKindsSendNothing) {
    AsksWorld world;
    Json other = world.ask("x1", "confirm", confirmKeys("TASK-1"));
    other["boardId"] = world.board() == "all" ? "ops" : "all";
    world.publish(other);
    world.publish(world.ask("x2", "riddle"));
    // A known ask after them shows that they were heard and passed over.
    world.publish(world.ask("x3", "form"));
    ASSERT_TRUE(world.waitForAnswers(1));
    EXPECT_EQ(world.answers(), std::vector<Json>{Json::array({"x3", true})});
    EXPECT_EQ(world.window.open(), 0);
}

TEST(AsksController, WaitingAsksOpenInOrderOnceTheViewIsAttached) {
    StateOverFakeBoard state;
    const std::string board = state.scope.read(currentBoardProvider);
    state.board->answerWith("asks:pending",
                            Json::array({Json{{"id", "p1"}, {"boardId", board}, {"kind", "confirm"}, {"what", "First"}},
                                         "not a map",
                                         Json{{"id", "p2"}, {"boardId", board}, {"kind", "confirm"}, {"what", "Second"}}}));
    state.board->answerWith("asks:answer", true);
    QObject context;
    auto watch = state.scope.watch(asksProvider, &context, [](const auto&) {});
    ASSERT_TRUE(state.waitFor([&] { return state.scope.read(asksProvider) && state.scope.read(asksProvider)->queued() == 2; }));
    DialogWindow window;
    state.scope.read(asksProvider)->attach(&window.widget);
    ASSERT_EQ(window.open(), 2);
    // The later ask lies on top.
    EXPECT_EQ(window.title().toStdString(), "Are you sure you want to delete Second?");
    EXPECT_EQ(state.scope.read(asksProvider)->showing(), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(state.scope.read(asksProvider)->board(), board);

    StateOverFakeBoard none(false);
    EXPECT_EQ(none.scope.read(asksProvider), nullptr);
}

TEST(AsksController, AnAskAnsweredElsewhereClosesOnlyItsOwnDialogAndSendsNothing) {
    AsksWorld world;
    world.publish(world.ask("older", "confirm", confirmKeys("Older")));
    ASSERT_TRUE(world.waitForDialogs(1));
    world.publish(world.ask("newer", "confirm", confirmKeys("Newer")));
    ASSERT_TRUE(world.waitForDialogs(2));
    // The person opens a dialog of their own over both asks.
    auto own = showConfirmDialog(&world.window.widget, std::nullopt, "Mine");
    ASSERT_EQ(world.window.open(), 3);

    // The newest ask answered in another window: its dialog goes, the person's stays on top.
    world.answeredElsewhere("newer");
    ASSERT_TRUE(world.waitForDialogs(2));
    EXPECT_EQ(world.window.title().toStdString(), "Are you sure you want to delete Mine?");
    EXPECT_FALSE(own.isFinished());
    // The older one too, from beneath the person's dialog.
    world.answeredElsewhere("older");
    ASSERT_TRUE(world.waitForDialogs(1));
    EXPECT_EQ(world.window.title().toStdString(), "Are you sure you want to delete Mine?");
    EXPECT_TRUE(world.controller()->showing().empty());

    // Nothing went out for either; a later ask is still answered.
    world.window.find<QPushButton>("confirmNo")->click();
    world.publish(world.ask("later", "vault"));
    ASSERT_TRUE(world.waitForAnswers(1));
    EXPECT_EQ(world.answers(), std::vector<Json>{Json::array({"later", true})});
}

TEST(AsksController, ADialogOpenWhenItsControllerGoesStillSendsItsAnswer) {
    AsksWorld world;
    world.publish(world.ask("c1", "confirm", confirmKeys("TASK-3")));
    ASSERT_TRUE(world.waitForDialogs(1));
    // Another category shown: a new controller, which asks for the waiting asks again.
    const std::size_t asked = world.state.sent("asks:pending").size();
    world.state.scope.notifier(currentBoardProvider).show("elsewhere");
    ASSERT_TRUE(world.state.waitForSent("asks:pending", asked + 1));
    world.window.find<QPushButton>("confirmYes")->click();
    ASSERT_TRUE(world.waitForAnswers(1));
    EXPECT_EQ(world.answers(), std::vector<Json>{Json::array({"c1", true})});
}

// The titles of the dialogs open in the window, bottom to top.
std::vector<std::string> openTitles(DialogWindow& window) {
    std::vector<std::string> titles;
    for (auto* route : window.layer().findChildren<DialogRoute*>(Qt::FindDirectChildrenOnly))
        if (route->isVisible())
            if (auto* frame = qobject_cast<DialogFrame*>(route->card())) titles.push_back(frame->titleLabel()->text().toStdString());
    return titles;
}

TEST(AsksController, ARandomRunOfAsksAnswersAndRepeatsKeepsOneDialogPerAskAndOneAnswerAtMost) {
    AsksWorld world;
    std::mt19937 random(20261216);
    std::vector<std::string> open;       // the asks whose dialogs are open, in opening order
    std::vector<Json> expected;          // the answers this window must have sent, in order
    int made = 0;
    int markers = 0;
    const auto titleOf = [](const std::string& id) { return "Are you sure you want to delete " + id + "?"; };
    for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        const int choice = int(random() % 6);
        if (choice <= 1 || open.empty()) {
            const std::string id = "q" + std::to_string(++made);
            world.publish(world.ask(id, "confirm", confirmKeys(id.c_str())));
            open.push_back(id);
        } else if (choice == 2) {
            // The same ask again, as a reconnection's waiting list brings it.
            const std::string& id = open[random() % open.size()];
            world.publish(world.ask(id, "confirm", confirmKeys(id.c_str())));
        } else if (choice == 3) {
            const bool yes = random() % 2 == 0;
            world.window.find<QPushButton>(yes ? "confirmYes" : "confirmNo")->click();
            expected.push_back(Json::array({open.back(), yes}));
            open.pop_back();
        } else if (choice == 4) {
            QTest::keyClick(world.window.layer().top(), Qt::Key_Escape);
            expected.push_back(Json::array({open.back(), false}));
            open.pop_back();
        } else {
            const auto at = open.begin() + long(random() % open.size());
            world.answeredElsewhere(*at);
            open.erase(at);
        }
        // Events and answers keep their order: once this marker is answered, all before it were.
        const std::string marker = "m" + std::to_string(++markers);
        world.publish(world.ask(marker, "form"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !world.answers().empty() && world.answers().back()[0] == marker; },
                                    kDeadlineMs));
        std::vector<Json> sent;
        for (const auto& answer : world.answers())
            if (answer[0].get<std::string>().front() != 'm') sent.push_back(answer);
        ASSERT_EQ(sent, expected);
        std::vector<std::string> titles;
        for (const auto& id : open) titles.push_back(titleOf(id));
        ASSERT_EQ(openTitles(world.window), titles);
        ASSERT_EQ(world.controller()->showing(), open);
    }
}

}  // namespace asks_test
}  // namespace velka::app
