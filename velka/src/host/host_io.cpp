#include "host/host_io.hpp"

#include "host/host_posix.hpp"

namespace velka {

namespace {

std::string nonEmpty(const char* name) { return host_posix::env(name).value_or(""); }

}  // namespace

std::string IoHost::machineId() const {
    auto id = nonEmpty("VELKA_MACHINE_ID");
    return id.empty() ? host_posix::hostName() : id;
}

std::string IoHost::machineName() const {
    auto name = nonEmpty("VELKA_MACHINE_NAME");
    return name.empty() ? machineId() : name;
}

std::optional<std::string> IoHost::boardFromEnvironment() const { return host_posix::env("VELKA_BOARD"); }

}  // namespace velka
