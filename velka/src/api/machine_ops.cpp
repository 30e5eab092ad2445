/*
 * Translates typed calls about the vault, machines, runs, tools and setup into named board
 * requests. Each method packs its arguments into a JSON array, whose order is part of the request,
 * and picks the reader that shapes the answer. The groups hold no state beyond the reference to
 * the API, which must outlive them. Most answers pass through a lenient reader, so a wrong shape
 * looks like an empty result and not like an error.
 */
#include "api/machine_ops.hpp"

#include "api/board_api.hpp"
#include "api/board_readers.hpp"

namespace velka {

namespace reads = board_readers;

namespace {

// With no default case, a compiler can warn when a new enumerator is left out. A value outside the
// enum ends at the last return and is not remembered.
bool remembered(Remember remember) {
    switch (remember) {
    case Remember::no:
        return false;
    case Remember::yes:
        return true;
    }
    return false;
}

// The fallback after the switch refuses, so a value outside the enum never lets a machine in.
bool allowed(Admission admission) {
    switch (admission) {
    case Admission::allow:
        return true;
    case Admission::turnAway:
        return false;
    }
    return false;
}

}  // namespace

QFuture<Json> VaultOps::status() const { return _api.read("vault:status", Json::array(), reads::object); }

// True comes back only for the JSON value true; a board answering 1 or "true" reads as not
// unlocked.
QFuture<bool> VaultOps::unlock(std::string passphrase, Remember remember) const {
    return _api.read("vault:unlock", Json::array({std::move(passphrase), remembered(remember)}), reads::yes);
}

QFuture<bool> VaultOps::setPassphrase(std::string passphrase, Remember remember) const {
    return _api.read("vault:set-passphrase", Json::array({std::move(passphrase), remembered(remember)}), reads::yes);
}

// For "m1", allow, "Desk" and "linux" the arguments are ["m1", true, {"name": "Desk", "platform":
// "linux"}]: the name and platform travel together as one object in third place.
QFuture<bool> MachineOps::answer(std::string machineId, Admission admission, std::string name, std::string platform) const {
    Json machine{{"name", std::move(name)}, {"platform", std::move(platform)}};
    return _api.read("machines:answer", Json::array({std::move(machineId), allowed(admission), std::move(machine)}), reads::yes);
}

QFuture<std::vector<Json>> MachineOps::connected() const {
    return _api.read("machines:connected", Json::array(), reads::objects);
}

QFuture<Json> MachineOps::install(std::string machineId, std::string cliId) const {
    return _api.read("machines:install", Json::array({std::move(machineId), std::move(cliId)}), reads::object);
}

QFuture<std::vector<Json>> MachineOps::installs() const { return _api.read("installs:list", Json::array(), reads::objects); }

QFuture<std::vector<Json>> MachineOps::known() const { return _api.read("machines:known", Json::array(), reads::objects); }

QFuture<bool> MachineOps::forget(std::string machineId) const {
    return _api.read("machines:forget", Json::array({std::move(machineId)}), reads::yes);
}

QFuture<Json> RunOps::status() const { return _api.read("runs:status", Json::array(), reads::object); }

QFuture<bool> RunOps::stop(std::string taskId) const {
    return _api.read("runs:stop", Json::array({std::move(taskId)}), reads::yes);
}

// Goes through `call` with no reader, so the caller has to check the kind of the answer itself.
QFuture<Json> WorkOps::latest() const { return _api.call("work:latest"); }

QFuture<std::vector<Json>> CliOps::list() const { return _api.read("clis:list", Json::array(), reads::objects); }

QFuture<Json> SetupOps::status() const { return _api.read("setup:status", Json::array(), reads::object); }

// The member ids go as one nested list in third place, not as separate arguments, so an empty
// choice still sends three arguments. The second place is fixed here and not open to the caller.
QFuture<Json> SetupOps::finish(std::string cliId, const std::vector<std::string>& memberIds) const {
    return _api.read("setup:finish", Json::array({std::move(cliId), "", toJsonList(memberIds)}), reads::object);
}

}  // namespace velka
