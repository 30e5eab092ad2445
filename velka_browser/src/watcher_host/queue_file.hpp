#pragma once
// Where a watcher writes the changed rows its recording reads. The rows come from the watched
// page, so the file may only lie under the board's exports (the data folder's "output") or the
// watcher's own folder, and never on a file the board itself keeps there (the pace ledger, the
// watcher's definition and its page scripts).

#include "formats/watcher_format.hpp"

#include <string>

namespace velka::watcher_host {

// The path of the watcher's queue file (its onChange "queueFile", relative to the data
// folder), links resolved. Throws a sentence for the person when the file may not go there.
std::string queueFilePath(const std::string& dataFolder, const Watcher& watcher);

}  // namespace velka::watcher_host
