#pragma once
// The recording operations: the board's 35 requests of the family "recordings", through which
// a board client records browser procedures, reviews them with a model, runs them and looks
// after the controlled browser on the machine whose engine holds the board.

#include "playback/player.hpp"
#include "playback/browser_board.hpp"
#include "playback/seed.hpp"
#include "recorder/recorder.hpp"
#include "tools/bridge.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace velka::handlers {
class RequestTable;
}  // namespace velka::handlers

namespace velka::browser::ipc {

// One engine's recording operations and the bridge that plays its recordings for programs on
// this machine, given the player they play on, the copier of sign-ins and the recorder (which
// all outlive them).
class RecordingOperations {
public:
    // Registers in `table` and keeps the recordings of the board of `board`; both outlive it.
    RecordingOperations(BrowserBoard board, handlers::RequestTable& table, Player& player, Seeder& seeder,
                        recorder::Recorder& recorder);

    // Registers the recording operations in the engine's request table and starts the
    // recordings bridge on `loop` (not waited for). A second call registers nothing while the
    // table still answers "recordings:list", so a table emptied by a new start gets them again
    // and a second call never meets the table's "two handlers registered for " failure.
    void register_(boost::asio::any_io_executor loop);

    ToolBridge& bridge() { return _bridge; }

private:
    BrowserBoard _board;
    handlers::RequestTable& _table;
    Player& _player;
    Seeder& _seeder;
    recorder::Recorder& _recorder;
    ToolBridge _bridge;
    bool _registered = false;
};

}  // namespace velka::browser::ipc
