// The three steps that write an accepted proposal into a recording: a block split into
// fields, a page reading with its downloads and output, and the arguments wired into steps.

#include "review/apply_extract.hpp"
#include "review/apply_params.hpp"
#include "review/field_split.hpp"

#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace velka::review {
namespace apply_steps_test {

// A count of 0 marks a selector that was not counted on a page. The expectations below use 1 for
// targets taken from a page's handles and 0 for selectors that come straight from a proposal.
Target css(std::string value, std::int64_t matched = 0) {
    return Target{.kind = TargetKind::css, .value = std::move(value), .matched = matched};
}

ValueSource valueOf(std::string value) {
    return ValueSource{.value = std::move(value), .param = std::nullopt, .secret = std::nullopt};
}

// An empty `nested` leaves `steps` unset, so an ordinary step does not compare equal to a repeat
// that holds an empty list.
Step stepOf(std::string id, ActionKind action, std::vector<Step> nested = {}) {
    Step step;
    step.id = std::move(id);
    step.action = action;
    step.label = step.id;
    if (!nested.empty()) step.steps = std::move(nested);
    return step;
}

ExtractField fieldNamed(std::string name) {
    ExtractField field;
    field.name = std::move(name);
    return field;
}

// ---------------------------------------------------------------------------------------
// Field split

ExtractField cardBlock() {
    // The three lists run parallel to the lines of `shape`: entry 2 of each belongs to the line
    // marked [2]. An empty entry means that the line has no wide selector or no path.
    ExtractField block = fieldNamed("card");
    block.targets = std::vector<Target>{css("div.card", 1)};
    block.shape = "[0] div.card\n[1]   h2  \"Oak chair\"\n[2]   span  \"4.9 out of 5\"\n[3]   img";
    // The span's handle contains the rating itself, so it would miss a card with another rating.
    // That is why this line also has a path.
    block.handles = std::vector<std::string>{":scope", "h2", "span[title=\"4.9 out of 5\"]", "img"};
    block.wide = std::vector<std::string>{"", "", "", "img.all"};
    block.paths = std::vector<std::string>{"", "", ":scope > span", ""};
    return block;
}

// Two steps share the id "s2", one at the top level and one inside a repeat. The nested one has a
// single field, so index 1 names the card block in the first and lies past the end in the second.
Recording splitRecording() {
    Step read = stepOf("s2", ActionKind::extract);
    read.fields = std::vector<ExtractField>{fieldNamed("before"), cardBlock(), fieldNamed("after")};
    read.within = std::vector<Target>{css("main")};
    Step twin = stepOf("s2", ActionKind::extract);
    twin.fields = std::vector<ExtractField>{fieldNamed("only")};
    Recording recording;
    recording.name = "Cards";
    recording.steps = {stepOf("s1", ActionKind::navigate), read, stepOf("r", ActionKind::repeat, {twin})};
    return recording;
}

// A step without fields gives an empty list, so callers need not check the optional first.
std::vector<std::string> fieldNames(const Step& step) {
    std::vector<std::string> names;
    for (const auto& field : step.fields.value_or(std::vector<ExtractField>{})) names.push_back(field.name);
    return names;
}

TEST(ApplyingASplit, EachFieldIsFoundInsideTheBlockAndEverySameNamedStepIsRebuilt) {
    const FieldSplit split{.fields = {SplitField{"title", 1, "text", std::nullopt, std::nullopt, 1},
                                      SplitField{"rating", 2, "attr:aria-label", std::nullopt, "out of 5 stars", 2},
                                      SplitField{"photos", 3, "attr:src", true, std::nullopt, std::nullopt},
                                      SplitField{"status", -1, "value", std::nullopt, "^(Sold|Pending)$", std::nullopt},
                                      SplitField{"lost", -1, "text", std::nullopt, "", std::nullopt},
                                      SplitField{"beyond", 9, "text", std::nullopt, std::nullopt, std::nullopt}},
                          .reason = ""};
    // Index 1 is the card block. The usable fields take its place in their own order, between
    // "before" and "after".
    const Recording changed = applyFieldSplit(splitRecording(), "s2", 1, split);
    const Step& read = changed.steps[1];
    EXPECT_EQ(fieldNames(read), (std::vector<std::string>{"before", "title", "rating", "photos", "status", "after"}));
    const auto& fields = *read.fields;
    EXPECT_EQ(fields[1].targets, (std::vector<Target>{css("h2", 1)}));
    EXPECT_EQ(fields[1].sample, "Oak chair");
    EXPECT_EQ(fields[1].nth, std::nullopt) << "nth 1 is not written";
    EXPECT_EQ(fields[2].targets, (std::vector<Target>{css(":scope > span", 1)})) << "a handle holding a value gives way to the path";
    EXPECT_EQ(fields[2].read, (ExtractRead{ExtractReadKind::attr, "aria-label"}));
    EXPECT_EQ(fields[2].says, "out of 5 stars");
    EXPECT_EQ(fields[2].nth, 2);
    // A field that reads many elements takes the wide selector, "img.all", in place of the handle
    // "img", which is meant for a single element.
    EXPECT_EQ(fields[3].targets, (std::vector<Target>{css("img.all", 1)}));
    EXPECT_EQ(fields[3].many, true);
    EXPECT_EQ(fields[3].sample, std::nullopt);
    EXPECT_EQ(fields[4].targets, std::nullopt);
    EXPECT_EQ(fields[4].read, ExtractRead{}) << "\"value\" reads text";
    // The new handles are relative to the card (the block's own is ":scope"), so the container has
    // to move from "main" to the block's targets. Left at "main", they could match outside the
    // card.
    EXPECT_EQ(read.within, (std::vector<Target>{css("div.card", 1)}));

    // Index 1 equals the size of this step's list, so the new fields are appended and the one
    // already there is kept.
    const Step& twin = (*changed.steps[2].steps)[0];
    EXPECT_EQ(fieldNames(twin), (std::vector<std::string>{"only", "title", "rating", "photos", "status"}))
        << "the namesake's own fields before and after the index";
    // This step never had the card block. Its container and the handles come from the block found
    // in the top-level step of the same id.
    EXPECT_EQ(twin.within, (std::vector<Target>{css("div.card", 1)}));
    EXPECT_EQ(changed.name, "Cards");
}

// The only proposed field has neither a line nor a pattern, so none is left to replace the block.
// The container moves to the card all the same, as it depends on the block and not on the fields.
TEST(ApplyingASplit, NothingUsableLeavesTheBlockInPlaceAndAnUnknownStepChangesNothing) {
    const FieldSplit useless{.fields = {SplitField{"x", -1, "text", std::nullopt, std::nullopt, std::nullopt}}, .reason = ""};
    const Recording changed = applyFieldSplit(splitRecording(), "s2", 1, useless);
    EXPECT_EQ(fieldNames(changed.steps[1]), (std::vector<std::string>{"before", "card", "after"}));
    EXPECT_EQ(changed.steps[1].within, (std::vector<Target>{css("div.card", 1)}));

    EXPECT_EQ(applyFieldSplit(splitRecording(), "nowhere", 1, useless), splitRecording());
    // Neither step with this id has a field at index 7, so there is no block to take targets from
    // and "main" stays as the container.
    const Recording outside = applyFieldSplit(splitRecording(), "s2", 7, useless);
    EXPECT_EQ(fieldNames(outside.steps[1]), (std::vector<std::string>{"before", "card", "after"}));
    EXPECT_EQ(outside.steps[1].within, (std::vector<Target>{css("main")})) << "no block, no container";
}

// ---------------------------------------------------------------------------------------
// Page reading

const ManualClock kAt{Instant{std::chrono::milliseconds(1700000000000)}};

PageSeen shopPage() {
    // As with the card, entry n of each list belongs to shape line n. Only the image has a wide
    // selector. `root` is the container that the handles are looked up in.
    return PageSeen{.shape = "[0] main\n[1]   h2  \"Oak chair\"\n[2]   span  \"$40\"\n[3]   img",
                    .handles = {"main", "h2.title", "span.price", "img.photo"},
                    .wide = {"", "", "", "img"},
                    .paths = {"", "", "", ""},
                    .root = "div[role=\"main\"]"};
}

ProposedExtractField proposedField(std::string name) {
    ProposedExtractField field;
    field.name = std::move(name);
    return field;
}

// The old reading sits inside a repeat, so replacing it means searching nested steps. Its "price"
// will be proposed again with other settings, while "badge" has a pattern and will be missing from
// the proposal.
Recording readingRecording() {
    ExtractField price = fieldNamed("price");
    price.says = "^\\$[0-9,]+$";
    price.nth = 1;
    price.read = ExtractRead{ExtractReadKind::attr, "aria-label"};
    price.targets = std::vector<Target>{css("span.old")};
    ExtractField badge = fieldNamed("badge");
    badge.says = "on Marketplace$";
    badge.targets = std::vector<Target>{css("span.badge")};
    Step old = stepOf("x1", ActionKind::extract);
    old.into = "chair";
    old.fields = std::vector<ExtractField>{price, fieldNamed("title"), badge};
    old.keep = "only oak";
    Recording recording;
    recording.name = "Chairs";
    recording.steps = {stepOf("s1", ActionKind::navigate), stepOf("r", ActionKind::repeat, {stepOf("s2", ActionKind::click), old}),
                       stepOf("s3", ActionKind::click)};
    recording.outputs = {RecordingOutput{"chair", "old"}, RecordingOutput{"other", "kept"}};
    // An empty list instead of nothing, so that the test can see it being cleared when the reading
    // changes.
    recording.kept = std::vector<KeptReading>{};
    return recording;
}

TEST(ApplyingAReading, ReplacesTheOldReadingKeepsItsPatternsAndPlacesTheDownloads) {
    ProposedExtract proposal;
    proposal.into = "chair";
    proposal.description = "Each chair's price and photos.";
    proposal.afterStepId = "s2";
    ProposedExtractField price = proposedField("price");
    price.line = 2;
    // The pattern and position differ on purpose from those in place. The old pattern wins and
    // brings its own `nth` and `read` with it, while the target is taken from the newly proposed
    // line.
    price.says = "^[0-9]+$";
    price.nth = 3;
    ProposedExtractField title = proposedField("title");
    title.line = 1;
    // An empty path counts as no path and leaves the written field's path unset.
    title.path = "";
    ProposedExtractField photos = proposedField("photos");
    photos.line = 3;
    photos.many = true;
    photos.read = "attr:src";
    photos.save_files = true;
    ProposedExtractField plans = proposedField("plans");
    // A field found by selector needs no line. Its target keeps the count 0, since the page's
    // handles were not used.
    plans.selector = "a.pdf";
    plans.read = "attr:href";
    plans.save_files = true;
    // Asking for files without a name still writes the field but adds no download step, as there
    // is no name to build its output, link and folder from.
    ProposedExtractField nameless = proposedField("");
    nameless.save_files = true;
    proposal.fields = {price, title, photos, plans, nameless};

    const Recording changed = applyExtract(readingRecording(), proposal, shopPage(), kAt);
    // The new reading goes where "s2" stands, inside the repeat, so the number of top-level steps
    // does not change.
    ASSERT_EQ(changed.steps.size(), 3u);
    const std::vector<Step>& inside = *changed.steps[1].steps;
    ASSERT_EQ(inside.size(), 4u) << "the old reading went and the new one with two downloads came after s2";
    EXPECT_EQ(inside[0].id, "s2");
    const Step& reading = inside[1];
    // The id is "x" followed by the clock's milliseconds, so the fixed clock makes it predictable.
    EXPECT_EQ(reading.id, "x1700000000000");
    EXPECT_EQ(reading.action, ActionKind::extract);
    EXPECT_EQ(reading.label, "Each chair's price and photos.");
    EXPECT_EQ(reading.delayMs, 500);
    EXPECT_EQ(reading.into, "chair");
    // The proposal says nothing about which rows to keep, so the condition is carried over from
    // the reading being replaced.
    EXPECT_EQ(reading.keep, "only oak");
    EXPECT_EQ(reading.within, (std::vector<Target>{css("div[role=\"main\"]", 1)}));
    EXPECT_EQ(reading.from, (ExtractSource{DomSource{}}));
    // Proposed fields come first in their own order. "badge" is appended because a field with a
    // pattern survives even when the proposal leaves it out.
    EXPECT_EQ(fieldNames(reading), (std::vector<std::string>{"price", "title", "photos", "plans", "", "badge"}));
    const auto& fields = *reading.fields;
    EXPECT_EQ(fields[0].says, "^\\$[0-9,]+$") << "the pattern in place is kept";
    EXPECT_EQ(fields[0].nth, 1);
    EXPECT_EQ(fields[0].read, (ExtractRead{ExtractReadKind::attr, "aria-label"}));
    EXPECT_EQ(fields[0].targets, (std::vector<Target>{css("span.price", 1)}));
    EXPECT_EQ(fields[0].sample, "$40");
    EXPECT_EQ(fields[1].path, std::nullopt);
    EXPECT_EQ(fields[1].sample, "Oak chair");
    EXPECT_EQ(fields[2].targets, (std::vector<Target>{css("img", 1)}));
    EXPECT_EQ(fields[2].many, true);
    EXPECT_EQ(fields[3].targets, (std::vector<Target>{css("a.pdf")}));
    EXPECT_EQ(fields[5].targets, std::nullopt) << "a kept pattern loses its targets";
    EXPECT_EQ(fields[5].says, "on Marketplace$");

    // Ids count up from the clock in field order: photos gets ...000 and plans ...001. Both steps
    // are inserted directly after the reading, so the later one pushes the earlier one down.
    EXPECT_EQ(inside[2].id, "d1700000000001") << "the second download stands first";
    EXPECT_EQ(inside[2].label, "Save the files in plans");
    EXPECT_EQ(inside[3].id, "d1700000000000");
    EXPECT_EQ(inside[3].action, ActionKind::fetch);
    EXPECT_EQ(inside[3].delayMs, 0);
    EXPECT_EQ(inside[3].into, "photos_files");
    // The double braces refer to the value read into "photos". The step's own output takes the
    // name with "_files" added, so it does not overwrite the links it reads.
    EXPECT_EQ(inside[3].urls, valueOf("{{photos}}"));
    // The single-brace parts stay unfilled in the written step; only the folder name is taken from
    // the field.
    EXPECT_EQ(inside[3].saveTo, valueOf("recordings/{recording}/runs/{date}-{time}/photos/{n}"));

    // The old "chair" entry is removed and the new one added at the end, so the output is not
    // listed twice and "other" moves to the front.
    EXPECT_EQ(changed.outputs, (std::vector<RecordingOutput>{{"other", "kept"}, {"chair", "Each chair's price and photos."}}));
    EXPECT_EQ(changed.kept, std::nullopt);
    EXPECT_EQ(changed.name, "Chairs");
}

TEST(ApplyingAReading, ContainerSourceAndPlacementFollowTheProposal) {
    struct Case {
        std::string why;
        ProposedExtract proposal;
        std::optional<PageSeen> page;
        // Whether the reading gets the page's root as its container.
        bool container;
        ExtractSource source;
        std::size_t position;  // where the reading stands among the top-level steps
    };
    ProposedExtract byLine;
    byLine.into = "new";
    // An empty id places the reading at the end, index 3 after the three steps there. An id that
    // is not found, as in the network cases, does the same, while "s1" gives index 1.
    byLine.afterStepId = "";
    ProposedExtractField lined = proposedField("title");
    lined.line = 1;
    byLine.fields = {lined};
    // Without a line no handle of the page is used, so the selector is not confined to the page's
    // root.
    ProposedExtract bySelector = byLine;
    ProposedExtractField selected = proposedField("title");
    selected.selector = "h2";
    bySelector.fields = {selected};
    // The rows found by the item selector are the scope for the fields, so no container is written
    // even though a line is used.
    ProposedExtract listed = byLine;
    listed.itemSelector = "li.row";
    listed.afterStepId = "s1";
    // A network source without details keeps an empty URL fragment, but an empty rows path is
    // written as no path at all.
    ProposedExtract network = byLine;
    network.source = "network";
    network.afterStepId = "unknown";
    ProposedExtract networkRows = network;
    networkRows.urlContains = "/api/items";
    networkRows.rowsPath = "data.items";
    const std::vector<Case> cases{
        {"a line and no item selector", byLine, shopPage(), true, ExtractSource{DomSource{}}, 3},
        {"only selectors", bySelector, shopPage(), false, ExtractSource{DomSource{}}, 3},
        {"a list", listed, shopPage(), false,
         ExtractSource{DomSource{.itemTargets = std::vector<Target>{css("li.row")}}}, 1},
        {"no page", byLine, std::nullopt, false, ExtractSource{DomSource{}}, 3},
        {"network without a fragment", network, shopPage(), true,
         ExtractSource{NetworkSource{.urlContains = "", .path = std::nullopt}}, 3},
        {"network rows", networkRows, shopPage(), true,
         ExtractSource{NetworkSource{.urlContains = "/api/items", .path = "data.items"}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Recording changed = applyExtract(readingRecording(), c.proposal, c.page, kAt);
        // The name "new" matches no reading in place, so "chair" stays in its repeat and one
        // top-level step is added to the three.
        ASSERT_EQ(changed.steps.size(), 4u);
        const Step& reading = changed.steps[c.position];
        EXPECT_EQ(reading.into, "new");
        EXPECT_EQ(reading.within.has_value(), c.container);
        EXPECT_EQ(reading.from, c.source);
        EXPECT_EQ(reading.label, "new") << "the name stands in for an empty description";
        EXPECT_EQ(reading.keep, "only oak") << "the one reading there is counts as the previous one";
    }
    // A line number means nothing without the page's handles, so the field is written without
    // targets.
    const Recording noPage = applyExtract(readingRecording(), byLine, std::nullopt, kAt);
    EXPECT_EQ((*noPage.steps[3].fields)[0].targets, std::nullopt);
}

TEST(ApplyingAReading, ReadingNowListsNamedReadingsWithFields) {
    Recording recording = readingRecording();
    Step unnamed = stepOf("x2", ActionKind::extract);
    unnamed.fields = std::vector<ExtractField>{fieldNamed("a")};
    Step empty = stepOf("x3", ActionKind::extract);
    empty.into = "empty";
    recording.steps.push_back(unnamed);
    recording.steps.push_back(empty);
    // The search goes into repeats and finds "chair" there. "x2" is left out because it has no
    // name, and "x3" because it has no fields.
    const auto readings = _readingNow(recording);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0].into, "chair");
    EXPECT_EQ(readings[0].keep, "only oak");
}

// ---------------------------------------------------------------------------------------
// Parameters

Recording paramsRecording() {
    Step typed = stepOf("t1", ActionKind::type);
    typed.text = valueOf("oak chair");
    Step address = stepOf("n1", ActionKind::navigate);
    Step alone = stepOf("n2", ActionKind::navigate);
    Step used = stepOf("c1", ActionKind::click);
    used.choice = valueOf("Used");
    // The same choice is found by its value, by its position and by its text, so the test can tell
    // which kinds of target survive when the value becomes a parameter.
    used.targets = std::vector<Target>{css("[aria-label=\"Used\"]", 1), css("li:nth-child(2)", 1),
                                       Target{.kind = TargetKind::text, .value = "Used", .matched = 2}};
    Step looped = stepOf("c2", ActionKind::click);
    looped.choice = valueOf("Open");
    looped.targets = std::vector<Target>{css("button[title=\"Open\"]")};
    Step password = stepOf("t2", ActionKind::type);
    password.text = ValueSource{.value = "", .param = std::nullopt, .secret = "pw"};
    Step upload = stepOf("u1", ActionKind::upload);
    Recording recording;
    recording.name = "Shop";
    recording.description = "Old description.";
    recording.params = {RecordingParam{.name = "old"}};
    recording.steps = {typed, address, alone, used, stepOf("r", ActionKind::repeat, {looped}), password, upload};
    return recording;
}

ProposedParam paramOf(std::string name, std::vector<std::string> stepIds) {
    ProposedParam param;
    param.name = std::move(name);
    param.stepIds = std::move(stepIds);
    // This must read `param.name`, because the argument `name` was moved from above.
    param.description = "about " + param.name;
    return param;
}

TEST(ApplyingParams, TypingBeatsTheAddressChoicesAreTemplatedAndUnwiredOnesDrop) {
    ParamProposal proposal;
    proposal.description = "Searches the shop.";
    proposal.toolName = "ignored";
    // One parameter claims both a typed text and an address. Only the typing is wired.
    ProposedParam query = paramOf("query", {"t1", "n1"});
    query.required = true;
    // A parameter that ends up on no step is dropped from the result. "each" points into a repeat,
    // "nothing" at an id that does not exist, and "earlier" loses the upload to "photo", which
    // comes later in the list.
    proposal.params = {query,
                       paramOf("page", {"n2"}),
                       paramOf("condition", {"c1"}),
                       paramOf("each", {"c2"}),
                       paramOf("password", {"t2"}),
                       paramOf("earlier", {"u1"}),
                       paramOf("photo", {"u1"}),
                       paramOf("nothing", {"missing"})};
    const Recording changed = applyParams(paramsRecording(), proposal);
    const auto& steps = changed.steps;
    // The recorded text stays beside the parameter's name, and the parameter's example is taken
    // from it.
    EXPECT_EQ(steps[0].text, (ValueSource{"oak chair", "query", std::nullopt}));
    EXPECT_EQ(steps[1].urlTo, std::nullopt) << "the typed value is wired to the box only";
    EXPECT_EQ(steps[2].urlTo, (ValueSource{"", "page", std::nullopt}));
    EXPECT_EQ(steps[3].choice, (ValueSource{"Used", "condition", std::nullopt}));
    // The recorded "Used" becomes a placeholder inside the selector and the text. The positional
    // "li:nth-child(2)" is dropped, because it would go on picking the same item whatever value is
    // passed.
    EXPECT_EQ(steps[3].targets, (std::vector<Target>{css("[aria-label=\"{{condition}}\"]", 1),
                                                     Target{.kind = TargetKind::text, .value = "{{condition}}", .matched = 2}}));
    EXPECT_EQ((*steps[4].steps)[0], paramsRecording().steps[4].steps->front()) << "a choice inside a repeat is not wired";
    // The reference to the secret stays in place beside the new parameter.
    EXPECT_EQ(steps[5].text, (ValueSource{"", "password", "pw"}));
    EXPECT_EQ(steps[6].files, (ValueSource{"", "photo", std::nullopt})) << "the later parameter wins";

    std::vector<std::string> names;
    for (const auto& param : changed.params) names.push_back(param.name);
    EXPECT_EQ(names, (std::vector<std::string>{"query", "page", "condition", "password", "photo"}));
    EXPECT_EQ(changed.params[0], (RecordingParam{.name = "query", .type = RecordingParamType::string,
                                                 .description = "about query", .required = true,
                                                 .example = "oak chair", .fields = std::nullopt}));
    // The address was wired with an empty recorded value, which gives no example.
    EXPECT_EQ(changed.params[1].example, std::nullopt);
    EXPECT_EQ(changed.params[2].example, "Used");
    EXPECT_EQ(changed.params[3].example, std::nullopt) << "a password has no example";
    EXPECT_EQ(changed.description, "Searches the shop.");
    EXPECT_EQ(changed.name, "Shop");

    ParamProposal quiet;
    // An empty description keeps the recording's own. The parameters are different: the proposal's
    // list replaces them even when it is empty, so "old" is gone.
    EXPECT_EQ(applyParams(paramsRecording(), quiet).description, "Old description.");
    EXPECT_TRUE(applyParams(paramsRecording(), quiet).params.empty());
}

TEST(ApplyingParams, AChoiceFollowsTheRecordedValueOfItsParameter) {
    Step typed = stepOf("t1", ActionKind::type);
    // This first recorded value, "Blue", decides how the later choices of the same parameter are
    // wired.
    typed.text = valueOf("Blue");
    Step chose = stepOf("c1", ActionKind::click);
    chose.choice = valueOf("Colour: Blue");
    chose.targets = std::vector<Target>{css("[title=\"Colour: Blue\"]", 1)};
    Step other = stepOf("c2", ActionKind::click);
    other.choice = valueOf("Red");
    other.targets = std::vector<Target>{css("[title=\"Red\"]", 1)};
    Recording recording;
    recording.steps = {typed, chose, other};
    const Recording changed = applyParams(recording, ParamProposal{.toolName = "",
                                                                   .description = "",
                                                                   .params = {paramOf("colour", {"t1", "c1", "c2"})},
                                                                   .fixed = {}});
    // The choice now holds "Blue" and no longer the whole "Colour: Blue", so the parameter means
    // the same in both steps. Passing "Green" would look for the title "Colour: Green", as the
    // fixed part stays in the selector.
    EXPECT_EQ(changed.steps[1].choice, (ValueSource{"Blue", "colour", std::nullopt}));
    EXPECT_EQ(changed.steps[1].targets, (std::vector<Target>{css("[title=\"Colour: {{colour}}\"]", 1)}));
    EXPECT_EQ(changed.steps[2], recording.steps[2]) << "a choice that does not hold the recorded value stays";
    // The value comes from the first step wired to that name, here the typed text. A name that no
    // step is wired to gives nothing.
    EXPECT_EQ(_firstRecordedValue(changed.steps, "colour"), "Blue");
    EXPECT_EQ(_firstRecordedValue(changed.steps, "size"), std::nullopt);
}

}  // namespace apply_steps_test
}  // namespace velka::review
