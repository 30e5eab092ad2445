/*
 * Ties the core's socket to this object's life: opened on construction, closed on destruction.
 */
#include "client/linked_client.hpp"

#include "client/linked_board.hpp"

namespace velka {

LinkedClient::LinkedClient(std::shared_ptr<LinkedBoard> core) : _core(std::move(core)) { _core->open(); }

LinkedClient::~LinkedClient() { _core->closeNow(); }

EndSubscription LinkedClient::subscribe(std::vector<std::string> topics, EventListener listener) {
    return _core->subscribe(std::move(topics), std::move(listener));
}

void LinkedClient::retryNow() { _core->retryNow(); }

boost::asio::awaitable<void> LinkedClient::close() {
    // The local copy keeps the core alive across the wait, even if this client is destroyed
    // meanwhile.
    auto core = _core;
    co_await core->close();
}

}  // namespace velka
