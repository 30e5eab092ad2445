#pragma once
// How one engine sees the machine it runs on: its environment variables, its network
// interfaces and its clock. Given when the engine is made and fixed for its life; each part
// left empty is the machine's own. Several engines in one process (the desktop application's,
// a test's) may each see another machine.

#include "base/clock.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velka {

namespace platform {
using Environment = std::map<std::string, std::string>;
}  // namespace platform

struct MachineView {
    // The environment variables, read afresh at each call; the process's own when empty.
    std::function<platform::Environment()> environment;
    // The IPv4 addresses of the network interfaces, read afresh at each call; the machine's
    // own when empty.
    std::function<std::vector<std::string>()> interfaces;
    // The time every rule of the engine reads; the system clock when none. It must outlive
    // the engine.
    const Clock* clock = nullptr;
};

}  // namespace velka
