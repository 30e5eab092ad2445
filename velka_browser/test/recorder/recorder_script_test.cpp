// The recorder's page script in a headless Chromium: real input sent over the DevTools
// Protocol, raw events heard through the real binding.

#include "engine_chrome.hpp"
#include "recorder/recorder_scripts.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"
#include "recorded_page.hpp"

namespace velka::browser {
namespace recorder_script_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::RecordedPage;
using testing::writeFile;

// The markup holds one element for each rule under test: icons inside a button and inside rows,
// four kinds of secret field, generated class names, and a 3000 pixel block that makes the page
// scroll. The page also counts the clicks that reach it and notes the time of its last input,
// which gives the tests a view independent of the recorder's.
constexpr const char* kShopPage = R"(<title>Shop</title>
<style>
  body { margin: 0; font: 16px sans-serif; }
  i.icon { display: inline-block; width: 16px; height: 16px; background: #888; }
  #tall { height: 3000px; }
  #photo { display: block; width: 200px; height: 150px; margin: 10px; background: #4a7; }
</style>
<div id="top">
  <input id="query" name="q" placeholder="Search for"> <input id="other" name="other"> <button id="submit-search">Search</button>
  <input id="pw" type="password" name="pass"> <input id="code" autocomplete="one-time-code"> <input id="otp" name="otp_input">
  <input id="digits" inputmode="numeric" maxlength="6">
  <button id="save">Save <i class="icon" id="save-icon"></i></button>
  <div class="menu-row"><i class="icon" id="settings-icon"></i><span>Settings</span></div>
  <div class="menu-row"><i class="icon" id="long-icon"></i><span>Everything about your account, your devices and your privacy here</span></div>
  <label><input type="checkbox" id="agree"> Agree</label>
  <p id="para">The quick brown fox jumps over the lazy dog again and again</p>
  <ul id="list"><li>One apple</li><li>Two pears</li></ul>
  <div class="x1i10hfl search css-1q2w3e a1b jss12 _r_5a_ seo_filters-x9a8b7c6d seo_filters nav-item" id="x9a8b7c6d" role="button">Names</div>
</div>
<div id="photo" role="img" aria-label="A photo"></div>
<div id="tall"></div>
<script>
  window.pageClicks = 0;
  document.addEventListener('click', () => { window.pageClicks += 1; });
  document.getElementById('query').addEventListener('input', () => { window.lastInputAt = Date.now(); });
</script>)";

using Piece = asio::awaitable<Json> (*)(RecordedPage);

// Runs one piece between the start and the end of a recording. The arguments are taken by value
// because a coroutine keeps its parameters in its own frame, where they stay valid across every
// wait.
asio::awaitable<Json> recordThen(std::string url, Piece piece, devtools::PagePtr page) {
    auto recorded = co_await testing::recordPage(page, url);
    Json answer = co_await piece(recorded);
    co_await testing::stopRecording(recorded);
    co_return answer;
}

class RecorderScript : public testing::RealChrome {
protected:
    // The page is written to the site folder before the browser is sent to it. The lambda is no
    // coroutine itself: it only hands copies of its captures to recordThen, so nothing that is
    // awaited later refers back to the lambda.
    void record(Piece piece) {
        writeFile(folder / "site/shop.html", kShopPage);
        const std::string url = origin + "/shop.html";
        run(withPage([url, piece](devtools::PagePtr page, LeasePtr) { return recordThen(url, piece, page); }));
    }
};

// Presses Escape, a key that is always reported, and gives the events that came before it.
asio::awaitable<std::vector<RawEvent>> eventsBeforeMarker(RecordedPage recorded) {
    // Only the search for the Escape starts here. The list given back begins with the first event
    // of the whole recording, so a caller that expects silence has to ask before any event it does
    // want.
    const std::size_t before = recorded.events->size();
    co_await testing::pressKey(recorded.page, "Escape", 27);
    // Events are read one by one until the Escape itself turns up, because anything still on its
    // way when the key was pressed arrives ahead of it.
    for (std::size_t at = before;; ++at) {
        const RawEvent event = co_await testing::eventAt(recorded, at);
        if (event.kind == "press" && event.key == "Escape")
            co_return std::vector<RawEvent>(recorded.events->begin(), recorded.events->begin() + static_cast<std::ptrdiff_t>(at));
    }
}

// The first event of `kind` at or after `from`, waiting for it as for any event.
asio::awaitable<RawEvent> firstOfKind(RecordedPage recorded, std::size_t from, std::string kind) {
    for (std::size_t at = from;; ++at) {
        RawEvent event = co_await testing::eventAt(recorded, at);
        if (event.kind == kind) co_return event;
    }
}

// Typing is held back until something ends it, so the order of events is the point: the click into
// the field comes at index 0, the typing at 1 and the click on the button at 2. The second half
// ends the typing by a change of focus and then by Enter.
asio::awaitable<Json> typeThenClick(RecordedPage recorded) {
    auto page = recorded.page;
    co_await testing::click(page, "#query");
    co_await testing::typeText(page, "shoes");
    co_await testing::click(page, "#submit-search");
    // Clicking into the field is a step of its own.
    const RawEvent intoField = co_await testing::eventAt(recorded, 0);
    EXPECT_EQ(intoField.element.id, "query");
    const RawEvent typed = co_await testing::eventAt(recorded, 1);
    const RawEvent clicked = co_await testing::eventAt(recorded, 2);
    const Json lastInput = co_await page->evaluate("window.lastInputAt");
    EXPECT_EQ(typed.kind, "type");
    EXPECT_EQ(typed.value, "shoes");
    EXPECT_EQ(typed.element.id, "query");
    EXPECT_EQ(typed.element.placeholder, "Search for");
    // A flag that does not apply is absent, not false.
    EXPECT_EQ(typed.secret, std::nullopt);
    // "at" is when the typing stopped, not when it was sent.
    EXPECT_NEAR(double(typed.at), lastInput.get<double>(), 5.0);
    // Equal times are allowed, as both may fall into the same millisecond; the stamp checked below
    // must be strictly greater and so settles the order.
    EXPECT_LE(typed.at, clicked.at);
    EXPECT_EQ(clicked.kind, "click");
    EXPECT_EQ(clicked.element.tag, "button");
    EXPECT_EQ(clicked.label, "Search");
    EXPECT_EQ(clicked.element.cssPath, "#submit-search");
    // The number counts siblings with the same tag only: two inputs stand before this button, yet
    // it is button[1].
    EXPECT_EQ(clicked.element.xpath, "/html/body[1]/div[1]/button[1]");
    EXPECT_GT(clicked.stamp, typed.stamp);
    // Typing into a second field sends the first field's typing first.
    co_await testing::click(page, "#query");
    // The field still holds "shoes", and a typing event carries the field's whole value rather
    // than the new keys, so "shoesab" is expected below.
    co_await testing::typeText(page, "ab");
    // Focus is moved by script, so no click comes between the two typings. The change of field
    // alone has to send the first one.
    co_await page->evaluate("document.getElementById('other').focus()");
    co_await testing::typeText(page, "cd");
    co_await testing::pressKey(page, "Enter", 13);
    std::vector<std::string> seen;
    for (std::size_t at = 3; at < 7; ++at) {
        const RawEvent event = co_await testing::eventAt(recorded, at);
        // One text for each event: the typed value if there is one, otherwise the key, otherwise
        // nothing, which is why the click shows as "click:".
        seen.push_back(event.kind + ":" + event.value.value_or(event.key.value_or("")));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"click:", "type:shoesab", "type:cd", "press:Enter"}));
    co_return Json();
}

