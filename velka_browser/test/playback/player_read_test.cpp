// Reading data while a recording plays, in a headless Chromium against pages served on
// 127.0.0.1: a pinned block, lists of items, fields chosen among several selectors, "says"
// searches with a taken group, JSON the page fetched, the counts the run's end reports, the
// reading again against the page inside a repeat, and where each reading is kept.

#include "playback/player.hpp"

#include "playback/player_parts.hpp"
#include "playback/player_services.hpp"
#include "playback/recording_store.hpp"
#include "store/data_root.hpp"

#include <gtest/gtest.h>

#include "player_chrome.hpp"

#include <filesystem>
#include <random>

namespace velka::browser {
namespace player_read_test {

namespace fs = std::filesystem;
using testing::writeFile;

// The builders from here to repeatStep assemble steps in memory the way a stored recording would
// describe them, so a test states just what it varies. Each takes its strings by value and moves
// them in, which lets callers pass literals and temporaries freely.
Target css(std::string value) { return Target{.kind = TargetKind::css, .value = std::move(value)}; }

// With no selectors the field's targets stay unset instead of becoming an empty list. Such a field
// reads the row's own element, or takes its content from a pattern, value or path that the other
// builders add afterwards. The read kind goes through the same parser as a recording's, so
// "attr:href" is written here as it would be there.
ExtractField fieldOf(std::string name, std::vector<std::string> selectors, std::string read = "text") {
    ExtractField out;
    out.name = std::move(name);
    if (!selectors.empty()) {
        std::vector<Target> targets;
        for (auto& selector : selectors) targets.push_back(css(std::move(selector)));
        out.targets = std::move(targets);
    }
    out.read = ExtractRead::parse(Json(read));
    return out;
}

// Builds on fieldOf without selectors, so the pattern alone decides where the text is found. An
// nth counts from 1: in the price test below 2 gives the second price and 0 gives null. The many
// flag is touched just when asked for, so other fields keep its default.
ExtractField saysField(std::string name, std::string pattern, std::optional<std::int64_t> nth = std::nullopt,
                       bool many = false, std::string read = "text") {
    ExtractField out = fieldOf(std::move(name), {}, std::move(read));
    out.says = std::move(pattern);
    out.nth = nth;
    if (many) out.many = true;
    return out;
}

// The value is a template filled in at play time and needs nothing on the page. A placeholder with
// no matching argument stays as written: "Hi {{who}} {{nobody}}" with who = Ann reads as "Hi Ann
// {{nobody}}".
ExtractField valueField(std::string name, std::string value) {
    ExtractField out = fieldOf(std::move(name), {}, "value");
    out.value = std::move(value);
    return out;
}

// The path is dotted and starts at the row, not at the response: "at.city" on {"id": 7, "at":
// {"city": "York"}} gives "York". A path that leads nowhere in a row gives null for that row.
ExtractField pathField(std::string name, std::string path) {
    ExtractField out = fieldOf(std::move(name), {});
    out.path = std::move(path);
    return out;
}

// The id and the label both show up in failure texts, as in: step e1 (extract "read e1"). Tests
// that compare whole messages depend on this wording, so changing the label format here breaks
// them.
Step extractStep(std::string id, std::optional<std::string> into, std::vector<ExtractField> fields) {
    Step out;
    out.id = std::move(id);
    out.action = ActionKind::extract;
    out.label = "read " + out.id;
    out.into = std::move(into);
    out.fields = std::move(fields);
    return out;
}

// Setting a DOM source turns a single reading into a list with one row for each element matching
// the selector, the fields being read inside that element.
Step itemsStep(std::string id, std::string into, std::string itemSelector, std::vector<ExtractField> fields) {
    Step out = extractStep(std::move(id), std::move(into), std::move(fields));
    out.from = ExtractSource{DomSource{.itemTargets = std::vector<Target>{css(std::move(itemSelector))}}};
    return out;
}

// The needle may hold placeholders and is looked for within response addresses. The path picks the
// part of the JSON to read: a list there gives a row per entry, an object with no fields asked of
// it is kept whole, and no path at all means the whole response.
Step networkStep(std::string id, std::string into, std::string urlContains, std::optional<std::string> path,
                 std::vector<ExtractField> fields) {
    Step out = extractStep(std::move(id), std::move(into), std::move(fields));
    out.from = ExtractSource{NetworkSource{.urlContains = std::move(urlContains), .path = std::move(path)}};
    return out;
}

Step waitStep(std::string id, std::int64_t ms) {
    Step out;
    out.id = std::move(id);
    out.action = ActionKind::wait;
    out.ms = ms;
    return out;
}

// The optional name decides where readings inside the repeat end up. With it, each pass gathers
// its readings in a row of its own and those rows are listed under the name; without it, each
// reading is appended to a list under its own name in the run's data.
Step repeatStep(std::string id, RepeatOver over, std::vector<Step> steps, std::optional<std::string> into = std::nullopt) {
    Step out;
    out.id = std::move(id);
    out.action = ActionKind::repeat;
    out.over = std::move(over);
    out.steps = std::move(steps);
    out.into = std::move(into);
    return out;
}

// Braces around key and value pairs build a Json object, as the expectations below rely on.
// Pushing the items one by one gives an array whatever their shape, including a list of one item.
Json list(std::initializer_list<Json> items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

// Wraps steps into a minimal recording and plays it to the end against the test's own server, so a
// test works from a finished record. The chrome, the player and the served folder come from the
// base fixture.
class Reading : public testing::PlayerChrome {
protected:
    // The page is a path beginning with a slash, since it is glued straight onto the origin. Runs
    // are dry unless told otherwise; the random test passes false and an id for each round because
    // it reads the saved run back. The recording is a local, which is fine because run returns the
    // finished record before it goes away.
    RunRecord play(std::string page, std::vector<Step> steps, Json arguments = Json::object(), std::string id = "reader",
                   bool dry = true) {
        Recording recording;
        recording.id = std::move(id);
        recording.name = "Reader";
        recording.startUrl = origin + page;
        recording.steps = std::move(steps);
        return run(player.run(recording, arguments, dry, nullptr, player.newRunId(), RunExtras{.screenshots = Screenshots::failures}));
    }
};

// ---------------------------------------------------------------------------------------
// Rules that need no page

TEST(ReadingRules, EmptyAndTruthyCountAsTheRunsEndExpects) {
    // The two answers are independent. An object with no fields is empty yet truthy, while the
    // number 0 is falsy yet not empty, so neither function can stand in for the other.
    struct Case {
        Json value;
        bool empty;
        bool isTruthy;
    };
    // An object is empty when each of its fields is null, an empty text or an empty list. One real
    // value is enough to change that, and 0, false and a nested empty object all count as real
    // values: {"a": 0} is not empty.
    const std::vector<Case> cases{
        {Json(), true, false},
        {Json::object(), true, true},
        {Json{{"a", nullptr}, {"b", ""}, {"c", Json::array()}}, true, true},
        {Json{{"a", nullptr}, {"b", "x"}}, false, true},
        {Json{{"a", 0}}, false, true},
        {Json{{"a", false}}, false, true},
        {Json{{"a", Json::object()}}, false, true},
        {Json(""), false, false},
        {Json("0"), false, true},
        {Json(0), false, false},
        {Json(0.0), false, false},
        {Json(-2.5), false, true},
        {Json(false), false, false},
        {Json(true), false, true},
        {Json::array(), false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isEmpty(c.value), c.empty) << dumpCompact(c.value);
        EXPECT_EQ(truthy(c.value), c.isTruthy) << dumpCompact(c.value);
    }
}

TEST(ReadingRules, TheTakeGroupNamesTheBitOfATextAndAnythingElseLeavesItAlone) {
    struct Case {
        std::optional<std::string> says;
        Json value;
        Json expected;
    };
    // The pattern's words begin at unit 100,000, just past the part that is searched, so the match
    // is missed and the whole long text must come back unchanged.
    const std::string longText = std::string(100000, 'x') + " price 5";
    // The rule behind the table is that a value is replaced just when the pattern compiles,
    // matches in time and its take group took part; in all other cases it comes back untouched.
    // The last row puts a character of several UTF-8 bytes before the match, so an offset counted
    // in the wrong units would cut out the wrong piece.
    const std::vector<Case> cases{
        {R"(price:\s*\$(?<take>[\d.]+))", Json("Price: $42.50 today"), Json("42.50")},
        {R"(PRICE (?<take>\d+))", Json("price 7"), Json("7")},                 // letter case ignored
        {R"(price:\s*\$([\d.]+))", Json("Price: $42.50"), Json("Price: $42.50")},  // no group named take
        {R"(total (?<take>\d+))", Json("Price: $42.50"), Json("Price: $42.50")},   // no match
        {R"(a(?:x(?<take>\d))?b)", Json("ab"), Json("ab")},                   // the group took no part
        {R"((?<take>[)", Json("anything"), Json("anything")},                  // does not compile
        {R"((?<take>\d+))", Json::array({"1"}), Json::array({"1"})},          // not a text
        {R"((?<take>\d+))", Json(), Json()},
        {std::nullopt, Json("12"), Json("12")},
        // Backtracking without end runs out of time and leaves the value as it was.
        {R"((?<take>(a+)+)$)", Json(std::string(40, 'a') + "!"), Json(std::string(40, 'a') + "!")},
        // Only the first 100,000 UTF-16 units are searched.
        {R"(price (?<take>\d))", Json(longText), Json(longText)},
        {R"(price (?<take>\d))", Json("€ price 9"), Json("9")},
    };
    for (const auto& c : cases) {
        ExtractField wanted;
        wanted.name = "f";
        wanted.says = c.says;
        EXPECT_EQ(justTheBit(wanted, c.value), c.expected) << c.says.value_or("(none)");
    }
}

TEST(ReadingRules, AFieldSelectorUnderTheBlocksSelectorIsAlsoTriedRelativeToTheBlock) {
    struct Case {
        std::string block;
        std::string selector;
        std::vector<std::string> ways;
    };
    // The selector as written comes first, untrimmed. A second way is added when the trimmed block
    // selector is followed by white space and something more: "#main" taken off "#main  span.price
    // " leaves "span.price". ".cardx" merely begins with the same letters as ".card", "#main "
    // leaves nothing over, and a blank block has nothing to take off, so those give one way.
    const std::vector<Case> cases{
        {"#main .card", "#main .card h2", {"#main .card h2", "h2"}},
        {" #main ", "#main  span.price ", {"#main  span.price ", "span.price"}},
        {"#main .card", "#main .cardx h2", {"#main .cardx h2"}},
        {"#main", "#main ", {"#main "}},
        {"", "h2", {"h2"}},
        {"   ", "   h2", {"   h2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(waysTo(c.block, c.selector), c.ways) << c.block << " | " << c.selector;
}

TEST(ReadingRules, AReadingIsSetInThePassRowReplacedOutsidePassesAndAppendedInsideOne) {
    RunState state;
    // The list entry starts out as a text on purpose: the first append has to replace it with an
    // array, not fail on it or keep it as an element.
    state.data = Json{{"x", "old"}, {"list", "not a list"}};
    keep(state, "x", Json("new"));
    EXPECT_EQ(state.data["x"], "new");

    // Inside a pass but with no pass row open, readings pile up: 1 and then 2 give [1, 2], and the
    // old text is gone.
    state.passDepth = 1;
    keep(state, "list", Json(1));
    keep(state, "list", Json(2));
    EXPECT_EQ(state.data["list"], list({1, 2}));

    // An open row takes precedence over the pass depth, which is still 1 here. The reading goes
    // into the row and a second one under the same name replaces the first, while the run's own
    // data keeps "new".
    state.rows.push_back(Json::object());
    keep(state, "x", Json("in the row"));
    keep(state, "x", Json("again"));
    EXPECT_EQ(state.rows.back(), (Json{{"x", "again"}}));
    EXPECT_EQ(state.data["x"], "new");
}

// ---------------------------------------------------------------------------------------
// Against the page

TEST_F(Reading, TheBlockIsPinnedByTheFirstTargetThatFindsExactlyOneAndItsFieldsAreReadInside) {
    // Two cards share a class and the wrong one comes first in the document, so reading from the
    // whole page, or from the first card, would give "Side rail" and "$1".
    writeFile(folder / "site/block.html",
              "<title>B</title><div class='card'><h2>Side rail</h2><span class='price'>$1</span></div>"
              "<div id='main'><div class='card'><h2>Main item</h2><span class='price'>$99</span></div></div>"
              "<ul><li class='item'>never read</li></ul>");
    // The title and price selectors repeat the block's own selector, so they also count as "h2"
    // and "span.price" relative to the block. The rail field matches nothing anywhere and is there
    // to show up as missing.
    Step pinned = itemsStep("e1", "item", "li.item",
                            {fieldOf("title", {"#main .card h2"}), fieldOf("price", {"#main .card span.price"}),
                             fieldOf("rail", {".rail"})});
    // ".card" matches two elements and so pins nothing; "#main .card" matches exactly one and
    // becomes the block. An ambiguous target is passed over, not settled by taking its first
    // match.
    pinned.within = std::vector<Target>{css(".card"), css("#main .card")};
    const RunRecord record = play("/block.html", {pinned});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    // One row from the block; the item targets play no part.
    EXPECT_EQ(record.data["item"], (Json{{"title", "Main item"}, {"price", "$99"}, {"rail", nullptr}}));
    // A field that was null each time it was read is noted as name.field with the selector it
    // tried. The run still succeeds, because the reading as a whole found something.
    EXPECT_EQ(record.data["__missing"], list({"item.rail (looked for .rail)"}));
}

TEST_F(Reading, ABlockNoTargetPinsFailsTheStepNamingEveryAttempt) {
    writeFile(folder / "site/block.html",
              "<title>B</title><div class='card'><h2>One</h2></div><div class='card'><h2>Two</h2></div>");
    Step unpinned = extractStep("e1", "item", {fieldOf("title", {"h2"})});
    // Each target fails in its own way: two matches, no match, and a selector the page cannot
    // parse. The message lists them in this order with the placeholder filled in, hence ".gone"
    // and not ".{{which}}".
    unpinned.within = std::vector<Target>{css(".card"), css(".{{which}}"), css("div[")};
    const RunRecord record = play("/block.html", {unpinned}, Json{{"which", "gone"}});
    ASSERT_FALSE(record.ok);
    EXPECT_EQ(record.failedStepId, "e1");
    EXPECT_EQ(record.error,
              "step e1 (extract \"read e1\"): the block this reading belongs to could not be pinned down to one element, so "
              "there is nowhere to read its fields from. Everything here was written from a sketch of that block, and "
              "reading it off the whole page instead finds whatever comes first — a side rail, a chat dock, the banner. "
              "Tried: .card → 2 things; .gone → nothing; div[ → could not be read.");
}

TEST_F(Reading, ItemsGiveOneRowEachUpToTwoHundred) {
    // 205 items go past the limit of 200 rows. Item 3 lacks its price, and item 0 alone has tags,
    // one of them padded with spaces, so missing values, lists and trimming are covered by one
    // page.
    std::string page = "<title>I</title><ul>";
    for (int at = 0; at < 205; ++at) {
        page += "<li class='item'><span class='name'>N" + std::to_string(at) + "</span>";
        if (at != 3) page += "<b class='price'>" + std::to_string(at * 10) + "</b>";
        if (at == 0) page += "<i class='tag'>red</i><i class='tag'> big </i>";
        page += "<a href='/p/" + std::to_string(at) + "'>go</a></li>";
    }
    writeFile(folder / "site/items.html", page + "</ul>");
    // The first selector finds nothing, so the second supplies the list. With many set, a row
    // without a match gives an empty list where a single field would give null, as row 3 shows for
    // both kinds.
    ExtractField tags = fieldOf("tags", {"i.none", "i.tag"});
    tags.many = true;
    const Step items = itemsStep("e1", "products", "li.item",
                                 {fieldOf("name", {"span.name"}), fieldOf("price", {"b.price"}), tags,
                                  fieldOf("link", {"a"}, "attr:href"), fieldOf("whole", {})});
    const RunRecord record = play("/items.html", {items});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    const Json& rows = record.data["products"];
    ASSERT_EQ(rows.size(), 200u);
    // The whole field has no selector and reads the item's own text, its parts run together: "N0",
    // "0", "red", " big " and "go" make "N00red big go". The link is the attribute as written, not
    // resolved to a full address.
    EXPECT_EQ(rows[0], (Json{{"name", "N0"}, {"price", "0"}, {"tags", list({"red", "big"})}, {"link", "/p/0"},
                             {"whole", "N00red big go"}}));
    EXPECT_EQ(rows[3]["price"], nullptr);
    EXPECT_EQ(rows[3]["tags"], Json::array());
    EXPECT_EQ(rows[199]["name"], "N199");
    EXPECT_EQ(rows[199]["price"], "1990");
    // Every field was found in some row.
    EXPECT_FALSE(record.data.contains("__missing"));
}

TEST_F(Reading, AListThatArrivesLateAndFillsLaterStillIsWaitedFor) {
    // The list has two stages: at 1.5 seconds the items exist but hold no text, and at 3 seconds
    // the text arrives. Accepting the list as soon as it has rows would give two blank ones, so
    // the reading has to wait for content too.
    writeFile(folder / "site/late.html",
              "<title>L</title><p>loading</p><ul id='l'></ul><script>"
              "setTimeout(() => { document.getElementById('l').innerHTML = '<li class=late></li><li class=late></li>'; }, 1500);"
              "setTimeout(() => { for (const li of document.querySelectorAll('li.late')) li.textContent = 'ready'; }, 3000);"
              "</script>");
    const RunRecord record = play("/late.html", {itemsStep("e1", "late", "li.late", {fieldOf("text", {})})});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["late"], list({Json{{"text", "ready"}}, Json{{"text", "ready"}}}));
}

TEST_F(Reading, RowsAlreadyDoneAreDroppedAfterTheyWereCounted) {
    writeFile(folder / "site/done.html",
              "<title>D</title><ul><li class='item'><span class='name'>N0</span></li><li class='item'><span class='name'>N1</span></li>"
              "<li class='item'><span class='name'>N2</span><i>x</i></li></ul>");
    // These files stand for work finished earlier. They lie in the data folder, against which the
    // skip rule's path is resolved, and their contents play no part in what the test expects.
    writeFile(fs::path(data) / "done/N1.json", "{}");
    writeFile(fs::path(data) / "done/N2.json", "{}");
    Step read = itemsStep("e1", "names", "li.item", {fieldOf("name", {"span.name"}), fieldOf("mark", {"i"})});
    // {id} is filled for each row from the field named by rowName, so the row N1 is checked
    // against done/N1.json. It takes single braces, unlike the double ones of a run's arguments.
    read.skipWhen = ValueSource{.value = "done/{id}.json"};
    read.rowName = "name";
    const RunRecord record = play("/done.html", {read});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["names"], list({Json{{"name", "N0"}, {"mark", nullptr}}}));
    EXPECT_EQ(record.data["__skipped"], list({"names: skipped 2 of 3 already done in done/{id}.json"}));
    // The mark was found on a row that was then dropped: the counts see the reading whole.
    EXPECT_FALSE(record.data.contains("__missing"));
}

TEST_F(Reading, AFieldTakesTheOneVisibleOrFirstVisibleMatchAndReadsByItsKind) {
    writeFile(folder / "site/fields.html",
              "<title>F</title>"
              "<p class='v' style='display:none'>h1</p><p class='v' style='display:none'>h2</p><p class='v'>shown</p>"
              "<p class='v' style='display:none'>h3</p>"
              "<p class='w'>w1</p><p class='w'>w2</p><p class='u'>unique</p>"
              "<p class='z' style='display:none'>z1</p><p class='z' style='display:none'>z2</p>"
              "<input id='q' value='  typed  '><div id='d'>  div text </div>"
              "<a id='lnk' href='/x?y=1'>link</a><div id='h'><b>bold</b> &amp; more</div>");
    // The table walks through the choice of element. One visible match wins even among four, as
    // for ".v"; of several visible ones the first is taken, unless a later selector matches
    // exactly one, as ".u" does; with none visible the first match still counts. A selector that
    // cannot be parsed is passed over, and an input reading of an element that is no input gives
    // its text.
    const std::vector<std::pair<ExtractField, Json>> table{
        {fieldOf("oneVisible", {".v"}), "shown"},
        {fieldOf("firstVisible", {".w"}), "w1"},
        {fieldOf("laterExact", {".w", ".u"}), "unique"},
        {fieldOf("noneVisible", {".z"}), "z1"},
        {fieldOf("brokenThenFound", {"p[", ".u"}), "unique"},
        {fieldOf("input", {"#q"}, "input"), "typed"},
        {fieldOf("inputOnDiv", {"#d"}, "input"), "div text"},
        {fieldOf("attr", {"#lnk"}, "attr:href"), "/x?y=1"},
        {fieldOf("absentAttr", {"#lnk"}, "attr:title"), nullptr},
        {fieldOf("html", {"#h"}, "html"), "<b>bold</b> &amp; more"},
        {valueField("literal", "Hi {{who}} {{nobody}}"), "Hi Ann {{nobody}}"},
        {fieldOf("absent", {".absent"}), nullptr},
        {fieldOf("xpath", {"xpath=//p[@class='u']"}), "unique"},
    };
    // All the fields go into one step, so one page visit covers the table. The results are keyed
    // by field name, which means a new entry needs a name not used before, or it would overwrite
    // another's expectation.
    std::vector<ExtractField> fields;
    Json expected = Json::object();
    for (const auto& [wanted, value] : table) {
        fields.push_back(wanted);
        expected[wanted.name] = value;
    }
    const RunRecord record = play("/fields.html", {extractStep("e1", "page", fields)}, Json{{"who", "Ann"}});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["page"], expected);
}

TEST_F(Reading, SaysFindsMatchesNearTheFirstAndTakesTheNamedBit) {
    // The first price has a non-breaking space after its colon, which must still pass as white
    // space. The price in the second block matches the pattern too but has a different parent, so
    // the search around the first match must not reach it.
    writeFile(folder / "site/says.html",
              "<title>S</title>"
              "<div id='a'><p>Price:&nbsp; $42.50</p><p>Price: $7.25</p></div>"
              "<div id='b'><p>Price: $3.00</p></div>"
              "<div id='c'><span aria-label='Rating 4 stars'>****</span></div>"
              "<div id='d'><p>Left: <b>3</b> pieces</p></div>");
    const std::string price = R"(price:\s*\$(?<take>[\d.]+))";
    // Entries here rest on three rules: matches are gathered within the first match's parent and
    // numbered from 1, the take group narrows what was read, and a pattern that does not compile
    // finds nothing instead of failing the step. The rating pattern matches a label, yet the field
    // gives the element's text, "****".
    const std::vector<std::pair<ExtractField, Json>> table{
        {saysField("first", price), "42.50"},
        {saysField("second", price, 2), "7.25"},
        // The third price lies outside the first one's parent.
        {saysField("third", price, 3), nullptr},
        {saysField("zeroth", price, 0), nullptr},
        {saysField("all", price, std::nullopt, true), list({"42.50", "7.25"})},
        {saysField("label", "rating 4"), "****"},
        // A match on the element's whole text reads the element; HTML is read and the group
        // taken from it only where it matches.
        {saysField("whole", R"(left: (?<take>\d+) pieces)"), "3"},
        {saysField("wholeHtml", R"(left: (?<take>\d+) pieces)", std::nullopt, false, "html"), "Left: <b>3</b> pieces"},
        {saysField("ownHtml", price, 2, false, "html"), "7.25"},
        {saysField("broken", "(", std::nullopt), nullptr},
        {saysField("brokenMany", "(", std::nullopt, true), Json::array()},
        {saysField("nowhere", "no such words"), nullptr},
    };
    std::vector<ExtractField> fields;
    Json expected = Json::object();
    for (const auto& [wanted, value] : table) {
        fields.push_back(wanted);
        expected[wanted.name] = value;
    }
    const RunRecord record = play("/says.html", {extractStep("e1", "page", fields)});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["page"], expected);
}

TEST_F(Reading, ANetworkReadingTakesTheNewestResponseWhoseAddressHoldsTheNeedle) {
    writeFile(folder / "site/api/list1.json", R"({"results": {"items": [{"id": 1, "name": "old"}]}})");
    writeFile(folder / "site/api/list2.json",
              R"({"results": {"items": [{"id": 7, "name": "Ann", "at": {"city": "York"}}, {"id": 8, "name": "Bo"}], "meta": {"total": 2}}})");
    writeFile(folder / "site/api/other.json", R"({"ok": true})");
    // The page fetches one file at a time and reads each body before the next request, so list2 is
    // certain to be newer than list1. The done mark is added after all three, which gives the
    // steps something to wait for.
    writeFile(folder / "site/net.html",
              "<title>N</title><p>fetching</p><script>(async () => {"
              "for (const name of ['list1', 'list2', 'other']) { const r = await fetch('/api/' + name + '.json'); await r.json(); }"
              "document.body.insertAdjacentHTML('beforeend', '<p id=done>done</p>');})();</script>");
    Step ready;
    ready.id = "w1";
    ready.action = ActionKind::waitFor;
    ready.targets = std::vector<Target>{css("#done")};
    // With which = list the first needle becomes "api/list", which fits both lists but not
    // other.json, so list2 answers as the newest match. Steps e2 and e3 share the name meta: the
    // first finds nothing, the second does, and one success is enough to keep the run from failing
    // over that name.
    const std::vector<Step> steps{
        ready,
        waitStep("w2", 500),
        networkStep("e1", "people", "api/{{which}}", "results.items",
                    {pathField("id", "id"), pathField("name", "name"), pathField("city", "at.city"), pathField("nick", "nick"),
                     fieldOf("noPath", {})}),
        networkStep("e2", "meta", "list", "results.nothing", {}),
        networkStep("e3", "meta", "list", "results.meta", {pathField("id", "id")}),
        networkStep("e4", "last", "", std::nullopt, {}),
    };
    const RunRecord record = play("/net.html", steps, Json{{"which", "list"}});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["people"], list({Json{{"id", 7}, {"name", "Ann"}, {"city", "York"}, {"nick", nullptr}, {"noPath", nullptr}},
                                           Json{{"id", 8}, {"name", "Bo"}, {"city", nullptr}, {"nick", nullptr}, {"noPath", nullptr}}}));
    // A path that leads to an object gives it whole, without fields, replacing the earlier
    // reading under that name, which found nothing.
    EXPECT_EQ(record.data["meta"], (Json{{"total", 2}}));
    EXPECT_EQ(record.data["last"], (Json{{"ok", true}}));
    EXPECT_EQ(record.data["__missing"], list({"people.nick (looked for (the item itself))", "people.noPath (looked for (the item itself))"}));

