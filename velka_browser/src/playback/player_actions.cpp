// Performing a step's action, and the values a step types or uses.

#include "base/numbers.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "net/as_tuple.hpp"
#include "playback/player_parts.hpp"
#include "playback/typing.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"
#include "store/board_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

namespace velka::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using devtools::PagePtr;

namespace {


// An action's call waits for the promise its script returns and names why the script failed.
asio::awaitable<Json> onElement(Element element, std::string function, Json arguments) {
    // An error thrown by the script comes back as answer.failed and becomes a PlayerError.
    // selectOption relies on this: its script throws when the element is not a select, and the
    // reason reaches the run's record.
    ElementAnswer answer =
        co_await callOn(element, std::move(function), std::move(arguments), std::nullopt, Awaiting::promise);
    if (answer.failed) throw PlayerError("the page's script failed: " + *answer.failed);
    co_return std::move(answer.value);
}

asio::awaitable<Json> onElement(Element element, std::string function) {
    Json none = Json::array();
    co_return co_await onElement(element, function, none);
}

asio::awaitable<void> scrollIntoView(Element element) {
    // The flag carries the failure out of the handler, where co_await is not allowed, so that the
    // page's own scrollIntoView can be tried below. Failures other than a DevToolsError pass
    // through.
    bool scrolled = true;
    try {
        const Json params{{"objectId", element.objectId}};
        co_await element.page->send("DOM.scrollIntoViewIfNeeded", params);
    } catch (const devtools::DevToolsError&) {
        scrolled = false;
    }
    if (!scrolled) co_await onElement(element, "function(){this.scrollIntoView({block:'center',inline:'center'});}");
}

// The client's element click: into view, then the mouse pressed and released at its middle.
asio::awaitable<void> clickElement(Element element) {
    // Scrolling has to come before measuring: the box is relative to the visible area and so are
    // the mouse events, so a box taken earlier would point to the wrong place. A box at left 100
    // and top 200, 40 wide and 20 high, is clicked at 120, 210.
    co_await scrollIntoView(element);
    const Json box = co_await onElement(
        element, "function(){const r=this.getBoundingClientRect();return {x:r.left+r.width/2,y:r.top+r.height/2,w:r.width,h:r.height};}");
    // A zero width or height, as a hidden element has, leaves no middle to press. The test for a
    // number comes first because get<double> throws on any other kind of value.
    if (!valueAt(box, "w").is_number() || valueAt(box, "w").get<double>() <= 0 || valueAt(box, "h").get<double>() <= 0)
        throw PlayerError("the element has no size on the page, so it cannot be clicked");
    const double x = valueAt(box, "x").get<double>();
    const double y = valueAt(box, "y").get<double>();
    // The pointer moves first, so the page sees it arrive over the element before the press, as
    // with a real mouse. In these events buttons tells what is held down: 1 during the press and 0
    // once the left button is up.
    const Json moved{{"type", "mouseMoved"}, {"x", x}, {"y", y}};
    co_await element.page->send("Input.dispatchMouseEvent", moved);
    const Json pressed{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}};
    co_await element.page->send("Input.dispatchMouseEvent", pressed);
    const Json released{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}};
    co_await element.page->send("Input.dispatchMouseEvent", released);
}

std::string noKey(const std::string& name) { return "there is no key called \"" + name + "\""; }

