/*
 * Pairs the live environment and host name with the shared naming rules; the host name is fetched
 * even when a variable overrides it.
 */
#include "host/host_io.hpp"

#include "base/environment.hpp"
#include "host/host_posix.hpp"

namespace velka {

std::string IoHost::machineId() const { return machineIdFrom(host_posix::processEnvironment(), host_posix::hostName()); }

std::string IoHost::machineName() const {
    return machineNameFrom(host_posix::processEnvironment(), host_posix::hostName());
}

std::optional<std::string> IoHost::boardFromEnvironment() const { return host_posix::env("VELKA_BOARD"); }

}  // namespace velka
