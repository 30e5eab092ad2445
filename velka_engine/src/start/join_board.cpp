#include "start/join_board.hpp"

#include <stdexcept>

namespace velka {

boost::asio::awaitable<void> _joinBoard(DaemonOptions) {
    throw std::runtime_error(
        "this build cannot join a board yet: start it with --data <dir> to hold a board of its own.");
    co_return;
}

}  // namespace velka
