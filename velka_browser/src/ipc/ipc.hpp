#pragma once
// The recording operations: the board's 35 requests of the family "recordings", through which
// a board client records browser procedures, reviews them with a model, runs them and looks
// after the controlled browser on the machine whose engine holds the board.

#include <boost/asio/any_io_executor.hpp>

namespace velka::browser::ipc {

// Registers the recording operations in the engine's request table and starts the recordings
// bridge on `loop` (not waited for). Once per engine: a second call registers nothing while
// the table still answers "recordings:list", so a table emptied by a new start gets them again
// and a second call never meets the table's "two handlers registered for " failure.
void registerRecordingHandlers(boost::asio::any_io_executor loop);

}  // namespace velka::browser::ipc
