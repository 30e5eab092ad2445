#include "runners/ollama.hpp"

#include "base/text.hpp"
#include "base/uri.hpp"
#include "platform/platform.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace velka {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A tags answer is a short list; anything far bigger is not the server we look for.
constexpr std::uint64_t kMaxTagsBytes = 4 << 20;

}  // namespace

Json OllamaReadiness::toJson() const {
    return Json{{"available", available}, {"models", toJsonList(models)}};
}

OllamaReadiness OllamaReadiness::fromJson(const Json& json) {
    return OllamaReadiness{.available = isTrue(json, "available"), .models = textsOf(listOr(json, "models"))};
}

std::string ollamaUrl() {
    std::string url = trimJs(platform::env("VELKA_OLLAMA_URL").value_or(""));
    if (url.empty()) return "http://127.0.0.1:11434";
    if (url.back() == '/') url.pop_back();
    return url;
}

OllamaReadiness readOllamaTags(unsigned status, const std::string& body) {
    if (status != 200) return {};
    const auto json = tryParseJson(body);
    if (!json) return {};
    OllamaReadiness ready{.available = true};
    for (const auto& entry : listOr(*json, "models")) {
        if (!entry.is_object()) continue;
        if (const Json* name = field(entry, "name"); name && name->is_string()) ready.models.push_back(*name);
    }
    return ready;
}

asio::awaitable<OllamaReadiness> probeOllama() {
    const auto uri = parseUri(ollamaUrl() + "/api/tags");
    // Only plain HTTP is spoken here: the server is local or on the person's own network.
    if (!uri || uri->scheme != "http" || uri->host.empty()) co_return OllamaReadiness{};
    auto executor = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + kOllamaProbeLimit;

    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor);
    timer.expires_at(deadline);
    const std::string port = std::to_string(uri->port.value_or(80));
    auto resolved = co_await (resolver.async_resolve(uri->host, port, kTuple) || timer.async_wait(kTuple));
    if (resolved.index() != 0) co_return OllamaReadiness{};
    auto [resolveError, endpoints] = std::get<0>(std::move(resolved));
    if (resolveError) co_return OllamaReadiness{};

    beast::tcp_stream stream(executor);
    stream.expires_at(deadline);
    auto [connectError, endpoint] = co_await stream.async_connect(endpoints, kTuple);
    if (connectError) co_return OllamaReadiness{};

    http::request<http::empty_body> request{http::verb::get, uri->requestTarget(), 11};
    std::string host = uri->hostForAddress();
    if (uri->port) host += ":" + std::to_string(*uri->port);
    request.set(http::field::host, host);
    request.set(http::field::user_agent, "velka");
    auto [writeError, written] = co_await http::async_write(stream, request, kTuple);
    if (writeError) co_return OllamaReadiness{};

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxTagsBytes);
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (readError) co_return OllamaReadiness{};
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return readOllamaTags(parser.get().result_int(), parser.get().body());
}

}  // namespace velka
