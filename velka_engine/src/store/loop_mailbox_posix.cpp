#include "store/loop_mailbox.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace velka {

namespace asio = boost::asio;

struct LoopMailbox::Parts {
    Parts(const asio::any_io_executor& loop, int descriptor, int loopEnd) : descriptor(descriptor) {
        wake.emplace(loop, loopEnd);
    }
    ~Parts() { ::close(descriptor); }
    // The handing side's end: open for as long as anyone can hand work.
    int descriptor;
    // The loop's end, a copy of the same descriptor: it goes with the loop, before what it is
    // registered with.
    std::optional<asio::posix::stream_descriptor> wake;
};

// Keeps each loop's mailbox with the loop itself, so it goes when the loop goes and never
// outlives what its descriptor is registered with.
class LoopMailboxKeeper : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit LoopMailboxKeeper(asio::execution_context& context) : asio::execution_context::service(context) {}

    std::shared_ptr<LoopMailbox> mailbox;
    bool tried = false;

private:
    void shutdown() override {
        if (mailbox) mailbox->shutDown();
        mailbox.reset();
    }
};

std::shared_ptr<LoopMailbox> LoopMailbox::of(const asio::any_io_executor& loop) {
    if (!loop.target<asio::io_context::executor_type>()) return nullptr;
    auto& keeper = asio::use_service<LoopMailboxKeeper>(asio::query(loop, asio::execution::context));
    if (keeper.tried) return keeper.mailbox;
    keeper.tried = true;
    const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (descriptor < 0) return nullptr;
    const int loopEnd = ::dup(descriptor);
    if (loopEnd < 0) {
        ::close(descriptor);
        return nullptr;
    }
    std::unique_ptr<Parts> parts;
    try {
        parts = std::make_unique<Parts>(loop, descriptor, loopEnd);
    } catch (...) {
        // Neither end was taken.
        ::close(descriptor);
        ::close(loopEnd);
        return nullptr;
    }
    keeper.mailbox = std::make_shared<LoopMailbox>(std::move(parts));
    return keeper.mailbox;
}

LoopMailbox::LoopMailbox(std::unique_ptr<Parts> parts) : _parts(std::move(parts)) {}

LoopMailbox::~LoopMailbox() = default;

void LoopMailbox::expect() {
    ++_expected;
    if (!_armed) arm();
}

void LoopMailbox::forgo() {
    _expected -= std::min<std::size_t>(_expected, 1);
    // Nothing more to wait for: the wait ends, so an idle loop can end.
    if (_expected == 0 && _armed && _parts->wake) {
        boost::system::error_code ignored;
        _parts->wake->cancel(ignored);
    }
}

void LoopMailbox::arm() {
    if (!_parts->wake) return;
    _armed = true;
    _parts->wake->async_wait(asio::posix::descriptor_base::wait_read,
                            [self = shared_from_this()](boost::system::error_code error) {
                                self->_armed = false;
                                if (!self->_parts->wake) return;
                                if (!error) self->drain();
                                // Work run by the drain may have armed the wait again already.
                                if (self->_expected > 0 && !self->_armed) self->arm();
                            });
}

void LoopMailbox::hand(std::function<void()> work) {
    bool signal = false;
    {
        std::lock_guard lock(_mutex);
        // The loop is gone, and with it whatever waited for this work.
        if (_closed) return;
        _box.push_back(std::move(work));
        signal = !std::exchange(_signalled, true);
    }
    if (!signal) return;
    const std::uint64_t one = 1;
    // A counter that cannot take more is already signalled: the loop wakes either way.
    [[maybe_unused]] const auto written = ::write(_parts->descriptor, &one, sizeof one);
}

void LoopMailbox::drain() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(_parts->descriptor, &count, sizeof count);
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard lock(_mutex);
        ready.swap(_box);
        _signalled = false;
    }
    _expected -= std::min(_expected, ready.size());
    for (auto& work : ready) work();
}

void LoopMailbox::shutDown() {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(_mutex);
        _closed = true;
        dropped.swap(_box);
    }
    _parts->wake.reset();
}

}  // namespace velka