    // A path that leads nowhere is a reading that found nothing.
    const RunRecord nowhere = play("/net.html", {ready, waitStep("w2", 500), networkStep("e1", "nowhere", "list{{n}}", "results.nothing", {})},
                                   Json{{"n", "2"}});
    ASSERT_FALSE(nowhere.ok);
    // The run's end quotes the needle as the recording has it, with the placeholder still in
    // place, whereas the step failure further down quotes it filled in. Both texts are compared
    // word for word.
    EXPECT_EQ(nowhere.error,
              "\"nowhere\" found nothing, 1 time. It was looking for responses matching \"list{{n}}\" — which is not on the page as "
              "it is now. Change what you asked for on the Output tab and look again.");

    const RunRecord missing = play("/net.html", {ready, networkStep("e1", "people", "{{which}}", std::nullopt, {})},
                                   Json{{"which", "users.json"}});
    // Here no response fits the needle at all, and the step itself fails at once. That differs
    // from the case before it, where a response was there but the path found nothing and the run's
    // end reported it.
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "step e1 (extract \"read e1\"): nothing this page fetched had \"users.json\" in its address");
}

TEST_F(Reading, AKeyThatFoundNothingEveryTimeFailsTheRunWithTheFirstReadingsTarget) {
    writeFile(folder / "site/empty.html", "<title>E</title><p>nothing listed</p>");
    // Both steps read under the same name, so their tallies add up to 2 times, and the message
    // names the target of the first one, li.none.
    const RunRecord record = play("/empty.html", {itemsStep("e1", "gone", "li.none", {fieldOf("name", {"span"})}),
                                                  itemsStep("e2", "gone", "li.other", {fieldOf("name", {"span"})})});
    ASSERT_FALSE(record.ok);
    // No step is to blame: each reading was carried out and came back with no rows. The run is
    // failed at its end by the tallies, so there is no step id, and the data read so far is still
    // in the record.
    EXPECT_FALSE(record.failedStepId);
    EXPECT_EQ(record.error,
              "\"gone\" found nothing, 2 times. It was looking for li.none — which is not on the page as it is now. Change what "
              "you asked for on the Output tab and look again.");
    EXPECT_EQ(record.data["gone"], Json::array());
}

