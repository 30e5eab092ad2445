#include "scripts/scripts_shim.hpp"

#include <stdexcept>

namespace velka {

boost::asio::awaitable<void> serveScriptsPlugin() {
    throw std::runtime_error("this build cannot serve scripts yet.");
    co_return;
}

}  // namespace velka
