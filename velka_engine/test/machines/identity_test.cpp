/*
 * Checks how a machine describes itself: its id, its name and its IPv4 addresses. Each test
 * installs an engine whose view of the environment or interfaces is a lambda, then calls the free
 * functions, which read through that engine. The engine object must therefore stay alive while
 * they are called.
 */
#include "machines/identity.hpp"

#include "fresh_engine.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka {
namespace identity_test {

TEST(MachineIdentity, IdAndNameComeFromTheEnvironmentElseTheHostName) {
    testing::EngineSeeingEnvironment machine;
    const std::string host = platform::hostName();
    struct Case {
        platform::Environment env;
        std::string id;
        std::string name;
    };
    // The name falls back to the id, and the id to the host name. An empty variable counts as
    // unset, but a single space is a value and is kept untrimmed.
    const Case cases[] = {
        {{}, host, host},
        {{{"VELKA_MACHINE_ID", ""}}, host, host},
        {{{"VELKA_MACHINE_ID", "desk-1"}}, "desk-1", "desk-1"},
        {{{"VELKA_MACHINE_ID", "desk-1"}, {"VELKA_MACHINE_NAME", ""}}, "desk-1", "desk-1"},
        {{{"VELKA_MACHINE_ID", "desk-1"}, {"VELKA_MACHINE_NAME", "Kitchen PC"}}, "desk-1", "Kitchen PC"},
        {{{"VELKA_MACHINE_NAME", "Kitchen PC"}}, host, "Kitchen PC"},
        {{{"VELKA_MACHINE_ID", " "}}, " ", " "},
    };
    for (const auto& c : cases) {
        machine.environment = c.env;
        SCOPED_TRACE(c.id + " / " + c.name);
        EXPECT_EQ(machineId(), c.id);
        EXPECT_EQ(machineName(), c.name);
    }
    EXPECT_FALSE(host.empty());
}

TEST(MachineIdentity, TheEnvironmentIsReadAgainAtEachCall) {
    std::string current = "first";
    // The lambda holds current by reference, so changing the string is enough to change the next
    // answer; an id remembered from the first call would fail here.
    testing::FreshEngine seeing(
        MachineView{.environment = [&current] { return platform::Environment{{"VELKA_MACHINE_ID", current}}; }});
    EXPECT_EQ(machineId(), "first");
    current = "second";
    EXPECT_EQ(machineId(), "second");
    EXPECT_EQ(machineName(), "second");
}

TEST(MachineIdentity, AddressesFollowTheInterfacesInOrder) {
    testing::FreshEngine seeing(
        MachineView{.interfaces = [] { return std::vector<std::string>{"192.168.1.20", "10.0.0.7"}; }});
    EXPECT_EQ(addresses(), (std::vector<std::string>{"192.168.1.20", "10.0.0.7"}));
    EXPECT_EQ(detail::_ipv4Interfaces(), (std::vector<std::string>{"192.168.1.20", "10.0.0.7"}));
}

TEST(MachineIdentity, InterfacesThatCannotBeListedGiveNoAddresses) {
    // Kept in a std::function so that the same engine can first see a listing that throws and
    // later one that is merely empty. Both must end as an empty list, with no exception reaching
    // the caller.
    std::function<std::vector<std::string>()> interfaces = []() -> std::vector<std::string> {
        throw std::runtime_error("no netlink");
    };
    testing::FreshEngine seeing(MachineView{.interfaces = [&interfaces] { return interfaces(); }});
    EXPECT_TRUE(addresses().empty());
    EXPECT_TRUE(detail::_ipv4Interfaces().empty());
    interfaces = [] { return std::vector<std::string>{}; };
    EXPECT_TRUE(addresses().empty());
}

}  // namespace identity_test
}  // namespace velka
