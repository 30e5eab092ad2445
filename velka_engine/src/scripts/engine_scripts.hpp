#pragma once
// One engine's scripts: the runner of its board scripts (their children in progress and the
// locks they hold) and the preparation of their Python. Made with the engine and gone with
// it, so a second engine in the same process starts from nothing.

#include "scripts/python_env.hpp"
#include "scripts/scripts_exec.hpp"

namespace velka {

struct EngineScripts {
    ScriptRunner runner;
    ScriptPython python;
};

// This engine's scripts.
EngineScripts& engineScripts();

}  // namespace velka
