// Locating a step's element: the choice among its targets, the wait for an element, the wait for
// a count to settle and the element tests.

#include "base/regex.hpp"
#include "base/text.hpp"
#include "playback/player_parts.hpp"

#include <algorithm>
#include <set>

namespace velka::browser {

namespace asio = boost::asio;
using devtools::PagePtr;
using namespace std::chrono_literals;

namespace {

// Tells the values that start at the document root from those that can be narrowed to an item.
// "xpath=/html/body" and "xpath=//div" both match, since only the first slash is looked at, while
// "xpath=.//a" does not.
const Regex& absoluteXpath() {
    static const Regex pattern = Regex::constant(R"(^xpath=\s*/)");
    return pattern;
}

// One target prepared for `pick`: `value` is its text with the run's values filled in, and `all`
// finds everything that text matches, inside the current item where that applies.
struct Candidate {
    Loc all;
    Target target;
    std::string value;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Choosing and waiting

std::vector<Target> usableTargets(const std::optional<std::vector<Target>>& targets) {
    if (!targets) return {};
    std::vector<Target> exact;
    for (const auto& target : *targets) {
        // The recorded order is kept because `pick` tries the targets in turn. Recorded counts of
        // 3, 1, 1 leave the last two; counts of 3, 2 leave both.
        if (target.matched == 1) exact.push_back(target);
    }
    return exact.empty() ? *targets : exact;
}

Json asChosen(const Step& step, const RunState& state) {
    // A key that is present counts as given, even when its value is empty or null, so the recorded
    // choice fills in only for an absent key. The choice goes into a copy, and the run's own
    // values stay as they were.
    if (step.choice && step.choice->param && !step.choice->param->empty() &&
        !(state.values.is_object() && state.values.contains(*step.choice->param))) {
        Json values = state.values;
        values[*step.choice->param] = step.choice->value;
        return values;
    }
    return state.values;
}

// Polls the targets in order until one round gives an answer, for about five seconds. A single
// match wins at once. If no target ever gives one, the result is a locator that has found nothing
// yet, so the caller still has to wait on it, as `shot` does with `resolve`.
asio::awaitable<Loc> pick(std::vector<Target> targets, StatePtr state, Json values) {
    std::vector<Candidate> candidates;
    // Copied once, so that every candidate keeps the same item even if the run moves on to another
    // during the waits below.
    const std::shared_ptr<const Loc> item = state->currentItem ? std::make_shared<const Loc>(*state->currentItem) : nullptr;
    for (const auto& target : targets) {
        Candidate candidate{Loc::of(state->page, {fill(target.value, values)}), target, fill(target.value, values)};
        // A path from the document root is left without a parent, since it does not start from the
        // item. Outside a repeat's item the parent is null and the whole page is searched.
        if (!absoluteXpath().test(candidate.value)) candidate.all.parent = item;
        candidates.push_back(std::move(candidate));
    }
    if (candidates.empty()) throw fail("the recording has no way of finding this element");
    std::set<std::size_t> severalPaths;
    const std::int64_t start = nowMs();
    while (true) {
        std::optional<Loc> fallback;
        for (std::size_t at = 0; at < candidates.size(); ++at) {
            const Candidate& candidate = candidates[at];
            const std::int64_t found = co_await count(candidate.all);
            if (found == 1) co_return candidate.all.first();
            if (found == 0) continue;
            // Several matches of a css or xpath target give no ground for choosing one, so it
            // never becomes the fallback. Its index stays in the set for later rounds too, which
            // keeps it out of the combined locator at the end.
            if (candidate.target.kind == TargetKind::css || candidate.target.kind == TargetKind::xpath) {
                severalPaths.insert(at);
                continue;
            }
            const Loc shown = candidate.all.shown();
            const std::int64_t visible = co_await count(shown);
            if (visible == 1) co_return shown.first();
            // Only the first ambiguous target sets the fallback, and it is used after the whole
            // round, so a later target with a single match still wins. With 3 matches of which 2
            // are visible, the first visible one is kept; with none visible, the first of the 3.
            if (!fallback) fallback = visible == 0 ? candidate.all.first() : candidate.all.shown().first();
        }
        if (fallback) co_return *fallback;
        if (nowMs() - start >= 5000) break;
        co_await sleepMs(200);
    }
    std::vector<std::string> inside;
    std::vector<std::string> outside;
    for (std::size_t at = 0; at < candidates.size(); ++at) {
        if (severalPaths.count(at)) continue;
        (candidates[at].all.parent ? inside : outside).push_back(candidates[at].value);
    }
    // Both lists are empty only when every candidate was a path that matched several elements in
    // some round. A path that matched nothing stays in a list and can still be waited for.
    if (inside.empty() && outside.empty()) {
        std::vector<std::string> values;
        for (const auto& candidate : candidates) values.push_back(candidate.value);
        throw fail("the only way this step had of finding its element is a path through the document, and that path now "
                   "matches several unrelated things: " +
                   joinText(values, ", ") +
                   ". Record this step again — a path is what the recorder falls back on when the element had nothing to be "
                   "named by.");
    }
    // A parent applies to a whole locator, so the values inside the item and those from the
    // document root need one locator each. The item's side is the preferred one.
    if (!inside.empty() && !outside.empty()) {
        Loc preferred = Loc::of(state->page, inside);
        preferred.parent = item;
        co_return Loc::either(preferred.first(), Loc::of(state->page, outside).first());
    }
    std::vector<std::string> remaining = inside.empty() ? outside : inside;
    Loc loc = Loc::of(state->page, remaining);
    if (item && !inside.empty()) loc.parent = item;
    co_return loc.first();
}

asio::awaitable<Loc> locate(const Step& step, StatePtr state) {
    // The item itself is the answer and the step's targets are not looked at. Without a current
    // item the step falls through to its targets.
    if (step.onItem == true && state->currentItem) co_return *state->currentItem;
    const auto targets = usableTargets(step.targets);
    if (targets.empty()) throw fail("the recording has no way of finding this element");
    Json values = asChosen(step, *state);
    co_return co_await pick(targets, state, values);
}

// Asks for the element every 150 ms until it is there. The time is checked after each attempt, so
// even a timeout of 0 looks once.
asio::awaitable<Element> resolve(Loc loc, std::int64_t timeoutMs, bool visible) {
    const std::int64_t start = nowMs();
    Loc tried = loc;
    if (visible) {
        // Visibility has to be asked of each side of an either-locator separately. `loc` itself
        // stays unchanged, because the failure message describes it.
        if (loc.kind == Loc::Kind::plain) tried = loc.shown();
        else if (loc.kind == Loc::Kind::either) tried = Loc::either(loc.preferred->shown(), loc.fallback->shown());
    }
    while (true) {
        const auto element = co_await one(tried);
        if (element) co_return *element;
        if (nowMs() - start >= timeoutMs) break;
        co_await sleepMs(150);
    }
    throw fail("Timeout " + std::to_string(timeoutMs) + "ms exceeded waiting for " + loc.described() +
               (visible ? " to be visible" : ""));
}

asio::awaitable<std::int64_t> settled(Loc loc) {
    const Settled found = co_await settle(std::move(loc), SettlePlan{});
    co_return found.count;
}

asio::awaitable<Settled> settle(Loc loc, SettlePlan plan) {
    const std::int64_t start = nowMs();
    std::int64_t last = -1;
    int run = 0;
    int readings = 0;
    // The limit is checked before a reading, so a limit of 0 takes none and gives a count of 0,
    // not settled.
    while (nowMs() - start < plan.limitMs) {
        const std::int64_t found = co_await count(loc);
        ++readings;
        // `run` counts repeats, not readings: 12 read five times in a row gives 0, 1, 2, 3, 4. By
        // the default plan's pauses alone the fifth reading comes at 1400 ms, short of `leastMs`,
        // so more are taken. Zero never builds a run, so an empty page is watched until the limit.
        run = found > 0 && found == last ? run + 1 : 0;
        if (found > 0 && run >= 4 && nowMs() - start >= plan.leastMs) co_return Settled{found, readings, true};
        co_await sleepMs(plan.pauseMs);
        last = found;
    }
    // `last` is still -1 when no reading was taken, and callers must not see a negative count.
    co_return Settled{std::max<std::int64_t>(last, 0), readings, false};
}

// Visible means a box with some width and height that is not hidden by `visibility`; an element
// scrolled out of view still counts. A call that fails, as on an element that is gone, gives
// false.
asio::awaitable<bool> visibleElement(Element element) {
    try {
        const Json none = Json::array();
        const Json answer = co_await valueOn(
            element,
            "function(){const b=this.getBoundingClientRect();return b.width>0&&b.height>0&&getComputedStyle(this).visibility!=='hidden';}", none);
        co_return answer == true;
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<bool> enabledElement(Element element) {
    try {
        const Json none = Json::array();
        // The walk starts at the element and goes up, because a button inside a disabled fieldset
        // does not report `disabled` itself, and `aria-disabled` on a container covers what it
        // holds.
        const Json answer = co_await valueOn(
            element,
            "function(){if(this.disabled===true||this.getAttribute('aria-disabled')==='true')return false;"
            "for(let at=this;at;at=at.parentElement){if(at.tagName==='FIELDSET'&&at.hasAttribute('disabled'))return false;"
            "if(at.getAttribute&&at.getAttribute('aria-disabled')==='true')return false;}return true;}", none);
        co_return answer == true;
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<ElementAnswer> callOn(Element element, std::string function, Json arguments,
                                      devtools::Limit limit, Awaiting awaiting) {
    Json wrapped = Json::array();
    // The protocol takes each argument as an object, so ["href"] is sent as [{"value": "href"}].
    for (const auto& argument : arguments) wrapped.push_back(Json{{"value", argument}});
    Json params{{"objectId", element.objectId},
                {"functionDeclaration", function},
                {"arguments", wrapped},
                {"returnByValue", true}};
    if (awaiting == Awaiting::promise) params["awaitPromise"] = true;
    const Json answer = co_await element.page->send("Runtime.callFunctionOn", params, limit);
    if (const Json* details = field(answer, "exceptionDetails")) {
        // The exception's description may carry a stack trace below its message, so only its first
        // line is kept. The general text stands in when there is no description.
        std::string why = textOr(valueAt(*details, "exception"), "description");
        if (why.empty()) why = textOr(*details, "text", "an exception");
        co_return ElementAnswer{.value = Json(), .failed = firstLine(why)};
    }
    co_return ElementAnswer{.value = valueAt(valueAt(answer, "result"), "value"), .failed = std::nullopt};
}

asio::awaitable<Json> valueOn(Element element, std::string function, Json arguments, devtools::Limit limit) {
    ElementAnswer answer = co_await callOn(element, std::move(function), std::move(arguments), limit);
    // The script's own reason is dropped here; a caller that needs it uses `callOn` and reads
    // `failed`.
    if (answer.failed) throw PlayerError("the page's script failed on the element");
    co_return std::move(answer.value);
}

asio::awaitable<std::optional<std::string>> attribute(Element element, std::string name) {
    try {
        const Json nameArgument = Json::array({name});
        const Json answer = co_await valueOn(element, "function(n){return this.getAttribute(n);}", nameArgument);
        // An attribute that is present but empty gives "", while an absent one comes back as null
        // and gives none, as does a failed call.
        if (answer.is_string()) co_return answer.get<std::string>();
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// Searches the whole page, not the current item. The first target whose element is visible
// decides: if that element is disabled the answer is false and later targets are not tried. A
// target that throws is passed over.
asio::awaitable<bool> stillThere(std::vector<Target> targets, StatePtr state) {
    for (const auto& target : targets) {
        const Loc loc = Loc::of(state->page, {fill(target.value, state->values)});
        try {
            const std::int64_t found = co_await countOrThrow(loc);
            if (found == 0) continue;
            const auto element = co_await one(loc);
            if (!element) continue;
            const bool shown = co_await visibleElement(*element);
            if (!shown) continue;
            co_return co_await enabledElement(*element);
        } catch (const std::exception&) {
        }
    }
    co_return false;
}

}  // namespace velka::browser
