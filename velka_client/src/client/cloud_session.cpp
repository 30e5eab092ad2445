/*
 * Keeps the tokens of a cloud sign-in current. Both the password and the refresh grants go through
 * `grant`, which posts a form to the token address and passes a 200 answer to `apply`; that stores
 * the tokens and tells the owner through `changed`. `access` is the way to a usable token: it runs
 * `refresh` first when the current one is close to its end. Callers that ask for a refresh at the
 * same time share one grant through `_refreshing`, so they all see the same outcome. A refresh
 * refused with 400 or 401 empties the session, while other failures leave its tokens in place.
 */
#include "client/cloud_session.hpp"
#include "client/cloud_http.hpp"

#include "base/iso_time.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "client/board_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <vector>

#ifndef VELKA_CLOUD_BASE
#error "VELKA_CLOUD_BASE names the cloud's default address (a build setting)"
#endif

namespace velka {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";

// Treats a missing key, a value of another type and an empty text alike, as null, so `apply`
// cannot store an empty token. The pointer points into `object` and is valid only as long as that
// is.
const Json* nonEmptyText(const Json& object, const char* key) {
    const Json* value = field(object, key);
    return value && value->is_string() && !value->get_ref<const std::string&>().empty() ? value : nullptr;
}

// The reason of a refused grant, the first that is text of: "error_description", the
// "message" of an "error" object, "error" itself.
std::optional<std::string> refusalReason(const Json& body) {
    if (const Json* description = field(body, "error_description"); description && description->is_string())
        return description->get<std::string>();
    const Json* error = field(body, "error");
    if (error && error->is_object()) {
        if (const Json* message = field(*error, "message"); message && message->is_string())
            return message->get<std::string>();
    }
    if (error && error->is_string()) return error->get<std::string>();
    return std::nullopt;
}

// The forms and headers are built outside the coroutines: g++ 12 rejects braced lists of string
// literals inside one.
CloudHeaders formHeaders() { return {{"content-type", kFormType}}; }
CloudHeaders passwordForm(std::string username, std::string password) {
    return {{"grant_type", "password"}, {"username", std::move(username)}, {"password", std::move(password)}};
}
CloudHeaders refreshForm(std::string refreshToken) {
    return {{"grant_type", "refresh_token"}, {"refresh_token", std::move(refreshToken)}};
}
CloudHeaders revokeForm(std::string refreshToken) {
    return {{"token", std::move(refreshToken)}, {"token_type_hint", "refresh_token"}};
}

}  // namespace

// Concurrent refreshes wait for the first one's grant. Each waiter parks on a timer of its own
// that the grant's end cancels: re-arming one shared timer would cancel the other waiters'
// waits, and they would wake each other without pause until the grant ends.
struct CloudSession::Refresh {
    bool finished = false;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<asio::steady_timer>> waiters;

    void finish() {
        // Set before the timers are cancelled: a woken waiter tests this flag and would go back to
        // waiting if it were still false.
        finished = true;
        for (const auto& waiter : waiters) waiter->cancel();
        waiters.clear();
    }
};

std::string defaultCloudBase() { return VELKA_CLOUD_BASE; }

CloudSession::CloudSession(std::string base, CloudHttp http, const Clock* clock)
    : _base(std::move(base)), _http(std::move(http)), _clock(clock ? clock : &systemClock()) {}

std::shared_ptr<CloudSession> CloudSession::make(std::string base, std::string accessToken, std::string refreshToken,
                                                 std::optional<Instant> expiresAt, SessionChanged onChanged,
                                                 CloudReach reach, const Clock* clock) {
    // The tokens are filled in directly, without `changed`, so building a session from saved
    // values does not trigger another save.
    auto session = std::make_shared<CloudSession>(normaliseBase(base), CloudHttp(std::move(reach)), clock);
    session->_accessToken = std::move(accessToken);
    session->_refreshToken = std::move(refreshToken);
    session->_expiresAt = expiresAt;
    session->_onChanged = std::move(onChanged);
    return session;
}

