// From one raw event to its step: the kind table with its labels and prompts, readings and
// their merging, the choice of a click, delays and the single-step conversion.

#include "recorder/step_making.hpp"

#include <gtest/gtest.h>

namespace velka::browser {
namespace step_making_test {

// Builds a raw event from a shared base with the case's keys laid over it. The overlay is shallow:
// a case that gives "element" replaces the whole object, so it must bring its own tag, xpath,
// label and stamp, and the base's ariaLabel and testid are gone.
RawEvent eventOf(const std::string& json) {
    Json base = parseJson(R"({"at":1000,"frameUrl":"https://shop.example/list",
      "element":{"tag":"a","ariaLabel":"Results","testid":"res","xpath":"/html/body[1]/a[1]","label":"Buy now","stamp":3}})");
    const Json changes = parseJson(json);
    for (const auto& [key, value] : changes.items()) base[key] = value;
    return RawEvent::fromJson(base);
}

// The role target carries the words "Buy now" and the css target does not. The choice tests rely
// on that text, so changing it changes which labels count as a click's choice.
const std::vector<Target> kTargets{Target{.kind = TargetKind::role, .value = "role=link[name=\"Buy now\"]", .matched = 1},
                                   Target{.kind = TargetKind::css, .value = "a.buy", .matched = 1}};

// Steps are compared as compact JSON text, so a field that should be absent, or fields in another
// order, fail a case just as a wrong value does.
TEST(StepMaking, EachRawKindGivesItsStepLabelAndFields) {
    struct Case {
        std::string event;
        std::string step;  // the step's JSON, or "none"
    };
    const std::string targets = R"("targets":[{"kind":"role","value":"role=link[name=\"Buy now\"]","matched":1},)"
                                R"({"kind":"css","value":"a.buy","matched":1}])";
    const std::string head = R"({"id":"s4","action":)";
    const std::string url = R"("url":"https://shop.example/list")";
    // A one-time code becomes a wait with no targets and no trace of "123"; a secret keeps an
    // empty value plus a marker. A scroll's label names the page for a page scroll, otherwise the
    // element: by ariaLabel ("Results"), then testid ("feed"), then plain "the list". A negative
    // scrollBy reads as up, a missing one as down. A shot keeps targets and region when it fits,
    // and drops the 250 ms delay to 0.
    const std::vector<Case> cases{
        {R"({"kind":"click"})", head + R"("click","label":"Buy now",)" + url + "," + targets +
                                    R"(,"choice":{"value":"Buy now"},"delayMs":250})"},
        {R"({"kind":"type","oneTimeCode":true,"value":"123"})",
         head + R"("wait_for_human","label":"Waiting for you: Buy now",)" + url +
             R"(,"prompt":"This site asked for a code sent to you (Buy now). Type it in the browser window, then carry on.","delayMs":250})"},
        {R"({"kind":"type","secret":true,"value":"hunter2"})",
         head + R"("type","label":"Buy now",)" + url + "," + targets + R"(,"text":{"value":"","secret":""},"delayMs":250})"},
        {R"({"kind":"type","value":"shoes"})", head + R"("type","label":"Buy now",)" + url + "," + targets +
                                                   R"(,"text":{"value":"shoes"},"delayMs":250})"},
        {R"({"kind":"type"})", head + R"("type","label":"Buy now",)" + url + "," + targets + R"(,"text":{"value":""},"delayMs":250})"},
        {R"({"kind":"select","value":"red"})", head + R"("select","label":"Buy now",)" + url + "," + targets +
                                                   R"(,"text":{"value":"red"},"delayMs":250})"},
        {R"({"kind":"check","checked":false})", head + R"("check","label":"Buy now",)" + url + "," + targets +
                                                    R"(,"checked":false,"delayMs":250})"},
        {R"({"kind":"press","key":"Tab"})", head + R"("press","label":"Tab",)" + url + "," + targets + R"(,"key":"Tab","delayMs":250})"},
        {R"({"kind":"press"})", head + R"("press","label":"Enter",)" + url + "," + targets + R"(,"key":"Enter","delayMs":250})"},
        {R"({"kind":"scroll","pageScroll":true,"scrollBy":-300})",
         head + R"("scroll","label":"Scrolled up the page",)" + url + R"(,"scroll":"by","scrollBy":-300,"delayMs":250})"},
        {R"({"kind":"scroll","atEnd":true,"scrollBy":120.5})", head + R"("scroll","label":"Scrolled to the bottom of the Results",)" + url +
                                                                   "," + targets + R"(,"scroll":"bottom","scrollBy":120.5,"delayMs":250})"},
        {R"({"kind":"scroll","element":{"tag":"div","testid":"feed","xpath":"/x","label":"","stamp":1}})",
         head + R"("scroll","label":"Scrolled down the feed",)" + url + "," + targets + R"(,"scroll":"by","delayMs":250})"},
        {R"({"kind":"scroll","element":{"tag":"div","xpath":"/x","label":"","stamp":1}})",
         head + R"("scroll","label":"Scrolled down the list",)" + url + "," + targets + R"(,"scroll":"by","delayMs":250})"},
        {R"({"kind":"shot","fits":true,"region":{"x":1,"y":2.5,"width":30,"height":40}})",
         head + R"("shot","label":"Picture of Buy now",)" + url + "," + targets +
             R"(,"into":"pictures","region":{"x":1,"y":2.5,"width":30,"height":40},"saveTo":{"value":"{recording}/{date}/{n}.png"},"delayMs":0})"},
        {R"({"kind":"shot"})", head + R"("shot","label":"Picture of part of the page",)" + url +
                                   R"(,"into":"pictures","saveTo":{"value":"{recording}/{date}/{n}.png"},"delayMs":0})"},
        {R"({"kind":"upload","fileNames":["a.pdf","b.png"]})", head + R"("upload","label":"a.pdf, b.png",)" + url + "," + targets +
                                                                    R"(,"files":{"value":""},"delayMs":250})"},
        {R"({"kind":"upload"})", head + R"("upload","label":"Buy now",)" + url + "," + targets + R"(,"files":{"value":""},"delayMs":250})"},
        {R"({"kind":"hover"})", "none"},
    };
    for (const auto& c : cases) {
        const RawEvent event = eventOf(c.event);
        // Targets are handed over only when wantsTargets asks for them, so an expected step
        // without a targets key checks the two functions together, not stepOf alone.
        const std::vector<Target> found = wantsTargets(event) ? kTargets : std::vector<Target>{};
        const auto step = stepOf(event, "s4", 250, found);
        // An empty optional is compared as "none", which lets hover, a kind that yields no step,
        // share the table.
        EXPECT_EQ(step ? dumpCompact(step->toJson()) : "none", c.step) << c.event;
    }
}

