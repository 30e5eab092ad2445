/*
 * Drives Chrome over its DevTools protocol through one WebSocket, whose address is first fetched
 * over HTTP. A command gets a number, is queued for a single writer coroutine and then sleeps on
 * its own timer; a reader coroutine matches the answer by that number, stores it and wakes the
 * sleeper. Messages without a number are events: they update the record of gone targets and ended
 * sessions, then go to the listeners. Pages send through the browser with a session id, attaching
 * to their target when they have no live session. When the connection ends, waiting commands fail,
 * close handlers run and pages count as closed.
 */
#include "devtools/cdp.hpp"

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/uri.hpp"

#include "net/as_tuple.hpp"
#include "net/http.hpp"
#include "net/web_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <map>
#include <set>

namespace velka::devtools {

namespace asio = boost::asio;

namespace {

// Largest body accepted from "/json/version": 1 MiB.
constexpr std::size_t kVersionLimit = std::size_t{1} << 20;

// Text for error messages, cut to tenths and not rounded: 1500 ms gives "1.5 seconds", 2000 ms
// gives "2 seconds", and 1050 ms gives "1 seconds".
std::string seconds(std::chrono::milliseconds limit) {
    const auto whole = limit.count() / 1000;
    const auto tenths = (limit.count() % 1000) / 100;
    return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : "") + " seconds";
}

// The id of an answer whose JSON could not be read (nested too deeply, say): Chrome writes
// the id first, so the waiting command can still be told.
std::optional<std::int64_t> leadingId(const std::string& text) {
    // The match is exact, so a space after the brace or the colon already means no id.
    static const std::string prefix = "{\"id\":";
    if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::int64_t id = 0;
    std::size_t i = prefix.size();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // The bound keeps the sum from overflowing: an id below 2^50 times ten plus a digit stays
    // below 2^54, well inside 64 bits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && id < (std::int64_t{1} << 50); ++i) id = id * 10 + (text[i] - '0');
    return id;
}

// One command's wait, shared by the waiting map and the coroutine in sendOn. The timer is both the
// time limit and the wake-up call: whoever settles the command fills in the fields first and then
// cancels it. Waking with neither error nor answered set means the time ran out.
struct Waiting {
    explicit Waiting(asio::any_io_executor executor) : timer(executor) {}
    asio::steady_timer timer;
    bool answered = false;
    Json result;
    std::optional<std::string> error;
};

}  // namespace

struct Browser::Impl {
    explicit Impl(asio::any_io_executor executor) : ws(std::move(executor)) {}

    net::WebSocket ws;
    std::string url;
    // Goes from true to false once, in lost(), and is never set back.
    bool open = true;
    // True while writeAll or the closing handshake has the sending side, so that no second write
    // starts beside it.
    bool writing = false;
    std::deque<std::string> outbox;
    std::int64_t nextId = 1;
    std::map<std::int64_t, std::shared_ptr<Waiting>> waiting;
    // Numbers both close calls and listeners, so an id is found in at most one of the two maps.
    std::uint64_t nextSubscription = 1;
    std::map<std::uint64_t, std::function<void()>> closeCalls;
    std::map<std::uint64_t, Listener> listeners;
    // Target ids are only added here; a target once gone stays gone for this connection.
    std::set<std::string> gone;
    // Live sessions, from session id to target id. An entry removed here makes Page::session
    // attach again.
    std::map<std::string, std::string> sessionTargets;
    // Weak, so the registry finds a page that is still in use but does not keep it alive.
    std::map<std::string, std::weak_ptr<Page>> pages;
    std::chrono::milliseconds standard = kCommandLimit;
};