TEST_F(Reading, InsideARepeatEachPassAppendsAndTheRunsEndNotesMissingAndRarelyFoundFields) {
    writeFile(folder / "site/rows.html",
              "<title>R</title>"
              "<div class='row'><span class='n'>a</span><i class='badge'>new</i></div>"
              "<div class='row'><span class='n'>b</span></div>"
              "<div class='row'><span class='n'>c</span></div>");
    const std::vector<Target> rows{Target{.kind = TargetKind::css, .value = ".row", .matched = 3}};
    // The three fields cover the three outcomes over three passes: name is found each time, badge
    // once and ghost not at all.
    const Step read = extractStep("e1", "found", {fieldOf("name", {"span.n"}), fieldOf("badge", {"i.badge"}),
                                                  fieldOf("ghost", {".ghost"})});
    // The repeat has no name of its own, so the three readings are appended to one list under
    // "found" instead of replacing each other.
    const RunRecord record = play("/rows.html", {repeatStep("r1", RepeatOver{RepeatOverElements{.targets = rows}}, {read})});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["found"], list({Json{{"name", "a"}, {"badge", "new"}, {"ghost", nullptr}},
                                          Json{{"name", "b"}, {"badge", nullptr}, {"ghost", nullptr}},
                                          Json{{"name", "c"}, {"badge", nullptr}, {"ghost", nullptr}}}));
    EXPECT_EQ(record.data["__missing"], list({"found.ghost (looked for .ghost)"}));
    // The badge was missed on 2 of 3 passes, which is often enough to be called rare. The ghost,
    // missed on all 3, belongs to the missing list and does not appear here as well.
    EXPECT_EQ(record.data["__rarely"], list({"found.badge (found on 1 of 3)"}));
}

