/*
 * Lends a running script's browser onward by polling marker files in the run folder.
 * `HandOverLoop::start` spawns `loop`, and each tick asks the script for the browser, withdraws
 * that request, or spawns `handOver` once ".handed" is there. They share one `State`, which each
 * coroutine keeps alive through its own shared pointer. `looping` and `handing` tell `stop` what
 * is still under way; each is cleared before `settled` is cancelled, so a woken waiter reads the
 * new value.
 */
#include "scripts/hand_over.hpp"

#include "base/clock.hpp"
#include "base/iso_time.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "store/json_files.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <filesystem>

namespace velka {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kTick = 500ms;

struct HandOverLoop::State {
    State(asio::any_io_executor ex, std::shared_ptr<LentBrowser> l, std::string folder)
        : executor(ex), lent(std::move(l)), runFolder(std::move(folder)), tick(ex), settled(ex, asio::steady_timer::time_point::max()) {}

    asio::any_io_executor executor;
    std::shared_ptr<LentBrowser> lent;
    std::string runFolder;
    asio::steady_timer tick;
    asio::steady_timer settled;  // cancelled whenever the loop or a hand-over ends
    bool stopping = false;
    bool looping = true;
    bool handing = false;

    std::string file(const char* name) const { return (fs::path(runFolder) / name).string(); }
};

namespace {

using State = HandOverLoop::State;

asio::awaitable<void> handOver(std::shared_ptr<State> s) {
    try {
        co_await s->lent->handOver();
    } catch (...) {
        // Failed or not, the script gets its turn back.
    }
    try {
        // Both requests go before ".resume" appears, and `handing` stays set until then, so no
        // tick takes the old ".handed" for a new one.
        removeQuietly(s->file(".yield"));
        removeQuietly(s->file(".handed"));
        writeFileAtomic(s->file(".resume"), toLocalIso(systemClock().now()));
    } catch (...) {
        // The next hand-over tries again; the script keeps waiting for ".resume" meanwhile.
    }
    s->handing = false;
    s->settled.cancel();
}

void tick(const std::shared_ptr<State>& s) {
    try {
        // The loop keeps ticking during a hand-over, but must not touch the files or start a
        // second one.
        if (s->handing) return;
        if (fs::exists(s->file(".handed"))) {
            s->handing = true;
            asio::co_spawn(s->executor, handOver(s), [](std::exception_ptr) {});
            return;
        }
        const auto waiting = s->lent->waitingAbove();
        const bool yielding = fs::exists(s->file(".yield"));
        if (waiting && !yielding) {
            // A ".resume" left from an earlier round would tell the script to go on at once.
            removeQuietly(s->file(".resume"));
            Json note = Json::object();
            note["by"] = waiting->label;
            note["priority"] = waiting->priority;
            note["at"] = toLocalIso(systemClock().now());
            writeFileAtomic(s->file(".yield"), dumpCompact(note));
        } else if (!waiting && yielding) {
            // The waiting user left before the script let go, so the request is withdrawn.
            removeQuietly(s->file(".yield"));
        }
    } catch (...) {
        // A failed tick is tried again at the next one.
    }
}

asio::awaitable<void> loop(std::shared_ptr<State> s) {
    while (!s->stopping) {
        tick(s);
        s->tick.expires_after(kTick);
        // `as_tuple` returns a cancelled wait as a value, so `stop` does not end the loop with an
        // exception.
        co_await s->tick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace

std::shared_ptr<HandOverLoop> HandOverLoop::start(asio::any_io_executor executor, std::shared_ptr<LentBrowser> lent,
                                                  std::string runFolder) {
    auto state = std::make_shared<State>(executor, std::move(lent), std::move(runFolder));
    asio::co_spawn(executor, loop(state), [state](std::exception_ptr e) {
        if (e) warn("[runner] the browser hand-over loop ended with a failure");
        state->looping = false;
        state->settled.cancel();
    });
    return std::make_shared<HandOverLoop>(state);
}

asio::awaitable<void> HandOverLoop::stop() {
    auto s = _state;
    // Set before the cancel, so the woken loop ends instead of ticking again.
    s->stopping = true;
    s->tick.cancel();
    while (s->looping || s->handing) co_await s->settled.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace velka
