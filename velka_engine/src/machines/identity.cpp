#include "machines/identity.hpp"

#include "base/environment.hpp"
#include "platform/platform.hpp"

namespace velka {

std::string machineId() { return machineIdFrom(platform::environmentReader(), platform::hostName()); }

std::string machineName() { return machineNameFrom(platform::environmentReader(), platform::hostName()); }

std::vector<std::string> addresses() { return detail::_ipv4Interfaces(); }

std::vector<std::string> detail::_ipv4Interfaces() {
    try {
        return platform::ipv4Interfaces();
    } catch (...) {
        // A machine whose interfaces cannot be listed simply has no addresses to offer.
        return {};
    }
}

}  // namespace velka
