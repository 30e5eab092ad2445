// Recording requests beside a ping: does one client's work on large recordings hold up
// everybody else? The board is served as the engine serves it (its files through the store's
// writer), with six stored recordings of about 3 MiB each (20,000 steps). For each request a
// second client pings without pause while the request runs, and the bench prints that client's
// ping p50/p99/max idle and during the request, the request's time, and the p99 ratio (aim:
// within 2x idle):
// - "recordings:list" of the six;
// - "recordings:check" of a recording that reads from all six;
// - "recordings:load" of one of them;
// - "recordings:save" of one of them again (its 3 MiB arrive as one message);
// - "recordings:save" of a recording over the size bound, refused before it is decoded.
//
// usage: bench_recordings_beside_ping [steps per recording, default 20000] [folder for the board]
#include "base/json.hpp"
#include "base/log.hpp"
#include "ipc/requests.hpp"
#include "platform/engine_state.hpp"
#include "playback/chrome.hpp"
#include "requests/handlers.hpp"

#include "served_board.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace velka::bench;

namespace {

constexpr int kIdlePings = 3000;
constexpr int kRecordings = 6;

std::string request(const std::string& op, const std::string& argsText) {
    return R"({"t":"req","id":1,"op":")" + op + R"(","args":)" + argsText + "}";
}

// A recording of `steps` clicks, each step's JSON about 130 bytes.
std::string recordingText(const std::string& id, long steps) {
    std::string out = R"({"version":1,"id":")" + id + R"(","name":"Large )" + id +
                      R"(","description":"","recordedAt":"","updatedAt":"","startUrl":"","params":[],"outputs":[],"steps":[)";
    for (long i = 0; i < steps; ++i) {
        if (i > 0) out += ',';
        const std::string n = std::to_string(i);
        out += R"({"id":"s)" + n + R"(","action":"click","label":"Click the button numbered )" + n +
               R"(","targets":[{"kind":"css","value":"#button-)" + n + R"(","matched":1}],"delayMs":0})";
    }
    return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const long steps = argc > 1 ? std::max(1L, std::atol(argv[1])) : 20000;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    velka::setLogSink([](std::string_view) {});
    const fs::path folder = base / ("velka-bench-recordings-" + std::to_string(::getpid()));

    std::string reader = R"({"id":"reader","name":"Reader","steps":[)";
    for (int i = 1; i <= kRecordings; ++i) {
        const std::string id = "large" + std::to_string(i);
        fs::create_directories(folder / "recordings" / id);
        std::ofstream(folder / "recordings" / id / "recording.json", std::ios::binary) << recordingText(id, steps);
        reader += std::string(i > 1 ? "," : "") + R"({"id":"l)" + std::to_string(i) +
                  R"(","action":"load","into":"rows","fromRecording":")" + id + R"("})";
    }
    reader += "]}";

    const std::vector<std::pair<std::string, std::string>> asked = {
        {"list of six", request("recordings:list", "[]")},
        {"check reading all six", request("recordings:check", "[" + reader + "]")},
        {"load of one", request("recordings:load", R"(["large1"])")},
        {"save of one", request("recordings:save", "[" + recordingText("large1", steps) + "]")},
        {"save over the bound", request("recordings:save", "[" + recordingText("huge", 150000) + "]")},
    };
    Figures idle;
    std::vector<AskedRow> rows;
    {
        ServedBoard board(engine, folder, [](velka::handlers::Requests& requests, velka::runners::RunnerParts parts) {
            namespace ipc = velka::browser::ipc;
            const velka::browser::BrowserBoard board{parts.store, requests.hub, velka::systemClock(), parts,
                                                     velka::browser::ControlledChrome::ofThisEngine()};
            requests.table.register_("recordings:list", [board](const velka::Json& a, const velka::Session& s) { return ipc::listRecordings(board, a, s); });
            requests.table.register_("recordings:load", [board](const velka::Json& a, const velka::Session& s) { return ipc::loadOne(board, a, s); });
            requests.table.register_("recordings:check", [board](const velka::Json& a, const velka::Session& s) { return ipc::checkOne(board, a, s); });
            requests.table.register_("recordings:save", [board](const velka::Json& a, const velka::Session& s) { return ipc::saveOne(board, a, s); });
        });
        idle = board.idle(kIdlePings);
        rows = board.askBesidePings(asked);
    }

    std::printf("recording requests beside a second client's ping, %d recordings of %ld steps, board in %s\n", kRecordings,
                steps, base.c_str());
    std::printf("  idle                          p50 %8.1f us  p99 %8.1f us  max %10.1f us\n", idle.p50, idle.p99, idle.max);
    for (const auto& row : rows) {
        std::printf("  during %-22s p50 %8.1f us  p99 %8.1f us  max %10.1f us  (%zu pings, %.2f s)  p99 %.2fx idle (aim <= 2x)\n",
                    row.label.c_str(), row.during.p50, row.during.p99, row.during.max, row.during.count, row.seconds,
                    row.during.p99 / idle.p99);
        std::printf("    answered %s\n", row.answer.c_str());
    }
    return 0;
}
