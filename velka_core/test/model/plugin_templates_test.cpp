/*
 * Checks when a template field applies to the answers given so far, which help text it shows, and
 * how fields and whole definitions are written to JSON and read back. fieldApplies and helpFor
 * both take a field and a set of answers, and both look answers up by the field name in a
 * condition. The JSON tests compare exact text, so key order and left-out keys count, and then
 * read that text back for equality. Reading is lenient about the shape of optional parts but
 * throws TypeError for texts and lists of the wrong type.
 */
#include "model/types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velka {
namespace plugin_templates_test {

// Builds a condition that holds when the answer to `field` is one of the values in `is`.
TemplateWhen when(std::string field, std::vector<std::string> is) { return {.field = std::move(field), .is = std::move(is)}; }

TEST(FieldApplies, HideWinsThenShowDecides) {
    struct Case {
        const char* name;
        TemplateField field;
        TemplateValues values;
        bool applies;
    };
    // Answers are trimmed before they are compared, so " none " meets "none" and " \t" counts as
    // empty, but case is kept and "SMB" doesn't meet "smb". A missing answer counts as an empty
    // one: it meets {""} and fails {"none"}, so an unanswered question doesn't hide a field here.
    const std::vector<Case> cases = {
        {"hidden by a padded answer", {.hideWhen = when("mode", {"none"})}, {{"mode", " none "}}, false},
        {"not hidden without an answer", {.hideWhen = when("mode", {"none"})}, {}, true},
        {"not hidden by another answer", {.hideWhen = when("mode", {"none"})}, {{"mode", "all"}}, true},
        {"no conditions", {}, {{"mode", "x"}}, true},
        {"shown for an empty answer", {.showWhen = when("kind", {""})}, {{"kind", ""}}, true},
        {"shown for no answer", {.showWhen = when("kind", {""})}, {}, true},
        {"shown for blanks only", {.showWhen = when("kind", {""})}, {{"kind", " \t"}}, true},
        {"not shown for another answer", {.showWhen = when("kind", {""})}, {{"kind", "smb"}}, false},
        {"shown for one of several", {.showWhen = when("kind", {"smb", "ftp"})}, {{"kind", "ftp\n"}}, true},
        {"answers compare case and all", {.showWhen = when("kind", {"smb"})}, {{"kind", "SMB"}}, false},
        {"hide beats show",
         {.showWhen = when("kind", {"smb"}), .hideWhen = when("mode", {"off"})},
         {{"kind", "smb"}, {"mode", "off"}},
         false},
        {"show decides once hide passes",
         {.showWhen = when("kind", {"smb"}), .hideWhen = when("mode", {"off"})},
         {{"kind", "ftp"}, {"mode", "on"}},
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(fieldApplies(c.field, c.values), c.applies) << c.name;
}

TEST(HelpFor, TextOrTheAnswersOwnTextOrTheGeneralOne) {
    // The general text sits under the empty key and is listed first here, so a lookup that simply
    // took the first entry would fail on "smb".
    const TemplateField byKind{.showWhen = when("kind", {"smb", "ftp"}),
                               .help = TemplateHelpByAnswer{{"", "General."}, {"smb", "Share path."}}};
    EXPECT_EQ(helpFor(byKind, {{"kind", "smb"}}), "Share path.");
    EXPECT_EQ(helpFor(byKind, {{"kind", " smb "}}), "Share path.");
    // "ftp" is an answer that shows the field but has no text of its own, so the general one is
    // used.
    EXPECT_EQ(helpFor(byKind, {{"kind", "ftp"}}), "General.");
    EXPECT_EQ(helpFor(byKind, {}), "General.");

    // With no general text to fall back on, an empty own text leads to an empty result.
    const TemplateField emptyForSmb{.showWhen = when("kind", {"smb"}), .help = TemplateHelpByAnswer{{"smb", ""}}};
    EXPECT_EQ(helpFor(emptyForSmb, {{"kind", "smb"}}), "");

    // An empty own text counts as missing as soon as there is a general one, so "Any." wins over
    // "".
    const TemplateField emptyFallsBack{.showWhen = when("kind", {"smb"}),
                                       .help = TemplateHelpByAnswer{{"smb", ""}, {"", "Any."}}};
    EXPECT_EQ(helpFor(emptyFallsBack, {{"kind", "smb"}}), "Any.");

    // The answer to look up is the one named by showWhen. Without that condition nothing says
    // which answer counts, so the "smb" text is passed over even though an answer of "smb" is
    // there.
    const TemplateField noShow{.help = TemplateHelpByAnswer{{"smb", "Share path."}, {"", "General."}}};
    EXPECT_EQ(helpFor(noShow, {{"kind", "smb"}}), "General.");

    // Help is either one plain text or a set of texts by answer. The plain form ignores the
    // answers.
    EXPECT_EQ(helpFor(TemplateField{.help = TemplateHelp("Plain.")}, {{"kind", "smb"}}), "Plain.");
    EXPECT_EQ(helpFor(TemplateField{}, {}), "");
}

TEST(TemplateFieldJson, DefaultFieldWritesOnlyItsFiveKeys) {
    // These five keys are written even when empty or false. The others appear only when they
    // differ from their defaults.
    const TemplateField f{.name = "host", .label = "Host"};
    EXPECT_EQ(dumpCompact(f.toJson()), R"({"name":"host","label":"Host","hint":"","secret":false,"required":false})");
}

TEST(TemplateFieldJson, EveryOptionalKeyInOrder) {
    // markOptional is set to false because true is its default. Left at true, its key would be
    // missing from the text.
    const TemplateField f{
        .name = "share",
        .label = "Share",
        .hint = "h",
        .secret = true,
        .required = true,
        .naming = true,
        .type = TemplateFieldType::server,
        .options = {{.value = "a", .label = "A"}},
        .serverPrefix = "smb_",
        .showWhen = when("kind", {"smb"}),
        .hideWhen = when("mode", {"off", ""}),
        .help = TemplateHelpByAnswer{{"smb", "S"}, {"", "G"}},
        .markOptional = false,
        .multiline = true,
    };
    const std::string expected =
        R"({"name":"share","label":"Share","hint":"h","secret":true,"required":true,"naming":true,"type":"server",)"
        R"("options":[{"value":"a","label":"A"}],"serverPrefix":"smb_","showWhen":{"field":"kind","is":["smb"]},)"
        R"("hideWhen":{"field":"mode","is":["off",""]},"help":{"smb":"S","":"G"},"markOptional":false,"multiline":true})";
    EXPECT_EQ(dumpCompact(f.toJson()), expected);
    EXPECT_EQ(TemplateField::fromJson(parseJson(expected)), f);
    // The plain form of help is written as a text, not as an object with an empty key.
    EXPECT_EQ(dumpCompact(TemplateField{.help = TemplateHelp("x")}.toJson()),
              R"({"name":"","label":"","hint":"","secret":false,"required":false,"help":"x"})");
}

TEST(TemplateFieldJson, ReadsLenientlyWhereTheShapeIsOptional) {
    // The flags fall back to their defaults unless they get the one boolean that changes them:
    // "true" as text leaves secret false, and "no" leaves markOptional true. Type names are
    // matched with their case, so "Choice" becomes text.
    const TemplateField f = TemplateField::fromJson(parseJson(
        R"({"showWhen": "yes", "hideWhen": [1], "help": 3, "type": "Choice", "secret": "true", "markOptional": "no",
            "naming": 1, "serverPrefix": null})"));
    EXPECT_EQ(f.showWhen, std::nullopt);
    EXPECT_EQ(f.hideWhen, std::nullopt);
    EXPECT_EQ(f.help, std::nullopt);
    EXPECT_EQ(f.type, TemplateFieldType::text);
    EXPECT_FALSE(f.secret);
    EXPECT_TRUE(f.markOptional);
    EXPECT_FALSE(f.naming);
    EXPECT_EQ(f.serverPrefix, std::nullopt);

    const TemplateField types = TemplateField::fromJson(parseJson(R"({"type": "list", "markOptional": false})"));
    EXPECT_EQ(types.type, TemplateFieldType::list);
    EXPECT_FALSE(types.markOptional);
    EXPECT_EQ(TemplateField::fromJson(parseJson(R"({"type": "choice"})")).type, TemplateFieldType::choice);
    EXPECT_EQ(TemplateField::fromJson(parseJson(R"({"type": 2})")).type, TemplateFieldType::text);

    // The entry with a number is dropped and the rest of the help is kept.
    const TemplateField mapHelp = TemplateField::fromJson(parseJson(R"({"help": {"a": "A", "b": 2, "": "G"}})"));
    EXPECT_EQ(mapHelp.help, TemplateHelp(TemplateHelpByAnswer{{"a", "A"}, {"", "G"}}));
}

TEST(TemplateFieldJson, TextsAndListsOfTheWrongTypeAreTypeErrors) {
    // A condition that isn't an object reads as none, but inside an object the types are enforced:
    // "showWhen": "yes" passes, {"is": "smb"} throws.
    for (const char* bad : {
             R"({"options": {}})",
             R"({"options": ["a"]})",
             R"({"options": [{"value": 1}]})",
             R"({"name": 1})",
             R"({"label": []})",
             R"({"hint": true})",
             R"({"serverPrefix": 3})",
             R"({"showWhen": {"field": 1}})",
             R"({"showWhen": {"is": "smb"}})",
             R"({"hideWhen": {"is": [1]}})",
         }) {
        EXPECT_THROW(TemplateField::fromJson(parseJson(bad)), TypeError) << bad;
    }
}

TEST(TemplateDefinitionJson, WritesOptionalKeysOnlyWhenSetAndReadsBack) {
    // The three lists are written even when empty, whereas icon, askInChat and skill are left out
    // until they are set.
    const TemplateDefinition bare{.id = "smb", .name = "SMB", .description = "d", .prefix = "smb_"};
    EXPECT_EQ(dumpCompact(bare.toJson()),
              R"({"id":"smb","name":"SMB","description":"d","prefix":"smb_","dependencies":[],"matches":[],"fields":[]})");
    const TemplateDefinition full{
        .id = "smb",
        .name = "SMB",
        .description = "d",
        .prefix = "smb_",
        .dependencies = {"smbprotocol"},
        .matches = {"share", "nas"},
        .fields = {{.name = "host", .label = "Host", .required = true}},
        .icon = "data:image/svg+xml;base64,AA==",
        .askInChat = true,
        .skill = "smb-notes",
    };
    const std::string expected =
        R"({"id":"smb","name":"SMB","description":"d","prefix":"smb_","dependencies":["smbprotocol"],)"
        R"("matches":["share","nas"],"fields":[{"name":"host","label":"Host","hint":"","secret":false,"required":true}],)"
        R"("icon":"data:image/svg+xml;base64,AA==","askInChat":true,"skill":"smb-notes"})";
    EXPECT_EQ(dumpCompact(full.toJson()), expected);
    EXPECT_EQ(TemplateDefinition::fromJson(parseJson(expected)), full);
    // The text "true" doesn't switch askInChat on and a null icon counts as none, so the result
    // equals a default definition.
    EXPECT_EQ(TemplateDefinition::fromJson(parseJson(R"({"askInChat": "true", "icon": null})")), TemplateDefinition{});
}

TEST(TemplateDefinitionJson, TextsAndListsOfTheWrongTypeAreTypeErrors) {
    // The case with "options": {} shows that an error inside a single field passes out through the
    // definition's reader and isn't swallowed by skipping that field.
    for (const char* bad : {
             R"({"id": 1})",
             R"({"prefix": {}})",
             R"({"dependencies": "mcp"})",
             R"({"matches": [1]})",
             R"({"fields": {}})",
             R"({"fields": ["host"]})",
             R"({"fields": [{"options": {}}]})",
             R"({"icon": 1})",
             R"({"skill": []})",
         }) {
        EXPECT_THROW(TemplateDefinition::fromJson(parseJson(bad)), TypeError) << bad;
    }
}

}  // namespace plugin_templates_test
}  // namespace velka