TEST_F(Reading, InsideARepeatWhatIsNotInThePassesElementIsReadFromThePageAndKeptInThePassRow) {
    writeFile(folder / "site/catalogue.html",
              "<title>C</title><h1 class='title'>Catalogue</h1>"
              "<div class='row'><span class='n'>a</span></div><div class='row'><span class='n'>b</span></div>"
              "<ul><li class='top'>t1</li><li class='top'>t2</li></ul>");
    const std::vector<Target> rows{Target{.kind = TargetKind::css, .value = ".row", .matched = 2}};
    // The steps differ in where their content lies: the name inside the pass's element, the title
    // and the list items outside it, and i.none nowhere. The middle two fall back to the page and
    // so give the same answer on both passes, while the last stays null even after the page was
    // tried.
    const std::vector<Step> inside{
        extractStep("e1", "name", {fieldOf("n", {"span.n"})}),
        extractStep("e2", "title", {fieldOf("title", {"h1.title"}), fieldOf("n", {"i.none"})}),
        itemsStep("e3", "tops", "li.top", {fieldOf("text", {})}),
    };
    const RunRecord record =
        play("/catalogue.html", {repeatStep("r1", RepeatOver{RepeatOverElements{.targets = rows}}, inside, "passes")});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    const Json tops = list({Json{{"text", "t1"}}, Json{{"text", "t2"}}});
    EXPECT_EQ(record.data["passes"],
              list({Json{{"name", Json{{"n", "a"}}}, {"title", Json{{"title", "Catalogue"}, {"n", nullptr}}}, {"tops", tops}},
                    Json{{"name", Json{{"n", "b"}}}, {"title", Json{{"title", "Catalogue"}, {"n", nullptr}}}, {"tops", tops}}}));
    // Readings made in a collecting repeat live in the pass rows alone; nothing is left at the top
    // level under their own names.
    EXPECT_FALSE(record.data.contains("name"));
    EXPECT_EQ(record.data["__missing"], list({"title.n (looked for i.none)"}));
}

