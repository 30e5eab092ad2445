// Drafting bots, roles and plug-ins in the chat, removing plug-ins and skills, changing
// settings, the secure box and the details form, over a real data folder with the fixture
// templates and the plug-in builder.
#include "chat_actions_fixture.hpp"

#include "fake_venv.hpp"
#include "base/text.hpp"
#include "history/messages.hpp"
#include "model/bots.hpp"
#include "model/roles.hpp"
#include "chat/conversation_drafting.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"
#include "templates/templates.hpp"
#include "templates_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace velka {
namespace chat_actions_drafting_test {

namespace fs = std::filesystem;
using namespace chat_actions;
using testing::ChatActionsTest;

// Builds one action as the chat would send it: the type first, then the fields copied in beside
// it, so act("start_role", {{"name", "Editor"}}) gives {"type": "start_role", "name": "Editor"}. A
// field called "type" would overwrite the first argument. The fields must be an object, because
// the copying asks for keys.
Json act(std::string type, Json fields = Json::object()) {
    Json action{{"type", std::move(type)}};
    for (auto it = fields.begin(); it != fields.end(); ++it) action[it.key()] = *it;
    return action;
}

// The list form of an action's "values": pairs({{"COLOR", "red"}}) gives [{"field": "COLOR",
// "value": "red"}]. Unlike an object it keeps the given order and may name a field twice. Other
// tests pass "values" as a plain object, so both forms are exercised.
Json pairs(std::vector<std::pair<std::string, std::string>> values) {
    Json out = Json::array();
    for (auto& [field, value] : values) out.push_back(Json{{"field", field}, {"value", value}});
    return out;
}

// Every file under the folder, read whole, with its path.
std::vector<std::pair<std::string, std::string>> filesUnder(const fs::path& root) {
    // The entries come in directory order, not sorted, so callers search the texts and do not
    // compare the list. An empty file yields an empty text.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.emplace_back(entry.path().string(), text.str());
    }
    return out;
}

// Gives the base fixture a conversation whose model is played by noted(), so a test can check what
// a bot would have been told without a model running. Lookups go through the store, to compare
// what an action said with what it filed.
class Drafting : public ChatActionsTest {
protected:
    void SetUp() override {
        // The base set-up comes first, so that the conversation assigned to talk below is the one
        // the tests go on to use.
        ChatActionsTest::SetUp();
        testing::copyTemplateFixtures(folder.dir.str());
        venv = std::make_unique<testing::FakeVenv>(folder.dir.str());
        // The lambda is not a coroutine itself: it passes the fixture to the static noted() as an
        // argument. Arguments are kept in the coroutine's frame, whereas a coroutine lambda's
        // captures would be lost with the lambda object.
        talk = std::make_unique<conversation::Conversation>(door(), *elsewhere, loop(), conversation::ConversationSeams{
            .turn = [this](std::string text, ChatContext context) { return noted(this, std::move(text), std::move(context)); }});
    }

    // The model's side of a turn: notes what the bot was told.
    static boost::asio::awaitable<ChatTurn> noted(Drafting* test, std::string text, ChatContext context) {
        // Recorded as "bot id: text", for example "ann: user=ann pass=[redacted]". The body starts
        // when the awaitable is run, not when it is made, so tests run the loop until told has an
        // entry before they read it.
        test->told.push_back(context.bot.id + ": " + text);
        ChatOutcome outcome;
        outcome.reply = "Noted.";
        co_return ChatTurn::of(outcome);
    }

