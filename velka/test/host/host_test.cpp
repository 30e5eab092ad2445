// The machine host: its name, id and board from the environment, with the host name as the
// fallback the engine uses too.
#include "host/host.hpp"
#include "host/host_io.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace velka {
namespace host_test {

std::string realHostName() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "localhost";
    return buffer;
}

// Sets or removes the three variables for one case and puts them back after.
class Environment {
public:
    Environment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            _saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~Environment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], _saved[i]);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

private:
    static constexpr const char* kNames[] = {"VELKA_MACHINE_NAME", "VELKA_MACHINE_ID", "VELKA_BOARD"};
    std::vector<std::optional<std::string>> _saved;
};

TEST(IoHost, ReadsTheEnvironmentAtEachCallWithTheHostNameAsFallback) {
    const std::string hostName = realHostName();
    struct Case {
        std::optional<std::string> name, id, board;
        std::string machineName, machineId;
        std::optional<std::string> boardFromEnvironment;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, hostName, hostName, std::nullopt},
        {"", "", "", hostName, hostName, ""},
        {"Front desk", "desk-1", "ws://10.0.0.2:8787", "Front desk", "desk-1", "ws://10.0.0.2:8787"},
        // The name falls back to the id, as in the engine, so both sides name the machine alike.
        {std::nullopt, "desk-1", " Sales ", "desk-1", "desk-1", " Sales "},
        {"Front desk", "", std::nullopt, "Front desk", hostName, std::nullopt},
    };
    Environment restore;
    const IoHost io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machineName + "/" + c.machineId);
        Environment::set("VELKA_MACHINE_NAME", c.name);
        Environment::set("VELKA_MACHINE_ID", c.id);
        Environment::set("VELKA_BOARD", c.board);
        EXPECT_EQ(io.machineName(), c.machineName);
        EXPECT_EQ(io.machineId(), c.machineId);
        EXPECT_EQ(io.boardFromEnvironment(), c.boardFromEnvironment);
        // The process's host reads the same, at each call.
        EXPECT_EQ(host().machineId(), c.machineId);
    }
    EXPECT_EQ(&host(), &host());
}

}  // namespace host_test
}  // namespace velka
