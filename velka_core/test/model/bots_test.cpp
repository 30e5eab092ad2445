/*
 * Fixes the JSON form of skills and plug-ins, and the lookups that turn an avatar name or a role
 * into a robot image. toJson is compared as compact text, so the order of keys counts; fromJson
 * gets that output back, or hand-written objects with missing, null or wrongly typed keys. In the
 * image lookups an unknown name falls back to cyan.
 */
#include "model/bots.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace bots_test {

// ---- skills ----

TEST(SkillJson, AllKeysInOrder) {
    // Fields are given by position: id, name, description, when, body.
    Skill s{"weekly-report", "Weekly report", "Sums up the week.", {"on Fridays", "when asked"}, "1. Gather\n2. Write"};
    EXPECT_EQ(dumpCompact(s.toJson()),
              R"({"id":"weekly-report","name":"Weekly report","description":"Sums up the week.",)"
              R"("when":["on Fridays","when asked"],"body":"1. Gather\n2. Write"})");
    // An empty skill still writes all five keys; none is left out.
    EXPECT_EQ(dumpCompact(Skill{}.toJson()), R"({"id":"","name":"","description":"","when":[],"body":""})");
    EXPECT_EQ(Skill::fromJson(s.toJson()), s);
}

TEST(SkillFromJson, DefaultsForMissingOrNull) {
    EXPECT_EQ(Skill::fromJson(parseJson("{}")), Skill{});
    // Null counts as missing for every key, and an empty string inside when is kept as an entry.
    EXPECT_EQ(Skill::fromJson(parseJson(R"({"id":null,"name":null,"description":null,"when":null,"body":null})")),
              Skill{});
    EXPECT_EQ(Skill::fromJson(parseJson(R"({"id":"a","when":["x",""]})")), (Skill{"a", "", "", {"x", ""}, ""}));
}

TEST(SkillFromJson, WrongTypesFail) {
    // Each object has a single wrong key, so the error can come from nowhere else. Null is
    // accepted for when itself but not as one of its entries.
    for (const char* json : {R"({"when":"daily"})", R"({"when":{"a":"b"}})", R"({"when":["daily",3]})",
                             R"({"when":[null]})", R"({"id":5})", R"({"name":[]})", R"({"description":true})",
                             R"({"body":{}})"})
        EXPECT_THROW(Skill::fromJson(parseJson(json)), TypeError) << json;
}

TEST(SkillCopyWith, KeepsTheId) {
    const Skill s{"a", "A", "d", {"w"}, "b"};
    EXPECT_EQ(s.copyWith({}), s);
    // An unset field keeps the old value, so clearing when takes an explicit empty vector; a plain
    // {} there would leave the optional unset.
    EXPECT_EQ(s.copyWith({.name = "B", .description = "e", .when = std::vector<std::string>{}, .body = "c"}),
              (Skill{"a", "B", "e", {}, "c"}));
    EXPECT_EQ(s.copyWith({.body = "c"}), (Skill{"a", "A", "d", {"w"}, "c"}));
}

// ---- plug-ins ----

TEST(PluginTransportParse, OnlyExactlyHttp) {
    // The value is Json, not a string, so that numbers and null can be tried too; they give stdio
    // instead of an error.
    struct Case {
        Json value;
        PluginTransport expected;
    };
    const std::vector<Case> cases{
        {"http", PluginTransport::http},   {"stdio", PluginTransport::stdio}, {"HTTP", PluginTransport::stdio},
        {"https", PluginTransport::stdio}, {1, PluginTransport::stdio},       {nullptr, PluginTransport::stdio},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePluginTransport(c.value), c.expected) << c.value.dump();
    EXPECT_EQ(nameOf(PluginTransport::http), "http");
    EXPECT_EQ(nameOf(PluginTransport::stdio), "stdio");
}

TEST(PluginJson, LabelOnlyWhenSetEnvValueAlways) {
    // The two optionals are written differently when unset: label loses its key, envValue appears
    // as null.
    Plugin bare{"p1", "files", std::nullopt, PluginTransport::stdio, "npx files", "", "FILES_TOKEN", false,
                std::nullopt};
    EXPECT_EQ(dumpCompact(bare.toJson()),
              R"({"id":"p1","name":"files","transport":"stdio","command":"npx files","url":"",)"
              R"("envName":"FILES_TOKEN","hasEnvValue":false,"envValue":null})");
    // An empty label still counts as set, so its key is written and survives the round trip.
    Plugin full{"p2", "web", "", PluginTransport::http, "", "http://127.0.0.1:9000", "", true, "secret"};
    EXPECT_EQ(dumpCompact(full.toJson()),
              R"({"id":"p2","name":"web","label":"","transport":"http","command":"","url":"http://127.0.0.1:9000",)"
              R"("envName":"","hasEnvValue":true,"envValue":"secret"})");
    EXPECT_EQ(Plugin::fromJson(bare.toJson()), bare);
    EXPECT_EQ(Plugin::fromJson(full.toJson()), full);
}

