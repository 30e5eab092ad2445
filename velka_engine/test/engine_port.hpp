#pragma once
// The port a velka-server child serves on, read from its "listening on" line.

#include "child_process.hpp"

#include <string>

namespace velka::testing {

// Empty when the child never said it listens on the loopback; the loopback line follows the
// "listening on" line, so waiting for it means the port is whole.
inline std::string portOf(Child& engine) {
    const std::string listening = "listening on ws://127.0.0.1:";
    if (!engine.waitForOutput("  loopback only")) return "";
    const auto& out = engine.soFar().out;
    const auto start = out.find(listening);
    if (start == std::string::npos) return "";
    const auto from = start + listening.size();
    return out.substr(from, out.find('\n', from) - from);
}

}  // namespace velka::testing
