// Time that grows with the input: the display blocks of a message and the hand-off check of a
// recording, given lines of 4,000 and of 40,000 UTF-16 units shaped the worst way for them.
// Linear work costs about ten times as much for the long line; the ratio is printed beside
// each pair of figures.
//
// usage: bench_long_lines [rounds, default 20]
//
// The shapes: "- ", letters and a carriage return (also with U+2028 and a numbered "1. "),
// which a list item must not swallow; lines of two cells ended by one of three, which no table
// may start at; a step text of "{{" and blanks with no closing braces.
#include "formats/recording_format.hpp"
#include "model/blocks.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The best of `rounds` runs, in microseconds: the least disturbed by the rest of the machine.
double bestMicros(int rounds, const std::function<std::size_t()>& work) {
    double best = 1e300;
    std::size_t sink = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        sink += work();
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        best = std::min(best, took);
    }
    if (sink == 0) std::printf(" ");
    return best;
}

struct Shape {
    const char* name;
    std::function<std::size_t(std::size_t units)> run;
};

velka::Recording recordingWithText(const std::string& text) {
    return velka::Recording::fromJson(velka::Json{
        {"params", velka::Json::array({velka::Json{{"name", "q"}}})},
        {"steps", velka::Json::array({velka::Json{{"id", "s"}, {"action", "type"}, {"text", {{"value", text}}}}})}});
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::vector<Shape> shapes{
        {"bullet, letters, CR", [](std::size_t n) { return velka::readBlocks("- " + std::string(n, 'a') + "\r").size(); }},
        {"bullet, letters, U+2028",
         [](std::size_t n) { return velka::readBlocks("- " + std::string(n, 'a') + "\u2028").size(); }},
        {"numbered, letters, CR",
         [](std::size_t n) { return velka::readBlocks("1. " + std::string(n, 'a') + "\r").size(); }},
        {"table rows, then a longer one",
         [](std::size_t n) {
             std::string text;
             while (text.size() < n) text += "a | b\n";
             return velka::readBlocks(text + "a | b | c").size();
         }},
        {"hand-off: {{ and blanks",
         [](std::size_t n) {
             const auto recording = recordingWithText("{{" + std::string(n, ' '));
             return velka::checkHandoff(recording, {recording}).size() + 1;
         }},
    };
    std::printf("%-30s %14s %14s %8s\n", "shape", "4,000 units", "40,000 units", "ratio");
    for (const auto& shape : shapes) {
        const double shortLine = bestMicros(rounds, [&] { return shape.run(4'000); });
        const double longLine = bestMicros(rounds, [&] { return shape.run(40'000); });
        std::printf("%-30s %11.0f us %11.0f us %8.1f\n", shape.name, shortLine, longLine, longLine / shortLine);
    }
    std::printf("baseline: linear work gives a ratio of about 10\n");
    return 0;
}
