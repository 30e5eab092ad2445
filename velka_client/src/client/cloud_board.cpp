/*
 * Sends requests to the cloud as HTTP posts and keeps an events socket, both with tokens from one
 * shared session. CloudBoard itself just passes calls to State, which supplies the opening and the
 * frame handling that LinkedBoard leaves to it. A post answered with 401 is repeated once after a
 * refresh, while a refused socket gets one refresh until the next welcome. State also remembers
 * the board named by a "messages:board" request and sends it with later posts. The coroutines hold
 * a shared pointer to State, so it outlives the client while they run.
 */
#include "client/cloud_board.hpp"

#include "base/uri.hpp"
#include "client/cloud_http.hpp"
#include "client/linked_board.hpp"
#include "client/ws_link.hpp"
#include "protocol/protocol.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <optional>

namespace velka {

namespace asio = boost::asio;

namespace {

// The error text of an answer's body: an "error" object's "message" or "code", or "error"
// itself, whichever is non-empty text first.
std::optional<std::string> errorText(const Json& body) {
    const Json* error = field(body, "error");
    if (!error) return std::nullopt;
    // A missing value, one that is not text and an empty text all count as absent, so {"message":
    // "", "code": "E1"} yields "E1". With nothing usable the caller falls back to its own
    // sentence.
    const auto text = [](const Json* value) -> std::optional<std::string> {
        if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
        return std::nullopt;
    };
    if (error->is_object()) {
        if (auto message = text(field(*error, "message"))) return message;
        return text(field(*error, "code"));
    }
    return text(error);
}

// Built outside the coroutine: g++ 12 rejects braced lists of string literals inside one.
CloudHeaders opHeaders(const std::string& token, const std::string& boardHeader) {
    CloudHeaders headers{{"content-type", "application/json"}, {"authorization", "Bearer " + token}};
    if (!boardHeader.empty()) headers.emplace_back("x-velka-board", boardHeader);
    return headers;
}

// The double braces build an object with one member, so the list [1] becomes {"args":[1]}.
Json argsBody(const Json& args) { return Json{{"args", args}}; }

}  // namespace

// The cloud board's own part: requests as HTTP posts with the session's token, and the events
// socket opened with a token from the session and refreshed once after a refusal.
struct CloudBoard::State final : LinkedBoard {
    // The base is built before options, so it can still read from given; the move comes last.
    State(asio::any_io_executor executor, CloudOptions given)
        : LinkedBoard(executor, {.tag = "[cloud board] ", .timings = given.timings.remote,
                                 .pingEvery = given.timings.pingEvery, .onState = given.onState,
                                 .onRefused = given.onRefused}),
          options(std::move(given)) {}

    CloudOptions options;
    std::string boardHeader;
    // Set when a refusal has used up its refresh and cleared by a welcome; without it a token that
    // keeps being refused would be refreshed over and over.
    bool refreshTried = false;

    CloudSession& session() { return *options.session; }

    // This needs a shared_ptr that already owns the State, so it cannot be called from the
    // constructor.
    std::shared_ptr<State> shared() { return std::static_pointer_cast<State>(shared_from_this()); }

    // ---- requests ----

    asio::awaitable<Json> request(std::string op, Json args) {
        // Keeps State alive across the awaits below. Trailing nulls are then cut, so ["a", null,
        // null] is sent as ["a"], while a null between other values stays.
        auto self = shared();
        while (!args.empty() && args.back().is_null()) args.erase(args.size() - 1);
        // Set before the post, so this very request already carries the header.
        if (op == "messages:board" && !args.empty() && args[0].is_string()) boardHeader = args[0].get<std::string>();
        const std::string base = session().base();
        std::optional<CloudAnswer> answer;
        try {
            auto token = co_await session().access();
            answer = co_await post(op, args, token);
            // Without a refresh token the 401 stands. A second 401 is not retried and ends as the
            // CloudAuthException below.
            if (answer->status == 401 && !session().refreshToken().empty()) {
                co_await session().refresh();
                answer = co_await post(op, args, session().accessToken());
            }
        } catch (const BoardException&) {
            // These already carry their full sentence, and a CloudAuthException must keep its
            // type, so they pass unchanged instead of being wrapped by the next handler.
            throw;
        } catch (const std::exception& failure) {
            throw BoardException("the board at " + base + " could not be reached: " + failure.what());
        }
        const Json body = bodyObject(answer->body);
        if (answer->status == 401) throw CloudAuthException(errorText(body).value_or(kSignedOut));
        // A 2xx answer with an "error" member still fails; if that holds no usable text, the
        // message is "the board answered 200". A success without "value" returns null.
        if (answer->status >= 200 && answer->status <= 299 && !body.contains("error")) {
            const Json* value = field(body, "value");
            co_return value ? *value : Json();
        }
        throw BoardException(errorText(body).value_or("the board answered " + std::to_string(answer->status)));
    }

