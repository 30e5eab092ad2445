/*
 * Puts the run loop's requests in the table: each handler reads its arguments, reaches the loop
 * through the `LoopRef` it holds, and leaves the work to the loop, its watches or the vault.
 * Changes that may let a held task go, such as a worker's report or a new sign-in, also ask for a
 * sweep. The requests of runs and watches sent elsewhere are registered from here too, each with a
 * hold on its own part of the loop.
 */
#include "running/run_requests.hpp"

#include "running/machine_list.hpp"
#include "running/run_loop.hpp"

#include "base/regex.hpp"
#include "base/text.hpp"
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

// In milliseconds. The short delay lets reports and changes that come close together share one
// sweep.
constexpr std::int64_t kSweepAfterRequest = 300;

// Exactly three parts, the last without a hyphen: "script.my-mail.API_KEY" passes, while
// "script.mail", "mcp.mail.KEY" and "script.mail.API-KEY" do not.
const Regex& scriptRef() {
    static const Regex pattern = Regex::constant("^script\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_]+$");
    return pattern;
}

}  // namespace

// The loop must be alive during this call, because the holds on its runs and watches are taken
// from it here.
void registerRunRequests(handlers::RequestTable& table, LoopRef ref) {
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
        // Only a session with a machine id can report, since the report is kept under that id.
        if (machine.empty() || !report) co_return false;
        auto& loop = ref.required();
        // The readiness seam may be empty; the watches are still compared and the sweep still
        // asked for.
        if (const auto& machines = loop.seams().readiness) machines->recordReportJson(machine, *report);
        std::vector<std::string> watched;
        for (const auto& item : handlers::listArg(args, 1))
            if (item.is_string()) watched.push_back(item.get<std::string>());
        // The list is what the worker says it watches. Entries that are not text were dropped
        // above, and an absent list counts as watching nothing.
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
    _registerWorkRequests(table, ref.required().runs.remote.ref());
    table.register_("scripts:secrets", [ref](const Json&, const Session&) -> asio::awaitable<Json> {
        RunLoop& loop = ref.required();
        Json secrets = Json::array();
        for (const auto& secret : scriptSecretList(loop.runnerParts())) secrets.push_back(secret.toJson());
        co_return Json{{"locked", loop.door().store().vault().isLocked()}, {"secrets", std::move(secrets)}};
    });
    table.register_("cli:set-token", [ref](const Json& args, const Session&) -> asio::awaitable<Json> {
        // White space is taken out before the token is stored.
        const std::string token = cli_runner::withoutWhiteSpace(handlers::textArg(args, 0).value_or(""));
        RunLoop& loop = ref.required();
        const bool stored = loop.door().store().vault().set("cli.claude-code.token", token);
        // Tasks may be held for want of this sign-in, so a sweep follows, but only when the vault
        // took it.
        if (stored) loop.sweepSoon(kSweepAfterRequest);
        co_return stored;
    });
    // The hold is captured as `loop` because `ref` names the secret's reference inside this
    // handler.
    table.register_("scripts:set-secret", [loop = ref](const Json& args, const Session&) -> asio::awaitable<Json> {
        const auto ref = handlers::textArg(args, 0);
        // The check keeps this request to script secrets: "cli.claude-code.token" is refused and
        // cannot be overwritten from here.
        if (!ref || !scriptRef().test(*ref)) co_return false;
        const std::string value = handlers::textArg(args, 1).value_or("");
        co_return loop.required().door().store().vault().set(*ref, value);
    });
    _registerNeedsPerson(table, ref.required().runs.remote.ref());
    _registerWatchRequests(table, ref.required().watches.ref());
}

}  // namespace velka::run_loop
