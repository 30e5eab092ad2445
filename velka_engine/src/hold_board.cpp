/*
 * Takes hold of a data folder at start-up: claims its lock, resets the handlers, admits the
 * machines named in the options and logs a report. The claim comes before the steps that work on
 * the board, and a failed claim leaves with 1. A check goes through the same steps, then gives the
 * lock back and leaves with 0.
 */
#include "hold_board.hpp"

#include "data_lock.hpp"
#include "data_root.hpp"
#include "handlers.hpp"
#include "known_machines.hpp"
#include "log.hpp"

namespace velka {

namespace {

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// What the board holds, on standard output.
void reportBoard(const std::string& folder) {
    log("board at " + folder);
    log("  " + std::to_string(names().size()) + " operations it can answer");
    std::vector<std::string> ids;
    for (const auto& machine : knownMachines()) ids.push_back(machine.id);
    log("  " + std::to_string(ids.size()) + " machines may join: " +
        (ids.empty() ? std::string("none yet — pass --allow") : joined(ids)));
}

}  // namespace

boost::asio::awaitable<void> _holdBoard(DaemonOptions options) {
    const std::string folder = options.dataDir;
    // Must come first: the claim and the write test below take no folder argument.
    useDataRoot(folder);

    Claim claim = claimDataDirectory();
    if (!claim.ok) {
        warn(folder + " is already open in " +
             (claim.holder ? describeHolder(*claim.holder) : std::string("another process")) + ".");
        _leave(1);
    }
    daemonStarted().lockHeld = true;

    // An unwritable folder is no reason to stop; the board is held with a warning.
    if (!dataDirectoryWritable()) warn("cannot write to " + folder + " — nothing will be saved");

    resetHandlers();

    for (const auto& id : options.allowedMachines) {
        bool added = rememberMachine(id, id, "");
        log(id + (added ? " may join this board" : " was already allowed"));
    }

    reportBoard(folder);

    if (options.checkOnly) {
        // Released before leaving, so that a check does not keep the folder claimed.
        releaseDataDirectory();
        daemonStarted().lockHeld = false;
        _leave(0);
    }
    co_return;
}

}  // namespace velka
