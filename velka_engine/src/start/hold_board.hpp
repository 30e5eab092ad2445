#pragma once
// Holding the board kept in a data folder: its lock, its request table, its report, and
// serving it to the machines it lets in.

#include "start/daemon.hpp"
#include "protocol/protocol.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velka {

namespace detail {
// Completes once the board is held and served; leaves with 1 when another live process holds
// the folder and with 0 after a check.
boost::asio::awaitable<void> _holdBoard(DaemonOptions options, std::shared_ptr<DaemonStarted> started);
}  // namespace detail

// Whether a client is let in: this machine itself over the loopback address, or a machine on
// the board's list that says the board's join key (none when the board could not keep one).
// Logs the answer.
boost::asio::awaitable<bool> admit(std::optional<std::string> joinKey, Hello hello, std::string address);
// The same for a client that came through the relay, or over the loopback from a process of
// another account: whatever address it has, it is never this machine itself, so it always
// needs the list and the join key.
boost::asio::awaitable<bool> admitRelayed(std::optional<std::string> joinKey, Hello hello, std::string address);

namespace detail {
// The address, without a leading "::ffff:", is "127.0.0.1", "::1" or "localhost".
bool _here(std::string_view address);
}  // namespace detail

}  // namespace velka
