// The run loop's requests: run status, starting and stopping runs, the machines list, the
// readiness reports of workers, the Claude Code token and the scripts' secrets; and the
// operations behind them that the conversation calls directly.
#include "running/run_loop.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
#include "machines/identity.hpp"
#include "machines/known_machines.hpp"
#include "model/roles.hpp"
#include "requests/handlers.hpp"
#include "requests/client_session.hpp"
#include "runners/cli_runner.hpp"
#include "runners/scripts_tools.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "running/remote_chat.hpp"
#include "running/run_timers.hpp"
#include "running/readiness.hpp"
#include "store/credentials.hpp"

#include <algorithm>

namespace velka::run_loop {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kSweepAfterRequest = 300;
// The platform this engine names for itself, as its hello to a board does.
constexpr std::string_view kThisPlatform = "win32";


const Regex& scriptRef() {
    static const Regex pattern = Regex::constant("^script\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_]+$");
    return pattern;
}

MachineEntry entryFor(const RunLoop& loop, std::string id, std::string name, std::string platform, bool holdsBoard) {
    MachineEntry entry{.id = std::move(id), .name = std::move(name), .platform = std::move(platform)};
    entry.board = holdsBoard;
    entry.online = _online(loop.requests().present, entry.id);
    const auto& machines = loop.seams().readiness;
    const auto report = machines ? machines->reportOf(entry.id) : std::nullopt;
    entry.lastSeen = report ? report->at : std::string();
    if (machines) entry.missing = machines->missingOn(entry.id);
    entry.ready = report.has_value() && std::none_of(entry.missing.begin(), entry.missing.end(),
                                                     [](const std::string& label) { return label.find("claude") != std::string::npos; });
    return entry;
}

void registerRequests(handlers::RequestTable& table, LoopRef ref) {
    table.register_("runs:status", [ref](const Json&, const Session&) -> asio::awaitable<Json> {
        co_return ref.required().status();
    });
    table.register_("board:machines", [ref](const Json&, const Session&) -> asio::awaitable<Json> {
        Json list = Json::array();
        for (const auto& entry : machineList(ref.required())) list.push_back(entry.toJson());
        co_return list;
    });
    table.register_("machine:report", [ref](const Json& args, const Session& session) -> asio::awaitable<Json> {
        const std::string machine = session.machineId.value_or("");
        const auto report = handlers::arg(args, 0, handlers::ArgKind::map);
        if (machine.empty() || !report) co_return false;
        auto& loop = ref.required();
        if (const auto& machines = loop.seams().readiness) machines->recordReportJson(machine, *report);
        std::vector<std::string> watched;
        for (const auto& item : handlers::listArg(args, 1))
            if (item.is_string()) watched.push_back(item.get<std::string>());
        loop.watches.missingWatches(machine, watched);
        loop.sweepSoon(kSweepAfterRequest);
        co_return true;
    });
    table.register_("runs:start", [ref](const Json& args, const Session&) -> asio::awaitable<Json> {
        co_return ref.required().start(handlers::textArg(args, 0).value_or(""));
    });
    table.register_("runs:stop", [ref](const Json& args, const Session&) -> asio::awaitable<Json> {
        RunLoop& loop = ref.required();
        co_return loop.stop(handlers::textArg(args, 0).value_or(""), loop.door().userName());
    });
    _registerWorkRequests(table, ref.required().runs.ref());
    table.register_("scripts:secrets", [ref](const Json&, const Session&) -> asio::awaitable<Json> {
        RunLoop& loop = ref.required();
        Json secrets = Json::array();
        for (const auto& secret : scriptSecretList(loop.runnerParts())) secrets.push_back(secret.toJson());
        co_return Json{{"locked", loop.door().store().vault().isLocked()}, {"secrets", std::move(secrets)}};
    });
    table.register_("cli:set-token", [ref](const Json& args, const Session&) -> asio::awaitable<Json> {
        const std::string token = cli_runner::withoutWhiteSpace(handlers::textArg(args, 0).value_or(""));
        RunLoop& loop = ref.required();
        const bool stored = loop.door().store().vault().set("cli.claude-code.token", token);
        if (stored) loop.sweepSoon(kSweepAfterRequest);
        co_return stored;
    });
    table.register_("scripts:set-secret", [loop = ref](const Json& args, const Session&) -> asio::awaitable<Json> {
        const auto ref = handlers::textArg(args, 0);
        if (!ref || !scriptRef().test(*ref)) co_return false;
        const std::string value = handlers::textArg(args, 1).value_or("");
        co_return loop.required().door().store().vault().set(*ref, value);
    });
    _registerNeedsPerson(table, ref.required().runs.ref());
    _registerWatchRequests(table, ref.required().watches.ref());
}

}  // namespace

Json MachineEntry::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["platform"] = platform;
    out["board"] = board;
    out["online"] = online;
    out["lastSeen"] = lastSeen;
    out["ready"] = ready;
    out["missing"] = toJsonList(missing);
    return out;
}

