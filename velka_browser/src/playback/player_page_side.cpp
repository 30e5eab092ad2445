// What fetching a file needs of the run's page: the page's own fetch, with its sign-in, and
// the cookies and user agent a direct fetch carries instead.

#include "base/text.hpp"
#include "playback/fetch.hpp"
#include "playback/player_parts.hpp"

namespace velka::browser {

namespace asio = boost::asio;
using devtools::PagePtr;

namespace {

// A fetch that throws or outlasts `kFetchSeconds` gives none instead of an error, so the caller
// can tell it from an answer the page did give.
asio::awaitable<std::optional<Fetched>> fetchInPage(PagePtr page, std::string address) {
    try {
        const Json answer = co_await page->evaluate(pageFetchScript(address), std::chrono::seconds(kFetchSeconds));
        co_return fetchedFromPageAnswer(answer);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Cookies and user agent are asked for in separate tries, so losing one still leaves the other;
// whatever fails keeps its default.
asio::awaitable<DirectHeaders> headersFor(PagePtr page, std::string address) {
    DirectHeaders headers;
    try {
        const Json params{{"urls", Json::array({address})}};
        // The browser is asked, not the page's script, because `document.cookie` leaves out
        // HttpOnly cookies. The result reads like "a=1; b=2".
        const Json answer = co_await page->send("Network.getCookies", params);
        std::vector<std::string> pairs;
        for (const auto& cookie : listOr(answer, "cookies")) pairs.push_back(textOr(cookie, "name") + "=" + textOr(cookie, "value"));
        headers.cookie = joinText(pairs, "; ");
    } catch (const std::exception&) {
    }
    try {
        const Json agent = co_await page->evaluate("navigator.userAgent");
        if (agent.is_string()) headers.userAgent = agent.get<std::string>();
    } catch (const std::exception&) {
    }
    co_return headers;
}

}  // namespace

// Each function holds its own copy of the page pointer and hands it by value to the coroutine,
// which therefore does not depend on the lambda still existing.
PageSide pageSideOf(PagePtr page) {
    PageSide side;
    side.fetchInPage = [page](std::string address) { return fetchInPage(page, std::move(address)); };
    side.headersFor = [page](std::string address) { return headersFor(page, std::move(address)); };
    return side;
}

}  // namespace velka::browser
