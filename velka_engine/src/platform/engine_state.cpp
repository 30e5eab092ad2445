#include "platform/engine_state.hpp"

#include <cassert>

namespace velka {

namespace {
thread_local EngineState* currentEngine = nullptr;
}  // namespace

EngineState::~EngineState() {
    // One at a time from the newest, so a slot whose destructor reaches another that is
    // still here finds it, and one made while tearing down is torn down too.
    while (true) {
        std::unique_ptr<Owner> last;
        {
            std::lock_guard lock(_mutex);
            if (_made.empty()) break;
            _index.erase(_made.back().first);
            last = std::move(_made.back().second);
            _made.pop_back();
        }
        last.reset();
    }
}

EngineState& EngineState::current() {
    assert(currentEngine && "engine state reached from a thread outside every engine");
    return *currentEngine;
}

bool EngineState::present() { return currentEngine != nullptr; }

void* EngineState::find(const std::type_info& type) {
    std::lock_guard lock(_mutex);
    auto it = _index.find(std::type_index(type));
    return it == _index.end() ? nullptr : it->second;
}

void EngineState::keep(const std::type_info& type, std::unique_ptr<Owner> owner) {
    std::lock_guard lock(_mutex);
    _index.emplace(std::type_index(type), owner->get());
    _made.emplace_back(std::type_index(type), std::move(owner));
}

const Clock& EngineState::clock() const { return _machine.clock ? *_machine.clock : systemClock(); }

EngineScope::EngineScope(EngineState& state) : _previous(currentEngine) { currentEngine = &state; }

EngineScope::~EngineScope() { currentEngine = _previous; }

// Looked up: every rule that reads the time (the run loop, the chat, the pacing of playback)
// reads the one clock of the engine it runs in, which may have been given one when it was made.
const Clock& nowClock() { return EngineState::current().clock(); }

std::int64_t _now() { return toMillis(nowClock().now()); }

}  // namespace velka
