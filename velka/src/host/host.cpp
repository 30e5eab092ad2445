#include "host/host.hpp"

#include "host/host_io.hpp"

namespace velka {

std::unique_ptr<Host> makeHost() { return std::make_unique<IoHost>(); }

const Host& host() {
    // Immutable once made: it holds no data and reads the environment at each call.
    static const std::unique_ptr<Host> made = makeHost();
    return *made;
}

}  // namespace velka
