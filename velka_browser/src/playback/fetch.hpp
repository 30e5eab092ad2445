#pragma once
// Fetching the files a recording's steps save: which addresses may be fetched, making an
// address absolute, the direct HTTP GET with the page's sign-in, the table of file types kept,
// and where a step's file goes. The page itself (its in-page fetch, its cookies) stays on the
// player's side and comes in through `PageSide`.

#include "base/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka::net {
class Authorities;
}

namespace velka::browser {

// The most any caller keeps of one body (25 MiB); the direct fetch stops reading past it.
inline constexpr std::uint64_t kMaxFetchedBytes = 26'214'400;
// Each fetch attempt, through the page or directly, is limited to this.
inline constexpr int kFetchSeconds = 30;

// What one fetch gave.
struct Fetched {
    int status = 0;    // 0 when the answer carried none
    std::string type;  // the content type without parameters, trimmed, lower case; "" for none
    std::string bytes;
    // The body's size as far as known: larger than `bytes` when reading stopped past the limit.
    std::uint64_t size = 0;
};

// The file extension kept for a content type (".jpg" for "image/jpeg"), or none when files of
// that type are not saved.
std::optional<std::string> extensionFor(std::string_view contentType);

// The address resolved against the page's address (by itself when that is empty), or none
// when it does not parse or has no scheme.
std::optional<std::string> absoluteAddress(std::string_view address, std::string_view pageAddress);

// Whether an absolute address may be fetched: https always; http only from a page of the same
// scheme, host and port.
bool safeToFetch(std::string_view address, std::string_view pageAddress);

// The content type of a response: the first "content-type" header (any letter case), its part
// before ";", trimmed and in lower case; "" when there is none.
std::string contentTypeOf(const std::map<std::string, std::string>& headers);
// The same rule for one header value.
std::string contentTypeOfValue(std::string_view value);

// An address as messages show it: at most 60 characters, else its first 57 and "…".
std::string shortAddress(std::string_view address);

// The headers a direct fetch carries: the page's cookies for the address and its user agent.
struct DirectHeaders {
    std::string cookie;     // "name=value; …", "" for none
    std::string userAgent;  // "" for none
};

// The certificate authorities a direct fetch trusts: the system's, loaded at first use, and
// any added. The player keeps one for its runs.
class TrustedAuthorities {
public:
    // Adds one certificate authority (PEM) besides the system's: a loopback server's own
    // authority, say. Verification itself stays on. Throws a sentence when the text holds no
    // certificate.
    void add(std::string_view pem);
    std::shared_ptr<net::Authorities> get();

private:
    std::shared_ptr<net::Authorities> _set;
};

// One HTTP(S) GET of the address with those headers, within 30 seconds. It follows no redirect
// (a redirect's status is the answer), so a cookie set by hand never reaches another host, and
// stops reading once the body is known to pass `kMaxFetchedBytes`. Throws a sentence when the
// address cannot be reached or answers nothing readable in time.
// A certificate from an authority not in `trusted` (none: the system's own), or for another
// host, refuses the fetch with a sentence.
boost::asio::awaitable<Fetched> fetchDirect(std::string address, DirectHeaders headers,
                                            std::shared_ptr<net::Authorities> trusted = nullptr);

// What fetching needs of the page, given by the player.
struct PageSide {
    // The page's own fetch of an address (its credentials included, redirects followed): none
    // when it fails or answers nothing. Limited to 30 seconds by the caller here.
    std::function<boost::asio::awaitable<std::optional<Fetched>>(std::string address)> fetchInPage;
    // The page's cookies for the address and its user agent; what could be gathered.
    std::function<boost::asio::awaitable<DirectHeaders>(std::string address)> headersFor;
    // The authorities the direct fetch trusts, which outlive the fetch; none: the system's own.
    TrustedAuthorities* trusted = nullptr;
};

// The bytes of an address: through the page first, then directly. Only the direct fetch's
// failure is reported.
boost::asio::awaitable<Fetched> fetchBytes(const PageSide& page, std::string address);

// Why a fetched file is not kept (its address shown short, " — " and the status, " — came back
// as " and its type, or " — " and its size in MB), or none when it is kept.
std::optional<std::string> refusalOf(std::string_view address, const Fetched& fetched);

// The page script that fetches an address from inside the page, and the reading of its answer
// ({"status", "type", "body" in Base64}); none when the answer is empty or unreadable.
std::string pageFetchScript(std::string_view address);
std::optional<Fetched> fetchedFromPageAnswer(const Json& answer);

}  // namespace velka::browser
