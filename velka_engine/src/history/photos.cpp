#include "history/photos.hpp"

#include "store/board_store.hpp"
#include "store/file_writer.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"

#include "net/as_tuple.hpp"
#include "net/http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace velka {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

namespace {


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

// What one request to one address gave.
struct Answer {
    enum class Kind { refused, redirect, photo };
    Kind kind = Kind::refused;
    std::string location;  // of a redirect
    const MediaType* media = nullptr;
    std::string bytes;
};

const MediaType* mediaOf(const net::HttpHead& head) {
    const std::string header = head.header("Content-Type");  // a copy: the view below reads it
    const std::string_view contentType = std::string_view(header).substr(0, header.find(';'));
    return acceptedType(lowerUnicode(trimJs(contentType)));
}

// One GET of one address on a connection of its own, closed when this returns. Every
// expected ending (network, status, type, size, time) is a refusal, never a throw.
asio::awaitable<Answer> getOnce(std::shared_ptr<net::Authorities> authorities, Uri uri, SteadyClock::time_point deadline) {
    const Answer refused;
    if (deadline <= SteadyClock::now()) co_return refused;
    net::Peer peer{.host = uri.host, .port = uri.port.value_or(443), .security = net::Security::tls,
                   .authorities = std::move(authorities)};
    net::HttpRequest request{.target = uri.requestTarget(),
                             .host = net::hostHeader(uri.host, uri.port),
                             .headers = {{"Accept", "image/*"}, {"User-Agent", "velka"}}};
    // A redirect or a refusal is known from the head; only a photo's body is read, and each
    // pause in it may last as long as the time that was left when it began.
    std::function<bool(const net::HttpHead&)> wanted = [](const net::HttpHead& head) {
        return head.status >= 200 && head.status < 300 && mediaOf(head);
    };
    const net::HttpLimits limits{.maxBody = kMaxPhotoBytes, .bodyTime = net::BodyTime::eachPauseAsWasLeft};
    net::HttpAnswer answer = co_await net::fetchWithin(std::move(peer), std::move(request), deadline, limits, std::move(wanted));
    if (answer.failure) co_return refused;
    const unsigned status = answer.head.status;
    if (status >= 300) co_return Answer{Answer::Kind::redirect, answer.head.header("Location")};
    if (!answer.bodyRead || answer.body.empty()) co_return refused;
    co_return Answer{Answer::Kind::photo, {}, mediaOf(answer.head), std::move(answer.body)};
}

}  // namespace

bool fetchable(std::string_view address) {
    const auto uri = parseUri(address);
    return uri && uri->scheme == "https" && !uri->host.empty();
}

struct PhotoFetcher::Tls {
    std::shared_ptr<net::Authorities> authorities;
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
        tls->authorities = net::Authorities::load(options.extraCertificateAuthorities);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("The certificates trusted for fetching photos could not be loaded (") +
                                 e.what() + ").");
    }
    return std::unique_ptr<PhotoFetcher>(new PhotoFetcher(std::move(options), std::move(tls)));
}

FileWriter* PhotoFetcher::writer() const { return _options.store ? _options.store->writer() : nullptr; }

std::string PhotoFetcher::_folder() const {
    if (_options.cacheFolder.empty() && _options.store) return layout::photosRoot(_options.store->dataRoot());
    return _options.cacheFolder;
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
    co_return co_await readOffTheLoop(writer(), std::move(look));
}

asio::awaitable<void> PhotoFetcher::_keep(std::string_view address, std::string_view extension,
                                          const std::string& bytes) const {
    // A copy that cannot be written is not worth a failure: the photo is answered anyway.
    try {
        WritePlan plan{FileOp{.kind = FileOp::Kind::makeFolder, .path = _folder()},
                       FileOp{.kind = FileOp::Kind::write, .path = cacheFile(address, extension), .bytes = bytes}};
        if (FileWriter* writer = this->writer()) co_await writer->commit(std::move(plan));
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
        Answer answer = co_await getOnce(_tls->authorities, current, deadline);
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
