/*
 * Finds selectors that lead back to an element the user touched. `candidates` writes them from the
 * raw element alone, in order of preference and with a match count of 0. `verify` then runs each
 * one in the page through the player's own resolver, so a selector is judged by the code that will
 * later use it. It first asks whether the page still holds the element under the event's stamp,
 * because that decides whether paths are usable and whether matches can be compared with the
 * element itself.
 */
#include "recorder/targets.hpp"

#include "recorder/recorder_text.hpp"

#include "base/text.hpp"
#include "playback/player_parts.hpp"

#include <algorithm>
#include <exception>
#include <map>

namespace velka::browser::targets {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kLongestName = 60;

bool fits(const std::string& text) {
    const std::size_t length = utf16Length(text);
    return length >= 1 && length <= kLongestName;
}

// The player's resolver called with one selector; `tail` turns its list into the answer.
std::string resolverCall(const std::string& selector, std::string_view tail) {
    // The selector goes in as a JSON array, so quotes and backslashes in it cannot break out of
    // the script's text.
    return "(() => { const found = (" + locatorScript() + ")(null, " + dumpCompact(Json::array({selector})) +
           ", false, null); return " + std::string(tail) + "; })()";
}

// These describe a position rather than the element, so they go stale first when the page changes.
bool isPath(TargetKind kind) { return kind == TargetKind::css || kind == TargetKind::xpath; }

}  // namespace

// Backslashes go first; the other way round, those added before the quotes would be doubled.
std::string _quote(std::string_view text) { return replaceAll(replaceAll(text, "\\", "\\\\"), "\"", "\\\""); }

// ASCII characters other than letters, digits, "_" and "-" get a backslash, so "a:b" becomes
// "a\:b" and the colon does not start a pseudo-class.
std::string _cssEscape(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // A character of several bytes is escaped once, before its first byte.
        if (!plain && (c & 0xC0) != 0x80) out += '\\';
        out += text[at];
    }
    return out;
}

// A role set on the element wins over its tag. An input without a type counts as text, as in HTML;
// a type not listed, such as "file", gives no role and so no role target.
std::optional<std::string> _roleOf(const RawElement& element) {
    if (element.role) return element.role;
    const std::string tag = element.tag.value_or("div");
    if (tag == "input") {
        static const std::map<std::string, std::string> byType{
            {"submit", "button"},  {"button", "button"},   {"reset", "button"},    {"checkbox", "checkbox"},
            {"radio", "radio"},    {"search", "searchbox"}, {"email", "textbox"},  {"tel", "textbox"},
            {"text", "textbox"},   {"url", "textbox"},      {"password", "textbox"}, {"number", "spinbutton"}};
        const auto found = byType.find(lowerUnicode(element.type.value_or("text")));
        if (found == byType.end()) return std::nullopt;
        return found->second;
    }
    static const std::map<std::string, std::string> byTag{{"button", "button"},  {"a", "link"},   {"select", "combobox"},
                                                          {"textarea", "textbox"}, {"h1", "heading"}, {"h2", "heading"},
                                                          {"h3", "heading"},     {"img", "img"}};
    const auto found = byTag.find(tag);
    if (found == byTag.end()) return std::nullopt;
    return found->second;
}

// The first field present decides, even when it is empty or too long. Falling through to the text
// would give a name the element does not go by, since an `aria-label` replaces its content.
std::optional<std::string> _nameOf(const RawElement& element) {
    for (const auto* field : {&element.ariaLabel, &element.text, &element.alt, &element.title}) {
        if (!*field) continue;
        std::string name = collapseWhiteSpace(**field);
        if (!fits(name)) return std::nullopt;
        return name;
    }
    return std::nullopt;
}

