// Screenshots of steps, the files a step writes in the run folder and the shot action.

#include "base/text.hpp"
#include "net/as_tuple.hpp"
#include "platform/crypto.hpp"
#include "playback/player.hpp"
#include "playback/player_parts.hpp"
#include "protocol/hub.hpp"
#include "requests/handlers.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace velka::browser {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {


std::string threeDigits(std::int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%03lld", static_cast<long long>(number));
    return text;
}

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

std::string screenshotDataUrl(const std::optional<std::string>& path) {
    if (!path || path->empty()) return "";
    const auto bytes = readFileIfAny(*path);
    if (!bytes) return "";
    return "data:image/png;base64," + crypto::base64Encode(*bytes);
}

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::int64_t kLookEvery = 50;
// What is left of the limit for the picture itself once a page on its way has had its wait.
constexpr auto kLeftForPicture = 1s;
// How long after a new document a refused picture is put down to the change of documents.
constexpr std::int64_t kJustNavigated = 1000;

std::chrono::milliseconds until(Steady::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
}

// A page on its way (a link or a form the step followed) is pictured once it is there, not
// the page it leaves: Chrome keeps showing the old document until the new one has painted.
// One that does not arrive within the wait is not waited for again.
asio::awaitable<void> arrived(StatePtr state, Steady::time_point deadline) {
    while (state->navigating && !state->page->closed()) {
        if (until(deadline) <= kLeftForPicture) {
            state->navigating = false;
            co_return;
        }
        co_await sleepMs(kLookEvery);
    }
}

// Ends once the main frame holds another document than `documents` counts, or at the deadline.
asio::awaitable<void> replaced(StatePtr state, std::int64_t documents, Steady::time_point deadline) {
    while (state->documents == documents && until(deadline).count() > 0) co_await sleepMs(kLookEvery);
}

// The PNG bytes, or none when Chrome refused or ran out of time.
asio::awaitable<std::optional<std::string>> askPicture(devtools::PagePtr page, std::chrono::milliseconds limit) {
    try {
        const Json params{{"format", "png"}};
        const Json answer = co_await page->send("Page.captureScreenshot", params, limit);
        co_return crypto::base64Decode(textOr(answer, "data"));
    } catch (const devtools::DevToolsError&) {
        co_return std::nullopt;
    }
}

bool betweenDocuments(const RunState& state) { return state.navigating || nowMs() - state.navigatedAt < kJustNavigated; }

// A form's button or a script asks for its navigation in a task of its own, after the click
// was answered: one round of the page's task queue lets that request be heard before the
// picture is asked, so the page a step leaves is never taken for the one it led to. A page
// that leaves meanwhile ends the round with a refusal, which is as good.
asio::awaitable<void> queuedTasksRun(StatePtr state, Steady::time_point deadline) {
    const auto limit = std::min<std::chrono::milliseconds>(until(deadline) - kLeftForPicture, std::chrono::milliseconds(1000));
    if (limit.count() <= 0 || state->page->closed()) co_return;
    try {
        const std::string round = "new Promise(done => setTimeout(done, 0))";
        co_await state->page->evaluate(round, limit);
    } catch (const devtools::DevToolsError&) {
    }
}

