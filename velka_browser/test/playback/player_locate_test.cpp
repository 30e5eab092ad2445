// Locating elements in a headless Chromium: the selector language, roles and names by our own
// rules, the picker's choices, waiting for an element and for a list to settle.

#include "playback/player_parts.hpp"

#include <gtest/gtest.h>

#include "player_page.hpp"
#include "real_chrome.hpp"

namespace velka::browser {
namespace player_locate_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::playOn;
using testing::writeFile;

class Locating : public testing::RealChrome {};

// For each case in values "cases" ({selectors, visibleOnly, nth}), the "k" attributes of what
// the locator finds and its count, or {"failure": ...} when the lookup fails. One page visit.
asio::awaitable<Json> keysFound(StatePtr state) {
    Json answers = Json::array();
    for (const auto& c : state->values["cases"]) {
        Loc loc = Loc::of(state->page, textsOf(c["selectors"]), c.value("visibleOnly", false));
        if (c.contains("nth")) loc.nth = c["nth"].get<std::int64_t>();
        Json keys = Json::array();
        std::string failure;
        try {
            const auto found = co_await all(loc);
            for (const auto& element : found) {
                const auto key = co_await attribute(element, "k");
                keys.push_back(key.value_or("?"));
            }
            const std::int64_t counted = co_await countOrThrow(loc);
            answers.push_back(Json{{"keys", keys}, {"count", counted}});
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) answers.push_back(Json{{"failure", failure}});
    }
    co_return answers;
}

constexpr const char* kFormsPage = R"(<title>Forms</title>
<div id="top" k="top">
  <button k="buy" data-testid="buy">Buy now</button>
  <button k="hidden-buy" style="display:none">Buy now</button>
  <div aria-hidden="true" k="shade"><button k="shaded-buy">Buy now</button></div>
  <div role="button" k="divbutton" style="visibility:hidden">Buy now</div>
  <a k="link" href="/x">Read more</a>
  <a k="anchor">No address</a>
  <input k="search" name="q" placeholder="Search here">
  <label for="email">Email</label><input k="email" id="email" type="email">
  <span id="cap">Card number</span><input k="card" aria-labelledby="cap missing">
  <input k="submit" type="submit">
  <input k="check" type="checkbox" title="Agree">
  <select k="size"><option>S</option></select>
  <h2 k="heading">Title</h2>
  <img k="logo" alt="logo" width="20" height="20" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">
  <p k="p1" class="t">exact   text</p>
  <p k="p2" class="t">exact text plus</p>
  <span k="hello">Hello <b k="world">World</b></span>
  <nav k="nav"><ul k="list"><li k="item">One</li></ul></nav>
  <div k="weird" id="a:b">odd id</div>
</div>)";

TEST_F(Locating, EachSelectorFormFindsWhatItSays) {
    writeFile(folder / "site/forms.html", kFormsPage);
    struct Case {
        std::string selector;
        std::vector<std::string> keys;  // empty with `fails`: the lookup fails
        bool fails = false;
        bool visibleOnly = false;
    };
    const std::vector<Case> cases{
        {R"(role=button[name="buy now"])", {"buy"}},
        {R"(role=button[name="Buy" s])", {}},
        {R"(role=button[ name = 'Buy now' s ])", {"buy"}},
        {R"(role=button[name="Submit"])", {"submit"}},
        {"role=link", {"link"}},
        {R"(role=textbox[name="email"])", {"email"}},
        {R"(role=textbox[name="search here"])", {"search"}},
        {R"(role=textbox[name="card number"])", {"card"}},
        {R"(role=checkbox[name="agree"])", {"check"}},
        {"role=combobox", {"size"}},
        {"role=heading", {"heading"}},
        {R"(role=img[name="logo"])", {"logo"}},
        {"role=navigation", {"nav"}},
        {"role=listitem", {"item"}},
        {R"([data-testid="buy"])", {"buy"}},
        {R"(#a\:b)", {"weird"}},
        {"text=hello", {"hello"}},
        {R"(text="exact text")", {"p1"}},
        {"text=EXACT TEXT", {"p1", "p2"}},
        {R"(p:text-is("exact text"))", {"p1"}},
        {R"(:text-is("World"))", {"world"}},
        {R"(span:has-text("WORLD"))", {"hello"}},
        {"xpath=//p[@class='t']", {"p1", "p2"}},
        {"button", {"buy", "hidden-buy", "shaded-buy"}},
        {"button", {"buy", "shaded-buy"}, false, true},
        {"role=button[name=buy]", {}, true},  // a name without quotes is CSS the page cannot read
        {"xpath=//p[", {}, true},
        {".nothing", {}},
    };
    Json asked = Json::array();
    for (const auto& c : cases) asked.push_back(Json{{"selectors", Json::array({c.selector})}, {"visibleOnly", c.visibleOnly}});
    const Json answers = run(playOn(origin + "/forms.html", keysFound, Json{{"cases", asked}}));
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t at = 0; at < cases.size(); ++at) {
        const Case& c = cases[at];
        const Json& answer = answers[at];
        if (c.fails) {
            EXPECT_TRUE(answer.contains("failure")) << c.selector << ": " << answer.dump();
            continue;
        }
        ASSERT_FALSE(answer.contains("failure")) << c.selector << ": " << answer.dump();
        EXPECT_EQ(textsOf(answer["keys"]), c.keys) << c.selector;
        EXPECT_EQ(answer["count"], c.keys.size()) << c.selector;
    }
}

