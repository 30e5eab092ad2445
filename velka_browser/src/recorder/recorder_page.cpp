#include "recorder/recorder_page.hpp"

#include "recorder/recorder_scripts.hpp"

#include <string>
#include <utility>

namespace velka::browser {

namespace asio = boost::asio;

asio::awaitable<void> installRecorderScript(devtools::PagePtr page) {
    co_await exposeRecorderBinding(page);
    co_await addRecorderScript(page);
    co_await runRecorderScript(page);
}

asio::awaitable<void> exposeRecorderBinding(devtools::PagePtr page) {
    // The parameters are built before the awaited calls: g++ 12 cannot keep a braced list of
    // literals inside a coroutine's awaited expression.
    const Json binding{{"name", kRecordedBinding}};
    co_await page->send("Runtime.enable");
    co_await page->send("Runtime.addBinding", binding);
}

asio::awaitable<void> addRecorderScript(devtools::PagePtr page) {
    const Json script{{"source", recorderPageScript()}};
    // Chrome adds a script to new documents only while the page's events are on.
    co_await page->send("Page.enable");
    co_await page->send("Page.addScriptToEvaluateOnNewDocument", script);
}

asio::awaitable<void> runRecorderScript(devtools::PagePtr page) { co_await page->evaluate(recorderPageScript() + "; true"); }

asio::awaitable<std::uint64_t> listenForRawEvents(devtools::PagePtr page, std::function<void(RawEvent)> heard) {
    const std::string session = co_await page->session();
    co_return page->browser()->listen(
        [session, heard = std::move(heard)](const std::string& method, const Json& params, const std::string& sessionId) {
            if (method != "Runtime.bindingCalled" || sessionId != session || textOr(params, "name") != kRecordedBinding) return;
            if (auto event = readRawEvent(textOr(params, "payload"))) heard(std::move(*event));
        });
}

}  // namespace velka::browser
