// The player's file-writing steps: "fetch" saves the files the run's readings point to, with
// the page's own sign-in; "html" keeps the page's HTML, or one block of it. Also what sifting
// needs of a run (the page's address, the page's fetch and the note it leaves).

#include "playback/addresses.hpp"
#include "playback/fetch.hpp"
#include "playback/fetch_step.hpp"
#include "playback/paths.hpp"
#include "playback/player_parts.hpp"
#include "playback/sift.hpp"
#include "store/json_files.hpp"

#include <chrono>
#include <exception>
#include <filesystem>

namespace velka::browser {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The page script that keeps one block: the first selector that matches exactly one element
// gives the head and that element; none gives the whole document. No copy keeps a script.
constexpr const char* kKeepBlockScript = R"JS((selectors) => {
  const bare = (element) => {
    const copy = element.cloneNode(true);
    for (const script of copy.querySelectorAll('script')) script.remove();
    return copy.outerHTML;
  };
  for (const selector of selectors) {
    let found;
    try { found = document.querySelectorAll(selector); } catch (e) { continue; }
    if (found.length !== 1) continue;
    const head = document.head ? bare(document.head) : '';
    return '<!DOCTYPE html>\n<html>' + head + '<body>' + bare(found[0]) + '</body></html>';
  }
  return '<!DOCTYPE html>\n' + bare(document.documentElement);
})JS";

// The page's whole HTML as it holds it now: its document type and its document element.
constexpr const char* kWholePageScript =
    "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') + "
    "(document.documentElement ? document.documentElement.outerHTML : '')";

// The page handle and address are taken by value so the coroutine frame keeps them alive across
// the wait, which is limited to kFetchSeconds.
asio::awaitable<std::optional<Fetched>> fetchInPage(devtools::PagePtr page, std::string address) {
    const std::string script = pageFetchScript(address);
    const Json answer = co_await page->evaluate(script, std::chrono::seconds(kFetchSeconds));
    co_return fetchedFromPageAnswer(answer);
}

// Asks the browser for the cookies that apply to this address and joins them as one header value,
// so a=1 and b=2 become "a=1; b=2". Each of the two questions may take up to 10 seconds.
asio::awaitable<DirectHeaders> pageHeadersFor(devtools::PagePtr page, std::string address) {
    DirectHeaders headers;
    // What cannot be gathered is left out; the rest still goes with the request.
    try {
        const Json params{{"urls", Json::array({address})}};
        const Json answer = co_await page->send("Network.getCookies", params, 10s);
        std::string cookie;
        for (const Json& one : valueAt(answer, "cookies")) {
            if (!cookie.empty()) cookie += "; ";
            cookie += textOr(one, "name") + "=" + textOr(one, "value");
        }
        headers.cookie = cookie;
    } catch (const std::exception&) {
    }
    // Has a try of its own so that a failed cookie lookup does not cost the request its user agent
    // as well.
    try {
        const Json agent = co_await page->evaluate("navigator.userAgent", 10s);
        if (agent.is_string()) headers.userAgent = agent.get<std::string>();
    } catch (const std::exception&) {
    }
    co_return headers;
}

// The row a fetched address came from, when it is still there as a map.
Json* rowAt(RunState& state, const RowPlace& place) {
    // The place holds a key and an index rather than a pointer, so it is checked again on each
    // use: the key may be gone, the list shorter or the entry no longer an object. The pointer
    // returned is good only until that container next changes.
    Json& container = place.inValues ? state.values : state.data;
    if (!container.is_object() || !container.contains(place.key)) return nullptr;
    Json& list = container[place.key];
    if (!list.is_array() || place.index >= list.size() || !list[place.index].is_object()) return nullptr;
    return &list[place.index];
}

// Builds the new list aside and then puts it under the key. A value there that is not a list is
// replaced, not kept: "a.pdf" under the key becomes a list with just the new path.
void appendToRow(Json& row, const std::string& key, const std::string& path) {
    Json list = Json::array();
    if (const Json* held = field(row, key); held && held->is_array()) list = *held;
    list.push_back(path);
    row[key] = std::move(list);
}

}  // namespace

// The two callbacks capture the page handle and not the run state, so holding a PageSide does not
// keep the whole run alive.
PageSide pageSideFor(StatePtr state) {
    PageSide side;
    devtools::PagePtr page = state->page;
    side.fetchInPage = [page](std::string address) { return fetchInPage(page, std::move(address)); };
    side.headersFor = [page](std::string address) { return pageHeadersFor(page, std::move(address)); };
    side.trusted = state->trusted;
    return side;
}

