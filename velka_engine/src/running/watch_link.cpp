#include "running/watch_link.hpp"

namespace velka {

boost::asio::awaitable<void> callStop(std::function<boost::asio::awaitable<void>()> stop) {
    if (stop) co_await stop();
}

WatchStarter& watchStarter() {
    static WatchStarter starter;
    return starter;
}

}  // namespace velka
