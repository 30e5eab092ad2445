/*
 * Covers the life of an address: parseUri splits a text into parts or refuses it, resolveUri
 * combines a reference with a base, and requestTarget and toString write the parts out again.
 * sameOrigin and originOf work directly on texts and reduce them to scheme, host and port. The
 * resolve cases dereference parseUri's result unchecked, so their inputs have to be well formed.
 */
#include "base/uri.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace velka {
namespace uri_test {

TEST(UriParse, SplitsIntoParts) {
    auto u = parseUri("HTTPS://Ann@Photos.Example.COM:8443/a/b.png?w=1&h=2#top");
    ASSERT_TRUE(u);
    // Scheme and host are lower-cased while parsing; the user info keeps its case, as do path,
    // query and fragment. The fragment is part of toString but not of requestTarget.
    EXPECT_EQ(u->scheme, "https");
    EXPECT_TRUE(u->hasAuthority);
    EXPECT_EQ(u->userInfo, "Ann");
    EXPECT_EQ(u->host, "photos.example.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/a/b.png");
    EXPECT_EQ(u->query, "w=1&h=2");
    EXPECT_EQ(u->fragment, "top");
    EXPECT_EQ(u->requestTarget(), "/a/b.png?w=1&h=2");
    EXPECT_EQ(u->toString(), "https://Ann@photos.example.com:8443/a/b.png?w=1&h=2#top");

    auto v6 = parseUri("https://[::1]:9/x");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    // `host` holds an IPv6 address without its brackets; hostForAddress puts them back so that the
    // colons in it cannot be taken for the start of a port.
    EXPECT_EQ(v6->hostForAddress(), "[::1]");
    EXPECT_EQ(v6->port, 9);

    auto bare = parseUri("https://x.test");
    ASSERT_TRUE(bare);
    // The path stays empty as written; only the request target turns it into "/". Likewise the
    // port stays absent and is not filled in with the default for https.
    EXPECT_EQ(bare->path, "");
    EXPECT_EQ(bare->requestTarget(), "/");
    EXPECT_FALSE(bare->port);

    auto relative = parseUri("../a?b");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->isAbsolute());
    EXPECT_FALSE(relative->hasAuthority);
    // Parsing leaves ".." alone; dot segments are removed when the reference is resolved.
    EXPECT_EQ(relative->path, "../a");
}

TEST(UriParse, RefusesMalformedText) {
    // Refused here are, among others, a space or control character, a port above 65535 or with a
    // letter in it, a percent sign without two hex digits, a scheme that starts with a digit, and
    // an unclosed bracket.
    for (const char* text : {"https://x.test/a b", "https://x.test/\x01", "https://x.test:99999/", "https://x.test:8a/",
                             "https://x.test/%zz", "https://x.test/%4", "1http://x.test/", "https://[::1/x",
                             "https://a<b/", "ht tp://x"})
        EXPECT_FALSE(parseUri(text)) << text;
    // Parsing is lenient about missing parts: an empty text, an empty host and a colon without a
    // port number all pass, and so does a raw non-ASCII letter.
    for (const char* text : {"", "/", "https://", "https://x.test:/", "mailto:ann@x.test", "https://x.test/%41é"})
        EXPECT_TRUE(parseUri(text)) << text;
}

