/*
 * Checks how recorded text is filled from values, how conditions are judged, and how a step tree
 * is walked. The tests of filling, of names left unfilled and of lookup share one fixed set of
 * values, so a value changed there can alter expectations in several of them. The condition tests
 * feed JSON conditions, values and an optional row to the checker and compare the whole sentence
 * it returns, or nothing when all of them hold. The last test compares the steps left live with
 * the full walk of the same recording.
 */
#include "formats/recording_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velka {
namespace recording_placeholders_test {

// Parsed once, on the first call, and shared as a constant, so no test can alter what another one
// sees. The entry "loop" holds placeholder text itself, which shows whether filled text is scanned
// a second time.
const Json& runValues() {
    static const Json values = parseJson(R"({
        "name": "Ann",
        "items": [{"title": "A"}, {"title": "B"}, {"title": "C"}],
        "nothing": null,
        "two": 2.0,
        "half": 2.5,
        "mixed": [1, null, "x"],
        "nested": [[1, 2], [3, [4]]],
        "map": {"a": 1, "b": {"c": "deep"}},
        "yes": true,
        "no": false,
        "big": 1e21,
        "wide": 1e20,
        "tiny": 1e-7,
        "small": 0.000001,
        "sum": 0.30000000000000004,
        "neg": -0.5,
        "negWhole": -3.0,
        "whole": 42,
        "loop": "{{loop}}",
        "empty": [],
        "one": ["only"]
    })");
    return values;
}

// A name without a value keeps its placeholder exactly as written, inner spaces included, so "{{
// who  }}" comes back with both its double spaces. Spaces, tabs and line breaks around a known
// name vanish with the braces.
TEST(Placeholders, FillLooksUpAndRendersEachName) {
    struct FillCase {
        const char* text;
        const char* filled;
    };
    // List positions are read as numbers: "0x1" and "01" both mean position 1, which holds title
    // "B", while -1, 3 and an empty part find nothing in the three items. "length" works on lists,
    // not on text or maps. Numbers follow JavaScript's way of writing them: 1e20 is written out,
    // 1e21 turns into "1e+21", and 2.0 loses its fraction. Lists are joined with commas at any
    // nesting, a null inside leaves a gap ("1,,x"), yet a null on its own reads "null". In "{{{
    // name }}}" the outermost braces are plain text.
    const FillCase cases[] = {
        {"Hi {{ name }}", "Hi Ann"},
        {"Hi {{name}}", "Hi Ann"},
        {"Hi {{\tname\n}}!", "Hi Ann!"},
        {"Hi {{ who }}", "Hi {{ who }}"},
        {"Hi {{  who  }} and {{name}}", "Hi {{  who  }} and Ann"},
        {"{{ items.length }}", "3"},
        {"{{ items.0.title }}", "A"},
        {"{{ items.3 }}", "{{ items.3 }}"},
        {"{{ items.x }}", "{{ items.x }}"},
        {"{{ items.0x1.title }}", "B"},
        {"{{ items.0x1 }}", "[object Object]"},
        {"{{ items.01.title }}", "B"},
        {"{{ items.-1 }}", "{{ items.-1 }}"},
        {"{{ items.99999999999999999999999 }}", "{{ items.99999999999999999999999 }}"},
        {"{{ items..title }}", "{{ items..title }}"},
        {"{{ items.length.x }}", "{{ items.length.x }}"},
        {"{{ name.length }}", "{{ name.length }}"},
        {"{{ empty.length }}", "0"},
        {"{{ empty }}", ""},
        {"{{ one }}", "only"},
        {"{{ nothing }}", "null"},
        {"{{ nothing.x }}", "{{ nothing.x }}"},
        {"{{ two }}", "2"},
        {"{{ half }}", "2.5"},
        {"{{ mixed }}", "1,,x"},
        {"{{ nested }}", "1,2,3,4"},
        {"{{ map }}", "[object Object]"},
        {"{{ map.b.c }}", "deep"},
        {"{{ map.length }}", "{{ map.length }}"},
        {"{{ yes }}/{{ no }}", "true/false"},
        {"{{ big }}", "1e+21"},
        {"{{ wide }}", "100000000000000000000"},
        {"{{ tiny }}", "1e-7"},
        {"{{ small }}", "0.000001"},
        {"{{ sum }}", "0.30000000000000004"},
        {"{{ neg }}", "-0.5"},
        {"{{ negWhole }}", "-3"},
        {"{{ whole }}", "42"},
        {"{{loop}}-{{name}}", "{{loop}}-Ann"},
        {"{{ na-me }} { name } {{ name } {{na me}}", "{{ na-me }} { name } {{ name } {{na me}}"},
        {"{{{ name }}}", "{Ann}"},
        {"", ""},
    };
    // The source text is added to the message because a failure would otherwise show just the two
    // results.
    for (const auto& c : cases) EXPECT_EQ(fill(c.text, runValues()), c.filled) << c.text;
}