namespace {

// Ends the connection's life: every waiting command fails, every page counts as closed, and
// the close is announced once.
void lost(Browser::Impl& impl) {
    // The reader, the writer and disconnect can all get here for the same ending; only the first
    // one does the work.
    if (!impl.open) return;
    impl.open = false;
    for (auto& [id, w] : impl.waiting) {
        w->error = "the connection to Chrome was closed";
        // Cancelling only schedules the wake-up. Each command removes its own entry once it
        // resumes, so the map does not change under this loop.
        w->timer.cancel();
    }
    // The calls are moved out first, so a handler may use onClose or forgetOnClose without
    // disturbing the loop. Forgetting a call at this point no longer stops it.
    auto calls = std::move(impl.closeCalls);
    impl.closeCalls.clear();
    for (auto& [id, call] : calls) {
        try {
            call();
        } catch (const std::exception& error) {
            warn(std::string("[chrome] a close handler failed: ") + error.what());
        }
    }
}

// The browser object lives while its socket is written to or read from.
asio::awaitable<void> writeAll(std::shared_ptr<Browser> /*keep*/, Browser::Impl* impl) {
    while (impl->open && !impl->outbox.empty()) {
        auto error = co_await impl->ws.write(impl->outbox.front());
        // The text leaves the queue only after its write has ended, because the write works on the
        // queued string itself. Commands added meanwhile go to the back and leave the front
        // element in place.
        impl->outbox.pop_front();
        if (error) {
            impl->ws.cutOff();
            lost(*impl);
        }
    }
    // Whatever is left belongs to a closed connection, and lost() has already failed those
    // commands.
    impl->outbox.clear();
    // No await lies between the loop's last look at the outbox and this line, so on one thread a
    // new command is either seen by the loop or starts a new writer.
    impl->writing = false;
}

void dispatch(Browser::Impl& impl, const std::string& text) {
    auto message = tryParseJson(text);
    if (!message || !message->is_object()) {
        if (auto id = leadingId(text)) {
            auto it = impl.waiting.find(*id);
            if (it != impl.waiting.end()) {
                it->second->error = "Chrome's answer could not be read";
                it->second->timer.cancel();
            }
        }
        return;
    }
    if (const Json* id = field(*message, "id"); id && id->is_number_integer()) {
        auto it = impl.waiting.find(id->get<std::int64_t>());
        // The command ran out of time and removed its entry; the late answer is dropped.
        if (it == impl.waiting.end()) return;
        auto& w = *it->second;
        w.answered = true;
        if (const Json* error = field(*message, "error")) {
            std::string text = textOr(*error, "message", "Chrome refused the command");
            // Chrome's extra detail goes in brackets: message "Invalid parameters" with data "url
            // expected" becomes "Invalid parameters (url expected)".
            if (const Json* data = field(*error, "data"); data && data->is_string()) text += " (" + data->get<std::string>() + ")";
            w.error = text;
        } else if (const Json* result = field(*message, "result")) {
            w.result = *result;
        } else {
            // An answer with neither error nor result still counts as success, with an empty
            // object.
            w.result = Json::object();
        }
        w.timer.cancel();
        return;
    }
    const std::string method = textOr(*message, "method");
    if (method.empty()) return;
    const Json& params = valueAt(*message, "params");
    const std::string session = textOr(*message, "sessionId");
    // The records are updated before the listeners run, so a listener that asks whether the page
    // is closed gets the new state.
    if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
        impl.gone.insert(textOr(params, "targetId"));
    } else if (method == "Target.detachedFromTarget") {
        const std::string detached = textOr(params, "sessionId");
        impl.sessionTargets.erase(detached);
    }
    // Listeners run from a copy, so they may call listen or unlisten. One added now hears the next
    // event first; one removed now may still get this event.
    auto listeners = impl.listeners;
    for (auto& [id, listener] : listeners) {
        // An exception stops here, so one failing listener neither keeps the event from the others
        // nor ends the reader.
        try {
            listener(method, params, session);
        } catch (const std::exception& error) {
            warn(std::string("[chrome] an event handler failed: ") + error.what());
        }
    }
}

