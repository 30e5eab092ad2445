/*
 * Finds elements of the page for a Loc by running the locator's page scripts over the devtools
 * connection. A lookup first settles the parent through one(), then sends the script with the
 * selectors, and turns the array it gives into Element handles, or for a count takes a plain
 * number. Held and either locators are resolved here in C++, and only plain ones reach the page.
 * all and countOrThrow let errors out, while count and one turn them into 0 and none.
 */
#include "playback/locator.hpp"

#include "base/text.hpp"
#include "playback/player_parts.hpp"

#include <algorithm>

namespace velka::browser {

namespace asio = boost::asio;
using devtools::PagePtr;
using namespace std::chrono_literals;

namespace {

// The script reads null as no index and then gives the whole list.
Json nthJson(const std::optional<std::int64_t>& nth) { return nth ? Json(*nth) : Json(nullptr); }

// Runs a script given (root, selectors, visibleOnly, nth) in the page's main frame, as a value
// or as a handle.
asio::awaitable<Json> runScript(const std::string& script, PagePtr page, std::optional<Element> root,
                                std::vector<std::string> selectors, bool visibleOnly, std::optional<std::int64_t> nth,
                                bool byValue) {
    Json answer;
    // An element exists on this side only as a handle, which cannot be written into an expression.
    // With a root the script is therefore called as a function on that handle, which arrives as
    // "this"; without one the arguments are written into the expression as JSON.
    if (root) {
        const Json arguments = Json::array({Json{{"value", selectors}}, Json{{"value", visibleOnly}}, Json{{"value", nthJson(nth)}}});
        const Json params{{"objectId", root->objectId},
                          {"functionDeclaration", "function(s, v, n) { return (" + script + ")(this, s, v, n); }"},
                          {"arguments", arguments},
                          {"returnByValue", byValue},
                          {"objectGroup", kObjectGroup}};
        answer = co_await page->send("Runtime.callFunctionOn", params);
    } else {
        const std::string expression = "(" + script + ")(null, " + dumpCompact(Json(selectors)) + ", " +
                                       (visibleOnly ? "true" : "false") + ", " + dumpCompact(nthJson(nth)) + ")";
        const Json params{{"expression", expression}, {"returnByValue", byValue}, {"objectGroup", kObjectGroup}};
        answer = co_await page->send("Runtime.evaluate", params);
    }
    // An exception inside the page comes back in an otherwise normal answer, a selector with bad
    // syntax for instance, so it has to be looked for here.
    if (const Json* details = field(answer, "exceptionDetails")) {
        std::string why = textOr(valueAt(*details, "exception"), "description");
        if (why.empty()) why = textOr(*details, "text", "an exception");
        throw PlayerError("the page could not look for the element: " + firstLine(why));
    }
    co_return valueAt(answer, "result");
}

// None means either no parent or a parent that was not found; callers tell the two apart by
// checking loc.parent first.
asio::awaitable<std::optional<Element>> scopeOf(const Loc& loc) {
    if (!loc.parent) co_return std::nullopt;
    co_return co_await one(*loc.parent);
}

asio::awaitable<std::vector<Element>> listed(PagePtr page, std::string arrayId) {
    std::vector<Element> out;
    const Json params{{"objectId", arrayId}, {"ownProperties", true}};
    const Json answer = co_await page->send("Runtime.getProperties", params);
    std::vector<std::pair<std::int64_t, std::string>> numbered;
    for (const auto& property : listOr(answer, "result")) {
        const std::string name = textOr(property, "name");
        // An array's own properties also include "length"; only names made of digits are elements.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        // Fifteen digits fit in 64 bits, so stoll below cannot overflow.
        if (name.size() > 15) continue;
        const Json& value = valueAt(property, "value");
        if (textOr(value, "subtype") != "node" || textOr(value, "objectId").empty()) continue;
        numbered.emplace_back(std::stoll(name), textOr(value, "objectId"));
    }
    // Sorted as numbers, which puts 10 after 2 and restores the order of the script's list.
    std::sort(numbered.begin(), numbered.end());
    for (auto& [index, objectId] : numbered) out.push_back(Element{page, std::move(objectId)});
    co_return out;
}

// Lets go of the array alone; the elements have handles of their own and stay usable. A failure is
// swallowed so that it does not spoil a lookup that has already worked.
asio::awaitable<void> release(PagePtr page, std::string objectId) {
    try {
        const Json params{{"objectId", objectId}};
        co_await page->send("Runtime.releaseObject", params, 5s);
    } catch (const std::exception&) {
    }
}

}  // namespace

Loc Loc::of(PagePtr page, std::vector<std::string> selectors, bool visibleOnly) {
    Loc loc;
    loc.page = std::move(page);
    loc.selectors = std::move(selectors);
    loc.visibleOnly = visibleOnly;
    return loc;
}

Loc Loc::held(Element element) {
    Loc loc;
    loc.kind = Kind::held;
    loc.page = element.page;
    // Not a selector, only what described() shows.
    loc.selectors = {"(held element)"};
    loc.element = std::move(element);
    return loc;
}

Loc Loc::either(Loc preferred, Loc fallback) {
    Loc loc;
    loc.kind = Kind::either;
    loc.page = preferred.page;
    // The joined list serves described(); lookups go to the two locators themselves.
    loc.selectors = preferred.selectors;
    loc.selectors.insert(loc.selectors.end(), fallback.selectors.begin(), fallback.selectors.end());
    loc.preferred = std::make_shared<const Loc>(std::move(preferred));
    loc.fallback = std::make_shared<const Loc>(std::move(fallback));
    return loc;
}

Loc Loc::first() const {
    // Held and either locators come back unchanged, so the index does not reach the two sides of
    // an either.
    if (kind != Kind::plain) return *this;
    Loc copy = *this;
    // An index already chosen is kept: first() on a locator for the third match still means the
    // third.
    if (!copy.nth) copy.nth = 0;
    return copy;
}

Loc Loc::shown() const {
    if (kind != Kind::plain) return *this;
    Loc copy = *this;
    copy.visibleOnly = true;
    return copy;
}

std::string Loc::described() const { return joinText(selectors, " or "); }

Loc Loc::within(std::string selector) const {
    // The new locator starts without an index or visibility filter; those of this one apply only
    // to finding the parent.
    Loc inner = Loc::of(page, {std::move(selector)});
    inner.parent = std::make_shared<const Loc>(*this);
    return inner;
}

asio::awaitable<std::vector<Element>> all(Loc loc) {
    if (loc.kind == Loc::Kind::held) co_return std::vector<Element>{*loc.element};
    if (loc.kind == Loc::Kind::either) {
        auto found = co_await all(*loc.preferred);
        if (!found.empty()) co_return found;
        co_return co_await all(*loc.fallback);
    }
    std::optional<Element> root;
    if (loc.parent) {
        root = co_await scopeOf(loc);
        // A missing parent means no matches. Going on with an empty root would search the whole
        // page instead.
        if (!root) co_return std::vector<Element>{};
    }
    const Json result = co_await runScript(locatorScript(), loc.page, root, loc.selectors, loc.visibleOnly, loc.nth, false);
    const std::string arrayId = textOr(result, "objectId");
    if (arrayId.empty()) co_return std::vector<Element>{};
    std::vector<Element> found;
    // co_await is not allowed inside a catch handler, so the exception is kept until the array has
    // been released, and then thrown on.
    std::exception_ptr failure;
    try {
        found = co_await listed(loc.page, arrayId);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await release(loc.page, arrayId);
    if (failure) std::rethrow_exception(failure);
    co_return found;
}

asio::awaitable<std::int64_t> countOrThrow(Loc loc) {
    if (loc.kind == Loc::Kind::held) co_return 1;
    if (loc.kind == Loc::Kind::either) {
        // The fallback is counted only when the preferred side has none; the two counts are never
        // added.
        const std::int64_t preferred = co_await countOrThrow(*loc.preferred);
        if (preferred > 0) co_return preferred;
        co_return co_await countOrThrow(*loc.fallback);
    }
    std::optional<Element> root;
    if (loc.parent) {
        root = co_await scopeOf(loc);
        if (!root) co_return 0;
    }
    const Json result = co_await runScript(countScript(), loc.page, root, loc.selectors, loc.visibleOnly, loc.nth, true);
    const Json& value = valueAt(result, "value");
    co_return value.is_number() ? static_cast<std::int64_t>(value.get<double>()) : 0;
}

// A 0 from here can also mean that the lookup failed; countOrThrow keeps the two apart.
asio::awaitable<std::int64_t> count(Loc loc) {
    try {
        co_return co_await countOrThrow(loc);
    } catch (const std::exception&) {
        co_return 0;
    }
}

asio::awaitable<std::optional<Element>> one(Loc loc) {
    if (loc.kind == Loc::Kind::held) co_return loc.element;
    try {
        Loc first = loc;
        // An either locator goes in as it is, so the side that matches is listed in full and its
        // front element taken.
        if (loc.kind != Loc::Kind::either) first = loc.first();
        const auto found = co_await all(first);
        if (found.empty()) co_return std::nullopt;
        co_return found.front();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace velka::browser
