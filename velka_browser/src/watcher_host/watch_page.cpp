// A watch's look at its page (the slow-down check, the page's own state, its PIN, the rows it
// shows and their thread ids) and the probe that acts on the conversations whose text changed.
#include "watcher_host/running_watch.hpp"

#include "base/iso_time.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "devtools/cdp.hpp"
#include "platform/crypto.hpp"
#include "playback/typing.hpp"
#include "store/credentials.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "watcher_host/queue_file.hpp"
#include "playback/pace_ledger.hpp"
#include "store/board_store.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

namespace velka::watcher_host {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kPageHoldOff = 600'000;
constexpr std::int64_t kPinWindow = 3'600'000;

// The phrases of the social site's slow-down warnings, looked for in lower-cased text.
const char* const kSlowDownPhrases[] = {"going too fast",      "can't use this feature", "can’t use this feature",
                                        "temporarily blocked", "limit how often",        "misusing this feature",
                                        "misusing a feature"};

// Visible dialogs and alerts first, then the body when the page has no main region; the
// first text holding a phrase, trimmed and cut to 300 characters.
constexpr const char* kSlowDownDetector = R"JS((phrases) => {
  const hit = (text) => {
    const lower = String(text || '').toLowerCase();
    return phrases.some((p) => lower.includes(p));
  };
  const shown = [...document.querySelectorAll('[role="dialog"],[role="alertdialog"],[role="alert"]')];
  for (const el of shown) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0 && hit(el.innerText)) return el.innerText.trim().slice(0, 300);
  }
  if (!document.querySelector('[role="main"]') && document.body && hit(document.body.innerText))
    return document.body.innerText.trim().slice(0, 300);
  return null;
})JS";

constexpr const char* kFocusAndClick = R"JS((selector) => {
  const el = document.querySelector(selector);
  if (!el) throw new Error('nothing on the page matches ' + selector);
  el.scrollIntoView({block: 'center'});
  if (el.focus) el.focus();
  el.click();
  return true;
})JS";

// "<scheme>://<host>[:<port>]" of the watched address.
std::string originText(const std::string& watched) {
    std::string origin = originOf(watched);
    return origin.empty() ? watched : origin;
}

// The page script of the watcher's folder as an expression.
std::string pageScript(const Watch& w, const std::string& file) {
    const auto path = pageScriptFile(w->dataFolder, w->work.watcherId, file);
    if (!path) throw std::runtime_error("the page script \"" + file + "\" is not a file of the watcher's folder");
    const auto text = readFileIfAny(*path);
    if (!text) throw std::runtime_error("the watcher's page script \"" + file + "\" is missing");
    return pageScriptExpression(*text);
}

// Evaluates a page script; a function is called with the argument when one is given.
asio::awaitable<Json> evaluateIn(Watch w, devtools::PagePtr page, std::string file, std::optional<Json> argument) {
    const std::string expression = pageScript(w, file);
    Json arguments = Json::array();
    if (argument) arguments.push_back(*argument);
    const std::string caller = "(...args) => { const v = (" + expression + "); return typeof v === 'function' ? v(...args) : v; }";
    co_return co_await page->call(caller, arguments);
}

void needsPersonOnPage(const Watch& w, const std::string& why) {
    set(w, WatchState::needsPerson, why);
    w->holdOffUntil = nowMs() + kPageHoldOff;
}

asio::awaitable<void> slowDownPicture(Watch w, devtools::PagePtr page) {
    try {
        Json params = Json::object();
        params["format"] = "png";
        const Json answer = co_await page->send("Page.captureScreenshot", params, 10s);
        const auto png = crypto::base64Decode(textOr(answer, "data"));
        if (!png) co_return;
        const std::string folder = std::filesystem::path(w->paceFile).parent_path().string();
        layout::ensureDirectory(folder);
        writeFileAtomic(joinPath(folder, "slow-down-" + std::to_string(nowMs()) + ".png"), *png);
    } catch (...) {
        // The lockout matters; its picture is only a help.
    }
}

