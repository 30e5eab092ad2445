#include "api/thread_inbox.hpp"

#include "base/log.hpp"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace velka {

ThreadInbox::ThreadInbox() {
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wake < 0) throw std::runtime_error("cannot make the event counter that wakes the window's thread.");
    _notifier = std::make_unique<QSocketNotifier>(_wake, QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] { drain(); });
}

ThreadInbox::~ThreadInbox() {
    *_alive = false;
    _notifier.reset();
    ::close(_wake);
}

void ThreadInbox::push(std::function<void()> call) {
    bool wake = false;
    {
        std::lock_guard lock(_mutex);
        wake = _calls.empty();
        _calls.push_back(std::move(call));
    }
    // Only the first call of a batch wakes the thread: the drain takes the whole batch.
    if (!wake) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(_wake, &one, sizeof one);
}

void ThreadInbox::drain() {
    // The counter is reset before the batch is taken, so a call queued after the taking
    // wakes the thread again.
    std::uint64_t count = 0;
    [[maybe_unused]] auto read = ::read(_wake, &count, sizeof count);
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(_mutex);
        calls.swap(_calls);
    }
    const auto alive = _alive;
    for (auto& call : calls) {
        if (!*alive) return;
        try {
            call();
        } catch (const std::exception& failure) {
            warn(std::string("velka: ") + failure.what());
        }
    }
}

}  // namespace velka