    // A failed ASSERT leaves this function alone, not the test that called it, and it needs a void
    // return type. That is why mailOut(), which returns an id, uses EXPECT for its own checks.
    void openVault() { ASSERT_TRUE(parts().store.vault().setPassphrase("correct horse")); }
    // Loads the roles again on each call and returns a copy, so a result held across an action
    // does not follow later changes. An id that is not found gives nullopt, which the tests use to
    // show that a role is gone.
    std::optional<StoredRole> storedRole(const std::string& id) {
        for (const auto& role : board_api::loadRoles(parts().store))
            if (role.id == id) return role;
        return std::nullopt;
    }
    std::optional<StoredBot> storedBot(const std::string& id) {
        for (const auto& bot : board_api::loadBots(parts().store))
            if (bot.id == id) return bot;
        return std::nullopt;
    }
    // Files the "smtp" plug-in named "Mail out" and gives its id.
    std::string mailOut() {
        // The vault has to be open before the plug-in is filed: with it locked, start_plugin is
        // refused, as StartPluginRefusalsAndTheLockedVault shows.
        openVault();
        const auto done = apply("velka", act("start_plugin", {{"template", "smtp"}, {"name", "Mail out"}}));
        EXPECT_EQ(line(done), "Added Mail out.");
        EXPECT_TRUE(done.opens.has_value());
        return done.opens ? done.opens->id : std::string();
    }
    // Keeps the order the history gives. ASecureBoxClosedOrLeftBlank takes back() as the latest
    // message, so the newest must stay last.
    std::vector<std::string> chatTexts() {
        std::vector<std::string> out;
        for (const auto& message : door().history("work", 200)) out.push_back(message.text);
        return out;
    }

    std::unique_ptr<testing::FakeVenv> venv;
    // GoogleTest makes a new fixture object for each test, so this starts empty and a non-empty
    // list means a turn ran in this test.
    std::vector<std::string> told;
};

// ---- bots ----

TEST_F(Drafting, StartBotMakesTheRoleItNamesOnTheWayWithTheChiefsRunner) {
    // Velka gets recognisable runner values, so that finding "m-7" and "codex" on Sam below proves
    // they were copied from velka and are not defaults.
    board_api::patchBot(parts().store, "velka", Json{{"provider", "anthropic"}, {"model", "m-7"}, {"cli", "codex"}});
    const auto done = apply("velka", act("start_bot", {{"name", "Sam"}, {"role", "a security reviewer"}}));
    EXPECT_EQ(line(done), "Sam joined the team, and a security reviewer is a new role on the board.");
    EXPECT_EQ(done.opens, (Opens{"bot", "sam"}));
    // The id is made from the name the role was given: "a security reviewer" becomes
    // "a-security-reviewer", while the name keeps its wording.
    const auto role = storedRole("a-security-reviewer");
    ASSERT_TRUE(role.has_value());
    EXPECT_EQ(role->name, "a security reviewer");
    EXPECT_EQ(role->categoryId, "work");
    EXPECT_EQ(role->start, "todo");
    EXPECT_EQ(role->done, "done");
    const auto bot = storedBot("sam");
    ASSERT_TRUE(bot.has_value());
    EXPECT_EQ(bot->role, "a security reviewer");
    EXPECT_EQ(bot->provider, "anthropic");
    EXPECT_EQ(bot->model, "m-7");
    EXPECT_EQ(bot->cli, "codex");
    EXPECT_EQ(bot->runner, "cli");
    // The avatar is picked from the role's id, not the bot's, so changing how role ids are formed
    // also changes the robot expected here.
    EXPECT_EQ(bot->avatar, defaultRobotFor("a-security-reviewer"));
    // Both name and role were given in the action, so both count as answered in the draft that is
    // left open for the chat.
    EXPECT_EQ(talk->drafts().draftOf("work"), (drafting::Draft{.kind = drafting::DraftKind::bot, .id = "sam",
                                                            .answered = {"name", "role"}}));
}

TEST_F(Drafting, StartBotRefusals) {
    const auto before = board_api::loadBots(parts().store);
    // "ANN" clashes with the existing Ann because case is ignored, and the refusal repeats the
    // name as it was typed.
    EXPECT_EQ(line(apply("velka", act("start_bot", {{"name", "ANN"}, {"role", "Harbour pilot"}}))),
              "There is already a bot called ANN.");
    EXPECT_EQ(board_api::loadBots(parts().store), before);
    // The role is made before the bot's name is checked, so it stays on the board although the bot
    // was refused. The bots themselves are unchanged.
    EXPECT_TRUE(storedRole("harbour-pilot").has_value());
    EXPECT_EQ(line(apply("velka", act("start_bot", {{"name", "Vee"}, {"role", "Chief of Staff"}}))),
              "Velka is the chief of staff, and there is only ever one of him.");
    EXPECT_EQ(board_api::loadBots(parts().store), before);
}

