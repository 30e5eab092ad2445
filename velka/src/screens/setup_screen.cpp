/*
 * Guides a new board through two steps: choosing and installing AIs on a connected machine, then
 * choosing the bots of the team. A timer polls the board's setup status; take merges each answer
 * into the ticks and the chosen machine, shown turns the state into one Json view, and redraw
 * rebuilds the body when that view differs from the last. Install progress comes separately,
 * through the watched install records. The screen does not close itself: poll and finish
 * invalidate setupNeededProvider, and what depends on that decides.
 */
#include "screens/setup_screen.hpp"
#include "components/heard_buttons.hpp"
#include "theme/theme_colors.hpp"

#include "components/spinner.hpp"
#include "theme/theme.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "base/failure.hpp"
#include "base/text.hpp"
#include "client/cloud_session.hpp"
#include "components/avatar.hpp"
#include "components/wordmark.hpp"
#include "screens/screen_frame.hpp"
#include "state/board_state.hpp"
#include "host/bot_client.hpp"
#include "state/connection.hpp"
#include "state/future_coroutine.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace velka::app {

namespace {

// The failures of an install that mean the link to the machine was not up yet.
constexpr std::array<std::string_view, 5> kUnreachedTexts = {"ClientException", "Connection closed",
                                                             "could not be reached", "SocketException", "timed out"};
// What the setup screen takes off a failure before showing it.
constexpr std::string_view kSetupFailureKinds[] = {"Exception: ", "Bad state: ", "BoardException: "};

// A plain, case-sensitive search: "install timed out" counts as unreached, "disk full" does not.
// It decides both the second try in install and the wording of its error.
bool unreached(const std::string& text) {
    return std::any_of(kUnreachedTexts.begin(), kUnreachedTexts.end(),
                       [&text](std::string_view part) { return text.find(part) != std::string::npos; });
}

// A future that finishes after the wait, on the Qt thread.
QFuture<void> afterMs(int ms, QObject* context) {
    // The promise is shared because the timer's callback has to keep it alive until it fires. If
    // `context` goes first, the callback is dropped and the promise with it, which cancels the
    // future.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(ms, context, [promise] { promise->finish(); });
    return promise->future();
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A row that a tap anywhere on it ticks or unticks, when it can be changed.
class PickRow final : public QFrame {
public:
    // An empty `toggle` means the row cannot change: it gets the plain arrow and ignores clicks.
    PickRow(bool ticked, std::function<void()> toggle) : _toggle(std::move(toggle)) {
        setProperty("role", "row");
        setProperty("ticked", ticked);
        setCursor(_toggle ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

protected:
    // Letting go outside the row does nothing, so a press can be taken back by dragging away.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (_toggle && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _toggle();
    }

private:
    std::function<void()> _toggle;
};

// A row of a pick list with its check box first, and the line the rest of the row goes on.
// Tapping the row or its box asks `tick` for the other state; a row that cannot change does
// neither.
QHBoxLayout* tickLine(PickRow*& row, bool ticked, bool changeable, const QString& boxName,
                      const std::function<void(bool)>& tick) {
    // The state to ask for is fixed when the row is built. That holds because a changed tick
    // changes the view, and redraw then builds new rows.
    std::function<void()> toggle;
    if (changeable) toggle = [tick, ticked] { tick(!ticked); };
    row = new PickRow(ticked, std::move(toggle));
    auto* line = new QHBoxLayout(row);
    auto* box = new CheckBox;
    box->setObjectName(boxName);
    box->setChecked(ticked);
    box->setEnabled(changeable);
    // `clicked` comes from the person and not from setChecked above, so building a row never
    // reports a tick. The box has already switched when it fires, so `checked` is the new state.
    QObject::connect(box, &QCheckBox::clicked, box, [tick](bool checked) { tick(checked); });
    line->addWidget(box, 0, Qt::AlignTop);
    return line;
}

// Names, descriptions and errors pass through here, so they are shown as plain text, and long ones
// wrap.
QLabel* textLine(const QString& text, const char* role = nullptr) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (role) label->setProperty("role", role);
    return label;
}

}  // namespace

// Tells whether the board still needs its setup; with no board the answer is no. It is asked again
// after poll or finish invalidates it.
const FutureProvider<bool> setupNeededProvider("setupNeeded", Lifetime::keepAlive, [](Ref& ref) -> QFuture<bool> {
    auto api = ref.watch(boardApiProvider);
    if (!api) return QtFuture::makeReadyFuture(false);
    return api->setup().status().then([](QFuture<Json> answer) {
        try {
            return isTrue(answer.result(), "needed");
        } catch (...) {
            // A board that cannot say needs no setup here: a board on the network answers so.
            return false;
        }
    });
});

// The column has to stand before the first redraw, which puts the body into it. That redraw has no
// status yet and draws the spinner; the poll after it asks at once instead of waiting for the
// timer's first round.
SetupScreen::SetupScreen(Scope& scope, SetupTimings timings, QWidget* parent)
    : QWidget(parent), _scope(scope), _timings(timings) {
    setObjectName(QStringLiteral("setupScreen"));
    _column = screenColumn(*this, 460);
    _column->addWidget(new Wordmark(34), 0, Qt::AlignLeft);
    addTitle(*_column, QStringLiteral("Get started"));
    _column->addWidget(textLine(QStringLiteral("Choose the AI your bots use, then the bots you want.")));
    _installs = _scope.watch(installsProvider, this, [this](const AsyncValue<std::vector<Json>>&) { redraw(); });
    _poll = new QTimer(this);
    connect(_poll, &QTimer::timeout, this, [this] { poll(); });
    _poll->start(_timings.pollMs);
    redraw();
    poll();
}

SetupScreen::~SetupScreen() = default;

// Gives the objects of one list in the latest status, in the board's order. Before the first
// answer the list is empty, and elements that are not objects are left out, so callers can read
// keys without checking.
std::vector<Json> SetupScreen::listOf(const char* key) const {
    std::vector<Json> out;
    if (!_status) return out;
    for (const auto& element : listOr(*_status, key))
        if (element.is_object()) out.push_back(element);
    return out;
}

// Starts one round, unless there is no board or finish is under way. The continuation is bound to
// this screen, so an answer that comes after the screen went is dropped.
void SetupScreen::poll() {
    auto api = _scope.read(boardApiProvider);
    if (!api || _finishing) return;
    // Rounds do not wait for one another; each applies its own answer when it comes.
    ++_asked;
    api->setup().status().then(this, [this](QFuture<Json> answer) {
        Json status;
        try {
            status = answer.result();
        } catch (...) {
            return;  // the next round asks again
        }
        // The board was set up in the meantime, perhaps from elsewhere. The answer is not merged;
        // invalidating the provider makes it ask the board anew.
        if (!isTrue(status, "needed")) {
            _scope.invalidate(setupNeededProvider);
            return;
        }
        take(status);
        redraw();
    });
}

// Merges a status without undoing what the person did. Defaults are ticked one time each, guarded
// by the two flags: a bot ticked by the first status and then unticked stays unticked when the
// next status lists it again.
void SetupScreen::take(const Json& status) {
    _status = status;
    const auto team = listOf("team");
    if (!_teamTickedOnce && !team.empty()) {
        for (const auto& bot : team)
            if (auto id = textOr(bot, "id"); !id.empty()) _tickedTeam.insert(id);
        _teamTickedOnce = true;
    }
    const auto clients = listOf("clients");
    const auto ais = listOf("ais");
    // The defaults for AIs wait for a status with a client. If the first answer has none and the
    // second has one with two AIs installed, those two are ticked on the second.
    if (!_aisTickedOnce && !clients.empty()) {
        for (const auto& ai : ais)
            if (isTrue(ai, "installed")) _tickedAis.insert(textOr(ai, "id"));
        _aisTickedOnce = true;
    }
    // An AI that is not installed cannot stay ticked. One whose install was asked for here is
    // ticked when it first shows as installed; erase gives 1 just that time, so later rounds leave
    // the person's choice alone.
    for (const auto& ai : ais) {
        const auto id = textOr(ai, "id");
        if (!isTrue(ai, "installed")) _tickedAis.erase(id);
        else if (_installing.erase(id)) _tickedAis.insert(id);
    }
    // Keeps the chosen machine while it is still listed and otherwise falls back to the first one.
    // With no clients it becomes empty, and install then refuses to start.
    const bool kept = std::any_of(clients.begin(), clients.end(),
                                  [this](const Json& client) { return textOr(client, "id") == _machine; });
    if (!kept) _machine = clients.empty() ? "" : textOr(clients.front(), "id");
}

// Picks the AI that finish sends to the board: the first in the board's order that is both ticked
// and installed. Ollama is passed over while it lists no models. With none left, Continue and
// Finish are disabled.
std::optional<std::string> SetupScreen::startingAi() const {
    for (const auto& ai : listOf("ais")) {
        const auto id = textOr(ai, "id");
        if (!_tickedAis.count(id) || !isTrue(ai, "installed")) continue;
        if (id == "ollama" && std::none_of(listOr(ai, "models").begin(), listOr(ai, "models").end(),
                                           [](const Json& model) { return model.is_object(); }))
            continue;
        return id;
    }
    return std::nullopt;
}

// Joins the names for use inside a sentence: none gives "your bot client", one gives its name, and
// A, B, C give "A, B and C".
std::string SetupScreen::machinesNames() const {
    std::vector<std::string> names;
    for (const auto& client : listOf("clients")) names.push_back(textOr(client, "name"));
    if (names.empty()) return "your bot client";
    if (names.size() == 1) return names.front();
    const std::string last = names.back();
    names.pop_back();
    return joinText(names, ", ") + " and " + last;
}

// A chosen machine with an empty name, or none chosen, falls back to the joined names, so the
// sentences never have a gap.
std::string SetupScreen::machineName() const {
    for (const auto& client : listOf("clients"))
        if (textOr(client, "id") == _machine) {
            if (auto name = textOr(client, "name"); !name.empty()) return name;
            break;
        }
    return machinesNames();
}

// Finds the record that speaks for an AI on the chosen machine. A running one wins wherever it
// stands; otherwise the last in the list does, so failed, running gives running. Choosing another
// machine therefore changes what the rows say.
std::optional<Json> SetupScreen::installRecord(const std::string& aiId) const {
    std::optional<Json> last;
    for (const auto& record : _scope.read(installsProvider).valueOr({})) {
        if (textOr(record, "ai") != aiId || textOr(record, "machineId") != _machine) continue;
        if (textOr(record, "state") == "running") return record;
        last = record;
    }
    return last;
}

// Writes the line under an AI's name. Being installed is tested first, so an old failed record no
// longer shows once the AI is there. After that come a running install, a failed one, and "Not
// installed" for the rest.
std::string SetupScreen::detailLine(const Json& ai) const {
    const auto id = textOr(ai, "id");
    if (isTrue(ai, "installed")) {
        const auto& models = listOr(ai, "models");
        const bool none = std::none_of(models.begin(), models.end(), [](const Json& model) { return model.is_object(); });
        if (id == "ollama" && none)
            return "On " + machinesNames() + ", with no models yet. Pull one there, for example: ollama pull qwen3:4b";
        return "On " + machinesNames();
    }
    const auto record = installRecord(id);
    const auto state = record ? textOr(*record, "state") : "";
    if (state == "running") {
        std::string name = textOr(*record, "machineName");
        std::string line = "Installing on " + (name.empty() ? machineName() : name) + "\u2026";
        const auto lines = textsOf(listOr(*record, "lines"));
        // Of the install's output only the newest line is shown, under the sentence.
        if (!lines.empty()) line += "\n" + lines.back();
        return line;
    }
    if (state == "failed") {
        const auto error = textOr(*record, "error");
        return error.empty() ? "The install did not finish" : error;
    }
    return "Not installed on " + machinesNames();
}

// Ticks stay in this screen until finish sends the result. The redraw matters beyond the box
// itself, since a tick can enable or disable Continue.
void SetupScreen::tickAi(const std::string& id, bool ticked) {
    if (ticked) _tickedAis.insert(id);
    else _tickedAis.erase(id);
    redraw();
}

void SetupScreen::tickBot(const std::string& id, bool ticked) {
    if (ticked) _tickedTeam.insert(id);
    else _tickedTeam.erase(id);
    redraw();
}

// Besides the drop-down, this changes which install records the rows show and where the next
// install goes.
void SetupScreen::chooseMachine(const std::string& id) {
    _machine = id;
    redraw();
}

// Asks the chosen machine to install an AI, with at most two attempts. The id is taken by value
// because the coroutine goes on after the caller has returned. On success it only returns: the id
// stays in `_installing` until take sees the AI installed and ticks it.
QFuture<void> SetupScreen::install(std::string aiId) {
    auto api = _scope.read(boardApiProvider);
    if (!api || _machine.empty()) co_return;
    // The screen may go while the request is under way (the board finished its setup, the
    // person chose another board): after each wait nothing of it is read until it is known to
    // be there, and what the install needs is taken now.
    QPointer<SetupScreen> self(this);
    const std::string machine = _machine;
    const int retryMs = _timings.retryMs;
    _error.clear();
    _installing.insert(aiId);
    // Takes an earlier error off the screen before the request goes out.
    redraw();
    std::string failure;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            // Progress comes as install records; the next status shows the AI installed.
            co_await api->machines().install(machine, aiId);
            co_return;
        } catch (...) {
            // The text is kept for use after the handler, because a coroutine may not wait inside
            // a catch block.
            failure = failureText(std::current_exception());
        }
        // A link that is not up yet gets one more try after a pause, for the board's sake
        // whether or not the screen is still there to show how it went.
        if (attempt == 2 || !unreached(failure)) break;
        // The pause hangs on the application and not on this screen, so the second try still comes
        // when the screen has gone. For example, "timed out" leads here on the first attempt,
        // while a refusal by the board leaves the loop at once.
        co_await afterMs(retryMs, QCoreApplication::instance());
    }
    if (!self) co_return;
    _error = unreached(failure) ? boardHostName(_scope.read(cloudBaseProvider)) + " did not answer just now. Try again in a moment."
                                : withoutKind(failure, kSetupFailureKinds);
    // Forgets the request, so that the AI is not ticked by itself if it turns up installed later.
    _installing.erase(aiId);
    redraw();
}

