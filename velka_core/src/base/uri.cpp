/*
 * Splits a URI reference into a Uri, resolves one Uri against another and writes the result back
 * as text. parseUri peels off the fragment, query, scheme and authority in that order, and what
 * remains is the path. resolveUri combines two parsed values, while sameOrigin and originOf parse
 * their own text first. Parsing lower-cases scheme and host, and the later comparisons and default
 * port rely on that. A query or fragment that is present but empty is kept distinct from an absent
 * one.
 */
#include "base/uri.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace velka {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Changes ASCII letters alone, so the bytes of a Unicode host pass through whole and the process
// locale has no say.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// No blanks or control characters anywhere, and every "%" starts an escape of two hex digits.
bool wellFormed(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7F) return false;
        // The length test comes first, so the two digits are read only when they exist: in "a%4"
        // the "%" is at 1 and 1 + 2 reaches the size 3, which fails.
        if (c == '%' && (i + 2 >= text.size() || !isAsciiHex(text[i + 1]) || !isAsciiHex(text[i + 2]))) return false;
    }
    return true;
}

// Must start with a letter, so "1a:b" is refused as a whole rather than read as a path.
bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return isAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Unreserved characters, escapes, sub-delimiters and any non-ASCII byte (a host in Unicode).
bool validRegName(std::string_view h) {
    return std::all_of(h.begin(), h.end(), [](char c) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
        // "%" may stand here because wellFormed has already checked its two digits. A ":" is not
        // in the set, so a host with a second colon, as in "a:b:80", fails.
        return isAlpha(c) || isAsciiDigit(c) || std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
    });
}

bool validIpLiteral(std::string_view h) {
    if (h.empty()) return false;
    return std::all_of(h.begin(), h.end(), [](char c) { return isAsciiHex(c) || c == ':' || c == '.' || c == '%' || c == 'v' || c == 'V'; });
}

// Fills `uri` as it goes, so after false it may be half written; parseUri then drops it.
bool parseAuthority(std::string_view authority, Uri& uri) {
    // The last "@" ends the user part, so "a@b@host" has the user part "a@b" and the host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        uri.userInfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    // Brackets are handled before looking for a port, since the colons inside an IPv6 address
    // would otherwise be taken for the port's.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view literal = authority.substr(1, close - 1);
        if (!validIpLiteral(literal)) return false;
        uri.host = lowerAscii(literal);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            // After the closing bracket only a port may follow: "[::1]:80" is read, "[::1]x" is
            // refused.
            if (rest.front() != ':') return false;
            hasPort = true;
            portPart = rest.substr(1);
        }
    } else {
        if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
            hasPort = true;
        }
        if (!validRegName(hostPart)) return false;
        uri.host = lowerAscii(hostPart);
    }
    // A colon with nothing after it, as in "host:", is accepted and leaves the port unset.
    if (hasPort && !portPart.empty()) {
        // At most five digits keeps std::stoi from overflowing and throwing; the range test below
        // then refuses 65536 to 99999.
        if (portPart.size() > 5 || !std::all_of(portPart.begin(), portPart.end(), isAsciiDigit)) return false;
        const int port = std::stoi(std::string(portPart));
        if (port > 65535) return false;
        uri.port = port;
    }
    return true;
}

// RFC 3986, 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string in(input);
    std::string out;
    // Each pass shortens `in`, or turns a final "/." or "/.." into "/", until nothing is left. For
    // "/a/b/../c", `out` grows to "/a/b", the "/../" cuts it back to "/a" and leaves "/c" to read,
    // and the result is "/a/c".
    while (!in.empty()) {
        // rfind with position 0 can match at the start alone, so it serves as a prefix test.
        if (in.rfind("../", 0) == 0) {
            in.erase(0, 3);
        } else if (in.rfind("./", 0) == 0) {
            in.erase(0, 2);
        } else if (in.rfind("/./", 0) == 0) {
            in.replace(0, 3, "/");
        } else if (in == "/.") {
            in = "/";
        } else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            // Takes the last segment back together with its slash. With nothing written yet it
            // erases nothing, so "/../a" stays at the root and gives "/a".
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            // Skips a leading "/" in the search; finding that one would take zero characters and
            // the loop would not end.
            const auto next = in.find('/', in.front() == '/' ? 1 : 0);
            const auto take = next == std::string::npos ? in.size() : next;
            out += in.substr(0, take);
            in.erase(0, take);
        }
    }
    return out;
}

std::string mergePaths(const Uri& base, const std::string& reference) {
    // An authority with an empty path still needs a slash before the reference, or host and path
    // would run together.
    if (base.hasAuthority && base.path.empty()) return "/" + reference;
    const auto slash = base.path.rfind('/');
    if (slash == std::string::npos) return reference;
    // Drops what follows the base's last slash: "/x/y" with "z" gives "/x/z".
    return base.path.substr(0, slash + 1) + reference;
}

