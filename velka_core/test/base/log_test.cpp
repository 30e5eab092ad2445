/*
 * Checks that log and warn write to replaceable sinks, and that logSafe escapes control characters
 * and line breaks in outside text.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velka {
namespace log_test {

TEST(LogSinks, ReplacedSinksReceiveTheirLinesAndCanBePutBack) {
    std::vector<std::string> logged, warned;
    auto oldLog = setLogSink([&](std::string_view l) { logged.emplace_back(l); });
    auto oldWarn = setWarnSink([&](std::string_view l) { warned.emplace_back(l); });
    log("[server] up");
    warn("[server] careful");
    // The sinks refer to the local vectors, so the old ones must be back before the test ends.
    setLogSink(oldLog);
    setWarnSink(oldWarn);
    EXPECT_EQ(logged, std::vector<std::string>{"[server] up"});
    EXPECT_EQ(warned, std::vector<std::string>{"[server] careful"});
}

TEST(LogSinks, OutsideTextIsEscapedSoItCannotForgeLines) {
    struct Case {
        std::string given;
        std::string logged;
    };
    // Backslashes and letters beyond ASCII stay as they are. U+0085, U+2028 and U+2029 are line
    // breaks too, hence escaped. The explicit length 7 keeps the text after the zero byte.
    const Case cases[] = {
        {"Ana's PC", "Ana's PC"},
        {"Zoë 日本 \\ back", "Zoë 日本 \\ back"},
        {"Ana\n[server] Bob (linux) joined", "Ana\\n[server] Bob (linux) joined"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x1b[2Kwiped\x7f", "\\u001b[2Kwiped\\u007f"},
        {"next\u0085line", "next\\u0085line"},
        {"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {"\xc2", "\xc2"},
    };
    for (const auto& c : cases) EXPECT_EQ(logSafe(c.given), c.logged) << c.given;
}

}  // namespace log_test
}  // namespace velka
