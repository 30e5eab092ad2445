#pragma once
// The board's questions to the person outside the chat text: a form to open, a yes-or-no
// confirmation, secrets for a secure box. Raising one tells every window ("board:ask"); the
// first answer or the time limit settles it ("board:asked"), once. Open asks live in memory
// only; a restart forgets them.

#include "base/json.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {
class BoardDoor;
}  // namespace velka

namespace velka::asks {

enum class AskKind { form, confirm, vault, credentials, secret, details };
// The name the kind travels as ("form", "confirm", ...).
std::string_view nameOf(AskKind kind);

// The limits of the kinds that have one.
inline constexpr std::chrono::seconds kShowLimit{5};
inline constexpr std::chrono::seconds kConfirmLimit{600};
// The limit a kind is raised with by the conversation: form and vault 5 s, confirm 600 s,
// the others none.
std::optional<std::chrono::milliseconds> limitOf(AskKind kind);

// The raiser's side of one ask: awaits the answer, or null once the limit has passed.
class Pending {
public:
    virtual ~Pending() = default;
    virtual const std::string& id() const = 0;
    virtual boost::asio::awaitable<Json> answer() = 0;
};

// The open asks of one conversation part, in the order raised. Every open ask's timer is
// cancelled when the table goes.
class Asks {
public:
    // Announces its asks on the hub of the board behind `door`, and times them by its clock;
    // the door outlives it.
    explicit Asks(BoardDoor& door) : _door(door) {}
    ~Asks();
    Asks(const Asks&) = delete;
    Asks& operator=(const Asks&) = delete;

    // Raises an ask on the board and publishes "board:ask" ("id", "boardId", "kind", then the
    // payload's keys). With a limit, a timer on `executor` settles it with null when the limit
    // runs out (measured on the engine's clock).
    std::shared_ptr<Pending> ask(boost::asio::any_io_executor executor, std::string boardId, AskKind kind,
                                  Json payload, std::optional<std::chrono::milliseconds> limit);
    // An ask with the 5-second limit whose answer nobody awaits; gives its id.
    std::string show(boost::asio::any_io_executor executor, std::string boardId, AskKind kind, Json payload);

    // Settles the ask with the value and publishes "board:asked", when it is open and belongs
    // to `boardId`; false otherwise (unknown, already settled, or another board's).
    bool settle(std::string_view id, const Json& value, std::string_view boardId);
    // Settles, with null, every ask whose limit has passed on the engine's clock; gives how many.
    int expireDue();

    // The open asks of the board, in the order raised: "id", "boardId", "kind", then the
    // payload's keys.
    std::vector<Json> pending(std::string_view boardId) const;
    // Forgets every open ask without settling it (tests; the engine's start).
    void forgetAll();

    struct Open;
    // Settles the ask with the value, once; the first of an answer and the limit wins.
    void finish(const std::shared_ptr<Open>& open, const Json& value);
    std::shared_ptr<Open> find(std::string_view id) const;

private:
    void erase(std::string_view id);

    BoardDoor& _door;

    // In the order raised: ids begin with the time, yet two asks in one millisecond must keep
    // their order too, so a sequence number keys the list.
    std::map<std::int64_t, std::shared_ptr<Open>> _bySeq;
    std::int64_t _next = 0;
};

}  // namespace velka::asks
