/*
 * Pins how a script manifest is turned from loose JSON into a Script, and how that Script becomes
 * JSON again, an input schema and a tool description. Cases go through read(), which parses the
 * text and calls toScript() with an id the JSON cannot override. Expected output is mostly
 * compared as compact text, so key order and number spelling are checked along with the values.
 * Wrong types tend to fall back to defaults, but a named parameter with a badly typed body throws.
 * The tests share no state and may run in any order.
 */
#include "formats/script_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka {
namespace script_manifest_test {

// The id also becomes the name and the lock when the manifest gives none, which is why
// "daily-report" turns up in so many expectations.
Script read(std::string_view json, std::string_view id = "daily-report") { return toScript(id, parseJson(json)); }

TEST(ScriptManifest, AnEmptyManifestTakesEveryDefault) {
    const auto s = read("{}");
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.id, "daily-report");
    EXPECT_EQ(s.name, "daily-report");
    EXPECT_EQ(s.entry, "main.py");
    EXPECT_EQ(s.timeoutMinutes, Number{std::int64_t{10}});
    EXPECT_EQ(s.lock, "daily-report");
    EXPECT_EQ(s.chromePriority, std::nullopt);
    // An unset priority is left out of the text, while empty maps and lists are still written.
    EXPECT_EQ(dumpCompact(s.toJson()),
              R"({"version":1,"id":"daily-report","name":"daily-report","description":"","entry":"main.py",)"
              R"("params":[],"env":{},"secrets":{},"plugins":{},"setEnv":{},"timeoutMinutes":10,)"
              R"("lock":"daily-report","writes":false,"browser":false})");
    // Anything but an object reads as an empty one.
    EXPECT_EQ(toScript("daily-report", Json::array({1})), s);
    EXPECT_EQ(toScript("daily-report", Json("x")), s);
}

TEST(ScriptManifest, VersionIsAWholeNumberOrOne) {
    struct VersionCase {
        const char* value;
        std::int64_t version;
    };
    // The fraction is dropped toward zero, so 2.9 gives 2 and -3.5 gives -3. Text is trimmed and
    // read as a number: " 7 " gives 7 and "1e3" gives 1000. Zero, null and text that is no finite
    // number end as 1.
    const VersionCase cases[] = {
        {R"("2")", 2}, {"0", 1},      {R"("two")", 1}, {"[]", 1},         {"2.9", 2},  {"null", 1},
        {"true", 1},   {"-3.5", -3},  {R"(" 7 ")", 7}, {R"("1e3")", 1000}, {R"("")", 1}, {R"("Infinity")", 1},
    };
    // The value is pasted in as raw JSON, so a case meant as text must carry its own quotes; "2"
    // and 2 are different inputs.
    for (const auto& c : cases)
        EXPECT_EQ(read(std::string(R"({"version":)") + c.value + "}").version, c.version) << c.value;
}

