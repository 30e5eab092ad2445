#pragma once
// What the views read of the board's runs and of the link's health: the run status as the
// application reads it (`RunsNow`), and the moment the link to the board was lost, once the
// loss has lasted long enough to be worth a banner.

#include "base/iso_time.hpp"
#include "base/json.hpp"
#include "flows/runs_now.hpp"
#include "state/providers.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// The run status read as `RunsNow`; the empty one while it is not loaded or its stream failed.
extern const Provider<RunsNow> runsNowProvider;

// What the loss watch needs of time: the local "now" and a one-shot wait. Tests give their own.
struct LossClock {
    std::function<Instant()> now;
    // Calls back on `context`'s thread after the wait, unless the context went.
    std::function<void(QObject* context, std::chrono::milliseconds wait, std::function<void()> call)> after;
};

// How long the link must stay down before the loss shows.
inline constexpr std::chrono::milliseconds kLossShownAfter{4000};

// The machine's clock and Qt's timers.
extern const Provider<std::shared_ptr<const LossClock>> lossClockProvider;

// When the link to the board was lost, once it stayed down for 4 seconds after the board had
// been reached; cleared (and the vault and run status reloaded) when it is up again.
class LostSinceNotifier final : public Notifier<std::optional<Instant>> {
protected:
    std::optional<Instant> build(Ref& ref) override;

private:
    void onStatus(Ref& ref, bool connected);

    // Raised for each timer started or forgotten: a timer whose number is no longer the
    // current one does nothing when it fires.
    std::uint64_t _timer = 0;
    bool _pending = false;
    Instant _noted{};
};

// Alive only while watched: the shell body keeps it.
extern const NotifierProvider<LostSinceNotifier> lostSinceProvider;

}  // namespace velka::app