// The result keeps the order of the text and its repeats, so a caller that wants distinct names
// has to remove duplicates itself.
TEST(Placeholders, MissingNamesListsEachUnfilledNameAsOftenAsItOccurs) {
    using Names = std::vector<std::string>;
    // Differences in spacing do not matter: both spellings yield the bare name "x".
    EXPECT_EQ(missingNames("{{x}} and {{ x }}", runValues()), (Names{"x", "x"}));
    // A null is a value, so "nothing" is not missing although it is null.
    EXPECT_EQ(missingNames("{{ nothing }} {{ name }}", runValues()), Names{});
    // The whole dotted path is reported, not the part at which the lookup stopped.
    EXPECT_EQ(missingNames("{{ a.b }} {{name}} {{ items.3 }}", runValues()), (Names{"a.b", "items.3"}));
    // Inner spaces keep this from being a placeholder at all, so there is no name to miss.
    EXPECT_EQ(missingNames("{{ not a name }}", runValues()), Names{});
}

// The optional result has two layers: empty means the path leads nowhere, while one that holds a
// JSON null means the path was found. Filling depends on this difference, since one case keeps the
// placeholder and the other writes "null".
TEST(Placeholders, LookupTellsNoValueFromNull) {
    EXPECT_EQ(detail::_lookup(runValues(), "nothing"), Json());
    EXPECT_EQ(detail::_lookup(runValues(), "absent"), std::nullopt);
    EXPECT_EQ(detail::_lookup(runValues(), "items.length"), Json(3));
    // The root may be a list too, in which case the first part of the path is already a position.
    EXPECT_EQ(detail::_lookup(Json::array({1}), "0"), Json(1));
    // Text is not indexed by character, so a position inside it finds nothing.
    EXPECT_EQ(detail::_lookup(Json("text"), "0"), std::nullopt);
}

// One row of the condition table. Conditions, values and row stay JSON text so that the reader of
// conditions is exercised along with the check.
struct ConditionCase {
    const char* conditions;  // the JSON list of conditions
    const char* values;
    const char* row;  // JSON, or nullptr for no row
    const char* message;  // nullptr when every condition holds
};

// Returns the sentence of the first condition that does not hold, or nothing. The row stays an
// empty optional when the case gives none, which is different from passing a JSON null.
std::optional<std::string> failed(const ConditionCase& c) {
    std::vector<Condition> conditions;
    for (const auto& j : parseJson(c.conditions)) conditions.push_back(Condition::fromJson(j));
    std::optional<Json> row;
    if (c.row) row = parseJson(c.row);
    return failedCondition(conditions, parseJson(c.values), row);
}

