#pragma once
// The engine's process: one event loop that runs the start chosen by the command line until
// the engine stops or a stop signal takes it down. `velka-server` is this and nothing more.

#include <functional>
#include <string>
#include <vector>

namespace velka {

// Runs the engine with the command line's arguments (without the program's name) and gives
// the process's exit code. `prepare`, when given, runs inside the engine before its start (a
// program built on the engine puts its own seams in place there).
int engineMain(std::vector<std::string> arguments, std::function<void()> prepare = {});

}  // namespace velka
