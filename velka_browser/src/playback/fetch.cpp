#include "playback/fetch.hpp"

#include "base/text.hpp"
#include "base/uri.hpp"
#include "platform/crypto.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace velka::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct FileType {
    std::string_view type;
    std::string_view extension;
};
constexpr FileType kFileTypes[] = {
    {"image/jpeg", ".jpg"}, {"image/png", ".png"},  {"image/webp", ".webp"}, {"image/gif", ".gif"},
    {"image/avif", ".avif"}, {"video/mp4", ".mp4"}, {"video/webm", ".webm"},
};

int portOf(const Uri& uri) {
    if (uri.port) return *uri.port;
    return uri.scheme == "https" ? 443 : 80;
}

bool isIpAddress(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string said(std::string_view what, const boost::system::error_code& ec) {
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted)
        return std::string(what) + " did not finish within " + std::to_string(kFetchSeconds) + " seconds";
    return std::string(what) + " failed: " + ec.message();
}

// The GET itself on a connected stream (plain or TLS), read up to the size limit.
template <typename Stream>
asio::awaitable<Fetched> exchange(Stream& stream, beast::tcp_stream& socket, const Uri& uri, const DirectHeaders& headers,
                                  SteadyClock::time_point deadline) {
    http::request<http::empty_body> request{http::verb::get, uri.requestTarget(), 11};
    std::string host = uri.hostForAddress();
    if (uri.port) host += ":" + std::to_string(*uri.port);
    request.set(http::field::host, host);
    if (!headers.cookie.empty()) request.set(http::field::cookie, headers.cookie);
    if (!headers.userAgent.empty()) request.set(http::field::user_agent, headers.userAgent);
    socket.expires_at(deadline);
    auto [writeError, written] = co_await http::async_write(stream, request, kTuple);
    if (writeError) throw std::runtime_error(said("sending the request", writeError));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The size is checked by hand so a body past the limit still reports how large it was.
    parser.body_limit(boost::optional<std::uint64_t>());
    auto [headerError, headerRead] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (headerError) throw std::runtime_error(said("reading the answer", headerError));

    Fetched fetched;
    fetched.status = static_cast<int>(parser.get().result_int());
    fetched.type = contentTypeOfValue(parser.get()[http::field::content_type]);
    if (auto length = parser.content_length(); length && *length > kMaxFetchedBytes) {
        fetched.size = *length;
        co_return fetched;
    }
    while (!parser.is_done()) {
        auto [readError, read] = co_await http::async_read_some(stream, buffer, parser, kTuple);
        if (readError == ssl::error::stream_truncated && parser.need_eof()) {
            // A body that runs to the end of the connection, closed without a TLS goodbye.
            boost::system::error_code eofError;
            parser.put_eof(eofError);
            if (eofError) throw std::runtime_error(said("reading the body", eofError));
            break;
        }
        if (readError) throw std::runtime_error(said("reading the body", readError));
        if (parser.get().body().size() > kMaxFetchedBytes) {
            fetched.size = parser.get().body().size();
            co_return fetched;
        }
    }
    fetched.bytes = parser.release().body();
    fetched.size = fetched.bytes.size();
    co_return fetched;
}

ssl::context& tlsContext() {
    static ssl::context context = [] {
        ssl::context made(ssl::context::tls_client);
        made.set_default_verify_paths();
        made.set_verify_mode(ssl::verify_peer);
        return made;
    }();
    return context;
}

// The page's own fetch, within the time limit; any trouble there is none.
asio::awaitable<std::optional<Fetched>> throughPage(const PageSide& page, std::string address) {
    if (!page.fetchInPage) co_return std::nullopt;
    try {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor);
        timer.expires_after(std::chrono::seconds(kFetchSeconds));
        auto call = [&page, address]() -> asio::awaitable<std::optional<Fetched>> {
            try {
                co_return co_await page.fetchInPage(address);
            } catch (const std::exception&) {
                co_return std::nullopt;
            }
        };
        auto raced = co_await (call() || timer.async_wait(kTuple));
        if (raced.index() != 0) co_return std::nullopt;
        co_return std::get<0>(std::move(raced));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> extensionFor(std::string_view contentType) {
    for (const FileType& t : kFileTypes)
        if (t.type == contentType) return std::string(t.extension);
    return std::nullopt;
}

std::optional<std::string> absoluteAddress(std::string_view address, std::string_view pageAddress) {
    auto reference = parseUri(address);
    if (!reference) return std::nullopt;
    Uri result = *reference;
    if (!pageAddress.empty()) {
        auto base = parseUri(pageAddress);
        if (!base || !base->isAbsolute()) return std::nullopt;
        result = resolveUri(*base, *reference);
    }
    if (!result.isAbsolute()) return std::nullopt;
    return result.toString();
}

bool safeToFetch(std::string_view address, std::string_view pageAddress) {
    auto uri = parseUri(address);
    if (!uri) return false;
    if (uri->scheme == "https") return true;
    if (uri->scheme != "http" || pageAddress.empty()) return false;
    auto page = parseUri(pageAddress);
    return page && page->scheme == "http" && page->host == uri->host && portOf(*page) == portOf(*uri);
}

std::string contentTypeOfValue(std::string_view value) {
    return lowerUnicode(trimJs(value.substr(0, value.find(';'))));
}

std::string contentTypeOf(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers)
        if (lowerUnicode(name) == "content-type") return contentTypeOfValue(value);
    return "";
}

