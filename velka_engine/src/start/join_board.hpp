#pragma once
// Joining a board that another machine (or the cloud) holds, as a worker for it.

#include "start/daemon.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace velka {

namespace detail {
// Completes once the worker has started; leaves with 3 when the board is not found, 4 when it
// refuses this machine, 0 after a check.
boost::asio::awaitable<void> _joinBoard(DaemonOptions options, std::shared_ptr<DaemonStarted> started);
// Where a worker started without --data keeps its copy of the board: "velka/worker-" and the
// machine id in the user's cache folder ("XDG_CACHE_HOME", else "~/.cache").
std::string _workerFolder();
// Whether the address is the cloud's workers address, which admits machines by machine token.
bool _asksForToken(std::string_view address);
}  // namespace detail

}  // namespace velka
