#include "base/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velka {
namespace {

TEST(LogSinks, ReplacedSinksReceiveTheirLinesAndCanBePutBack) {
    std::vector<std::string> logged, warned;
    auto oldLog = setLogSink([&](std::string_view l) { logged.emplace_back(l); });
    auto oldWarn = setWarnSink([&](std::string_view l) { warned.emplace_back(l); });
    log("[server] up");
    warn("[server] careful");
    setLogSink(oldLog);
    setWarnSink(oldWarn);
    EXPECT_EQ(logged, std::vector<std::string>{"[server] up"});
    EXPECT_EQ(warned, std::vector<std::string>{"[server] careful"});
}

}  // namespace
}  // namespace velka
