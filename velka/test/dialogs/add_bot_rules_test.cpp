// The bot dialog's rules apart from its views: where a new or edited bot starts, the
// sentences of its checks in their order, the machine and command-line items, the model that
// settles when its source changes, and the hints about missing software and unknown models.
#include "dialogs/add_bot_dialog.hpp"

#include "model/roles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka::app {
namespace add_bot_rules_test {

// The avatar is always "teal", so a test can tell a picture kept from the stored bot from one
// picked by a role. The category and role defaults suit an ordinary bot; a chief is made by
// passing "all" and "Chief of Staff".
Bot botNamed(std::string name, std::string categoryId = "work", std::string role = "Developer") {
    Bot bot;
    // The id is the name in lower case, so "Argus" gets "argus". It has to be built before the
    // name is moved into the bot on the next line, since the parameter must not be relied on after
    // that.
    bot.id = QString::fromStdString(name).toLower().toStdString();
    bot.name = std::move(name);
    bot.categoryId = std::move(categoryId);
    bot.role = std::move(role);
    bot.avatar = "teal";
    return bot;
}

// Inputs for a new bot: no bot to edit, no chief and no providers, so a test that needs one of
// these sets it on the returned copy. "work" is the default category, which is why many tests
// choose a role without choosing a category first.
AddBotInputs adding(std::vector<std::string> names = {"Argus"}) {
    return AddBotInputs{.categories = {{"work", "Work"}, {"home", "Home"}},
                        .defaultCategory = "work",
                        .botNames = std::move(names),
                        .roles = builtInRoles()};
}

// The names on the board include "Argus" by default, because an edited bot is already on it; the
// checks must not count that name against its own owner.
AddBotInputs editing(Bot bot, std::vector<std::string> names = {"Argus", "Velka"}) {
    auto inputs = adding(std::move(names));
    inputs.editing = std::move(bot);
    return inputs;
}

Json machine(std::string id, std::string name, bool online, Json more = Json::object()) {
    Json out{{"id", std::move(id)}, {"name", std::move(name)}, {"online", online}};
    // The extra keys are merged last, so one that repeats "id", "name" or "online" would replace
    // it. Keys that are not passed stay absent, which lets the tests cover machines that report
    // nothing about their software.
    for (auto& [key, value] : more.items()) out[key] = value;
    return out;
}

// The parameters run installed, then verified, but the aggregate takes verified first. Swapping
// the two in the initializer would still compile, as both are bool, and would turn "not installed"
// into "untested here".
CliChoice cli(std::string id, std::string label, bool installed, bool verified, std::vector<ProviderModel> models = {}) {
    return CliChoice{std::move(id), std::move(label), verified, installed, std::move(models)};
}

TEST(BotDialogOpening, ANewBotStartsFromTheChiefElseFromClaudeCode) {
    BotDialogState bare(adding());
    EXPECT_EQ(bare.runner(), Runner::cli);
    EXPECT_EQ(bare.cliId(), "claude-code");
    EXPECT_EQ(bare.providerId(), "");
    EXPECT_EQ(bare.model(), "");
    EXPECT_EQ(bare.categoryId(), "work");
    EXPECT_EQ(bare.roleId(), "");
    EXPECT_EQ(bare.avatar(), "red");  // the first role that is not the chief's is the developer

    auto withProviders = adding();
    // With several providers and no chief, the first in the list is preselected.
    withProviders.providers = {ProviderSettings{.id = "openai"}, ProviderSettings{.id = "anthropic"}};
    EXPECT_EQ(BotDialogState(withProviders).providerId(), "openai");

    Bot chief = botNamed("Velka", "all", "Chief of Staff");
    chief.id = "velka";
    chief.runner = Runner::api;
    chief.cli = "codex";
    chief.provider = "anthropic";
    chief.model = "claude-opus-5";
    // With a chief present its provider is taken over the first in the list: "anthropic" is chosen
    // although "openai" comes first.
    withProviders.chief = chief;
    BotDialogState fromChief(withProviders);
    EXPECT_EQ(fromChief.runner(), Runner::api);
    EXPECT_EQ(fromChief.cliId(), "codex");
    EXPECT_EQ(fromChief.providerId(), "anthropic");
    EXPECT_EQ(fromChief.model(), "claude-opus-5");
    // The chief is only a template: nothing else of it is taken.
    EXPECT_EQ(fromChief.name(), "");
    // The source is the runner and the provider joined by a colon. It counts as settled from the
    // start, so the model copied from the chief is not treated as left over from another source.
    EXPECT_EQ(fromChief.settledSource(), "api:anthropic");
}

TEST(BotDialogOpening, AnEditedBotKeepsItsOwnValuesAndFindsItsRoleByName) {
    Bot bot = botNamed("Argus", "work", "Tester");
    bot.machineId = "m7";
    bot.model = "opus";
    // An empty command line is stored here on purpose: the dialog has to show "claude-code" for it
    // instead of nothing.
    bot.cli = "";
    // A picture the dialog does not know is replaced by "cyan". That is the general fallback, not
    // the tester's own picture, which is "yellow" in the result test below.
    bot.avatar = "no-such-picture";
    BotDialogState state(editing(bot));
    EXPECT_EQ(state.roleId(), "tester");
    EXPECT_EQ(state.cliId(), "claude-code");
    EXPECT_EQ(state.model(), "opus");
    // The machine is kept although no machine list has been loaded yet, so opening the dialog
    // early does not lose it.
    EXPECT_EQ(state.machineId(), "m7");
    EXPECT_EQ(state.avatar(), "cyan");
    EXPECT_FALSE(state.editingChief());

    // A role name the category does not have falls back to the default role.
    BotDialogState unknown(editing(botNamed("Argus", "work", "Astronaut")));
    EXPECT_EQ(unknown.roleId(), "developer");
}

TEST(BotDialogOpening, OnlyTheExactNameVelkaIsTheChief) {
    EXPECT_TRUE(BotDialogState(editing(botNamed("Velka", "all", "Chief of Staff"))).editingChief());
    // Both bots get the id "velka" from the helper, so only the spelling of the name can tell them
    // apart. This comparison minds case, unlike the check for taken names.
    EXPECT_FALSE(BotDialogState(editing(botNamed("velka", "all", "Chief of Staff"))).editingChief());
    EXPECT_FALSE(BotDialogState(adding()).editingChief());
}

// One row of the table: the bot being edited, if any, the names on the board, then what is entered
// in the dialog. An empty optional sentence means that the entries pass, and the first field is
// only printed when a row fails.
struct CheckCase {
    const char* what;
    std::optional<Bot> editing;
    std::vector<std::string> names;
    std::string name;
    std::string category;
    std::string role;
    std::optional<std::string> sentence;
};

TEST(BotDialogChecks, TheFirstBrokenRuleGivesItsSentence) {
    const Bot argus = botNamed("Argus");
    const Bot chief = botNamed("Velka", "all", "Chief of Staff");
    // Some rows break several rules at once to fix their order: name given, name free, chief's
    // name reserved, category, role. The first row lacks a name, a category and a role, yet only
    // the name is told. "velka" with Velka on the board is both taken and reserved, and the taken
    // sentence wins.
    const std::vector<CheckCase> cases = {
        {"an empty name", std::nullopt, {"Argus"}, "  ", "", "", "Give the bot a name."},
        {"a taken name in another case", std::nullopt, {"Argus"}, " argus ", "work", "developer",
         "A bot with that name already exists."},
        {"the edited bot's own name in capitals", argus, {"Argus"}, "ARGUS", "work", "developer", std::nullopt},
        {"the chief's name while it is not on the board", std::nullopt, {"Argus"}, "VELKA", "work", "developer",
         "Velka is the Chief of Staff and cannot be reused."},
        {"the chief's name while it is on the board", std::nullopt, {"Argus", "Velka"}, "velka", "work", "developer",
         "A bot with that name already exists."},
        {"another bot renamed to the chief's", argus, {"Argus"}, "Velka", "work", "developer",
         "Velka is the Chief of Staff and cannot be reused."},
        {"no category", std::nullopt, {"Argus"}, "Mira", "", "", "Choose a category for this bot."},
        {"no role", std::nullopt, {"Argus"}, "Mira", "work", "", "Choose a role for this bot."},
        {"all chosen", std::nullopt, {"Argus"}, "Mira", "work", "developer", std::nullopt},
        {"the chief needs no category or role", chief, {"Velka"}, "Velka", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto inputs = adding(c.names);
        inputs.editing = c.editing;
        BotDialogState state(inputs);
        state.setName(c.name);
        state.chooseCategory(c.category);
        // The role has to be chosen after the category, because a change of category clears the
        // role.
        state.chooseRole(c.role);
        EXPECT_EQ(state.validate(), c.sentence) << c.what;
    }
}

TEST(BotDialogResult, TheChiefIsSavedForEveryCategoryWhereTheBoardIs) {
    // The stored category "home" and machine "m7" contradict what a chief may have. Both must be
    // overridden on opening and on saving, while another bot would keep its "m7".
    Bot chief = botNamed("Velka", "home", "Chief of Staff");
    chief.id = "velka";
    chief.machineId = "m7";
    BotDialogState state(editing(chief, {"Velka"}));
    EXPECT_EQ(state.categoryItems(), (std::vector<BotDialogItem>{{"all", "All"}}));
    EXPECT_EQ(state.categoryValue(), "all");
    EXPECT_FALSE(state.categoryEnabled());
    EXPECT_FALSE(state.roleEnabled());
    EXPECT_EQ(state.machineValue(), "");
    const NewBot saved = state.result();
    EXPECT_EQ(saved.categoryId, "all");
    EXPECT_EQ(saved.machineId, "");
    // The result carries the role's name, whereas the items and the choosing functions work with
    // its id, "chief-of-staff".
    EXPECT_EQ(saved.role, "Chief of Staff");
    // Every role is offered to the chief, its own first.
    EXPECT_EQ(state.roleItems().front().id, "chief-of-staff");
}

TEST(BotDialogResult, ANewBotCarriesItsRolesNameAndColumns) {
    BotDialogState state(adding());
    state.setName("  Mira ");
    state.setBrief(" Knows billing. ");
    state.chooseRole("tester");
    state.setModel(" claude-opus-5 ");
    const NewBot saved = state.result();
    // Comparing the whole struct covers the fields nobody touched too. Name, brief and model lose
    // their outer spaces, the category comes from the default, and the one choice of "tester"
    // gives the role name, the picture and both columns: work starts in "review" and ends in
    // "done".
    EXPECT_EQ(saved, (NewBot{.name = "Mira",
                             .role = "Tester",
                             .categoryId = "work",
                             .brief = "Knows billing.",
                             .avatar = "yellow",
                             .provider = "",
                             .model = "claude-opus-5",
                             .runner = Runner::cli,
                             .cli = "claude-code",
                             .machineId = "",
                             .startColumnId = "review",
                             .doneColumnId = "done"}));
}

TEST(BotDialogPlaces, TheRoleFollowsTheCategoryAndTheRobotFollowsTheRoleOnlyWhenAdding) {
    auto all = adding();
    // Without a default category no roles can be offered, so the list holds one prompt and is
    // disabled until a category is chosen.
    all.defaultCategory = "";
    BotDialogState state(all);
    EXPECT_EQ(state.categoryItems().front(), (BotDialogItem{"", "Choose one"}));
    EXPECT_EQ(state.roleItems(), (std::vector<BotDialogItem>{{"", "Choose a category first"}}));
    EXPECT_FALSE(state.roleEnabled());
    state.chooseCategory("work");
    EXPECT_TRUE(state.roleEnabled());
    EXPECT_EQ(state.roleItems().front(), (BotDialogItem{"", "Choose one"}));
    for (const auto& item : state.roleItems()) EXPECT_NE(item.id, "chief-of-staff");
    state.chooseRole("developer");
    EXPECT_EQ(state.avatar(), "red");
    EXPECT_EQ(state.roleItems().front().id, "developer");  // "Choose one" only while none is chosen
    // A role id that is not among the known ones still changes the picture of a new bot: it goes
    // from the developer's "red" to the fallback "cyan".
    state.chooseRole("a-role-of-its-own");
    EXPECT_EQ(state.avatar(), "cyan");
    state.chooseCategory("home");
    // A role belongs to its category, so moving to another one drops it and the user has to choose
    // again.
    EXPECT_EQ(state.roleId(), "");

    BotDialogState edited(editing(botNamed("Argus")));
    edited.chooseRole("tester");
    // A new bot would turn "yellow" for a tester. An edited one keeps its stored "teal", so
    // changing its role does not replace a picture it already had.
    EXPECT_EQ(edited.avatar(), "teal");

    // A bot other than the chief stored for every category keeps "all" and is offered the
    // roles of every category.
    BotDialogState everywhere(editing(botNamed("Argus", "all", "Developer")));
    // "all" is not among the categories passed in, yet it has to survive, or saving an unrelated
    // edit would move the bot into a single category.
    EXPECT_EQ(everywhere.categoryValue(), "all");
    EXPECT_TRUE(everywhere.roleEnabled());
    for (const auto& item : everywhere.roleItems()) EXPECT_NE(item.id, "chief-of-staff");
    everywhere.setName("Argus");
    EXPECT_EQ(everywhere.result().categoryId, "all");
}

TEST(BotDialogMachines, TheItemsNameTheServerTheClientsAndWhatTheyLack) {
    Bot bot = botNamed("Argus");
    bot.machineId = "m7";
    BotDialogState state(editing(bot));
    // Before the machines load, the server has no name to show and the stored machine is listed by
    // its bare id, so the current choice still has an item.
    EXPECT_EQ(state.machineItems(),
              (std::vector<BotDialogItem>{{"", "the server"}, {"m7", "m7 \u00b7 not connected"}}));
    // Each entry covers one case. The board's machine becomes the server item with an empty id;
    // the number 7 among the missing software is skipped; being offline is told instead of what is
    // missing; an entry without an id is dropped; one without a name shows its id. The stored "m7"
    // matches none of them and goes last.
    state.loaded({}, {machine("srv", "Studio", true, {{"board", true}}),
                      machine("desk", "Desk", true, {{"missing", Json::array({"chrome", 7, "git"})}}),
                      machine("lap", "Laptop", false, {{"missing", Json::array({"git"})}}),
                      machine("pi", "Pi", true),
                      Json{{"name", "No id"}},
                      Json{{"id", "bare"}, {"online", true}}},
                 "srv");
    EXPECT_EQ(state.machineItems(), (std::vector<BotDialogItem>{{"", "server: Studio"},
                                                                {"desk", "client: Desk \u00b7 chrome, git"},
                                                                {"lap", "client: Laptop \u00b7 offline"},
                                                                {"pi", "client: Pi"},
                                                                {"bare", "client: bare"},
                                                                {"m7", "m7 \u00b7 not connected"}}));

    // The board's own machine is shown as the server and saved as "" (where the board is).
    Bot onBoard = botNamed("Argus");
    onBoard.machineId = "srv";
    BotDialogState here(editing(onBoard));
    here.loaded({}, {machine("srv", "Studio", true)}, "srv");
    EXPECT_EQ(here.machineValue(), "");
    // The stored "srv" is the board's own machine, so it must not appear a second time as a
    // machine that is not connected.
    EXPECT_EQ(here.machineItems(), (std::vector<BotDialogItem>{{"", "server: Studio"}}));
    here.setName("Argus");
    EXPECT_EQ(here.result().machineId, "");
}

TEST(BotDialogCommandLines, TheItemsSayWhatIsNotInstalledOrUntested) {
    // Malformed fields are tolerated. "installed" holds the text "yes", not a boolean, and so
    // reads as false; the missing label falls back to the id; the 3 among the models is skipped,
    // while a model with only an id or only a name is kept with the other part empty.
    CliChoice read = CliChoice::fromJson(Json::parse(
        R"({"id": "codex", "installed": "yes", "verified": true, "models": [{"id": "o5"}, 3, {"name": "Big"}]})"));
    EXPECT_EQ(read, (CliChoice{"codex", "codex", true, false, {{"o5", ""}, {"", "Big"}}}));
    EXPECT_EQ(CliChoice::fromJson(Json::object()), (CliChoice{"", "", false, false, {}}));

    Bot bot = botNamed("Argus");
    bot.cli = "aider";
    BotDialogState state(editing(bot));
    // Before the list loads only the bot's own command line is there.
    EXPECT_EQ(state.cliItems(), (std::vector<BotDialogItem>{{"aider", "aider"}}));
    EXPECT_EQ(state.modelPlaceholder(), "The tool's own default");
    EXPECT_TRUE(state.modelChoices().empty());
    // Codex is neither installed nor tested, and only the first is told. The bot's own "aider" is
    // not in the loaded list but stays as the last item, so opening the dialog does not change the
    // choice.
    state.loaded({cli("claude-code", "Claude Code", true, true), cli("codex", "Codex", false, false),
                  cli("gemini", "Gemini CLI", true, false)},
                 {}, "");
    EXPECT_EQ(state.cliItems(), (std::vector<BotDialogItem>{{"claude-code", "Claude Code"},
                                                            {"codex", "Codex \u2014 not installed"},
                                                            {"gemini", "Gemini CLI \u2014 untested here"},
                                                            {"aider", "aider"}}));
}

TEST(BotDialogModel, AStoredModelIsKeptUntilItsSourceChanges) {
    Bot bot = botNamed("Argus");
    bot.cli = "claude-code";
    bot.model = "opus";
    BotDialogState state(editing(bot));
    const std::vector<CliChoice> clis{cli("claude-code", "Claude Code", true, true), cli("codex", "Codex", true, true)};
    // Loading the list settles the source the bot was stored with, so nothing has changed and
    // "opus" stays.
    state.loaded(clis, {}, "");
    EXPECT_EQ(state.model(), "opus");
    state.chooseCli("codex");
    EXPECT_EQ(state.model(), "");
    state.setModel("o5");
    state.chooseCli("claude-code");
    // Going back to the first command line does not bring "opus" back. The model is cleared on
    // each change of source, and "o5" would be wrong for Claude Code.
    EXPECT_EQ(state.model(), "");

    // A command line that is not loaded yet changes nothing until it is.
    BotDialogState early(adding());
    // Here the change of command line comes before the list. The model is cleared only when the
    // list arrives and the source can be settled, so "kept" survives the choice but not the load.
    early.setModel("kept");
    early.chooseCli("codex");
    EXPECT_EQ(early.model(), "kept");
    early.loaded(clis, {}, "");
    EXPECT_EQ(early.model(), "");

    // The api runner takes the provider's default model only when it has built-in models.
    auto withProviders = adding();
    withProviders.providers = {ProviderSettings{.id = "anthropic"}, ProviderSettings{.id = "my-own"}};
    BotDialogState api(withProviders);
    api.setModel("typed");
    api.chooseProvider("my-own");
    // Choosing a provider sets its default model at once, even while the runner is still the
    // command line. The expected value is asked from the same function, so the test does not
    // depend on what that default is.
    EXPECT_EQ(api.model(), defaultModelFor("my-own"));
    api.setModel("typed");
    api.chooseRunner(Runner::api);
    // Switching to the api runner leaves "typed" alone, since this provider has no built-in models
    // to put in its place.
    EXPECT_EQ(api.model(), "typed");
    api.chooseRunner(Runner::cli);
    api.chooseProvider("anthropic");
    api.chooseRunner(Runner::api);
    // This stops the test if the default is empty, because the comparison after it would then also
    // hold for a model that had merely been cleared.
    ASSERT_FALSE(defaultModelFor("anthropic").empty());
    EXPECT_EQ(api.model(), defaultModelFor("anthropic"));
    api.setModel("mine");
    api.chooseRunner(Runner::local);
    // The local runner keeps whatever model was there, and its source has no provider or command
    // line part.
    EXPECT_EQ(api.model(), "mine");
    EXPECT_EQ(api.settledSource(), "local");
}

TEST(BotDialogHints, MissingSoftwareIsToldForTheMachineThatWouldRunTheTasks) {
    const std::vector<CliChoice> clis{cli("claude-code", "Claude Code", true, true), cli("codex", "Codex", false, false)};
    BotDialogState state(adding());
    state.chooseCli("codex");
    // With no bot client online nothing is missing anywhere: the hint is about no client.
    state.loaded(clis, {machine("lap", "Laptop", false)}, "");
    auto hints = state.hints();
    EXPECT_EQ(hints.missing, "");
    EXPECT_EQ(hints.notOnClient, "Codex is not on any bot client, so its tasks will fail until it is installed.");

    // The bot is set to run on the server, yet the hint names Desk, the online client. Desk
    // reports "yes" as text for Codex, and only a real true counts as installed. The board's own
    // machine reports no command lines but is not named.
    state.loaded(clis, {machine("srv", "Studio", true, {{"board", true}}), machine("desk", "Desk", true,
                                                                                   {{"clis", {{"codex", "yes"}}}})},
                 "srv");
    hints = state.hints();
    EXPECT_EQ(hints.missing, "Codex is not installed on Desk, so this bot's tasks will fail until it is.");
    EXPECT_EQ(hints.installAi, "codex");
    EXPECT_EQ(hints.installLabel, "Codex");
    // The machines offered for the installation carry only id and name; the other reported keys
    // are left out.
    EXPECT_EQ(hints.installMachines, (std::vector<Json>{Json{{"id", "desk"}, {"name", "Desk"}}}));
    EXPECT_EQ(hints.notOnClient, "");

    // An offline machine chosen for the bot is named, but offered to nobody.
    state.loaded(clis, {machine("lap", "Laptop", false)}, "");
    state.chooseMachine("lap");
    hints = state.hints();
    EXPECT_EQ(hints.missing, "Codex is not installed on Laptop, so this bot's tasks will fail until it is.");
    // Nothing can be installed on a machine that is offline, so the list is empty although the
    // sentence still names Laptop.
    EXPECT_TRUE(hints.installMachines.empty());

    // Once the machine reports the command line the hint is gone.
    state.loaded(clis, {machine("lap", "Laptop", true, {{"clis", {{"codex", true}}}})}, "");
    EXPECT_EQ(state.hints().missing, "");

    state.chooseRunner(Runner::local);
    // Again "true" as text does not count as installed. For the local runner the machine's
    // "ollama" key decides, not its "clis".
    state.loaded(clis, {machine("desk", "Desk", true, {{"ollama", "true"}})}, "");
    state.chooseMachine("desk");
    EXPECT_EQ(state.hints().missing, "Ollama is not installed on Desk, so this bot's tasks will fail until it is.");
    EXPECT_EQ(state.hints().installAi, "ollama");

    state.chooseRunner(Runner::api);
    // The api runner needs no software on the machine, so the same Desk without Ollama gives no
    // hint.
    EXPECT_EQ(state.hints().missing, "");
}

TEST(BotDialogHints, AnUntestedCommandLineAndAnUnknownModelAreTold) {
    const std::vector<ProviderModel> models{{"claude-opus-5", "Opus 5"}, {"claude-sonnet-5", "Sonnet 5"}};
    BotDialogState state(adding());
    state.loaded({cli("claude-code", "Claude Code", true, true, models), cli("gemini", "Gemini CLI", true, false)}, {},
                 "");
    state.setModel(" opus ");
    // The model is quoted without its outer spaces, and the first model of the command line serves
    // as the example of a proper id.
    EXPECT_EQ(state.hints().unknownModel,
              "\u201copus\u201d is not one this build knows, which is fine for a model newer than it. It is passed on "
              "exactly as written, so it has to be the id Claude Code takes \u2014 claude-opus-5, not a display name.");
    state.setModel("claude-sonnet-5");
    // A known id silences the hint even when it is not the first in the list.
    EXPECT_EQ(state.hints().unknownModel, "");

    state.chooseCli("gemini");
    // The model is set after the command line, because settling on Gemini CLI would clear one
    // typed before.
    state.setModel("g3");
    const auto hints = state.hints();
    EXPECT_EQ(hints.untested,
              "Gemini CLI is wired from its documented flags but has not been run against this board. Claude Code has.");
    // Gemini CLI was loaded without models, so there is no id to give as an example and the
    // sentence ends without one.
    EXPECT_EQ(hints.unknownModel,
              "\u201cg3\u201d is not one this build knows, which is fine for a model newer than it. It is passed on "
              "exactly as written, so it has to be the id Gemini CLI takes \u2014 not a display name.");

    // Nothing is loaded here, so the label of the command line is not known yet and the sentence
    // says "the CLI" instead.
    BotDialogState unloaded(adding());
    unloaded.setModel("x");
    EXPECT_EQ(unloaded.hints().unknownModel,
              "\u201cx\u201d is not one this build knows, which is fine for a model newer than it. It is passed on "
              "exactly as written, so it has to be the id the CLI takes \u2014 not a display name.");

    auto withProviders = adding();
    withProviders.providers = {ProviderSettings{.id = "anthropic"}, ProviderSettings{.id = "my-own"}};
    BotDialogState api(withProviders);
    api.chooseRunner(Runner::api);
    api.chooseProvider("my-own");
    // This comes last because choosing the provider sets its default model and would overwrite
    // "m1".
    api.setModel("m1");
    EXPECT_EQ(api.hints().unknownModel,
              "\u201cm1\u201d is not one this build knows, which is fine for a model newer than it. It is passed on "
              "exactly as written, so it has to be the id the provider answers to \u2014 not a display name.");
    // A provider without a label of its own is listed by its id.
    EXPECT_EQ(api.providerItems().back(), (BotDialogItem{"my-own", "my-own"}));

    api.chooseRunner(Runner::local);
    // The local runner keeps "m1" as the model, but no unknown-model hint is given for it.
    EXPECT_EQ(api.hints().unknownModel, "");
}

TEST(BotDialogHints, TheUnknownModelHintNamesTheFirstModelThatHasAnId) {
    // Builds a fresh dialog for each list, so no model or settled source carries over between the
    // cases. The model is set after loading and matches no id, which makes the hint appear each
    // time.
    const auto hintFor = [](std::vector<ProviderModel> models) {
        BotDialogState state(adding());
        state.loaded({cli("claude-code", "Claude Code", true, true, std::move(models))}, {}, "");
        state.setModel("opus");
        return state.hints().unknownModel;
    };
    const std::string start = "\u201copus\u201d is not one this build knows, which is fine for a model newer than it. It is "
                              "passed on exactly as written, so it has to be the id Claude Code takes \u2014 ";
    // The first model has only a name. Using it as the example would leave a gap before the comma,
    // so the search goes on to "claude-opus-5".
    EXPECT_EQ(hintFor({{"", "Default"}, {"claude-opus-5", "Opus 5"}}), start + "claude-opus-5, not a display name.");
    // When no model has an id the example is left out, just as for an empty list.
    EXPECT_EQ(hintFor({{"", "Default"}, {"", "Other"}}), start + "not a display name.");
    // With an id in first place the later entry without one makes no difference.
    EXPECT_EQ(hintFor({{"claude-sonnet-5", "Sonnet 5"}, {"", "Default"}}), start + "claude-sonnet-5, not a display name.");
}

}  // namespace add_bot_rules_test
}  // namespace velka::app
