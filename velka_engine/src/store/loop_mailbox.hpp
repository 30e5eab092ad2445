#pragma once
// Work handed from another thread to an event loop run by one thread, woken through a
// descriptor the loop waits on. `asio::post` from another thread wakes the loop while still
// holding the loop's own lock, so the woken loop at once sleeps again on that lock: two wakes
// for one hand-over. Here the hand-over holds only the mailbox's lock, and lets go of it before
// it wakes the loop.

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velka {

class LoopMailbox : public std::enable_shared_from_this<LoopMailbox> {
public:
    // The mailbox of the loop `loop` belongs to: one per loop, made at the first call on the
    // loop's thread and gone with the loop. nullptr when `loop` is not a loop's own executor
    // (a strand, say) or the system gives no descriptor: the caller then posts as usual.
    static std::shared_ptr<LoopMailbox> of(const boost::asio::any_io_executor& loop);

    // On the loop's thread, before the `hand` it announces (every `hand` is announced once):
    // the loop waits for the mailbox only while a hand-over is announced, so a loop with
    // nothing else to do still ends.
    void expect();
    // On the loop's thread: an announced hand-over will not come after all.
    void forgo();
    // From any thread: `work` runs on the loop, in the order handed; once the loop is gone
    // it is dropped, with whatever waited for it.
    void hand(std::function<void()> work);

    ~LoopMailbox();
    LoopMailbox(const LoopMailbox&) = delete;
    LoopMailbox& operator=(const LoopMailbox&) = delete;

    // Private: use `of`.
    struct Parts;
    explicit LoopMailbox(std::unique_ptr<Parts> parts);

private:
    friend class LoopMailboxKeeper;
    void arm();
    void drain();
    // The loop is going: its descriptor goes first.
    void shutDown();

    std::unique_ptr<Parts> _parts;
    std::mutex _mutex;
    std::vector<std::function<void()>> _box;
    // The descriptor was signalled and the box not emptied since.
    bool _signalled = false;
    bool _closed = false;
    // Touched on the loop's thread only.
    std::size_t _expected = 0;
    bool _armed = false;
};

}  // namespace velka
