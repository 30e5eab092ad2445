/*
 * Makes single POST exchanges with the cloud and builds and reads the bodies they carry. `post`
 * parses the address, refuses one that would go out in the clear, then runs one exchange under one
 * deadline. It neither retries nor judges the status, so a 401 or a 500 comes back as an ordinary
 * answer. An unusable address throws, while a failed exchange is returned as a value next to an
 * empty answer.
 */
#include "client/cloud_http.hpp"

#include "client/board_client.hpp"
#include "net/http.hpp"

#include <boost/asio/ip/address.hpp>

namespace velka {

namespace asio = boost::asio;

namespace {

// Answers beyond this are not the cloud's: it sends small JSON bodies.
constexpr std::uint64_t kMaxBody = 16ull * 1024 * 1024;

std::string reasonOf(const net::NetFailure& failure) {
    if (!failure.untrusted.empty()) return "its certificate could not be trusted (" + failure.untrusted + ")";
    return failure.reason;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    boost::system::error_code error;
    // The error-code form reports a host name as an error instead of throwing. No lookup is made,
    // so a name other than "localhost" does not count as loopback, whatever it resolves to.
    const auto address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

void refuseCleartext(const Uri& address, const std::string& shown) {
    if (address.scheme == "https" || address.scheme == "wss") return;
    if ((address.scheme == "http" || address.scheme == "ws") && isLoopbackHost(address.host)) return;
    if (address.scheme == "http" || address.scheme == "ws")
        throw BoardException("the cloud at " + shown +
                             " would receive passwords and tokens unencrypted; only an https address is used");
    throw BoardException(shown + " is not an address of the cloud");
}

asio::awaitable<std::pair<std::optional<CloudAnswer>, CloudUnreached>> CloudHttp::post(std::string url, CloudHeaders headers,
                                                                                    std::string body) const {
    const auto uri = parseUri(url);
    if (!uri || uri->host.empty()) throw BoardException(url + " is not an address of the cloud");
    // The refusal below shows this origin rather than the whole address, which keeps the path and
    // query out of its text.
    std::string origin = uri->scheme + "://" + uri->hostForAddress();
    if (uri->port) origin += ":" + std::to_string(*uri->port);
    refuseCleartext(*uri, origin);
    const bool tls = uri->scheme == "https";
    net::Peer peer{.host = uri->host,
                   .port = uri->port.value_or(tls ? 443 : 80),
                   .security = tls ? net::Security::tls : net::Security::plain,
                   .authorities = _reach.trust};
    net::HttpRequest request;
    request.method = "POST";
    request.target = uri->requestTarget();
    request.host = net::hostHeader(uri->host, uri->port);
    request.headers = std::move(headers);
    request.body = std::move(body);
    // Fixed once before the exchange starts, so time spent connecting is taken from the time left
    // for the answer.
    const auto deadline = std::chrono::steady_clock::now() + _reach.limit;
    auto answer = co_await net::fetchWithin(std::move(peer), std::move(request), deadline,
                                            net::HttpLimits{.maxBody = kMaxBody});
    if (answer.failure) co_return std::pair{std::nullopt, CloudUnreached{answer.failure->timedOut, reasonOf(*answer.failure)}};
    co_return std::pair{std::optional<CloudAnswer>(CloudAnswer{answer.head.status, std::move(answer.body)}), CloudUnreached{}};
}

std::string encodeComponent(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            // The high four bits give the first digit, the low four the second: a space (0x20)
            // becomes "%20". `c` is unsigned, so bytes from 0x80 up still index within the 16
            // digits.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string formBody(const CloudHeaders& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // A written field holds at least its "=", so `out` is empty only before the first one: two
        // fields give "a=1&b=2".
        if (!out.empty()) out += '&';
        out += encodeComponent(name) + "=" + encodeComponent(value);
    }
    return out;
}

Json bodyObject(const std::string& body) {
    auto parsed = tryParseJson(body);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    return Json::object();
}

}  // namespace velka
