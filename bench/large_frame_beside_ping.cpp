// One large message beside a ping: does a client sending a message of tens of MiB hold up
// everybody else while the engine reads and decodes it? The board is served as the engine
// serves it (its files through the store's writer). For each message a second client pings
// from before the message is sent until its answer came, and the bench prints that client's
// ping p50/p99/max idle and beside the message, the message's round trip, and the p99 ratio
// (aim: within 2x idle). It pings twice over:
// - without pause, as the other benchmarks beside a ping do: a ping waits for the one before,
//   so a stall of the loop, however long, is one slow ping among thousands and shows in the
//   max alone;
// - on a steady pace, one every millisecond, each timed from when it was due, as a client on a
//   timer would see it: a stall of the loop holds every ping due while it lasts, and shows in
//   the p99.
// The messages:
// - "recordings:save" of a recording of 30 MiB, refused for its size;
// - a request of 30 MiB nobody handles, one long text;
// - "recordings:save" of 60 MiB, near the largest message a client may send.
//
// usage: bench_large_frame_beside_ping [MiB of the first message, default 30] [folder for the board]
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
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace velka::bench;

namespace {

constexpr int kIdlePings = 3000;
constexpr auto kPace = std::chrono::milliseconds(1);

// Pings one every `kPace` while `running` holds (at least `minimum` times); each ping's time
// counts from when it was due, so one held up holds up those due after it too.
std::vector<double> pingPaced(Client& client, const std::atomic<bool>& running, int minimum) {
    const std::string ping = R"({"t":"ping"})";
    std::vector<double> micros;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; running.load() || static_cast<int>(micros.size()) < minimum; ++i) {
        const auto due = start + i * kPace;
        std::this_thread::sleep_until(due);
        client.roundTrip(ping);
        micros.push_back(microsSince(due));
    }
    return micros;
}

// A "recordings:save" of a recording of about `mib` MiB: clicks of about 130 bytes each.
std::string recordingSave(long mib) {
    const std::size_t wanted = static_cast<std::size_t>(mib) << 20;
    std::string out = R"({"t":"req","id":1,"op":"recordings:save","args":[{"version":1,"id":"huge","name":"Huge",)"
                      R"("description":"","recordedAt":"","updatedAt":"","startUrl":"","params":[],"outputs":[],"steps":[)";
    out.reserve(wanted + 256);
    for (long i = 0; out.size() < wanted; ++i) {
        if (i > 0) out += ',';
        const std::string n = std::to_string(i);
        out += R"({"id":"s)" + n + R"(","action":"click","label":"Click the button numbered )" + n +
               R"(","targets":[{"kind":"css","value":"#button-)" + n + R"(","matched":1}],"delayMs":0})";
    }
    return out + "]}]}";
}

// A request nobody handles whose one argument is a text of `mib` MiB.
std::string longText(long mib) {
    return R"({"t":"req","id":1,"op":"nobody:handles","args":[")" + std::string(static_cast<std::size_t>(mib) << 20, 'x') +
           R"("]})";
}

}  // namespace

int main(int argc, char** argv) {
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const long mib = argc > 1 ? std::max(1L, std::atol(argv[1])) : 30;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    velka::setLogSink([](std::string_view) {});
    velka::setWarnSink([](std::string_view) {});
    const fs::path folder = base / ("velka-bench-large-frame-" + std::to_string(::getpid()));
    fs::create_directories(folder);

    const std::vector<std::pair<std::string, std::string>> asked = {
        {"save of " + std::to_string(mib) + " MiB", recordingSave(mib)},
        {"text of " + std::to_string(mib) + " MiB", longText(mib)},
        {"save of 60 MiB", recordingSave(60)},
    };
    struct Pinged {
        const char* how;
        Figures idle;
        std::vector<AskedRow> rows;
    };
    std::vector<Pinged> pinged = {{"pinging without pause", {}, {}}, {"pinging once a millisecond", {}, {}}};
    {
        ServedBoard board(engine, folder, [](velka::handlers::Requests& requests, velka::runners::RunnerParts parts) {
            const velka::browser::BrowserBoard board{parts.store, requests.hub, velka::systemClock(), parts,
                                                     velka::browser::ControlledChrome::ofThisEngine()};
            requests.table.register_("recordings:save", [board](const velka::Json& args, const velka::Session& session) {
                return velka::browser::ipc::saveOne(board, args, session);
            });
        });
        pinged[0].idle = board.idle(kIdlePings);
        pinged[0].rows = board.askBesidePings(asked);
        pinged[1].idle = board.idle(kIdlePings, pingPaced);
        pinged[1].rows = board.askBesidePings(asked, pingPaced);
    }

    std::printf("one large message beside a second client's ping, board in %s\n", base.c_str());
    for (const auto& [how, idle, rows] : pinged) {
        std::printf(" %s\n", how);
        std::printf("  idle                       p50 %8.1f us  p99 %8.1f us  max %10.1f us\n", idle.p50, idle.p99, idle.max);
        for (const auto& row : rows) {
            std::printf("  beside %-19s p50 %8.1f us  p99 %8.1f us  max %10.1f us  (%zu pings, %.2f s)  p99 %.2fx idle (aim <= 2x)\n",
                        row.label.c_str(), row.during.p50, row.during.p99, row.during.max, row.during.count, row.seconds,
                        row.during.p99 / idle.p99);
            std::printf("    answered %s\n", row.answer.c_str());
        }
    }
    return 0;
}
