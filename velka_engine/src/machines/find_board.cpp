/*
 * Answers an address or host:port at once and treats other text as a name to look for. For a name,
 * findBoard starts its own Discovery and polls the machines heard until one in host mode matches,
 * then returns that machine's address. When time runs out, the last list heard goes into the
 * BoardNotFound message.
 */
#include "machines/find_board.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "machines/connection.hpp"
#include "machines/discovery.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace velka {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Beacons go out every 2 s, so 6 s has room for about three from a machine, and still ends before
// the 7 s after which machines() drops it.
constexpr auto kLookFor = 6s;
constexpr auto kLookEvery = 400ms;

bool sameName(std::string_view a, std::string_view b) { return lowerUnicode(trimJs(a)) == lowerUnicode(trimJs(b)); }

// Lists machines in other modes too, so a person can see that the one they meant was heard but
// holds no board.
std::string notFound(const std::string& target, const std::vector<Machine>& heard) {
    std::string text = "no server called " + target + " answered on this network. ";
    if (heard.empty()) {
        text += "Nothing was heard at all.";
    } else {
        text += "Heard: ";
        for (std::size_t i = 0; i < heard.size(); ++i) {
            if (i > 0) text += ", ";
            text += heard[i].name + " (" + std::string(nameOf(heard[i].mode)) + ")";
        }
        text += ".";
    }
    return text + " Pass its address instead, as 192.168.1.20:" + std::to_string(kDefaultPort) + ".";
}

}  // namespace

bool _hostAndPort(std::string_view target) {
    const auto colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == target.size()) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = target[i];
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word && c != '.' && c != '-') return false;
    }
    for (std::size_t i = colon + 1; i < target.size(); ++i)
        if (target[i] < '0' || target[i] > '9') return false;
    return true;
}

asio::awaitable<std::string> findBoard(std::string target) {
    if (target.find("://") != std::string::npos) co_return target;
    if (_hostAndPort(target)) co_return "ws://" + target;
    log("looking for " + target + " on this network");
    // The lookup's own: it stops however the lookup ends.
    Discovery discovery;
    // Announced as `own`, so another machine's lookup passes over this one.
    co_await discovery.start([] { return SelfDescription{.mode = BoardMode::own, .port = kDefaultPort}; });
    const auto deadline = std::chrono::steady_clock::now() + kLookFor;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        const auto heard = discovery.machines();
        if (std::chrono::steady_clock::now() >= deadline) throw BoardNotFound(notFound(target, heard));
        for (const auto& machine : heard) {
            if (machine.mode != BoardMode::host) continue;
            if (sameName(machine.name, target) || sameName(machine.id, target) ||
                sameName(machine.boardName.value_or(""), target)) {
                log("found " + logSafe(machine.name) + " at " + machine.address);
                co_return machine.address;
            }
        }
        timer.expires_after(kLookEvery);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

}  // namespace velka