TEST(ScriptManifest, TimeLimitKeepsANumberAsWrittenAndDefaultsToTen) {
    struct TimeoutCase {
        const char* value;
        const char* written;
    };
    // A JSON number keeps its spelling, so 2.0 is written back as 2.0, but the text "2.0" is
    // converted and comes out as 2. Zero, negative, infinite and unreadable limits become 10.
    const TimeoutCase cases[] = {
        {"2.5", "2.5"},   {R"("30")", "30"},   {"-5", "10"},        {R"("")", "10"},   {R"("  ")", "10"},
        {R"("2.5")", "2.5"}, {R"("2.0")", "2"}, {"2.0", "2.0"},      {"true", "1"},     {"false", "10"},
        {"0", "10"},      {R"("Infinity")", "10"}, {R"("soon")", "10"}, {"{}", "10"},    {"45", "45"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dumpCompact(numberJson(read(std::string(R"({"timeoutMinutes":)") + c.value + "}").timeoutMinutes)),
                  c.written)
            << c.value;
}

TEST(ScriptManifest, SettingsMapsKeepTextsAndDropTheRest) {
    const auto s = read(R"({
        "env": {"PORT": 8080, "DEBUG": true, "RATE": 1.5, "EMPTY": null, "LIST": [], "OBJ": {}, "TXT": "x", "WHOLE": 5.0},
        "plugins": {"DB": "postgres", "db": "x", "2FA": "y", "A_1": "z", "_X": "w", "MAIL": 3},
        "setEnv": "not an object",
        "secrets": {"A": {"hint": "h"}, "B": {"label": "Key", "hint": 3}, "C": {"label": "L", "hint": "h", "help": "p"}, "D": "x"}
    })");
    using Texts = OrderedMap<std::string>;
    // Numbers and booleans become text, with 5.0 shortened to 5; null, lists and objects are
    // dropped instead of being spelled out.
    EXPECT_EQ(s.env, (Texts{{"PORT", "8080"}, {"DEBUG", "true"}, {"RATE", "1.5"}, {"TXT", "x"}, {"WHOLE", "5"}}));
    // Lower case, a leading digit and a leading underscore are refused in these keys, so db, 2FA
    // and _X vanish. MAIL stays because its number is turned into the text "3".
    EXPECT_EQ(s.plugins, (Texts{{"DB", "postgres"}, {"A_1", "z"}, {"MAIL", "3"}}));
    EXPECT_TRUE(s.setEnv.empty());
    // A secret needs a text label. A has none and D is no object, so both go; B keeps its label
    // and loses just the hint of the wrong type.
    EXPECT_EQ(dumpCompact(s.toJson()["secrets"]),
              R"({"B":{"label":"Key"},"C":{"label":"L","hint":"h","help":"p"}})");
}

TEST(ScriptManifest, BrowserPriorityIsNoneOnlyWhenAbsentOrNotANumber) {
    struct PriorityCase {
        const char* manifest;
        const char* written;  // nullptr: none
    };
    // Unlike in the time limit, zero is a real value here: null, false and blank text count as 0
    // and are kept, whereas a word or a list gives none.
    const PriorityCase cases[] = {
        {R"({})", nullptr},
        {R"({"chromePriority":null})", "0"},
        {R"({"chromePriority":"word"})", nullptr},
        {R"({"chromePriority":false})", "0"},
        {R"({"chromePriority":true})", "1"},
        {R"({"chromePriority":" "})", "0"},
        {R"({"chromePriority":"5"})", "5"},
        {R"({"chromePriority":"7.5"})", "7.5"},
        {R"({"chromePriority":7.5})", "7.5"},
        {R"({"chromePriority":-20})", "-20"},
        {R"({"chromePriority":[]})", nullptr},
    };
    for (const auto& c : cases) {
        const auto priority = read(c.manifest).chromePriority;
        if (c.written) {
            // This has to be an ASSERT: the next line dereferences the optional, and a failed
            // EXPECT would carry on into it.
            ASSERT_TRUE(priority) << c.manifest;
            EXPECT_EQ(dumpCompact(numberJson(*priority)), c.written) << c.manifest;
        } else {
            EXPECT_EQ(priority, std::nullopt) << c.manifest;
        }
    }
}

TEST(ScriptManifest, TextsAndFlagsOfTheWrongTypeTakeTheirDefaults) {
    const auto s = read(R"({"name": 5, "description": [], "entry": false, "lock": 3, "writes": "true", "browser": true, "id": "other"})");
    EXPECT_EQ(s.name, "daily-report");
    EXPECT_EQ(s.id, "daily-report");
    EXPECT_EQ(s.description, "");
    EXPECT_EQ(s.entry, "main.py");
    EXPECT_EQ(s.lock, "daily-report");
    EXPECT_FALSE(s.writes);
    EXPECT_TRUE(s.browser);
    // Empty text is still text and is kept; the fallback to the id is for a missing or wrongly
    // typed name.
    EXPECT_EQ(read(R"({"name": "", "lock": "shared"})").name, "");
    EXPECT_EQ(read(R"({"name": "", "lock": "shared"})").lock, "shared");
}

