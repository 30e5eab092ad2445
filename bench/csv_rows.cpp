// Reading a large row file: `parseCsv` on a 50 MB CSV next to Python's csv module
// (csv.DictReader, every row made a dict) on the same file, in the same run. Prints the best
// of a few rounds of each, in seconds, and their ratio (ours / Python's; below 1 is faster).
//
// usage: bench_csv_rows [rounds, default 3] [megabytes, default 50]
//
// The file: a header of 8 fields, then rows of short and long cells, some quoted with
// commas, doubled quotes and line breaks inside, CR LF line ends; made from a fixed seed.
#include "platform/engine_state.hpp"
#include "platform/child_process.hpp"
#include "playback/rows.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

std::string makeCsv(std::size_t bytes) {
    std::mt19937 random(42);
    const char* const words[] = {"Oslo", "Bergen", "shop", "Blue Shirt", "café", "42", "2025-03-04", "https://x.test/p?q=1"};
    std::string out = "id,name,city,price,notes,url,date,flag\r\n";
    out.reserve(bytes + 256);
    std::size_t row = 0;
    while (out.size() < bytes) {
        out += std::to_string(++row);
        for (int field = 1; field < 8; ++field) {
            out += ',';
            const auto pick = random() % 12;
            if (pick < 8) out += words[pick];
            else if (pick < 10) out += "\"" + std::string(words[pick % 8]) + ", with a comma\"";
            else if (pick == 10) out += "\"say \"\"hi\"\"\r\nnext line\"";
            else out += std::string(20 + random() % 40, 'x');
        }
        out += "\r\n";
    }
    return out;
}

const char* const kPython = R"(import csv, sys, time
best = None
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
        rows = list(csv.DictReader(f))
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(len(rows), best)
)";

}  // namespace

int main(int argc, char** argv) {
    // The benchmark is one engine.
    velka::EngineState engine;
    velka::EngineScope scope(engine);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::size_t megabytes = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 50;
    const auto folder = std::filesystem::temp_directory_path() / ("velka-bench-csv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "rows.csv").string();
    {
        std::ofstream out(file, std::ios::binary);
        out << makeCsv(megabytes << 20);
    }
    double ours = 1e300;
    std::size_t ourRows = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        const velka::Json rows = velka::browser::readRowsFile(file);
        ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
        ourRows = rows.size();
    }
    const std::string script = (folder / "bench.py").string();
    {
        std::ofstream out(script);
        out << kPython;
    }
    velka::platform::ChildOptions options;
    options.limit = std::chrono::minutes(10);
    boost::asio::io_context io;
    velka::platform::ChildOutcome outcome;
    boost::asio::co_spawn(io,
                          velka::platform::runChild("/usr/bin/python3", {script, file, std::to_string(rounds)}, options),
                          [&outcome](std::exception_ptr, velka::platform::ChildOutcome done) { outcome = std::move(done); });
    io.run();
    std::size_t theirRows = 0;
    double theirs = 0;
    if (outcome.exitCode != 0 || std::sscanf(outcome.out.c_str(), "%zu %lf", &theirRows, &theirs) != 2) {
        std::fprintf(stderr, "python3's csv run failed: %s\n", outcome.err.c_str());
        return 1;
    }
    std::filesystem::remove_all(folder);
    std::printf("CSV of %zu MB, %zu rows (Python read %zu), best of %d\n", megabytes, ourRows, theirRows, rounds);
    std::printf("parseCsv (read + parse):  %.3f s\n", ours);
    std::printf("python3 csv.DictReader:   %.3f s\n", theirs);
    std::printf("ratio (ours / python):    %.2f\n", ours / theirs);
    return ourRows == theirRows ? 0 : 1;
}