TEST_F(RecorderScript, TypingIsOneEventPerFieldSentBeforeTheClick) { record(typeThenClick); }

asio::awaitable<Json> secretFields(RecordedPage recorded) {
    auto page = recorded.page;
    struct Field {
        const char* selector;
        bool password;
    };
    // A field counts as secret for different reasons: its password type, its autocomplete hint,
    // its name, or numeric input limited to six characters. Only the first is marked as secret;
    // the others are marked as one-time codes.
    const std::vector<Field> fields{{"#pw", true}, {"#code", false}, {"#otp", false}, {"#digits", false}};
    std::size_t at = 0;
    for (const Field& field : fields) {
        co_await testing::click(page, field.selector);
        co_await testing::typeText(page, "123456");
        // Leaving by Tab ends the typing and is reported as a key press too. Each field therefore
        // gives three events, click, type and press, and the index moves on by three.
        co_await testing::pressKey(page, "Tab", 9);
        const RawEvent into = co_await testing::eventAt(recorded, at);
        EXPECT_EQ(into.kind, "click");
        const RawEvent typed = co_await testing::eventAt(recorded, at + 1);
        EXPECT_EQ(typed.kind, "type") << field.selector;
        // The value is present but empty: the event still tells that something was typed, without
        // telling what.
        EXPECT_EQ(typed.value, "") << field.selector;
        // Exactly one of the two flags is set for each field, and the other is absent rather than
        // false.
        EXPECT_EQ(typed.secret, field.password ? std::optional<bool>(true) : std::nullopt) << field.selector;
        EXPECT_EQ(typed.oneTimeCode, field.password ? std::nullopt : std::optional<bool>(true)) << field.selector;
        const RawEvent tab = co_await testing::eventAt(recorded, at + 2);
        EXPECT_EQ(tab.key, "Tab");
        at += 3;
    }
    co_return Json();
}