// Plays a combination such as "Control + a": the parts before the last are held as modifiers while
// the last is pressed. Parts are trimmed and empty ones dropped, and a text with no parts left
// means Enter.
asio::awaitable<void> pressKeys(PagePtr page, std::string keyText) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // After a trailing plus, from equals the length; substr allows that and gives an empty part,
    // which is dropped.
    while (from <= keyText.size()) {
        const std::size_t plus = keyText.find('+', from);
        const std::string part = trimJs(keyText.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
        if (!part.empty()) parts.push_back(part);
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    if (parts.empty()) parts.push_back("Enter");
    std::vector<KeyDefinition> modifiers;
    // Every modifier is looked up before a key goes down, so an unknown one fails with the
    // keyboard untouched.
    for (std::size_t at = 0; at + 1 < parts.size(); ++at) {
        const auto modifier = modifierKey(lowerUnicode(parts[at]));
        if (!modifier) throw fail(noKey(parts[at]));
        modifiers.push_back(*modifier);
    }
    const std::string last = parts.back();
    // The name is tried as written first. If that finds nothing, a single UTF-16 unit is typed as
    // text, and a longer name gets a second lookup in lower case. A name that is still unknown
    // fails further down, inside the try, so the held modifiers are let go.
    std::optional<KeyDefinition> key = namedKey(last);
    bool typeIt = false;
    if (!key) {
        if (utf16Length(last) == 1) {
            typeIt = true;
        } else {
            const auto& table = keysByName();
            if (const auto it = table.find(lowerUnicode(last)); it != table.end()) key = it->second;
        }
    }
    Keyboard keyboard(page);
    // Counts the modifiers that really went down, since it is raised after each wait. If the
    // second of three fails, the count is 1 and the loop below releases just the first.
    std::size_t down = 0;
    std::exception_ptr failure;
    try {
        for (const auto& modifier : modifiers) {
            co_await keyboard.down(modifier);
            ++down;
        }
        if (key) co_await keyboard.press(*key);
        else if (typeIt) co_await keyboard.type(last);
        else throw fail(noKey(last));
    } catch (...) {
        failure = std::current_exception();
    }
    // Held keys go up in reverse, whatever happened while they were down.
    for (std::size_t at = down; at > 0; --at) {
        // A key that will not go up must not keep the others held, and its error must not hide the
        // failure kept above.
        try {
            co_await keyboard.up(modifiers[at - 1]);
        } catch (const std::exception&) {
        }
    }
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> typeLikeAPerson(PagePtr page, std::string text, StatePtr state) {
    Keyboard keyboard(page);
    for (const auto& character : characters(text)) {
        // Looked at before each character, so a stop ends even a long text after at most one more
        // key and its delay.
        if (state->stopped) throw PlaybackStopped();
        co_await keyboard.type(character);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        // The generator belongs to the run and is used by reference, so the random sequence goes
        // on from one character to the next instead of starting over.
        const std::int64_t delay = keyDelay(character, [&] { return uniform(state->random); });
        co_await sleepMs(delay);
    }
}

// Selects what the field holds and lets a real Backspace remove it, so the page's own key handling
// notices the change. setSelectionRange covers inputs whose select throws. The script answers
// whether there was text to remove.
asio::awaitable<void> clearField(Element element) {
    const Json hadText = co_await onElement(element, R"(function(){
  this.focus();
  if (this.tagName === 'INPUT' || this.tagName === 'TEXTAREA') {
    try { this.select(); } catch (e) { this.setSelectionRange(0, (this.value || '').length); }
    return (this.value || '') !== '';
  }
  if (this.isContentEditable) {
    const selection = this.ownerDocument.getSelection();
    if (selection) { selection.selectAllChildren(this); return (this.textContent || '') !== ''; }
  }
  return false;
})");
    // Backspace is left out for an empty field and for an element that is no field, where nothing
    // was selected and the key could mean something else to the page.
    if (hadText == true) {
        Keyboard keyboard(element.page);
        // Dereferenced unchecked, so the key table has to keep an entry called "Backspace".
        const KeyDefinition backspace = *namedKey("Backspace");
        co_await keyboard.press(backspace);
    }
}

// Covers real boxes through the checked property and drawn ones through aria-checked. A value of
// "mixed" counts as not ticked.
asio::awaitable<bool> isChecked(Element element) {
    const Json answer = co_await onElement(element, "function(){return this.checked===true||this.getAttribute('aria-checked')==='true';}");
    co_return answer == true;
}

// Clicks just when the state differs, because a click on a ticked box would untick it. The state
// is read again afterwards, since a page may ignore the click and a radio button cannot be
// unticked by one; both end as a failure.
asio::awaitable<void> setChecked(Element element, bool wanted) {
    const bool now = co_await isChecked(element);
    if (now == wanted) co_return;
    co_await clickElement(element);
    const bool after = co_await isChecked(element);
    if (after != wanted) throw fail(std::string("clicking did not ") + (wanted ? "tick" : "untick") + " it");
}

// An exact match on an option's value wins over a match on its visible label, where runs of white
// space count as one space. So "2" picks the option with value 2 even if an earlier one is
// labelled "2". The input and change events are sent by hand because selecting from a script
// raises none, and the page would not notice the choice.
asio::awaitable<void> selectOption(Element element, std::string wanted) {
    const Json wantedArgument = Json::array({wanted});
    const Json answer = co_await onElement(element, R"(function(wanted){
  if (this.tagName !== 'SELECT') throw new Error('this is not a <select>');
  const norm = (t) => String(t == null ? '' : t).replace(/\s+/g, ' ').trim();
  const options = Array.from(this.options);
  let chosen = options.find((o) => o.value === wanted);
  if (!chosen) chosen = options.find((o) => norm(o.label || o.textContent) === norm(wanted));
  if (!chosen) return false;
  for (const o of options) o.selected = o === chosen;
  this.dispatchEvent(new Event('input', {bubbles: true}));
  this.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
})", wantedArgument);
    if (answer != true) throw fail("none of the options is \"" + wanted + "\"");
}

