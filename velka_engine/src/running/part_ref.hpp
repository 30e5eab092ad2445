#pragma once
// A hold on a part of the run loop (the loop, its runs, its watches) for what a library calls
// back later (a timer, a hub event, a watch's link, a request): it reaches the part only while
// the part lives.

#include <memory>
#include <stdexcept>
#include <utility>

namespace velka::run_loop {

template <class Part>
class PartRef {
public:
    PartRef() = default;
    explicit PartRef(std::weak_ptr<Part* const> part) : _part(std::move(part)) {}
    // The part, or none once it has gone.
    Part* get() const {
        const auto held = _part.lock();
        return held ? *held : nullptr;
    }
    // The part; a request that comes after it has gone fails with a sentence.
    Part& required() const {
        if (Part* part = get()) return *part;
        throw std::runtime_error("the board's runs have stopped");
    }

private:
    std::weak_ptr<Part* const> _part;
};

}  // namespace velka::run_loop