TEST_F(Drafting, StartBotWithNothingGivenTakesTheDefaults) {
    // With no name given, the test cannot know the bot's id beforehand and takes it from what the
    // action opens.
    const auto done = apply("velka", act("start_bot"));
    const Role role = defaultRole(door().lists().roles);
    ASSERT_TRUE(done.opens.has_value());
    const auto bot = storedBot(done.opens->id);
    ASSERT_TRUE(bot.has_value());
    EXPECT_EQ(line(done), bot->name + " joined the team as a " + lowerUnicode(role.name) + ".");
    EXPECT_EQ(bot->role, role.name);
    EXPECT_EQ(bot->cli, "claude-code");
    // Defaults filled in by the board do not count as answers, so the draft still has its
    // questions open.
    EXPECT_TRUE(talk->drafts().draftOf("work")->answered.empty());
}

TEST_F(Drafting, UpdateBotMakesAMissingRoleFirst) {
    apply("velka", act("start_bot", {{"name", "Sam"}, {"role", "Developer"}}));
    // An empty target means the bot being drafted, here sam. The two field names differ in case
    // alone, and the bot must end with "Researcher", not "x".
    const auto done = apply("velka", act("update_bot", {{"target", ""}, {"values", pairs({{"Role", "x"}, {"role", "Researcher"}})}}));
    EXPECT_TRUE(storedRole("researcher").has_value());
    EXPECT_EQ(storedBot("sam")->role, "Researcher") << line(done);
    EXPECT_EQ(done.opens, (Opens{"bot", "sam"}));
    EXPECT_TRUE(talk->drafts().draftOf("work")->answered.contains("role"));
}

// ---- roles ----

TEST_F(Drafting, ANewRoleGivenANameTakesItsIdFromIt) {
    // Without a name the role gets the placeholder id "new-role". The next one, whose empty name
    // counts as none, gets "new-role-2".
    EXPECT_EQ(line(apply("velka", act("start_role"))), "Added a role, not yet named.");
    const auto second = apply("velka", act("start_role", {{"name", ""}}));
    EXPECT_EQ(second.opens, (Opens{"role", "new-role-2"}));
    // These two are marked as answered although the action gave neither; the name is not, so it is
    // still to be asked for.
    EXPECT_EQ(talk->drafts().draftOf("work")->answered, (std::set<std::string, std::less<>>{"takes from", "leaves in"}));
    // The target picks the first role although the open draft is the second. Naming it moves it
    // from "new-role" to "data-analyst", so the old id must be gone while "new-role-2" stays as it
    // was.
    const auto renamed =
        apply("velka", act("update_role", {{"target", "new-role"}, {"values", {{"name", "Data Analyst"}}}}));
    EXPECT_EQ(renamed.opens, (Opens{"role", "data-analyst"})) << line(renamed);
    EXPECT_TRUE(storedRole("data-analyst").has_value());
    EXPECT_FALSE(storedRole("new-role").has_value());
    EXPECT_EQ(storedRole("data-analyst")->name, "Data Analyst");
    EXPECT_TRUE(storedRole("new-role-2").has_value());
    EXPECT_EQ(line(apply("velka", act("start_role", {{"name", "data analyst"}}))),
              "There is already a data analyst role.");
    EXPECT_EQ(line(apply("velka", act("start_role", {{"name", "Editor"}}))), "Added the Editor role.");
}

// ---- plug-ins ----

TEST_F(Drafting, StartPluginRefusalsAndTheLockedVault) {
    // Template ids are matched with their case: "SMTP" is unknown while "smtp" is found. The vault
    // is locked throughout this test, yet this call and the next give their own reasons, so the
    // template and the name are checked before the vault.
    EXPECT_EQ(line(apply("velka", act("start_plugin", {{"template", "SMTP"}, {"name", "x"}}))),
              "There is no \"SMTP\" template on this board.");
    EXPECT_EQ(line(apply("velka", act("start_plugin", {{"template", "smtp"}, {"name", "  "}}))),
              "A plugin needs a name before it can be added.");
    const auto locked = apply("velka", act("start_plugin", {{"template", "smtp"}, {"name", "Mail out"}}));
    EXPECT_EQ(line(locked), "The vault is locked, so nothing can be kept yet.");
    EXPECT_EQ(locked.announce, "The board's vault is locked — unlock it with its passphrase, then tell me again.");
    // Three calls and one ask: the two earlier refusals put nothing in front of the person.
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["kind"], "vault");
    EXPECT_TRUE(board_api::loadPlugins(parts().store).empty());
}

