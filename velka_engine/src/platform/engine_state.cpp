#include "platform/engine_state.hpp"

#include <cassert>
#include <stdexcept>
#include <string>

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
            _slots[_made.back().first].store(nullptr, std::memory_order_release);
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

std::size_t EngineState::nextIndex() {
    static std::atomic<std::size_t> next{0};
    const std::size_t index = next.fetch_add(1);
    if (index >= kSlotKinds) throw std::logic_error("an engine has room for " + std::to_string(kSlotKinds) + " kinds of slot");
    return index;
}

void* EngineState::make(std::size_t index, std::unique_ptr<Owner> (*makeOwner)()) {
    // Made outside the lock, since making a slot may look up another; a thread that made the
    // same slot first wins, and this one is dropped.
    std::unique_ptr<Owner> owner = makeOwner();
    std::lock_guard lock(_mutex);
    if (void* found = _slots[index].load(std::memory_order_acquire)) return found;
    void* value = owner->get();
    _made.emplace_back(index, std::move(owner));
    _slots[index].store(value, std::memory_order_release);
    return value;
}

const Clock& EngineState::clock() const { return _machine.clock ? *_machine.clock : systemClock(); }

EngineScope::EngineScope(EngineState& state) : _previous(currentEngine) { currentEngine = &state; }

EngineScope::~EngineScope() { currentEngine = _previous; }

}  // namespace velka
