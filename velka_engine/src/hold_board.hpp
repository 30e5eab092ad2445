#pragma once
// Holding the board kept in a data folder: its lock, its report, and serving it.

#include "daemon.hpp"

#include <boost/asio/awaitable.hpp>

namespace velka {

// Completes once the board is held and served; leaves with 1 when another live process holds
// the folder and with 0 after a check.
boost::asio::awaitable<void> _holdBoard(DaemonOptions options);

}  // namespace velka
