#pragma once
// The process's two report lines: `log` to standard output, `warn` to standard error.
// A host may replace either sink (the desktop host keeps the warnings).

#include <functional>
#include <string>
#include <string_view>

namespace velka {

using LineSink = std::function<void(std::string_view line)>;

void log(std::string_view line);
void warn(std::string_view line);

// Outside text (a client's name, an id it sent, a failure quoting them) made safe to put in
// a line: line breaks and other control characters are written as escapes ("\n", "\r",
// "\t", "\u001b"), so such text can neither end its line nor forge another.
std::string logSafe(std::string_view text);

// Replaces a sink; nullptr puts the default back. Returns the sink that was in place.
LineSink setLogSink(LineSink sink);
LineSink setWarnSink(LineSink sink);

}  // namespace velka
