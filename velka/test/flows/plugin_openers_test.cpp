// Building plug-ins through the openers, over a board written for the tests: what a build
// tells in the chat (and that it tells nothing when it fails), the typed secrets taken out of
// the chat first, a plug-in's form found by its id or either form of its name, chat links to a
// template, and a script secret the board did not store.
#include "openers/openers.hpp"

#include "flows/board_flows.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"

#include "dialogs/dialog_window.hpp"
#include "state/state_over_board.hpp"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace plugin_openers_test {

using namespace velka;
using namespace velka::app;
using velka::testing::DialogWindow;
using velka::testing::FakeAnswer;
using velka::testing::StateOverFakeBoard;
using velka::testing::outcomeOf;
using velka::testing::settled;

// A template with each kind of field the tests need: one that names the plug-in, plain ones with
// and without "required", and two secrets. Only values of the secret fields are expected to be
// taken out of the chat.
const char* kDatabase = R"({"id": "db", "name": "Database", "description": "Reads a database.", "prefix": "db",
  "fields": [{"name": "nickname", "label": "Nickname", "naming": true, "required": true},
             {"name": "host", "label": "Host", "required": true},
             {"name": "port", "label": "Port"},
             {"name": "password", "label": "Password", "secret": true, "required": true},
             {"name": "token", "label": "Token", "secret": true}]})";

// Parses the same text that the fake board serves, so the definition passed to a build matches the
// one the application loads.
TemplateDefinition database() { return TemplateDefinition::fromJson(Json::parse(kDatabase)); }

// A board with the bots given, the database template and an open vault; the chat and the bots
// kept loaded.
struct PluginBoard {
    // The answers are set before anything is kept, because keeping the bots and the chat starts
    // their loading.
    explicit PluginBoard(Json bots = Json::array()) {
        world.board->answerWith("bots:load", std::move(bots));
        world.board->answerWith("templates:load", Json::array({Json::parse(kDatabase)}));
        world.board->answerWith("vault:status", Json{{"exists", true}, {"locked", false}});
        world.board->answerWith("messages:load", Json::array());
        kept.push_back(world.scope.keep(botsProvider));
        kept.push_back(world.scope.keep(chatProvider));
        EXPECT_TRUE(world.waitFor([&] { return world.scope.read(botsProvider).hasValue(); }));
        // The chat reaches the board only once loaded: what it redacts before goes nowhere.
        EXPECT_TRUE(world.waitFor([&] { return world.scope.read(chatProvider).loaded; }));
    }
    // Read from the scope at each call, so the openers see the answers the test has arranged on
    // this board.
    std::shared_ptr<Openers> openers() { return world.scope.read(openersProvider); }
    std::vector<ChatMessage> chat() { return world.scope.read(chatProvider).messages; }
    // Runs a build to its end and returns what the form would get: no value for success, or the
    // text of the error. A request that gives no outcome at all yields "(none)", so it cannot pass
    // for a success.
    std::optional<std::string> build(std::optional<TemplateEditing> editing, std::string nickname, TemplateValues values) {
        auto outcome = outcomeOf(openers()->build({.template_ = database(), .editing = std::move(editing)},
                                                  std::move(nickname), std::move(values)));
        // A failed build is reported as a value, not as a failed future, so this text must be
        // empty in the failing cases as well.
        EXPECT_EQ(outcome.failure, "");
        return outcome.value.value_or(std::optional<std::string>("(none)"));
    }

    // Declared before the subscriptions so that it outlives them: they are released first, while
    // the scope they belong to still exists.
    StateOverFakeBoard world;
    std::vector<Subscription> kept;
};

// The chief stands second on purpose for the tests: a line signed "Velka" shows that the author
// was not simply the first bot in the list.
const Json kChiefAndWriter = Json::array({Json{{"id", "ada"}, {"name", "Ada"}, {"role", "Writer"}},
                                          Json{{"id", "velka"}, {"name", "Velka"}, {"role", "Chief of Staff"}}});

