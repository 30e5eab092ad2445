/*
 * Runs a watch's stop to its end, if there is one.
 */
#include "running/watch_link.hpp"

namespace velka {

boost::asio::awaitable<void> callStop(std::function<boost::asio::awaitable<void>()> stop) {
    if (stop) co_await stop();
}

}  // namespace velka
