// Mirror work beside a ping: does one worker's mirror request hold up everybody else? The
// board is served as the engine serves it (its files through the store's writer). For each of
// four requests a second client pings without pause while the request runs, and the bench
// prints that client's ping p50/p99/max idle and during the request, and the p99 ratio (aim:
// within 2x idle):
// - "mirror:manifest" hashing one big file (400 MiB unless told otherwise);
// - "mirror:manifest" of 60,000 small files;
// - "mirror:write" of 5,000 small files;
// - "mirror:read" of the big file, which is over the read cap and so is never loaded.
//
// usage: bench_mirror_beside_ping [big file in MiB, default 400] [folder for the board]
#include "platform/engine_state.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "machines/mirror.hpp"
#include "platform/crypto.hpp"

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
constexpr int kManyFiles = 60000;
constexpr int kWrittenFiles = 5000;

std::string request(const std::string& op, velka::Json args) {
    return velka::dumpCompact(velka::Json{{"t", "req"}, {"id", 1}, {"op", op}, {"args", std::move(args)}});
}

// A request's argument list of one value.
velka::Json listOf(velka::Json value) {
    velka::Json list = velka::Json::array();
    list.push_back(std::move(value));
    return list;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const long bigMiB = argc > 1 ? std::max(1L, std::atol(argv[1])) : 400;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    velka::setLogSink([](std::string_view) {});
    const fs::path folder = base / ("velka-bench-mirror-" + std::to_string(::getpid()));

    // The board's files: one big skill file, many small plug-in files.
    {
        fs::create_directories(folder / "skills" / "big");
        std::ofstream big(folder / "skills" / "big" / "blob.bin", std::ios::binary);
        const std::string mebibyte(1024 * 1024, 'x');
        for (long i = 0; i < bigMiB; ++i) big << mebibyte;
    }
    for (int i = 0; i < kManyFiles; ++i)
        writeFile(folder / "plugins" / ("p" + std::to_string(i / 1000)) / ("f" + std::to_string(i) + ".txt"),
                  "file " + std::to_string(i));

    velka::Json written = velka::Json::object();
    for (int i = 0; i < kWrittenFiles; ++i)
        written["bots/b1/memory/n" + std::to_string(i) + ".md"] = velka::crypto::base64Encode("note " + std::to_string(i));
    const std::vector<std::pair<std::string, std::string>> asked = {
        {"manifest hashing a " + std::to_string(bigMiB) + " MiB file", request("mirror:manifest", listOf(velka::Json::array({"skills"})))},
        {"manifest of " + std::to_string(kManyFiles) + " files", request("mirror:manifest", listOf(velka::Json::array({"plugins"})))},
        {"write of " + std::to_string(kWrittenFiles) + " files", request("mirror:write", listOf(written))},
        {"read of the " + std::to_string(bigMiB) + " MiB file", request("mirror:read", listOf(velka::Json::array({"skills/big/blob.bin"})))},
    };
    Figures idle;
    std::vector<AskedRow> rows;
    {
        ServedBoard board(engine, folder, [](velka::handlers::Requests& requests, velka::runners::RunnerParts parts) {
            velka::mirror::registerMirrorHandlers(requests.table, parts.store);
        });
        idle = board.idle(kIdlePings);
        rows = board.askBesidePings(asked);
    }

    std::printf("mirror requests beside a second client's ping, board in %s\n", base.c_str());
    std::printf("  idle                               p50 %8.1f us  p99 %8.1f us  max %9.1f us\n", idle.p50, idle.p99, idle.max);
    int failures = 0;
    for (const auto& row : rows) {
        const bool ok = row.answer.find("\"ok\":true") != std::string::npos;
        std::printf("  during %-28s p50 %8.1f us  p99 %8.1f us  max %9.1f us  (%zu pings, %.2f s)  p99 %.2fx idle (aim <= 2x)%s\n",
                    row.label.c_str(), row.during.p50, row.during.p99, row.during.max, row.during.count, row.seconds,
                    row.during.p99 / idle.p99, ok ? "" : "  FAILED");
        if (!ok) ++failures;
    }
    return failures > 0 ? 1 : 0;
}