TEST_F(RecorderScript, SecretFieldsSendNoValue) { record(secretFields); }

// All five clicks are made first and the events read afterwards, so an extra or missing event
// would shift the later indices and fail those checks too.
asio::awaitable<Json> clickTargets(RecordedPage recorded) {
    auto page = recorded.page;
    co_await testing::click(page, "#save-icon");
    co_await testing::click(page, "#settings-icon");
    co_await testing::click(page, "#long-icon");
    co_await testing::click(page, "#agree");
    co_await testing::click(page, "#x9a8b7c6d");
    const RawEvent inButton = co_await testing::eventAt(recorded, 0);
    // The mouse hit the icon, but the event names the button around it and takes that button's
    // text as the label.
    EXPECT_EQ(inButton.element.tag, "button");
    EXPECT_EQ(inButton.label, "Save");
    const RawEvent inRow = co_await testing::eventAt(recorded, 1);
    // The row is a plain div with no role, yet its short text is enough for it to stand in for the
    // icon.
    EXPECT_EQ(inRow.element.tag, "div");
    EXPECT_EQ(inRow.label, "Settings");
    EXPECT_EQ(inRow.classes, (std::vector<std::string>{"menu-row"}));
    const RawEvent longRow = co_await testing::eventAt(recorded, 2);
    // This row is built like the one before, but its text is a long sentence. The event then stays
    // with the icon that was hit and, having no text to use, labels it with its tag.
    EXPECT_EQ(longRow.element.tag, "i");
    EXPECT_EQ(longRow.label, "i");
    const RawEvent checked = co_await testing::eventAt(recorded, 3);
    // A click on a checkbox is told as a check, with the state the box has after the click.
    EXPECT_EQ(checked.kind, "check");
    EXPECT_EQ(checked.checked, true);
    EXPECT_EQ(checked.element.id, "agree");
    // Generated class names and ids are never kept; the stable ones are, in order.
    const RawEvent named = co_await testing::eventAt(recorded, 4);
    EXPECT_EQ(named.kind, "click");
    // Of the nine class names on the element three remain. "seo_filters-x9a8b7c6d" goes because of
    // its generated ending, while the plain "seo_filters" beside it stays.
    EXPECT_EQ(named.classes, (std::vector<std::string>{"search", "seo_filters", "nav-item"}));
    EXPECT_EQ(named.element.id, std::nullopt);
    // The element's own id is a generated one, so the path starts at the nearest ancestor with a
    // usable id. It is the third div there because the two menu rows come first.
    EXPECT_EQ(named.element.cssPath, "#top > div.search.seo_filters.nav-item:nth-of-type(3)");
    co_return Json();
}

TEST_F(RecorderScript, ClicksDescribeWhatThePersonMeant) { record(clickTargets); }

