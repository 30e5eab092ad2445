/*
 * Turns a block of samples into one line of text, window by window, and sets how many threads that
 * work may use.
 */
#include "speech/recogniser.hpp"

#include "base/text.hpp"
#include "speech/speech_windows.hpp"

#include <algorithm>

namespace velka::app {

// 6 processors give 3 threads and 16 give 4, while 0 or 1 still gives 1.
int recogniserThreads(unsigned processors) { return std::max(1, std::min(4, int(processors / 2))); }

std::string transcribe(Recogniser& recogniser, std::span<const float> samples) {
    std::string joined;
    for (const SpeechWindow& window : speechWindows(samples)) {
        const std::string text = trimJs(recogniser.recognise(samples.subspan(window.begin, window.end - window.begin)));
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    std::string out;
    bool inGap = false;
    for (std::size_t i = 0; i < joined.size();) {
        const std::size_t from = i;
        const char32_t c = nextCodePoint(joined, i);
        if (isJsWhiteSpace(c)) {
            inGap = true;
            continue;
        }
        // A gap is written only once a visible character follows it, so white space at either end
        // leaves nothing behind.
        if (inGap && !out.empty()) out += ' ';
        inGap = false;
        out.append(joined, from, i - from);
    }
    return out;
}

}  // namespace velka::app
