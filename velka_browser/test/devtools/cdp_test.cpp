/*
 * Drives the DevTools client against a fake browser process started for the test and checks
 * values, page state and the exact sentences of failures. Each test that connects owns an
 * io_context; a coroutine connects, sends or evaluates on it and hands back one Json for the test
 * to compare. Expected failures travel as DevToolsError, which failureOf turns into text, while
 * crashWhileWaiting catches its own because it has to look at the connection afterwards. Checks
 * inside the coroutines are EXPECT, since ASSERT contains a plain return, which a coroutine may
 * not have.
 */
#include "devtools/cdp.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "fake_browser.hpp"
#include "loop_runner.hpp"
#include "reserved_port.hpp"

namespace velka::devtools {
namespace cdp_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The work's own answer is dropped. Work that succeeds gives "(no failure)", so a comparison with
// an expected sentence then fails readably instead of passing. Exceptions of other types are not
// caught here and reach the test.
std::string failureOf(asio::io_context& io, asio::awaitable<Json> work) {
    try {
        testing::runOnLoop(io, std::move(work));
    } catch (const DevToolsError& failure) {
        return failure.what();
    }
    return "(no failure)";
}

// The address is taken by value so that the coroutine's frame holds its own copy across each
// suspension; a reference to the temporary from fake.address() could dangle.
asio::awaitable<Json> evaluateOnFirstPage(std::string address) {
    auto browser = co_await Browser::connect(address);
    auto pages = co_await browser->pages();
    EXPECT_EQ(pages.size(), 1u);
    // The same page is the same object while it is in use.
    const auto again = co_await browser->pages();
    EXPECT_EQ(again.front(), pages.front());
    const std::string shown = co_await pages.front()->url();
    EXPECT_EQ(shown, "about:blank");
    Json answer = co_await pages.front()->evaluate("1+1");
    // A script expression made from a call keeps its arguments' JSON.
    const Json arguments = Json::array({"x\"", 2});
    const Json echoed = co_await pages.front()->call("function (a, b) { return a + b; }", arguments);
    // The fake gives this expression back as its value, so the comparison shows the text the
    // client built: the function in parentheses, then the array's elements without their brackets,
    // with the quote in x" still escaped.
    EXPECT_EQ(echoed, Json(R"((function (a, b) { return a + b; })("x\"",2))"));
    co_await browser->disconnect();
    EXPECT_FALSE(browser->connected());
    co_return answer;
}

TEST(DevToolsClient, TheStandardCommandLimitComesFromTheEnvironmentWhenItIsAWholePositiveNumber) {
    // Unset, zero, negative, fractional and worded values fall back to kCommandLimit without an
    // error; "120000" is the one row that changes the limit, and it is read as milliseconds.
    const std::vector<std::pair<std::optional<std::string>, std::chrono::milliseconds>> cases{
        {std::nullopt, kCommandLimit}, {"120000", std::chrono::milliseconds(120000)}, {"0", kCommandLimit},
        {"-5", kCommandLimit},         {"2.5", kCommandLimit},                       {"soon", kCommandLimit},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(commandLimitFrom(value), expected) << value.value_or("(unset)");
}

asio::awaitable<Json> sendWithItsStandard(std::string address, std::chrono::milliseconds standard) {
    auto browser = co_await Browser::connect(address, standard);
    EXPECT_EQ(browser->commandLimit(), standard);
    // No limit is passed here, so the wait can end only by the standard given to connect.
    co_return co_await browser->send("Fake.silent");
}

TEST(DevToolsClient, ACommandThatNamesNoLimitHasTheStandardItsConnectionWasMadeWith) {
    testing::FakeBrowser fake;
    asio::io_context io;
    // The standard also bounds the opening of the connection: long enough for it to open on a
    // busy machine, so only the silent command meets it.
    EXPECT_EQ(failureOf(io, sendWithItsStandard(fake.address(), 5000ms)), "Chrome did not answer Fake.silent within 5 seconds.");
}

TEST(DevToolsClient, FindsTheBrowserSocketAndSpeaksToAPageOnItsOwnSession) {
    testing::FakeBrowser fake;
    asio::io_context io;
    EXPECT_EQ(testing::runOnLoop(io, evaluateOnFirstPage(fake.address())), Json(2));
}

// The limit bounds this one command; the connection itself is opened with the default standard.
asio::awaitable<Json> sendOnce(std::string address, std::string method, Json params, std::chrono::milliseconds limit) {
    auto browser = co_await Browser::connect(address);
    co_return co_await browser->send(method, params, limit);
}

TEST(DevToolsClient, FailuresAreSentencesNamingTheCommand) {
    testing::FakeBrowser fake;
    asio::io_context io;
    // 300 ms is written as 0.3 seconds, while 5000 ms in the test above is written as 5, without a
    // decimal part.
    EXPECT_EQ(failureOf(io, sendOnce(fake.address(), "Fake.silent", Json::object(), 300ms)),
              "Chrome did not answer Fake.silent within 0.3 seconds.");
    EXPECT_EQ(failureOf(io, sendOnce(fake.address(), "Nothing.here", Json::object(), 120s)),
              "Chrome could not Nothing.here: 'Nothing.here' wasn't found.");
    // An answer nested too deeply to read still ends its command at once.
    EXPECT_EQ(failureOf(io, sendOnce(fake.address(), "Fake.deep", Json::object(), 120s)),
              "Chrome could not Fake.deep: Chrome's answer could not be read.");
}

TEST(DevToolsClient, AnUnreachableAddressIsASentence) {
    // A port nothing listens on.
    asio::io_context io;
    const auto port = testing::reservedPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    const std::string failure = failureOf(io, sendOnce(address, "Browser.getVersion", Json::object(), 5s));
    // rfind with position 0 matches only at the beginning. What follows the colon is the system's
    // own reason, which differs between machines, so it is printed on a mismatch and not compared.
    EXPECT_EQ(failure.rfind("could not reach Chrome at " + address + ": ", 0), 0u) << failure;
    EXPECT_EQ(failureOf(io, sendOnce("ws://127.0.0.1:1", "Browser.getVersion", Json::object(), 5s)),
              "\"ws://127.0.0.1:1\" is not an http:// address of a Chrome debugging port.");
}

// closeHeard points at a local of the test, which stays alive because the test waits in runOnLoop
// until this coroutine ends.
asio::awaitable<Json> crashWhileWaiting(std::string address, bool* closeHeard) {
    auto browser = co_await Browser::connect(address);
    browser->onClose([closeHeard] { *closeHeard = true; });
    // The page is fetched before the crash, so there is an object whose closed() can be checked
    // afterwards.
    auto pages = co_await browser->pages();
    // Stays empty if the send does not throw, which makes the comparison below fail.
    std::string failure;
    try {
        // A limit no test reaches: were the closing not noticed, the failure would name the limit.
        co_await browser->send("Fake.crash", Json::object(), 240s);
    } catch (const DevToolsError& error) {
        failure = error.what();
    }
    // Noticed when the socket closed, not when the limit passed.
    EXPECT_EQ(failure, "Chrome could not Fake.crash: the connection to Chrome was closed.");
    EXPECT_FALSE(browser->connected());
    EXPECT_TRUE(pages.front()->closed());
    // A command tried after the closing is refused with "could not be asked", unlike the one
    // above, which was already waiting and "could not" finish.
    try {
        co_await browser->send("Target.getTargets");
        ADD_FAILURE() << "a closed connection sent a command";
    } catch (const DevToolsError& error) {
        EXPECT_STREQ(error.what(), "Chrome could not be asked Target.getTargets: the connection to Chrome was closed.");
    }
    co_return Json();
}

TEST(DevToolsClient, AClosedSocketFailsWaitingCommandsAtOnce) {
    testing::FakeBrowser fake;
    asio::io_context io;
    bool closeHeard = false;
    testing::runOnLoop(io, crashWhileWaiting(fake.address(), &closeHeard));
    EXPECT_TRUE(closeHeard);
}

asio::awaitable<Json> bigAnswer(std::string address, std::size_t size) {
    auto browser = co_await Browser::connect(address);
    const Json params{{"size", size}};
    // Many times what a busy machine takes to make, send and read 33 MiB.
    Json answer = co_await browser->send("Fake.big", params, 240s);
    // Only the length goes back, so a mismatch prints two numbers and not 33 MiB of text.
    co_return Json(textOr(answer, "data").size());
}

TEST(DevToolsClient, AFileOf25MiBInBase64ArrivesWhole) {
    testing::FakeBrowser fake;
    asio::io_context io;
    // Base64 turns three bytes into four characters. 25 MiB is 26214400 bytes: 8738133 whole
    // groups give 34952532 characters, and the one byte left over takes a padded group of 4, so
    // 34952536.
    const std::size_t base64 = (std::size_t{25} << 20) / 3 * 4 + 4;
    EXPECT_EQ(testing::runOnLoop(io, bigAnswer(fake.address(), base64)), Json(base64));
}

}  // namespace cdp_test
}  // namespace velka::devtools
