#pragma once
// This machine's identity: the id it says in its hello and that tasks and bots are pinned
// to, its display name, and its network addresses.

#include <string>
#include <vector>

namespace velka {

// "VELKA_MACHINE_ID" when set and not empty, else the host name (the environment's rule,
// base/environment.hpp, over this engine's environment). Never empty; the environment is read
// again at each call.
std::string machineId();
// "VELKA_MACHINE_NAME" when set and not empty, else `machineId()`.
std::string machineName();
// The text form of every IPv4 address of `_ipv4Interfaces()`, in interface order.
std::vector<std::string> addresses();
namespace detail {
// The IPv4 addresses of the network interfaces, loopback and link-local left out, in
// interface order; empty when the interfaces cannot be listed. Listing the interfaces is
// one quick system call, so these two answer at once instead of through the event loop.
std::vector<std::string> _ipv4Interfaces();
}  // namespace detail

}  // namespace velka
