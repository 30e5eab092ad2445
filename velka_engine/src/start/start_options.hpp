#pragma once
// What an engine's start is given, and how a start ends when it does not go on serving or
// working: the typed form of the command line and of `velka-server`'s exit codes, for a
// program that starts an engine inside its own process.

#include "protocol/protocol.hpp"
#include "runners/chat_turn_limits.hpp"
#include "worker/worker_timings.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

inline constexpr std::string_view kDefaultHost = "127.0.0.1";

// Read from the command line and the environment by readOptions, or given as they are to an
// engine started inside a process; either way checked by checkOptions.
struct DaemonOptions {
    // Absolute and normalised, or empty when none was given.
    std::string dataDir;
    bool checkOnly = false;
    std::int64_t port = kDefaultPort;
    std::string host = std::string(kDefaultHost);
    // A name, an address or a cloud workers address; empty means this engine holds its own board.
    std::string boardToJoin;
    // Machine ids; never an empty entry.
    std::vector<std::string> allowedMachines;
    bool scriptsShim = false;
    std::string relayAddress;
    std::string relaySecret;
    // Without surrounding white space.
    std::string machineToken;
    // When a joining engine's worker reports this machine's readiness; never read from the
    // command line (tests shorten them).
    worker::WorkerTimings workerTimings;
    // The time limits of a bot's chat turn, given to the runners; never read from the command
    // line (tests shorten them).
    runners::ChatTurnLimits chatTurnLimits;

    bool operator==(const DaemonOptions&) const = default;
};

// How a start ended instead of going on: done (after "--help", "--check" or the scripts shim)
// or why it failed. Each has the exit code `velka-server` gives for it.
enum class StartEnding {
    done,           // 0
    folderHeld,     // 1: another process holds the data folder
    badOptions,     // 2: missing or contradictory options
    boardNotFound,  // 3: the board to join is not found
    refused,        // 4: the board refuses this machine
    failed,         // 1: anything else
};

struct StartEnd {
    StartEnding ending = StartEnding::done;
    // Why, for every ending but `done`: the sentence the start also warned.
    std::string sentence;

    int exitCode() const;
    bool operator==(const StartEnd&) const = default;
};

}  // namespace velka