    // One POST; a failure to get an answer becomes the sentence of the request.
    asio::awaitable<std::optional<CloudAnswer>> post(const std::string& op, const Json& args, const std::string& token) {
        CloudHeaders headers = opHeaders(token, boardHeader);
        const std::string base = session().base();
        auto result = co_await session().http().post(base + "/api/ops/" + encodeComponent(op), std::move(headers),
                                                     dumpCompact(argsBody(args)));
        // The second half of the pair is read just when there is no answer.
        if (result.first) co_return std::move(result.first);
        const CloudUnreached& unreached = result.second;
        if (unreached.timedOut) throw BoardException("no answer from the board at " + base);
        throw BoardException("the board at " + base + " could not be reached: " + unreached.reason);
    }

    // ---- the events socket ----

    void openSocket() override {
        auto self = shared();
        asio::co_spawn(executor(), openWithToken(self), [self](std::exception_ptr failure) { self->warnFailure(failure); });
    }

    // Static, with the pointer as a parameter, so the coroutine's own frame holds State for as
    // long as it runs.
    static asio::awaitable<void> openWithToken(std::shared_ptr<State> self) {
        std::string token;
        std::optional<std::string> refusal;
        bool failed = false;
        try {
            token = co_await self->session().access();
        } catch (const CloudAuthException& error) {
            refusal = error.what();
            failed = true;
        } catch (const std::exception&) {
            failed = true;
        }
        // The client may have been closed while the token was awaited, so this comes before
        // anything is reported or opened.
        if (self->closed()) co_return;
        if (failed) {
            // Just a refused session is passed on to the person; another failure drops the link
            // without a message.
            if (refusal) self->refuse(*refusal);
            co_return self->dropLink();
        }
        self->connect(std::move(token));
    }

    void connect(std::string token) {
        const std::string address = session().eventsUri();
        const auto uri = parseUri(address);
        std::shared_ptr<WsLink> link;
        try {
            if (!uri) throw BoardException(address + " is not an address of the cloud");
            // The address has to pass this check before the link is made. A refusal leaves link
            // null, which leads to the drop below.
            refuseCleartext(*uri, session().base());
            link = WsLink::make(executor(), *uri, session().http().reach().trust);
        } catch (const BoardException& error) {
            refuse(error.what());
        }
        if (!link) return dropLink();
        HelloFrame hello;
        hello.client.machineId = options.machineId;
        hello.client.name = options.name;
        hello.client.platform = options.platform;
        hello.client.token = std::move(token);
        attach(std::move(link), std::move(hello));
    }

    void onWelcome() override { refreshTried = false; }

    void onFrame(const Frame& frame) override {
        if (std::holds_alternative<WaitingFrame>(frame)) {
            report(ConnectionState::waiting);
        } else if (auto* error = std::get_if<ErrorFrame>(&frame)) {
            // Once welcomed, an error frame is no longer a refusal of the sign-in and is ignored
            // here.
            if (welcomed()) return;
            if (!refreshTried && !session().refreshToken().empty()) {
                // Most likely the access token expired on the way: one refresh before telling
                // the person; the cloud ends this socket and the next one carries the new token.
                refreshTried = true;
                auto self = shared();
                asio::co_spawn(executor(), refreshAfterRefusal(self),
                               [self](std::exception_ptr failure) { self->warnFailure(failure); });
                return;
            }
            refuse(error->error);
        }
    }

    static asio::awaitable<void> refreshAfterRefusal(std::shared_ptr<State> self) {
        try {
            co_await self->session().refresh();
        } catch (const std::exception& failure) {
            // Success needs no step here, because the next opening asks the session for its token
            // again.
            if (!self->closed()) self->refuse(failure.what());
        }
    }
};

CloudBoard::CloudBoard(asio::any_io_executor executor, CloudOptions options)
    : LinkedClient(std::make_shared<State>(std::move(executor), std::move(options))) {}

asio::awaitable<Json> CloudBoard::invoke(std::string op, Json args) {
    auto state = std::static_pointer_cast<State>(_core);
    // Arguments that are not a list are replaced by an empty one, not wrapped in it.
    if (!args.is_array()) args = Json::array();
    co_return co_await state->request(std::move(op), std::move(args));
}

}  // namespace velka
