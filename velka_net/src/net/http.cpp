/*
 * Runs one HTTP/1.1 exchange over an open connection, or over one made for it and cut afterwards.
 * The same template serves plain and TLS: bytes pass through the stream it is given, while time
 * limits are set on the TCP layer beneath. The head is read first, so the caller can decline the
 * body and a declared length past the cap can stop the exchange before any body is read for it.
 * The body is then read piece by piece, with the cap tested after each piece.
 */
#include "net/http.hpp"

#include "net/as_tuple.hpp"
#include "net/streams.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <tuple>

namespace velka::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

namespace {


// Names of different length compare unequal, as both ends are given. The casts matter because
// `tolower` is undefined for a negative `char`.
bool sameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// For a plain connection `stream` and `socket` are the same object. The reference parameters must
// outlive the coroutine; `exchange` holds them in its own frame while it awaits.
template <typename Stream>
asio::awaitable<HttpAnswer> exchangeOn(Stream& stream, beast::tcp_stream& socket, const HttpRequest& asked,
                                       Deadline deadline, HttpLimits limits,
                                       const std::function<bool(const HttpHead&)>& wantBody) {
    HttpAnswer answer;
    http::request<http::string_body> request{http::string_to_verb(asked.method), asked.target, 11};
    request.set(http::field::host, asked.host);
    // `set` replaces a field of the same name, so a `Host` given here takes the place of the one
    // above, and of a repeated name the last value is sent.
    for (const auto& [name, value] : asked.headers) request.set(name, value);
    if (asked.body) {
        request.body() = *asked.body;
        request.prepare_payload();
    }
    // This one expiry covers the write, the head and, under `byDeadline`, the body as well.
    socket.expires_at(deadline);
    const auto wrote = co_await http::async_write(stream, request, kTuple);
    const boost::system::error_code writeError = std::get<0>(wrote);
    if (writeError) {
        answer.failure = failedAt(Step::sending, writeError);
        co_return answer;
    }

    // Shared by the head and body reads, because reading the head may already pull in the first
    // bytes of the body.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The cap is checked by hand, so a body past it can still say how large it was.
    parser.body_limit(boost::optional<std::uint64_t>());
    const auto headRead = co_await http::async_read_header(stream, buffer, parser, kTuple);
    const boost::system::error_code headError = std::get<0>(headRead);
    if (headError) {
        answer.failure = failedAt(Step::readingHead, headError);
        co_return answer;
    }
    const auto& response = parser.get();
    answer.head.status = response.result_int();
    for (const auto& field : response) answer.head.headers.emplace_back(field.name_string(), field.value());
    if (auto length = parser.content_length()) answer.head.contentLength = *length;
    // Declining is not a failure: `failure` stays unset and `bodyRead` false, with the body left
    // unread on the connection.
    if (wantBody && !wantBody(answer.head)) co_return answer;

    // With a cap of 1000 and a declared length of 5000, `size` becomes 5000 and `body` stays
    // empty; `PastCap` decides only whether `failure` is set too.
    const auto pastCap = [&](std::uint64_t size) {
        answer.size = size;
        if (limits.pastCap == PastCap::fail)
            answer.failure = NetFailure{.step = Step::readingBody, .reason = make_error_code(http::error::body_limit).message()};
    };
    // A body of exactly `maxBody` bytes is accepted.
    if (answer.head.contentLength && *answer.head.contentLength > limits.maxBody) {
        pastCap(*answer.head.contentLength);
        co_return answer;
    }
    // Taken once, when the body begins: if 26 s of 30 remain, each pause may last 26 s, so the
    // whole body may end after the deadline.
    const auto pauseLimit = deadline - std::chrono::steady_clock::now();
    while (!parser.is_done()) {
        if (limits.bodyTime == BodyTime::eachPauseAsWasLeft) socket.expires_after(pauseLimit);
        const auto read = co_await http::async_read_some(stream, buffer, parser, kTuple);
        const boost::system::error_code readError = std::get<0>(read);
        // `need_eof` holds when neither a length nor chunking marks the body's end. In the other
        // cases a truncated stream falls through to the failure below.
        if (readError == ssl::error::stream_truncated && parser.need_eof()) {
            // A body that runs to the end of the connection, closed without a TLS goodbye.
            boost::system::error_code eofError;
            parser.put_eof(eofError);
            if (eofError) {
                answer.failure = failedAt(Step::readingBody, eofError);
                co_return answer;
            }
            break;
        }
        if (readError) {
            answer.failure = failedAt(Step::readingBody, readError);
            co_return answer;
        }
        // Catches bodies whose length was not declared. With a cap of 1000 and 900 bytes held, 300
        // more give a `size` of 1200: what had arrived, not the full length.
        if (parser.get().body().size() > limits.maxBody) {
            pastCap(parser.get().body().size());
            co_return answer;
        }
    }
    answer.body = std::move(parser.get().body());
    // Measured on `answer.body`, since the parser's string has just been moved from.
    answer.size = answer.body.size();
    answer.bodyRead = true;
    co_return answer;
}

}  // namespace

// A colon marks an IPv6 address, so the host must come without brackets or a port: `::1` with 8080
// gives `[::1]:8080`.
std::string hostHeader(std::string_view host, std::optional<int> port) {
    std::string shown = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
    if (port) shown += ":" + std::to_string(*port);
    return shown;
}

// A header present with an empty value cannot be told from a missing one.
std::string HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return "";
}

// The connection must already hold a stream, since without TLS `plain` is dereferenced untested.
asio::awaitable<HttpAnswer> exchange(Connection& connection, HttpRequest request, Deadline deadline, HttpLimits limits,
                                     std::function<bool(const HttpHead&)> wantBody) {
    auto& impl = connection.impl();
    if (impl.tls) {
        HttpAnswer answer = co_await exchangeOn(*impl.tls, impl.lowest(), request, deadline, limits, wantBody);
        co_return answer;
    }
    HttpAnswer answer = co_await exchangeOn(*impl.plain, *impl.plain, request, deadline, limits, wantBody);
    co_return answer;
}

// Connecting and the exchange share one deadline, so a slow connect leaves less time for the
// answer.
asio::awaitable<HttpAnswer> fetchWithin(Peer peer, HttpRequest request, Deadline deadline, HttpLimits limits,
                                        std::function<bool(const HttpHead&)> wantBody) {
    Connecting connecting = co_await connectWithin(std::move(peer), deadline);
    if (!connecting.connection) {
        HttpAnswer failed;
        failed.failure = std::move(connecting.failure);
        co_return failed;
    }
    HttpAnswer answer = co_await exchange(*connecting.connection, std::move(request), deadline, limits, std::move(wantBody));
    // Runs after a failed or declined exchange too, so unread body bytes go with the socket.
    connecting.connection->cutOff();
    co_return answer;
}

}  // namespace velka::net