// The model's side of sifting, as the test sees it: what it was asked, and rows kept when
// their text holds "Red".
struct AskedModel {
    std::vector<std::string> words;
    std::vector<SiftRow> rows;
};
// One static object lets a plain function used as the service share what it saw with the test
// body. It outlives a single test, so a test has to reset it before playing.
AskedModel& asked() {
    static AskedModel model;
    return model;
}
// The words and rows are taken by value, so the coroutine owns them for as long as it runs. Each
// verdict carries its row's number to tie it back to the row, and a reason that is given for kept
// rows too; the run's note mentions it just for the dropped one.
boost::asio::awaitable<std::vector<SiftVerdict>> keepsRed(std::string words, std::vector<SiftRow> rows) {
    asked().words.push_back(words);
    std::vector<SiftVerdict> verdicts;
    for (const auto& row : rows) {
        asked().rows.push_back(row);
        verdicts.push_back(SiftVerdict{row.number, row.text.find("Red") != std::string::npos, "Not red"});
    }
    co_return verdicts;
}

TEST_F(Reading, KeepWordsSiftTheReadingByTheModelWithEachRowsPhotoFetchedThroughThePage) {
    // The file holds plain text, not a real picture. That is enough here, because the test checks
    // that the served bytes reach the model unchanged, not that they can be shown.
    writeFile(folder / "site/img/red.png", "red-bytes");
    writeFile(folder / "site/cars.html",
              "<title>C</title><ul><li class='item'><span class='name'>Red car</span><img src='/img/red.png' width='4' height='4'></li>"
              "<li class='item'><span class='name'>Blue car</span></li><li class='item'><span class='name'>Red bike</span></li></ul>");
    Step read = itemsStep("e1", "cars", "li.item", {fieldOf("name", {"span.name"}), fieldOf("photo", {"img"}, "attr:src")});
    read.keep = " red things ";
    // The record is cleared and the judge put in place before playing, since the player looks to
    // its services for one when it meets a step with keep words.
    asked() = AskedModel{};
    player.services().siftRows = keepsRed;
    const RunRecord record = play("/cars.html", {read});
    ASSERT_TRUE(record.ok) << record.error.value_or("");
    EXPECT_EQ(record.data["cars"], list({Json{{"name", "Red car"}, {"photo", "/img/red.png"}}, Json{{"name", "Red bike"}, {"photo", nullptr}}}));
    EXPECT_EQ(record.data["__sifted"], list({"cars: kept 2 of 3 — dropped 1 (not red)"}));
    EXPECT_EQ(asked().words, std::vector<std::string>{"red things"});
    ASSERT_EQ(asked().rows.size(), 3u);
    // The row's text lists the fields that have a value, one indented line for this row; the
    // absent photo is left out instead of being shown as null.
    EXPECT_EQ(asked().rows[1].text, "  name: Blue car");
    ASSERT_TRUE(asked().rows[0].image);
    EXPECT_EQ(asked().rows[0].image->name, "001.png");
    EXPECT_EQ(asked().rows[0].image->bytes, "red-bytes");
    EXPECT_FALSE(asked().rows[1].image);

    // With no judge available the step must fail. Keeping all the rows, or none of them, would
    // pass off an unsifted reading as a sifted one.
    player.services().siftRows = nullptr;
    const RunRecord unjudged = play("/cars.html", {read});
    ASSERT_FALSE(unjudged.ok);
    EXPECT_EQ(unjudged.error,
              "step e1 (extract \"read e1\"): this machine has no model review to sift rows with, so the keep rule cannot be "
              "applied");
}

