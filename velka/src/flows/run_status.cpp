/*
 * Turns the board's run status and its link reports into two values a view can watch: the parsed
 * status, and the moment the link was lost. The loss watch notes the time at the first report that
 * is not connected, then publishes it only if the link is still down when the wait ends. Time and
 * timers come through a provider, so both can be replaced.
 */
#include "flows/run_status.hpp"

#include "base/clock.hpp"
#include "base/numbers.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"

#include <QPointer>
#include <QTimer>

namespace velka::app {

const Provider<RunsNow> runsNowProvider("runsNow", Lifetime::autoDispose, [](Ref& ref) {
    const auto status = ref.watch(runStatusProvider);
    // An error counts as nothing loaded even when a value is still there, so views get the empty
    // status rather than an old one.
    if (!status.value || status.hasError()) return RunsNow{};
    return RunsNow::fromJson(*status.value);
});

const Provider<std::shared_ptr<const LossClock>> lossClockProvider(
    "lossClock", Lifetime::keepAlive, [](Ref&) -> std::shared_ptr<const LossClock> {
        auto clock = std::make_shared<LossClock>();
        clock->now = [] { return SystemClock().now(); };
        clock->after = [](QObject* context, std::chrono::milliseconds wait, std::function<void()> call) {
            QTimer::singleShot(wait, context, std::move(call));
        };
        return clock;
    });

std::optional<Instant> LostSinceNotifier::build(Ref& ref) {
    // Whether the board was reached is followed from now on, whoever else reads it.
    ref.read(reachedOnceProvider);
    // The link as it is when the watch begins is no change: only later reports count.
    ref.listen(connectionStatusProvider, [this, ref](const ConnectionStatus& status) mutable {
        onStatus(ref, status.state == ConnectionState::connected);
    });
    ref.onDispose([this] {
        ++_timer;
        _pending = false;
    });
    return std::nullopt;
}

void LostSinceNotifier::onStatus(Ref& ref, bool connected) {
    if (!ref.mounted()) return;
    if (connected) {
        // A timer still waiting now holds an old number and does nothing: a link back after 3
        // seconds shows no loss, and the next loss gets its full 4 seconds.
        ++_timer;
        _pending = false;
        setState(std::nullopt);
        ref.scope().invalidate(vaultStatusProvider);
        ref.scope().invalidate(runStatusProvider);
        return;
    }
    // One wait per loss: further reports while the link is down neither move the noted time nor
    // start the wait again.
    if (!ref.read(reachedOnceProvider) || state() || _pending) return;
    const auto clock = ref.read(lossClockProvider);
    // Taken before the wait: a loss reported at 10:00:00 is published at 10:00:04, but as
    // 10:00:00.
    _noted = clock->now();
    _pending = true;
    const auto timer = ++_timer;
    QPointer<LostSinceNotifier> self = this;
    clock->after(this, kLossShownAfter, [self, timer] {
        if (!self || self->_timer != timer) return;
        self->_pending = false;
        if (self->scope().read(connectionStatusProvider).state == ConnectionState::connected) return;
        if (!self->state()) self->setState(self->_noted);
    });
}

const NotifierProvider<LostSinceNotifier> lostSinceProvider("lostSince", Lifetime::autoDispose);

}  // namespace velka::app