// The sentence names the value by its placeholder without braces and quotes what was seen after
// filling. A value that is missing, null, blank or the word "undefined" is described as "nothing".
TEST(Conditions, EachKindHoldsOrFailsWithItsSentence) {
    // A condition without "is" means present, and "row.id" is looked up in the row alone: a "row"
    // entry among the values does not help. Off words ignore case and outer blanks, so "OFF" and
    // "off\n" are off, but "0.0", "Sold" and "offline" are not. Searches ignore case, even for
    // "ÄB", and an empty "to" counts as not contained. A pattern that cannot be compiled matches
    // nothing, which fails "matches" and satisfies "not_matches". The dot does not match a line
    // break.
    const ConditionCase cases[] = {
        {R"([{"value":"{{ row.id }}","is":"present"}])", "{}", R"({"name":"a"})",
         "row.id needed to be there — it was nothing"},
        {R"([{"value":"{{ row.id }}","is":"present"}])", "{}", R"({"id":"7"})", nullptr},
        {R"([{"value":"{{ row.id }}"}])", R"({"row":{"id":"1"}})", nullptr, "row.id needed to be there — it was nothing"},
        {R"([{"value":"{{ v }}","is":"absent"}])", R"({"v":"x"})", nullptr, "v needed not to be there — it was \"x\""},
        {R"([{"value":"{{ v }}","is":"absent"}])", "{}", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"falsy"}])", R"({"v":"OFF"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"falsy"}])", R"({"v":"No"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"falsy"}])", R"({"v":0})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"falsy"}])", R"({"v":false})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"falsy"}])", "{}", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"falsy"}])", R"({"v":"0.0"})", nullptr, "v needed to be off — it was \"0.0\""},
        {R"([{"value":"{{ v }}","is":"falsy"}])", R"({"v":"Sold"})", nullptr, "v needed to be off — it was \"Sold\""},
        {R"([{"value":"{{ v }}","is":"falsy"}])", R"({"v":"off\n"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"truthy"}])", R"({"v":"off"})", nullptr, "v needed to be on — it was \"off\""},
        {R"([{"value":"{{ v }}","is":"truthy"}])", R"({"v":"offline"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"truthy"}])", "{}", nullptr, "v needed to be on — it was nothing"},
        {R"([{"value":"{{ v }}","is":"present"}])", R"({"v":null})", nullptr, "v needed to be there — it was nothing"},
        {R"([{"value":"{{ v }}","is":"present"}])", R"({"v":"undefined"})", nullptr, "v needed to be there — it was nothing"},
        {R"([{"value":"{{ v }}","is":"present"}])", R"({"v":"   "})", nullptr, "v needed to be there — it was nothing"},
        {R"([{"value":"{{ v }}","is":"present"}])", R"({"v":" a "})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"contains"}])", R"({"v":"abc"})", nullptr, "v needed to contain \"\" — it was \"abc\""},
        {R"([{"value":"{{ v }}","is":"contains","to":""}])", R"({"v":"abc"})", nullptr,
         "v needed to contain \"\" — it was \"abc\""},
        {R"([{"value":"{{ v }}","is":"contains","to":"B"}])", R"({"v":"abc"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"contains","to":"ÄB"}])", R"({"v":"xäbx"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"contains","to":"{{ want }}"}])", R"({"v":"xabcx","want":"abc"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"contains","to":"z"}])", "{}", nullptr, "v needed to contain \"z\" — it was nothing"},
        {R"([{"value":"{{ v }}","is":"matches","to":"("}])", R"({"v":"abc"})", nullptr,
         "v needed to match \"(\" — it was \"abc\""},
        {R"([{"value":"{{ v }}","is":"not_matches","to":"("}])", R"({"v":"abc"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"matches","to":"^a.c$"}])", R"({"v":"ABC"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"matches","to":"a.c"}])", R"({"v":"a\nc"})", nullptr,
         "v needed to match \"a.c\" — it was \"a\nc\""},
        {R"([{"value":"{{ v }}","is":"matches","to":"^\\d+$"}])", R"({"v":"12"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"matches","to":"x"}])", "{}", nullptr, "v needed to match \"x\" — it was nothing"},
        {R"([{"value":"{{ v }}","is":"not_matches","to":"b"}])", R"({"v":"abc"})", nullptr,
         "v needed not to match \"b\" — it was \"abc\""},
        {R"([{"value":"{{ v }}","is":"not_matches","to":"b"}])", "{}", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"matches","to":"{{ p }}"}])", R"({"v":"abc","p":"B"})", nullptr, nullptr},
        {R"([{"value":"{{ v }}","is":"matches","to":"{{ p }}"}])", R"({"v":"abc"})", nullptr,
         "v needed to match \"{{ p }}\" — it was \"abc\""},
        // A one-element list in the row is tested as its element.
        {R"([{"value":"{{ row.price }}","is":"matches","to":"^12$"}])", "{}", R"({"price":["12"]})", nullptr},
        {R"([{"value":"{{ row.tags }}","is":"matches","to":"^a,b$"}])", "{}", R"({"tags":[["a"],"b"]})", nullptr},
        {R"([{"value":"{{ row.id }}-{{x}} and {{ not a name }}","is":"absent"}])", R"({"x":"1"})", R"({"id":"7"})",
         "row.id-x and {{ not a name }} needed not to be there — it was \"7-1 and {{ not a name }}\""},
        // The first failing condition is the one reported.
        {R"([{"value":"{{a}}"},{"value":"{{b}}","is":"absent"},{"value":"{{c}}"}])", R"({"a":1,"b":2})", nullptr,
         "b needed not to be there — it was \"2\""},
        {R"([])", "{}", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto got = failed(c);
        if (c.message) EXPECT_EQ(got, std::string(c.message)) << c.conditions << " " << c.values;
        else EXPECT_EQ(got, std::nullopt) << c.conditions << " " << c.values;
    }
    // No list of conditions at all holds just as an empty list does.
    EXPECT_EQ(failedCondition(std::nullopt, Json::object(), std::nullopt), std::nullopt);
}

