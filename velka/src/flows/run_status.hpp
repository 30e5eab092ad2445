#pragma once
// What the views read of the board's runs and of the link's health: the run status as the
// application reads it (`RunsNow`), and the moment the link to the board was lost, once the
// loss has lasted long enough to be worth a banner.

#include "base/iso_time.hpp"
#include "base/json.hpp"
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

// One task being worked on now.
struct RunNow {
    std::string taskId;
    std::string botId;
    // Whole minutes it has run; 0 when not given.
    long long minutes = 0;
    // Empty when not given.
    std::string machineId;

    static RunNow fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const RunNow&) const = default;
};

// One task held back, usually for a machine that is offline.
struct HeldNow {
    std::string taskId;
    std::string machineId;
    // Empty when none.
    std::string reason;

    static HeldNow fromJson(const Json& json);
    Json toJson() const;
    bool operator==(const HeldNow&) const = default;
};

struct RunsNowChanges;

// The board's run status as the application reads it: leniently, skipping elements of the
// wrong kind, so an older or odd board still shows what it can.
struct RunsNow {
    std::vector<RunNow> runs;
    std::vector<std::string> waiting;
    std::vector<HeldNow> held;
    // The live line of each task that watches a page.
    std::map<std::string, std::string> watching;

    // "runs" (or, when that is not a list, the older single "running" object, whose machine
    // id reads as ""), "waiting", "held" and "watching".
    static RunsNow fromJson(const Json& json);
    Json toJson() const;
    RunsNow copyWith(const RunsNowChanges& changes) const;
    std::vector<std::string> runningTasks() const;
    bool operator==(const RunsNow&) const = default;
};

struct RunsNowChanges {
    std::optional<std::vector<RunNow>> runs;
    std::optional<std::vector<std::string>> waiting;
    std::optional<std::vector<HeldNow>> held;
    std::optional<std::map<std::string, std::string>> watching;
};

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
