// Reading data: an extract step reads one row or a list of rows off the page (a pinned block,
// a list of items, or the current element of a repeat) or out of the JSON responses the page
// received, counts what it found for the run's end, and stores the result under its name.

#include "base/regex.hpp"
#include "base/text.hpp"
#include "playback/player_parts.hpp"

#include <algorithm>
#include <chrono>

namespace velka::browser {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using devtools::PagePtr;

namespace {

// At most this many items per reading, elements per "many" field and "says" matches.
constexpr std::size_t kMostRead = 200;
// Each element read, and each text read while waiting for content.
constexpr std::chrono::milliseconds kElementLimit = 1500ms;
// Caps a single text read within the wait, so an element that does not answer uses up 2 s of the
// 10 s and the loop can still try again.
constexpr std::chrono::milliseconds kContentTextLimit = 2000ms;
constexpr std::int64_t kContentWaitMs = 10000;
constexpr std::int64_t kNothingThereMs = 3000;
constexpr std::int64_t kContentPollMs = 300;

// Matches an XPath that starts at the document root: "xpath=/html/body" and "xpath= //div" count,
// "xpath=./div" does not. Such a path has no relation to a scope, which is why lookUp takes it to
// the page.
bool isAbsoluteXpath(const std::string& selector) {
    static const Regex pattern = Regex::constant(R"(^xpath=\s*/)");
    return pattern.test(selector);
}

// A selector looked up inside the scope, or on the whole page for an absolute XPath.
Loc lookUp(const Loc& scope, const std::string& selector, const PagePtr& page) {
    return isAbsoluteXpath(selector) ? Loc::of(page, {selector}) : scope.within(selector);
}

Loc body(PagePtr page) { return Loc::of(std::move(page), {"body"}); }

// Elements without a string innerText, such as SVG ones, fall back to textContent, and the result
// is a string in each case.
const char* const kTextOf =
    "function(){const t=this.innerText;if(typeof t==='string')return t;const c=this.textContent;return typeof c==='string'?c:'';}";

// The element's rendered text; none when it could not be read in time.
asio::awaitable<std::optional<std::string>> innerText(Element element, std::chrono::milliseconds limit) {
    try {
        const Json none = Json::array();
        const Json text = co_await valueOn(element, kTextOf, none, limit);
        // An answer that is not a string becomes empty text; no value at all is kept for a read
        // that threw.
        co_return text.is_string() ? text.get<std::string>() : std::string();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Reads the element by the field's kind; none for a time-out, a failure or nothing there.
asio::awaitable<Json> readElement(Element element, ExtractField wanted) {
    // Text and input values are trimmed, while html and attributes come back as they stand. An
    // "input" read on an element without a string value, such as a div, falls back to its text. A
    // missing attribute gives null, which the caller stores as null.
    static const char* const script = R"(function(kind, name) {
  const text = (e) => { const t = e.innerText; if (typeof t === 'string') return t; const c = e.textContent; return typeof c === 'string' ? c : ''; };
  if (kind === 'text') return text(this).trim();
  if (kind === 'html') return this.innerHTML;
  if (kind === 'input') return (typeof this.value === 'string' ? this.value : text(this)).trim();
  if (kind === 'attr') return this.getAttribute(name);
  return null;
})";
    // A "value" field comes from the step itself and not from the page, so no script is run for
    // it; readField has filled it in before getting here.
    if (wanted.read.kind == ExtractReadKind::value) co_return Json();
    try {
        const Json arguments = Json::array({std::string(jsonText(wanted.read.kind)), wanted.read.attribute.value_or("")});
        const Json value = co_await valueOn(element, script, arguments, kElementLimit);
        co_return value.is_string() ? value : Json();
    } catch (const std::exception&) {
        co_return Json();
    }
}

// Parameters are taken by value because the coroutine suspends, and a reference to a caller's
// temporary could be gone when it resumes.
asio::awaitable<Json> readOne(Loc loc, ExtractField wanted) {
    const auto element = co_await one(loc);
    if (!element) co_return Json();
    co_return co_await readElement(*element, wanted);
}

// Treats a failed lookup like an empty one, so callers move on to their next selector or to the
// whole page instead of ending the step.
asio::awaitable<std::vector<Element>> allOrNone(Loc loc) {
    try {
        co_return co_await all(loc);
    } catch (const std::exception&) {
        co_return std::vector<Element>{};
    }
}

// Waits until the locator's first element shows text: at most 10 s, 3 s while nothing matches.
// Never fails; reading follows whatever the page shows when it ends.
asio::awaitable<void> hasContent(Loc loc) {
    const std::int64_t start = nowMs();
    while (nowMs() - start < kContentWaitMs) {
        const std::int64_t found = co_await count(loc);
        if (found == 0) {
            // The 3 s run from the start of the wait, not from the moment the matches went away.
            // An element that disappears after 5 s therefore ends the wait at the next count.
            if (nowMs() - start > kNothingThereMs) co_return;
        } else {
            const auto element = co_await one(loc);
            std::optional<std::string> text;
            // A read that failed and a text of only white space both mean "not yet", and the loop
            // polls again.
            if (element) text = co_await innerText(*element, kContentTextLimit);
            if (text && !trimJs(*text).empty()) co_return;
        }
        co_await sleepMs(kContentPollMs);
    }
}

// The best locator among the selectors: the first that finds exactly one element (or exactly
// one visible among several); failing that, the first that found several.
asio::awaitable<std::optional<Loc>> narrowest(Loc scope, std::vector<std::string> selectors, PagePtr page) {
    std::optional<Loc> candidate;
    for (const auto& selector : selectors) {
        // Selectors are tried in the given order, so an earlier one wins over a later one that is
        // equally exact.
        const Loc loc = lookUp(scope, selector, page);
        std::int64_t found = 0;
        try {
            found = co_await countOrThrow(loc);
        } catch (const std::exception&) {
            // A selector that cannot be counted rules out only itself; the ones after it are still
            // tried.
            continue;
        }
        // A single match is taken even when it is hidden. Visibility is used only to choose among
        // several.
        if (found == 1) co_return loc.first();
        if (found == 0) continue;
        const Loc shown = loc.shown();
        const std::int64_t visible = co_await count(shown);
        if (visible == 1) co_return shown.first();
        // Remembers just the first ambiguous selector and goes on looking for an exact one. With
        // counts of 0, 3 (2 visible) and 1, the third selector is returned; without the third, the
        // first visible match of the second is.
        if (!candidate) candidate = visible > 1 ? shown.first() : loc.first();
    }
    co_return candidate;
}

// The reference to said stays valid across the suspensions because readField holds the object in
// its own frame and awaits this call at once. For a text field, the text already held in own[at]
// is used and the page is not asked again; other kinds are read from the locator at the same
// index.
asio::awaitable<Json> readSaid(const Said& said, std::size_t at, ExtractField wanted) {
    if (wanted.read.kind == ExtractReadKind::text && said.own[at]) co_return justTheBit(wanted, Json(*said.own[at]));
    const Json read = co_await readOne(said.locs[at], wanted);
    co_return justTheBit(wanted, read);
}

// Picks the source of one field in a fixed order: a filled-in constant, then elements found by
// their wording ("says"), then the targets' selectors, and with no selectors the scope element
// itself. What is not found gives null for a single field and an empty list for a "many" field, so
// a miss does not fail the step.
asio::awaitable<Json> readField(Loc scope, ExtractField wanted, StatePtr state, std::optional<std::string> blockSelector) {
    const bool many = wanted.many == true;
    if (wanted.read.kind == ExtractReadKind::value) co_return Json(fill(wanted.value.value_or(""), state->values));
    if (wanted.says && !wanted.says->empty()) {
        const Said said = co_await saying(scope, wanted, state->page);
        if (said.locs.empty()) co_return many ? Json::array() : Json();
        if (many) {
            Json list = Json::array();
            for (std::size_t at = 0; at < said.locs.size() && at < kMostRead; ++at) list.push_back(co_await readSaid(said, at, wanted));
            co_return list;
        }
        // "nth" counts from 1 and defaults to 1, so nth 3 becomes index 2. An index outside the
        // matches, including one from nth 0, yields null.
        const std::int64_t index = wanted.nth.value_or(1) - 1;
        if (index < 0 || index >= static_cast<std::int64_t>(said.locs.size())) co_return Json();
        co_return co_await readSaid(said, static_cast<std::size_t>(index), wanted);
    }
    std::vector<std::string> selectors;
    // The forms of one target stay next to each other in the list, so both are tried before the
    // next target gets its turn.
    for (const auto& target : wanted.targets.value_or(std::vector<Target>{})) {
        for (auto& way : waysTo(blockSelector.value_or(""), fill(target.value, state->values))) selectors.push_back(std::move(way));
    }
    if (!many) {
        // A field without targets means the element being read, for example the list item that is
        // the current row.
        if (selectors.empty()) co_return co_await readOne(scope, wanted);
        const auto loc = co_await narrowest(scope, selectors, state->page);
        if (!loc) co_return Json();
        co_return co_await readOne(*loc, wanted);
    }
    // The first selector that finds anything supplies the whole list; results of different
    // selectors are not merged. An element that cannot be read leaves a null in its place, so
    // positions in the list still match the elements read.
    for (const auto& selector : selectors) {
        const std::vector<Element> found = co_await allOrNone(scope.within(selector));
        if (found.empty()) continue;
        Json list = Json::array();
        for (std::size_t at = 0; at < found.size() && at < kMostRead; ++at) list.push_back(co_await readElement(found[at], wanted));
        co_return list;
    }
    co_return Json::array();
}

// Fields are read one after another in the step's order, and a miss is stored as null instead of
// being left out, so each row carries all the field names. When two fields share a name, the later
// one replaces the earlier.
asio::awaitable<Json> readRow(Loc scope, std::vector<ExtractField> fields, StatePtr state, std::optional<std::string> blockSelector) {
    Json row = Json::object();
    for (const auto& wanted : fields) row[wanted.name] = co_await readField(scope, wanted, state, blockSelector);
    co_return row;
}

// The one block the "within" targets pin inside the scope; fails naming every attempt.
asio::awaitable<Loc> scopeTo(std::vector<Target> within, Loc scope, StatePtr state) {
    std::vector<std::string> tried;
    for (const auto& target : within) {
        const std::string selector = fill(target.value, state->values);
        const Loc loc = lookUp(scope, selector, state->page);
        std::int64_t found = 0;
        bool readable = true;
        try {
            found = co_await countOrThrow(loc);
        } catch (const std::exception&) {
            readable = false;
        }
        // The failure is only flagged in the handler and noted here, so that the next target still
        // gets its chance.
        if (!readable) {
            tried.push_back(selector + " → could not be read");
            continue;
        }
        // Only a count of exactly one is accepted, with no fallback to the visible or first match
        // as in narrowest, because all fields of the row depend on this block. Targets finding 0
        // and 3 elements end in the error with "nothing" and "3 things" after their selectors.
        if (found == 1) co_return loc.first();
        tried.push_back(selector + " → " + (found == 0 ? std::string("nothing") : std::to_string(found) + " things"));
    }
    throw fail(
        "the block this reading belongs to could not be pinned down to one element, so there is nowhere to read its fields "
        "from. Everything here was written from a sketch of that block, and reading it off the whole page instead finds "
        "whatever comes first — a side rail, a chat dock, the banner. Tried: " +
        joinText(tried, "; ") + ".");
}

// The pointer leads into the step, so the step has to outlive it; fromPage owns its copy for the
// whole read. Null covers a step without a source, a source that is not the page, and an empty
// target list, so a non-null result has a front element.
const std::vector<Target>* itemTargetsOf(const Step& step) {
    if (!step.from) return nullptr;
    const auto* dom = std::get_if<DomSource>(&step.from->source);
    if (!dom || !dom->itemTargets || dom->itemTargets->empty()) return nullptr;
    return &*dom->itemTargets;
}

// Null for a step without a source or with one of another kind, which sends extract to the page.
// The pointer is valid as long as the step is.
const NetworkSource* networkOf(const Step& step) {
    return step.from ? std::get_if<NetworkSource>(&step.from->source) : nullptr;
}

// The step's shape decides the result's shape: a "within" block gives one row object, item targets
// give an array of rows, and neither gives one row read from the scope. "within" is checked first,
// so item targets are ignored when both are set.
asio::awaitable<Json> fromPage(Step step, StatePtr state) {
    const std::vector<ExtractField> fields = step.fields.value_or(std::vector<ExtractField>{});
    // Inside a repeat over elements the scope is the current pass's element, which keeps each pass
    // to its own part of the page.
    const Loc scope = state->currentItem ? *state->currentItem : body(state->page);
    if (step.within && !step.within->empty()) {
        const Loc block = co_await scopeTo(*step.within, scope, state);
        co_await hasContent(block);
        const std::string blockSelector = step.within->front().value;
        co_return co_await readRow(block, fields, state, blockSelector);
    }
    if (const auto* items = itemTargetsOf(step)) {
        const std::string selector = fill(items->front().value, state->values);
        const Loc inScope = scope.within(selector);
        co_await hasContent(inScope);
        std::vector<Element> found = co_await allOrNone(inScope);
        // In a repeat, the list may stand outside the current element, so an empty result is
        // looked for once more under the page's body. Without a current element the scope was the
        // body already, and a second search would be the same one.
        if (found.empty() && state->currentItem) {
            const Loc inBody = body(state->page).within(selector);
            co_await hasContent(inBody);
            found = co_await allOrNone(inBody);
        }
        Json rows = Json::array();
        for (std::size_t at = 0; at < found.size() && at < kMostRead; ++at) {
            // Each row is read from the element already found, not from the selector again, so its
            // fields all belong to the same item.
            const Loc item = Loc::held(found[at]);
            rows.push_back(co_await readRow(item, fields, state, std::nullopt));
        }
        co_return rows;
    }
    co_await hasContent(scope);
    Json row = co_await readRow(scope, fields, state, std::nullopt);
    // One field with content is enough to keep the row as it is. The row is replaced as a whole,
    // so it does not mix fields from the element with fields from the page.
    if (state->currentItem && isEmpty(row)) {
        // A field recorded outside the repeated element (a page title, a total) is not inside
        // the pass's element; it is read off the whole page instead.
        const Loc whole = body(state->page);
        co_await hasContent(whole);
        row = co_await readRow(whole, fields, state, std::nullopt);
    }
    co_return row;
}

// The network reading: the newest captured response whose address holds the needle.
Json fromNetwork(const Step& step, const NetworkSource& source, const RunState& state) {
    const std::string needle = fill(source.urlContains, state.values);
    const Response* hit = nullptr;
    // Walks backwards and stops at the first hit, so when the page fetched the same address twice
    // the later response is used. An empty needle is found in any address and picks the last
    // response.
    for (auto it = state.responses.rbegin(); it != state.responses.rend(); ++it) {
        if (it->url.find(needle) != std::string::npos) {
            hit = &*it;
            break;
        }
    }
    if (!hit) throw fail("nothing this page fetched had \"" + needle + "\" in its address");
    Json value = hit->body;
    if (source.path && !source.path->empty()) value = digOrNone(hit->body, *source.path);
    // A value that is not a list is returned unchanged, and the step's fields are not applied to
    // it.
    if (!value.is_array()) return value;
    Json rows = Json::array();
    for (const auto& item : value) {
        Json row = Json::object();
        for (const auto& wanted : step.fields.value_or(std::vector<ExtractField>{})) {
            // A field without a path becomes null in each row instead of being dropped, so the
            // rows keep the same keys.
            row[wanted.name] = wanted.path && !wanted.path->empty() ? digOrNone(item, *wanted.path) : Json();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Gives the selector or address part as the step has it, with no run values filled in. tallyFor
// stores it once, at the first reading under a name, and later passes share it.
std::string lookingFor(const Step& step) {
    if (const auto* network = networkOf(step)) return "responses matching \"" + network->urlContains + "\"";
    if (const auto* items = itemTargetsOf(step)) return items->front().value;
    return "(the page)";
}

// Readings stored under the same name share one tally, so the passes of a repeat add up. The
// reference points into state.tallies and should be used before another tally is added.
Tally& tallyFor(RunState& state, const std::string& name, const Step& step) {
    for (auto& [key, tally] : state.tallies) {
        if (key == name) return tally;
    }
    state.tallies.emplace_back(name, Tally{.lookingFor = lookingFor(step)});
    return state.tallies.back().second;
}

// Finds or creates the field's entry by name. The reference points into tally.fields, so
// countReading finishes with one entry before asking for the next.
Seen& seenFor(Tally& tally, const ExtractField& wanted) {
    for (auto& [name, seen] : tally.fields) {
        if (name == wanted.name) return seen;
    }
    const auto& targets = wanted.targets;
    tally.fields.emplace_back(wanted.name,
                              Seen{.lookingFor = targets && !targets->empty() ? targets->front().value : "(the item itself)"});
    return tally.fields.back().second;
}

// One row with a value is enough. Null, false, 0, an empty string and an empty list do not count
// as a value, so rows with price null and price "5" have the field, while rows with only null
// prices do not.
bool foundIn(const Json& rows, const std::string& name) {
    return std::any_of(rows.begin(), rows.end(), [&](const Json& row) {
        if (!row.is_object()) return false;
        const Json* value = field(row, name);
        if (!value) return false;
        return value->is_array() ? !value->empty() : truthy(*value);
    });
}

void countReading(RunState& state, const std::string& name, const Step& step, const Json& reading) {
    Tally& tally = tallyFor(state, name, step);
    ++tally.reads;
    // A list is empty only when it has no rows. A list of blank rows is not counted here, but
    // shows up as a miss for each of its fields.
    if (reading.is_array() ? reading.empty() : isEmpty(reading)) ++tally.empties;
    // A single reading is wrapped in a list so that foundIn handles both shapes. An empty list has
    // no rows to search, so each field of the step then counts as missed.
    const Json rows = reading.is_array() ? reading : Json::array({reading});
    for (const auto& wanted : step.fields.value_or(std::vector<ExtractField>{})) {
        Seen& seen = seenFor(tally, wanted);
        // Goes up by at most one per reading however many rows lack the field, which keeps misses
        // comparable with the number of reads.
        if (!foundIn(rows, wanted.name)) ++seen.misses;
    }
}

// The rows that fit the step's "keep" words, by the model; the reading itself without words.
asio::awaitable<Json> siftedFor(Step step, Json reading, StatePtr state) {
    if (!step.keep || trimJs(*step.keep).empty()) co_return reading;
    const SiftRun run = co_await siftRunFor(state);
    co_return co_await sifted(step, std::move(reading), run);
}

}  // namespace

// An object is empty when all its values are null, "" or []; this includes an object with no keys.
// False and 0 are content. Outside an object only null is empty, so callers that may hold a list
// check its size themselves.
bool isEmpty(const Json& value) {
    if (!value.is_object()) return value.is_null();
    return std::all_of(value.begin(), value.end(), [](const Json& item) {
        return item.is_null() || (item.is_string() && item.get_ref<const std::string&>().empty()) ||
               (item.is_array() && item.empty());
    });
}

bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) {
        const double number = value.get<double>();
        // NaN is the one number that differs from itself, so the first comparison makes it false
        // along with 0.
        return number == number && number != 0;
    }
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    // Lists and objects are true even when empty, which is why foundIn checks the size of a list
    // itself.
    return true;
}

// Cuts a text down to the part its "says" pattern captures as "take". With the pattern "Total:
// (?<take>\d+)", the value "Total: 42 items" becomes "42". Values that are not strings and
// patterns without that group come back unchanged.
Json justTheBit(const ExtractField& wanted, const Json& value) {
    if (!value.is_string() || !wanted.says || wanted.says->find("(?<take>") == std::string::npos) return value;
    // The pattern comes from a recording and runs inside the engine: with a time limit on
    // capped text, and a pattern that fails or runs out of time leaves the value as it is.
    const auto pattern = Regex::compile(*wanted.says, RegexFlags{.ignoreCase = true}, kOutsidePatternLimits);
    if (!pattern) return value;
    const auto group = pattern->groupNumber("take");
    if (!group) return value;
    const auto found = pattern->search(value.get_ref<const std::string&>());
    // A group in an optional part of the pattern can stay unset although the pattern matched; the
    // full value is kept then.
    if (!found || *group >= found->groups.size() || !found->groups[*group]) return value;
    return Json(*found->groups[*group]);
}

// Lists the selectors to try for a field read inside a block, the original first. For block
// ".card", the selector ".card .price" also gives ".price", since the part that names the block
// may not be findable from inside it. The space in the comparison keeps ".card-wide .price" from
// being cut.
std::vector<std::string> waysTo(const std::string& blockSelector, const std::string& selector) {
    const std::string block = trimJs(blockSelector);
    if (block.empty() || !startsWith(selector, block + " ")) return {selector};
    std::vector<std::string> ways{selector};
    std::string rest = trimJs(std::string_view(selector).substr(block.size() + 1));
    if (!rest.empty()) ways.push_back(std::move(rest));
    return ways;
}

// Stores into the row of the innermost collecting pass if there is one. Otherwise a value outside
// any pass replaces what the name held, and a value inside a pass is appended, so that the second
// pass does not overwrite the first one's.
void keep(RunState& state, const std::string& into, Json value) {
    if (!state.rows.empty()) {
        state.rows.back()[into] = std::move(value);
    } else if (state.passDepth < 1) {
        state.data[into] = std::move(value);
    } else {
        appendTo(state, into, std::move(value));
    }
}

asio::awaitable<void> extract(Step step, StatePtr state) {
    const std::string name = step.into && !step.into->empty() ? *step.into : "data";
    Json reading;
    if (const auto* network = networkOf(step)) reading = fromNetwork(step, *network, *state);
    else reading = co_await fromPage(step, state);
    // Counted before rows are dropped or sifted, so the tally tells what the source gave and not
    // what was kept. A reading that threw does not reach this line and is not counted.
    countReading(*state, name, step, reading);
    // The sift gets only what skipDone leaves, so the model is not asked about the rows dropped
    // here.
    Json left = skipDone(step, std::move(reading), *state);
    Json kept = co_await siftedFor(step, std::move(left), state);
    keep(*state, name, std::move(kept));
}

}  // namespace velka::browser
