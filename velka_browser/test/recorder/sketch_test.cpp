// The page sketch drawn in a headless Chromium through the recorder's `__velkaSketch`: the line
// format, wrappers, limits, and the handle, wider selector and path beside each line.

#include "engine_chrome.hpp"
#include "recorder/recorder_scripts.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"
#include "recorded_page.hpp"
#include "review/value_cases.hpp"

namespace velka::browser {
namespace sketch_test {

namespace asio = boost::asio;
using testing::writeFile;

constexpr const char* kSketchPage = R"(<title>Sketch</title>
<div id="wrapped"><div><div><div><div><div><div><div><div><div><div><div><span>deep</span></div></div></div></div></div></div></div></div></div></div></div></div>
<div id="lines"><a href="https://shop.example/items/very-long-address-that-goes-on-and-on" aria-label="A label that is rather longer than forty-four characters" role="link" data-testid="t&quot;1" dir="ltr">  Words  <b>bold</b>  more   words  </a><img src="x.png" alt="x"><input type="text"><span id="x1i10hfl">generated id</span></div>
<div id="labels">
  <span aria-label="4.9 out of 5 stars">stars</span>
  <span aria-label="Delivery">Delivery</span>
  <div class="photos"><button aria-label="View photo 1"></button><button aria-label="View photo 2"></button><button aria-label="View photo 3"></button></div>
</div>
<div id="twice"><div><span>a</span><div><span>b</span></div></div></div>
<div id="thumbs"><div class="row"><div class="w"><img src="1.png"></div><div class="w"><img src="2.png"></div><div class="w"><img src="3.png"></div></div></div>
<ul id="many"></ul>
<div id="big"></div>
<script>
  let items = '';
  for (let n = 0; n < 41; n++) items += '<li>item ' + n + '</li>';
  document.getElementById('many').innerHTML = items;
  let cells = '';
  for (let n = 0; n < 400; n++) cells += '<section><p>row ' + n + '</p><p>more</p><p>and more</p><p>last</p></section>';
  document.getElementById('big').innerHTML = cells;
</script>)";

// The sketch of each root, by the root's id.
asio::awaitable<Json> sketches(std::string url, devtools::PagePtr page) {
    auto recorded = co_await testing::recordPage(page, url);
    Json out = co_await page->evaluate(
        "(() => { const out = {}; for (const id of ['wrapped', 'lines', 'labels', 'twice', 'thumbs', 'many', 'big'])"
        " out[id] = window.__velkaSketch(document.getElementById(id)); out.bigCount = document.getElementById('big').querySelectorAll('*').length;"
        " return out; })()");
    co_await testing::stopRecording(recorded);
    co_return out;
}

class PageSketch : public testing::RealChrome {
protected:
    Json sketchAll() {
        writeFile(folder / "site/sketch.html", kSketchPage);
        const std::string url = origin + "/sketch.html";
        return run(withPage([url](devtools::PagePtr page, LeasePtr) { return sketches(url, page); }));
    }
};

std::vector<std::string> linesOf(const Json& sketch) {
    std::vector<std::string> lines;
    std::string text = sketch["sketch"].get<std::string>();
    std::size_t at = 0;
    while (true) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST_F(PageSketch, DrawsLinesWithTheirWaysBack) {
    const Json all = sketchAll();
    // Eleven bare wrappers draw nothing: the span sits at the outermost wrapper's depth.
    EXPECT_EQ(all["wrapped"]["sketch"], "[0] div#wrapped\n[1]   span  \"deep\"");
    EXPECT_EQ(all["wrapped"]["handles"], Json::array({"", "div > div > div > div > div > div > div > div > div > div > div > span"}));

    // Attributes in their order, cuts at 44 and no escaping; own words only from direct text.
    const auto lines = linesOf(all["lines"]);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1],
              "[1]   a[role=\"link\"][data-testid=\"t\"1\"][dir=\"ltr\"][aria-label=\"A label that is rather longer than forty-fou\"]"
              "[href=\"https://shop.example/items/very-long-address\"]  \"Words more   words\"");
    EXPECT_EQ(lines[2], "[2]     b  \"bold\"");
    EXPECT_EQ(lines[3], "[3]   img[src]");
    EXPECT_EQ(lines[4], "[4]   input[type=\"text\"]");
    EXPECT_EQ(lines[5], "[5]   span  \"generated id\"");  // a generated id is not drawn
    EXPECT_EQ(all["lines"]["handles"][1], "a[aria-label=\"A label that is rather longer than forty-four characters\"]");
    EXPECT_EQ(all["lines"]["handles"][5], "span");

    // A rating is the value being read, not a name; a label that repeats the text describes
    // itself; a numbered series has a handle each and a wider selector on its prefix.
    const Json& labels = all["labels"];
    EXPECT_EQ(labels["handles"][1], "span:nth-of-type(1)");
    EXPECT_EQ(labels["handles"][2], "span:nth-of-type(2)");
    EXPECT_EQ(labels["handles"][4], "button[aria-label=\"View photo 1\"]");
    EXPECT_EQ(labels["wide"][5], "button[aria-label^=\"View photo\"]");

    // A path that finds two elements is no handle, and a wider try across depths is refused.
    EXPECT_EQ(all["twice"]["sketch"], "[0] div#twice\n[1]   div\n[2]     span  \"a\"\n[3]     span  \"b\"");
    EXPECT_EQ(all["twice"]["handles"][2], "");
    EXPECT_EQ(all["twice"]["wide"][2], "");
    EXPECT_EQ(all["twice"]["paths"][2], "div > span");

    // Thumbnails each in a wrapper: the path without positions finds the row.
    EXPECT_EQ(all["thumbs"]["wide"][2], "div > div > img");
    EXPECT_EQ(all["thumbs"]["paths"][2], "div > div:nth-of-type(1) > img");

    // Forty-one of a kind is too wide.
    EXPECT_EQ(all["many"]["wide"][1], "");
    EXPECT_EQ(all["many"]["handles"][1], "li:nth-of-type(1)");
}

TEST_F(PageSketch, AHugePageStopsAt501Lines) {
    const Json all = sketchAll();
    EXPECT_EQ(all["bigCount"], 2000);
    const auto lines = linesOf(all["big"]);
    EXPECT_EQ(lines.size(), 501u);
    EXPECT_EQ(lines.back().rfind("[500] ", 0), 0u);
    EXPECT_EQ(all["big"]["handles"].size(), 501u);
    EXPECT_EQ(all["big"]["wide"].size(), 501u);
    EXPECT_EQ(all["big"]["paths"].size(), 501u);
}

// The page's own test of words, as the recorder ships it into every page, over the table the
// review's test reads too.
asio::awaitable<Json> pageReadings(Json texts, devtools::PagePtr page) {
    co_return co_await page->evaluate("(() => {" + pageNamingScript() + pageSketchScript() + "  return " + dumpCompact(texts) +
                                      ".map((t) => readsAsAValue(t));\n})()");
}

TEST_F(PageSketch, WordsReadAsAValueInThePageExactlyAsInTheReview) {
    const auto cases = testing::valueCases();
    Json texts = Json::array();
    for (const auto& c : cases) texts.push_back(c.text);
    const Json read = run(withPage([texts](devtools::PagePtr page, LeasePtr) { return pageReadings(texts, page); }));
    ASSERT_EQ(read.size(), cases.size()) << read.dump();
    for (std::size_t at = 0; at < cases.size(); ++at) EXPECT_EQ(read[at], cases[at].value) << cases[at].text;
}

}  // namespace sketch_test
}  // namespace velka::browser
