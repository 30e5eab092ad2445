#pragma once
// What one engine keeps while it runs: the board it holds or joins, its tables, timers,
// caches, and how it sees its machine (environment, interfaces, clock). Each part keeps its
// own piece in a slot of the engine, made on first use and destroyed with the engine, so a
// second engine in the same process (or the next one after a stop) starts from nothing.
//
// The engine's event-loop thread, and any thread it starts that reaches a slot, opens an
// `EngineScope`; parts then reach their piece through `EngineState::current()`.

#include "base/clock.hpp"
#include "platform/machine_view.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velka {

class EngineState {
public:
    // An engine that sees the machine as it is.
    EngineState() = default;
    // An engine that sees the machine through `machine` for its whole life.
    explicit EngineState(MachineView machine) : _machine(std::move(machine)) {}
    // Destroys the slots in the reverse order of their making.
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // The engine of the calling thread. A part that keeps state is only ever reached from an
    // engine's thread: none here is a broken invariant.
    static EngineState& current();
    // Whether the calling thread is inside an engine.
    static bool present();

    // This engine's `T`, made (default-constructed) on first use.
    template <class T>
    T& slot() {
        if (void* found = find(typeid(T))) return *static_cast<T*>(found);
        auto held = std::make_unique<Held<T>>();
        T& value = held->value;
        keep(typeid(T), std::move(held));
        return value;
    }

    // How this engine sees its machine, as it was given when the engine was made.
    const MachineView& machine() const { return _machine; }
    // The time every rule of this engine reads; the machine's clock unless one was given.
    const Clock& clock() const;

private:
    struct Owner {
        virtual ~Owner() = default;
        virtual void* get() = 0;
    };
    template <class T>
    struct Held final : Owner {
        T value{};
        void* get() override { return &value; }
    };

    void* find(const std::type_info& type);
    void keep(const std::type_info& type, std::unique_ptr<Owner> owner);

    // Guards the registry only (threads the engine starts may look a slot up while the loop
    // makes another); each slot's own value is kept as its part says.
    std::mutex _mutex;
    std::unordered_map<std::type_index, void*> _index;
    std::vector<std::pair<std::type_index, std::unique_ptr<Owner>>> _made;
    // Never changed after construction, so threads of the engine read it without the mutex.
    MachineView _machine;
};

// Makes `state` the calling thread's engine for its lifetime; the one before comes back after.
class EngineScope {
public:
    explicit EngineScope(EngineState& state);
    ~EngineScope();
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

private:
    EngineState* _previous;
};

// The current engine's clock, and its time in milliseconds since the epoch: what the run
// loop, the conversation and the pacing of browser playback read, so all see the same time.
const Clock& nowClock();
std::int64_t _now();

}  // namespace velka
