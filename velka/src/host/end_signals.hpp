#pragma once
// The signals that ask the application to end (SIGTERM from `kill` or a session that logs out,
// SIGINT, SIGHUP): each reaches the Qt thread as a call, so the application ends its usual way
// (the worker stopped, the door closed and its port file gone) rather than at the kernel's hand.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace velka::app {

class EndSignals final : public QObject {
public:
    // From now on the first of these signals calls `onEnd` on this thread's event loop; a
    // second one ends the process at once, as without this watch. One watch per process.
    // Throws std::runtime_error with a sentence when the signals cannot be caught here.
    static std::unique_ptr<EndSignals> watch(std::function<void()> onEnd);
    // Gives the signals back to the system's handling.
    ~EndSignals() override;

private:
    EndSignals(int readEnd, std::function<void()> onEnd);
    void drain();

    int _readEnd;
    std::function<void()> _onEnd;
    QSocketNotifier* _notifier = nullptr;
};

}  // namespace velka::app