TEST_F(Locating, SelectorsAreTriedInOrderAndNthPicksFromTheDecidingOne) {
    writeFile(folder / "site/forms.html", kFormsPage);
    struct Case {
        std::vector<std::string> selectors;
        std::optional<std::int64_t> nth;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases{
        {{".nothing", "p.t", "button"}, std::nullopt, {"p1", "p2"}},
        {{"p.t", "button"}, 1, {"p2"}},
        {{"p.t"}, 3, {}},  // past the end: nothing, and a count of 0
        {{".nothing", ".none"}, 0, {}},
    };
    Json asked = Json::array();
    for (const auto& c : cases) {
        Json one{{"selectors", c.selectors}};
        if (c.nth) one["nth"] = *c.nth;
        asked.push_back(one);
    }
    const Json answers = run(playOn(origin + "/forms.html", keysFound, Json{{"cases", asked}}));
    for (std::size_t at = 0; at < cases.size(); ++at) {
        const Case& c = cases[at];
        const Json& answer = answers[at];
        EXPECT_EQ(textsOf(answer["keys"]), c.keys);
        EXPECT_EQ(answer["count"], c.keys.size());
    }
}

// For each case in values "cases" ({targets, item}), picks among the targets and answers the
// "k" of the element resolved, with the time taken, or the failure. One page visit.
asio::awaitable<Json> picked(StatePtr state) {
    Json answers = Json::array();
    for (const auto& c : state->values["cases"]) {
        std::vector<Target> targets;
        for (const auto& target : c["targets"]) targets.push_back(Target::fromJson(target));
        state->currentItem.reset();
        if (c.contains("item")) {
            Loc item = Loc::of(state->page, {c["item"].get<std::string>()});
            item.nth = 1;
            state->currentItem = item;
        }
        const std::int64_t start = nowMs();
        Json answer;
        std::string failure;
        try {
            const Loc loc = co_await pick(targets, state, state->values);
            answer = Json{{"kind", static_cast<int>(loc.kind)}, {"described", loc.described()}};
            // What the page does only once the picker has given up, whatever the machine's pace.
            if (c.contains("afterPick")) {
                const std::string script = c["afterPick"].get<std::string>();
                co_await state->page->evaluate(script);
            }
            const Element element = co_await resolve(loc, 3000);
            const auto key = co_await attribute(element, "k");
            answer["k"] = key.value_or("?");
            answer["ms"] = nowMs() - start;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) answer = Json{{"failure", failure}, {"ms", nowMs() - start}};
        answers.push_back(answer);
    }
    co_return answers;
}

Json target(const char* kind, std::string value, int matched = 0) {
    return Json{{"kind", kind}, {"value", std::move(value)}, {"matched", matched}};
}

TEST_F(Locating, ThePickerPrefersAUniqueTargetAndNeverTakesAPathThatMatchesSeveral) {
    writeFile(folder / "site/pick.html", R"(<title>Pick</title>
<button k="go1" style="display:none">Go</button><button k="go2">Go</button><button k="go3" style="display:none">Go</button>
<p k="i1" class="item">Item</p><p k="i2" class="item">Item</p><p k="i3" class="item">Item</p>
<span k="unique" id="unique">the one</span>
<div class="card" k="c0"><b class="name" k="n0">first</b></div>
<div class="card" k="c1"><b class="name" k="n1">second</b></div>)");
    const Json cases = Json::array({
        // A later target matching one element wins over an earlier one matching three.
        Json{{"targets", Json::array({target("text", "text=Item"), target("id", "#unique")})}},
        // Three named matches of which one is visible give the visible one.
        Json{{"targets", Json::array({target("text", R"(button:text-is("Go"))")})}},
        // Several visible named matches, nothing unique: the first visible one.
        Json{{"targets", Json::array({target("text", "text=Item"), target("css", ".absent")})}},
        // Paths that match several are never taken: after five seconds the path sentence.
        Json{{"targets", Json::array({target("css", "p.item"), target("xpath", "xpath=//p")})}},
        // Inside a repeat's item, targets are looked up in the item.
        Json{{"targets", Json::array({target("css", ".name")})}, {"item", ".card"}},
    });
    const Json answers = run(playOn(origin + "/pick.html", picked, Json{{"cases", cases}}));
    ASSERT_EQ(answers.size(), 5u);
    // The first pass alone decides it: the three matches' first visible one ("i1") would be its
    // fallback.
    EXPECT_EQ(answers[0]["k"], "unique") << answers[0].dump();
    EXPECT_EQ(answers[1]["k"], "go2") << answers[1].dump();
    EXPECT_EQ(answers[2]["k"], "i1") << answers[2].dump();
    EXPECT_EQ(answers[3]["failure"],
              "the only way this step had of finding its element is a path through the document, and that path now matches "
              "several unrelated things: p.item, xpath=//p. Record this step again — a path is what the recorder falls back on "
              "when the element had nothing to be named by.");
    EXPECT_GE(answers[3]["ms"].get<std::int64_t>(), 5000);
    EXPECT_EQ(answers[4]["k"], "n1") << answers[4].dump();
}

TEST_F(Locating, NothingFoundForFiveSecondsGivesAnEitherOfTheItemAndTheWholePage) {
    writeFile(folder / "site/late.html", R"(<title>Late</title>
<div class="card" k="c0"></div><div class="card" k="c1"></div>)");
    const std::string footerArrives =
        "(() => { const f = document.createElement('footer'); f.setAttribute('k', 'foot'); f.textContent = 'end';"
        " document.body.appendChild(f); return true; })()";
    const Json cases = Json::array({
        Json{{"targets", Json::array({target("name", ".missing"), target("xpath", "xpath=//footer")})},
             {"item", ".card"},
             {"afterPick", footerArrives}},
        Json{{"targets", Json::array()}},  // with no target at all the picker fails at once
    });
    const Json answers = run(playOn(origin + "/late.html", picked, Json{{"cases", cases}}));
    const Json& answer = answers[0];
    EXPECT_EQ(answer["kind"], static_cast<int>(Loc::Kind::either)) << answer.dump();
    EXPECT_EQ(answer["described"], ".missing or xpath=//footer");
    EXPECT_EQ(answer["k"], "foot");
    EXPECT_EQ(answers[1]["failure"], "the recording has no way of finding this element");
}

// Resolves a present and an absent element with no time at all to wait; the page counts how
// often each was looked up.
asio::awaitable<Json> resolvedLate(StatePtr state) {
    Json answer = Json::object();
    const Loc present = Loc::of(state->page, {"#there"});
    const Loc absent = Loc::of(state->page, {"#never"});
    const Element there = co_await resolve(present, 0, true);
    const auto id = co_await attribute(there, "id");
    answer["there"] = id.value_or("?");
    try {
        co_await resolve(absent, 0, true);
        answer["failure"] = "";
    } catch (const std::exception& failure) {
        answer["failure"] = failure.what();
    }
    answer["asked"] = co_await state->page->evaluate("JSON.stringify(window.asked)");
    co_return answer;
}

TEST_F(Locating, ResolvingTriesAtLeastOnceAndNamesWhatItWaitedFor) {
    writeFile(folder / "site/empty.html",
              "<title>E</title><p id=there>here</p><script>window.asked = {};"
              " const lookUp = Document.prototype.querySelectorAll;"
              " Document.prototype.querySelectorAll = function (s) { window.asked[s] = (window.asked[s] || 0) + 1;"
              " return lookUp.call(this, s); };</script>");
    const Json answer = run(playOn(origin + "/empty.html", resolvedLate));
    EXPECT_EQ(answer["there"], "there");
    EXPECT_EQ(answer["failure"], "Timeout 0ms exceeded waiting for #never to be visible");
    // One look each: no time to wait means no second try.
    EXPECT_EQ(Json::parse(answer["asked"].get<std::string>()), (Json{{"#there", 1}, {"#never", 1}})) << answer.dump();
}

// Settles each list under the plan in values "plans".
asio::awaitable<Json> settledCount(StatePtr state) {
    Json answers = Json::object();
    for (const auto& [list, plan] : state->values["plans"].items()) {
        const Loc loc = Loc::of(state->page, {list});
        const Settled found = co_await settle(loc, SettlePlan{.leastMs = plan["leastMs"].get<std::int64_t>(), .limitMs = plan["limitMs"].get<std::int64_t>()});
        answers[list] = Json{{"count", found.count}, {"readings", found.readings}, {"steady", found.steady}};
    }
    co_return answers;
}

TEST_F(Locating, ACountSettlesAfterFiveEqualReadingsOrGivesUpOnAGrowingList) {
    writeFile(folder / "site/lists.html",
              "<title>S</title><ul id=stable><li>a</li><li>b</li><li>c</li></ul><ul id=growing><li>0</li></ul><script>"
              "setInterval(() => { const li = document.createElement('li'); li.textContent = 'x';"
              " document.getElementById('growing').appendChild(li); }, 100);</script>");
    // No least time for the stable list, so only the readings count; a short limit for the
    // growing one, which never gives five equal readings.
    const Json plans{{"#stable li", Json{{"leastMs", 0}, {"limitMs", 600000}}},
                     {"#growing li", Json{{"leastMs", 0}, {"limitMs", 3000}}}};
    const Json answers = run(playOn(origin + "/lists.html", settledCount, Json{{"plans", plans}}));
    EXPECT_EQ(answers["#stable li"], (Json{{"count", 3}, {"readings", 5}, {"steady", true}}));
    const Json& growing = answers["#growing li"];
    EXPECT_EQ(growing["steady"], false) << growing.dump();
    EXPECT_GT(growing["count"].get<std::int64_t>(), 1) << "the last reading, not the first";
    EXPECT_GE(growing["readings"].get<std::int64_t>(), 2) << growing.dump();
}

asio::awaitable<Json> stillThereNow(StatePtr state) {
    Json answers = Json::array();
    for (const auto& c : state->values["cases"]) {
        std::vector<Target> targets;
        for (const auto& value : c) targets.push_back(Target{.kind = TargetKind::css, .value = value});
        const bool there = co_await stillThere(targets, state);
        answers.push_back(there);
    }
    co_return answers;
}

TEST_F(Locating, StillThereWantsAVisibleEnabledElement) {
    writeFile(folder / "site/more.html", R"(<title>M</title><button id=hidden style="display:none">More</button>
<button id=off disabled>More</button><fieldset disabled><button id=fenced>More</button></fieldset><button id=on>More</button>)");
    const Json cases = Json::array({Json::array({"#hidden", "#off", "#fenced"}), Json::array({"#gone", "#on"}),
                                    Json::array({"#off", "#on"})});
    // The first target that finds a visible element answers, enabled or not.
    EXPECT_EQ(run(playOn(origin + "/more.html", stillThereNow, Json{{"cases", cases}})), Json::array({false, true, false}));
}

}  // namespace player_locate_test
}  // namespace velka::browser