// Types the PIN into the box the unlock script names; false when it names none.
asio::awaitable<bool> enterPin(Watch w, devtools::PagePtr page, std::string pin) {
    const WatcherUnlock& unlock = *w->watcher.unlock;
    const Json selector = co_await evaluateIn(w, page, unlock.input, std::nullopt);
    if (!selector.is_string() || selector.get_ref<const std::string&>().empty()) co_return false;
    w->pinEntries.push_back(nowMs());
    set(w, WatchState::watching, std::string("entering the PIN"));
    Json clickArguments = Json::array();
    clickArguments.push_back(selector);
    co_await page->call(kFocusAndClick, clickArguments);
    browser::Keyboard keyboard(page);
    bool first = true;
    for (const auto& character : browser::characters(pin)) {
        if (!first) co_await pause(w, 90, WaitKind::page);
        first = false;
        co_await keyboard.type(character);
    }
    const std::string enterName = "Enter";
    const browser::KeyDefinition enter = *browser::namedKey(enterName);
    co_await keyboard.press(enter);
    co_await pause(w, unlock.settleSeconds.value_or(20) * 1'000, WaitKind::page);
    co_return true;
}

// The page's own state from the prepare script; true when the look goes on to read.
asio::awaitable<bool> prepared(Watch w, devtools::PagePtr page, std::string watched) {
    const Watcher& def = w->watcher;
    if (!def.prepare || def.prepare->empty()) co_return true;
    const Json said = co_await evaluateIn(w, page, *def.prepare, std::nullopt);
    const std::string state = optText(said, "state").value_or(std::string());
    const std::string detail = optText(said, "detail").value_or(std::string());
    if (state == "pin") {
        const std::int64_t now = nowMs();
        const auto recent = std::count_if(w->pinEntries.begin(), w->pinEntries.end(),
                                          [&](std::int64_t at) { return now - at < kPinWindow; });
        std::optional<std::string> pin;
        if (def.unlock) pin = w->board.store.vault().get(def.unlock->secret);
        const std::int64_t allowed = def.unlock ? def.unlock->perHourUsed().value_or(2) : 0;
        if (def.unlock && pin && recent < allowed) {
            const std::string address = co_await page->url();
            if (!sameOrigin(address, watched)) {
                needsPersonOnPage(w, "the page asking for the PIN is not on " + originText(watched));
                co_return false;
            }
            const bool entered = co_await enterPin(w, page, *pin);
            if (!entered) set(w, WatchState::needsPerson, std::string("the PIN box could not be found"));
            co_return false;
        }
        needsPersonOnPage(w, std::string(pin ? "Messenger keeps asking for its PIN" : "Messenger wants its PIN and none is set"));
        co_return false;
    }
    if (state == "blocked" && w->paceRules)
        browser::pace::lockout(w->clock, w->paceFile, detail.empty() ? std::string("blocked") : detail, *w->paceRules);
    if (state == "signin" || state == "checkpoint" || state == "blocked") {
        needsPersonOnPage(w, detail.empty() ? "the site wants a person (" + state + ")" : detail);
        co_return false;
    }
    const bool goesOn = state != "loading";
    co_return goesOn;
}

// The thread id of a row the page knows only by its position: open it and read the address.
asio::awaitable<std::optional<std::string>> threadIdByClick(Watch w, devtools::PagePtr page, std::int64_t idx) {
    static const Regex threadPath = Regex::constant(R"(/t/(\d+))");
    try {
        Json clickArguments = Json::array();
        clickArguments.push_back("[data-mp-row=\"" + std::to_string(idx) + "\"]");
        co_await page->call(kFocusAndClick, clickArguments);
        co_await pause(w, 1'500, WaitKind::page);
        const auto match = threadPath.search(co_await page->url());
        if (match && match->groups.size() > 1 && match->groups[1]) co_return *match->groups[1];
    } catch (...) {
        // The row stays without an id.
    }
    co_return std::nullopt;
}

asio::awaitable<Json> lookOnPage(Watch w, devtools::PagePtr page, std::string watched) {
    if (!sameOrigin(co_await page->url(), watched)) {
        co_await page->navigate(watched, 45s);
        co_await pause(w, 4'000, WaitKind::page);
    }
    if (w->paceRules) {
        Json phrases = Json::array();
        for (const char* phrase : kSlowDownPhrases) phrases.push_back(phrase);
        Json finding;
        try {
            Json detectorArguments = Json::array();
            detectorArguments.push_back(phrases);
            finding = co_await page->call(kSlowDownDetector, detectorArguments);
        } catch (...) {
            finding = Json();
        }
        if (finding.is_string() && !finding.get_ref<const std::string&>().empty()) {
            co_await slowDownPicture(w, page);
            browser::pace::lockout(w->clock, w->paceFile, finding.get<std::string>(), *w->paceRules);
            co_return Json();
        }
    }
    if (!co_await prepared(w, page, watched)) co_return Json();
    if (w->probe->refresh && !w->probe->refresh->empty()) {
        co_await evaluateIn(w, page, *w->probe->refresh, std::nullopt);
        co_await pause(w, w->probe->settleMs.value_or(2'000), WaitKind::page);
    }
    const Json read = co_await evaluateIn(w, page, w->probe->read, std::nullopt);
    if (!read.is_null() && !read.is_array())
        throw std::runtime_error("the read script of " + w->work.watcherId + " gave " + jsonTypeName(read) + ", not a list of rows");
    Json rows = Json::array();
    const std::string origin = originText(watched);
    for (const auto& element : read.is_array() ? read : Json::array()) {
        if (!element.is_object()) continue;
        WatchRow row = WatchRow::fromJson(element);
        if (!row.tid) {
            if (auto known = w->knownTids.find(row.name); known != w->knownTids.end()) {
                row = row.copyWith(known->second);
            } else if (row.idx) {
                if (auto tid = co_await threadIdByClick(w, page, *row.idx)) {
                    w->knownTids[row.name] = *tid;
                    row = row.copyWith(*tid);
                }
            }
        }
        if (row.tid && !row.url) row = row.copyWith({}, origin + "/t/" + *row.tid);
        rows.push_back(row.toJson());
    }
    co_return rows;
}

void writeQueueFile(const Watch& w, const std::vector<WatchRow>& rows) {
    const std::string path = queueFilePath(w->dataFolder, w->watcher);
    Json list = Json::array();
    for (const auto& row : rows) list.push_back(Json{{"id", *row.tid}, {"url", row.url ? Json(*row.url) : Json()}, {"name", row.name}});
    const Json queue{{"rows", list}};
    layout::ensureDirectory(std::filesystem::path(path).parent_path().string());
    writeFileAtomic(path, queue.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::optional<std::string> pageScriptFile(const std::string& dataFolder, const std::string& watcherId, const std::string& file) {
    const std::string folder = joinPath(joinPath(dataFolder, "watchers"), watcherId);
    const bool bare = !file.empty() && file.find('/') == std::string::npos && file.find('\\') == std::string::npos &&
                      file != "." && file != "..";
    if (!bare) return std::nullopt;
    return layout::pathInside(folder, file);
}

asio::awaitable<std::optional<std::vector<WatchRow>>> look(Watch w) {
    if (!w->pageWatcher || !w->probe || !w->watcher.url) co_return std::nullopt;
    const std::string watched = *w->watcher.url;
    browser::PageWork work = [w, watched](devtools::PagePtr page, browser::LeasePtr) { return lookOnPage(w, page, watched); };
    auto adopt = [watched](const std::string& address) { return sameOrigin(address, watched); };
    const Json rows = co_await w->board.chrome.withTab(w->tabName, work, w->browserTurn, adopt);
    if (!rows.is_array()) co_return std::nullopt;
    std::vector<WatchRow> out;
    for (const auto& row : rows) out.push_back(WatchRow::fromJson(row));
    co_return out;
}

std::vector<WatchRow> rowsToTake(const Watch& w, const std::vector<WatchRow>& rows, bool full) {
    const std::int64_t top = w->watcher.fullScan ? w->watcher.fullScan->topUsed().value_or(25) : 25;
    std::vector<WatchRow> changed;
    std::int64_t position = 0;
    for (const auto& row : rows) {
        if (!row.tid) continue;
        const auto seen = w->seenTexts.find(*row.tid);
        if ((full && position < top) || seen == w->seenTexts.end() || seen->second != row.text) changed.push_back(row);
        ++position;
    }
    if (changed.empty()) return {};
    std::int64_t limit = w->onChange ? w->onChange->limitUsed().value_or(25) : 25;
    if (w->paceRules) {
        const std::int64_t room = browser::pace::room(w->clock, w->paceFile, *w->paceRules);
        if (room <= 5) {
            set(w, WatchState::watching, std::to_string(changed.size()) + " to read, waiting for the hour's pace");
            return {};
        }
        limit = std::min(limit, room - 5);
    }
    const auto count = std::min<std::size_t>(changed.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    return {changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(count)};
}

asio::awaitable<void> probePage(Watch w, bool full) {
    const auto rows = co_await look(w);
    if (!rows) co_return;
    w->status = w->status.copyWith({.lastCheck = isoNow(), .threads = static_cast<std::int64_t>(rows->size())});
    if (w->status.state != WatchState::replying) set(w, WatchState::watching, "");

    if (w->currentTurn) co_return;
    const std::vector<WatchRow> taken = rowsToTake(w, *rows, full);
    if (taken.empty()) co_return;
    set(w, WatchState::reading, counted(static_cast<std::int64_t>(taken.size()), "conversation"));

    writeQueueFile(w, taken);
    const std::string runFile = co_await play(w, w->onChange->recording, Json::object());
    Json arguments = Json::object();
    arguments["run_file"] = runFile;
    arguments["full_scan"] = full;
    const ScriptResult result = co_await script(w, w->onChange->script, arguments);

    for (const auto& row : taken) w->seenTexts[*row.tid] = row.text;
    w->status = w->status.copyWith({.lastChange = isoNow()});
    set(w, WatchState::watching, "");

    if (w->onChange->turn && w->onChange->fireCount && countOf(result, *w->onChange->fireCount) > 0) {
        const std::int64_t c = whole(countOf(result, *w->onChange->fireCount));
        std::vector<std::string> names;
        std::vector<std::string> listed;
        for (const auto& row : taken) {
            names.push_back(row.name);
            listed.push_back(row.name + " (" + *row.tid + ")");
        }
        note(w, counted(c, "conversation") + " to answer — " + joinText(names, ", "));
        turn(w, *w->onChange->turn, "Changed conversations: " + joinText(listed, ", ") + ".");
    }
    w->nextDrainAt = 0;
}

}  // namespace velka::watcher_host