std::shared_ptr<CloudSession> CloudSession::fromJson(const Json& saved, SessionChanged onChanged, CloudReach reach,
                                                     const Clock* clock) {
    std::optional<Instant> expiresAt;
    // A missing "expires_at" is allowed and leaves the expiry unknown; the other three keys are
    // read as required text.
    if (const Json* at = field(saved, "expires_at")) {
        if (!at->is_string()) throwWrongType("expires_at", "text", *at);
        expiresAt = parseIso(at->get<std::string>());
    }
    return make(strictText(saved, "base"), strictText(saved, "access_token"), strictText(saved, "refresh_token"),
                expiresAt, std::move(onChanged), std::move(reach), clock);
}

Json CloudSession::toJson() const {
    Json out{{"base", _base}, {"access_token", _accessToken}, {"refresh_token", _refreshToken}};
    if (_expiresAt) out["expires_at"] = toLocalIso(*_expiresAt);
    return out;
}

std::string CloudSession::normaliseBase(const std::string& address) {
    std::string text = trimJs(address);
    if (text.empty()) return "";
    if (text.find("://") == std::string::npos) text = "https://" + text;
    auto uri = parseUri(text);
    // Text that cannot be parsed is kept as it stands rather than rejected here; `eventsUri` gives
    // "" for such a base, and `post` throws on it.
    if (!uri) return text;
    if (uri->scheme == "wss") uri->scheme = "https";
    else if (uri->scheme == "ws") uri->scheme = "http";
    // A port that is the scheme's own is not written.
    if ((uri->scheme == "https" && uri->port == 443) || (uri->scheme == "http" && uri->port == 80)) uri->port.reset();
    uri->path.clear();
    uri->query.reset();
    uri->fragment.reset();
    std::string out = uri->toString();
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

bool CloudSession::expiringSoon() const {
    if (_accessToken.empty()) return true;
    // With no known expiry the token counts as good, so `access` hands it out without a refresh.
    if (!_expiresAt) return false;
    // 59 s left counts as soon, exactly 60 s does not. A token already past its end gives a
    // negative difference and counts too.
    return *_expiresAt - _clock->now() < 60s;
}

std::string CloudSession::eventsUri() const {
    auto uri = parseUri(_base);
    if (!uri) return "";
    uri->scheme = uri->scheme == "http" ? "ws" : "wss";
    uri->path = "/api/events";
    return uri->toString();
}

void CloudSession::changed() {
    if (_onChanged) _onChanged(*this);
}

void CloudSession::clear() {
    _accessToken.clear();
    _refreshToken.clear();
    _expiresAt.reset();
}

void CloudSession::apply(const Json& answer) {
    const Json* access = nonEmptyText(answer, "access_token");
    // Thrown before anything is stored, so an answer without a token leaves the earlier tokens and
    // expiry untouched.
    if (!access) throw BoardException("the sign-in answered without a token");
    _accessToken = access->get<std::string>();
    // An answer to a refresh may leave out the refresh token; the one already held then stays in
    // use.
    if (const Json* refresh = nonEmptyText(answer, "refresh_token")) _refreshToken = refresh->get<std::string>();
    const Json* expiresIn = field(answer, "expires_in");
    if (expiresIn && expiresIn->is_number()) {
        // A fraction is cut off, so 3599.9 counts as 3599 seconds from now.
        const auto seconds = expiresIn->is_number_float() ? static_cast<std::int64_t>(expiresIn->get<double>())
                                                          : expiresIn->get<std::int64_t>();
        _expiresAt = _clock->now() + std::chrono::seconds(seconds);
    } else {
        // The old expiry belonged to the replaced token; keeping it could make the new one look
        // expired at once.
        _expiresAt.reset();
    }
    changed();
}

asio::awaitable<void> CloudSession::grant(CloudHeaders fields, bool refreshing) {
    // Holds the session alive while the coroutine is suspended, even if its owner lets go of it
    // meanwhile.
    auto self = shared_from_this();
    auto result = co_await _http.post(_base + "/oauth/token", formHeaders(), formBody(fields));
    const std::optional<CloudAnswer>& answer = result.first;
    const CloudUnreached& unreached = result.second;
    if (!answer) {
        if (unreached.timedOut) throw BoardException("no answer from " + _base);
        throw BoardException(_base + " could not be reached: " + unreached.reason);
    }
    // A body that is not a JSON object reads as empty: with status 200 `apply` then throws, with
    // another status the reason falls back to the text naming that status.
    const Json body = bodyObject(answer->body);
    if (answer->status == 200) {
        apply(body);
        co_return;
    }
    const std::string reason =
        refusalReason(body).value_or("the sign-in was refused (" + std::to_string(answer->status) + ")");
    // These two statuses mean the grant itself was turned down, which callers can tell by the
    // exception's type. Others, such as a 503, throw the plain BoardException and keep the tokens,
    // so a later refresh can still succeed.
    if (answer->status == 400 || answer->status == 401) {
        if (refreshing) {
            // Cleared before `changed`, so the callback sees the signed-out session and does not
            // save the refused tokens.
            clear();
            changed();
            throw CloudAuthException("signed out — " + reason);
        }
        throw CloudAuthException(reason);
    }
    throw BoardException(reason);
}

asio::awaitable<std::shared_ptr<CloudSession>> CloudSession::signIn(std::string base, std::string username,
                                                                    std::string password, SessionChanged onChanged,
                                                                    CloudReach reach, const Clock* clock) {
    // Starts without tokens; `apply` fills them in and makes the first call of `onChanged`. If the
    // grant throws, the caller gets no session.
    auto session = make(std::move(base), "", "", std::nullopt, std::move(onChanged), std::move(reach), clock);
    co_await session->grant(passwordForm(std::move(username), std::move(password)), false);
    co_return session;
}

asio::awaitable<void> CloudSession::refresh() {
    auto self = shared_from_this();
    // The local copy keeps the shared record alive after the first caller has reset `_refreshing`,
    // so the outcome can still be read on waking.
    if (auto shared = _refreshing) {
        // An expiry at the largest time point means the timer does not fire by itself; it serves
        // purely as something to cancel.
        auto waiter = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                           asio::steady_timer::time_point::max());
        shared->waiters.push_back(waiter);
        // Only the grant's end or the caller's own cancellation wakes this wait; after the
        // latter the next co_await throws.
        while (!shared->finished) co_await waiter->async_wait(asio::as_tuple(asio::use_awaitable));
        if (shared->failure) std::rethrow_exception(shared->failure);
        co_return;
    }
    if (_refreshToken.empty()) throw CloudAuthException(kSignedOut);
    auto mine = std::make_shared<Refresh>();
    // Set before the first suspension of the grant, so a caller arriving meanwhile finds it and
    // waits instead of sending the same refresh token again.
    _refreshing = mine;
    try {
        co_await grant(refreshForm(_refreshToken), true);
    } catch (...) {
        // Held back rather than passed on at once, because the waiters must be woken on failure
        // too and need the same exception.
        mine->failure = std::current_exception();
    }
    // Forgotten whatever the outcome: the next refresh asks again.
    if (_refreshing == mine) _refreshing.reset();
    // Comes after `_refreshing` is reset, so a woken caller that refreshes again starts a new
    // grant instead of joining the ended one.
    mine->finish();
    if (mine->failure) std::rethrow_exception(mine->failure);
}

asio::awaitable<std::string> CloudSession::access() {
    auto self = shared_from_this();
    // A token near its end but without a refresh token is still returned below, as there is
    // nothing to renew it with.
    if (expiringSoon() && !_refreshToken.empty()) co_await refresh();
    if (_accessToken.empty()) throw CloudAuthException(kSignedOut);
    co_return _accessToken;
}

asio::awaitable<void> CloudSession::signOut() {
    auto self = shared_from_this();
    // Copied first, since `clear` empties the member and the revocation still needs the value.
    const std::string refreshToken = _refreshToken;
    // The local sign-out comes before the network call, so it holds even when the cloud cannot be
    // reached.
    clear();
    changed();
    if (refreshToken.empty()) co_return;
    try {
        co_await _http.post(_base + "/oauth/revoke", formHeaders(), formBody(revokeForm(refreshToken)));
    } catch (const std::exception&) {
        // The tokens are gone here already; the cloud forgets the refresh token in time.
    }
}

}  // namespace velka
