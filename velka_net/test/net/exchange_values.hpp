#pragma once

#include "net/connect.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace velka::net {

// The body cap the tests' answers are measured against.
inline constexpr std::uint64_t kCap = 1000;

// Far beyond a loopback answer: a busy machine still meets it.
inline Deadline later() { return std::chrono::steady_clock::now() + std::chrono::seconds(30); }

// The port of an "http://127.0.0.1:<port>" origin.
inline int portOf(const std::string& origin) { return std::stoi(origin.substr(origin.rfind(':') + 1)); }

}  // namespace velka::net