asio::awaitable<void> readAll(std::shared_ptr<Browser> /*keep*/, Browser::Impl* impl) {
    while (impl->open) {
        auto read = co_await impl->ws.read();
        if (!read.message) break;
        // Listeners run inside this call, so a slow one holds up every later answer and event.
        dispatch(*impl, *read.message);
    }
    impl->ws.cutOff();
    lost(*impl);
}

// Completion handler of the reader and writer coroutines. No caller awaits them, so what they
// throw goes to the log; a null pointer means a normal end.
void reportEscaped(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        warn(std::string("[chrome] ") + error.what());
    }
}

// The browser's WebSocket address from "/json/version".
asio::awaitable<std::string> webSocketAddress(const Uri& base, std::chrono::milliseconds limit) {
    // The address is held by reference across the awaits, so the caller must keep it alive until
    // this coroutine ends, as connect does.
    const std::string shown = base.toString();
    const auto fail = [&](const std::string& why) { return DevToolsError("could not reach Chrome at " + shown + ": " + why + "."); };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    net::HttpRequest request{.target = "/json/version", .host = net::hostHeader(base.host, base.port),
                             .headers = {{"User-Agent", "velka"}}};
    net::Peer peer{.host = base.host, .port = base.port.value_or(80)};
    const net::HttpLimits limits{.maxBody = kVersionLimit};
    net::HttpAnswer answer = co_await net::fetchWithin(std::move(peer), std::move(request), deadline, limits);
    if (answer.failure) {
        const auto& failure = *answer.failure;
        // Decides between "no answer within" and the failure's own reason: while resolving, an
        // empty reason counts as no answer; while sending, the reason is always given; in other
        // steps the timeout flag decides.
        const bool noAnswer = failure.step == net::Step::resolving ? failure.reason.empty()
                              : failure.step == net::Step::sending ? false
                                                                   : failure.timedOut;
        throw fail(noAnswer ? "no answer within " + seconds(limit) : failure.reason);
    }
    if (answer.head.status != 200) throw fail("\"/json/version\" answered status " + std::to_string(answer.head.status));
    const auto version = tryParseJson(answer.body);
    // A body that is not JSON yields an empty address and so ends in the same error as a missing
    // one.
    const std::string address = version ? textOr(*version, "webSocketDebuggerUrl") : "";
    if (address.empty()) throw fail("\"/json/version\" named no WebSocket address");
    co_return address;
}

}  // namespace