// A fixed-seed sequence of readings at the top and inside repeats, some with rows of their own
// and some without, saved with the run and read back from disk: what was kept, the counts
// the run's end reports, and the failure for a name that never found anything, all as the
// keeping and counting rules say.
class ReadingModel {
public:
    // Mirrors one reading in two parts: it counts first, then stores by the same order of choices
    // as keep, that is the open pass row, then the top level, then appending inside a pass. The
    // counts do not depend on where the row is stored.
    void read(const std::string& into, const Json& row) {
        Key& key = keyFor(into);
        ++key.reads;
        if (std::all_of(row.begin(), row.end(), [](const Json& value) { return value == ""; })) ++key.empties;
        for (const auto& [name, value] : row.items()) {
            // The lookup adds the field with zero misses when it is new, so a field that is found
            // straight away is still on record if it is missed later.
            auto& misses = missesFor(key, name);
            if (value == "") ++misses;
        }
        if (!rows.empty()) rows.back()[into] = row;
        else if (depth == 0) data[into] = row;
        else {
            // A name may already hold a single row from a reading at the top level. Inside a pass
            // that row is given up for a fresh list, just as keep does it.
            if (!data.contains(into) || !data[into].is_array()) data[into] = Json::array();
            data[into].push_back(row);
        }
    }
    // The depth grows for each pass but a row is opened just for a collecting one. Keeping the two
    // apart is what lets read tell a plain repeat, which appends, from the top level, which
    // replaces.
    void startPass(bool collecting) {
        if (collecting) rows.push_back(Json::object());
        ++depth;
    }
    // Has to be called with a name exactly when the matching startPass was collecting; a name
    // without an open row would read the back of an empty vector.
    void endPass(const std::string& into) {
        --depth;
        if (into.empty()) return;
        // The finished row is copied and taken off the stack before the target is chosen, so that
        // rows.back() then means the enclosing pass and not the row being put away.
        Json row = rows.back();
        rows.pop_back();
        Json& target = rows.empty() ? data : rows.back();
        if (!target.contains(into) || !target[into].is_array()) target[into] = Json::array();
        target[into].push_back(row);
    }
    // The run's error (empty when it is ok) and the data it ends with.
    std::pair<std::string, Json> end() const {
        std::string error;
        for (const auto& [name, key] : keys) {
            // A name fails the run when all its readings were empty. Several such names give
            // several sentences, joined by a space in the order the names were first read.
            if (key.reads > 0 && key.reads == key.empties) {
                if (!error.empty()) error += " ";
                error += "\"" + name + "\" found nothing, " + std::to_string(key.reads) + (key.reads == 1 ? " time" : " times") +
                         ". It was looking for (the page) — which is not on the page as it is now. Change what you asked for "
                         "on the Output tab and look again.";
            }
        }
        Json out = data;
        // A failed run ends with its data as read and without the notes on missing or rare fields,
        // so those are worked out past this point.
        if (!error.empty()) return {error, out};
        Json missing = Json::array();
        Json rarely = Json::array();
        for (const auto& [name, key] : keys) {
            for (const auto& [field, misses] : key.fields) {
                // Missing means missed on each reading of the name. Rare needs at least three
                // readings, two misses and misses on three fifths of them: 2 of 3 counts since 10
                // >= 9, 2 of 5 does not since 10 < 15. A reading that lacks the field raises reads
                // but not misses, so it weighs as if the field had been found.
                if (misses == key.reads) missing.push_back(name + "." + field + " (looked for (the item itself))");
                else if (key.reads >= 3 && misses >= 2 && misses * 5 >= key.reads * 3)
                    rarely.push_back(name + "." + field + " (found on " + std::to_string(key.reads - misses) + " of " +
                                     std::to_string(key.reads) + ")");
            }
        }
        if (!missing.empty()) out["__missing"] = missing;
        if (!rarely.empty()) out["__rarely"] = rarely;
        return {error, out};
    }

private:
    struct Key {
        int reads = 0;
        int empties = 0;
        // Pairs in a vector keep the order in which fields were first seen, and the notes are
        // compared in that order. A sorted map could list them differently.
        std::vector<std::pair<std::string, int>> fields;
    };
    // The reference holds until another name is added, because growing the vector may move its
    // entries. A reading works with one name at a time, so it does not outlive that.
    Key& keyFor(const std::string& name) {
        for (auto& [at, key] : keys)
            if (at == name) return key;
        keys.emplace_back(name, Key{});
        return keys.back().second;
    }
    int& missesFor(Key& key, const std::string& name) {
        for (auto& [at, misses] : key.fields)
            if (at == name) return misses;
        key.fields.emplace_back(name, 0);
        return key.fields.back().second;
    }
    std::vector<std::pair<std::string, Key>> keys;
    // A stack with one row for each collecting pass now open, the innermost last. Passes that do
    // not collect leave no entry here and show in depth alone.
    std::vector<Json> rows;
    int depth = 0;
    Json data = Json::object();
};

