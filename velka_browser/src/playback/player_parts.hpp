#pragma once
// The pieces of the player shared by its source files: the state of one run and the routines
// each file gives the others.

#include "devtools/cdp.hpp"
#include "playback/locator.hpp"
#include "playback/fetch.hpp"
#include "playback/player.hpp"
#include "playback/player_services.hpp"
#include "playback/queue.hpp"
#include "playback/sift.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::browser {

// ---------------------------------------------------------------------------------------
// The run

struct Seen {
    std::string lookingFor;
    std::int64_t misses = 0;
};

struct Tally {
    std::string lookingFor;
    std::int64_t empties = 0;
    std::int64_t reads = 0;
    std::vector<std::pair<std::string, Seen>> fields;  // in the order first read
};

struct Response {
    Json body;
    std::string url;
};

struct RunState {
    Recording recording;
    std::string runId;
    devtools::PagePtr page;
    LeasePtr lease;
    std::string runDir;
    std::string startedAt;
    std::int64_t navigatedAt = 0;
    // Told by the page's subscription: how many documents the main frame has committed, and
    // whether a navigation of it to another document is on its way.
    std::int64_t documents = 0;
    bool navigating = false;
    bool touchesFacebook = false;
    Json values = Json::object();
    std::optional<Loc> currentItem;
    Json data = Json::object();
    std::vector<Json> rows;
    std::vector<Response> responses;
    std::vector<std::string> screenshots;
    std::vector<RunStep> progress;
    std::int64_t runFileCount = 0;
    std::int64_t passFileCount = 0;
    std::int64_t rowNumber = 0;
    std::string rowName;
    std::int64_t stepsRun = 0;
    std::vector<std::pair<std::string, Tally>> tallies;  // in the order the keys were first read
    std::int64_t passDepth = 0;
    RunOptions options;
    bool stopped = false;
    // What the player gives each run: its neighbours and how long a picture may take.
    PlayerServices services;
    // The board of the player the run belongs to, which outlives the run.
    const BrowserBoard* board = nullptr;
    std::chrono::milliseconds pictureLimit = kPictureLimit;
    // The player's authorities for direct fetches; the player outlives the run.
    TrustedAuthorities* trusted = nullptr;
    // The run's own draws: the jitter of its pauses and the rhythm of its typing.
    std::mt19937_64 random{std::random_device{}()};
};

using StatePtr = std::shared_ptr<RunState>;

// ---------------------------------------------------------------------------------------
// Shared routines

// The action's own name, as progress and failures show it ("waitFor", not its file form).
std::string actionName(ActionKind action);
// Milliseconds since the epoch, as the rest of the engine reads them.
std::int64_t nowMs();
// ISO-8601 UTC with whole milliseconds.
std::string isoOf(std::int64_t ms);
boost::asio::awaitable<void> sleepMs(std::int64_t ms);
PlayerError fail(std::string message);
std::string firstLine(const std::string& text);

// Takes a screenshot of the visible page into the run folder; its path, or none.
boost::asio::awaitable<std::optional<std::string>> capture(std::string name, StatePtr state);
void told(RunState& state, RunStep step);
boost::asio::awaitable<void> shot(const Step& step, StatePtr state);

// Steps
boost::asio::awaitable<void> runSteps(std::vector<Step> steps, StatePtr state);
boost::asio::awaitable<void> runStep(Step step, StatePtr state, std::int64_t index, std::int64_t total,
                                     std::optional<Step> previous);
// The pause before a step: its delay, with its variance drawn from `random`.
std::int64_t paceOf(const Step& step, std::mt19937_64& random);
boost::asio::awaitable<void> pausing(std::int64_t ms, StatePtr state);
boost::asio::awaitable<void> steady(StatePtr state);
boost::asio::awaitable<void> domReady(devtools::PagePtr page, std::int64_t ms);
boost::asio::awaitable<void> navigateTo(devtools::PagePtr page, std::string address);
boost::asio::awaitable<bool> waitPastSignIn(StatePtr state, bool patient);
// What one look at a page found of a sign-in wall: its address and its password and code boxes.
struct SignInReading {
    std::string address;
    std::int64_t passwords = 0;
    std::int64_t codes = 0;
};
// The reading when the page looks like a sign-in wall, else none.
boost::asio::awaitable<std::optional<SignInReading>> readSignIn(devtools::PagePtr page);
boost::asio::awaitable<bool> looksLikeSignIn(devtools::PagePtr page);
boost::asio::awaitable<std::optional<SignInReading>> signInAppearing(devtools::PagePtr page);
boost::asio::awaitable<std::string> urlOf(devtools::PagePtr page);
std::string siteOf(const std::string& address);
// Subscribes to the page's JSON responses and its main-frame navigations; the answer ends both.
boost::asio::awaitable<std::function<void()>> watchPage(StatePtr state);

