/*
 * Fetches the bytes of one address and judges whether the result can be kept. fetchBytes sets the
 * order: the page's own fetch gets the first try under a timer, and when that yields nothing the
 * same address goes to fetchDirect with whatever cookies and user agent the page could give. Both
 * routes fill a Fetched, which refusalOf then judges by status, type and size. The https rule is
 * applied by safeToFetch alone, so it has to be asked before fetchBytes, on an address already
 * made absolute by absoluteAddress.
 */
#include "playback/fetch.hpp"

#include "base/text.hpp"
#include "base/uri.hpp"
#include "platform/crypto.hpp"

#include "net/as_tuple.hpp"
#include "net/http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

namespace velka::browser {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {


struct FileType {
    std::string_view type;
    std::string_view extension;
};
// Doubles as the list of types that may be saved: a row added here also makes refusalOf accept
// that type. The match is exact, so a type is written in lower case and without parameters, the
// form contentTypeOfValue gives.
constexpr FileType kFileTypes[] = {
    {"image/jpeg", ".jpg"}, {"image/png", ".png"},  {"image/webp", ".webp"}, {"image/gif", ".gif"},
    {"image/avif", ".avif"}, {"video/mp4", ".mp4"}, {"video/webm", ".webm"},
};

// A timeout takes precedence over the reason, which is then left out of the sentence.
std::string fetchFailureSaid(std::string_view what, const net::NetFailure& failure) {
    if (failure.timedOut)
        return std::string(what) + " did not finish within " + std::to_string(kFetchSeconds) + " seconds";
    return std::string(what) + " failed: " + failure.reason;
}

// The failure of a direct fetch as its sentence.
std::string sentenceOf(const net::NetFailure& failure, const std::string& host) {
    switch (failure.step) {
        case net::Step::resolving: return fetchFailureSaid("finding " + host, failure);
        case net::Step::connecting: return fetchFailureSaid("connecting to " + host, failure);
        case net::Step::securing:
            // Only a certificate problem fills this in; other trouble in the handshake, a timeout
            // included, falls through to the general sentence.
            if (!failure.untrusted.empty())
                return "the secure connection to " + host + " was refused: its certificate could not be trusted (" +
                       failure.untrusted + ")";
            return fetchFailureSaid("the secure connection to " + host, failure);
        case net::Step::upgrading:
        case net::Step::sending: return fetchFailureSaid("sending the request", failure);
        case net::Step::readingHead: return fetchFailureSaid("reading the answer", failure);
        case net::Step::readingBody: return fetchFailureSaid("reading the body", failure);
    }
    // Reached only for a step value outside the cases above, so that a sentence comes back even
    // then.
    return fetchFailureSaid("fetching", failure);
}

// The page's own fetch, within the time limit; any trouble there is none.
asio::awaitable<std::optional<Fetched>> throughPage(const PageSide& page, std::string address) {
    if (!page.fetchInPage) co_return std::nullopt;
    try {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor);
        timer.expires_after(std::chrono::seconds(kFetchSeconds));
        // Kept as a named local because the running coroutine reads its captures from this object,
        // which must therefore outlive the race below.
        auto call = [&page, address]() -> asio::awaitable<std::optional<Fetched>> {
            try {
                co_return co_await page.fetchInPage(address);
            } catch (const std::exception&) {
                co_return std::nullopt;
            }
        };
        // Whichever side finishes first cancels the other. Index 0 is the page's fetch, index 1
        // the timer.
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
        // A page address that is given but unusable yields none, even when the address itself is
        // absolute.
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
    // Ports are compared after defaults are filled in, so an http page on port 80 written out
    // matches an address that names no port.
    return page && page->scheme == "http" && page->host == uri->host && portOrDefault(*page) == portOrDefault(*uri);
}

std::string contentTypeOfValue(std::string_view value) {
    // Without a ";" find gives npos and the whole value is taken. "Image/PNG; q=1" becomes
    // "image/png".
    return lowerUnicode(trimJs(value.substr(0, value.find(';'))));
}

std::string contentTypeOf(const std::map<std::string, std::string>& headers) {
    // The map is walked in key order, so of two spellings "Content-Type" is met before
    // "content-type", whatever order they arrived in.
    for (const auto& [name, value] : headers)
        if (lowerUnicode(name) == "content-type") return contentTypeOfValue(value);
    return "";
}

std::string shortAddress(std::string_view address) {
    // Counted in characters, not bytes, so a cut never splits one.
    std::size_t characters = 0;
    std::size_t cutAt = address.size();
    for (std::size_t i = 0; i < address.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts each character
        // once, at its lead byte.
        if ((static_cast<unsigned char>(address[i]) & 0xC0) == 0x80) continue;
        // With 57 characters already counted, this is the byte offset where the 58th starts. It is
        // used only if the total passes 60: an address of 60 characters stays whole, one of 61
        // becomes 57 and the ellipsis.
        if (characters == 57) cutAt = i;
        ++characters;
    }
    if (characters <= 60) return std::string(address);
    return std::string(address.substr(0, cutAt)) + "…";
}

asio::awaitable<Fetched> fetchDirect(std::string address, DirectHeaders headers, std::shared_ptr<net::Authorities> trusted) {
    auto parsed = parseUri(address);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        throw std::runtime_error(shortAddress(address) + " is not a web address that can be fetched");
    const Uri uri = *parsed;
    // Fixed before the authorities are loaded, so a slow load uses up part of the same 30 seconds.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(kFetchSeconds);
    const auto security = uri.scheme == "https" ? net::Security::tls : net::Security::plain;
    if (!trusted) trusted = net::Authorities::load();
    net::Peer peer{.host = uri.host, .port = portOrDefault(uri), .security = security, .authorities = std::move(trusted)};
    net::HttpRequest request{.target = uri.requestTarget(), .host = net::hostHeader(uri.host, uri.port)};
    if (!headers.cookie.empty()) request.headers.emplace_back("Cookie", headers.cookie);
    if (!headers.userAgent.empty()) request.headers.emplace_back("User-Agent", headers.userAgent);
    // The size is checked by hand so a body past the limit still reports how large it was.
    const net::HttpLimits limits{.maxBody = kMaxFetchedBytes, .pastCap = net::PastCap::stop};
    net::HttpAnswer answer = co_await net::fetchWithin(std::move(peer), std::move(request), deadline, limits);
    // Only a failed exchange throws. A status such as 302 or 404 is an ordinary result here and is
    // left for refusalOf to turn down.
    if (answer.failure) throw std::runtime_error(sentenceOf(*answer.failure, uri.host));
    Fetched fetched;
    fetched.status = static_cast<int>(answer.head.status);
    fetched.type = contentTypeOfValue(answer.head.header("Content-Type"));
    fetched.bytes = std::move(answer.body);
    // Taken from the answer and not from the bytes kept, so that refusalOf can see a body whose
    // reading was stopped at the limit.
    fetched.size = answer.size;
    co_return fetched;
}

void TrustedAuthorities::add(std::string_view pem) {
    // Going through get() loads the system's authorities first, so the new one joins them. The set
    // is shared: those who already hold the pointer see the addition too.
    if (auto why = get()->add(pem)) throw std::runtime_error("the certificate authority could not be added: " + *why);
}

std::shared_ptr<net::Authorities> TrustedAuthorities::get() {
    // Later calls hand out the same set. A fetchDirect given none loads its own each time.
    if (!_set) _set = net::Authorities::load();
    return _set;
}

asio::awaitable<Fetched> fetchBytes(const PageSide& page, std::string address) {
    // Any answer from the page is final, whatever its status: a 404 is returned as it is, with no
    // direct attempt after it.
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
    // Chosen apart: g++ 12 miscompiles a conditional inside an awaited call.
    std::shared_ptr<net::Authorities> trusted;
    if (page.trusted) trusted = page.trusted->get();
    co_return co_await fetchDirect(address, headers, std::move(trusted));
}

// The checks run in order, and the first that fails names the reason; status 0, an answer without
// one, fails the first. When none is returned the type is known to be in the table, which
// fetchFiles relies on.
std::optional<std::string> refusalOf(std::string_view address, const Fetched& fetched) {
    const std::string shown = shortAddress(address);
    if (fetched.status < 200 || fetched.status > 299) return shown + " — " + std::to_string(fetched.status);
    if (!extensionFor(fetched.type)) return shown + " — came back as " + (fetched.type.empty() ? "nothing" : fetched.type);
    if (fetched.size > kMaxFetchedBytes)
        return shown + " — " + std::to_string(std::llround(static_cast<double>(fetched.size) / 1e6)) + "MB";
    return std::nullopt;
}

std::string pageFetchScript(std::string_view address) {
    // Dumping the address as JSON quotes and escapes it, so a quote or backslash in it cannot end
    // the string literal early. The bytes become text in pieces of 32768 because apply passes each
    // byte as an argument, and engines limit how many a call may have.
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
    // Both branches yield a value, not a reference into the answer; binding it to a const
    // reference keeps that temporary alive to the end of the function.
    const Json& status = answer.contains("status") ? answer["status"] : Json();
    if (status.is_number_integer()) fetched.status = status.get<int>();
    if (answer.contains("type") && answer["type"].is_string()) fetched.type = contentTypeOfValue(answer["type"].get<std::string>());
    if (answer.contains("body") && answer["body"].is_string()) {
        const std::string& body = answer["body"].get_ref<const std::string&>();
        if (!body.empty()) {
            auto decoded = crypto::base64Decode(body);
            // A damaged body voids the whole answer, while a missing or empty one still gives a
            // result with no bytes.
            if (!decoded) return std::nullopt;
            fetched.bytes = std::move(*decoded);
        }
    }
    fetched.size = fetched.bytes.size();
    return fetched;
}

}  // namespace velka::browser
