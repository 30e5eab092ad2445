#pragma once
// The desktop's host: it keeps nothing and reads the process environment and the host name
// at every call.

#include "host/host.hpp"

namespace velka {

class IoHost final : public Host {
public:
    // "VELKA_MACHINE_NAME" when set and not empty, else `machineId()`: the environment's rule.
    std::string machineName() const override;
    // "VELKA_MACHINE_ID" when set and not empty, else the host name.
    std::string machineId() const override;
    std::optional<std::string> boardFromEnvironment() const override;
};

}  // namespace velka
