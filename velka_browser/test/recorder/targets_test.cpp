// Target candidates from an element's description, and their verification on a live page in a
// headless Chromium through the player's resolver.

#include "recorder/targets.hpp"

#include "engine_chrome.hpp"

#include <gtest/gtest.h>

#include "real_chrome.hpp"
#include "recorded_page.hpp"

namespace velka::browser {
namespace targets_test {

namespace asio = boost::asio;
using testing::writeFile;

// Joins kind, value and match count into one string per target, so a single vector comparison
// checks all three and the order as well.
std::vector<std::string> valuesOf(const std::vector<Target>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(std::string(jsonText(t.kind)) + " " + t.value + " " + std::to_string(t.matched));
    return out;
}

// Candidates are built from the description alone, with no page asked, so their counts are all 0.
// The role selector comes first and the XPath last in both full lists below.
TEST(TargetCandidates, ComeInOrderWithoutRepeats) {
    RawElement send;
    send.tag = "button";
    send.text = "Send";
    send.cssPath = "form > button";
    send.xpath = "/html/body[1]/form[1]/button[1]";
    EXPECT_EQ(valuesOf(targets::candidates(send)),
              (std::vector<std::string>{"role role=button[name=\"Send\"] 0", "text button:text-is(\"Send\") 0", "text text=\"Send\" 0",
                                        "css form > button 0", "xpath xpath=/html/body[1]/form[1]/button[1] 0"}));

    RawElement field;
    field.tag = "input";
    field.type = "email";
    field.id = "a:b";
    field.name = "say \"hi\"";
    field.placeholder = "say \"hi\"";
    field.testid = "mail\\box";
    // The role name has its spaces collapsed and trimmed to "Your address", but the aria-label
    // selector must keep the raw text, since a CSS attribute selector compares the exact value.
    field.ariaLabel = "Your    address ";
    field.xpath = "/html/body[1]/input[1]";
    EXPECT_EQ(valuesOf(targets::candidates(field)),
              (std::vector<std::string>{"role role=textbox[name=\"Your address\"] 0", "testid [data-testid=\"mail\\\\box\"] 0", "id #a\\:b 0",
                                        "name input[name=\"say \\\"hi\\\"\"] 0", "name input[placeholder=\"say \\\"hi\\\"\"] 0",
                                        "name input[aria-label=\"Your    address \"] 0", "xpath xpath=/html/body[1]/input[1] 0"}));

    // Long names give no role, aria-label or text candidates; a script address is no address.
    RawElement link;
    link.tag = "a";
    link.ariaLabel = std::string(61, 'w');
    link.text = std::string(61, 't');
    link.title = "Home";
    link.href = "javascript:void(0)";
    link.xpath = "/html/body[1]/a[1]";
    EXPECT_EQ(valuesOf(targets::candidates(link)), (std::vector<std::string>{"xpath xpath=/html/body[1]/a[1] 0"}));
    link.href = "/home";
    // With the aria-label gone, the 61-character text is the next source for the name. It is too
    // long as well and also ends the search, so the short title still gives no role candidate.
    link.ariaLabel.reset();
    EXPECT_EQ(valuesOf(targets::candidates(link)),
              (std::vector<std::string>{"name a[href=\"/home\"] 0", "xpath xpath=/html/body[1]/a[1] 0"}));
}

TEST(TargetCandidates, RolesNamesAndEscapes) {
    struct Case {
        std::string tag;
        std::optional<std::string> type;
        std::optional<std::string> role;
        std::optional<std::string> expected;
    };
    // An explicit role wins over the tag and type ("switch" on a checkbox), and the type is
    // compared without regard to case ("SUBMIT"). An empty expectation means that no role is
    // derived, as for "range" and "h4".
    const std::vector<Case> cases{
        {"input", std::nullopt, std::nullopt, "textbox"}, {"input", "SUBMIT", std::nullopt, "button"},
        {"input", "number", std::nullopt, "spinbutton"},   {"input", "search", std::nullopt, "searchbox"},
        {"input", "range", std::nullopt, std::nullopt},    {"input", "checkbox", "switch", "switch"},
        {"select", std::nullopt, std::nullopt, "combobox"}, {"h3", std::nullopt, std::nullopt, "heading"},
        {"h4", std::nullopt, std::nullopt, std::nullopt},  {"a", std::nullopt, std::nullopt, "link"},
        {"div", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        RawElement element;
        element.tag = c.tag;
        element.type = c.type;
        element.role = c.role;
        EXPECT_EQ(targets::_roleOf(element), c.expected) << c.tag << " " << c.type.value_or("");
    }
    RawElement named;
    // Text comes before the title, and its newline and spaces collapse to single spaces with the
    // ends trimmed.
    named.text = "  Two\n words ";
    named.title = "ignored";
    EXPECT_EQ(targets::_nameOf(named), "Two words");
    named.ariaLabel = std::string(61, 'x');  // too long: no later field is tried
    EXPECT_EQ(targets::_nameOf(named), std::nullopt);
    // The input holds one backslash and one quote, and each gains a backslash of its own. Escaping
    // the quote first and the backslash in a later pass would double the backslash just added.
    EXPECT_EQ(targets::_quote(R"(a\"b)"), R"(a\\\"b)");
    EXPECT_EQ(targets::_cssEscape("a:b.c d_e-f"), R"(a\:b\.c\ d_e-f)");
    // The accented letter takes one backslash before the whole character. In UTF-8 it is two
    // bytes, and escaping them separately would split it.
    EXPECT_EQ(targets::_cssEscape("café"), "caf\\é");
}

// "Send" is unique, the two "Buy" buttons share text and class, one id needs escaping, and the
// decoy is never clicked. The script stands after the menu because getElementById must find it
// when the script runs.
constexpr const char* kTargetsPage = R"(<title>Targets</title>
<div class="bar"><button>Send</button></div>
<div><button class="buy">Buy</button></div><div><button class="buy">Buy</button></div>
<button id="send:now">Colon</button>
<p id="decoy">decoy</p>
<div id="menu"><div role="menuitem">Archive</div></div>
<script>
  document.getElementById('menu').addEventListener('click', () => document.getElementById('menu').remove());
</script>)";

// Clicks what `selector` finds and verifies its candidates (or `given` when not empty).
asio::awaitable<std::vector<Target>> clickAndVerify(testing::RecordedPage recorded, std::string selector, std::vector<Target> given,
                                                    std::int64_t stampShift = 0) {
    // The count before the click is the index at which the click's own event will arrive, so it
    // must be read first. Earlier clicks in the same recording have already filled the lower
    // positions.
    const std::size_t before = recorded.events->size();
    co_await testing::click(recorded.page, selector);
    const RawEvent event = co_await testing::eventAt(recorded, before);
    const auto candidates = given.empty() ? targets::candidates(event.element) : given;
    co_return co_await targets::verify(recorded.page, candidates, event.stamp + stampShift);
}

// All the checks share one page and one recording without a reload, so a click that changes the
// page affects those after it. The parameters are taken by value because the coroutine's frame
// must own them while it is suspended.
asio::awaitable<Json> verifications(std::string url, devtools::PagePtr page) {
    auto recorded = co_await testing::recordPage(page, url);
    Json out = Json::object();
    out["send"] = valuesOf(co_await clickAndVerify(recorded, ".bar button", std::vector<Target>{}));
    // The selector matches both buttons and the click lands on the first, the one in the second
    // div. Paths to it find one element, while the role and text selectors find two and are kept
    // behind the paths.
    out["buy"] = valuesOf(co_await clickAndVerify(recorded, ".buy", std::vector<Target>{}));
    out["colon"] = valuesOf(co_await clickAndVerify(recorded, "[id='send:now']", std::vector<Target>{}));
    // Both selectors find exactly one element, but only the second finds the clicked button. A
    // check by count alone would therefore keep the decoy too.
    const std::vector<Target> decoyFirst{Target{TargetKind::css, "#decoy", 0}, Target{TargetKind::css, "div.bar > button", 0}};
    out["other"] = valuesOf(co_await clickAndVerify(recorded, ".bar button", decoyFirst));
    // A stamp another event has overtaken is checked by count alone.
    const std::vector<Target> decoyAndBroken{Target{TargetKind::css, "#decoy", 0}, Target{TargetKind::css, "p[", 0}};
    // Shifting the stamp by -1 makes it differ from that of the click just made. The decoy then
    // stays, although it was not clicked, and the malformed "p[" is dropped without failing the
    // whole verification.
    out["overtaken"] = valuesOf(co_await clickAndVerify(recorded, ".bar button", decoyAndBroken, -1));
    out["closed"] = valuesOf(co_await clickAndVerify(recorded, "[role=menuitem]", std::vector<Target>{}));
    // The lowercase "buy" finds both "Buy" buttons, so the name in a role selector matches without
    // regard to case.
    out["count"] = co_await targets::countMatches(page, "role=button[name=\"buy\"]");
    co_await testing::stopRecording(recorded);
    co_return out;
}

class TargetVerification : public testing::RealChrome {};

TEST_F(TargetVerification, KeepsWhatFindsTheVeryElement) {
    // The file goes into the site folder but is opened directly under `origin`, and it must exist
    // before the page is loaded.
    writeFile(folder / "site/targets.html", kTargetsPage);
    const std::string url = origin + "/targets.html";
    // The lambda is no coroutine itself: it hands `url` by value to one, so the text outlives the
    // lambda's own call.
    const Json all = run(withPage([url](devtools::PagePtr page, LeasePtr) { return verifications(url, page); }));
    EXPECT_EQ(textsOf(all["send"]),
              (std::vector<std::string>{"role role=button[name=\"Send\"] 1", "text button:text-is(\"Send\") 1", "text text=\"Send\" 1",
                                        "css html > body > div.bar:nth-of-type(1) > button 1", "xpath xpath=/html/body[1]/div[1]/button[1] 1"}));
    // Those finding exactly one come first.
    EXPECT_EQ(textsOf(all["buy"]),
              (std::vector<std::string>{"css html > body > div:nth-of-type(2) > button.buy 1",
                                        "xpath xpath=/html/body[1]/div[2]/button[1] 1", "role role=button[name=\"Buy\"] 2",
                                        "text button:text-is(\"Buy\") 2", "text text=\"Buy\" 2"}));
    // The id follows the role candidate. Using at() makes a list that is too short throw instead
    // of reading past its end.
    EXPECT_EQ(textsOf(all["colon"]).at(1), "id #send\\:now 1");
    // A path finding another element is dropped.
    EXPECT_EQ(textsOf(all["other"]), (std::vector<std::string>{"css div.bar > button 1"}));
    EXPECT_EQ(textsOf(all["overtaken"]), (std::vector<std::string>{"css #decoy 1"}));
    // The menu closed on the click: paths are not tried, and the rest are kept unchecked.
    EXPECT_EQ(textsOf(all["closed"]),
              (std::vector<std::string>{"role role=menuitem[name=\"Archive\"] 0", "text div:text-is(\"Archive\") 0", "text text=\"Archive\" 0"}));
    EXPECT_EQ(all["count"], 2);
}

}  // namespace targets_test
}  // namespace velka::browser
