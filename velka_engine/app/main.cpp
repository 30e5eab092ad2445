// velka-server: holds a board in a data folder and serves it, or joins a board as a worker.
// Holding a board, it also answers the recording operations and runs browser watches on this
// machine's controlled Chrome: otherwise no client could ever reach them.
#include "base/log.hpp"
#include "start/daemon.hpp"
#include "start/engine_main.hpp"
#include "wiring/wire_browser.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace {

// Whether the command line holds a board (neither joins one nor serves the scripts shim). Read
// quietly: the start reads the options again and says what it finds.
bool holdsBoard(const std::vector<std::string>& arguments) {
    auto quiet = [](std::string_view) {};
    auto logged = velka::setLogSink(quiet);
    auto warned = velka::setWarnSink(quiet);
    bool holds = false;
    try {
        const velka::DaemonOptions options = velka::readOptions(arguments);
        holds = options.boardToJoin.empty() && !options.scriptsShim;
    } catch (...) {
        // "--help" or options that say nothing to do: the start says so.
    }
    velka::setLogSink(std::move(logged));
    velka::setWarnSink(std::move(warned));
    return holds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool holding = holdsBoard(arguments);
    return velka::engineMain(arguments, [holding] {
        if (holding) velka::browser::wireBrowser();
    });
}