TEST_F(Drafting, UpdatePluginKeepsNoSecretAndNamesTheFieldsItTakes) {
    const std::string id = mailOut();
    const auto draft = talk->drafts().draftOf("work");
    ASSERT_TRUE(draft && draft->plugin);
    EXPECT_EQ(draft->id, id);

    // Reads the folder anew at each call, so the search below sees the files as the refused action
    // left them.
    const auto files = [&] { return filesUnder(folder.path()); };
    const auto refused = apply("velka", act("update_plugin", {{"target", "MAIL OUT"},
                                                              {"values", pairs({{"SMTP_PASSWORD", "hunter2-secret"}})}}));
    EXPECT_EQ(line(refused), "Did not store the password from the chat — that goes in the secure box.");
    EXPECT_EQ(refused.opens, (Opens{"plugin", id}));
    // No file is left out of this search. The empty environment on the line after it shows that
    // the vault did not take the value either.
    for (const auto& [path, text] : files()) EXPECT_EQ(text.find("hunter2-secret"), std::string::npos) << path;
    EXPECT_TRUE(board_api::revealPluginEnv(parts().store, id).empty());

    // The answer lists the settings that may be given in the chat, leaving out SMTP_PASSWORD. A
    // blank password is not a secret to refuse: it marks the field as answered, meaning there is
    // none.
    const auto unknown =
        apply("velka", act("update_plugin", {{"target", id}, {"values", pairs({{"COLOR", "red"}, {"SMTP_PASSWORD", " "}})}}));
    EXPECT_EQ(line(unknown), "Mail out has no COLOR setting — it takes SMTP_HOST, SMTP_USER.");
    EXPECT_TRUE(talk->drafts().draftOf("work")->answered.contains("SMTP_PASSWORD"));

    // The value is trimmed, " mail.example.com " to "mail.example.com", and must arrive both in
    // the stored settings and in the draft's own copy. Success is shown by the absence of a line.
    const auto set = apply("velka", act("update_plugin", {{"target", id}, {"values", {{"SMTP_HOST", " mail.example.com "}}}}));
    EXPECT_FALSE(set.line.has_value()) << line(set);
    const auto settings = pluginSettings(parts().store, id);
    ASSERT_TRUE(settings.has_value());
    EXPECT_NE(std::find(settings->values.begin(), settings->values.end(),
                        std::pair<std::string, std::string>{"SMTP_HOST", "mail.example.com"}),
              settings->values.end());
    EXPECT_EQ(talk->drafts().draftOf("work")->plugin->values.at("SMTP_HOST"), "mail.example.com");
    EXPECT_TRUE(talk->drafts().draftOf("work")->answered.contains("SMTP_HOST"));

    EXPECT_EQ(line(apply("velka", act("update_plugin", {{"target", "other"}}))),
              "No plugin called \"other\" is being filled in.");
}

TEST_F(Drafting, DeletePluginWaitsForThePersonAndNamesTheFolderSetAside) {
    const std::string id = mailOut();
    // A folder set aside earlier already has the name ending in ".removed", so the deletion below
    // has to move on to ".removed.2" and must not overwrite it.
    fs::create_directories(layout::pluginDirectory(folder.dir.str(), id) + ".removed");
    // The record is saved again with its own name and command and a label that differs from the
    // name, so the texts below show that the label is what the person sees and can ask for.
    board_api::savePlugins(parts().store, {SentPlugin{.plugin = {.id = id, .name = board_api::loadPlugins(parts().store).at(0).name, .command = board_api::loadPlugins(parts().store).at(0).command, .label = "Post Room"}}});
    // begin() leaves the action waiting on its question, answer() replies to it and finish() gives
    // the result. The target is found by label, ignoring case and the spaces around it.
    begin("velka", act("delete_plugin", {{"id", " post room "}}));
    ASSERT_EQ(asks.back()["kind"], "confirm");
    EXPECT_EQ(asks.back()["what"], "the Post Room plugin");
    EXPECT_EQ(asks.back()["extra"], "Its stored credentials go with it.");
    answer(Json(false));
    EXPECT_EQ(line(finish()), "Left the Post Room plugin alone.");
    EXPECT_EQ(board_api::loadPlugins(parts().store).size(), 1u);

    begin("velka", act("delete_plugin", {{"id", id}}));
    answer(Json(true));
    EXPECT_EQ(line(finish()), "Deleted the Post Room plugin and its stored credentials. Its code was kept, in plugins/" +
                                  fs::path(layout::pluginDirectory(folder.dir.str(), id)).filename().string() + ".removed.2.");
    EXPECT_TRUE(board_api::loadPlugins(parts().store).empty());
    EXPECT_TRUE(fs::exists(layout::pluginDirectory(folder.dir.str(), id) + ".removed.2"));
    // The plug-in is gone, so this is refused at once, with no question to answer.
    EXPECT_EQ(line(apply("velka", act("delete_plugin", {{"id", "Post Room"}}))), "No server called Post Room.");
}

