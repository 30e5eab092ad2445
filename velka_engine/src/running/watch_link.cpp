#include "running/watch_link.hpp"

#include "platform/engine_state.hpp"

namespace velka {

boost::asio::awaitable<void> callStop(std::function<boost::asio::awaitable<void>()> stop) {
    if (stop) co_await stop();
}

namespace {
struct WatchStarterSlot {
    WatchStarter value;
};
}  // namespace

WatchStarter& watchStarter() {
    return EngineState::current().slot<WatchStarterSlot>().value;
}

}  // namespace velka
