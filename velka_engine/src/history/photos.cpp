#include "history/photos.hpp"

#include "store/file_writer.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"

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

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace velka {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct MediaType {
    std::string_view type;
    std::string_view extension;
};
constexpr MediaType kMediaTypes[] = {
    {"image/jpeg", ".jpg"}, {"image/png", ".png"}, {"image/webp", ".webp"}, {"image/gif", ".gif"}, {"image/avif", ".avif"},
};

const MediaType* acceptedType(std::string_view type) {
    for (const MediaType& m : kMediaTypes)
        if (m.type == type) return &m;
    return nullptr;
}

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("The photo's cache name could not be computed.");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

// Photos are at most 12 MiB, well within what one call of the encoder takes.
std::string dataUrl(std::string_view type, std::string_view bytes) {
    std::string url = "data:" + std::string(type) + ";base64,";
    const std::size_t head = url.size();
    url.resize(head + 4 * ((bytes.size() + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + head),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    url.resize(head + static_cast<std::size_t>(written));
    return url;
}

// A cached copy larger than any photo fetched is not one of ours.
std::optional<std::string> readCachedFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxPhotoBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool isIpAddress(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// What one request to one address gave.
struct Answer {
    enum class Kind { refused, redirect, photo };
    Kind kind = Kind::refused;
    std::string location;  // of a redirect
    const MediaType* media = nullptr;
    std::string bytes;
};

// One GET of one address on a connection of its own, closed when this returns. Every
// expected ending (network, status, type, size, time) is a refusal, never a throw.
asio::awaitable<Answer> exchange(ssl::context& tls, Uri uri, SteadyClock::time_point deadline) {
    const Answer refused;
    if (deadline <= SteadyClock::now()) co_return refused;
    auto executor = co_await asio::this_coro::executor;

    // The resolver knows no time limit of its own: race it with one.
    tcp::resolver resolver(executor);
    asio::steady_timer timer(executor);
    timer.expires_at(deadline);
    auto resolved = co_await (resolver.async_resolve(uri.host, std::to_string(uri.port.value_or(443)), kTuple) ||
                              timer.async_wait(kTuple));
    if (resolved.index() != 0) co_return refused;
    auto [resolveError, endpoints] = std::get<0>(std::move(resolved));
    if (resolveError) co_return refused;

    beast::ssl_stream<beast::tcp_stream> stream(executor, tls);
    if (!isIpAddress(uri.host)) SSL_set_tlsext_host_name(stream.native_handle(), uri.host.c_str());
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(uri.host));
    auto& socket = beast::get_lowest_layer(stream);
    socket.expires_at(deadline);

    auto [connectError, endpoint] = co_await socket.async_connect(endpoints, kTuple);
    if (connectError) co_return refused;
    auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
    if (handshakeError) co_return refused;

    http::request<http::empty_body> request{http::verb::get, uri.requestTarget(), 11};
    std::string host = uri.hostForAddress();
    if (uri.port) host += ":" + std::to_string(*uri.port);
    request.set(http::field::host, host);
    request.set(http::field::accept, "image/*");
    request.set(http::field::user_agent, "velka");
    auto [writeError, written] = co_await http::async_write(stream, request, kTuple);
    if (writeError) co_return refused;

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // No limit yet: a redirect may declare any length; the photo's own limit is set below.
    parser.body_limit(boost::optional<std::uint64_t>());
    auto [headerError, headerRead] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (headerError) co_return refused;

    const auto& response = parser.get();
    const unsigned status = response.result_int();
    if (status >= 300) co_return Answer{Answer::Kind::redirect, std::string(response[http::field::location])};
    if (status < 200) co_return refused;

    std::string_view contentType = response[http::field::content_type];
    contentType = contentType.substr(0, contentType.find(';'));
    const MediaType* media = acceptedType(lowerUnicode(trimJs(contentType)));
    if (!media) co_return refused;
    if (auto length = parser.content_length(); length && *length > kMaxPhotoBytes) co_return refused;

    parser.body_limit(kMaxPhotoBytes);
    // Each pause in the body may last as long as the time that was left when it began.
    const auto pauseLimit = deadline - SteadyClock::now();
    while (!parser.is_done()) {
        socket.expires_after(pauseLimit);
        auto [readError, read] = co_await http::async_read_some(stream, buffer, parser, kTuple);
        if (readError == ssl::error::stream_truncated && parser.need_eof()) {
            // A body that runs to the end of the connection, closed without a TLS goodbye.
            boost::system::error_code eofError;
            parser.put_eof(eofError);
            if (eofError) co_return refused;
            break;
        }
        if (readError || parser.get().body().size() > kMaxPhotoBytes) co_return refused;
    }
    std::string bytes = parser.release().body();
    if (bytes.empty()) co_return refused;
    co_return Answer{Answer::Kind::photo, {}, media, std::move(bytes)};
}

}  // namespace

bool fetchable(std::string_view address) {
    const auto uri = parseUri(address);
    return uri && uri->scheme == "https" && !uri->host.empty();
}

struct PhotoFetcher::Tls {
    ssl::context context{ssl::context::tls_client};
};

// A fetch under way, shared by every request for its address.
struct PhotoFetcher::Pending {
    explicit Pending(const asio::any_io_executor& executor) : done(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;  // cancelled when the fetch ends, waking the waiters
    bool finished = false;
    std::string result;
    std::exception_ptr failure;
};

PhotoFetcher::PhotoFetcher(PhotoFetchOptions options, std::unique_ptr<Tls> tls)
    : _options(std::move(options)), _tls(std::move(tls)) {}

PhotoFetcher::~PhotoFetcher() = default;

std::unique_ptr<PhotoFetcher> PhotoFetcher::open(PhotoFetchOptions options) {
    auto tls = std::make_unique<Tls>();
    try {
        tls->context.set_default_verify_paths();
        for (const auto& pem : options.extraCertificateAuthorities)
            tls->context.add_certificate_authority(asio::buffer(pem));
        tls->context.set_verify_mode(ssl::verify_peer);
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error(std::string("The certificates trusted for fetching photos could not be loaded (") +
                                 e.what() + ").");
    }
    return std::unique_ptr<PhotoFetcher>(new PhotoFetcher(std::move(options), std::move(tls)));
}

std::string PhotoFetcher::_folder() const {
    return _options.cacheFolder.empty() ? layout::photosRoot() : _options.cacheFolder;
}

std::string PhotoFetcher::cacheFile(std::string_view address, std::string_view extension) const {
    return (std::filesystem::path(_folder()) / (sha256Hex(address) + std::string(extension))).string();
}

asio::awaitable<std::optional<std::string>> PhotoFetcher::_cached(std::string_view address) const {
    std::vector<std::pair<std::string, std::string_view>> candidates;
    for (const MediaType& media : kMediaTypes) candidates.emplace_back(cacheFile(address, media.extension), media.type);
    // A photo is up to 12 MiB: while the engine serves, the writer reads and encodes it (after
    // any write of it before), so the loop does not wait for the disk.
    std::function<std::optional<std::string>()> look = [candidates]() -> std::optional<std::string> {
        for (const auto& [path, type] : candidates) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            if (auto bytes = readCachedFile(path)) return dataUrl(type, *bytes);
        }
        return std::nullopt;
    };
    co_return co_await readOffTheLoop(std::move(look));
}

asio::awaitable<void> PhotoFetcher::_keep(std::string_view address, std::string_view extension,
                                          const std::string& bytes) const {
    // A copy that cannot be written is not worth a failure: the photo is answered anyway.
    try {
        WritePlan plan{FileOp{.kind = FileOp::Kind::makeFolder, .path = _folder()},
                       FileOp{.kind = FileOp::Kind::write, .path = cacheFile(address, extension), .bytes = bytes}};
        if (FileWriter* writer = fileWriter()) co_await writer->commit(std::move(plan));
        else
            for (const FileOp& op : plan) carryOut(op);
    } catch (const FileError&) {
    }
}

asio::awaitable<std::string> PhotoFetcher::fetchPhoto(std::string address) {
    if (!fetchable(address)) co_return "";
    if (auto cached = co_await _cached(address)) co_return std::move(*cached);

    if (auto it = _pending.find(address); it != _pending.end()) {
        const std::shared_ptr<Pending> pending = it->second;
        while (!pending->finished) co_await pending->done.async_wait(kTuple);
        if (pending->failure) std::rethrow_exception(pending->failure);
        co_return pending->result;
    }

    auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
    _pending.emplace(address, pending);
    // Ends the entry whatever happens to this request, even when it is torn down mid-fetch,
    // so that waiters wake and the next request tries again.
    struct Finish {
        PhotoFetcher* fetcher;
        const std::string& address;
        Pending& pending;
        ~Finish() {
            fetcher->_pending.erase(address);
            if (pending.finished) return;
            if (!pending.failure)
                pending.failure = std::make_exception_ptr(std::runtime_error("The photo fetch was stopped."));
            pending.finished = true;
            try {
                pending.done.cancel();
            } catch (...) {
            }
        }
    } finish{this, address, *pending};

    try {
        pending->result = co_await _fetch(address);
    } catch (...) {
        pending->failure = std::current_exception();
    }
    pending->finished = true;
    pending->done.cancel();
    if (pending->failure) std::rethrow_exception(pending->failure);
    co_return pending->result;
}

asio::awaitable<std::string> PhotoFetcher::_fetch(std::string address) {
    const auto deadline = SteadyClock::now() + _options.timeLimit;
    Uri current = *parseUri(address);
    for (int redirects = 0;; ++redirects) {
        Answer answer = co_await exchange(_tls->context, current, deadline);
        switch (answer.kind) {
            case Answer::Kind::refused: co_return "";
            case Answer::Kind::photo:
                co_await _keep(address, answer.media->extension, answer.bytes);
                co_return dataUrl(answer.media->type, answer.bytes);
            case Answer::Kind::redirect: break;
        }
        if (answer.location.empty() || redirects >= kMaxPhotoRedirects) co_return "";
        const auto reference = parseUri(answer.location);
        if (!reference) co_return "";
        const std::string next = resolveUri(current, *reference).toString();
        if (!fetchable(next)) co_return "";
        current = *parseUri(next);
    }
}

}  // namespace velka