TEST_F(Reading, ARandomSequenceOfReadingsIsKeptAndCountedAsTheRulesSayAndReadsBackFromDisk) {
    writeFile(folder / "site/plain.html", "<title>P</title><p>a page</p>");
    // The generator's sequence is fixed by the standard, so this seed gives the same recordings on
    // each run and a failing round can be repeated. Adding or reordering draws below changes all
    // the rounds that follow.
    std::mt19937 random(4242);
    const std::vector<std::string> names{"a", "b", "c"};
    // The placeholder text has to stay last, because readings outside a repeat shut it out by
    // drawing from one entry fewer.
    const std::vector<std::string> texts{"", "x", "y{{item_index}}"};
    int stepNumber = 0;
    auto pickOf = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };

    for (int round = 0; round < 4; ++round) {
        ReadingModel model;
        // Each reading gives a row of one or two value fields; the model follows them as played.
        auto reading = [&](int passIndex) {
            const std::string into = names[pickOf(names.size())];
            std::vector<ExtractField> fields;
            Json row = Json::object();
            const std::size_t count = 1 + pickOf(2);
            for (std::size_t at = 0; at < count; ++at) {
                // "_index" values outlive their repeat, so only passes use the placeholder.
                const std::string text = texts[pickOf(passIndex < 0 ? texts.size() - 1 : texts.size())];
                const std::string name = at == 0 ? "v" : "w";
                fields.push_back(valueField(name, text));
                row[name] = text;
            }
            return std::make_tuple(extractStep("e" + std::to_string(++stepNumber), into, fields), into, row);
        };
        std::vector<Step> steps;
        // Kept in step with the list of steps: each step added there gets one action here that
        // does the same to the model. The actions run once the whole recording is built, so they
        // copy what they need and refer to the model alone, which lives for the whole round.
        std::vector<std::function<void()>> replay;
        for (int at = 0; at < 6; ++at) {
            if (pickOf(3) != 0) {
                auto [step, into, row] = reading(-1);
                steps.push_back(step);
                replay.push_back([&model, into, row] { model.read(into, row); });
                continue;
            }
            // Two or three passes, and a collecting repeat in about half the cases. Its name,
            // "passes", is not among the reading names, so the collected rows cannot mix with a
            // reading.
            const int passes = 2 + static_cast<int>(pickOf(2));
            const std::string collect = pickOf(2) == 0 ? "" : "passes";
            std::vector<Step> inside;
            std::vector<std::pair<std::string, std::vector<Json>>> perPass;
            // The count is drawn once, in the loop's start, so the limit does not change while the
            // loop runs.
            for (std::size_t n = 0, count = 1 + pickOf(2); n < count; ++n) {
                auto [step, into, row] = reading(0);
                std::vector<Json> rowsByPass;
                for (int pass = 0; pass < passes; ++pass) {
                    // Works out what the page's player should fill in: passes are numbered from 0,
                    // so three of them turn the template into y0, y1 and y2. Texts without the
                    // placeholder stay the same on each pass.
                    Json passRow = row;
                    for (const auto& wanted : *step.fields)
                        if (*wanted.value == "y{{item_index}}") passRow[wanted.name] = "y" + std::to_string(pass);
                    rowsByPass.push_back(passRow);
                }
                inside.push_back(step);
                perPass.emplace_back(into, rowsByPass);
            }
            steps.push_back(repeatStep("r" + std::to_string(++stepNumber), RepeatOver{RepeatOverCount{.limit = passes}}, inside,
                                       collect.empty() ? std::nullopt : std::optional<std::string>(collect)));
            replay.push_back([&model, passes, collect, perPass] {
                for (int pass = 0; pass < passes; ++pass) {
                    model.startPass(!collect.empty());
                    // Within a pass the readings follow the order of the inner steps. When two of
                    // them share a name in a collecting repeat, the later one wins, so this order
                    // matters to the result.
                    for (const auto& [into, rowsByPass] : perPass) model.read(into, rowsByPass[static_cast<std::size_t>(pass)]);
                    model.endPass(collect);
                }
            });
        }
        for (auto& step : replay) step();
        const auto [error, expected] = model.end();

        const std::string id = "random" + std::to_string(round);
        // Played for real and not dry, because the saved run is read back next. The id differs for
        // each round, so exactly one stored run is to be expected under it.
        const RunRecord answered = play("/plain.html", steps, Json::object(), id, false);
        const std::vector<RunRecord> stored = listRuns(data, id);
        ASSERT_EQ(stored.size(), 1u);
        const RunRecord& record = stored.front();
        // Two separate checks: the stored data equals what the player answered, which covers
        // writing and reading back, and further down it equals the model, which covers the rules
        // of keeping and counting.
        EXPECT_EQ(record.data, answered.data);
        EXPECT_EQ(record.ok, error.empty()) << "round " << round << ": " << record.error.value_or("");
        EXPECT_EQ(record.error.value_or(""), error) << "round " << round;
        EXPECT_EQ(record.data, expected) << "round " << round;
    }
}

}  // namespace player_read_test
}  // namespace velka::browser