void RunLoop::registerHandlers() { registerRequests(_requests.table, ref()); }

std::string RunLoop::start(const std::string& taskId, const std::optional<Bot>& fallback) {
    auto task = _door.task(taskId);
    if (!task) return "There is no such task.";
    if (task->watch && !task->watch->empty()) {
        // The sweep that follows the move starts the watch when it is missing.
        if (watches.watching.count(task->id)) return "";
        Json fields = Json::object();
        fields["error"] = "";
        fields["columnId"] = "progress";
        _door.patch(task->id, fields);
        return "";
    }
    if (const Running* running = runs.runOf(task->id))
        return task->number + " is already running (" + _minutesRunning(_door.clock(), running) + ").";
    std::optional<Bot> bot = task->botId ? _door.bot(*task->botId) : std::nullopt;
    if (!bot) bot = workerFor(_door, *task, task->columnId);
    if (!bot) bot = fallback;
    if (!bot) return task->number + " has no bot to run it.";
    if (!task->error.empty()) {
        Json fields = Json::object();
        fields["error"] = "";
        _door.patch(task->id, fields);
        task = _door.task(taskId);
        if (!task) return "There is no such task.";
    }
    const std::string machine = machineFor(*task, *bot);
    if (runs.busy(machine)) waitBehind(*task, bot, machine);
    else run(*task, *bot);
    return "";
}

bool RunLoop::stop(const std::string& taskId, const std::string& who, Closing closing) {
    auto& loop = *this;
    if (loop.watches.watching.count(taskId)) {
        loop.watches.stopWatch(taskId, who);
        return true;
    }
    const Running* running = runs.runOf(taskId);
    if (!running) {
        std::erase(loop.waiting, taskId);
        loop.promised.erase(taskId);
        announce();
        return false;
    }
    const auto bot = _door.bot(running->botId);
    if (closing == Closing::yes) {
        loop.runs.closedByHand.insert(taskId);
    } else if (const auto task = _door.task(taskId)) {
        const std::string text = "Stopping work on " + task->number + " — " + who + " asked me to.";
        if (bot) {
            _door.postAs(*bot, BoardDoor::boardOf(*task), text);
        } else {
            _door.post(BoardDoor::boardOf(*task), std::string(kChiefName), MessageAuthorType::bot, std::string(kChiefId), text);
        }
        _door.comment(taskId, text, bot ? bot->name : std::string(kChiefName));
    }
    // Recordings played for the run are stopped by the desktop host, which has the player.
    cli_runner::stopRuns(_parts, taskId);
    const auto sent = loop.runs.remote;  // finishing a run changes the map
    for (const auto& [runId, remote] : sent) {
        if (remote.taskId != taskId) continue;
        Json order = Json::object();
        order["runId"] = runId;
        order["machineId"] = remote.machineId;
        order["taskId"] = taskId;
        _door.hub().publish("board:work-stop", order);
        if (remote.finish) remote.finish(TaskResult::failed("stopped"));
        loop.runs.remote.erase(runId);
    }
    return true;
}

void RunLoop::awaitCredentials(const std::string& taskId, const std::vector<std::string>& names) {
    if (names.empty()) return;
    awaiting[taskId] = names;
}

std::vector<MachineEntry> machineList(const RunLoop& loop) {
    struct Seen {
        std::string id;
        std::string name;
        std::string platform;
    };
    std::vector<Seen> seen{{machineId(), machineName(), std::string(kThisPlatform)}};
    auto known = [&seen](const std::string& id) {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.id == id; });
    };
    for (const auto& machine : knownMachines(loop.door().store().dataRoot()))
        if (!known(machine.id)) seen.push_back({machine.id, machine.name, machine.platform});
    for (const auto& machine : loop.requests().present.machines())
        if (!known(machine.id)) seen.push_back({machine.id, machine.name, machine.platform});
    std::vector<MachineEntry> out;
    out.reserve(seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        out.push_back(entryFor(loop, seen[i].id, seen[i].name, seen[i].platform, i == 0));
    return out;
}

std::string machineNames(const RunLoop& loop) {
    std::vector<std::string> parts;
    for (const auto& entry : machineList(loop))
        parts.push_back(entry.name == entry.id ? entry.id : entry.name + " (" + entry.id + ")");
    return joinText(parts, ", ");
}

std::optional<MachineEntry> machineNamed(const RunLoop& loop, std::string_view text) {
    const std::string wanted = lowerUnicode(trimJs(text));
    if (wanted.empty()) return std::nullopt;
    const auto entries = machineList(loop);
    for (const auto& entry : entries)
        if (lowerUnicode(entry.id) == wanted) return entry;
    for (const auto& entry : entries)
        if (lowerUnicode(entry.name) == wanted) return entry;
    return std::nullopt;
}

}  // namespace velka::run_loop