// Sends the starting AI and the chosen team to the board. Everything needed from the screen is
// read before the wait, since the screen may be gone when the answer comes; the scope is kept as a
// pointer for the same reason, so success can still be reported.
QFuture<void> SetupScreen::finish() {
    auto api = _scope.read(boardApiProvider);
    const auto start = startingAi();
    if (!api || !start) co_return;
    QPointer<SetupScreen> self(this);
    Scope* scope = &_scope;
    // From here on poll asks nothing and the rows and buttons are disabled, until a failure resets
    // it.
    _finishing = true;
    _error.clear();
    redraw();
    std::vector<std::string> team;
    for (const auto& bot : listOf("team")) {
        const auto id = textOr(bot, "id");
        // Fixed bots are left out although take ticks them: with one fixed bot and two others
        // ticked, the list holds the two.
        if (!isTrue(bot, "fixed") && _tickedTeam.count(id)) team.push_back(id);
    }
    std::string failure;
    try {
        co_await api->setup().finish(*start, team);
    } catch (...) {
        failure = failureText(std::current_exception());
    }
    if (failure.empty()) {
        // Finishing stays set: the shell replaces the screen once the board needs no setup.
        scope->invalidate(setupNeededProvider);
        co_return;
    }
    if (!self) co_return;
    // The timer kept running, so polling picks up again at its next tick.
    _finishing = false;
    _error = withoutKind(failure, kSetupFailureKinds);
    redraw();
}