Browser::Browser(Token, std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
Browser::~Browser() = default;

// Finds the WebSocket address, opens it, starts the reader and turns on target events. Failure in
// any of these steps throws, so a returned browser has completed them all.
asio::awaitable<BrowserPtr> Browser::connect(std::string httpAddress, std::chrono::milliseconds limit) {
    auto executor = co_await asio::this_coro::executor;
    const auto base = parseUri(httpAddress);
    if (!base || base->scheme != "http" || base->host.empty())
        throw DevToolsError("\"" + httpAddress + "\" is not an http:// address of a Chrome debugging port.");
    const auto started = std::chrono::steady_clock::now();
    const std::string address = co_await webSocketAddress(*base, limit);
    const auto target = parseUri(address);
    if (!target || target->scheme != "ws" || target->host.empty())
        throw DevToolsError("Chrome named a WebSocket address this client cannot open: " + address + ".");
    const auto fail = [&](const std::string& why) { return DevToolsError("could not open Chrome's WebSocket " + address + ": " + why + "."); };
    // Fetching the address and opening the socket share one limit: of 10 seconds, 3 spent on the
    // address leave 7 for the open. The first command below gets the full limit again.
    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

    auto impl = std::make_unique<Impl>(executor);
    impl->url = address;
    // The connect limit also becomes the default for commands sent without their own.
    impl->standard = limit;
    // From the open on the WebSocket keeps its own time (commands carry their limits); its
    // closing handshake may take the usual half minute.
    const net::WebSocketOptions options{.messageLimit = kMessageLimit, .closeLimit = std::chrono::seconds(30), .noDelay = true};
    net::Peer peer{.host = target->host, .port = target->port.value_or(80)};
    std::string host = net::hostHeader(target->host, target->port);
    std::string path = target->requestTarget();
    const auto deadline = std::chrono::steady_clock::now() + left;
    std::optional<net::NetFailure> failure =
        co_await impl->ws.open(std::move(peer), std::move(host), std::move(path), deadline, options);
    if (failure) {
        const bool noAnswer = failure->step == net::Step::resolving ? failure->reason.empty()
                              : failure->step == net::Step::upgrading ? failure->timedOut
                                                                      : false;
        throw fail(noAnswer ? "no answer within " + seconds(limit) : failure->reason);
    }

    auto browser = std::make_shared<Browser>(Token{}, std::move(impl));
    // The reader must run before the first command, or nothing would deliver its answer. It also
    // holds the browser, so dropping the returned pointer does not by itself end the connection.
    asio::co_spawn(executor, readAll(browser, browser->_impl.get()), reportEscaped);
    // Pages closed by the person or crashed are announced from now on.
    std::exception_ptr refused;
    try {
        // (Built apart: g++ 12 cannot keep a braced list inside an await.)
        const Json discover{{"discover", true}};
        co_await browser->send("Target.setDiscoverTargets", discover, limit);
    } catch (...) {
        refused = std::current_exception();
    }
    if (refused) {
        // The reader holds the browser too, so a refused start cuts the socket and does not just
        // let go of the pointer.
        browser->_impl->ws.cutOff();
        std::rethrow_exception(refused);
    }
    co_return browser;
}

bool Browser::connected() const { return _impl->open; }

const std::string& Browser::webSocketUrl() const { return _impl->url; }

std::uint64_t Browser::onClose(std::function<void()> call) {
    const auto id = _impl->nextSubscription++;
    // After the close there is nothing left to wait for: the call runs at once, inside onClose,
    // and the returned id refers to no entry.
    if (!_impl->open) {
        call();
        return id;
    }
    _impl->closeCalls.emplace(id, std::move(call));
    return id;
}

void Browser::forgetOnClose(std::uint64_t id) { _impl->closeCalls.erase(id); }

std::uint64_t Browser::listen(Listener listener) {
    const auto id = _impl->nextSubscription++;
    _impl->listeners.emplace(id, std::move(listener));
    return id;
}

void Browser::unlisten(std::uint64_t id) { _impl->listeners.erase(id); }

// Reads a limit in whole milliseconds: "2500" gives 2.5 seconds. A missing, unreadable, zero or
// negative value gives kCommandLimit.
std::chrono::milliseconds commandLimitFrom(const std::optional<std::string>& value) {
    const auto limit = value ? wholeFromText(*value) : std::nullopt;
    if (!limit || *limit <= 0) return kCommandLimit;
    return std::chrono::milliseconds(*limit);
}

std::chrono::milliseconds Browser::commandLimit() const { return _impl->standard; }

asio::awaitable<Json> Browser::send(std::string method, Json params, Limit limit) {
    // An empty session id addresses the browser itself and not a page.
    co_return co_await sendOn("", std::move(method), std::move(params), limit);
}

// Every command passes through here. It throws DevToolsError when the connection is closed, when
// Chrome refuses, or when the limit passes. Running out of time ends only the waiting: the command
// may still be written and carried out.
asio::awaitable<Json> Browser::sendOn(std::string sessionId, std::string method, Json params, Limit given) {
    auto& impl = *_impl;
    const std::chrono::milliseconds limit = given.value_or(impl.standard);
    if (!impl.open) throw DevToolsError("Chrome could not be asked " + method + ": the connection to Chrome was closed.");
    const auto id = impl.nextId++;
    Json message{{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    auto w = std::make_shared<Waiting>(co_await asio::this_coro::executor);
    // The clock starts before the command is queued, so time spent behind other writes counts
    // against the limit.
    w->timer.expires_after(limit);
    // Registered before the text is queued, so no answer can come for an id that dispatch does not
    // know yet.
    impl.waiting.emplace(id, w);
    impl.outbox.push_back(dumpCompact(message));
    // A running writer picks the new text up by itself; a second one would write at the same time.
    if (!impl.writing) {
        impl.writing = true;
        asio::co_spawn(w->timer.get_executor(), writeAll(shared_from_this(), &impl), reportEscaped);
    }
    // Ends by expiry or by cancel. The wait's own outcome is ignored, since the fields of w tell
    // what happened.
    co_await w->timer.async_wait(kTuple);
    impl.waiting.erase(id);
    // Checked before answered, because a refusal by Chrome sets both.
    if (w->error) throw DevToolsError("Chrome could not " + method + ": " + *w->error + ".");
    if (!w->answered) throw DevToolsError("Chrome did not answer " + method + " within " + seconds(limit) + ".");
    co_return std::move(w->result);
}

// Gives the same Page for a target as long as someone holds it. A new slot and an expired one both
// lock to null, so both lead to a fresh Page.
PagePtr Browser::pageFor(const std::string& targetId) {
    auto& slot = _impl->pages[targetId];
    if (auto page = slot.lock()) return page;
    auto page = std::make_shared<Page>(shared_from_this(), targetId);
    slot = page;
    return page;
}

// Once the connection is closed, every target counts as gone.
bool Browser::targetGone(const std::string& targetId) const { return !_impl->open || _impl->gone.count(targetId) > 0; }

void Browser::markGone(const std::string& targetId) { _impl->gone.insert(targetId); }

asio::awaitable<std::vector<PagePtr>> Browser::pages() {
    const Json answer = co_await send("Target.getTargets");
    std::vector<PagePtr> out;
    // Forgotten pages leave the registry as they are listed again.
    for (auto it = _impl->pages.begin(); it != _impl->pages.end();) {
        if (it->second.expired()) it = _impl->pages.erase(it);
        else ++it;
    }
    if (const Json* infos = field(answer, "targetInfos"); infos && infos->is_array()) {
        for (const auto& info : *infos) {
            if (textOr(info, "type") != "page") continue;
            const std::string targetId = textOr(info, "targetId");
            if (targetId.empty() || targetGone(targetId)) continue;
            out.push_back(pageFor(targetId));
        }
    }
    co_return out;
}

// Returns when Chrome has named the new target; unlike navigate, it does not wait for the document
// to load.
asio::awaitable<PagePtr> Browser::newPage(std::string url) {
    const Json params{{"url", url}};
    const Json answer = co_await send("Target.createTarget", params);
    const std::string targetId = textOr(answer, "targetId");
    if (targetId.empty()) throw DevToolsError("Chrome opened no new page.");
    co_return pageFor(targetId);
}

asio::awaitable<void> Browser::disconnect() {
    auto& impl = *_impl;
    if (!impl.open) co_return;
    // With a write under way the handshake is skipped and the socket is simply cut.
    if (!impl.writing) {
        // A polite close, under the stream's own close time limit; the reader ends with it.
        impl.writing = true;
        auto self = shared_from_this();
        co_await impl.ws.close();
        impl.writing = false;
    }
    impl.ws.cutOff();
    // Does nothing if the reader has already announced the end during the handshake.
    lost(impl);
}

bool Page::closed() const { return _browser->targetGone(_targetId); }

asio::awaitable<std::string> Page::session() {
    // The cached session is good only while the browser still lists it; a detach event removes it,
    // and the next command attaches anew.
    if (!_sessionId.empty() && _browser->_impl->sessionTargets.count(_sessionId)) co_return _sessionId;
    // Flattened sessions share the one socket, with the session named in each message's
    // "sessionId", which is how sendOn writes it.
    const Json params{{"targetId", _targetId}, {"flatten", true}};
    const Json answer = co_await _browser->send("Target.attachToTarget", params);
    const std::string id = textOr(answer, "sessionId");
    if (id.empty()) throw DevToolsError("Chrome gave no session for the page.");
    _browser->_impl->sessionTargets[id] = _targetId;
    _sessionId = id;
    co_return id;
}

asio::awaitable<Json> Page::send(std::string method, Json params, Limit limit) {
    if (closed()) throw DevToolsError("Chrome could not " + method + ": the page was closed.");
    // Attaching, when needed, runs under the browser's standard limit; the given limit covers only
    // the command itself.
    const std::string id = co_await session();
    co_return co_await _browser->sendOn(id, std::move(method), std::move(params), limit);
}

asio::awaitable<std::string> Page::url() {
    // Asked of the browser and not the page, so no session is needed.
    const Json params{{"targetId", _targetId}};
    const Json answer = co_await _browser->send("Target.getTargetInfo", params);
    co_return textOr(valueAt(answer, "targetInfo"), "url");
}

asio::awaitable<void> Page::navigate(std::string url, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    const auto left = [&] {
        // At least 1 ms, so a deadline just passed never gives a zero or negative limit.
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
    };
    const Json params{{"url", url}};
    const Json answer = co_await send("Page.navigate", params, limit);
    // Chrome reports a failed navigation inside an otherwise successful answer, so sendOn does not
    // throw for it.
    if (const std::string failed = textOr(answer, "errorText"); !failed.empty())
        throw DevToolsError("could not open " + url + ": " + failed + ".");
    // A new document is loading: wait until it says it is complete. A script asked while the
    // old document goes away may fail; that only means "not yet".
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (clock::now() < deadline) {
        bool complete = false;
        try {
            const Json readyState = co_await evaluate("document.readyState", left());
            complete = readyState == "complete";
        } catch (const DevToolsError&) {
            // A closed page will never finish loading, so its error goes on to the caller; other
            // failures lead to another try.
            if (closed()) throw;
        }
        if (complete) co_return;
        // Asks again every 50 ms, or sooner near the end: with 20 ms left it waits 20.
        pause.expires_after(std::min(std::chrono::milliseconds(50), left()));
        co_await pause.async_wait(kTuple);
    }
    throw DevToolsError("the page did not finish loading " + url + " within " + seconds(limit) + ".");
}

asio::awaitable<void> Page::close() {
    if (closed()) co_return;
    const Json params{{"targetId", _targetId}};
    co_await _browser->send("Target.closeTarget", params);
    // Marked at once, so closed() is true without waiting for Chrome's event.
    _browser->markGone(_targetId);
}

asio::awaitable<Json> Page::evaluate(std::string expression, Limit limit) {
    // The result comes back as JSON and not as a handle to an object in the page. A promise is
    // awaited first, within the same limit.
    const Json params{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
    const Json answer = co_await send("Runtime.evaluate", params, limit);
    // A script that throws still gives a successful answer; the exception stands beside the
    // result.
    if (const Json* details = field(answer, "exceptionDetails")) {
        std::string why = textOr(valueAt(*details, "exception"), "description");
        if (why.empty()) why = textOr(*details, "text", "an exception");
        throw DevToolsError("the page's script failed: " + why);
    }
    co_return valueAt(valueAt(answer, "result"), "value");
}

// Calls a function given as source text: "(a,b)=>a+b" with [1,2] becomes "((a,b)=>a+b)(1,2)".
// Arguments that are not an array are dropped, and the call is made with none.
asio::awaitable<Json> Page::call(std::string function, Json arguments, Limit limit) {
    std::string list = dumpCompact(arguments.is_array() ? arguments : Json::array());
    // JSON is a script expression: the list's brackets become the call's parentheses.
    std::string expression = "(" + function + ")(" + list.substr(1, list.size() - 2) + ")";
    co_return co_await evaluate(std::move(expression), limit);
}

}  // namespace velka::devtools
