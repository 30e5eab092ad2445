/*
 * Holds a numbered set of waiting connections, each with a timer and a callback that ends it.
 * `enter` adds one and `leave` or `clear` forgets without calling back, while an expired deadline
 * or a full room goes through `drop`, which forgets and then calls back. There is no lock, so
 * calls and timer handlers must not overlap.
 */
#include "server/waiting_room.hpp"

#include "base/numbers.hpp"
#include "platform/platform.hpp"

#include <boost/asio/steady_timer.hpp>

namespace velka {

namespace asio = boost::asio;

std::optional<std::chrono::milliseconds> helloLimitSetting() {
    const auto text = platform::env("VELKA_HELLO_LIMIT_MS");
    const auto limit = text ? wholeFromText(*text) : std::nullopt;
    // Unset, unreadable, zero and negative values all count as no setting; "2500" gives 2500 ms.
    if (!limit || *limit <= 0) return std::nullopt;
    return std::chrono::milliseconds(*limit);
}

struct WaitingRoom::Guest {
    Guest(asio::any_io_executor executor, std::function<void()> close) : deadline(executor), close(std::move(close)) {}
    asio::steady_timer deadline;
    std::function<void()> close;
};

std::shared_ptr<WaitingRoom> WaitingRoom::make(asio::any_io_executor executor, std::chrono::milliseconds limit,
                                               std::size_t most) {
    // The room must be owned by a `shared_ptr`: the timers reach it through `weak_from_this`,
    // which would otherwise be empty and leave deadlines without effect.
    return std::make_shared<WaitingRoom>(Token{}, std::move(executor), limit, most);
}

WaitingRoom::WaitingRoom(Token, asio::any_io_executor executor, std::chrono::milliseconds limit, std::size_t most)
    : _executor(std::move(executor)), _limit(limit), _most(most) {}

// The timers go with their guests; their handlers then find the room gone and do nothing.
WaitingRoom::~WaitingRoom() = default;

WaitingRoom::Number WaitingRoom::enter(std::function<void()> close) {
    const Number number = ++_last;
    auto guest = std::make_unique<Guest>(_executor, std::move(close));
    guest->deadline.expires_after(_limit);
    // A plain callback rather than a coroutine: nothing needs to wait for it when the port closes.
    guest->deadline.async_wait([weak = weak_from_this(), number](const boost::system::error_code& error) {
        if (error) return;
        // The timer may have expired just before `leave` cancelled it. The handler then runs
        // without an error, but `drop` no longer finds the number, and numbers are not reused.
        if (auto room = weak.lock()) room->drop(number);
    });
    // Added before the cap is checked: with a cap of 64, the 65th guest pushes out the lowest
    // number, which is the oldest.
    _guests.emplace(number, std::move(guest));
    while (_guests.size() > _most) drop(_guests.begin()->first);
    return number;
}

void WaitingRoom::handTo(Number number, std::function<void()> close) {
    // The deadline keeps running from `enter`; handing over grants no extra time.
    if (auto found = _guests.find(number); found != _guests.end()) found->second->close = std::move(close);
}

void WaitingRoom::leave(Number number) {
    auto found = _guests.find(number);
    if (found == _guests.end()) return;
    found->second->deadline.cancel();
    _guests.erase(found);
}

bool WaitingRoom::waiting(Number number) const { return _guests.contains(number); }

std::size_t WaitingRoom::size() const { return _guests.size(); }

void WaitingRoom::clear() {
    for (auto& [number, guest] : _guests) guest->deadline.cancel();
    _guests.clear();
}

// Forgotten before it is ended, so that ending it may call back into the room.
void WaitingRoom::drop(Number number) {
    auto found = _guests.find(number);
    if (found == _guests.end()) return;
    // Moved out first, because `leave` destroys the guest together with its callback.
    auto close = std::move(found->second->close);
    leave(number);
    if (close) close();
}

}  // namespace velka