// Gathers what build draws into one value that redraw can compare. Whatever build shows has to be
// in here: state left out would change without the screen being redrawn.
Json SetupScreen::shown() const {
    Json view{{"status", _status.has_value()}, {"step", _step}, {"error", _error}, {"finishing", _finishing},
              {"machine", _machine}, {"machineName", machineName()}, {"starting", startingAi().has_value()}};
    Json clients = Json::array();
    for (const auto& client : listOf("clients")) {
        const auto id = textOr(client, "id");
        const auto name = textOr(client, "name");
        clients.push_back({{"id", id}, {"name", name.empty() ? id : name}});
    }
    view["clients"] = clients;
    Json ais = Json::array();
    for (const auto& ai : listOf("ais")) {
        const auto id = textOr(ai, "id");
        const bool installed = isTrue(ai, "installed");
        const auto record = installRecord(id);
        const auto state = record ? textOr(*record, "state") : "";
        // As in detailLine, being installed outweighs a record, so `installing` and `failed` are
        // both false for an installed AI.
        const bool installing = state == "running" && !installed;
        ais.push_back({{"id", id},
                       {"label", textOr(ai, "label")},
                       {"detail", detailLine(ai)},
                       {"installed", installed},
                       {"ticked", _tickedAis.count(id) > 0},
                       {"installing", installing},
                       {"failed", state == "failed" && !installed},
                       {"canInstall", !_machine.empty()}});
    }
    view["ais"] = ais;
    Json team = Json::array();
    for (const auto& bot : listOf("team")) {
        const auto id = textOr(bot, "id");
        team.push_back({{"id", id},
                        {"name", textOr(bot, "name")},
                        {"role", textOr(bot, "role")},
                        {"avatar", textOr(bot, "avatar")},
                        {"description", textOr(bot, "description")},
                        {"fixed", isTrue(bot, "fixed")},
                        {"ticked", _tickedTeam.count(id) > 0}});
    }
    view["team"] = team;
    return view;
}

