#pragma once
// The first-run setup of a cloud board: which AIs the bots use (installed on a bot-client
// machine, with an install button for those missing) and which of the offered bots make up the
// team. "Finish" sends both to the board. The screen asks the board for the setup's status every
// 3 seconds while it is shown, because machines connect and installs progress elsewhere.

#include "base/json.hpp"
#include "state/providers.hpp"

#include <QFuture>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

class QVBoxLayout;
class QTimer;

namespace velka::app {

// Whether the board asks for its first-run setup: false without a board API and on any failure.
extern const FutureProvider<bool> setupNeededProvider;

struct SetupTimings {
    int pollMs = 3000;
    // The wait before an install that found no link is sent once more.
    int retryMs = 1000;
};

class SetupScreen final : public QWidget {
    Q_OBJECT

public:
    explicit SetupScreen(Scope& scope, SetupTimings timings = {}, QWidget* parent = nullptr);
    ~SetupScreen() override;

    // What the tests read of the screen's state.
    int step() const { return _step; }
    bool finishing() const { return _finishing; }
    const std::string& machine() const { return _machine; }
    const std::set<std::string>& tickedAis() const { return _tickedAis; }
    const std::set<std::string>& tickedTeam() const { return _tickedTeam; }
    bool hasStatus() const { return _status.has_value(); }
    // How many times the screen asked the board for the status.
    int statusRequests() const { return _asked; }
    // The AI "Continue" and "Finish" start the board on: the first ticked and usable one.
    std::optional<std::string> startingAi() const;

private:
    struct Record;

    void poll();
    void take(const Json& status);
    QFuture<void> install(std::string aiId);
    QFuture<void> finish();
    void tickAi(const std::string& id, bool ticked);
    void tickBot(const std::string& id, bool ticked);
    void chooseMachine(const std::string& id);
    void redraw();
    Json shown() const;
    void build(const Json& view);

    std::vector<Json> listOf(const char* key) const;
    std::string machinesNames() const;
    std::string machineName() const;
    std::optional<Json> installRecord(const std::string& aiId) const;
    std::string detailLine(const Json& ai) const;

    Scope& _scope;
    SetupTimings _timings;
    std::optional<Json> _status;
    std::set<std::string> _tickedAis;
    bool _aisTickedOnce = false;
    std::set<std::string> _installing;
    int _step = 1;
    std::set<std::string> _tickedTeam;
    bool _teamTickedOnce = false;
    std::string _machine;
    std::string _error;
    bool _finishing = false;
    int _asked = 0;
    QTimer* _poll = nullptr;
    Subscription _installs;
    QVBoxLayout* _column = nullptr;
    QWidget* _body = nullptr;
    Json _drawn;
};

}  // namespace velka::app
