// One large message beside a ping: does a client sending a message of tens of MiB hold up
// everybody else while the engine reads and decodes it? The board is served as the engine
// serves it (its files through the store's writer). For each message a second client pings
// without pause from before the message is sent until its answer came, and the bench prints
// that client's ping p50/p99/max idle and beside the message, the message's round trip, and
// the p99 ratio (aim: within 2x idle):
// - "recordings:save" of a recording of 30 MiB, refused for its size;
// - a request of 30 MiB nobody handles, one long text;
// - "recordings:save" of 60 MiB, near the largest message a client may send.
//
// usage: bench_large_frame_beside_ping [MiB of the first message, default 30] [folder for the board]
#include "base/json.hpp"
#include "base/log.hpp"
#include "ipc/requests.hpp"
#include "platform/engine_state.hpp"
#include "requests/handlers.hpp"

#include "served_board.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace velka::bench;

namespace {

constexpr int kIdlePings = 3000;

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
    Figures idle;
    std::vector<AskedRow> rows;
    {
        ServedBoard board(engine, folder, [] {
            velka::handlers::register_("recordings:save", velka::browser::ipc::saveOne);
        });
        idle = board.idle(kIdlePings);
        rows = board.askBesidePings(asked);
    }

    std::printf("one large message beside a second client's ping, board in %s\n", base.c_str());
    std::printf("  idle                       p50 %8.1f us  p99 %8.1f us  max %10.1f us\n", idle.p50, idle.p99, idle.max);
    for (const auto& row : rows) {
        std::printf("  beside %-19s p50 %8.1f us  p99 %8.1f us  max %10.1f us  (%zu pings, %.2f s)  p99 %.2fx idle (aim <= 2x)\n",
                    row.label.c_str(), row.during.p50, row.during.p99, row.during.max, row.during.count, row.seconds,
                    row.during.p99 / idle.p99);
        std::printf("    answered %s\n", row.answer.c_str());
    }
    return 0;
}