asio::awaitable<Json> scrolling(RecordedPage recorded) {
    auto page = recorded.page;
    const testing::Point middle{300, 300};
    // The page scrolling itself, with no gesture of the person's, is not a step.
    co_await page->evaluate("new Promise((done) => { addEventListener('scroll', () => setTimeout(() => done(true), 0), { once: true }); "
                            "scrollTo(0, 400); })");
    // Back to the top and confirmed there, so that the wheel distances below start from zero.
    co_await page->evaluate("scrollTo(0, 0); true");
    co_await testing::untilTrue(page, "scrollY === 0");
    // A short scroll is not a step either.
    co_await testing::wheel(page, middle, 100);
    co_await testing::untilTrue(page, "scrollY === 100");
    // Waits in the page's own time until a delayed report of the short scroll would have been
    // sent; without it the silence checked next would prove nothing.
    co_await testing::pageTimersPast(page, 700);
    const auto quiet = co_await eventsBeforeMarker(recorded);
    EXPECT_TRUE(quiet.empty()) << quiet.front().kind;
    // The Escape is now the last event heard, so the next one to arrive has this index.
    const std::size_t marker = recorded.events->size();
    co_await testing::wheel(page, middle, 300);
    co_await testing::untilTrue(page, "scrollY === 400");
    const RawEvent scrolled = co_await testing::eventAt(recorded, marker);
    EXPECT_EQ(scrolled.kind, "scroll");
    // The distance belongs to the burst, not to the page: the scroll runs from 100 to 400, which
    // makes 300. A value of 400 would mean that the short scroll before had been added in.
    EXPECT_EQ(scrolled.scrollBy, 300);
    EXPECT_EQ(scrolled.pageScroll, true);
    EXPECT_EQ(scrolled.atEnd, false);
    EXPECT_EQ(scrolled.element.tag, "body");
    // Far more than the page has left, so the scroll stops at the bottom and atEnd turns true.
    co_await testing::wheel(page, middle, 5000);
    const RawEvent bottom = co_await testing::eventAt(recorded, marker + 1);
    EXPECT_EQ(bottom.kind, "scroll");
    EXPECT_EQ(bottom.atEnd, true);
    // The distance left depends on the height of the window, so only a lower bound is checked.
    EXPECT_GT(*bottom.scrollBy, 120);
    co_return Json();
}

TEST_F(RecorderScript, ScrollsAreBurstsThePersonStarted) { record(scrolling); }

// Selects `length` characters of the paragraph's text from `from` without the mouse.
std::string selectInParagraph(int from, int length) {
    // Both ends lie in the paragraph's single text node and are counted in characters, so 4 and 11
    // select "quick brown". The end must not pass the length of the text, or setBaseAndExtent
    // throws.
    return "(() => { const text = document.getElementById('para').firstChild; getSelection().setBaseAndExtent(text, " +
           std::to_string(from) + ", text, " + std::to_string(from + length) + "); return true; })()";
}

asio::awaitable<Json> readings(RecordedPage recorded) {
    auto page = recorded.page;
    // Two characters, and words inside a search box, are not readings.
    co_await page->evaluate(selectInParagraph(4, 2));
    co_await testing::pageTimersPast(page, 700);
    // Setting a value from script fires no input event, so no typing is to be expected either. The
    // twelve selected characters would be long enough for a reading if they stood in the
    // paragraph.
    co_await page->evaluate("(() => { const q = document.getElementById('query'); q.value = 'red running shoes'; q.focus(); "
                            "q.setSelectionRange(0, 12); return true; })()");
    co_await testing::pageTimersPast(page, 700);
    co_await page->evaluate("document.activeElement.blur(); true");
    const auto quiet = co_await eventsBeforeMarker(recorded);
    EXPECT_TRUE(quiet.empty()) << quiet.front().kind;
    const std::size_t start = recorded.events->size();
    co_await page->evaluate(selectInParagraph(4, 11));
    const RawEvent read = co_await testing::eventAt(recorded, start);
    EXPECT_EQ(read.kind, "read");
    EXPECT_EQ(read.sample, "quick brown");
    EXPECT_EQ(read.element.tag, "p");
    EXPECT_EQ(read.shape, std::nullopt);  // a holder without two child elements has no sketch
    // The flash over the holder shows, then goes.
    co_await testing::untilTrue(page, "document.querySelectorAll('[data-velka-overlay]').length === 1");
    co_await testing::untilTrue(page, "document.querySelectorAll('[data-velka-overlay]').length === 0");
    // The same words again are read once; other words are read.
    co_await page->evaluate("getSelection().removeAllRanges(); true");
    co_await testing::pageTimersPast(page, 700);
    co_await page->evaluate(selectInParagraph(4, 11));
    co_await testing::pageTimersPast(page, 700);
    co_await page->evaluate(selectInParagraph(16, 9));
    const RawEvent other = co_await testing::eventAt(recorded, start + 1);
    EXPECT_EQ(other.sample, "fox jumps");
    // A holder with child elements carries its sketch.
    co_await page->evaluate("(() => { const list = document.getElementById('list'); getSelection().setBaseAndExtent(list, 0, list, 2); "
                            "return true; })()");
    const RawEvent wide = co_await testing::eventAt(recorded, start + 2);
    EXPECT_EQ(wide.sample, "One apple Two pears");
    EXPECT_EQ(wide.element.id, "list");
    // The sketch has one line per element, indented by depth. The three lists below have one entry
    // for each of those lines, and the entry of the holder itself is empty.
    EXPECT_EQ(wide.shape, "[0] ul#list\n[1]   li  \"One apple\"\n[2]   li  \"Two pears\"");
    EXPECT_EQ(wide.handles, (std::vector<std::string>{"", "li:nth-of-type(1)", "li:nth-of-type(2)"}));
    // Unlike the handles, these entries carry no position, so "li" matches both items of the list.
    EXPECT_EQ(wide.wide, (std::vector<std::string>{"", "li", "li"}));
    EXPECT_EQ(wide.paths, (std::vector<std::string>{"", "li:nth-of-type(1)", "li:nth-of-type(2)"}));
    co_return Json();
}