TEST(PluginBuilding, ASuccessfulBuildIsToldByTheChiefWithWhatTheVaultKeeps) {
    // Marks a build as a change to an existing plug-in, which turns the chat line from "is set up"
    // into "Updated Sales."
    const TemplateEditing editing{.nickname = "Sales", .held = {"password"}};
    // Each case gives the board's answer and the line expected from it. With a blank nickname the
    // line uses the built name without its prefix, so "db-x" becomes "x"; "db-" would leave
    // nothing and stays whole. The action counts the stored settings, with "setting" for one and
    // "settings" for two or three, and leaves the vault out when the answer lists none.
    const struct {
        const char* name;
        Json bots;
        Json answer;
        std::string nickname;
        std::optional<TemplateEditing> editing;
        const char* author;
        const char* text;
        const char* action;
    } cases[] = {
        {"twoStored", kChiefAndWriter, Json{{"ok", true}, {"name", "db-sales"}, {"stored", {"host", "password"}}}, "Sales",
         std::nullopt, "Velka", "The database is set up \u2014 say \"Sales\" and I will use it.",
         "Added db-sales, 2 settings in the vault."},
        {"oneStoredNoNickname", kChiefAndWriter, Json{{"ok", true}, {"name", "db-x"}, {"stored", {"host"}}}, "   ",
         std::nullopt, "Velka", "The database is set up \u2014 say \"x\" and I will use it.",
         "Added db-x, 1 setting in the vault."},
        {"shortNameWhole", kChiefAndWriter, Json{{"ok", true}, {"name", "db-"}}, "", std::nullopt, "Velka",
         "The database is set up \u2014 say \"db-\" and I will use it.", "Added db-."},
        {"editing", kChiefAndWriter, Json{{"ok", true}, {"name", "db-sales"}, {"stored", {"a", "b", "c"}}}, "Sales", editing,
         "Velka", "Updated Sales.", "Saved db-sales, 3 settings in the vault."},
        {"firstBotWithoutChief", Json::array({Json{{"id", "ada"}, {"name", "Ada"}, {"role", "Writer"}}}),
         Json{{"ok", true}, {"name", "db-sales"}}, "Sales", std::nullopt, "Ada",
         "The database is set up \u2014 say \"Sales\" and I will use it.", "Added db-sales."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so the chat starts empty and must hold exactly one line
        // afterwards.
        PluginBoard board(c.bots);
        board.world.board->answerWith("templates:build", c.answer);
        EXPECT_EQ(board.build(c.editing, c.nickname, {{"host", "h"}}), std::nullopt);
        const auto built = board.world.sent("templates:build");
        ASSERT_EQ(built.size(), 1u);
        // The request carries the template id, the nickname as typed and the values. The blank
        // nickname is sent unchanged; only the chat line replaces it.
        EXPECT_EQ(built[0], (Json::array({"db", c.nickname, Json{{"host", "h"}}})));
        const auto chat = board.chat();
        ASSERT_EQ(chat.size(), 1u);
        EXPECT_EQ(chat[0].author, c.author);
        EXPECT_EQ(chat[0].authorType, MessageAuthorType::bot);
        EXPECT_EQ(chat[0].text, c.text);
        // The action is a separate, optional part of the message, so it is compared as an optional
        // and not mixed with the text.
        EXPECT_EQ(chat[0].action, std::optional<std::string>(c.action));
    }
    // A board without bots is told in a system line.
    PluginBoard empty;
    // One stored setting is reported here, yet the system line expected below is just "Added
    // db-sales." without a count.
    empty.world.board->answerWith("templates:build", Json{{"ok", true}, {"name", "db-sales"}, {"stored", {"x"}}});
    EXPECT_EQ(empty.build(std::nullopt, "Sales", {}), std::nullopt);
    ASSERT_EQ(empty.chat().size(), 1u);
    EXPECT_EQ(empty.chat()[0].authorType, MessageAuthorType::system);
    EXPECT_EQ(empty.chat()[0].text, "Added db-sales.");
}

TEST(PluginBuilding, AFailedBuildGoesBackToTheFormAndNothingIsToldOrRedacted) {
    // Used where the request itself fails, as opposed to a board that answers with "ok" false.
    FakeAnswer refused;
    refused.kind = FakeAnswer::Kind::failure;
    refused.failure = "The vault is locked.";
    // The four ways to fail. An empty answer stands for the failing request. In the last case "ok"
    // is a text and not true, and "error" is a number, so neither is accepted and the general
    // sentence is used.
    const struct {
        const char* name;
        std::optional<Json> answer;
        const char* error;
    } cases[] = {{"requestFails", std::nullopt, "The vault is locked."},
                 {"boardsError", Json{{"ok", false}, {"error", "That host did not answer."}}, "That host did not answer."},
                 {"noError", Json{{"ok", false}}, "The server could not be built."},
                 {"errorNotText", Json{{"ok", "yes"}, {"error", 5}}, "The server could not be built."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluginBoard board(kChiefAndWriter);
        if (c.answer) board.world.board->answerWith("templates:build", *c.answer);
        else board.world.board->answer("templates:build", refused);
        // A password is among the values, so the checks that follow mean something: after a failed
        // build it must not have caused a redaction.
        EXPECT_EQ(board.build(std::nullopt, "Sales", {{"password", "hunter-22"}}), std::optional<std::string>(c.error));
        // The error goes back to the form alone, so the chat stays empty and nothing is appended
        // on the board either.
        EXPECT_TRUE(board.chat().empty());
        EXPECT_TRUE(board.world.sent("messages:redact").empty());
        EXPECT_TRUE(board.world.sent("messages:append").empty());
    }
    // Without a board there is nothing to build with.
    StateOverFakeBoard none(false);
    // False builds the state without a board. The future still succeeds and carries the sentence
    // as the form's error, which is why the expected value is an optional inside an optional.
    auto outcome = outcomeOf(none.scope.read(openersProvider)->build({.template_ = database()}, "Sales", {}));
    EXPECT_EQ(outcome.value, std::optional<std::optional<std::string>>(std::string("Nothing to build.")));
}

TEST(PluginBuilding, TheTypedSecretsLeaveTheChatBeforeTheBuildIsTold) {
    PluginBoard board(kChiefAndWriter);
    board.world.board->answerWith("templates:build", Json{{"ok", true}, {"name", "db-sales"}});
    // The secret was pasted in the chat before; it goes from there once the build succeeded.
    board.world.scope.notifier(chatProvider).system("my password is hunter-22 ok");
    // Three values with different fates: the password is secret and padded with blanks, the token
    // is secret but blank and so gives nothing to redact, and the host is not secret and must not
    // appear in the request.
    EXPECT_EQ(board.build(std::nullopt, "Sales",
                          {{"password", " hunter-22 "}, {"token", "   "}, {"host", "visible-host"}}),
              std::nullopt);
    // The redaction goes out on the board client's thread: it is waited for, not assumed sent.
    EXPECT_TRUE(board.world.waitForSent("messages:redact", 1));
    const auto redacted = board.world.sent("messages:redact");
    // One request, although two secret fields were passed. The assertion also guards the index
    // into the list just below.
    ASSERT_EQ(redacted.size(), 1u);
    // Only the secret typed; the chat side trims it.
    EXPECT_EQ(redacted[0].dump().find("visible-host"), std::string::npos);
    EXPECT_NE(redacted[0].dump().find("hunter-22"), std::string::npos);
    // Position of the first appended line that announces the build, or -1 while there is none. The
    // text is checked because the system line with the pasted password may have been appended too.
    const auto toldIndex = [&] {
        const auto all = board.world.board->sent();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].op == "messages:append" && all[i].args.dump().find("is set up") != std::string::npos) return int(i);
        return -1;
    };
    // The chief's line goes out after the redaction, on the same thread: waited for as well.
    EXPECT_TRUE(board.world.waitFor([&] { return toldIndex() >= 0; }));
    // Both positions are counted over the same list of sent requests. The redaction must come
    // first, so that the secret is out of the chat before the success is told.
    EXPECT_LT(board.world.firstIndexOf("messages:redact"), toldIndex());
    // The first message is the one with the pasted password, so this looks at the application's
    // own copy and not only at the request to the board.
    EXPECT_EQ(board.chat().front().text.find("hunter-22"), std::string::npos);
}