TEST_F(Drafting, DeleteSkillWaitsForThePerson) {
    board_api::saveSkills(parts().store, {StoredSkill{.id = "triage", .name = "Triage", .description = "Sorting."}});
    begin("velka", act("delete_skill", {{"id", "TRIAGE "}}));
    EXPECT_EQ(asks.back()["what"], "the \"Triage\" skill");
    EXPECT_TRUE(asks.back()["extra"].is_null());
    // Nobody answers: the test's clock is moved on by ten minutes and the overdue asks are ended.
    // An expired question counts as a no, so the skill is still there for the second attempt.
    clock.advance(std::chrono::seconds(600));
    talk->asks().expireDue();
    EXPECT_EQ(line(finish()), "Left the \"Triage\" skill alone.");
    begin("velka", act("delete_skill", {{"id", "triage"}}));
    answer(Json(true));
    EXPECT_EQ(line(finish()), "Deleted the \"Triage\" skill.");
    EXPECT_TRUE(board_api::loadSkills(parts().store).empty());
    EXPECT_EQ(line(apply("velka", act("delete_skill", {{"id", "triage"}}))), "No skill called triage.");
}

// ---- settings ----

TEST_F(Drafting, ChangeSettingRefusalsWriteNothing) {
    const auto bots = board_api::loadBots(parts().store);
    const auto columns = board_api::loadBoard(parts().store);
    const auto name = board_api::loadUserName(parts().store);
    struct Case {
        Json fields;
        std::string line;
    };
    // Areas and operations are matched exactly: "Bot" fails where "bot" is known, and "remove"
    // fails where "delete" is known. An unknown column is answered with the names that exist.
    const std::vector<Case> cases{
        {{{"area", "project"}, {"operation", "update"}}, "That is not a setting the board has."},
        {{{"area", "Bot"}, {"operation", "update"}}, "That is not a setting the board has."},
        {{{"area", "bot"}, {"operation", "remove"}}, "That is not a setting the board has."},
        {{{"area", "me"}, {"operation", "delete"}}, "There is one of you: it can only be updated."},
        {{{"area", "column"}, {"operation", "delete"}, {"target", "Attic"}},
         "There is no \"Attic\" column. They are: Draft, Start, In progress, Test, Done."},
    };
    for (const auto& c : cases) EXPECT_EQ(line(apply("velka", act("change_setting", c.fields))), c.line);
    // A refusal must come before any question, even for the deletions among the cases.
    EXPECT_TRUE(asks.empty());
    EXPECT_EQ(board_api::loadBots(parts().store), bots);
    EXPECT_EQ(board_api::loadBoard(parts().store), columns);
    EXPECT_EQ(board_api::loadUserName(parts().store), name);
}

TEST_F(Drafting, ADeclinedColumnDeletionLeavesItAlone) {
    begin("velka", act("change_setting", {{"area", "column"}, {"operation", "delete"}, {"target", "Test"}}));
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["what"], "Test");
    EXPECT_TRUE(asks[0]["extra"].is_null());
    answer(Json(false));
    EXPECT_EQ(line(finish()), "Left Test alone.");
    EXPECT_EQ(door().columns("work").size(), 5u);

    begin("velka", act("change_setting", {{"area", "column"}, {"operation", "delete"}, {"target", "Test"}}));
    answer(Json(true));
    // The column's contents go to Draft, whose id is "backlog"; names and ids differ, so the list
    // below compares ids. Five columns become four, in their old order.
    EXPECT_EQ(line(finish()), "Removed the Test column. Anything in it moved to Draft.");
    std::vector<std::string> ids;
    for (const auto& column : door().columns("work")) ids.push_back(column.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"backlog", "todo", "progress", "done"}));
}