TEST_F(RecorderScript, HighlightedWordsAreReadOnceWhenSettled) { record(readings); }

asio::awaitable<Json> selectingDrag(RecordedPage recorded) {
    auto page = recorded.page;
    const Json box = co_await page->evaluate(
        "(() => { const r = document.getElementById('para').getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2 }; })()");
    // Measured in the page, because the paragraph's place depends on the font. The middle of its
    // height keeps the drag on the text.
    const double x = box["x"].get<double>(), y = box["y"].get<double>();
    co_await testing::drag(page, {x + 1, y}, {x + 150, y});
    const RawEvent read = co_await testing::eventAt(recorded, 0);
    EXPECT_EQ(read.kind, "read");
    // The click that ended the drag reached neither the recorder nor the page; the next one does.
    EXPECT_EQ(co_await page->evaluate("window.pageClicks"), Json(0));
    co_await testing::click(page, "#submit-search");
    // A drag slowed down by a busy machine may be read again as it settles; only the click matters.
    const RawEvent clicked = co_await firstOfKind(recorded, 1, "click");
    EXPECT_EQ(clicked.kind, "click");
    EXPECT_EQ(clicked.label, "Search");
    // Exactly one: swallowing applied to the drag's own click and did not stay switched on for the
    // next.
    EXPECT_EQ(co_await page->evaluate("window.pageClicks"), Json(1));
    co_return Json();
}

TEST_F(RecorderScript, TheClickEndingASelectingDragIsSwallowed) { record(selectingDrag); }

