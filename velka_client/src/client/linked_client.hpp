#pragma once
// A board client built on the socket core both clients share (`LinkedBoard`): subscribing,
// reconnecting at once and closing are the core's; each client adds how it makes requests.

#include "client/board_client.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velka {

class LinkedBoard;

class LinkedClient : public BoardClient {
public:
    LinkedClient(const LinkedClient&) = delete;
    LinkedClient& operator=(const LinkedClient&) = delete;
    // Closes without waiting, when `close` was not awaited.
    ~LinkedClient() override;

    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener) override;
    void retryNow() override;
    boost::asio::awaitable<void> close() override;

protected:
    // Starts opening the core's socket at once and returns without waiting for it.
    explicit LinkedClient(std::shared_ptr<LinkedBoard> core);

    std::shared_ptr<LinkedBoard> _core;
};

}  // namespace velka