asio::awaitable<SiftRun> siftRunFor(StatePtr state) {
    SiftRun run;
    run.pageAddress = co_await urlOf(state->page);
    run.page = pageSideFor(state);
    run.review = state->services.siftRows;
    if (!run.review)
        run.review = [](std::string, std::vector<SiftRow>) -> asio::awaitable<std::vector<SiftVerdict>> {
            throw fail("this machine has no model review to sift rows with, so the keep rule cannot be applied");
            // Never reached, but it makes the lambda a coroutine, so the throw above comes out
            // when the result is awaited and not at the call.
            co_return std::vector<SiftVerdict>{};
        };
    // Held weakly so the note callback does not keep the run state alive; once the state is gone,
    // a note is dropped.
    std::weak_ptr<RunState> weak = state;
    run.note = [weak](std::string note) {
        if (auto held = weak.lock()) {
            Json list = Json::array();
            if (const Json* notes = field(held->data, "__sifted"); notes && notes->is_array()) list = *notes;
            list.push_back(std::move(note));
            held->data["__sifted"] = std::move(list);
        }
    };
    co_return run;
}

// Works out the addresses from the newest row, the data and the values, then hands fetchFiles the
// callbacks that name files, record paths and leave notes. The addresses are resolved before the
// first co_await, while the pointer to the last row is sure to hold. `step` is held by reference,
// so it must outlive the coroutine.
asio::awaitable<void> fetchStep(const Step& step, StatePtr state) {
    const Json* topRow = state->rows.empty() ? nullptr : &state->rows.back();
    const ReadValues read{topRow, state->data, state->values};
    const SourceResolver resolver = [&state](const ValueSource& source) { return Json(resolveValue(source, *state)); };
    std::optional<std::vector<AddressPair>> pairs = addressesFor(step.urls, read, resolver);

    FetchStepRun run;
    run.pageAddress = co_await urlOf(state->page);
    run.page = pageSideFor(state);
    // The counter is raised before it is used, so a count of 0 gives the first file number 1. It
    // lives in the run state, so the numbering does not restart with each call of this step.
    run.nextFile = [&step, state](const std::string& extension) {
        return filePath(step, *state, ++state->passFileCount, extension);
    };
    // The path always goes on the run's own list, and on the source row as well when that row is
    // still there. The row is looked up after appendTo, since that call may change the container
    // the pointer would lead into.
    run.recordPath = [state](const std::string& key, const std::string& path, const std::optional<RowPlace>& row) {
        appendTo(*state, key, path);
        if (!row) return;
        if (Json* source = rowAt(*state, *row)) appendToRow(*source, key, path);
    };
    run.note = [state](const std::string& list, std::string note) { appendTo(*state, list, std::move(note)); };

    std::exception_ptr failure;
    try {
        co_await fetchFiles(step, std::move(pairs), run);
    } catch (const PlayerError&) {
        // Already a player's error, so it passes on unchanged; other standard exceptions are
        // turned into one below, keeping their text.
        throw;
    } catch (const std::exception& error) {
        failure = std::make_exception_ptr(fail(error.what()));
    }
    if (failure) std::rethrow_exception(failure);
}

// Picks one of two scripts. With `within` set, its CSS targets are filled in and tried in order;
// targets of other kinds are left out, so if none is CSS the list is empty and the block script
// returns the whole document without its scripts. Without `within`, the page is kept with its
// scripts.
asio::awaitable<std::string> pageToKeep(const Step& step, StatePtr state) {
    Json selectors = Json::array();
    const bool within = step.within && !step.within->empty();
    if (within)
        for (const Target& target : *step.within)
            if (target.kind == TargetKind::css) selectors.push_back(fill(target.value, state->values));
    Json answer;
    if (within) {
        const Json arguments = Json::array({selectors});
        answer = co_await state->page->call(kKeepBlockScript, arguments);
    } else {
        answer = co_await state->page->evaluate(kWholePageScript);
    }
    // An answer that is not a string becomes empty text, and keepHtml still writes the file.
    co_return answer.is_string() ? answer.get<std::string>() : std::string();
}

// The file number is fixed at 1, as the step writes a single file. The path is recorded only after
// the write, so a failed read or write leaves no path in the data.
asio::awaitable<void> keepHtml(const Step& step, StatePtr state) {
    const std::string path = filePath(step, *state, 1, ".html");
    paths::ensureParent(path);
    const std::string text = co_await pageToKeep(step, state);
    writeFileAtomic(path, text);
    const std::string key = step.into && !step.into->empty() ? *step.into : "pages";
    appendTo(*state, key, path);
}

}  // namespace velka::browser
