#include "base/log.hpp"

#include <cstdio>
#include <mutex>

namespace velka {

namespace {

struct Sinks {
    std::mutex mutex;
    LineSink log;
    LineSink warn;
};

Sinks& sinks() {
    static Sinks s;
    return s;
}

void writeLine(std::FILE* to, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

void emit(LineSink Sinks::*which, std::FILE* fallback, std::string_view line) {
    LineSink sink;
    {
        std::lock_guard lock(sinks().mutex);
        sink = sinks().*which;
    }
    if (sink) sink(line);
    else writeLine(fallback, line);
}

LineSink swap(LineSink Sinks::*which, LineSink next) {
    std::lock_guard lock(sinks().mutex);
    LineSink previous = std::move(sinks().*which);
    sinks().*which = std::move(next);
    return previous;
}

}  // namespace

void log(std::string_view line) { emit(&Sinks::log, stdout, line); }
void warn(std::string_view line) { emit(&Sinks::warn, stderr, line); }
LineSink setLogSink(LineSink sink) { return swap(&Sinks::log, std::move(sink)); }
LineSink setWarnSink(LineSink sink) { return swap(&Sinks::warn, std::move(sink)); }

}  // namespace velka