TEST(StepMaking, AReadingIsAnExtractWithOneFieldCutToItsLimits) {
    // 700 handles and a 30000-character shape both exceed their limits of 600 and 20000. "wide" is
    // sent as an empty array and "paths" not at all, to show that both end up unset.
    std::vector<std::string> many(700, "h");
    Json event{{"kind", "read"}, {"sample", "  Price:\n\n   3.99 EUR  and a long description that goes on  "},
               {"shape", std::string(30000, 'x')}, {"handles", many}, {"wide", Json::array()}};
    const auto step = stepOf(eventOf(dumpCompact(event)), "s2", 900, kTargets);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->action, ActionKind::extract);
    // The label collapses whitespace and then cuts: 31 characters plus the ellipsis make 32. The
    // field's sample, checked below, keeps the raw spacing and full length.
    EXPECT_EQ(step->label, "Read \"Price: 3.99 EUR and a long desc…\"");
    EXPECT_EQ(step->into, "reading");
    EXPECT_EQ(step->delayMs, 0);
    // A reading's targets sit on its field, not on the step, so that merged readings can each keep
    // their own. The 900 ms passed in is dropped as well.
    EXPECT_FALSE(step->targets);
    ASSERT_TRUE(step->from);
    EXPECT_EQ(step->from->source, (std::variant<DomSource, NetworkSource>{DomSource{}}));
    ASSERT_EQ(step->fields->size(), 1u);
    const ExtractField& field = step->fields->front();
    EXPECT_EQ(field.name, "field_1");
    EXPECT_EQ(field.read, ExtractRead{});
    EXPECT_EQ(field.targets, kTargets);
    EXPECT_EQ(field.shape->size(), 20000u);
    EXPECT_EQ(field.handles->size(), 600u);
    EXPECT_FALSE(field.wide);
    EXPECT_FALSE(field.paths);
    EXPECT_EQ(field.sample, "  Price:\n\n   3.99 EUR  and a long description that goes on  ");

    // An image is read through its src attribute instead of the default read. An empty target list
    // and a missing sample stay unset on the field, and the label then quotes nothing.
    const auto image = stepOf(eventOf(R"({"kind":"read","element":{"tag":"img","xpath":"/i","label":"","stamp":1}})"), "s3", 0, {});
    EXPECT_EQ(image->fields->front().read, (ExtractRead{.kind = ExtractReadKind::attr, .attribute = "src"}));
    EXPECT_FALSE(image->fields->front().targets);
    EXPECT_FALSE(image->fields->front().sample);
    EXPECT_EQ(image->label, "Read \"\"");
}

