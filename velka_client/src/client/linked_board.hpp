#pragma once
// What both board clients do with their socket: open it at once and again, after a growing
// wait, whenever it fails or drops, until the client is closed; keep the listeners and the
// last event number, and subscribe them all again after each welcome; send pings while
// welcomed where the board wants them; close. A board supplies only how its socket opens, what
// its hello says, and what it does with the frames only it knows.
//
// Everything runs on the client's event loop; nothing is locked.

#include "client/board_client.hpp"
#include "client/link_timings.hpp"
#include "protocol/protocol.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka {

class WsLink;

struct LinkSettings {
    // Starts the lines the client warns with ("[board client] ").
    std::string tag;
    RemoteTimings timings;
    // A "ping" goes out this often once the board welcomed the socket; none: never.
    std::optional<std::chrono::milliseconds> pingEvery;
    // Called on every change of the link.
    std::function<void(ConnectionState)> onState;
    // Called with the board's text when it turns this machine away.
    std::function<void(std::string)> onRefused;
};

class LinkedBoard : public std::enable_shared_from_this<LinkedBoard> {
public:
    LinkedBoard(boost::asio::any_io_executor executor, LinkSettings settings);
    LinkedBoard(const LinkedBoard&) = delete;
    LinkedBoard& operator=(const LinkedBoard&) = delete;
    virtual ~LinkedBoard() = default;

    // One opening attempt: reports `connecting`, then the board opens its socket.
    void open();
    EndSubscription subscribe(std::vector<std::string> topics, EventListener listener);
    // Opens at once when a reconnect wait is pending; otherwise nothing.
    void retryNow();
    // Closes for good: no reopening, the socket's closing handshake awaited.
    boost::asio::awaitable<void> close();
    // The same without waiting for the socket (the owner's destructor).
    void closeNow();

    bool closed() const { return _closed; }
    bool welcomed() const { return _welcomed; }
    // A current socket that the board welcomed.
    bool linked() const { return _current && _welcomed; }
    const boost::asio::any_io_executor& executor() const { return _executor; }

    void report(ConnectionState state);
    void refuse(const std::string& text);
    // Sent over the current socket; nothing is sent while there is none.
    void send(const Frame& frame);
    // Logs a coroutine's failure under the client's tag.
    void warnFailure(std::exception_ptr failure) const;

protected:
    // Opens the board's socket: ends in `attach`, or in `dropLink` when there is none to open.
    virtual void openSocket() = 0;
    // A welcome, after the listeners were subscribed again and before `connected` is reported.
    virtual void onWelcome() {}
    // Every frame other than a welcome or an event.
    virtual void onFrame(const Frame& frame) = 0;
    // The socket is gone; called before `lost` is reported.
    virtual void onDropped() {}
    // The client closed, its socket closed too.
    virtual void onClosed() {}

    // Makes the socket current, opens it, says the hello and reads it until it ends.
    void attach(std::shared_ptr<WsLink> link, HelloFrame hello);
    // The socket is gone: the next opening is scheduled after the growing wait.
    void dropLink();

private:
    struct Listener {
        std::uint64_t id = 0;
        std::vector<std::string> topics;  // each once, in the order given
        EventListener handler;
    };

    static boost::asio::awaitable<void> run(std::shared_ptr<LinkedBoard> self, std::shared_ptr<WsLink> link,
                                            HelloFrame hello);
    static boost::asio::awaitable<void> retryLater(std::shared_ptr<LinkedBoard> self, std::uint64_t generation);
    static boost::asio::awaitable<void> pings(std::shared_ptr<LinkedBoard> self, std::uint64_t generation);
    void onMessage(const std::string& text);
    void onEvent(const EvFrame& event);
    void resubscribe();
    void lost(const std::shared_ptr<WsLink>& link);
    void startPings();
    void stopPings();
    void shutDown();

    boost::asio::any_io_executor _executor;
    LinkSettings _settings;
    std::shared_ptr<WsLink> _current;
    bool _welcomed = false;
    bool _closed = false;
    boost::asio::steady_timer _retryTimer;
    bool _retryPending = false;
    std::uint64_t _retryGeneration = 0;
    boost::asio::steady_timer _pingTimer;
    std::uint64_t _pingGeneration = 0;
    std::int64_t _attempt = 0;
    std::vector<Listener> _listeners;
    std::uint64_t _nextListener = 1;
    std::int64_t _lastSeq = 0;
};

}  // namespace velka
