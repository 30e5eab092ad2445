#pragma once
// The run loop's requests: run status, starting and stopping runs, the machines list, the
// readiness reports of workers, the Claude Code token and the scripts' secrets, and those of
// the runs and watches sent to other machines.

#include "running/part_ref.hpp"

namespace velka::handlers {
class RequestTable;
}  // namespace velka::handlers

namespace velka::run_loop {

class RunLoop;

// Registers the run loop's requests on the table; each reaches the loop only while it lasts.
void registerRunRequests(handlers::RequestTable& table, PartRef<RunLoop> loop);

}  // namespace velka::run_loop