TEST(StepMaking, ShortTextsAndTargetKeys) {
    struct Case {
        std::string text;
        std::size_t most;
        std::string shortened;
    };
    // The limit includes the ellipsis: 33 characters at a limit of 32 become 31 plus "…", while
    // exactly 32 stay whole. In the emoji case the text counts as six units, and keeping three
    // would end inside the emoji, so only "ab" is kept.
    const std::vector<Case> cases{
        {"  a \t\n b  ", 32, "a b"},
        {std::string(32, 'x'), 32, std::string(32, 'x')},
        {std::string(33, 'x'), 32, std::string(31, 'x') + "…"},
        {"ab😀cd", 4, "ab…"},  // a cut never splits a surrogate pair
        {"", 32, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(_shorten(c.text, c.most), c.shortened) << c.text;
    // Missing and empty targets share the key "[]", so equal keys alone don't show that two steps
    // point at the same element.
    EXPECT_EQ(_targetsKey(std::nullopt), "[]");
    EXPECT_EQ(_targetsKey(std::vector<Target>{}), "[]");
    EXPECT_EQ(_targetsKey(std::vector<Target>{Target{.kind = TargetKind::id, .value = "#go", .matched = 2}}),
              R"([{"kind":"id","value":"#go","matched":2}])");
}

TEST(StepMaking, AClickRecordsItsChoiceOnlyWhenATargetNamesIt) {
    struct Case {
        std::string label;
        std::string tag;
        std::optional<std::string> choice;
    };
    // The label is trimmed before it is looked for in the target values, so "  Buy now " matches
    // the role target. "Sell" occurs in neither. "a" does occur in "a.buy", but it equals the
    // element's tag and gives no choice.
    const std::vector<Case> cases{
        {"  Buy now ", "a", "Buy now"},
        {"Sell", "a", std::nullopt},
        {"", "a", std::nullopt},
        {"a", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        RawEvent event = eventOf(R"({"kind":"click"})");
        event.label = c.label;
        event.element.tag = c.tag;
        const auto chose = _chose(event, kTargets);
        EXPECT_EQ(chose ? std::optional<std::string>(chose->value) : std::nullopt, c.choice) << c.label;
    }
}

TEST(StepMaking, DelaysStayWithinThirtySecondsAndTheMomentOnlyMovesForward) {
    struct Case {
        std::int64_t at;
        std::int64_t delay;
        std::int64_t lastStepAt;
    };
    std::int64_t lastStepAt = 10000;
    // The rows form one sequence, each starting from the moment the previous one left. 57500 −
    // 12500 is 45000, cut to 30000, yet the moment still moves the full way to 57500. The earlier
    // 50000 gives 0 and leaves the moment alone; had it moved back, the next row would give 7500.
    const std::vector<Case> cases{
        {12500, 2500, 12500},
        {57500, 30000, 57500},  // 45 seconds later
        {50000, 0, 57500},      // typed text whose last keystroke came earlier
        {57500, 0, 57500},
        {57600, 100, 57600},
    };
    for (const auto& c : cases) {
        // delaySince changes lastStepAt through its argument, so the delay has to be checked
        // before the new moment is.
        EXPECT_EQ(delaySince(lastStepAt, c.at), c.delay) << c.at;
        EXPECT_EQ(lastStepAt, c.lastStepAt) << c.at;
    }
}

TEST(StepMaking, ReadingsMergeIntoTheReadingBeforeOnTheSameAddress) {
    // Each reading is made as "s9" with a single css target. The merged step keeps the id "s1" of
    // the step it joins, and the new field is renumbered by its place.
    const auto readingAt = [](std::string sample, std::string css, std::string url = "https://shop.example/list") {
        RawEvent event = eventOf(R"({"kind":"read"})");
        event.sample = std::move(sample);
        event.frameUrl = std::move(url);
        return *stepOf(event, "s9", 0, {Target{.kind = TargetKind::css, .value = std::move(css), .matched = 1}});
    };
    const Step first = *stepOf([&] {
        RawEvent event = eventOf(R"({"kind":"read"})");
        event.sample = "3.99";
        return event;
    }(), "s1", 0, {Target{.kind = TargetKind::css, .value = ".price", .matched = 1}});

    const Merge second = mergedIntoLast(first, readingAt("Red running shoes for the road", ".name"));
    ASSERT_TRUE(second.merged);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.result->id, "s1");
    // With two readings the samples are cut harder than for one: this 30-character text would fit
    // the single label's 32, but here keeps 21 characters and an ellipsis.
    EXPECT_EQ(second.result->label, R"(Read "3.99", "Red running shoes for…")");
    ASSERT_EQ(second.result->fields->size(), 2u);
    EXPECT_EQ((*second.result->fields)[1].name, "field_2");

    const Merge third = mergedIntoLast(*second.result, readingAt("In stock", ".stock"));
    // From the third field on, the label gives a count instead of quoting the samples.
    EXPECT_EQ(third.result->label, "Read 3 things");
    EXPECT_EQ((*third.result->fields)[2].name, "field_3");

    // A repeat of a reading already held counts as merged but returns no result: the caller has
    // nothing to add and nothing to update.
    const Merge again = mergedIntoLast(*third.result, readingAt("3.99", ".price"));
    EXPECT_TRUE(again.merged);
    EXPECT_FALSE(again.result);

    // Merging is refused when the frame's address differs, and also when the last step is not a
    // reading, as with the click below.
    EXPECT_FALSE(mergedIntoLast(first, readingAt("x", ".x", "https://shop.example/other")).merged);
    EXPECT_FALSE(mergedIntoLast(*stepOf(eventOf(R"({"kind":"click"})"), "s1", 0, kTargets), readingAt("x", ".x")).merged);
}

TEST(StepMaking, AClickOnTheSameTargetsAsAReadingIsTheReadingsOwn) {
    const Step click = *stepOf(eventOf(R"({"kind":"click"})"), "s1", 0, kTargets);
    const Step reading = *stepOf(eventOf(R"({"kind":"read","sample":"Buy"})"), "s2", 0, kTargets);
    // This reading shares only the css target with the click. A partial overlap is not enough; the
    // whole list has to match.
    const Step elsewhere = *stepOf(eventOf(R"({"kind":"read","sample":"Buy"})"), "s2", 0, {kTargets[1]});
    const Step untargeted = *stepOf(eventOf(R"({"kind":"read","sample":"Buy"})"), "s2", 0, {});
    EXPECT_TRUE(sameThingClicked(click, reading));
    EXPECT_FALSE(sameThingClicked(click, elsewhere));
    // Two steps without targets would look equal, but having none says nothing about the element,
    // so they must not count as the same thing.
    EXPECT_FALSE(sameThingClicked(*stepOf(eventOf(R"({"kind":"click"})"), "s1", 0, {}), untargeted));
    // The order of arguments matters: the first step has to be a click, so a reading does not
    // match even itself.
    EXPECT_FALSE(sameThingClicked(reading, reading));
}

TEST(StepMaking, OneStepConversionGivesAClickForKindsItDoesNotKnow) {
    struct Case {
        std::string event;
        ActionKind action;
    };
    // Unlike stepOf, this conversion returns a plain step, not an optional. Scroll, read, shot and
    // upload therefore fall back to a click on the same targets, with a fixed delay of 500 ms.
    const std::vector<Case> cases{
        {R"({"kind":"type","value":"abc"})", ActionKind::type}, {R"({"kind":"press"})", ActionKind::press},
        {R"({"kind":"select","value":"x"})", ActionKind::select}, {R"({"kind":"check","checked":true})", ActionKind::check},
        {R"({"kind":"scroll"})", ActionKind::click},             {R"({"kind":"read"})", ActionKind::click},
        {R"({"kind":"shot"})", ActionKind::click},               {R"({"kind":"upload"})", ActionKind::click},
    };
    for (const auto& c : cases) {
        const Step step = oneStepOf(eventOf(c.event), "s1700000000000", kTargets);
        EXPECT_EQ(step.action, c.action) << c.event;
        EXPECT_EQ(step.delayMs, 500);
        EXPECT_EQ(step.url, "https://shop.example/list");
        EXPECT_EQ(step.targets, kTargets);
        // The fallback click gets its choice like a recorded one, from the label "Buy now" that
        // the role target names.
        if (c.action == ActionKind::click) EXPECT_EQ(step.choice, (ValueSource{.value = "Buy now"}));
    }
    // Fields missing from the event take defaults: a press without a key is Enter, and a check
    // without a state is false.
    EXPECT_EQ(oneStepOf(eventOf(R"({"kind":"press"})"), "s1", {}).key, "Enter");
    EXPECT_EQ(oneStepOf(eventOf(R"({"kind":"type","value":"abc"})"), "s1", {}).text, (ValueSource{.value = "abc"}));
    EXPECT_EQ(oneStepOf(eventOf(R"({"kind":"check"})"), "s1", {}).checked, false);
}

}  // namespace step_making_test
}  // namespace velka::browser
