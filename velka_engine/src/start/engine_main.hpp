#pragma once
// The engine's process: one event loop that runs the start chosen by the command line until
// the engine stops or a stop signal takes it down. `velka-server` is this and nothing more.

#include "start/start_options.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velka {

class EngineState;

// Runs the engine with the command line's arguments (without the program's name), read into
// the start's options, and gives the process's exit code. `prepare`, when given, runs inside
// the engine before its start with the options read (a program built on the engine puts its
// own seams in place there, and may adjust the options).
int engineMain(std::vector<std::string> arguments, std::function<void(DaemonOptions&)> prepare = {});
// The same, with `prepare` also given the engine it prepares.
int engineMain(std::vector<std::string> arguments, std::function<void(DaemonOptions&, EngineState&)> prepare);

}  // namespace velka
