/*
 * Reads recordings and their parts from JSON and writes them back, comparing the compact text so
 * that defaults, dropped keys and key order are checked together. Two kinds of field run through
 * these tests: lenient ones, where a bad value becomes a default or disappears, and strict ones,
 * where a wrong type throws TypeError. Other tests cover copyWith, whose arguments tell "not
 * given" from "none", the limit on nested steps, and the time stamps of a new recording.
 */
#include "formats/recording_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace velka {
namespace recording_format_test {

// Goes from text to T and back to text. Since the result is compared as text, a key written in
// another place or a number written in another form fails the case.
template <typename T>
std::string rewritten(std::string_view in) {
    return dumpCompact(T::fromJson(parseJson(in)).toJson());
}

struct Case {
    const char* in;
    const char* out;
};

TEST(RecordingTarget, ReadsAndWritesBack) {
    // `matched` accepts numbers and numeric texts: surrounding spaces are ignored, hex is read,
    // and 2.5 rounds to 3. NaN, Infinity, a boolean or "0x" without digits become 0, and a number
    // too large stops at the largest 64-bit integer. An unknown `kind` becomes css.
    const Case cases[] = {
        {R"({})", R"({"kind":"css","value":"","matched":0})"},
        {R"({"kind":"button","value":"a"})", R"({"kind":"css","value":"a","matched":0})"},
        {R"({"kind":"testid","value":"x","matched":"3"})", R"({"kind":"testid","value":"x","matched":3})"},
        {R"({"kind":"xpath","value":"//a","matched":2.5})", R"({"kind":"xpath","value":"//a","matched":3})"},
        {R"({"kind":"role","matched":"0x10"})", R"({"kind":"role","value":"","matched":16})"},
        {R"({"kind":"id","matched":" -7 "})", R"({"kind":"id","value":"","matched":-7})"},
        {R"({"kind":"name","matched":"NaN"})", R"({"kind":"name","value":"","matched":0})"},
        {R"({"kind":"text","matched":"Infinity"})", R"({"kind":"text","value":"","matched":0})"},
        {R"({"kind":"css","matched":true})", R"({"kind":"css","value":"","matched":0})"},
        {R"({"kind":"css","matched":"1e3"})", R"({"kind":"css","value":"","matched":1000})"},
        {R"({"kind":"css","matched":99999999999999999999})",
         R"({"kind":"css","value":"","matched":9223372036854775807})"},
        {R"({"kind":"css","matched":"-0x10"})", R"({"kind":"css","value":"","matched":-16})"},
        {R"({"kind":"css","matched":"0x"})", R"({"kind":"css","value":"","matched":0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten<Target>(c.in), c.out) << c.in;
    // `value` is strict where `matched` is lenient: a number here is an error, not a text to
    // convert.
    EXPECT_THROW(Target::fromJson(parseJson(R"({"value":1})")), TypeError);
}

TEST(RecordingValueSource, ReadsAndWritesBack) {
    // An empty `param` is present and is written back, while an absent one is not. `value` is
    // always written, as "" when it is missing or null, and the keys come out in a fixed order
    // whatever order they came in.
    const Case cases[] = {
        {R"({})", R"({"value":""})"},
        {R"({"value":"v","param":"","secret":"s"})", R"({"value":"v","param":"","secret":"s"})"},
        {R"({"secret":"k","param":"p","value":null})", R"({"value":"","param":"p","secret":"k"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten<ValueSource>(c.in), c.out) << c.in;
    EXPECT_THROW(ValueSource::fromJson(parseJson(R"({"value":3})")), TypeError);
    EXPECT_THROW(ValueSource::fromJson(parseJson(R"({"param":false})")), TypeError);
}

TEST(RecordingValueSource, CopyReplacesOnlyTheParam) {
    const ValueSource source{"v", "p", "s"};
    // The argument has three states: a text replaces the param, none removes it, and {} stands for
    // "not given" and keeps it.
    EXPECT_EQ(source.copyWith("q"), (ValueSource{"v", "q", "s"}));
    EXPECT_EQ(source.copyWith(none), (ValueSource{"v", std::nullopt, "s"}));
    EXPECT_EQ(source.copyWith({}), source);
}

TEST(RecordingRegion, NumbersKeepTheirWholeOrFractionalForm) {
    // A number remembers whether it was whole or fractional, so 4.0 is written as 4.0 and 4 as 4.
    // A text is read in the same way: "7" becomes the whole number 7, but "1e3" becomes the
    // fractional 1000.0, unlike in Target, where `matched` is always whole.
    const Case cases[] = {
        {R"({})", R"({"x":0,"y":0,"width":0,"height":0})"},
        {R"({"x":"12.5","y":3,"width":4.0,"height":"7"})", R"({"x":12.5,"y":3,"width":4.0,"height":7})"},
        {R"({"x":"Infinity","y":"NaN","width":[],"height":"1e3"})", R"({"x":0,"y":0,"width":0,"height":1000.0})"},
        {R"({"x":-0.25,"y":"0x1F","width":"  8 ","height":true})", R"({"x":-0.25,"y":31,"width":8,"height":0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten<Region>(c.in), c.out) << c.in;
}

TEST(RecordingExtractRead, ReadsOneTextIntoAKindAndAttribute) {
    // The input is Json and not a text, so that a number and null can be tried as well.
    struct ReadCase {
        Json in;
        ExtractRead read;
        const char* out;
    };
    // Everything after the first colon is the attribute name, even if it is empty or holds another
    // colon: attr:data-x:y names data-x:y. Without the colon, "attr" is not recognised and falls
    // back to text, as do other spellings such as "TEXT" and values that are no text.
    const ReadCase cases[] = {
        {"attr:href", {ExtractReadKind::attr, "href"}, "attr:href"},
        {"attr:", {ExtractReadKind::attr, ""}, "attr:"},
        {"attr:data-x:y", {ExtractReadKind::attr, "data-x:y"}, "attr:data-x:y"},
        {"html", {ExtractReadKind::html, std::nullopt}, "html"},
        {"value", {ExtractReadKind::value, std::nullopt}, "value"},
        {"input", {ExtractReadKind::input, std::nullopt}, "input"},
        {"text", {ExtractReadKind::text, std::nullopt}, "text"},
        {"TEXT", {ExtractReadKind::text, std::nullopt}, "text"},
        {"attr", {ExtractReadKind::text, std::nullopt}, "text"},
        {5, {ExtractReadKind::text, std::nullopt}, "text"},
        {nullptr, {ExtractReadKind::text, std::nullopt}, "text"},
    };
    for (const auto& c : cases) {
        const auto read = ExtractRead::parse(c.in);
        EXPECT_EQ(read, c.read) << c.in;
        EXPECT_EQ(read.toJson(), c.out) << c.in;
        EXPECT_EQ(read.toString(), c.out) << c.in;
    }
    // An empty attribute name and no attribute name are different reads.
    EXPECT_NE((ExtractRead{ExtractReadKind::attr, ""}), (ExtractRead{ExtractReadKind::attr, std::nullopt}));
    // Equal reads must have equal hashes, or the set below could keep both copies of attr:a.
    EXPECT_EQ(std::hash<ExtractRead>()(ExtractRead::parse("attr:href")),
              std::hash<ExtractRead>()(ExtractRead{ExtractReadKind::attr, "href"}));
    std::unordered_set<ExtractRead> reads{ExtractRead::parse("attr:a"), ExtractRead::parse("attr:a"),
                                          ExtractRead::parse("html")};
    EXPECT_EQ(reads.size(), 2u);
}

TEST(RecordingExtractField, ReadsAndWritesBack) {
    // Holds the keys in the order they are written, so that the same text can serve as both input
    // and expected output.
    const char* full =
        R"({"name":"price","targets":[{"kind":"css","value":".p","matched":1}],"path":"a.b","read":"attr:href",)"
        R"("value":"{{x}}","shape":"s","handles":["h"],"wide":[],"paths":["p1","p2"],"sample":"12",)"
        R"("many":false,"says":"\\d+","nth":2})";
    // `nth` rounds halves away from zero, 2.5 to 3 and -2.5 to -3, and is left out when it is not
    // a finite number. `targets` is dropped when it is not a list; inside a list, entries that are
    // not objects are skipped and the others kept.
    const Case cases[] = {
        {R"({})", R"({"name":"","read":"text"})"},
        {full, full},
        {R"({"name":"n","nth":2.5})", R"({"name":"n","read":"text","nth":3})"},
        {R"({"name":"n","nth":-2.5})", R"({"name":"n","read":"text","nth":-3})"},
        {R"({"name":"n","nth":"NaN"})", R"({"name":"n","read":"text"})"},
        {R"({"name":"n","targets":{"kind":"css"}})", R"({"name":"n","read":"text"})"},
        {R"({"name":"n","targets":[1,{"kind":"id","value":"a"},"x"]})",
         R"({"name":"n","targets":[{"kind":"id","value":"a","matched":0}],"read":"text"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten<ExtractField>(c.in), c.out) << c.in;
    // One wrong element is enough to fail a strict list: `wide` holds a valid text and then a
    // number, and the whole read throws.
    for (const char* bad : {R"({"handles":"h"})", R"({"wide":["a",1]})", R"({"many":"yes"})", R"({"says":1})",
                            R"({"name":[]})", R"({"path":{}})", R"({"sample":2})", R"({"shape":true})"})
        EXPECT_THROW(ExtractField::fromJson(parseJson(bad)), TypeError) << bad;
}

TEST(RecordingExtractField, CopyReplacesNameAndTargetsOnly) {
    const auto field = ExtractField::fromJson(parseJson(
        R"({"name":"a","targets":[{"kind":"id","value":"x"}],"sample":"s","nth":1})"));
    const auto renamed = field.copyWith("b");
    EXPECT_EQ(renamed.name, "b");
    EXPECT_EQ(renamed.targets, field.targets);
    EXPECT_EQ(renamed.sample, "s");
    // For the name, std::nullopt means "keep". For the targets, none means "clear", and an empty
    // list is a value of its own that is stored as an empty list.
    EXPECT_EQ(field.copyWith(std::nullopt).name, "a");
    EXPECT_EQ(field.copyWith(std::nullopt, none).targets, std::nullopt);
    EXPECT_EQ(field.copyWith(std::nullopt, std::vector<Target>{}).targets, std::vector<Target>{});
    EXPECT_EQ(field.copyWith(std::nullopt, none).nth, 1);
}

TEST(RecordingStep, ReadsAndWritesBack) {
    // An unknown `action` becomes wait_for_human, so "waitFor" does not turn into wait_for: only
    // the spelling used in the file counts. For `lineBreaks` and `scroll`, null means absent, but
    // an unknown value still counts as given and becomes the default, enter or by. An unknown
    // `over` kind drops the whole object, while an unknown `from` kind becomes dom and keeps its
    // other keys. `delayMs` is always written, and `continueIf` comes after it.
    const Case cases[] = {
        {R"({})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"action":"waitFor"})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"action":"wait_for"})", R"({"id":"","action":"wait_for","label":"","delayMs":0})"},
        {R"({"action":7})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"lineBreaks":"shiftEnter"})",
         R"({"id":"","action":"wait_for_human","label":"","lineBreaks":"enter","delayMs":0})"},
        {R"({"lineBreaks":"shift-enter"})",
         R"({"id":"","action":"wait_for_human","label":"","lineBreaks":"shift-enter","delayMs":0})"},
        {R"({"lineBreaks":3})", R"({"id":"","action":"wait_for_human","label":"","lineBreaks":"enter","delayMs":0})"},
        {R"({"lineBreaks":null})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"scroll":"up"})", R"({"id":"","action":"wait_for_human","label":"","scroll":"by","delayMs":0})"},
        {R"({"scroll":"bottom"})", R"({"id":"","action":"wait_for_human","label":"","scroll":"bottom","delayMs":0})"},
        {R"({"scroll":null})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"scrollBy":"240"})", R"({"id":"","action":"wait_for_human","label":"","scrollBy":240,"delayMs":0})"},
        {R"({"scrollBy":-12.5})", R"({"id":"","action":"wait_for_human","label":"","scrollBy":-12.5,"delayMs":0})"},
        {R"({"delayMs":"1500.4"})", R"({"id":"","action":"wait_for_human","label":"","delayMs":1500})"},
        {R"({"delayMs":"soon"})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"optional":false})", R"({"id":"","action":"wait_for_human","label":"","optional":false,"delayMs":0})"},
        {R"({"steps":[1,{"action":"click"},"x"]})",
         R"({"id":"","action":"wait_for_human","label":"","steps":[{"id":"","action":"click","label":"","delayMs":0}],"delayMs":0})"},
        {R"({"steps":{"action":"click"}})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"targets":{"kind":"css","value":"a"}})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"continueIf":[]})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0,"continueIf":[]})"},
        {R"({"text":[],"url_to":"x","region":[],"from":"dom","over":3})",
         R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"over":{"kind":"rows"}})", R"({"id":"","action":"wait_for_human","label":"","delayMs":0})"},
        {R"({"over":{"kind":"elements"}})",
         R"({"id":"","action":"wait_for_human","label":"","over":{"kind":"elements","targets":[]},"delayMs":0})"},
        {R"({"over":{"limitParam":"n","kind":"input","limit":"5","param":"rows"}})",
         R"({"id":"","action":"wait_for_human","label":"","over":{"kind":"input","param":"rows","limit":5,"limitParam":"n"},"delayMs":0})"},
        {R"({"over":{"while":[{"kind":"css","value":".next"}],"kind":"count","limit":2}})",
         R"({"id":"","action":"wait_for_human","label":"","over":{"kind":"count","limit":2,"while":[{"kind":"css","value":".next","matched":0}]},"delayMs":0})"},
        {R"({"from":{}})", R"({"id":"","action":"wait_for_human","label":"","from":{"kind":"dom"},"delayMs":0})"},
        {R"({"from":{"kind":"NETWORK","itemTargets":[{}]}})",
         R"({"id":"","action":"wait_for_human","label":"","from":{"kind":"dom","itemTargets":[{"kind":"css","value":"","matched":0}]},"delayMs":0})"},
        {R"({"from":{"path":"d.items","kind":"network"}})",
         R"({"id":"","action":"wait_for_human","label":"","from":{"kind":"network","urlContains":"","path":"d.items"},"delayMs":0})"},
        {R"({"continueIf":[{"value":"{{x}}","is":"notMatches","to":"a"},{"is":"not_matches"},{"is":"contains"},3]})",
         R"({"id":"","action":"wait_for_human","label":"","delayMs":0,"continueIf":[{"value":"{{x}}","is":"present","to":"a"},{"value":"","is":"not_matches"},{"value":"","is":"contains"}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten<Step>(c.in), c.out) << c.in;
}

TEST(RecordingStep, EveryKeyWritesBackInItsPlace) {
    // The order of the keys in this text is the order in which a step writes them. A new key needs
    // its place here too, otherwise its position goes unchecked.
    const char* full =
        R"({"id":"s1","action":"repeat","label":"Each row","url":"https://a.example/","screenshot":"shots/1.png",)"
        R"("targets":[{"kind":"role","value":"button \"Go\"","matched":1}],"text":{"value":"hi","param":"q"},)"
        R"("url_to":{"value":"https://b.example/{{ q }}"},"choice":{"value":"Blue","secret":"pick"},"key":"Enter",)"
        R"("checked":true,"files":{"value":"a.pdf"},"optional":false,"lineBreaks":"shift-enter","scroll":"element",)"
        R"("scrollBy":120.5,"ms":3000,"prompt":"Sign in, please","from":{"kind":"network","urlContains":"/api","path":"data"},)"
        R"("fields":[{"name":"title","read":"text"}],"keep":"only new ones","within":[{"kind":"css","value":"main","matched":1}],)"
        R"("into":"rows","file":{"value":"in.csv"},"fromRecording":"r2","pick":"data.rows","urls":{"value":"{{ links }}"},)"
        R"("region":{"x":1,"y":2.5,"width":300,"height":200},"saveTo":{"value":"out.json"},)"
        R"("over":{"kind":"input","param":"rows","limit":10},"as":"row","rowName":"id","skipWhen":{"value":"done/{{ row.id }}"},)"
        R"("saveEach":{"value":"each/{{ row.id }}.json"},)"
        R"("steps":[{"id":"s2","action":"click","label":"","targets":[{"kind":"text","value":"Open","matched":2}],"delayMs":250}],)"
        R"("delayMs":1200,"delayVarianceMs":300,"onItem":true,"disabled":false,)"
        R"("continueIf":[{"value":"{{ row.price }}","is":"matches","to":"^\\d+$"}]})";
    EXPECT_EQ(rewritten<Step>(full), full);
}

TEST(RecordingStep, StrictFieldsOfTheWrongTypeFailTheRead) {
    // Several of these errors sit inside nested parts, such as a field, a condition, a target or
    // an inner step. Each of them fails the read of the whole outer step instead of dropping just
    // that part.
    for (const char* bad : {R"({"checked":"yes"})", R"({"id":1})", R"({"label":true})", R"({"url":[]})",
                            R"({"key":3})", R"({"optional":"false"})", R"({"text":{"value":3}})",
                            R"({"fields":[{"many":1}]})", R"({"continueIf":[{"to":5}]})",
                            R"({"over":{"kind":"input","param":2}})", R"({"from":{"kind":"network","urlContains":1}})",
                            R"({"steps":[{"disabled":"true"}]})", R"({"targets":[{"value":false}]})",
                            R"({"disabled":0})", R"({"onItem":"no"})"})
        EXPECT_THROW(Step::fromJson(parseJson(bad)), TypeError) << bad;
}

TEST(RecordingStep, CopyReplacesNamedFieldsAndKeepsTheRest) {
    const auto step = Step::fromJson(parseJson(
        R"({"id":"s","action":"repeat","label":"old","key":"Tab","disabled":true,"delayMs":5,)"
        R"("over":{"kind":"count"},"steps":[{"id":"n"}]})"));
    // Fields not named in the braces keep their default state, "not given", and so leave the
    // step's values alone.
    const auto relabelled = step.copyWith({.label = "new"});
    EXPECT_EQ(relabelled.label, "new");
    // Setting the label back must give a step equal to the first one, which shows in one
    // comparison that the copy changed nothing else.
    EXPECT_EQ(relabelled.copyWith({.label = "old"}), step);
    EXPECT_EQ(relabelled.disabled, true);
    EXPECT_EQ(relabelled.steps, step.steps);

    // none clears an optional field. In the JSON below, `key` and `steps` are then missing
    // altogether and are not written as null or as an empty list.
    const auto flat = step.copyWith({.key = none, .steps = none});
    EXPECT_EQ(flat.key, std::nullopt);
    EXPECT_EQ(dumpCompact(flat.toJson()),
              R"({"id":"s","action":"repeat","label":"old","over":{"kind":"count"},"delayMs":5,"disabled":true})");
    // Two fields can be set in one copy, including `into`, which the step did not have before.
    EXPECT_EQ(step.copyWith({.delayMs = 9, .into = "rows"}).toJson().value("delayMs", 0), 9);
    EXPECT_EQ(step.copyWith({.into = "rows"}).into, "rows");
}

TEST(RecordingStep, NestingPastTheLimitIsRefusedWithASentence) {
    // Built in memory: the file parser's own depth limit would stop a text this deep first.
    auto deep = [](int levels) {
        // The innermost step is a level itself, so deep(n) is n + 1 levels: deep(31) gives 32, the
        // last depth accepted, and deep(32) gives 33, the first one refused.
        Json step = Json::object();
        for (int i = 0; i < levels; ++i) step = Json{{"action", "repeat"}, {"steps", Json::array({step})}};
        return step;
    };
    EXPECT_NO_THROW(Step::fromJson(deep(31)));  // 32 levels with the innermost step
    EXPECT_THROW(Step::fromJson(deep(32)), StepsTooDeep);
    // The recording does not count as a level. The limit falls at the same depth whether the steps
    // are read through a recording or alone.
    EXPECT_THROW(Recording::fromJson(Json{{"steps", Json::array({deep(32)})}}), StepsTooDeep);
    EXPECT_NO_THROW(Recording::fromJson(Json{{"steps", Json::array({deep(31)})}}));
    try {
        // The message names the limit, not the depth found, so it reads the same for 500 levels as
        // for 33.
        Step::fromJson(deep(500));
        // Reached only if nothing was thrown; without it the test would pass when the limit is not
        // enforced.
        FAIL();
    } catch (const StepsTooDeep& e) {
        EXPECT_STREQ(e.what(), "The recording's steps are nested more than 32 levels deep.");
    }
}

TEST(RecordingEnums, ParseGivesTheDefaultAndTryParseGivesNone) {
    // The two forms differ just in what they do with an unknown text: parse falls back to a
    // default, and tryParse gives none so that the caller can tell.
    EXPECT_EQ(parseTargetKind("button"), TargetKind::css);
    EXPECT_EQ(tryParseTargetKind("button"), std::nullopt);
    EXPECT_EQ(tryParseTargetKind("testid"), TargetKind::testid);
    // The text in the file is "not_matches"; the enumerator's own name is not accepted. The same
    // goes for stringList, which is written "string[]".
    EXPECT_EQ(parseConditionKind("notMatches"), ConditionKind::present);
    EXPECT_EQ(tryParseConditionKind("not_matches"), ConditionKind::notMatches);
    EXPECT_EQ(tryParseActionKind("wait_for_human"), ActionKind::waitForHuman);
    // A default-constructed Json is null, and it is treated like an unknown text.
    EXPECT_EQ(parseActionKind(Json()), ActionKind::waitForHuman);
    EXPECT_EQ(parseRecordingParamType("stringList"), RecordingParamType::string);
    EXPECT_EQ(tryParseRecordingParamType("string[]"), RecordingParamType::stringList);
    EXPECT_EQ(tryParseRecordingFieldType("integer"), std::nullopt);
    EXPECT_EQ(parseRecordingFieldType("boolean"), RecordingFieldType::boolean);
}

TEST(RecordingFile, EmptyObjectWritesExactlyTheAlwaysWrittenKeys) {
    const auto r = Recording::fromJson(Json::object());
    // A missing version reads as 1, not 0.
    EXPECT_EQ(r.version, 1);
    EXPECT_TRUE(r.params.empty() && r.outputs.empty() && r.steps.empty());
    EXPECT_EQ(dumpCompact(r.toJson()),
              R"({"version":1,"id":"","name":"","description":"","recordedAt":"","updatedAt":"","startUrl":"",)"
              R"("params":[],"outputs":[],"steps":[]})");
}

TEST(RecordingFile, ReadsAndWritesBack) {
    // `head` leaves its closing brace off so that a case can append more keys. Its first 12
    // characters are {"version":1, so head.substr(12) starts at the comma before "id" and lets a
    // case put another version in front.
    const std::string head = R"({"version":1,"id":"","name":"","description":"","recordedAt":"","updatedAt":"","startUrl":"")";
    const std::string lists = R"("params":[],"outputs":[],"steps":[])";
    struct FileCase {
        const char* in;
        std::string out;
    };
    // `version` is lenient: "2" is read as 2, 1.5 rounds to 2, and "two" gives the default 1.
    // `required` is true only for the boolean, so the text "true" gives false. `kept` is dropped
    // when it is not a list, but an empty list is kept and written. A null in place of a list
    // reads as if the key were missing.
    const FileCase cases[] = {
        {R"({"version":"2"})", R"({"version":2)" + head.substr(12) + "," + lists + "}"},
        {R"({"version":1.5})", R"({"version":2)" + head.substr(12) + "," + lists + "}"},
        {R"({"version":"two"})", head + "," + lists + "}"},
        {R"({"params":[3,{"name":"q"}]})",
         head + R"(,"params":[{"name":"q","type":"string","description":"","required":false}],"outputs":[],"steps":[]})"},
        {R"({"kept":"x"})", head + "," + lists + "}"},
        {R"({"kept":[]})", head + "," + lists + R"(,"kept":[]})"},
        {R"({"seed":false})", head + R"(,"seed":false,)" + lists + "}"},
        {R"({"params":[{"name":"a","required":"true","type":"stringList"}]})",
         head + R"(,"params":[{"name":"a","type":"string","description":"","required":false}],"outputs":[],"steps":[]})"},
        {R"({"params":[{"name":"a","required":true,"type":"object[]","fields":[]}]})",
         head + R"(,"params":[{"name":"a","type":"object[]","description":"","required":true,"fields":[]}],"outputs":[],"steps":[]})"},
        {R"({"params":[{"name":"a","fields":[{"name":"f","type":"integer"},"x"]}]})",
         head + R"(,"params":[{"name":"a","type":"string","description":"","required":false,"fields":[{"name":"f","type":"string","description":""}]}],"outputs":[],"steps":[]})"},
        {R"({"params":[{"name":"a","fields":"f"}],"outputs":[{"name":"o"},[]]})",
         head + R"(,"params":[{"name":"a","type":"string","description":"","required":false}],"outputs":[{"name":"o","description":""}],"steps":[]})"},
        {R"({"params":null,"outputs":null,"steps":null,"kept":null,"seed":null})", head + "," + lists + "}"},
        {R"({"kept":[{"into":"rows"},4]})", head + "," + lists + R"(,"kept":[{"into":"rows","fields":[]}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewritten<Recording>(c.in), c.out) << c.in;
}

TEST(RecordingFile, EveryKeyWritesBackInItsPlace) {
    // As with the full step, the input is also the expected output. The optional keys keep fixed
    // places around the required ones: `seed` and `handoff` come before `params`, and the others
    // follow `steps`.
    const char* full =
        R"({"version":1,"id":"r1","name":"Search","description":"Finds things","recordedAt":"2024-05-01T09:30:00.250Z",)"
        R"("updatedAt":"2024-05-02T10:00:00.000Z","startUrl":"https://shop.example/","seed":true,"handoff":"free text",)"
        R"("params":[{"name":"q","type":"string","description":"What to look for","required":true,"example":"lamp"},)"
        R"({"name":"items","type":"object[]","description":"","required":false,"fields":[{"name":"sku","type":"number","description":"Id"}]}],)"
        R"("outputs":[{"name":"rows","description":"What it found"}],)"
        R"("steps":[{"id":"s1","action":"navigate","label":"Open","url_to":{"value":"https://shop.example/?q={{ q }}"},"delayMs":0}],)"
        R"("prepared":false,"readBack":"the prices","calling":"call it with q","kept":[{"into":"deals","fields":[{"name":"price","read":"text"}],"keep":"cheap ones"}],)"
        R"("saveTo":"out/{recording}-{date}.json","filesTo":"files/{row}"})";
    EXPECT_EQ(rewritten<Recording>(full), full);
}

TEST(RecordingFile, StrictFieldsOfTheWrongTypeFailTheRead) {
    // `params`, `steps` and `outputs` throw when they are neither a list nor null, whereas `kept`
    // given as a text is just dropped. Inside an entry of `kept`, the fields are strict again. The
    // last case shows an error two steps deep failing the whole recording.
    for (const char* bad : {R"({"params":{}})", R"({"params":"q"})", R"({"steps":{}})", R"({"outputs":1})",
                            R"({"seed":"true"})", R"({"id":5})", R"({"recordedAt":0})", R"({"handoff":[]})",
                            R"({"prepared":1})", R"({"saveTo":false})", R"({"kept":[{"fields":{}}]})",
                            R"({"kept":[{"into":1}]})", R"({"params":[{"name":1}]})", R"({"params":[{"example":2}]})",
                            R"({"outputs":[{"description":true}]})", R"({"params":[{"fields":[{"name":2}]}]})",
                            R"({"steps":[{"steps":[{"label":3}]}]})"})
        EXPECT_THROW(Recording::fromJson(parseJson(bad)), TypeError) << bad;
}

TEST(RecordingFile, CopyReplacesNamedFieldsAndClearsTheClearableOnes) {
    const auto r = Recording::fromJson(parseJson(
        R"({"id":"r","name":"n","recordedAt":"t0","seed":true,"readBack":"rb","saveTo":"s","kept":[]})"));
    // copyWith stamps no time of its own. A caller that changes a recording has to pass
    // `updatedAt` along, while `recordedAt` stays as it was.
    const auto renamed = r.copyWith({.name = "m", .updatedAt = "t1"});
    EXPECT_EQ(renamed.name, "m");
    EXPECT_EQ(renamed.updatedAt, "t1");
    EXPECT_EQ(renamed.recordedAt, "t0");
    EXPECT_EQ(renamed.seed, true);
    EXPECT_EQ(renamed.readBack, "rb");
    // These fields take none as "clear", which is different from leaving them out: the copy above
    // left `readBack` out and kept "rb".
    const auto cleared = r.copyWith({.readBack = none, .kept = none, .saveTo = none});
    EXPECT_EQ(cleared.readBack, std::nullopt);
    EXPECT_EQ(cleared.kept, std::nullopt);
    EXPECT_EQ(cleared.saveTo, std::nullopt);
    // Giving nothing returns an equal recording, its time stamps included.
    EXPECT_EQ(r.copyWith({}), r);
}

TEST(RecordingFile, EmptyRecordingIsStampedInWholeMilliseconds) {
    using namespace std::chrono;
    // The clock is set to 250123 microseconds past the second, so the stamp has to drop the last
    // 123 to read .250Z.
    const ManualClock clock(Instant(sys_days(year{2024} / 5 / 1) + 9h + 30min + 250123us));
    const auto r = emptyRecording("r1", "Search", clock);
    // Both stamps hold the same instant, and the three lists are written even though they are
    // empty.
    EXPECT_EQ(dumpCompact(r.toJson()),
              R"({"version":1,"id":"r1","name":"Search","description":"","recordedAt":"2024-05-01T09:30:00.250Z",)"
              R"("updatedAt":"2024-05-01T09:30:00.250Z","startUrl":"","params":[],"outputs":[],"steps":[]})");
}

}  // namespace recording_format_test
}  // namespace velka
