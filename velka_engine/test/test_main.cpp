#include "fresh_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    // Local-time rules are checked in a zone with daylight-saving changes.
    setenv("TZ", "Europe/London", 1);
    tzset();
    ::testing::InitGoogleTest(&argc, argv);
    velka::testing::giveEachTestAnEngine();
    return RUN_ALL_TESTS();
}