// The visible page as PNG bytes within the deadline, or none. Chrome never answers a picture
// asked of a document that is replaced before it paints, and refuses one asked while the page
// is between two documents: either is asked again, of the new document, while time is left.
asio::awaitable<std::optional<std::string>> pictureOfPage(StatePtr state, Steady::time_point deadline) {
    co_await queuedTasksRun(state, deadline);
    co_await arrived(state, deadline);
    while (until(deadline).count() > 0 && !state->page->closed()) {
        const std::int64_t documents = state->documents;
        auto answer = co_await (askPicture(state->page, until(deadline)) || replaced(state, documents, deadline));
        if (answer.index() == 0) {
            auto bytes = std::get<0>(std::move(answer));
            if (bytes) co_return bytes;
            if (!betweenDocuments(*state)) co_return std::nullopt;
            co_await sleepMs(std::min<std::int64_t>(kLookEvery, until(deadline).count()));
        }
        co_await arrived(state, deadline);
    }
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<std::string>> capture(std::string name, StatePtr state) {
    const auto deadline = Steady::now() + state->pictureLimit;
    const std::string file = threeDigits(++state->runFileCount) + "-" + name + ".png";
    const std::string path = (fs::path(state->runDir) / file).string();
    try {
        const auto bytes = co_await pictureOfPage(state, deadline);
        if (!bytes) co_return std::nullopt;
        writeFileAtomic(path, *bytes);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    state->screenshots.push_back(file);
    co_return path;
}

std::string filePath(const Step& step, RunState& state, std::int64_t n, const std::string& extension) {
    const std::string pattern = resolveValue(step.saveTo, state);
    if (!pattern.empty() && !state.options.dryRun) {
        PathNames names{.recording = state.recording.id, .startedAt = state.startedAt, .n = n};
        if (state.rowNumber > 0) names.row = state.rowNumber;
        if (!state.rowName.empty()) names.id = state.rowName;
        std::string path = resolveRunPath(state, pattern, state.values, names);
        if (fileName(path).find('.') == std::string::npos) path += extension;
        return path;
    }
    const std::string file = threeDigits(++state.runFileCount) + "-" + step.id + "-" + std::to_string(n) + extension;
    state.screenshots.push_back(file);
    return (fs::path(state.runDir) / file).string();
}

void appendTo(RunState& state, const std::string& key, Json value) {
    Json& target = state.rows.empty() ? state.data : state.rows.back();
    Json list = Json::array();
    if (const Json* held = field(target, key); held && held->is_array()) list = *held;
    list.push_back(std::move(value));
    target[key] = std::move(list);
}

namespace {

// The page's scroll position and size, for turning a region into a clip.
asio::awaitable<Json> clipOf(const Region& region, devtools::PagePtr page) {
    const Json size = co_await page->evaluate(
        "({x: window.scrollX, y: window.scrollY, w: document.documentElement.scrollWidth, h: "
        "document.documentElement.scrollHeight})");
    const auto number = [&](const char* key) {
        const Json& value = valueAt(size, key);
        return value.is_number() ? value.get<double>() : 0.0;
    };
    const double scrollWidth = number("w");
    const double scrollHeight = number("h");
    const double left = std::max(0.0, std::min(numberValue(region.x) + number("x"), scrollWidth - 1));
    const double top = std::max(0.0, std::min(numberValue(region.y) + number("y"), scrollHeight - 1));
    const double width = std::max(1.0, std::min(numberValue(region.width), scrollWidth - left));
    const double height = std::max(1.0, std::min(numberValue(region.height), scrollHeight - top));
    co_return Json{{"x", left}, {"y", top}, {"width", width}, {"height", height}, {"scale", 1}};
}

// The element's box in page coordinates, after scrolling it into view.
asio::awaitable<Json> clipOfElement(Element element) {
    ElementAnswer answer = co_await callOn(
        element,
        "function(){this.scrollIntoView({block:'nearest',inline:'nearest'});const r=this.getBoundingClientRect();"
        "return {x:r.left+window.scrollX,y:r.top+window.scrollY,width:Math.max(1,r.width),"
        "height:Math.max(1,r.height),scale:1};}",
        Json::array(), 10s);
    if (answer.failed) throw PlayerError("the element could not be measured");
    co_return std::move(answer.value);
}

asio::awaitable<std::string> picture(devtools::PagePtr page, Json clip) {
    const Json params{{"format", "png"}, {"clip", clip}, {"captureBeyondViewport", true}};
    const Json answer = co_await page->send("Page.captureScreenshot", params, 10s);
    const auto bytes = crypto::base64Decode(textOr(answer, "data"));
    if (!bytes) throw PlayerError("the browser gave no picture");
    co_return *bytes;
}

}  // namespace

asio::awaitable<void> shot(const Step& step, StatePtr state) {
    const std::string key = step.into && !step.into->empty() ? *step.into : "pictures";
    const std::string path = filePath(step, *state, ++state->passFileCount, ".png");
    layout::ensureDirectory(fs::path(path).parent_path().string());

    std::optional<Element> element;
    if ((step.targets && !step.targets->empty()) || step.onItem == true) {
        try {
            const Loc loc = co_await locate(step, state);
            element = co_await resolve(loc);
        } catch (const std::exception&) {
            element.reset();
        }
    }
    if (element) {
        std::exception_ptr failure;
        try {
            const Json clip = co_await clipOfElement(*element);
            const std::string bytes = co_await picture(state->page, clip);
            writeFileAtomic(path, bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            appendTo(*state, key, path);
            co_return;
        }
        if (!step.region)
            throw fail("the part of the page this should photograph could not be photographed: " + firstLine(said(failure)));
    }
    if (!step.region)
        throw fail("this step has no element and no rectangle to photograph, so there is nothing it could take a picture of. "
                   "Record it again.");
    const Json clip = co_await clipOf(*step.region, state->page);
    const std::string bytes = co_await picture(state->page, clip);
    writeFileAtomic(path, bytes);
    appendTo(*state, key, path);
}

}  // namespace velka::browser
