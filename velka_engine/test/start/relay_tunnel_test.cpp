// velka-server holding a board served through a relay: the relay (Python's websockets)
// carries a real client's frames over the engine's one outgoing socket, and a client that
// the relay reports as the loopback still needs the list and the join key.
#include "child_process.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace velka {
namespace relay_tunnel_test {

using testing::Child;
using testing::runChild;
using testing::TempFolder;

const std::string kRelay = std::string(VELKA_TEST_DIR) + "/requests/fake_relay.py";
const std::string kClient = std::string(VELKA_TEST_DIR) + "/board_client.py";

// Gives the line without its line end, so the join key can go to the client as an argument
// unchanged; a missing or empty file gives an empty string.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(RelayTunnel, AClientThroughTheRelayIsServedAndTheLoopbackIsNotTrustedThroughIt) {
    Child relay("/usr/bin/python3", {kRelay, "s3cret", "relay"}, {});
    // The relay prints its ports once it runs, so the output is parsed only after a line end has
    // arrived: first the port for the engine's tunnel, then the one for clients.
    ASSERT_TRUE(relay.waitForOutput("\n")) << relay.soFar().err;
    std::istringstream ports(relay.soFar().out);
    std::string tunnelPort;
    std::string clientPort;
    ports >> tunnelPort >> clientPort;
    const std::string address = "ws://127.0.0.1:" + tunnelPort + "/tunnel";

    TempFolder folder;
    const std::string board = folder / "board";
    // The engine presents the same token the relay was started with. Only "laptop" is on the list:
    // neither the engine's own machine id, "desk", nor "velka-relay" is, and the refusal and the
    // warning checked below depend on that.
    Child engine(VELKA_SERVER_EXE,
                 {"--data", board, "--port", "0", "--allow", "laptop", "--relay", address, "--relay-token", "s3cret"},
                 {{"VELKA_MACHINE_ID", "desk"}});
    // The client must not start earlier: until the tunnel is up, the relay has no engine to carry
    // its frames to.
    ASSERT_TRUE(engine.waitForOutput("[tunnel] up: the board is reachable through " + address + "\n"))
        << engine.soFar().out << engine.soFar().err;

    // The client gets the relay's port, not the engine's own, so its frames have to pass through
    // the tunnel. The board folder starts out missing, so the key can be read only now that the
    // engine has set it up.
    auto client = runChild("/usr/bin/python3", {kClient, clientPort, "relayed", firstLine(board + "/.join-key")}, {});
    EXPECT_EQ(client.out, "ok\n") << client.err;

    // Stopped before the checks below, so that they search the engine's complete output.
    engine.signal(SIGTERM);
    auto ended = engine.finish();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_NE(ended.out.find("[tunnel] reaching " + address + "\n"), std::string::npos) << ended.out;
    EXPECT_NE(ended.err.find("the relay will be refused: start this with --allow velka-relay to let it in"),
              std::string::npos)
        << ended.err;
    EXPECT_NE(ended.out.find("Desk was refused: desk is not on this board's list."), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("Laptop joined"), std::string::npos) << ended.out;
    EXPECT_EQ(ended.err.find("cannot reach a relay"), std::string::npos) << ended.err;
    relay.signal(SIGTERM);
    relay.finish();
}

}  // namespace relay_tunnel_test
}  // namespace velka
