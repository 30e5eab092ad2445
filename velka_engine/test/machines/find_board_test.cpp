// Finding a board: addresses pass unchanged, and the beacons and machines heard that a lookup
// by name goes through. Nothing here touches the network.
#include "machines/find_board.hpp"

#include "machines/discovery.hpp"
#include "loop_runner.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "start/join_board.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace velka {
namespace find_board_test {

TEST(FindBoard, AnAddressComesBackWithoutLookingAnythingUp) {
    const std::pair<std::string, std::string> cases[] = {
        {"ws://10.0.0.5:8788", "ws://10.0.0.5:8788"},
        {"wss://cloud.example/api/workers", "wss://cloud.example/api/workers"},
        {"my-pc:8788", "ws://my-pc:8788"},
        {"10.0.0.5:9000", "ws://10.0.0.5:9000"},
    };
    boost::asio::io_context io;
    for (const auto& [target, address] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(testing::runOnLoop(io, findBoard(target)), address);
    }
}

TEST(FindBoard, OnlyAPlainHostAndPortCountsAsAnAddress) {
    // The port must be a non-empty run of digits after a single colon, so host:80a and host:80:81
    // fail while 08 passes. Spaces and bracketed IPv6 hosts are refused, and a bare word such as
    // office is a name to look up.
    const std::pair<const char*, bool> cases[] = {
        {"my-pc:8788", true},   {"a_b.c-d:1", true},   {"my pc:8788", false}, {"[::1]:8788", false},
        {"host:", false},       {":8788", false},      {"host:80a", false},   {"host:80:81", false},
        {"office", false},      {"pc.local:08", true},
    };
    for (const auto& [target, address] : cases) EXPECT_EQ(_hostAndPort(target), address) << target;
    EXPECT_TRUE(detail::_asksForToken("wss://cloud.example/api/workers"));
    EXPECT_FALSE(detail::_asksForToken("ws://10.0.0.5:8788"));
}

TEST(Beacons, ReadAsTheFormatSays) {
    const auto full = Beacon::decode(
        R"({"v":1,"id":"pc","name":"Office PC","platform":"linux","port":9000,"mode":"host","boardName":"office"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->toJson(),
              Json::parse(R"({"v":1,"id":"pc","name":"Office PC","platform":"linux","port":9000,"mode":"host","boardName":"office"})"));
    // Encoding and decoding must be exact inverses, optional fields included.
    EXPECT_EQ(Beacon::decode(full->encode()), full);

    // Optional fields of the wrong type or range fall back instead of spoiling the beacon: port 0
    // reads as 8788 and the mode "watcher" as own.
    const auto lenient = Beacon::decode(R"({"v":1,"id":"pc","name":5,"port":0,"mode":"watcher"})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->name, "");
    EXPECT_EQ(lenient->port, 8788);
    EXPECT_EQ(lenient->mode, BoardMode::own);
    EXPECT_EQ(lenient->boardName, std::nullopt);
    EXPECT_EQ(Beacon::decode(R"({"v":1,"id":"pc"})")->port, 8788);

    // The version and a non-empty id are required, and broken text gives nullopt rather than an
    // exception.
    for (const char* text : {R"({"v":2,"id":"pc"})", R"({"v":1,"id":""})", R"({"v":1})", "[1]", "not json", ""})
        EXPECT_EQ(Beacon::decode(text), std::nullopt) << text;
}

class Heard : public ::testing::Test {
protected:
    // Declared before the engine because the engine's lambda reads it; the lambda returns a copy
    // at each call, so a test can change a variable midway.
    platform::Environment environment{{"VELKA_MACHINE_ID", "me"}};
    // The engine the test runs in, seeing `environment`; made before and gone after everything else here.
    testing::FreshEngine engine{MachineView{.environment = [this] { return environment; }}};
    Discovery discovery;
};

TEST_F(Heard, MachinesHoldingABoardComeFirstAndThisMachineNeverEntersTheList) {
    discovery.receive(R"({"v":1,"id":"me","name":"Myself","port":1,"mode":"host"})", "127.0.0.1");
    discovery.receive(R"({"v":1,"id":"b","name":"bravo","port":2,"mode":"member"})", "10.0.0.2");
    discovery.receive(R"({"v":1,"id":"a","name":"Alpha","port":3,"mode":"own"})", "10.0.0.3");
    // This beacon has no name, so the machine is listed under its id, z. Arriving last, it still
    // comes first because it hosts a board.
    discovery.receive(R"({"v":1,"id":"z","name":"","port":4,"mode":"host","boardName":"office"})", "10.0.0.4");
    std::vector<std::string> order;
    for (const auto& machine : discovery.machines()) order.push_back(machine.name);
    EXPECT_EQ(order, (std::vector<std::string>{"z", "Alpha", "bravo"}));
    EXPECT_EQ(discovery.machines().front().toJson(),
              Json::parse(R"({"id":"z","name":"z","host":"10.0.0.4","port":4,"platform":"","address":"ws://10.0.0.4:4","mode":"host","boardName":"office"})"));
}

TEST_F(Heard, PeersAndPortsComeFromTheEnvironment) {
    // Blanks around entries are trimmed, the empty entry is dropped, and the unreadable port x
    // becomes 8787 without losing its peer.
    environment["VELKA_PEERS"] = "  10.0.0.7 , ,10.0.0.8:9000,10.0.0.9:x";
    EXPECT_EQ(namedPeers(), (std::vector<Peer>{{"10.0.0.7", 8787}, {"10.0.0.8", 9000}, {"10.0.0.9", 8787}}));
    for (const char* port : {"0", "abc", "-3"}) {
        environment["VELKA_BEACON_PORT"] = port;
        EXPECT_EQ(beaconPort(), 8787) << port;
    }
    environment["VELKA_BEACON_PORT"] = "9999";
    EXPECT_EQ(beaconPort(), 9999);
    EXPECT_EQ(_announceTargets({"192.168.4.17"}),
              (std::vector<std::string>{"239.255.42.99", "192.168.4.255", "255.255.255.255", "127.0.0.1"}));
}

}  // namespace find_board_test
}  // namespace velka
