// velka-server: holds a board in a data folder and serves it, or joins a board as a worker.
// Holding a board, it also answers the recording operations and runs browser watches on this
// machine's controlled Chrome: otherwise no client could ever reach them.
#include "start/engine_main.hpp"
#include "wiring/wire_browser.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    auto prepare = [](velka::DaemonOptions& options, velka::DaemonStarted& started) {
        const bool holding = options.boardToJoin.empty() && !options.scriptsShim;
        if (holding) velka::browser::wireBrowser(started);
    };
    return velka::engineMain(std::vector<std::string>(argv + 1, argv + argc), prepare);
}
