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

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
        const std::size_t index = indexOf<T>();
        if (void* found = _slots[index].load(std::memory_order_acquire)) return *static_cast<T*>(found);
        return *static_cast<T*>(make(index, [] { return std::unique_ptr<Owner>(std::make_unique<Held<T>>()); }));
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

    // How many kinds of slot the engine has room for: a handful are looked up at all.
    static constexpr std::size_t kSlotKinds = 32;

    // Each kind of slot has a number of its own, the same in every engine: a lookup, made on
    // every change of the board, is then a read of one entry, with no lock and no hashing.
    template <class T>
    static std::size_t indexOf() {
        static const std::size_t index = nextIndex();
        return index;
    }
    static std::size_t nextIndex();
    // The slot at `index`, made by `makeOwner` unless another thread made it first.
    void* make(std::size_t index, std::unique_ptr<Owner> (*makeOwner)());

    // Guards the making and destroying of slots (threads the engine starts may look a slot up
    // while the loop makes another); each slot's own value is kept as its part says.
    std::mutex _mutex;
    std::array<std::atomic<void*>, kSlotKinds> _slots{};
    std::vector<std::pair<std::size_t, std::unique_ptr<Owner>>> _made;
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


}  // namespace velka
