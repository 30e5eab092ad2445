#pragma once
// When a worker's readiness reports go out besides the start and each install. Apart from the
// worker so that a start's options can carry them without the worker's own headers.

#include <chrono>

namespace velka::worker {

// Tests shorten them.
struct WorkerTimings {
    std::chrono::milliseconds firstReport{std::chrono::seconds(20)};
    std::chrono::milliseconds periodic{std::chrono::seconds(600)};
    std::chrono::milliseconds afterReconnect{std::chrono::seconds(30)};
    bool operator==(const WorkerTimings&) const = default;
};

}  // namespace velka::worker
