#pragma once
// What the browser reaches of the board it works for: the board's store (its data folder, where
// recordings, their runs and the pace ledger are kept; its vault, whose secrets steps type; its
// writer, which keeps the browser's files off the event loop), the hub its events go out on,
// the clock it reads, the engine's runners, through which reviews ask a command line, and the
// engine's controlled Chrome, which every page, tab and lent browser is taken from. The
// host's wiring hands it to the browser's parts, which hand it down; each outlives the work.

#include "runners/runners.hpp"

#include <string>

namespace velka {

class Clock;
class Hub;
class Store;

namespace browser {

class ControlledChrome;

struct BrowserBoard {
    Store& store;
    Hub& hub;
    const Clock& clock;
    runners::RunnerParts runners;
    ControlledChrome& chrome;

    const std::string& dataFolder() const;
};

}  // namespace browser
}  // namespace velka
