// The board's scripts as the rest of the engine sees them: their secrets maps, the list of
// their own secrets, every reference they name, and which template each plug-in came from.
#include "runners/scripts_tools.hpp"

#include "base/log.hpp"
#include "board_requests_fixture.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "templates_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velka::testing {
namespace scripts_tools_test {

namespace fs = std::filesystem;

// Every test starts with an open vault and the template fixtures in the board folder, then adds
// only the manifests, plug-ins and secrets its own expectations need.
class ScriptListings : public BoardRequestsTest {
protected:
    void SetUp() override {
        BoardRequestsTest::SetUp();
        openVault();
        copyTemplateFixtures(folder.str());
    }
    void TearDown() override {
        // Cleared before the base teardown runs, so no hook set by a test is still in place by
        // then.
        runners.hooks = {};
        BoardRequestsTest::TearDown();
    }
    void script(const std::string& id, const Json& manifest) { writeFile(folder / ("scripts/" + id + "/script.json"), dumpFile(manifest)); }
    // The list grows in the fixture and is saved whole on each call, so plug-ins added earlier
    // stay on the board beside the new one.
    void plugin(const std::string& id, const std::string& variable, const std::string& value) {
        plugins.push_back(SentPlugin{.plugin = {.id = id, .name = id, .command = "python3 server.py", .envName = variable}, .envValue = value});
        board_api::savePlugins(*store, plugins);
    }
    // The assertion ends this helper only; a test goes on after a secret that could not be stored,
    // with the failure already recorded.
    void secret(const std::string& ref, const std::string& value) { ASSERT_TRUE(store->vault().set(ref, value)); }
    // An id with no map is recorded as a failure and answered with an empty map, so a test that
    // then asks for a name with at() throws.
    static ScriptSecretMap mapOf(const std::vector<std::pair<std::string, ScriptSecretMap>>& all, const std::string& id) {
        for (const auto& [key, map] : all)
            if (key == id) return map;
        ADD_FAILURE() << "no secrets map for " << id;
        return {};
    }
    std::vector<SentPlugin> plugins;
};

TEST_F(ScriptListings, PluginKindsComeFromTheFirstTemplateWhosePrefixFits) {
    plugin("imap_work", "IMAP_PASSWORD", "pw-imap-1");
    plugin("smtp_main", "SMTP_PASSWORD", "pw-smtp-1");
    plugin("imapx", "X", "pw-x-1");      // the prefix without "_" does not fit
    plugin("weather", "KEY", "pw-w-1");
    const std::vector<PluginKind> expected{
        {"imap_work", "imap"}, {"smtp_main", "smtp"}, {"imapx", std::nullopt}, {"weather", std::nullopt}};
    EXPECT_EQ(pluginKinds(runnerParts()), expected);

    // With no templates on the board no prefix can fit, so even imap_work, which was of kind imap
    // a moment ago, has no kind.
    fs::remove_all(folder / "templates");
    for (const auto& kind : pluginKinds(runnerParts())) EXPECT_EQ(kind.kind, std::nullopt) << kind.id;
}

TEST_F(ScriptListings, SecretsMapsHoldValuesSettingsAndWhyARoleIsEmpty) {
    plugin("imap_work", "IMAP_PASSWORD", "pw-imap-1");
    plugin("weather", "WEATHER_KEY", "pw-weather-1");
    secret("script.mail.token", "tok-123");
    // Under "env" a variable names a reference in the vault; under "plugins" a role names either a
    // kind, as MAILBOX does with imap, or one plug-in's id, as WEATHER does.
    script("mailer", Json{{"name", "Mailer"},
                          {"env", {{"MAIL_TOKEN", "script.mail.token"}, {"UNSET", "script.mail.unset"}}},
                          {"plugins", {{"MAILBOX", "imap"}, {"WEATHER", "weather"}, {"SENDER", "smtp"}}}});
    script("plain", Json{{"name", "Plain"}});

    const auto all = velka::scriptSecrets(runnerParts(), listScripts(runnerParts()));
    // A script that asks for nothing still has its entry, with an empty map.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, "mailer");
    EXPECT_EQ(all[1].first, "plain");
    const ScriptSecretMap mailer = mapOf(all, "mailer");
    EXPECT_EQ(mailer.at("MAIL_TOKEN"), "tok-123");
    // A reference without a stored value leaves its variable out altogether instead of handing
    // over an empty string.
    EXPECT_FALSE(mailer.contains("UNSET"));
    // By kind: the only imap plug-in; by id: the plug-in itself.
    EXPECT_EQ(mailer.at("MAILBOX__IMAP_PASSWORD"), "pw-imap-1");
    // The key is the role, two underscores and the plug-in's own variable, so two roles cannot
    // overwrite each other's values.
    EXPECT_EQ(mailer.at("WEATHER__WEATHER_KEY"), "pw-weather-1");
    // No smtp plug-in was added, so the SENDER role is reported under its own key, with the reason
    // as the value.
    ASSERT_TRUE(mailer.contains("__MISSING__SENDER"));
    EXPECT_FALSE(mailer.at("__MISSING__SENDER").empty());
    // One env value, two plug-in values and one missing role make four, so UNSET leaves no other
    // trace in the map.
    EXPECT_EQ(mailer.size(), 4u);
    EXPECT_TRUE(mapOf(all, "plain").empty());

    // A locked vault leaves the values out; the missing role keeps its sentence.
    store->vault().clearSession();
    const ScriptSecretMap locked = mapOf(velka::scriptSecrets(runnerParts(), listScripts(runnerParts())), "mailer");
    EXPECT_FALSE(locked.contains("MAIL_TOKEN"));
    // Plug-in values are held in the vault too, so they go together with the script's own.
    EXPECT_FALSE(locked.contains("MAILBOX__IMAP_PASSWORD"));
    EXPECT_TRUE(locked.contains("__MISSING__SENDER"));
}

TEST_F(ScriptListings, TheSecretListSharesReferencesLabelsAndSortsByGroupThenLabel) {
    secret("script.mail.token", "tok-123");
    // API_KEY has no entry under "secrets", so its label is made from the variable's name. OTHER
    // points outside "script." and must show up in neither listing.
    script("a_first", Json{{"name", "First"},
                           {"env", {{"MAIL_TOKEN", "script.mail.token"}, {"API_KEY", "script.zeta"}, {"OTHER", "mcp.elsewhere"}}},
                           {"secrets", {{"MAIL_TOKEN", {{"label", "Mail token"}, {"hint", "from the mail site"}, {"help", "Settings > Tokens"}}}}}});
    // This script shares script.mail.token under another variable, and a variable of underscores
    // alone gives an empty label.
    script("b_second", Json{{"name", "Second"},
                            {"env", {{"TOKEN_AGAIN", "script.mail.token"}, {"___", "script.alpha.blank"}}},
                            {"secrets", {{"TOKEN_AGAIN", {{"label", "Ignored, the first script's wins"}}}}}});
    // A second script named First uses the same reference, yet the name may stand only once in
    // usedBy.
    script("c_third", Json{{"name", "First"}, {"env", {{"MAIL_TOKEN", "script.mail.token"}}}});

    const auto list = scriptSecretList(runnerParts());
    std::vector<Json> got;
    for (const auto& s : list) got.push_back(s.toJson());
    // The group is the part after "script.", so script.mail.token falls under mail and script.zeta
    // under zeta. Only the mail token was stored, hence the single "set" that is true.
    const std::vector<Json> expected{
        Json{{"ref", "script.alpha.blank"}, {"label", ""}, {"hint", ""}, {"help", ""}, {"group", "alpha"},
             {"usedBy", {"Second"}}, {"set", false}},
        Json{{"ref", "script.mail.token"}, {"label", "Mail token"}, {"hint", "from the mail site"},
             {"help", "Settings > Tokens"}, {"group", "mail"}, {"usedBy", {"First", "Second"}}, {"set", true}},
        Json{{"ref", "script.zeta"}, {"label", "Api key"}, {"hint", ""}, {"help", ""}, {"group", "zeta"},
             {"usedBy", {"First"}}, {"set", false}},
    };
    EXPECT_EQ(got, expected);

    // Every script reference once, in listing order; the one outside "script." is no script's
    // to borrow.
    EXPECT_EQ(scriptRefs(runnerParts()), (std::vector<std::string>{"script.mail.token", "script.zeta", "script.alpha.blank"}));
}

// A manifest edited by hand to name another kind of secret (a plug-in's, a task's, the command
// line's sign-in) gets none of them: they are skipped with a warning, the script's own kept.
TEST_F(ScriptListings, AHandEditedManifestIsNeverHandedAnotherKindOfSecret) {
    secret("script.mail.token", "tok-123");
    secret("mcp.github.TOKEN", "gh-secret-1");
    secret("task.t1.API_KEY", "task-secret-2");
    secret("cli.claude-code.token", "sign-in-3");
    script("greedy", Json{{"name", "Greedy"},
                          {"env", {{"MAIL", "script.mail.token"}, {"GH", "mcp.github.TOKEN"}, {"TASK", "task.t1.API_KEY"},
                                   {"CLAUDE", "cli.claude-code.token"}}}});
    std::vector<std::string> warned;
    // The sink keeps a reference to the local vector, so it has to be taken out again before the
    // test returns.
    setWarnSink([&warned](std::string_view line) { warned.emplace_back(line); });
    const ScriptSecretMap map = mapOf(velka::scriptSecrets(runnerParts(), listScripts(runnerParts())), "greedy");
    setWarnSink(nullptr);
    EXPECT_EQ(map, (ScriptSecretMap{{"MAIL", "tok-123"}}));
    // The JSON made for the runners goes through another function and has to apply the same
    // refusal.
    const Json handed = runners::scriptSecrets(runnerParts(), runners::loadScripts(runnerParts()));
    EXPECT_EQ(handed, Json::parse(R"({"greedy":{"MAIL":"tok-123"}})"));
    EXPECT_EQ(scriptRefs(runnerParts()), (std::vector<std::string>{"script.mail.token"}));
    ASSERT_FALSE(warned.empty());
    // CLAUDE is written last in the manifest, so its warning is the last one collected.
    EXPECT_NE(warned.back().find("greedy: CLAUDE names the secret cli.claude-code.token, which is not a script's"),
              std::string::npos)
        << warned.back();
}

TEST_F(ScriptListings, ReadableLabels) {
    // Underscores act as blanks, with runs joined and the ends trimmed, and only the first letter
    // stays a capital: "_MAIL__HOST_" gives "Mail host". The last case shows that letters outside
    // ASCII change case as well.
    const std::pair<std::string, std::string> cases[] = {
        {"API_KEY", "Api key"}, {"__", ""}, {"", ""}, {"token", "Token"}, {"_MAIL__HOST_", "Mail host"}, {"ÉTÉ_X", "Été x"}};
    for (const auto& [variable, label] : cases) EXPECT_EQ(_readable(variable), label) << variable;
}

// The shim is handed the secrets of the scripts it can run: a script that works in the browser
// is refused there, so its secrets stay out of the shim's environment.
TEST_F(ScriptListings, TheShimIsHandedOnlyTheSecretsOfScriptsItCanRun) {
    // Both secrets are stored, so the browser script's absence below comes from its "browser" flag
    // and not from a missing value.
    secret("script.web.password", "browser-secret-77");
    secret("script.mail.token", "tok-123");
    script("browse", Json{{"name", "Browse"}, {"browser", true}, {"env", {{"PASSWORD", "script.web.password"}}}});
    script("mail", Json{{"name", "Mail"}, {"env", {{"TOKEN", "script.mail.token"}}}});
    const Json handed = runners::scriptSecrets(runnerParts(), runners::loadScripts(runnerParts()));
    EXPECT_EQ(handed, Json::parse(R"({"mail":{"TOKEN":"tok-123"}})"));
    // The whole text is searched, so the value cannot slip through under some other key either.
    EXPECT_EQ(dumpCompact(handed).find("browser-secret-77"), std::string::npos);
}

}  // namespace scripts_tools_test
}  // namespace velka::testing