TEST(PluginSettings, APluginIsFoundByItsIdItsNameOrItsNameLessItsKind) {
    // Mixes value types on purpose of the checks below: the port is a number and has to appear as
    // "5432", one value is null, and the held list contains an entry that is not a text.
    const Json settings{{"templateId", "db"},
                        {"values", Json{{"nickname", "Sales"}, {"host", "db.example.com"}, {"port", 5432}, {"gone", nullptr}}},
                        {"nickname", "Sales"},
                        {"held", Json::array({"password", 3})}};
    // Four ways to write the same plug-in: its id in capitals, its full name, and the name without
    // "db-", with a blank for the hyphen, once with odd case and outer blanks.
    for (const char* query : {"DB_SALES_MAIN", "db-sales-main", "Sales Main", "  sales main  "}) {
        SCOPED_TRACE(query);
        PluginBoard board;
        // Another plug-in comes first in the list, so taking the first entry would not pass.
        board.world.board->answerWith("plugins:load", Json::array({Json{{"id", "web"}, {"name", "web-site"}},
                                                                   Json{{"id", "db_sales_main"}, {"name", "db-sales-main"}}}));
        board.world.board->answerWith("templates:settings", settings);
        DialogWindow window;
        auto found = board.openers()->openServerSettings(&window.widget, query);
        // The plug-ins and the settings are fetched from the board first, so the form appears some
        // time after the call.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.open() == 1; }, velka::testing::kDeadlineMs));
        // Whatever the query looked like, the settings are asked for by the id of the plug-in that
        // was found.
        EXPECT_EQ(board.world.sent("templates:settings")[0], Json::array({"db_sales_main"}));
        // The nickname follows the template's name because existing settings are being edited; a
        // form for a new plug-in has the template's name alone.
        EXPECT_EQ(window.title(), "Database: Sales");
        EXPECT_EQ(window.find<QWidget>("host")->findChild<QLineEdit*>()->text(), "db.example.com");
        EXPECT_EQ(window.find<QWidget>("port")->findChild<QLineEdit*>()->text(), "5432");
        // The password's value is not part of the settings. It is only listed as held, so the
        // field shows a hint that a blank keeps the stored one.
        EXPECT_EQ(window.find<QWidget>("password")->findChild<QLineEdit*>()->placeholderText(),
                  "Stored — leave blank to keep it");
        // The form is left without a save, yet the result is true: it says that the plug-in was
        // found, not that anything changed.
        window.layer().dismissTop();
        ASSERT_TRUE(settled(found));
        EXPECT_TRUE(found.result());
    }
    PluginBoard board;
    board.world.board->answerWith("plugins:load", Json::array({Json{{"id", "db_sales_main"}, {"name", "db-sales-main"}}}));
    DialogWindow window;
    // "main" is only the end of the name. Without its kind the name is "sales-main", so a partial
    // match must not count: the result is false, no settings are requested and no form opens.
    auto missing = board.openers()->openServerSettings(&window.widget, "main");
    ASSERT_TRUE(settled(missing));
    EXPECT_FALSE(missing.result());
    EXPECT_TRUE(board.world.sent("templates:settings").empty());
    EXPECT_EQ(window.open(), 0);
}

