#include "running/watch_link.hpp"

#include "platform/engine_state.hpp"

namespace velka {

boost::asio::awaitable<void> callStop(std::function<boost::asio::awaitable<void>()> stop) {
    if (stop) co_await stop();
}

namespace {
struct LentBrowserSlot {
    BrowserHooks value;
};

// The host lends its browser from inside the engine it prepares, before any part of that
// engine exists to be given it: the engine is all that carries the hooks to its start.
BrowserHooks& lent() {
    return EngineState::current().slot<LentBrowserSlot>().value;
}
}  // namespace

void lendBrowser(BrowserHooks hooks) { lent() = std::move(hooks); }

const BrowserHooks& lentBrowser() { return lent(); }

const WatchStarter& watchStarter() { return lent().startWatch; }

}  // namespace velka
