#pragma once
// One engine's scripts: the runner of its board scripts (their children in progress and the
// locks they hold) and the preparation of their Python. The start makes them and keeps them,
// so its stop ends the scripts it started and a second engine in the same process starts
// from nothing.

#include "scripts/python_env.hpp"
#include "scripts/scripts_exec.hpp"

#include <memory>

namespace velka {

struct EngineScripts {
    EngineScripts();
    EngineScripts(const EngineScripts&) = delete;
    EngineScripts& operator=(const EngineScripts&) = delete;

    ScriptRunner runner;
    ScriptPython python;

private:
    // What the engine's listing holds weakly: the scripts are found while they live.
    std::shared_ptr<EngineScripts*> _listed;
};

// The scripts of the calling thread's engine: the newest made there that still lives (the
// start's), else the engine's own.
EngineScripts& engineScripts();

}  // namespace velka