// Actions
boost::asio::awaitable<void> perform(Step step, StatePtr state);
// The text a value source gives; a vault secret is refused here, since only a type step takes
// one, and only on the site its step was recorded on.
std::string resolveValue(const std::optional<ValueSource>& source, const RunState& state);
// Fails, naming the vault entry, when the source is a vault secret.
void refuseSecret(const std::optional<ValueSource>& source);
// A run value as a page script writes it: none gives "undefined", 2.0 gives "2", a list its
// items joined by "," (none giving nothing), an object "[object Object]".
std::string jsString(const Json& value);
// Presses a key or a combination ("ctrl+shift+k", "esc", "Enter").
boost::asio::awaitable<void> press(devtools::PagePtr page, std::string keyText);
boost::asio::awaitable<Loc> locate(const Step& step, StatePtr state);
boost::asio::awaitable<Element> resolve(Loc loc, std::int64_t timeoutMs = 15000, bool visible = false);
boost::asio::awaitable<std::optional<std::string>> attribute(Element element, std::string name);
// What a function called on an element gave back: its value, or the first line of why the
// page's script failed.
struct ElementAnswer {
    Json value;
    std::optional<std::string> failed;
};
// Whether a call waits for the promise its function returns.
enum class Awaiting { value, promise };
// Calls `function` with the element as `this` and each of `arguments` passed as a value,
// within `limit`. Throws only when the page cannot be asked.
boost::asio::awaitable<ElementAnswer> callOn(Element element, std::string function, Json arguments = Json::array(),
                                             devtools::Limit limit = std::nullopt,
                                             Awaiting awaiting = Awaiting::value);
// `callOn`'s value; throws "the page's script failed on the element" when the script failed.
boost::asio::awaitable<Json> valueOn(Element element, std::string function, Json arguments = Json::array(),
                                     devtools::Limit limit = std::nullopt);
// The targets worth trying: those that matched exactly 1 when recorded, else all of them.
std::vector<Target> usableTargets(const std::optional<std::vector<Target>>& targets);
// The run's values, with the recorded choice standing in for an input nobody gave.
Json asChosen(const Step& step, const RunState& state);
boost::asio::awaitable<Loc> pick(std::vector<Target> targets, StatePtr state, Json values);
// How many elements the locator finds once the count has stopped changing.
boost::asio::awaitable<std::int64_t> settled(Loc loc);
// How `settle` reads a count: a reading every `pauseMs`; settled after five equal readings
// once `leastMs` have passed; given up `limitMs` in.
struct SettlePlan {
    std::int64_t pauseMs = 350;
    std::int64_t leastMs = 1800;
    std::int64_t limitMs = 15000;
};
// What settling found: the count, how many readings it took, and whether it settled or gave up.
struct Settled {
    std::int64_t count = 0;
    int readings = 0;
    bool steady = false;
};
boost::asio::awaitable<Settled> settle(Loc loc, SettlePlan plan);
// Whether any target still finds a visible, enabled element.
boost::asio::awaitable<bool> stillThere(std::vector<Target> targets, StatePtr state);
boost::asio::awaitable<bool> visibleElement(Element element);
boost::asio::awaitable<bool> enabledElement(Element element);

// Fails the run when a key found nothing every time; notes in `data` the fields that were
// never ("__missing") or rarely ("__rarely") found.
void checkReads(RunState& state);

// Repeats
boost::asio::awaitable<void> repeat(Step step, StatePtr state);

// Reading data from the page and the network
boost::asio::awaitable<void> extract(Step step, StatePtr state);
// What a "says" search found: a whole-page locator per match, and the words that matched
// (none where the element's whole text or label matched).
struct Said {
    std::vector<Loc> locs;
    std::vector<std::optional<std::string>> own;
};
boost::asio::awaitable<Said> saying(Loc scope, ExtractField field, devtools::PagePtr page);
// The attribute a "says" search marks its matches with, by their position.
extern const char* const kSaysMark;
// The counting tests: a map is empty when every value is none, "" or [], any other value only
// when it is none; none, false, 0 and "" are not truthy.
bool isEmpty(const Json& value);
bool truthy(const Json& value);
// The text of the group "take" of the field's "says" pattern in a text value; else the value.
Json justTheBit(const ExtractField& field, const Json& value);
// The selectors to try for a field selector recorded under the block's selector.
std::vector<std::string> waysTo(const std::string& blockSelector, const std::string& selector);
// Stores a reading: in the pass's row, else in `data` (replacing outside passes, appending inside).
void keep(RunState& state, const std::string& into, Json value);

// Run files

// The object group of every element handle a run keeps; released when the run ends.
extern const char* const kObjectGroup;
// The path of a run file from its pattern, by the `resolvePath` slot of the services.
std::string resolveRunPath(const RunState& state, const std::string& pattern, const Json& values, const PathNames& names);
std::string filePath(const Step& step, RunState& state, std::int64_t n, const std::string& extension);
void appendTo(RunState& state, const std::string& key, Json value);
// Adds the text to the list under the key of the run's `data`, inside a pass or not.
void note(RunState& state, const std::string& key, const std::string& text);

// Loading rows
void loadRows(const Step& step, RunState& state);
// The file a load step reads: the newest one its recording or its pattern names.
std::string fileFor(const Step& step, RunState& state);
// The rows whose `skipWhen` path names nothing yet; the same value when nothing applies.
Json skipDone(const Step& step, Json rows, RunState& state);
// What a dotted path (a.b.0) leads to through objects and lists; none when it leads nowhere,
// a JSON null when it finds one.
std::optional<Json> lookup(const Json& value, std::string_view path);
// The same, with a JSON null where nothing was found.
Json digOrNone(const Json& value, std::string_view path);

// Fetching files and keeping pages
// The page's own fetch of an address and its cookies and user agent, for fetching files.
PageSide pageSideFor(StatePtr state);
// What sifting a reading needs of the run: the page's address, its fetch, the model review
// and the "__sifted" note.
boost::asio::awaitable<SiftRun> siftRunFor(StatePtr state);
boost::asio::awaitable<void> fetchStep(const Step& step, StatePtr state);
boost::asio::awaitable<void> keepHtml(const Step& step, StatePtr state);
// The HTML an "html" step keeps: the block its css "within" targets pin, else the whole page.
boost::asio::awaitable<std::string> pageToKeep(const Step& step, StatePtr state);

}  // namespace velka::browser