TEST(PluginTargets, AChatLinkToATemplateOpensItsFormAndAnUnknownOneNothing) {
    PluginBoard board;
    DialogWindow window;
    // The part after "template:" names the template. An id that is not among the loaded templates
    // ends the call quietly, with no dialog and no failure.
    auto unknown = board.openers()->openTarget(&window.widget, Opens{.kind = "plugin", .id = "template:nope"});
    ASSERT_TRUE(settled(unknown));
    EXPECT_EQ(window.open(), 0);
    // A link to a task that the board does not have ends in the same quiet way.
    auto missingTask = board.openers()->openTarget(&window.widget, Opens{.kind = "task", .id = "t999"});
    ASSERT_TRUE(settled(missingTask));
    EXPECT_EQ(window.open(), 0);

    auto opened = board.openers()->openTarget(&window.widget, Opens{.kind = "plugin", .id = "template:db"});
    // The future stays open as long as the form does, so the test waits for the window here and
    // for the future only after dismissing it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.open() == 1; }, velka::testing::kDeadlineMs));
    EXPECT_EQ(window.title(), "Database");
    EXPECT_EQ(window.subtitle(), "Reads a database.");
    window.layer().dismissTop();
    ASSERT_TRUE(settled(opened));
}

TEST(ScriptSecrets, ASecretTheBoardDidNotStoreIsToldInTheChat) {
    // The same steps with both answers of the board: true means the secret was stored, false that
    // it was not, although the request itself succeeded.
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        PluginBoard board;
        board.world.board->answerWith("scripts:set-secret", stored);
        DialogWindow window;
        auto done = board.openers()->setSecret(
            &window.widget, Json{{"ref", "script.mail.KEY"}, {"label", ""}, {"hint", "sk-…"}, {"help", "From the console."}});
        // No wait is needed, as the request for the secret comes with all the form shows and
        // nothing is fetched first.
        ASSERT_EQ(window.open(), 1);
        auto* line = window.card()->findChild<QLineEdit*>();
        EXPECT_EQ(line->placeholderText(), "sk-…");
        // Typed with blanks around it; the value sent to the board is expected without them, next
        // to the unchanged "ref".
        QTest::keyClicks(line, "  k3y-value ");
        window.button("Save")->click();
        ASSERT_TRUE(settled(done));
        EXPECT_EQ(board.world.sent("scripts:set-secret")[0], Json::array({"script.mail.KEY", "k3y-value"}));
        if (stored) {
            // A stored secret is not mentioned in the chat at all; only the refusal leaves a line
            // there.
            EXPECT_TRUE(board.chat().empty());
        } else {
            ASSERT_EQ(board.chat().size(), 1u);
            EXPECT_EQ(board.chat()[0].text, " was not saved \u2014 the vault may have locked. Unlock it and try again.");
        }
    }
}

}  // namespace plugin_openers_test
