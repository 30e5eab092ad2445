#include "scripts/engine_scripts.hpp"

#include "platform/engine_listing.hpp"

namespace velka {

EngineScripts::EngineScripts() : _listed(EngineListing<EngineScripts>::list(this)) {}

EngineScripts& engineScripts() {
    // Found, not given: the browser's watches and the worker run scripts and prepare their
    // Python through free functions that do not carry the start's scripts yet.
    return EngineListing<EngineScripts>::newest();
}

}  // namespace velka