// The order matters, because `verify` keeps it among equally good targets. A value already listed
// is not added again, so the earlier kind stays.
std::vector<Target> candidates(const RawElement& element) {
    std::vector<Target> out;
    const auto add = [&](TargetKind kind, std::string value) {
        if (value.empty()) return;
        if (std::any_of(out.begin(), out.end(), [&](const Target& t) { return t.value == value; })) return;
        out.push_back(Target{kind, std::move(value), 0});
    };
    const std::string tag = element.tag.value_or("div");
    const auto role = _roleOf(element);
    const auto name = _nameOf(element);
    if (role && name) add(TargetKind::role, "role=" + *role + "[name=\"" + _quote(*name) + "\"]");
    if (element.testid) add(TargetKind::testid, "[data-testid=\"" + _quote(*element.testid) + "\"]");
    if (element.id) add(TargetKind::id, "#" + _cssEscape(*element.id));
    if (element.name) add(TargetKind::name, tag + "[name=\"" + _quote(*element.name) + "\"]");
    if (element.placeholder) add(TargetKind::name, tag + "[placeholder=\"" + _quote(*element.placeholder) + "\"]");
    if (element.ariaLabel && utf16Length(*element.ariaLabel) <= kLongestName)
        add(TargetKind::name, tag + "[aria-label=\"" + _quote(*element.ariaLabel) + "\"]");
    if (tag == "a" && element.href && !startsWith(*element.href, "javascript:"))
        add(TargetKind::name, "a[href=\"" + _quote(*element.href) + "\"]");
    if (element.text && utf16Length(*element.text) <= kLongestName) {
        // With the tag first, then for whatever element shows the text, in case the tag changes.
        add(TargetKind::text, tag + ":text-is(\"" + _quote(*element.text) + "\")");
        add(TargetKind::text, "text=\"" + _quote(*element.text) + "\"");
    }
    if (element.cssPath) add(TargetKind::css, *element.cssPath);
    // Added unconditionally, so the list is not empty even for an element with nothing else to go
    // by.
    add(TargetKind::xpath, "xpath=" + element.xpath);
    return out;
}

// An answer that is not a whole number counts as no match; a failed call throws, and `verify`
// skips that candidate.
asio::awaitable<std::int64_t> countMatches(devtools::PagePtr page, std::string selector) {
    const Json counted = co_await page->evaluate(resolverCall(selector, "found.length"));
    co_return counted.is_number_integer() ? counted.get<std::int64_t>() : 0;
}

// The stamp ties the element kept in the page to this event. If a later event has replaced it, or
// the call fails, the answer is unknown rather than gone, so paths are kept.
asio::awaitable<Whereabouts> _whereabouts(devtools::PagePtr page, std::int64_t stamp) {
    Json answer;
    try {
        answer = co_await page->evaluate(
            "(() => { if (window.__velkaStamp !== " + std::to_string(stamp) +
            " || !window.__velkaElement) return 'unknown'; return window.__velkaElement.isConnected ? 'here' : 'gone'; })()");
    } catch (const std::exception&) {
        co_return Whereabouts::unknown;
    }
    if (answer == "here") co_return Whereabouts::here;
    if (answer == "gone") co_return Whereabouts::gone;
    co_return Whereabouts::unknown;
}

// Asks whether the element is among the matches, so a selector that finds several can pass.
asio::awaitable<bool> _same(devtools::PagePtr page, std::string selector) {
    try {
        const Json answer = co_await page->evaluate(resolverCall(selector, "!!window.__velkaElement && found.includes(window.__velkaElement)"));
        co_return answer == true;
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<std::vector<Target>> verify(devtools::PagePtr page, std::vector<Target> candidates, std::int64_t stamp) {
    const Whereabouts where = co_await _whereabouts(page, stamp);
    // A path to an element that no longer exists finds whatever took its place.
    if (where == Whereabouts::gone)
        std::erase_if(candidates, [](const Target& t) { return isPath(t.kind); });
    std::vector<Target> exactlyOne;
    std::vector<Target> others;
    for (const Target& candidate : candidates) {
        std::int64_t found = 0;
        try {
            found = co_await countMatches(page, candidate.value);
        } catch (const std::exception&) {
            continue;
        }
        if (found < 1) continue;
        // Compared only while the element is still in the page. Otherwise the count alone has to
        // do, as there is nothing to compare with.
        if (where == Whereabouts::here && !co_await _same(page, candidate.value)) continue;
        (found == 1 ? exactlyOne : others).push_back(Target{candidate.kind, candidate.value, found});
    }
    if (!exactlyOne.empty() || !others.empty()) {
        // Unique matches come first, each group in candidate order. If the role finds 3 and the
        // test id and path find 1 each, the result is test id, path, role.
        exactlyOne.insert(exactlyOne.end(), others.begin(), others.end());
        co_return exactlyOne;
    }
    // Nothing confirmed: keep a way back all the same, unchecked.
    std::vector<Target> unchecked;
    // These keep a match count of 0, which marks them as unconfirmed. Paths are returned only when
    // there is nothing else, and for an element that is gone they were removed above, so the
    // result can then be empty.
    for (const Target& candidate : candidates)
        if (!isPath(candidate.kind)) unchecked.push_back(candidate);
    co_return unchecked.empty() ? candidates : unchecked;
}

}  // namespace velka::browser::targets