TEST(UriResolve, FollowsTheStandardExamples) {
    const Uri base = *parseUri("http://a/b/c/d;p?q");
    struct Case {
        const char* reference;
        const char* target;
    };
    // The last segment of the base path is dropped before the reference is appended, and dot
    // segments are removed after that. For g;x=1/../y this gives /b/c/g;x=1/../y, where ".." takes
    // away the whole segment "g;x=1" and leaves /b/c/y. Climbing above the root stops there, so
    // ../../../g gives /g.
    for (const Case& c : std::initializer_list<Case>{{"g:h", "g:h"},
                                                     {"g", "http://a/b/c/g"},
                                                     {"./g", "http://a/b/c/g"},
                                                     {"g/", "http://a/b/c/g/"},
                                                     {"/g", "http://a/g"},
                                                     {"//g", "http://g"},
                                                     {"?y", "http://a/b/c/d;p?y"},
                                                     {"g?y", "http://a/b/c/g?y"},
                                                     {"#s", "http://a/b/c/d;p?q#s"},
                                                     {"g#s", "http://a/b/c/g#s"},
                                                     {";x", "http://a/b/c/;x"},
                                                     {"", "http://a/b/c/d;p?q"},
                                                     {".", "http://a/b/c/"},
                                                     {"./", "http://a/b/c/"},
                                                     {"..", "http://a/b/"},
                                                     {"../g", "http://a/b/g"},
                                                     {"../..", "http://a/"},
                                                     {"../../g", "http://a/g"},
                                                     {"../../../g", "http://a/g"},
                                                     {"/./g", "http://a/g"},
                                                     {"/../g", "http://a/g"},
                                                     {"g.", "http://a/b/c/g."},
                                                     {"..g", "http://a/b/c/..g"},
                                                     {"./g/.", "http://a/b/c/g/"},
                                                     {"g/../h", "http://a/b/c/h"},
                                                     {"g;x=1/../y", "http://a/b/c/y"}})
        EXPECT_EQ(resolveUri(base, *parseUri(c.reference)).toString(), c.target) << c.reference;

    // A base without a path gets one.
    EXPECT_EQ(resolveUri(*parseUri("https://x.test"), *parseUri("a.png")).toString(), "https://x.test/a.png");
}

TEST(UriTarget, EncodesWhatMayNotStandInARequest) {
    // Encoding works on UTF-8 bytes: ä is C3 A4 and becomes two escapes.
    EXPECT_EQ(parseUri("https://x.test/ä|b?q=\"1\"")->requestTarget(), "/%C3%A4%7Cb?q=%221%22");
    // An escape already present is kept; encoding its percent sign again would give %2520.
    EXPECT_EQ(parseUri("https://x.test/a%20b")->requestTarget(), "/a%20b");
}

TEST(UriOrigin, OnlyTheSameSchemeHostAndPortAreTheSameSite) {
    // Each row is an address, the site it is compared with, and the expected answer. A missing
    // port counts as the scheme's default, so https with :443 matches https without it, but http
    // with :443 does not match https. Text before an @ is user info, so the host is what follows
    // it. Addresses without a host match nothing, not even themselves.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"http://127.0.0.1:8080/t/1", "http://127.0.0.1:8080/inbox", true},
        {"http://127.0.0.1:8080.evil.test/", "http://127.0.0.1:8080/inbox", false},
        {"http://127.0.0.1:8081/", "http://127.0.0.1:8080/", false},
        {"https://www.messenger.com/t/2", "https://www.messenger.com/", true},
        {"https://www.messenger.com:443/", "https://www.messenger.com/", true},
        {"HTTPS://WWW.Messenger.com/", "https://www.messenger.com/", true},
        {"http://www.messenger.com/", "https://www.messenger.com/", false},
        {"http://www.messenger.com:443/", "https://www.messenger.com/", false},
        {"https://messenger.com/", "https://www.messenger.com/", false},
        {"https://www.messenger.com.example/", "https://www.messenger.com", false},
        {"https://www.messenger.com@evil.test/", "https://www.messenger.com/", false},
        {"about:blank", "https://www.messenger.com/", false},
        {"", "https://www.messenger.com/", false},
        {"https://www.messenger.com/", "", false},
        {"https://www.messenger.com/", "/login", false},
        {"https://www.messenger.com/", "//www.messenger.com/login", false},
        {"about:blank", "about:blank", false},
        {"file:///home/a.html", "file:///home/b.html", false},
    };
    for (const auto& [address, site, same] : cases) EXPECT_EQ(sameOrigin(address, site), same) << address << " on " << site;
}

TEST(UriOrigin, IsWrittenAsAPersonReadsWhereAPageIs) {
    EXPECT_EQ(originOf("http://127.0.0.1:8080/login?next=/account#top"), "http://127.0.0.1:8080");
    // User info and password are left out of the origin, and scheme and host come out in lower
    // case.
    EXPECT_EQ(originOf("HTTPS://User:pw@Bank.Example/login"), "https://bank.example");
    EXPECT_EQ(originOf("http://[::1]:9000/"), "http://[::1]:9000");
    // An address without a host, or a text that does not parse, gives an empty origin.
    EXPECT_EQ(originOf("about:blank"), "");
    EXPECT_EQ(originOf("not an address"), "");
}

}  // namespace uri_test
}  // namespace velka