void percentEncodeInto(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // "%" is not in the list, so escapes already present are not encoded twice: "a b%20c"
        // becomes "a%20b%20c".
        if (u >= 0x80 || u <= 0x20 || u == 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
}

}  // namespace

std::optional<Uri> parseUri(std::string_view text) {
    if (!wellFormed(text)) return std::nullopt;
    Uri uri;
    std::string_view rest = text;
    // The fragment goes first because it may contain "?": in "a#b?c" the fragment is "b?c" and
    // there is no query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        uri.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        uri.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // A scheme ends at the first ":" before any "/"; a ":" in a relative first segment is
    // not allowed.
    const auto colon = rest.find(':');
    const auto slash = rest.find('/');
    // A colon after a slash belongs to the path or the port: "a/b:c" and "//h:80" have no scheme.
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        const std::string_view scheme = rest.substr(0, colon);
        if (!validScheme(scheme)) return std::nullopt;
        uri.scheme = lowerAscii(scheme);
        rest.remove_prefix(colon + 1);
    }
    if (rest.rfind("//", 0) == 0) {
        rest.remove_prefix(2);
        const auto end = rest.find('/');
        const std::string_view authority = rest.substr(0, end);
        uri.hasAuthority = true;
        if (!parseAuthority(authority, uri)) return std::nullopt;
        // With an authority the path is thus either empty or begins with "/".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    uri.path = std::string(rest);
    return uri;
}

Uri resolveUri(const Uri& base, const Uri& reference) {
    Uri target;
    // A reference with its own scheme takes nothing from the base; just its dot segments are
    // removed.
    if (reference.isAbsolute()) {
        target = reference;
        target.path = removeDotSegments(reference.path);
        return target;
    }
    target.scheme = base.scheme;
    if (reference.hasAuthority) {
        target.hasAuthority = true;
        target.userInfo = reference.userInfo;
        target.host = reference.host;
        target.port = reference.port;
        target.path = removeDotSegments(reference.path);
        target.query = reference.query;
    } else {
        target.hasAuthority = base.hasAuthority;
        target.userInfo = base.userInfo;
        target.host = base.host;
        target.port = base.port;
        if (reference.path.empty()) {
            target.path = base.path;
            // An empty path means the same document, so the base's query stays unless the
            // reference has one, even an empty one: against "/a?x", "#f" keeps "?x" and "?"
            // replaces it.
            target.query = reference.query ? reference.query : base.query;
        } else {
            target.path = reference.path.front() == '/' ? removeDotSegments(reference.path)
                                                        : removeDotSegments(mergePaths(base, reference.path));
            target.query = reference.query;
        }
    }
    // The base's fragment is never carried over.
    target.fragment = reference.fragment;
    return target;
}

std::string Uri::hostForAddress() const {
    // A parsed host name cannot hold a colon, so a colon marks an IPv6 address.
    if (host.find(':') != std::string::npos) return "[" + host + "]";
    return host;
}

std::string Uri::requestTarget() const {
    std::string out;
    // The fragment is left out, as it is not sent in a request.
    percentEncodeInto(out, path.empty() ? std::string_view("/") : std::string_view(path));
    if (query) {
        out += '?';
        percentEncodeInto(out, *query);
    }
    return out;
}

std::string Uri::toString() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (hasAuthority) {
        out += "//";
        if (!userInfo.empty()) out += userInfo + "@";
        out += hostForAddress();
        // A port that was given is written even when it is the scheme's default.
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

int portOrDefault(const Uri& uri) {
    if (uri.port) return *uri.port;
    return uri.scheme == "https" || uri.scheme == "wss" ? 443 : 80;
}

bool sameOrigin(std::string_view address, std::string_view site) {
    const auto a = parseUri(address);
    const auto b = parseUri(site);
    // Testing the site's host alone for emptiness is enough, as the hosts must be equal below.
    if (!a || !b || a->scheme.empty() || b->scheme.empty() || !a->hasAuthority || !b->hasAuthority || b->host.empty()) return false;
    return a->scheme == b->scheme && a->host == b->host && portOrDefault(*a) == portOrDefault(*b);
}

std::string originOf(std::string_view address) {
    const auto uri = parseUri(address);
    if (!uri || uri->scheme.empty() || !uri->hasAuthority || uri->host.empty()) return "";
    std::string out = uri->scheme + "://" + uri->hostForAddress();
    if (uri->port) out += ":" + std::to_string(*uri->port);
    return out;
}

}  // namespace velka
