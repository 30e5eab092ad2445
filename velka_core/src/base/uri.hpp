#pragma once
// Web addresses: reading a URI reference into its parts, resolving one against another,
// and writing it back.

#include <optional>
#include <string>
#include <string_view>

namespace velka {

struct Uri {
    std::string scheme;  // lower-cased; empty for a relative reference
    bool hasAuthority = false;
    std::string userInfo;
    std::string host;  // lower-cased, an IPv6 address without its brackets
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool isAbsolute() const { return !scheme.empty(); }
    // The host as it stands in an address and a Host header: an IPv6 address in brackets.
    std::string hostForAddress() const;
    // The path and query as an HTTP request target ("/" for an empty path); bytes that may
    // not stand there are percent-encoded.
    std::string requestTarget() const;
    std::string toString() const;
    bool operator==(const Uri&) const = default;
};

// None when the text is not a URI reference: a blank or control character, a bad percent
// escape, a bad scheme, host or port.
std::optional<Uri> parseUri(std::string_view text);
// The port given, else the secure schemes' 443 ("https", "wss") and 80 for the others.
int portOrDefault(const Uri& uri);
// The reference resolved against an absolute base, dot segments removed.
Uri resolveUri(const Uri& base, const Uri& reference);

// Whether the address is on the site of `site`: the same scheme, host and port (a port left
// out counts as its scheme's own). Either one without a scheme and a host is on no site, so
// an address that merely begins with the site's, or a page with no address, never passes.
bool sameOrigin(std::string_view address, std::string_view site);
// "<scheme>://<host>[:<port>]" of the address, as a person reads where a page is; the empty
// text for an address without a scheme and a host.
std::string originOf(std::string_view address);

}  // namespace velka