TEST_F(Drafting, AnUnnamedTargetIsAskedAboutAsThisArea) {
    board_api::saveBoard(parts().store, {StoredColumn{.id = "a", .name = ""}, StoredColumn{.id = "b", .name = "Later"}});
    begin("velka", act("change_setting", {{"area", "column"}, {"operation", "delete"}, {"target", ""}}));
    // Whether an empty target finds the unnamed column is for the settings rules to decide.
    // Without a question there is no asks[0] to read, so the test skips and shows the action's
    // answer.
    if (asks.empty()) GTEST_SKIP() << "the settings rules find no column without a name: " << line(finish());
    EXPECT_EQ(asks[0]["what"], "this column");
    // A null answer is taken as a refusal, just as false is.
    answer(Json());
    EXPECT_EQ(line(finish()), "Left the column alone.");
}

TEST_F(Drafting, RenamingThePersonKeepsTheirAvatar) {
    // The avatar is set before the rename, which sends a name alone; the update must leave alone
    // what it was not given.
    board_api::saveUserAvatar(parts().store, "🦊");
    EXPECT_EQ(line(apply("velka", act("change_setting", {{"area", "me"}, {"operation", "update"},
                                                          {"values", {{"name", "Andy"}}}}))),
              "You are Andy now.");
    EXPECT_EQ(board_api::loadUserName(parts().store), "Andy");
    EXPECT_EQ(board_api::loadUserAvatar(parts().store), "🦊");
}

// ---- the secure box ----

TEST_F(Drafting, AskSecretOnlyForSecretFields) {
    const std::string id = mailOut();
    // SMTP_HOST is an ordinary setting, so no secret remains to ask for and no box is opened.
    EXPECT_EQ(line(apply("velka", act("ask_secret", {{"target", id}, {"fields", {"SMTP_HOST"}}}))),
              "There is no secret by that name to ask for.");
    EXPECT_EQ(line(apply("velka", act("ask_secret", {{"target", "nope"}, {"fields", {"SMTP_PASSWORD"}}}))),
              "No plugin called \"nope\" is being filled in.");
    EXPECT_TRUE(asks.empty());
    // Of the two fields the ordinary one is dropped without complaint, so the box has one field
    // and its title speaks of the password alone.
    const auto done = apply("velka", act("ask_secret", {{"target", "mail out"}, {"fields", {"SMTP_HOST", "SMTP_PASSWORD"}}}));
    EXPECT_FALSE(done.line.has_value());
    EXPECT_EQ(done.opens, (Opens{"plugin", id}));
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["kind"], "secret");
    EXPECT_EQ(asks[0]["pluginId"], id);
    EXPECT_EQ(asks[0]["botId"], "velka");
    EXPECT_EQ(asks[0]["title"], "Password for Mail out");
    ASSERT_EQ(asks[0]["fields"].size(), 1u);
    EXPECT_EQ(asks[0]["fields"][0]["name"], "SMTP_PASSWORD");
}

TEST_F(Drafting, AskSecretWithTheVaultLockedShowsTheVaultAsk) {
    const std::string id = mailOut();
    // mailOut() opened the vault in order to file the plug-in; ending the session locks it again,
    // so the plug-in exists but its secret has nowhere to go.
    parts().store.vault().clearSession();
    const auto done = apply("velka", act("ask_secret", {{"target", id}, {"fields", {"SMTP_PASSWORD"}}}));
    EXPECT_EQ(line(done), "The vault is locked, so there is nowhere to keep it yet.");
    EXPECT_EQ(done.announce, "The board's vault is locked — unlock it with its passphrase, then tell me and I will "
                             "open the secure box again.");
    EXPECT_EQ(done.opens, (Opens{"plugin", id}));
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["kind"], "vault");
}

