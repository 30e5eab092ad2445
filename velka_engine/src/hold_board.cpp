#include "hold_board.hpp"

#include "log.hpp"

namespace velka {

boost::asio::awaitable<void> _holdBoard(DaemonOptions options) {
    log("board at " + options.dataDir);
    if (options.checkOnly) _leave(0);
    co_return;
}

}  // namespace velka
