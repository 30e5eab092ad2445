#pragma once
// One engine's scripts: the runner of its board scripts (their children in progress and the
// locks they hold) and the preparation of their Python. The start makes them and keeps them,
// so its stop ends the scripts it started and a second engine in the same process starts
// from nothing.

#include "scripts/python_env.hpp"
#include "scripts/scripts_exec.hpp"


namespace velka {

struct EngineScripts {
    EngineScripts() = default;
    EngineScripts(const EngineScripts&) = delete;
    EngineScripts& operator=(const EngineScripts&) = delete;

    ScriptRunner runner;
    ScriptPython python;
};

}  // namespace velka
