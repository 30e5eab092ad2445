#pragma once
// The groups of the typed board API over the machines and the work: the vault, the machines
// and their installs, runs, the command-line tools, the latest work and the first-run setup.

#include "api/ops_group.hpp"
#include "base/json.hpp"

#include <QFuture>

#include <string>
#include <vector>

namespace velka {

// Whether the board keeps the passphrase on its machine.
enum class Remember { no, yes };

class VaultOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<Json> status() const;
    QFuture<bool> unlock(std::string passphrase, Remember remember) const;
    QFuture<bool> setPassphrase(std::string passphrase, Remember remember) const;
};

// The person's answer to a machine that asks to be let in.
enum class Admission { allow, turnAway };

class MachineOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<bool> answer(std::string machineId, Admission admission, std::string name, std::string platform) const;
    QFuture<std::vector<Json>> connected() const;
    QFuture<Json> install(std::string machineId, std::string cliId) const;
    QFuture<std::vector<Json>> installs() const;
    QFuture<std::vector<Json>> known() const;
    QFuture<bool> forget(std::string machineId) const;
};

class RunOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<Json> status() const;
    QFuture<bool> stop(std::string taskId) const;
};

class WorkOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<Json> latest() const;
};

class CliOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<std::vector<Json>> list() const;
};

class SetupOps : public OpsGroup {
public:
    using OpsGroup::OpsGroup;
    QFuture<Json> status() const;
    // Starts the board on one command-line tool with the chosen team members.
    QFuture<Json> finish(std::string cliId, const std::vector<std::string>& memberIds) const;
};

}  // namespace velka