std::string shortAddress(std::string_view address) {
    // Counted in characters, not bytes, so a cut never splits one.
    std::size_t characters = 0;
    std::size_t cutAt = address.size();
    for (std::size_t i = 0; i < address.size(); ++i) {
        if ((static_cast<unsigned char>(address[i]) & 0xC0) == 0x80) continue;
        if (characters == 57) cutAt = i;
        ++characters;
    }
    if (characters <= 60) return std::string(address);
    return std::string(address.substr(0, cutAt)) + "…";
}

asio::awaitable<Fetched> fetchDirect(std::string address, DirectHeaders headers) {
    auto parsed = parseUri(address);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        throw std::runtime_error(shortAddress(address) + " is not a web address that can be fetched");
    const Uri uri = *parsed;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(kFetchSeconds);
    auto executor = co_await asio::this_coro::executor;

    // The resolver knows no time limit of its own: race it with one.
    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor);
    timer.expires_at(deadline);
    const std::string port = std::to_string(portOf(uri));
    auto resolved = co_await (resolver.async_resolve(uri.host, port, kTuple) || timer.async_wait(kTuple));
    if (resolved.index() != 0)
        throw std::runtime_error("finding " + uri.host + " did not finish within " + std::to_string(kFetchSeconds) + " seconds");
    auto [resolveError, endpoints] = std::get<0>(std::move(resolved));
    if (resolveError) throw std::runtime_error(said("finding " + uri.host, resolveError));

    if (uri.scheme == "http") {
        beast::tcp_stream stream(executor);
        stream.expires_at(deadline);
        auto [connectError, endpoint] = co_await stream.async_connect(endpoints, kTuple);
        if (connectError) throw std::runtime_error(said("connecting to " + uri.host, connectError));
        co_return co_await exchange(stream, stream, uri, headers, deadline);
    }
    beast::ssl_stream<beast::tcp_stream> stream(executor, tlsContext());
    // The certificate must name the host (or the address) that was asked for; OpenSSL checks it
    // while verifying the chain, so a mismatch says what it is.
    X509_VERIFY_PARAM* check = SSL_get0_param(stream.native_handle());
    if (isIpAddress(uri.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(check, uri.host.c_str());
    } else {
        SSL_set_tlsext_host_name(stream.native_handle(), uri.host.c_str());
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(check, uri.host.c_str(), 0);
    }
    auto& socket = beast::get_lowest_layer(stream);
    socket.expires_at(deadline);
    auto [connectError, endpoint] = co_await socket.async_connect(endpoints, kTuple);
    if (connectError) throw std::runtime_error(said("connecting to " + uri.host, connectError));
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
    if (handshakeError) {
        const long verified = SSL_get_verify_result(stream.native_handle());
        if (verified != X509_V_OK)
            throw std::runtime_error("the secure connection to " + uri.host + " was refused: its certificate could not be trusted (" +
                                     X509_verify_cert_error_string(verified) + ")");
        throw std::runtime_error(said("the secure connection to " + uri.host, handshakeError));
    }
    co_return co_await exchange(stream, socket, uri, headers, deadline);
}

void trustAuthority(std::string_view pem) {
    boost::system::error_code ec;
    tlsContext().add_certificate_authority(asio::buffer(pem.data(), pem.size()), ec);
    if (ec) throw std::runtime_error("the certificate authority could not be added: " + ec.message());
}

asio::awaitable<Fetched> fetchBytes(const PageSide& page, std::string address) {
    auto inPage = co_await throughPage(page, address);
    if (inPage) co_return std::move(*inPage);
    DirectHeaders headers;
    if (page.headersFor) {
        try {
            headers = co_await page.headersFor(address);
        } catch (const std::exception&) {
            // What could not be gathered is left out; the fetch goes on without it.
        }
    }
    co_return co_await fetchDirect(address, headers);
}

std::optional<std::string> refusalOf(std::string_view address, const Fetched& fetched) {
    const std::string shown = shortAddress(address);
    if (fetched.status < 200 || fetched.status > 299) return shown + " — " + std::to_string(fetched.status);
    if (!extensionFor(fetched.type)) return shown + " — came back as " + (fetched.type.empty() ? "nothing" : fetched.type);
    if (fetched.size > kMaxFetchedBytes)
        return shown + " — " + std::to_string(std::llround(static_cast<double>(fetched.size) / 1e6)) + "MB";
    return std::nullopt;
}

std::string pageFetchScript(std::string_view address) {
    return "(async () => {\n"
           "  const response = await fetch(" + Json(std::string(address)).dump() + ", {credentials: 'include', redirect: 'follow'});\n"
           "  const bytes = new Uint8Array(await response.arrayBuffer());\n"
           "  let text = '';\n"
           "  for (let i = 0; i < bytes.length; i += 32768)\n"
           "    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));\n"
           "  return {status: response.status, type: response.headers.get('content-type') || '', body: btoa(text)};\n"
           "})()";
}

std::optional<Fetched> fetchedFromPageAnswer(const Json& answer) {
    if (!answer.is_object() || answer.empty()) return std::nullopt;
    Fetched fetched;
    const Json& status = answer.contains("status") ? answer["status"] : Json();
    if (status.is_number_integer()) fetched.status = status.get<int>();
    if (answer.contains("type") && answer["type"].is_string()) fetched.type = contentTypeOfValue(answer["type"].get<std::string>());
    if (answer.contains("body") && answer["body"].is_string()) {
        const std::string& body = answer["body"].get_ref<const std::string&>();
        if (!body.empty()) {
            auto decoded = crypto::base64Decode(body);
            if (!decoded) return std::nullopt;
            fetched.bytes = std::move(*decoded);
        }
    }
    fetched.size = fetched.bytes.size();
    return fetched;
}

}  // namespace velka::browser
