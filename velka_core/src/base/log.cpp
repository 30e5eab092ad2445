/*
 * Sends log and warning lines to a replaceable sink, or to stdout and stderr while none is set.
 * Both sinks sit in one mutex-guarded Sinks object; emit and swap take a member pointer to choose
 * between them. logSafe stands apart: it turns control characters into visible escapes and returns
 * the text.
 */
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
    // The sink is copied under the lock and called after its release, so a sink may itself log or
    // set a sink without deadlocking on this non-recursive mutex. A sink replaced meanwhile can
    // still receive this line.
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

std::string logSafe(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape = [](std::string& out, unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Zero past the end matches none of the ranges below.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0u;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            escape(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // A C1 control character, the next line among them.
            escape(out, next);
            ++i;
        } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            // The line and paragraph separators.
            escape(out, 0x2000u + third - 0x80u);
            // E2 80 A8 gives 0x2000 + 0xA8 - 0x80 = 0x2028; its two later bytes are skipped.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void log(std::string_view line) { emit(&Sinks::log, stdout, line); }
void warn(std::string_view line) { emit(&Sinks::warn, stderr, line); }
LineSink setLogSink(LineSink sink) { return swap(&Sinks::log, std::move(sink)); }
LineSink setWarnSink(LineSink sink) { return swap(&Sinks::warn, std::move(sink)); }

}  // namespace velka