TEST(PluginFromJson, DefaultsAndLenientFlags) {
    EXPECT_EQ(Plugin::fromJson(parseJson("{}")), Plugin{});
    // The flag is true only for a JSON true: the string "true" and the number 1 both read as false
    // without an error.
    Plugin p = Plugin::fromJson(parseJson(R"({"transport":"HTTP","hasEnvValue":"true","label":"Files"})"));
    EXPECT_EQ(p.transport, PluginTransport::stdio);
    EXPECT_FALSE(p.hasEnvValue);
    EXPECT_EQ(p.label, "Files");
    EXPECT_EQ(p.envValue, std::nullopt);
    EXPECT_FALSE(Plugin::fromJson(parseJson(R"({"hasEnvValue":1})")).hasEnvValue);
    EXPECT_EQ(Plugin::fromJson(parseJson(R"({"transport":7})")).transport, PluginTransport::stdio);
}

TEST(PluginFromJson, WrongTypedTextFails) {
    // transport and hasEnvValue are absent from this list because wrong types there fall back
    // instead of throwing.
    for (const char* json : {R"({"id":1})", R"({"name":true})", R"({"label":2})", R"({"command":[]})",
                             R"({"url":{}})", R"({"envName":0})", R"({"envValue":false})"})
        EXPECT_THROW(Plugin::fromJson(parseJson(json)), TypeError) << json;
}

// ---- robot images ----

TEST(BotImages, ElevenInOrderWithPortraits) {
    // The order matters, as older avatar names map to these ids by position. The last id, white,
    // has a label that differs from it.
    const std::vector<BotImage> expected{
        {"cyan", "Cyan"}, {"blue", "Blue"},     {"teal", "Teal"},     {"green", "Green"},
        {"lime", "Lime"}, {"yellow", "Yellow"}, {"orange", "Orange"}, {"red", "Red"},
        {"pink", "Pink"}, {"purple", "Purple"}, {"white", "Silver"},
    };
    EXPECT_EQ(botImages(), expected);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The path is built from the id, not the label: white, not silver.
    EXPECT_EQ((BotImage{"pink", "Pink"}.portrait()), "assets/bots/pink-portrait.webp");
    EXPECT_EQ((BotImage{"white", "Silver"}.portrait()), "assets/bots/white-portrait.webp");
}

TEST(BotImageId, IdsStayOlderNamesMapByPositionElseCyan) {
    struct Case {
        const char* avatar;
        const char* expected;
    };
    // Current ids come back unchanged, and the ten older names follow the image order: visor is
    // first and gives cyan, twin second and gives blue. Matching is exact, so "Spark" and " white"
    // fall back to cyan, and so does the label "silver".
    const std::vector<Case> cases{
        {"white", "white"},  {"teal", "teal"},   {"cyan", "cyan"},     {"visor", "cyan"},    {"twin", "blue"},
        {"cyclops", "teal"}, {"dome", "green"},  {"grille", "lime"},   {"aerial", "yellow"}, {"boxy", "orange"},
        {"scout", "red"},    {"sentry", "pink"}, {"spark", "purple"},  {"Cyan", "cyan"},     {"", "cyan"},
        {"robot", "cyan"},   {"Spark", "cyan"},  {" white", "cyan"},   {"silver", "cyan"},
    };
    for (const auto& c : cases) EXPECT_EQ(botImageId(c.avatar), c.expected) << c.avatar;
}

TEST(BotImageOf, TheImageOfTheNormalisedId) {
    // The older name is mapped first, so the image carries the id pink and not the name passed in.
    BotImage sentry = botImage("sentry");
    EXPECT_EQ(sentry, (BotImage{"pink", "Pink"}));
    EXPECT_EQ(sentry.portrait(), "assets/bots/pink-portrait.webp");
    EXPECT_EQ(botImage("white"), (BotImage{"white", "Silver"}));
    EXPECT_EQ(botImage("nonsense"), (BotImage{"cyan", "Cyan"}));
}

TEST(DefaultRobotFor, BuiltInRolesElseCyan) {
    struct Case {
        const char* role;
        const char* expected;
    };
    // chief-of-staff shares cyan with the fallback, so this row alone can't show whether the role
    // is known. The other built-in roles each have their own colour.
    const std::vector<Case> cases{
        {"chief-of-staff", "cyan"},    {"developer", "red"},         {"tester", "yellow"},
        {"script-runner", "green"},    {"code-deployer", "blue"},    {"financial-advisor", "purple"},
        {"home-maintenance", "orange"}, {"chef", "pink"},            {"gardener", "lime"},
        {"my-own-role", "cyan"},       {"Developer", "cyan"},        {"", "cyan"},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultRobotFor(c.role), c.expected) << c.role;
}

}  // namespace bots_test
}  // namespace velka
