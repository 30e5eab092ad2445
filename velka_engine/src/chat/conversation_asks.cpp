/*
 * Keeps a table of open questions to a person and settles each with an answer or, once its limit
 * passes, with null. ask() enters an ask in the table, starts a watcher on its timer and publishes
 * it; settle(), expireDue() and the watcher all end in finish(), which takes the ask out,
 * publishes that it closed and wakes the coroutine waiting in answer(). Raiser, table and watcher
 * share one Open object, so it can outlive the table; its owner pointer tells the watcher whether
 * the table can still be reached.
 */
#include "chat/conversation_asks.hpp"

#include "base/clock.hpp"
#include "requests/handlers.hpp"
#include "running/board_door.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>

namespace velka::asks {

namespace asio = boost::asio;

// One ask's shared state: the raiser's wait and the limit's timer both hold it. `owner` is
// the table while the ask is in it; a table that goes first clears it.
struct Asks::Open final : Pending, std::enable_shared_from_this<Asks::Open> {
    Open(asio::any_io_executor executor) : signal(executor), limit(executor) {}
    const std::string& id() const override { return askId; }
    asio::awaitable<Json> answer() override {
        // Holds the ask through the wait, since the table drops its own reference when the ask is
        // settled.
        auto keep = shared_from_this();
        // An ask settled before anyone waits has cancelled its signal with no waiter there, so the
        // flag is checked first and the value returned at once. Otherwise the expiry lies at the
        // end of time and only a cancel ends the wait.
        if (!settled) {
            signal.expires_at(asio::steady_timer::time_point::max());
            co_await signal.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        co_return value;
    }

    Asks* owner = nullptr;
    std::string askId;
    std::string boardId;
    AskKind kind = AskKind::form;
    Json payload = Json::object();
    std::optional<std::int64_t> deadline;
    asio::steady_timer signal;
    asio::steady_timer limit;
    bool settled = false;
    Json value;
};

namespace {

asio::awaitable<void> watchLimit(std::shared_ptr<Asks::Open> open, std::chrono::milliseconds after) {
    open->limit.expires_after(after);
    auto [error] = co_await open->limit.async_wait(asio::as_tuple(asio::use_awaitable));
    // A cancelled timer means the ask was settled already; the first of the two wins.
    if (error || !open->owner) co_return;
    if (open->owner->find(open->askId) == open) open->owner->finish(open, Json());
}

}  // namespace

std::string_view nameOf(AskKind kind) {
    switch (kind) {
        case AskKind::form: return "form";
        case AskKind::confirm: return "confirm";
        case AskKind::vault: return "vault";
        case AskKind::credentials: return "credentials";
        case AskKind::secret: return "secret";
        case AskKind::details: return "details";
    }
    return "form";
}

std::optional<std::chrono::milliseconds> limitOf(AskKind kind) {
    if (kind == AskKind::form || kind == AskKind::vault) return kShowLimit;
    if (kind == AskKind::confirm) return kConfirmLimit;
    return std::nullopt;
}

// Watchers may still be pending on the executor; clearing each owner keeps them from reaching the
// destroyed table.
Asks::~Asks() { forgetAll(); }

std::shared_ptr<Asks::Open> Asks::find(std::string_view id) const {
    for (const auto& [seq, open] : _bySeq)
        if (open->askId == id) return open;
    return nullptr;
}

void Asks::erase(std::string_view id) {
    for (auto it = _bySeq.begin(); it != _bySeq.end(); ++it)
        if (it->second->askId == id) {
            it->second->owner = nullptr;
            _bySeq.erase(it);
            return;
        }
}

// The caller must hold its own shared_ptr: erase() drops the table's, and a reference into _bySeq
// would dangle from then on. The value is set before the signal is cancelled, so the resumed
// answer() reads it.
void Asks::finish(const std::shared_ptr<Open>& open, const Json& value) {
    erase(open->askId);
    open->limit.cancel();
    _door.hub().publish("board:asked", Json{{"id", open->askId}, {"boardId", open->boardId}});
    if (!open->settled) {
        open->settled = true;
        open->value = value;
        open->signal.cancel();
    }
}

std::shared_ptr<Pending> Asks::ask(asio::any_io_executor executor, std::string boardId, AskKind kind, Json payload,
                                    std::optional<std::chrono::milliseconds> limit) {
    auto open = std::make_shared<Open>(executor);
    open->owner = this;
    open->askId = _door.freshId("a");
    open->boardId = std::move(boardId);
    open->kind = kind;
    open->payload = payload.is_object() ? std::move(payload) : Json::object();
    // With the clock at 1,000,000 ms and a 5 s limit the deadline is 1,005,000 ms, which
    // expireDue() compares; the watcher counts the same limit on its own timer.
    if (limit) open->deadline = toMillis(_door.clock().now()) + limit->count();
    _bySeq.emplace(_next++, open);
    if (limit) asio::co_spawn(executor, watchLimit(open, *limit), asio::detached);
    Json event{{"id", open->askId}, {"boardId", open->boardId}, {"kind", std::string(nameOf(kind))}};
    for (const auto& [key, value] : open->payload.items()) event[key] = value;
    _door.hub().publish("board:ask", std::move(event));
    return open;
}

std::string Asks::show(asio::any_io_executor executor, std::string boardId, AskKind kind, Json payload) {
    return ask(executor, std::move(boardId), kind, std::move(payload), kShowLimit)->id();
}

bool Asks::settle(std::string_view id, const Json& value, std::string_view boardId) {
    auto open = find(id);
    // An ask is answered only from its own board: any admitted window could otherwise
    // approve another board's deletion by guessing or overhearing its id.
    if (!open || open->boardId != boardId) return false;
    finish(open, value);
    return true;
}

int Asks::expireDue() {
    const auto now = toMillis(_door.clock().now());
    // finish() erases from _bySeq, which would break a loop running over it, so the due asks are
    // gathered first. A deadline equal to now counts as due.
    std::vector<std::shared_ptr<Open>> due;
    for (const auto& [seq, open] : _bySeq)
        if (open->deadline && *open->deadline <= now) due.push_back(open);
    for (const auto& open : due) finish(open, Json());
    return static_cast<int>(due.size());
}

std::vector<Json> Asks::pending(std::string_view boardId) const {
    std::vector<Json> out;
    for (const auto& [seq, open] : _bySeq) {
        if (open->boardId != boardId) continue;
        Json row{{"id", open->askId}, {"boardId", open->boardId}, {"kind", std::string(nameOf(open->kind))}};
        for (const auto& [key, value] : open->payload.items()) row[key] = value;
        out.push_back(std::move(row));
    }
    return out;
}

void Asks::forgetAll() {
    for (const auto& [seq, open] : _bySeq) {
        open->owner = nullptr;
        open->limit.cancel();
    }
    _bySeq.clear();
}

}  // namespace velka::asks
