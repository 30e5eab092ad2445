#pragma once
// A process-wide value that one thread may replace while others read it: readers take an
// immutable snapshot that stays whole for as long as they hold it, and a replacement swaps
// in a new value under a short lock.

#include <memory>
#include <mutex>
#include <utility>

namespace velka {

template <typename T>
class Snapshot {
public:
    explicit Snapshot(T initial) : _value(std::make_shared<const T>(std::move(initial))) {}

    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // The value as it is now; later replacements never change what was handed out.
    std::shared_ptr<const T> get() const {
        std::lock_guard lock(_guard);
        return _value;
    }

    void set(T value) {
        auto next = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(_guard);
        // The old value leaves with `next`, after the lock, once its last reader lets go.
        _value.swap(next);
    }

private:
    mutable std::mutex _guard;
    std::shared_ptr<const T> _value;
};

}  // namespace velka