TEST(ScriptManifest, ParametersNeedANameAndAWellFormedBody) {
    // Five entries go in and two survive. The second has no text name and is skipped without its
    // bad description throwing; the bare string and the nameless object are skipped too.
    const auto s = read(R"({"params": [{"name": "q"}, {"name": 3, "description": 5}, "x", {"type": "number"},
                                       {"name": "n", "type": "number", "required": true}]})");
    ASSERT_EQ(s.params.size(), 2u);
    EXPECT_EQ(s.params[0].name, "q");
    EXPECT_EQ(s.params[1].type, RecordingParamType::number);
    EXPECT_TRUE(s.params[1].required);
    EXPECT_THROW(read(R"({"params": [{"name": "q", "description": 5}]})"), TypeError);
    EXPECT_TRUE(read(R"({"params": {"name": "q"}})").params.empty());
}

TEST(ScriptManifest, WritesBackWhatItReads) {
    const char* full =
        R"({"version":1,"id":"daily-report","name":"Daily report","description":"Mails the numbers.","entry":"run.py",)"
        R"("params":[{"name":"day","type":"string","description":"Which day","required":true,"example":"2024-05-01"}],)"
        R"("env":{"API_KEY":"script.daily.API_KEY"},"secrets":{"API_KEY":{"label":"API key","help":"From the admin page"}},)"
        R"("plugins":{"MAIL":"gmail"},"setEnv":{"MODE":"quiet"},"timeoutMinutes":2.5,"lock":"mail","writes":true,)"
        R"("browser":false,"chromePriority":150})";
    // The literal already has the order and spelling toJson() uses, so moving a key in toJson()
    // breaks the comparison below.
    const auto s = read(full);
    EXPECT_EQ(dumpCompact(s.toJson()), full);
    EXPECT_EQ(toScript("daily-report", s.toJson()), s);
}

TEST(ScriptManifest, InputSchemaListsEachParameterAndTheRequiredOnes) {
    const auto s = read(R"({"params": [{"name": "q", "required": true}, {"name": "tags", "type": "string[]"},
                                       {"name": "q", "type": "number", "description": "Count"}]})");
    // Both entries named q share one property: the later type and description win, in the earlier
    // one's place, and q stays required because the first entry said so. The tags entry has no
    // description, so its name stands in.
    EXPECT_EQ(dumpCompact(scriptInputSchema(s)),
              R"({"type":"object","properties":{"q":{"type":"number","description":"Count"},)"
              R"("tags":{"type":"array","items":{"type":"string"},"description":"tags"}},"required":["q"]})");
}

TEST(ScriptManifest, DescriptionAsATool) {
    const std::string verdictLine =
        "The first line of the reply is the verdict — OK, HALTED, BLOCKED or FAILED — and is the only thing to judge "
        "the run by. Full detail is in the files it names.";
    // The plugin's value, gmail, is shown and not its key MAIL.
    EXPECT_EQ(describe(read(R"({"description": "Sends the report.", "plugins": {"MAIL": "gmail"}})")),
              "Sends the report.\n\nWorks through the board's gmail plugin.\nA program kept on the board. It only "
              "reads.\n" + verdictLine);
    // Without a description the name opens the text. Two plugins are joined in manifest order and
    // switch the wording to the plural.
    EXPECT_EQ(describe(read(R"({"name": "Tidy", "writes": true, "plugins": {"DB": "pg", "MAIL": "gmail"},
                                "params": [{"name": "dry_run", "type": "boolean"}]})")),
              "Tidy\n\nWorks through the board's pg, gmail plugins.\nA program kept on the board. It changes data "
              "outside the board when it runs.\nPass dry_run: true to see what it would do without changing "
              "anything.\n" + verdictLine);
    EXPECT_EQ(describe(read("{}")), "daily-report\n\nA program kept on the board. It only reads.\n" + verdictLine);
}

}  // namespace script_manifest_test
}  // namespace velka
