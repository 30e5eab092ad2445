#include "host/end_signals.hpp"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace velka::app {

namespace {

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler wakes the Qt thread through. A signal handler reaches
// nothing but what is global, and may only make async-signal-safe calls: it writes one byte.
volatile sig_atomic_t endPipeWriteEnd = -1;

extern "C" void onEndSignal(int) {
    const int saved = errno;
    const int fd = endPipeWriteEnd;
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void handleWith(void (*handler)(int), int flags) {
    for (int number : kEndSignals) {
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_flags = flags;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
}

}  // namespace

std::unique_ptr<EndSignals> EndSignals::watch(std::function<void()> onEnd) {
    if (endPipeWriteEnd >= 0) throw std::runtime_error("the end signals are already watched in this process.");
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("the end signals cannot be caught: ") + std::strerror(errno) + ".");
    std::unique_ptr<EndSignals> watch(new EndSignals(ends[0], std::move(onEnd)));
    endPipeWriteEnd = ends[1];
    // The handler is taken back after the first signal: a second one ends the process at once,
    // whatever the first is still waiting for.
    handleWith(onEndSignal, SA_RESTART | SA_RESETHAND);
    return watch;
}

EndSignals::EndSignals(int readEnd, std::function<void()> onEnd)
    : _readEnd(readEnd), _onEnd(std::move(onEnd)), _notifier(new QSocketNotifier(readEnd, QSocketNotifier::Read, this)) {
    connect(_notifier, &QSocketNotifier::activated, this, &EndSignals::drain);
}

EndSignals::~EndSignals() {
    handleWith(SIG_DFL, 0);
    const int writeEnd = endPipeWriteEnd;
    endPipeWriteEnd = -1;
    _notifier->setEnabled(false);
    ::close(_readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
}

void EndSignals::drain() {
    char bytes[16];
    bool woken = false;
    while (::read(_readEnd, bytes, sizeof bytes) > 0) woken = true;
    if (!woken) return;
    // Asked once: any further signal ends the process at once.
    handleWith(SIG_DFL, 0);
    if (_onEnd) _onEnd();
}

}  // namespace velka::app