// The full height of the content, with 0 for a page or element that cannot answer. In the wait of
// scrollStep such a 0 reads as "has not grown yet", so a moment without an answer does not fail
// the step.
asio::awaitable<double> scrollable(PagePtr page, std::optional<Element> container) {
    try {
        Json answer;
        if (container) answer = co_await onElement(*container, "function(){return this.scrollHeight;}");
        else answer = co_await page->evaluate("document.documentElement.scrollHeight");
        co_return answer.is_number() ? answer.get<double>() : 0.0;
    } catch (const std::exception&) {
        co_return 0.0;
    }
}

asio::awaitable<void> scrollStep(Step step, StatePtr state) {
    // This kind just brings its target into view and returns, without the wait for growing content
    // that the other kinds end with.
    if (step.scroll == ScrollKind::element) {
        const Loc loc = co_await locate(step, state);
        const Element element = co_await resolve(loc);
        co_await scrollIntoView(element);
        co_return;
    }
    std::optional<Element> container;
    // With targets the named element scrolls inside itself, without them the whole page does.
    if (step.targets && !step.targets->empty()) {
        const Loc loc = co_await locate(step, state);
        container = co_await resolve(loc);
    }
    const double before = co_await scrollable(state->page, container);
    // An empty amount means all the way down and reaches the script as null. A scroll by distance
    // without a given number moves by 0.
    const std::optional<double> amount =
        step.scroll == ScrollKind::bottom ? std::nullopt : std::optional<double>(step.scrollBy ? numberValue(*step.scrollBy) : 0.0);
    const Json amountArgument = Json::array({amount ? Json(*amount) : Json(nullptr)});
    if (container) {
        co_await onElement(*container, "function(by){ if (by === null) this.scrollTop = this.scrollHeight; else this.scrollTop += by; }",
                           amountArgument);
    } else {
        const std::string script = amount ? "window.scrollBy(0, " + dumpCompact(Json(*amount)) + ")"
                                          : "window.scrollTo(0, document.documentElement.scrollHeight)";
        co_await state->page->evaluate(script);
    }
    // Waits for content that loads on scrolling: the height is read every 250 ms for about four
    // seconds, and the step ends as soon as it exceeds the height from before. From 3000, readings
    // of 3000 and 4200 end it at the second look. A page that does not grow is no failure; it
    // costs the full wait.
    const std::int64_t start = nowMs();
    while (nowMs() - start < 4000) {
        co_await sleepMs(250);
        const double now = co_await scrollable(state->page, container);
        if (now > before) co_return;
    }
}

// True when the run's inputs can shape the value: it names a parameter, or its text holds a
// placeholder, as in "{{folder}}/a.png". upload uses the answer to decide whether the data folder
// rule applies.
bool fedByArguments(const ValueSource& source) {
    static const Regex placeholder = Regex::constant(R"(\{\{[^{}]*\}\})");
    if (source.param && !source.param->empty()) return true;
    return !source.secret && placeholder.test(source.value);
}

