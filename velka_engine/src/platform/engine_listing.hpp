#pragma once
// The parts of one kind that their owners (the start, a test) make on an engine's threads,
// listed weakly so the engine's functions that are not yet handed theirs find the newest one
// that still lives. Each part is owned by what made it; the engine only finds it, and makes
// one of its own for its life when nothing made one (a test that builds only what it needs).

#include "platform/engine_state.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace velka {

template <class T>
class EngineListing {
public:
    // Lists `part` in the calling thread's engine, if there is one. The part keeps what comes
    // back: the listing expires with it.
    static std::shared_ptr<T*> list(T* part) {
        auto listed = std::make_shared<T*>(part);
        if (!EngineState::present()) return listed;
        EngineListing& listing = ofThisEngine();
        std::lock_guard lock(listing._mutex);
        std::erase_if(listing._made, [](const std::weak_ptr<T*>& made) { return made.expired(); });
        listing._made.push_back(listed);
        return listed;
    }

    // The newest listed part that still lives; else the engine's own, made on first use.
    static T& newest() {
        EngineListing& listing = ofThisEngine();
        {
            std::lock_guard lock(listing._mutex);
            if (T* found = listing.newestLiving()) return *found;
        }
        // Made outside the lock: its constructor lists it.
        auto own = std::make_unique<T>();
        std::lock_guard lock(listing._mutex);
        if (!listing._own) listing._own = std::move(own);
        return *listing.newestLiving();
    }

private:
    // The one lookup behind every `newest`: called from functions the engine's parts reach
    // without carrying the part, and from threads that enter the engine with nothing else.
    static EngineListing& ofThisEngine() { return EngineState::current().slot<EngineListing>(); }

    T* newestLiving() const {
        for (auto it = _made.rbegin(); it != _made.rend(); ++it)
            if (std::shared_ptr<T*> listed = it->lock()) return *listed;
        return nullptr;
    }

    std::mutex _mutex;
    std::vector<std::weak_ptr<T*>> _made;
    std::unique_ptr<T> _own;
};

}  // namespace velka
