#include "machines/identity.hpp"

#include "platform/platform.hpp"

namespace velka {

namespace {

std::string envText(const char* name) {
    auto value = platform::env(name);
    return value ? *value : std::string();
}

}  // namespace

std::string machineId() {
    auto id = envText("VELKA_MACHINE_ID");
    if (!id.empty()) return id;
    auto host = platform::hostName();
    return host.empty() ? "localhost" : host;
}

std::string machineName() {
    auto name = envText("VELKA_MACHINE_NAME");
    return name.empty() ? machineId() : name;
}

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