// Most rounds bring nothing new, and an equal view returns here, which keeps the widgets, and with
// them the focus or an open drop-down, in place. The first call has no body yet and so builds in
// any case.
void SetupScreen::redraw() {
    Json view = shown();
    if (_body && view == _drawn) return;
    _drawn = view;
    build(view);
}

// Draws the whole body anew from `view`: the spinner before the first status, else the current
// step, the error and the buttons. The callbacks it connects change the state and call redraw,
// which may come back here.
void SetupScreen::build(const Json& view) {
    // The old body may hold the sender of the click that led here: it leaves the screen now
    // and is deleted once that click is over.
    if (_body) {
        _body->hide();
        _body->setParent(nullptr);
        _body->deleteLater();
    }
    _body = new QWidget;
    _body->setObjectName(QStringLiteral("setupBody"));
    auto* body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 12, 0, 0);
    body->setSpacing(10);
    _column->addWidget(_body);

    const bool finishing = view["finishing"].get<bool>();
    if (!view["status"].get<bool>()) {
        body->addWidget(new Spinner(22, themeColors().secondary), 0, Qt::AlignHCenter);
        return;
    }
    const bool noClients = view["clients"].empty();
    // The second step is tested before the missing clients, so losing the connection there does
    // not throw the person back to the waiting line.
    if (view["step"] == 2) {
        auto* heading = textLine(QStringLiteral("Which bots should be on your team?"), "heading");
        body->addWidget(heading);
        body->addWidget(textLine(QStringLiteral("Tick the ones you want. You can add, rename or remove bots later.")));
        for (const auto& entry : view["team"]) {
            const std::string id = entry["id"];
            const bool fixed = entry["fixed"].get<bool>();
            // A fixed bot shows as ticked whatever the set holds, and its row cannot be changed.
            const bool ticked = fixed || entry["ticked"].get<bool>();
            const bool changeable = !fixed && !finishing;
            PickRow* row = nullptr;
            // The id is copied into the callback, because `view` does not outlast this drawing.
            auto* line = tickLine(row, ticked, changeable, qs("team-" + id), [this, id](bool on) { tickBot(id, on); });
            // A bot made only for the portrait.
            Bot portrait;
            portrait.id = id;
            portrait.name = entry["name"].get<std::string>();
            portrait.role = entry["role"].get<std::string>();
            portrait.avatar = entry["avatar"].get<std::string>();
            portrait.categoryId = "work";
            portrait.runner = Runner::cli;
            portrait.cli = "claude-code";
            portrait.startColumnId = "todo";
            portrait.doneColumnId = "done";
            line->addWidget(new Avatar(portrait, 34, 10), 0, Qt::AlignTop);
            auto* words = new QVBoxLayout;
            auto* name = textLine(qs(entry["name"].get<std::string>() + "  ") + qs(entry["role"]), nullptr);
            name->setTextFormat(Qt::PlainText);
            words->addWidget(name);
            words->addWidget(textLine(qs(entry["description"]), "dim"));
            line->addLayout(words, 1);
            body->addWidget(row);
        }
    } else if (noClients) {
        auto* waiting = new QWidget;
        waiting->setObjectName(QStringLiteral("waiting"));
        auto* line = new QHBoxLayout(waiting);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new Spinner(14, themeColors().secondary));
        line->addWidget(textLine(QStringLiteral("Connecting this PC\u2026")), 1);
        body->addWidget(waiting);
    } else {
        body->addWidget(textLine(QStringLiteral("Which AIs should your bots use?"), "heading"));
        body->addWidget(textLine(QStringLiteral("Tick the ones your bots use. Install any that is not on ") +
                                 qs(view["machineName"]) + QStringLiteral(" first; the bots start on the default model.")));
        for (const auto& entry : view["ais"]) {
            const std::string id = entry["id"];
            const bool installed = entry["installed"].get<bool>();
            const bool installing = entry["installing"].get<bool>();
            const bool failed = entry["failed"].get<bool>();
            const bool ticked = entry["ticked"].get<bool>();
            // An AI can be ticked only once it is installed, which matches take removing the tick
            // of one that is not.
            const bool tickable = installed && !finishing;
            PickRow* row = nullptr;
            auto* line = tickLine(row, ticked, tickable, qs("tick-" + id), [this, id](bool on) { tickAi(id, on); });
            auto* words = new QVBoxLayout;
            auto* title = new QHBoxLayout;
            auto* label = textLine(qs(entry["label"]), tickable ? nullptr : "dim");
            label->setObjectName(qs("label-" + id));
            title->addWidget(label);
            if (installing) title->addWidget(new Spinner(12, themeColors().secondary));
            title->addStretch(1);
            words->addLayout(title);
            auto* detail = textLine(qs(entry["detail"]), failed ? "error" : "dim");
            detail->setObjectName(qs("detail-" + id));
            words->addWidget(detail);
            line->addLayout(words, 1);
            // The first match gives the text. After a failed install the same button serves as
            // "Try again" and starts install afresh.
            auto* button = new QPushButton(installing ? QStringLiteral("Installing\u2026")
                                           : failed   ? QStringLiteral("Try again")
                                           : installed ? QStringLiteral("Installed")
                                                       : QStringLiteral("Install"));
            button->setObjectName(qs("install-" + id));
            button->setProperty("outlined", true);
            button->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
            // Without a chosen machine there is nowhere to install, so the button rests then too.
            button->setEnabled(!finishing && !installed && !installing && entry["canInstall"].get<bool>());
            connect(button, &QPushButton::clicked, this, [this, id] { install(id); });
            line->addWidget(button, 0, Qt::AlignVCenter);
            body->addWidget(row);
        }
        // With a single machine take has already chosen it, so there is nothing to ask.
        if (view["clients"].size() > 1) {
            auto* choice = new QHBoxLayout;
            choice->addWidget(textLine(QStringLiteral("Install on")));
            auto* machines = new QComboBox;
            machines->setObjectName(QStringLiteral("installOn"));
            for (const auto& client : view["clients"]) machines->addItem(qs(client["name"]), qs(client["id"]));
            // The id is kept as each entry's data, so machines with equal names are still told
            // apart.
            machines->setCurrentIndex(machines->findData(qs(view["machine"])));
            machines->setEnabled(!finishing);
            // `activated` answers the person's choice and not setCurrentIndex above, so drawing
            // the list does not choose a machine.
            connect(machines, &QComboBox::activated, this,
                    [this, machines](int index) { chooseMachine(machines->itemData(index).toString().toStdString()); });
            choice->addWidget(machines, 1);
            body->addLayout(choice);
        }
    }

    if (!view["error"].get<std::string>().empty()) {
        auto* error = textLine(qs(view["error"]), "error");
        error->setObjectName(QStringLiteral("error"));
        body->addWidget(error);
    }
    // While no machine is connected the first step offers no way on; the buttons come with the
    // redraw that follows a client's arrival.
    if (view["step"] == 1 && noClients) return;

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const bool starting = view["starting"].get<bool>();
    if (view["step"] == 1) {
        auto* next = new QPushButton(QStringLiteral("Continue"));
        next->setObjectName(QStringLiteral("continue"));
        next->setEnabled(!finishing && starting);
        // The step is part of the view, so this change is enough for redraw to build the other
        // page; the ticks are kept both ways.
        connect(next, &QPushButton::clicked, this, [this] {
            _step = 2;
            redraw();
        });
        buttons->addWidget(next);
    } else {
        auto* back = new QPushButton(QStringLiteral("Back"));
        back->setObjectName(QStringLiteral("back"));
        back->setProperty("outlined", true);
        back->setEnabled(!finishing);
        connect(back, &QPushButton::clicked, this, [this] {
            _step = 1;
            redraw();
        });
        buttons->addWidget(back);
        auto* done = new QPushButton(finishing ? QStringLiteral("Finishing\u2026") : QStringLiteral("Finish"));
        done->setObjectName(QStringLiteral("finish"));
        // The condition is checked here again because polling goes on during the second step: if
        // the only ticked AI is no longer installed, Finish is disabled until the person goes back
        // and ticks another.
        done->setEnabled(!finishing && starting);
        connect(done, &QPushButton::clicked, this, [this] { finish(); });
        buttons->addWidget(done);
    }
    body->addLayout(buttons);
}

}  // namespace velka::app
