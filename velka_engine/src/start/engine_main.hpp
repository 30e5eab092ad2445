#pragma once
// The engine's process: one event loop that runs the start chosen by the command line until
// the engine stops or a stop signal takes it down. `velka-server` is this and nothing more.

#include <string>
#include <vector>

namespace velka {

// Runs the engine with the command line's arguments (without the program's name) and gives
// the process's exit code.
int engineMain(std::vector<std::string> arguments);

}  // namespace velka