asio::awaitable<Json> picture(RecordedPage recorded) {
    auto page = recorded.page;
    const Json box = co_await page->evaluate(
        "(() => { const r = document.getElementById('photo').getBoundingClientRect(); "
        "return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; })()");
    const double left = box["left"].get<double>(), top = box["top"].get<double>();
    const double right = box["right"].get<double>(), bottom = box["bottom"].get<double>();
    co_await testing::pressKey(page, "s", 83, 1);
    // The overlay is the sign that picture mode is on; a drag made before it shows would select
    // text instead of drawing a frame.
    co_await testing::untilTrue(page, "document.querySelectorAll('[data-velka-overlay]').length === 1");
    EXPECT_EQ(co_await page->evaluate("document.querySelector('[data-velka-overlay]').innerText"),
              Json("Keep a picture \u2014 drag around it \u00b7 Esc to stop"));
    // Ten by fifty pixels keeps nothing, says so, and the mode stays on.
    co_await testing::drag(page, {left + 5, top + 5}, {left + 15, top + 55});
    // The overlay is already up, so its changed text is what tells that the first drag was
    // handled.
    co_await testing::untilTrue(page, "document.querySelector('[data-velka-overlay]').innerText.startsWith('Too small')");
    EXPECT_EQ(co_await page->evaluate("document.querySelector('[data-velka-overlay]').innerText"),
              Json("Too small \u00b7 drag around what to keep \u00b7 Esc to stop"));
    // Taken after the small drag, so that the comparison at the end covers only the click of the
    // drag that keeps the picture.
    const Json strayClicks = co_await page->evaluate("window.pageClicks");
    // Around the photo, a little loosely: it fits.
    co_await testing::drag(page, {left - 6, top - 4}, {right + 5, bottom + 7});
    const RawEvent shot = co_await testing::eventAt(recorded, 0);
    EXPECT_EQ(shot.kind, "shot");
    EXPECT_EQ(shot.fits, true);
    // The frame overlaps the photo's surroundings a little, yet the event names the photo as the
    // element it was drawn around.
    EXPECT_EQ(shot.element.id, "photo");
    EXPECT_EQ(shot.element.ariaLabel, "A photo");
    EXPECT_TRUE(shot.region.has_value());
    // The expectation above does not end the function, and the ASSERT macros cannot be used in a
    // coroutine because they contain a plain return. This leaves before the empty region would be
    // read.
    if (!shot.region) co_return Json();
    EXPECT_NEAR(shot.region->x, left - 6, 1.0);
    EXPECT_NEAR(shot.region->width, right - left + 11, 1.0);
    // Keeping a picture ends the mode by itself, whereas the drag that was too small left it on.
    EXPECT_EQ(co_await page->evaluate("document.querySelectorAll('[data-velka-overlay]').length"), Json(0));
    // The mouse-up's click was swallowed.
    EXPECT_EQ(co_await page->evaluate("window.pageClicks"), strayClicks);
    co_return Json();
}

TEST_F(RecorderScript, APictureIsKeptByDrawingAroundIt) { record(picture); }

asio::awaitable<Json> paused(RecordedPage recorded) {
    auto page = recorded.page;
    // The page script looks at this flag, so setting it from the page is enough to pause. Each
    // kind of input is then tried once while it is set.
    co_await page->evaluate("window.__velkaPaused = true");
    co_await testing::click(page, "#query");
    co_await testing::typeText(page, "hidden");
    co_await testing::click(page, "#submit-search");
    co_await testing::pressKey(page, "Enter", 13);
    co_await testing::pressKey(page, "s", 83, 1);  // no picture mode while paused
    co_await testing::wheel(page, {300, 300}, 400);
    // Shows that the wheel really reached the page, so the silence checked later is the pause at
    // work and not input that got lost.
    co_await testing::untilTrue(page, "scrollY === 400");
    co_await page->evaluate("scrollTo(0, 0); true");
    co_await testing::untilTrue(page, "scrollY === 0");
    // The flag stays set until timers started by the typing and the scroll have run out. Clearing
    // it earlier could let a late one report what was done during the pause.
    co_await testing::pageTimersPast(page, 700);
    co_await page->evaluate("window.__velkaPaused = false");
    const auto quiet = co_await eventsBeforeMarker(recorded);
    EXPECT_TRUE(quiet.empty()) << quiet.front().kind;
    // The key for picture mode was pressed during the pause, and no overlay may be left over from
    // it.
    EXPECT_EQ(co_await page->evaluate("document.querySelectorAll('[data-velka-overlay]').length"), Json(0));
    // One run per document: running the script again adds no second set of listeners.
    co_await page->evaluate(recorderPageScript() + "; true");
    const std::size_t before = recorded.events->size();
    co_await testing::click(page, "#submit-search");
    co_await testing::pressKey(page, "Escape", 27);
    // A second set of listeners would report the click twice and put the copy at before + 1, where
    // the Escape is expected.
    const RawEvent again = co_await testing::eventAt(recorded, before);
    const RawEvent escape = co_await testing::eventAt(recorded, before + 1);
    EXPECT_EQ(again.kind, "click");
    EXPECT_EQ(escape.kind, "press");
    co_return Json();
}

TEST_F(RecorderScript, NothingIsSentWhilePaused) { record(paused); }

}  // namespace recorder_script_test
}  // namespace velka::browser
