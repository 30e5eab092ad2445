#pragma once
// The door each of the engine's ports keeps for connections that have not proved themselves
// yet (the board's hello, the recordings bridge's token): each has a deadline, and at most 64
// wait at once, a newer one closing the oldest. Strangers that connect and say nothing cannot
// use up the descriptors the person's own clients need.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velka {

// How long a connection has to prove itself unless the setting says otherwise.
inline constexpr std::chrono::milliseconds kHelloLimit{10'000};
// Connections kept waiting at once; a further one closes the oldest.
inline constexpr std::size_t kMostWaiting = 64;

// The deadline the setting "VELKA_HELLO_LIMIT_MS" gives (whole milliseconds above 0) for
// every port; none leaves `kHelloLimit`.
std::optional<std::chrono::milliseconds> helloLimitSetting();

class WaitingRoom : public std::enable_shared_from_this<WaitingRoom> {
public:
    // A connection's place; 0 is never given, so it can stand for "not waiting".
    using Number = std::uint64_t;

    static std::shared_ptr<WaitingRoom> make(boost::asio::any_io_executor executor, std::chrono::milliseconds limit,
                                             std::size_t most = kMostWaiting);
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;
    // Forgets the connections still waiting without ending them: their owner closes them.
    ~WaitingRoom();

    // Counts a new connection; `close` ends it when its deadline passes or newer ones need its
    // place (the oldest beyond the cap are closed at once, inside this call).
    Number enter(std::function<void()> close);
    // How a waiting connection is ended from now on (its owner handed it to another object).
    void handTo(Number number, std::function<void()> close);
    // The connection is no longer waiting: let in, or gone. Unknown numbers are ignored.
    void leave(Number number);
    bool waiting(Number number) const;
    std::size_t size() const;
    // Forgets every waiting connection and its deadline, ending none (the owner is closing).
    void clear();

    struct Guest;
    struct Token {};
    WaitingRoom(Token, boost::asio::any_io_executor executor, std::chrono::milliseconds limit, std::size_t most);

private:
    void drop(Number number);

    boost::asio::any_io_executor _executor;
    std::chrono::milliseconds _limit;
    std::size_t _most;
    Number _last = 0;
    // Oldest first.
    std::map<Number, std::unique_ptr<Guest>> _guests;
};

}  // namespace velka
