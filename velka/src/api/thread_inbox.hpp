#pragma once
// Calls handed from another thread to the Qt thread, run there in the order they came.
//
// The other thread never calls into Qt: it queues under a standard mutex and wakes the Qt
// thread through an event counter the Qt thread's loop watches. So what crosses is ordered by
// primitives the thread checker sees, where Qt's own cross-thread posting is invisible to it.

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

namespace velka {

class ThreadInbox {
public:
    // Made on the Qt thread; its calls run on that thread's event loop.
    ThreadInbox();
    ThreadInbox(const ThreadInbox&) = delete;
    ThreadInbox& operator=(const ThreadInbox&) = delete;
    ~ThreadInbox();

    // From any thread.
    void push(std::function<void()> call);
    // On the Qt thread: runs every call queued so far. A call that throws is reported and the
    // others still run.
    void drain();

private:
    std::mutex _mutex;
    std::vector<std::function<void()>> _calls;
    int _wake = -1;
    std::unique_ptr<QSocketNotifier> _notifier;
    // Cleared when the inbox goes: a call that ends its owner ends the rest of the batch.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace velka
