/*
 * Checks the pieces a file fetch is made of, first the plain rules by tables and then the
 * transfers against a loopback server. An address is made absolute and judged against its page,
 * the bytes come from the page itself or from a direct request, and the answer is refused or gets
 * an extension and a place on disk. Fetched carries the result between these pieces. Its size is
 * kept apart from its bytes, because a body over the limit is dropped while its size is still
 * needed for the refusal.
 */
#include "playback/fetch.hpp"
#include "store/board_store.hpp"
#include "playback/player_parts.hpp"
#include "browser_parts.hpp"
#include "store/data_root.hpp"

#include "platform/crypto.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <optional>

#include "loop_runner.hpp"
#include "loopback_server.hpp"
#include "temp_folder.hpp"
#include "reserved_port.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::browser {
namespace fetch_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using velka::testing::LoopbackServer;
using velka::testing::response;

// An address that cannot be resolved gives nullopt, not an exception. Without a page just a
// complete address stands, and a page that is no address itself cannot help a relative one.
TEST(AbsoluteAddress, ResolvesAgainstThePageOrStandsAlone) {
    struct Case {
        std::string address, page;
        std::optional<std::string> expected;
    };
    // The last slash of the page decides: "b.png" replaces "list" in /items/list, while for
    // /items/list/ the folder is list itself and "../c.png" climbs to /items/. A data address
    // passes through unchanged here and is turned down by safeToFetch.
    const Case cases[] = {
        {"/img/a.jpg", "https://shop.example/list?page=2", "https://shop.example/img/a.jpg"},
        {"b.png", "https://shop.example/items/list", "https://shop.example/items/b.png"},
        {"../c.png?x=1", "https://shop.example/items/list/", "https://shop.example/items/c.png?x=1"},
        {"//cdn.example/d.webp", "https://shop.example/", "https://cdn.example/d.webp"},
        {"https://other.example/e.gif", "https://shop.example/", "https://other.example/e.gif"},
        {"https://alone.example/f.jpg", "", "https://alone.example/f.jpg"},
        {"/relative/without/page.jpg", "", std::nullopt},
        {"data:image/png;base64,AAAA", "", "data:image/png;base64,AAAA"},
        {"has space.jpg", "https://shop.example/", std::nullopt},
        {"a.jpg", "not a page", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(absoluteAddress(c.address, c.page), c.expected) << c.address << " on " << c.page;
}

TEST(SafeToFetch, HttpsAlwaysHttpOnlyFromItsOwnOrigin) {
    struct Case {
        std::string address, page;
        bool expected;
    };
    // An origin is scheme, host and port together. Port 80 equals no port for http, so that case
    // passes and 8080 does not. An http address on an https page differs in scheme and is refused
    // even for the same host, and a file address is refused even from a file page.
    const Case cases[] = {
        {"https://cdn.example/a.jpg", "", true},
        {"https://cdn.example/a.jpg", "http://shop.example/", true},
        {"http://shop.example/a.jpg", "http://shop.example/list", true},
        {"http://shop.example:80/a.jpg", "http://shop.example/list", true},
        {"http://shop.example:8080/a.jpg", "http://shop.example/list", false},
        {"http://cdn.example/a.jpg", "http://shop.example/list", false},
        {"http://shop.example/a.jpg", "https://shop.example/list", false},
        {"http://shop.example/a.jpg", "", false},
        {"data:image/png;base64,AAAA", "https://shop.example/", false},
        {"ftp://shop.example/a.jpg", "https://shop.example/", false},
        {"file:///etc/passwd", "file:///etc/", false},
        {"not an address", "https://shop.example/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(safeToFetch(c.address, c.page), c.expected) << c.address << " on " << c.page;
}

TEST(FileTypes, OnlyKnownPicturesAndVideosHaveAnExtension) {
    // The lookup is exact, so "IMAGE/JPEG" finds nothing. contentTypeOf lowers the case first, and
    // a type that skips it would be refused.
    const std::map<std::string, std::optional<std::string>> table = {
        {"image/jpeg", ".jpg"}, {"image/png", ".png"},   {"image/webp", ".webp"}, {"image/gif", ".gif"},
        {"image/avif", ".avif"}, {"video/mp4", ".mp4"}, {"video/webm", ".webm"}, {"text/html", std::nullopt},
        {"image/svg+xml", std::nullopt}, {"", std::nullopt}, {"IMAGE/JPEG", std::nullopt},
    };
    for (const auto& [type, extension] : table) EXPECT_EQ(extensionFor(type), extension) << type;
}

TEST(FileTypes, ContentTypeIsTheFirstHeaderWithoutParameters) {
    // Spaces around the type, its case and everything from the semicolon on are removed, so "
    // Image/JPEG ; charset=x" matches the table of extensions.
    EXPECT_EQ(contentTypeOf({{"Content-Type", " Image/JPEG ; charset=x"}}), "image/jpeg");
    EXPECT_EQ(contentTypeOf({{"content-length", "3"}}), "");
    EXPECT_EQ(contentTypeOfValue("text/html;charset=utf-8"), "text/html");
}

TEST(ShortAddress, KeepsSixtyCharactersElseFiftySevenAndAnEllipsis) {
    const std::string sixty(60, 'a');
    EXPECT_EQ(shortAddress(sixty), sixty);
    EXPECT_EQ(shortAddress(sixty + "b"), std::string(57, 'a') + "…");
    // Characters, not bytes: a cut never splits one.
    std::string accented;
    // In UTF-8 this letter takes two bytes, so the text is 61 characters but 122 bytes. A cut
    // after 57 bytes would split the 29th letter, and a limit counted in bytes would already
    // shorten 31 of them.
    for (int i = 0; i < 61; ++i) accented += "é";
    std::string expected;
    for (int i = 0; i < 57; ++i) expected += "é";
    EXPECT_EQ(shortAddress(accented), expected + "…");
}

TEST(Refusal, NamesTheStatusTheTypeOrTheSize) {
    const std::string address = "https://shop.example/a.jpg";
    // The status is looked at first: a 404 with a picture type is named by its number.
    EXPECT_EQ(refusalOf(address, {404, "image/jpeg", "x", 1}), address + " — 404");
    EXPECT_EQ(refusalOf(address, {302, "", "", 0}), address + " — 302");
    EXPECT_EQ(refusalOf(address, {200, "text/html", "<p>", 3}), address + " — came back as text/html");
    EXPECT_EQ(refusalOf(address, {200, "", "x", 1}), address + " — came back as nothing");
    // Sizes are written in millions of bytes, rounded to the nearest: 26,214,401 gives 26MB and
    // 27,600,000 gives 28MB. The bytes are empty here, so the refusal rests on size alone.
    EXPECT_EQ(refusalOf(address, {200, "image/jpeg", "", 26'214'401}), address + " — 26MB");
    EXPECT_EQ(refusalOf(address, {200, "image/jpeg", "", 27'600'000}), address + " — 28MB");
    // The limit itself is still accepted; the refusal starts one byte above it.
    EXPECT_EQ(refusalOf(address, {200, "image/jpeg", "x", kMaxFetchedBytes}), std::nullopt);
}

TEST(FilePath, NumberedInTheRunFolderUnlessSaveToPlacesIt) {
    velka::testing::TempFolder folder;
    // Links in the temp folder's path are resolved first, and the same text goes into the board
    // and into the expected paths.
    const std::string data = std::filesystem::weakly_canonical(folder.path()).string();
    // The board of the data folder, as the player hands it to each of its runs.
    velka::testing::BoardParts parts{data};
    const BrowserBoard board = velka::testing::browserBoardOf(parts);
    RunState state;
    // The state holds just a pointer, so the board is declared before it and lives longer.
    state.board = &board;
    state.recording.id = "shops";
    state.startedAt = "2026-12-15T08:00:00.000Z";
    state.runDir = "/runs/r1";
    // Count and list agree at three files, so the next numbered file is 3 + 1, written as 004.
    state.runFileCount = 3;
    state.screenshots = {"001-s1-1.png", "002-s2-1.png", "003-s2-2.png"};
    Step step;
    step.id = "s7";

    // The second file of step s7, written as the fourth file of the run.
    EXPECT_EQ(filePath(step, state, 2, ".jpg"), "/runs/r1/004-s7-2.jpg");
    EXPECT_EQ(state.runFileCount, 4);
    // The list gets the bare file name, without the run's folder.
    EXPECT_EQ(state.screenshots.back(), "004-s7-2.jpg");

    // A pattern whose last part has no extension gets the type's; one that has one keeps it.
    step.saveTo = ValueSource{"photos/item-{n}", std::nullopt, std::nullopt};
    // {n} is the number of the file within the step, padded to three digits: 1 becomes 001.
    EXPECT_EQ(filePath(step, state, 1, ".webp"), data + "/photos/item-001.webp");
    step.saveTo = ValueSource{"photos/x.png", std::nullopt, std::nullopt};
    EXPECT_EQ(filePath(step, state, 3, ".jpg"), data + "/photos/x.png");
    // Files placed by a pattern use no number of the run, so the count is still 4 after two of
    // them.
    EXPECT_EQ(state.runFileCount, 4);

    // A pattern that cannot be filled from the run's values fails with the value's sentence.
    step.saveTo = ValueSource{"photos/{{city}}", std::nullopt, std::nullopt};
    std::string said;
    try {
        filePath(step, state, 1, ".jpg");
    } catch (const std::exception& failure) {
        said = failure.what();
    }
    // If nothing was thrown, said stays empty and this comparison fails.
    EXPECT_EQ(said, "nothing was given for {{city}}");

    // A dry run ignores the pattern and numbers the file in the run's folder.
    state.options.dryRun = true;
    step.id = "s8";
    step.saveTo = ValueSource{"photos/item-{n}", std::nullopt, std::nullopt};
    EXPECT_EQ(filePath(step, state, 1, ".mp4"), "/runs/r1/005-s8-1.mp4");
    // Three names at the start, then 004 and 005. The two placed files and the failed one added
    // none.
    EXPECT_EQ(state.screenshots.size(), 5u);
}

TEST(PageAnswer, DecodesTheBodyAndTheType) {
    // The escape ends at P, which is no hex digit, so the body is four bytes and the first is not
    // valid text by itself.
    auto fetched = fetchedFromPageAnswer(Json{{"status", 200}, {"type", "Image/PNG; q=1"}, {"body", crypto::base64Encode("\x89PNG")}});
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->type, "image/png");
    EXPECT_EQ(fetched->bytes, "\x89PNG");
    EXPECT_EQ(fetched->size, 4u);
    // No answer, an answer without fields and a body that cannot be decoded give nothing rather
    // than an exception, so a caller can try another way.
    EXPECT_FALSE(fetchedFromPageAnswer(Json()));
    EXPECT_FALSE(fetchedFromPageAnswer(Json::object()));
    EXPECT_FALSE(fetchedFromPageAnswer(Json{{"status", 200}, {"body", "not base64!"}}));
    // A body is enough to make a result; a missing status reads as 0.
    EXPECT_EQ(fetchedFromPageAnswer(Json{{"body", ""}})->status, 0);
    // The address is written into the script as a quoted text. Its own quote has to be escaped, or
    // it would end the text early and the rest would run as script.
    EXPECT_NE(pageFetchScript("https://a.example/\"x").find(R"("https://a.example/\"x")"), std::string::npos);
}

// The server is built on io, so io has to be declared before it.
class DirectFetch : public ::testing::Test {
protected:
    asio::io_context io;
    LoopbackServer server{io};
    Fetched fetch(const std::string& path, DirectHeaders headers = {}) {
        return velka::testing::runOnLoop(io, fetchDirect(server.origin() + path, headers));
    }
};

TEST_F(DirectFetch, SendsThePagesCookieAndUserAgent) {
    server.answer("/a.jpg", response(200, "Content-Type: image/jpeg; x=y\r\n", "JPEGBYTES"));
    const Fetched fetched = fetch("/a.jpg", {"sid=42; lang=en", "TestAgent/1.0"});
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.type, "image/jpeg");
    EXPECT_EQ(fetched.bytes, "JPEGBYTES");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("GET /a.jpg HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(server.requests()[0].find("Cookie: sid=42; lang=en\r\n"), std::string::npos);
    EXPECT_NE(server.requests()[0].find("User-Agent: TestAgent/1.0\r\n"), std::string::npos);

    // Without cookies or an agent neither header is sent.
    fetch("/a.jpg");
    EXPECT_EQ(server.requests()[1].find("Cookie:"), std::string::npos);
    EXPECT_EQ(server.requests()[1].find("User-Agent:"), std::string::npos);
}

TEST_F(DirectFetch, DoesNotFollowARedirect) {
    server.answer("/moved.jpg", response(302, "Location: " + server.origin() + "/elsewhere.jpg\r\n", ""));
    server.answer("/elsewhere.jpg", response(200, "Content-Type: image/jpeg\r\n", "X"));
    // The cookie belongs to the first address. One request in the list shows that the Location was
    // not asked for, so the cookie went nowhere else, and the 302 comes back as an ordinary answer
    // for refusalOf to name.
    const Fetched fetched = fetch("/moved.jpg", {"sid=secret", ""});
    EXPECT_EQ(fetched.status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(refusalOf(server.origin() + "/moved.jpg", fetched), server.origin() + "/moved.jpg — 302");
}

TEST_F(DirectFetch, KeepsExactlyTheLimitAndRefusesOneByteMore) {
    const std::string limit(kMaxFetchedBytes, 'z');
    server.answer("/limit.mp4", response(200, "Content-Type: video/mp4\r\n", limit));
    server.answer("/over.mp4", response(200, "Content-Type: video/mp4\r\n", limit + "z"));
    const Fetched kept = fetch("/limit.mp4");
    EXPECT_EQ(kept.bytes.size(), kMaxFetchedBytes);
    EXPECT_EQ(refusalOf("u", kept), std::nullopt);
    // Over the limit the fetch does not throw: it returns the size without the bytes, which is
    // what refusalOf needs to write 26MB.
    const Fetched over = fetch("/over.mp4");
    EXPECT_EQ(over.size, kMaxFetchedBytes + 1);
    EXPECT_TRUE(over.bytes.empty());
    EXPECT_EQ(refusalOf("u", over), "u — 26MB");
}

TEST_F(DirectFetch, StopsReadingABodyWithoutLengthPastTheLimit) {
    // No Content-Length: the body runs to the end of the connection.
    server.answer("/endless.webm", "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nConnection: close\r\n\r\n" +
                                       std::string(kMaxFetchedBytes + 100'000, 'w'));
    server.answer("/small.webm", "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nConnection: close\r\n\r\nWEBM");
    // The size is compared with "greater than" because without a stated length it depends on how
    // much had been read when the fetch stopped.
    const Fetched over = fetch("/endless.webm");
    EXPECT_GT(over.size, kMaxFetchedBytes);
    EXPECT_TRUE(over.bytes.empty());
    // For a short body of this kind the closed connection is the normal end, not an error.
    EXPECT_EQ(fetch("/small.webm").bytes, "WEBM");
}

TEST_F(DirectFetch, AnUnreachableAddressFailsWithASentence) {
    const auto port = velka::testing::reservedPort();
    try {
        velka::testing::runOnLoop(io, fetchDirect("http://127.0.0.1:" + std::to_string(port) + "/a.jpg", {}));
        // FAIL returns from the test function instead of throwing, so the catch below does not
        // swallow it.
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("connecting to 127.0.0.1 failed"), std::string::npos) << e.what();
    }
    // An address with no host to connect to fails with the same exception type as a failed
    // connection.
    EXPECT_THROW(velka::testing::runOnLoop(io, fetchDirect("data:image/png;base64,AA", {})), std::runtime_error);
}

TEST_F(DirectFetch, ThePageIsAskedFirstAndTheDirectFetchCarriesItsHeaders) {
    server.answer("/p.png", response(200, "Content-Type: image/png\r\n", "DIRECT"));
    const std::string address = server.origin() + "/p.png";
    std::vector<std::string> asked;
    // The first callback fetches inside the page, the second gives the cookies and agent for a
    // direct fetch. A coroutine lambda reaches its captures through the lambda object, so these
    // objects must live until runOnLoop returns, which they do as locals.
    PageSide answering{
        [&](std::string a) -> asio::awaitable<std::optional<Fetched>> {
            asked.push_back(a);
            co_return Fetched{200, "image/png", "INPAGE", 6};
        },
        [&](std::string) -> asio::awaitable<DirectHeaders> { co_return DirectHeaders{"c=1", "Agent"}; },
    };
    EXPECT_EQ(velka::testing::runOnLoop(io, fetchBytes(answering, address)).bytes, "INPAGE");
    EXPECT_EQ(asked, std::vector<std::string>{address});
    // When the page answers, the network is not touched, and the body "INPAGE" shows which way was
    // taken.
    EXPECT_TRUE(server.requests().empty());

    // A page that fails, answers nothing, or cannot give its cookies falls back to the direct fetch.
    PageSide failing{
        [&](std::string) -> asio::awaitable<std::optional<Fetched>> { throw std::runtime_error("page gone"); },
        [&](std::string) -> asio::awaitable<DirectHeaders> { co_return DirectHeaders{"c=1", "Agent"}; },
    };
    // The throwing lambdas contain no co_return, so they are not coroutines and throw at the call,
    // before there is anything to await. fetchBytes therefore has to guard the call as well as the
    // wait.
    EXPECT_EQ(velka::testing::runOnLoop(io, fetchBytes(failing, address)).bytes, "DIRECT");
    EXPECT_NE(server.requests().back().find("Cookie: c=1\r\n"), std::string::npos);
    PageSide silent{
        [&](std::string) -> asio::awaitable<std::optional<Fetched>> { co_return std::nullopt; },
        [&](std::string) -> asio::awaitable<DirectHeaders> { throw std::runtime_error("no cookies"); },
    };
    EXPECT_EQ(velka::testing::runOnLoop(io, fetchBytes(silent, address)).bytes, "DIRECT");
    // Missing cookies do not stop the fetch; the request goes out without the header.
    EXPECT_EQ(server.requests().back().find("Cookie:"), std::string::npos);
    // One direct request for the failing page and one for the silent page.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace fetch_test
}  // namespace velka::browser
