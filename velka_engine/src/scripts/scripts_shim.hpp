#pragma once
// The scripts shim: the board's scripts offered as tools on standard input and output.

#include <boost/asio/awaitable.hpp>

namespace velka {

boost::asio::awaitable<void> serveScriptsPlugin();

}  // namespace velka