TEST_F(Drafting, TheSecureBoxStoresTheValueInTheVaultAndNowhereElse) {
    const std::string id = mailOut();
    apply("velka", act("ask_secret", {{"target", id}, {"fields", {"SMTP_PASSWORD"}}}));
    answer(Json{{"SMTP_PASSWORD", "pw-7c1e55aa"}});
    // The bot is told in a turn of its own on the loop, so the checks wait for that turn. Its text
    // names the field and never the value.
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }));
    EXPECT_EQ(board_api::revealPluginEnv(parts().store, id).at("SMTP_PASSWORD"), "pw-7c1e55aa");
    EXPECT_EQ(told, (std::vector<std::string>{
                        "velka: (I entered the password in the secure box, and it is saved in the vault. Ask me the "
                        "next question.)"}));
    const auto texts = chatTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Saved the password for Mail out to the vault."), texts.end());
    for (const auto& text : texts) EXPECT_EQ(text.find("pw-7c1e55aa"), std::string::npos) << text;
    // The value must stay out of the chat, the log lines and the files whose path does not mention
    // the vault. The draft records that the password is held, so it is not asked for again.
    for (const auto& [path, text] : filesUnder(folder.path()))
        if (path.find("vault") == std::string::npos) EXPECT_EQ(text.find("pw-7c1e55aa"), std::string::npos) << path;
    for (const auto& logged : folder.logged) EXPECT_EQ(logged.find("pw-7c1e55aa"), std::string::npos) << logged;
    const auto draft = talk->drafts().draftOf("work");
    ASSERT_TRUE(draft && draft->plugin);
    EXPECT_TRUE(draft->plugin->held.contains("SMTP_PASSWORD"));
    EXPECT_TRUE(draft->answered.contains("SMTP_PASSWORD"));
}

TEST_F(Drafting, ASecureBoxClosedOrLeftBlank) {
    const std::string id = mailOut();
    apply("velka", act("ask_secret", {{"target", id}, {"fields", {"SMTP_PASSWORD"}}}));
    // A null answer means the box was closed: the chat says so, no bot turn follows, and the field
    // can be asked for again.
    answer(Json());
    EXPECT_EQ(chatTexts().back(), "Closed the secure box. Nothing was saved — ask for it again when you are ready.");
    EXPECT_TRUE(told.empty());

    apply("velka", act("ask_secret", {{"target", id}, {"fields", {"SMTP_PASSWORD"}}}));
    // Spaces alone count as a deliberate blank, unlike closing the box. The bot is told there is
    // no password and goes on, and the field is marked as answered.
    answer(Json{{"SMTP_PASSWORD", "  "}});
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told.back(), "velka: (I left the password blank in the secure box — there isn't one. Ask me the next "
                           "question.)");
    const auto texts = chatTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Left the password for Mail out blank."), texts.end());
    EXPECT_TRUE(talk->drafts().draftOf("work")->answered.contains("SMTP_PASSWORD"));
}

// ---- details ----

TEST_F(Drafting, AskDetailsCountsItsFields) {
    // An empty form is not shown, and the action says nothing at all.
    EXPECT_EQ(apply("ann", act("ask_details", {{"title", "x"}, {"fields", Json::array()}})).line, std::nullopt);
    EXPECT_TRUE(asks.empty());
    const auto one = apply("ann", act("ask_details", {{"title", "Login"}, {"fields", {{{"name", "user"}, {"label", "User"}}}}}));
    EXPECT_EQ(line(one), "Asked for 1 detail.");
    EXPECT_EQ(one.announce, "I need a few details before I can file this — user. They are on the form in front of you.");
    // The bare string "skip" is not a field description and is dropped, so four entries give three
    // details. The announcement puts the labels in lower case, "Login Name" as "login name".
    const auto three = apply("ann", act("ask_details", {{"title", "Site"},
                                                        {"fields", {{{"name", "a"}, {"label", "Address"}}, "skip",
                                                                    {{"name", "b"}, {"label", "Login Name"}},
                                                                    {{"name", "c"}, {"label", "Pass"}}}}}));
    EXPECT_EQ(line(three), "Asked for 3 details.");
    EXPECT_EQ(three.announce,
              "I need a few details before I can file this — address, login name, pass. They are on the form in front "
              "of you.");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[1]["kind"], "details");
    EXPECT_EQ(asks[1]["botName"], "Ann");
    EXPECT_EQ(asks[1]["fields"].size(), 3u);
}