TEST(Conditions, ALongSeenValueIsCutToEightyUnits) {
    // The kind absent fails for any visible value, so the sentence has to quote the value and the
    // cut can be seen.
    const std::vector<Condition> absent{Condition{"{{ v }}", ConditionKind::absent, std::nullopt}};
    const std::string hundred(100, 'a');
    EXPECT_EQ(failedCondition(absent, Json{{"v", hundred}}, std::nullopt),
              "v needed not to be there — it was \"" + std::string(80, 'a') + "…\"");
    EXPECT_EQ(failedCondition(absent, Json{{"v", std::string(80, 'b')}}, std::nullopt),
              "v needed not to be there — it was \"" + std::string(80, 'b') + "\"");
    // A character outside the basic plane counts two units and is never split.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // The 79 letters and the emoji make 81 units. Keeping half of the emoji would give broken
    // text, so the cut falls back to 79.
    EXPECT_EQ(failedCondition(absent, Json{{"v", std::string(79, 'c') + emoji + "dd"}}, std::nullopt),
              "v needed not to be there — it was \"" + std::string(79, 'c') + "…\"");
}

TEST(Conditions, PatternsFromTheFileCannotHangTheRun) {
    // Catastrophic backtracking runs out of its time limit and counts as no match.
    const std::string text = std::string(40, 'a') + "!";
    // The closing "!" rules out a match, and the nested repeats let a backtracking engine try a
    // huge number of ways to divide the 40 letters before it gives up.
    const std::vector<Condition> matches{Condition{"{{ v }}", ConditionKind::matches, "^(a+)+$"}};
    const std::vector<Condition> notMatches{Condition{"{{ v }}", ConditionKind::notMatches, "^(a+)+$"}};
    EXPECT_NE(failedCondition(matches, Json{{"v", text}}, std::nullopt), std::nullopt);
    EXPECT_EQ(failedCondition(notMatches, Json{{"v", text}}, std::nullopt), std::nullopt);
    // Only the first 100,000 units of page text are searched.
    const std::string huge = std::string(100000, 'x') + "needle";
    // In the first text the word starts at offset 100,000, just past the searched part. Dropping
    // ten letters moves it to offsets 99,990 to 99,995, where it is found.
    const std::vector<Condition> needle{Condition{"{{ v }}", ConditionKind::matches, "needle"}};
    EXPECT_NE(failedCondition(needle, Json{{"v", huge}}, std::nullopt), std::nullopt);
    EXPECT_EQ(failedCondition(needle, Json{{"v", huge.substr(10)}}, std::nullopt), std::nullopt);
}

// Collects the ids of one level only. Nested steps have to be passed in separately, as is done
// below for the children of "d".
std::vector<std::string> ids(const std::vector<Step>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.id);
    return out;
}

// Live steps keep their tree shape, and a block that is off takes its children with it even if
// they are not marked themselves. The walk flattens the tree instead, parent before children, and
// ignores the marks.
TEST(StepWalks, SwitchedOffBlocksDropWholeFromTheLiveStepsButNotFromTheWalk) {
    const auto recording = Recording::fromJson(parseJson(R"({"steps":[
        {"id":"a"},
        {"id":"r","action":"repeat","disabled":true,"steps":[{"id":"b"},{"id":"c","steps":[{"id":"c1"}]}]},
        {"id":"d","action":"repeat","disabled":false,"steps":[{"id":"e","disabled":true},{"id":"f"}]},
        {"id":"g","disabled":true}
    ]})"));
    const auto live = liveSteps(recording.steps);
    EXPECT_EQ(ids(live), (std::vector<std::string>{"a", "d"}));
    // Has to stop the test on failure, because the next line dereferences the optional list.
    ASSERT_TRUE(live[1].steps);
    EXPECT_EQ(ids(*live[1].steps), (std::vector<std::string>{"f"}));
    EXPECT_EQ(live[1].disabled, false);
    // "c1" comes directly after "c" and before "d": a subtree is finished before the next sibling
    // starts.
    EXPECT_EQ(ids(walkSteps(recording.steps)),
              (std::vector<std::string>{"a", "r", "b", "c", "c1", "d", "e", "f", "g"}));
    EXPECT_TRUE(walkSteps({}).empty());
}

}  // namespace recording_placeholders_test
}  // namespace velka
