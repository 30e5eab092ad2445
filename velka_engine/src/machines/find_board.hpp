#pragma once
// Turning the board to join, given as a name or an address, into the WebSocket address the
// board client connects to. A name is looked up among the machines heard on this network.

#include <boost/asio/awaitable.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace velka {

// No machine holding a board under that name was heard; the message is for the person.
class BoardNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Letters, digits, "_", "." or "-", a colon and digits, nothing else ("my-pc:8788").
bool _hostAndPort(std::string_view target);

// An address ("://" in it) unchanged; "host:port" as "ws://host:port"; otherwise a name,
// looked up through discovery for 6 seconds. Fails with BoardNotFound.
boost::asio::awaitable<std::string> findBoard(std::string target);

}  // namespace velka