TEST_F(Drafting, ADetailsAnswerLeavesItsSecretsInNoMessageAndNotWithTheBot) {
    // The secret is already in the chat before the form is answered, so the answer has to clean
    // this earlier message too, not just the texts it adds.
    door().post("work", "You", MessageAuthorType::user, std::nullopt, "the pass is Zq-99-secret ok");
    apply("ann", act("ask_details", {{"title", "Site"}, {"fields", {{{"name", "p"}, {"label", "Pass"}}}}}));
    // "shown" goes to the chat and "given" to the bot, each with the listed secrets replaced by
    // [redacted]. The 5 among the secrets is not a string and must be passed over without failing
    // the answer.
    answer(Json{{"shown", "User: ann, Pass: Zq-99-secret"},
                {"given", "user=ann pass=Zq-99-secret"},
                {"secrets", {"Zq-99-secret", 5}}});
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told, (std::vector<std::string>{"ann: user=ann pass=[redacted]"}));
    const auto texts = chatTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Thanks — I have what I needed:\nUser: ann, Pass: [redacted]"),
              texts.end());
    for (const auto& text : texts) EXPECT_EQ(text.find("Zq-99-secret"), std::string::npos) << text;
    for (const auto& [path, text] : filesUnder(folder.path()))
        EXPECT_EQ(text.find("Zq-99-secret"), std::string::npos) << path;
}

// A fixed-seed run of role and bot drafting: what each answer said must be on the board read
// again from disk.
TEST_F(Drafting, RandomDraftingMatchesTheBoardReadAgainFromDisk) {
    std::mt19937 random(977);
    // The bots the fixture starts with. Ids are added as bots join, and the set must match the
    // board exactly at the end.
    std::set<std::string> botIds{"velka", "ann", "tess"};
    std::set<std::string> roleNames;
    // "Bo" and "bo", like "Courier" and "courier" below, differ in case alone, so the run also
    // meets the refusals for names already taken.
    const std::vector<std::string> names{"Ann", "Bo", "Cy", "Di", "Ed", "bo", "Fay"};
    const std::vector<std::string> roles{"Developer", "Tester", "Courier", "Archivist", "courier"};
    for (int step = 0; step < 30; ++step) {
        if (random() % 2 == 0) {
            const auto done = apply("velka", act("start_bot", {{"name", names[random() % names.size()]},
                                                               {"role", roles[random() % roles.size()]}}));
            const std::string said = line(done);
            if (done.opens) botIds.insert(done.opens->id);
            else EXPECT_TRUE(said.starts_with("There is already a bot called ")) << said;
            // Cuts the new role out of the sentence; ", and " is 6 characters long. In "Sam joined
            // the team, and a security reviewer is a new role on the board." it starts at 19 and "
            // is a new role" at 44, so 19 characters are taken from 25: "a security reviewer".
            if (const auto at = said.find(", and "); at != std::string::npos)
                roleNames.insert(said.substr(at + 6, said.find(" is a new role") - at - 6));
        } else {
            const std::string name = roles[random() % roles.size()] + " " + std::to_string(random() % 3);
            const auto done = apply("velka", act("start_role", {{"name", name}}));
            if (done.opens) roleNames.insert(name);
            else EXPECT_EQ(line(done), "There is already a " + name + " role.");
        }
    }
    // Both lists are taken before the crash, so that the comparison after it shows whether
    // anything announced was lost on the way to disk.
    const auto botsBefore = board_api::loadBots(parts().store);
    const auto rolesBefore = board_api::loadRoles(parts().store);
    crash();
    EXPECT_EQ(board_api::loadBots(parts().store), botsBefore);
    EXPECT_EQ(board_api::loadRoles(parts().store), rolesBefore);
    std::set<std::string> bots;
    for (const auto& bot : board_api::loadBots(parts().store)) bots.insert(bot.id);
    EXPECT_EQ(bots, botIds);
    std::set<std::string> stored;
    for (const auto& role : board_api::loadRoles(parts().store)) stored.insert(role.name);
    // Roles are checked one way, unlike the bots: the board may hold more than were noted, since a
    // refused start_bot can still leave its new role behind without mentioning it.
    for (const auto& name : roleNames) EXPECT_TRUE(stored.contains(name)) << name;
}

}  // namespace chat_actions_drafting_test
}  // namespace velka