// The paths of an upload step; those the run's inputs name must lie inside the data folder.
std::vector<std::string> uploadPaths(const Step& step, const RunState& state) {
    Json value;
    // A parameter is read directly because resolveValue would turn an array into one text, while
    // here each item is a path of its own. A missing name gives null and so an empty list, which
    // upload either skips or refuses.
    if (step.files && step.files->param && !step.files->param->empty()) {
        const std::string& name = *step.files->param;
        value = state.values.is_object() && state.values.contains(name) ? state.values.at(name) : Json();
    } else {
        value = resolveValue(step.files, state);
    }
    std::vector<std::string> raw;
    if (value.is_array()) {
        for (const auto& item : value) raw.push_back(jsString(item));
    } else {
        const std::string text = value.is_null() ? "" : jsString(value);
        std::size_t from = 0;
        // Text holds one path per line. The lines "a.png", an empty one and " b.png " end as
        // "a.png" and "b.png" after the trimming below.
        while (from <= text.size()) {
            const std::size_t cut = text.find('\n', from);
            raw.push_back(text.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
            if (cut == std::string::npos) break;
            from = cut + 1;
        }
    }
    std::vector<std::string> paths;
    for (const auto& path : raw) {
        const std::string trimmed = trimJs(path);
        if (!trimmed.empty()) paths.push_back(trimmed);
    }
    return paths;
}

asio::awaitable<bool> isFileInput(Element element) {
    // A failed question counts as "not a file input", which sends upload down the way of clicking
    // and waiting for a chooser.
    try {
        const Json answer = co_await onElement(element, "function(){return this.tagName==='INPUT'&&(this.type||'').toLowerCase()==='file';}");
        co_return answer == true;
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<void> setFiles(PagePtr page, std::string objectId, std::optional<std::int64_t> backendNodeId, std::vector<std::string> files) {
    Json params{{"files", files}};
    // Exactly one of the two names the input: the node id when it came from a chooser event, the
    // object handle when the element itself is the input.
    if (backendNodeId) params["backendNodeId"] = *backendNodeId;
    else params["objectId"] = objectId;
    co_await page->send("DOM.setFileInputFiles", params);
}

// Waits up to 15 seconds for the page to open its file chooser; the chooser's input element.
asio::awaitable<std::optional<std::int64_t>> chooserOpened(std::shared_ptr<std::optional<std::int64_t>> seen) {
    const std::int64_t start = nowMs();
    while (nowMs() - start < 15000) {
        // Filled by the listener in upload while this loop sleeps, so it is read anew on each
        // pass.
        if (*seen) co_return *seen;
        co_await sleepMs(50);
    }
    co_return std::nullopt;
}

// Checks every file before the page is touched. Then there are two ways: a file input gets the
// files directly, while any other element is clicked and the files go to the input whose chooser
// that click opened.
asio::awaitable<void> upload(Step step, StatePtr state) {
    const std::vector<std::string> paths = uploadPaths(step, *state);
    if (paths.empty()) {
        // An optional step with no files is passed over. A path that was given but does not exist
        // still fails below, optional or not.
        if (step.optional == true) co_return;
        throw fail("no files were given to upload");
    }
    const bool fromArguments = step.files && fedByArguments(*step.files);
    std::vector<std::string> absolute;
    for (const auto& path : paths) {
        std::error_code ec;
        // The error code overload keeps the check from throwing, so a path that cannot be examined
        // is reported as a missing file.
        if (!fs::is_regular_file(path, ec)) throw fail("there is no file at " + path);
        // The browser is a process of its own and may run in another folder, so a relative path
        // could mean a different file there.
        const std::string full = fs::absolute(path, ec).string();
        // A bot calling a recording must not send any local file to a website: files named by
        // the run's inputs come only from the data folder.
        if (fromArguments && !layout::isInside(state->board->dataFolder(), full))
            throw fail("the file " + path +
                       " is outside the board's data folder, and files named by the run's inputs may only come from there");
        absolute.push_back(full);
    }
    const Loc loc = co_await locate(step, state);
    const Element element = co_await resolve(loc);
    const bool direct = co_await isFileInput(element);
    if (direct) {
        co_await setFiles(state->page, element.objectId, std::nullopt, absolute);
        co_return;
    }
    const PagePtr page = state->page;
    const std::string sessionId = co_await page->session();
    // Shared because the listener and the waiting loop both hold it, whichever of them goes first.
    auto seen = std::make_shared<std::optional<std::int64_t>>();
    // The browser's events are not limited to this page, so the session id is compared before
    // anything else. An event without a node id is passed over, as there would be no input to give
    // the files to.
    const auto listener = page->browser()->listen([seen, sessionId](const std::string& method, const Json& params, const std::string& from) {
        if (from != sessionId || method != "Page.fileChooserOpened") return;
        if (const auto node = jsonInteger(valueAt(params, "backendNodeId"))) *seen = *node;
    });
    std::exception_ptr failure;
    try {
        // The chooser is announced as a page event, so the page's events must be on.
        co_await page->send("Page.enable");
        const Json intercept{{"enabled", true}};
        // Has to be on before the click; otherwise the browser opens its own dialog, which nobody
        // answers, and no event arrives.
        co_await page->send("Page.setInterceptFileChooserDialog", intercept);
        co_await clickElement(element);
        const auto chooser = co_await chooserOpened(seen);
        if (!chooser) throw fail("no file chooser opened within 15 seconds of clicking the element");
        co_await setFiles(page, "", *chooser, absolute);
    } catch (...) {
        failure = std::current_exception();
    }
    // Undone after success and failure alike. Left on, interception would keep later file choosers
    // in this tab from opening for a person. An error while switching it off is dropped so that
    // the first failure is the one reported.
    page->browser()->unlisten(listener);
    try {
        const Json stop{{"enabled", false}};
        co_await page->send("Page.setInterceptFileChooserDialog", stop);
    } catch (const std::exception&) {
    }
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<bool> askedAndAnswered(AskPerson ask, std::string message, std::optional<std::string> screenshot) {
    try {
        co_await ask(message, screenshot);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

asio::awaitable<void> waitForHuman(Step step, StatePtr state) {
    const std::string message =
        step.prompt && !step.prompt->empty() ? *step.prompt : "This step needs you — the recording is waiting.";
    // Taken before the person is asked, so the request can show the page as it stood when the
    // recording stopped.
    const auto picture = co_await capture(step.id, state);
    try {
        // Bringing the tab to the front is a help, not a condition; the person can be asked
        // without it.
        co_await state->page->send("Page.bringToFront", Json::object(), 5s);
    } catch (const std::exception&) {
    }
    // With no ask in the options the step ends in failure after 15 seconds, and the prompt is part
    // of the error, so the record tells what was needed.
    if (!state->options.ask) {
        co_await sleepMs(15000);
        throw fail(message + " (nobody was watching this run)");
    }
    asio::steady_timer limit(co_await asio::this_coro::executor);
    limit.expires_after(300s);
    const AskPerson ask = state->options.ask;
    // Whichever side ends first cancels the other. Index 0 is the ask and index 1 the timer, so
    // any index but 0 means that the five minutes ran out.
    auto answered = co_await (askedAndAnswered(ask, message, picture) || limit.async_wait(kTuple));
    if (answered.index() != 0) throw fail("nobody dealt with this within five minutes: " + message);
}

// The vault entry a step names, refused when none was chosen or it is an AI account's key.
std::string secretRefChecked(const std::string& ref) {
    // The reference is handed back unchanged, so the check can stand inside an expression, as in
    // refuseSecret.
    if (ref.empty()) throw fail("this step types a password and no vault entry has been chosen for it yet");
    if (accountSecret(ref))
        throw fail(ref + " holds the key of an AI account, which is never typed into a site; choose the site's own password for this step");
    return ref;
}

// A vault secret is typed only into the site its step was recorded on: a page with the same
// scheme, host and port as the step's address, as a watcher gives its PIN only to the watched
// site. A step without that address has no site to check against and types nothing. Failures
// name the vault entry or the sites, never the value.
void onTheRecordedSite(const Step& step, const std::string& address) {
    // Expects a step whose text names a secret: the failure below dereferences both without a
    // check. A step without an address is refused here, which is what allows step.url to be
    // dereferenced afterwards.
    const std::string recordedOn = originOf(step.url.value_or(""));
    if (recordedOn.empty())
        throw fail("this step types the password kept under " + *step.text->secret +
                   ", but it holds no address of the site it was recorded on, so it was not typed; record the step again");
    // Another path on the same site passes; the same host over http instead of https, or on
    // another port, does not.
    if (sameOrigin(address, *step.url)) return;
    const std::string here = originOf(address);
    throw fail("this step types a password kept for " + recordedOn + ", and the page is on " +
               (here.empty() ? std::string("no site") : here) + ", so it was not typed");
}

asio::awaitable<std::string> secretForThisPage(Step step, StatePtr state) {
    // The order matters: the entry's name and the page's site are checked before the vault is
    // asked, so on a wrong page the value is not even fetched.
    secretRefChecked(*step.text->secret);
    onTheRecordedSite(step, co_await urlOf(state->page));
    const auto value = state->board->store.vault().get(*step.text->secret);
    if (!value) throw fail("the vault has nothing under " + *step.text->secret);
    co_return *value;
}

// Looked at again once the field is found and focused, where the keys will go: the page may
// have moved on while the field was awaited, and the field may sit in a frame of another site.
asio::awaitable<void> fieldOnTheRecordedSite(const Step& step, Element element) {
    // The tab's address and the address of the field's own document both have to match, because a
    // frame can belong to another site than the page around it. The step is taken by reference,
    // which holds because typeStep awaits this call while its own copy is alive.
    onTheRecordedSite(step, co_await urlOf(element.page));
    const Json address = co_await onElement(element, "function(){return String(this.ownerDocument.location.href);}");
    // An answer that is not text is passed on as no address instead of being skipped, so the
    // comparison still takes place.
    onTheRecordedSite(step, address.is_string() ? address.get<std::string>() : std::string());
}

asio::awaitable<void> typeStep(Step step, StatePtr state) {
    const bool secret = step.text && step.text->secret;
    // Settled before the field is looked for, so a missing argument or a wrong site fails while
    // the page is still untouched.
    std::string text;
    // Not a conditional expression: g++ 12 miscompiles a co_await inside one.
    if (secret) text = co_await secretForThisPage(step, state);
    else text = resolveValue(step.text, *state);
    const Loc loc = co_await locate(step, state);
    const Element element = co_await resolve(loc, 15000, true);
    co_await clickElement(element);
    co_await clearField(element);
    // Comes after the click and the clearing because page scripts can react to either; nothing but
    // the typing follows.
    if (secret) co_await fieldOnTheRecordedSite(step, element);
    // In many message boxes a plain Enter sends the text, so the lines are typed one by one with
    // Shift+Enter between them. For "a", an empty line and "b" that is a, two Shift+Enter, then b;
    // the empty line itself types nothing.
    if (step.lineBreaks == LineBreaks::shiftEnter) {
        std::vector<std::string> lines;
        std::size_t from = 0;
        while (true) {
            const std::size_t cut = text.find('\n', from);
            lines.push_back(text.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
            if (cut == std::string::npos) break;
            from = cut + 1;
        }
        Keyboard keyboard(state->page);
        // Both lookups are dereferenced unchecked, so the key tables have to keep these two names.
        const KeyDefinition shift = *modifierKey("shift");
        const KeyDefinition enter = *namedKey("Enter");
        for (std::size_t at = 0; at < lines.size(); ++at) {
            if (at > 0) {
                co_await keyboard.down(shift);
                co_await keyboard.press(enter);
                co_await keyboard.up(shift);
            }
            if (!lines[at].empty()) co_await typeLikeAPerson(state->page, lines[at], state);
        }
    } else {
        co_await typeLikeAPerson(state->page, text, state);
    }
    co_await sleepMs(1500);
    co_await steady(state);
}

asio::awaitable<void> clickStep(Step step, StatePtr state) {
    const Loc loc = co_await locate(step, state);
    // An optional click waits 2.5 seconds instead of 15 and passes quietly when the element is not
    // found. Just that search is forgiven: a failure in locate above or in the click itself still
    // fails the step, and so does any error that is not a PlayerError, such as a stopped run.
    if (step.optional == true) {
        std::optional<Element> element;
        try {
            element = co_await resolve(loc, 2500, true);
        } catch (const PlayerError&) {
            element.reset();
        }
        if (!element) co_return;
        co_await clickElement(*element);
        co_return;
    }
    const Element element = co_await resolve(loc, 15000, true);
    co_await clickElement(element);
}

}  // namespace

// The step is taken by value so that it lives in the coroutine for as long as the action waits.
// Each case returns on its own, which leaves the throw at the end for a kind that has no case.
asio::awaitable<void> perform(Step step, StatePtr state) {
    switch (step.action) {
        case ActionKind::navigate: {
            const std::string address = resolveValue(step.urlTo, *state);
            co_await navigateTo(state->page, address);
            co_return;
        }
        case ActionKind::click: co_await clickStep(step, state); co_return;
        case ActionKind::type: co_await typeStep(step, state); co_return;
        case ActionKind::press: {
            const std::string key = step.key.value_or("Enter");
            co_await pressKeys(state->page, key);
            co_return;
        }
        case ActionKind::select: {
            // resolveValue below refuses a secret as well, but not until the element has been
            // searched for.
            refuseSecret(step.text);  // before the page is touched
            const Loc loc = co_await locate(step, state);
            const Element element = co_await resolve(loc);
            const std::string wanted = resolveValue(step.text, *state);
            co_await selectOption(element, wanted);
            co_return;
        }
        case ActionKind::check: {
            const Loc loc = co_await locate(step, state);
            const Element element = co_await resolve(loc, 15000, true);
            // Anything but an explicit true asks for the box to be unticked.
            co_await setChecked(element, step.checked == true);
            co_return;
        }
        case ActionKind::upload: co_await upload(step, state); co_return;
        case ActionKind::scroll: co_await scrollStep(step, state); co_return;
        case ActionKind::wait: {
            // One second when nothing is given and one minute at most, so 90000 becomes 60000. A
            // negative number returns at once through sleepMs.
            const std::int64_t ms = std::min<std::int64_t>(step.ms.value_or(1000), 60000);
            co_await sleepMs(ms);
            co_return;
        }
        case ActionKind::waitFor: {
            const Loc loc = co_await locate(step, state);
            // Here ms is the longest time to wait, not a pause, and it is not capped at a minute
            // as in the wait step. The element found is not used; the step fails when resolve
            // throws.
            const std::int64_t limit = step.ms.value_or(15000);
            co_await resolve(loc, limit, true);
            co_return;
        }
        case ActionKind::waitForHuman: co_await waitForHuman(step, state); co_return;
        case ActionKind::shot: co_await shot(step, state); co_return;
        case ActionKind::repeat: co_await repeat(step, state); co_return;
        case ActionKind::extract: co_await extract(step, state); co_return;
        case ActionKind::load: loadRows(step, *state); co_return;
        case ActionKind::html: co_await keepHtml(step, state); co_return;
        case ActionKind::fetch: co_await fetchStep(step, state); co_return;
    }
    throw fail("this machine's player cannot perform a " + actionName(step.action) + " step yet");
}

asio::awaitable<void> press(PagePtr page, std::string keyText) { co_await pressKeys(page, keyText); }

// Null reads as the word "undefined", as a missing value does in JavaScript. Callers that want
// empty text have to test for null first, as uploadPaths does.
std::string jsString(const Json& value) { return value.is_null() ? "undefined" : detail::_jsString(value); }

// The dot is part of each prefix, so "cli.main" is an account key while "client.main" is not.
bool accountSecret(std::string_view ref) { return startsWith(ref, "cli.") || startsWith(ref, "provider."); }

// Only a type step takes a secret (through `secretForThisPage`): anywhere else (an option
// chosen, an address, a file name, a fetch) the value would reach the page's scripts, a server
// or a failure's text.
void refuseSecret(const std::optional<ValueSource>& source) {
    if (!source || !source->secret) return;
    // secretRefChecked runs while the sentence is being built, so an empty reference or an AI
    // account's key fails with its own message instead of this one.
    throw fail("the password kept under " + secretRefChecked(*source->secret) +
               " is only ever typed into the site its step was recorded on, and this step does not type, so it was not used");
}

std::string resolveValue(const std::optional<ValueSource>& source, const RunState& state) {
    // No source at all gives empty text, not a failure. After that a secret is refused first, then
    // a named parameter wins, and the written text is used when neither is there; a source with
    // both a parameter and a text ignores the text.
    if (!source) return "";
    refuseSecret(source);
    if (source->param && !source->param->empty()) {
        if (!state.values.is_object() || !state.values.contains(*source->param))
            throw fail("no value was given for " + *source->param);
        return jsString(state.values.at(*source->param));
    }
    // The names are gathered before anything is filled in, so one failure lists them together, as
    // in "{{first}}, {{last}}", and a half-filled text does not reach the page.
    const auto missing = missingNames(source->value, state.values);
    if (!missing.empty()) {
        std::vector<std::string> written;
        for (const auto& name : missing) written.push_back("{{" + name + "}}");
        throw fail("nothing was given for " + joinText(written, ", "));
    }
    return fill(source->value, state.values);
}

}  // namespace velka::browser
