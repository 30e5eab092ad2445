// The environment's rules the engine and the application share: the person's folders, this
// machine's id and name, and the board modes by name.
#include "base/environment.hpp"
#include "model/board_mode.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace velka {
namespace environment_test {

// Plays the process environment from a table. The map is moved into the returned reader, so the
// reader stays usable after the caller's table is gone. A variable set to "" comes back as an
// empty string and a missing one as none, a difference the cases below depend on.
EnvironmentReader tableOf(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    };
}

TEST(EnvironmentFolders, FollowTheEnvironmentByOneRule) {
    // The expected columns are home, data, cache and config, in that order. HOME wins, and
    // USERPROFILE steps in when HOME is missing or empty. A base folder variable replaces its
    // default under home if it is an absolute path once trimmed: " /x " gives "/x", while "data"
    // falls back to "/home/u/.local/share". Without a home there is no default, yet a base folder
    // that is set still counts.
    const struct {
        const char* what;
        std::map<std::string, std::string> variables;
        std::optional<std::string> home;
        std::optional<std::string> data;
        std::optional<std::string> cache;
        std::optional<std::string> config;
    } cases[] = {
        {"home only", {{"HOME", "/home/u"}}, "/home/u", "/home/u/.local/share", "/home/u/.cache", "/home/u/.config"},
        {"a profile where no home is set", {{"USERPROFILE", "/users/ada"}}, "/users/ada", "/users/ada/.local/share",
         "/users/ada/.cache", "/users/ada/.config"},
        {"an empty home is none", {{"HOME", ""}, {"USERPROFILE", "/users/ada"}}, "/users/ada",
         "/users/ada/.local/share", "/users/ada/.cache", "/users/ada/.config"},
        {"neither", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"base folders set",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_CONFIG_HOME", "/g"}},
         "/home/u", "/x", "/c", "/g"},
        {"base folders set without a home",
         {{"XDG_DATA_HOME", "/x"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_CONFIG_HOME", "/g"}}, std::nullopt, "/x", "/c",
         "/g"},
        {"base folders trimmed",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", " /x "}, {"XDG_CACHE_HOME", "\t/c\n"}, {"XDG_CONFIG_HOME", " /g"}},
         "/home/u", "/x", "/c", "/g"},
        {"relative base folders are none of the person's",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}, {"XDG_CONFIG_HOME", "cfg"}},
         "/home/u", "/home/u/.local/share", "/home/u/.cache", "/home/u/.config"},
        {"empty base folders",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "  "}, {"XDG_CONFIG_HOME", ""}}, "/home/u",
         "/home/u/.local/share", "/home/u/.cache", "/home/u/.config"},
    };
    for (const auto& c : cases) {
        // The expectations below do not say which case they belong to; this adds its description
        // to a failure.
        SCOPED_TRACE(c.what);
        const auto env = tableOf(c.variables);
        // Optionals are compared as such, so an expected none is met by none and not by an empty
        // path.
        EXPECT_EQ(homeFolder(env), c.home);
        EXPECT_EQ(userDataFolder(env), c.data);
        EXPECT_EQ(userCacheFolder(env), c.cache);
        EXPECT_EQ(userConfigFolder(env), c.config);
    }
}

TEST(EnvironmentFolders, ABaseFolderCountsOnlyAsAnAbsolutePathAndNoReaderReadsNothing) {
    // Made-up names show that the rule belongs to baseFolder and not to particular variables.
    const auto env = tableOf({{"XDG_RUNTIME_DIR", " /run/user/1000 "}, {"RELATIVE", "run"}, {"EMPTY", ""}});
    // Blanks must go before the path is judged, as the leading space would otherwise make it look
    // relative.
    EXPECT_EQ(baseFolder(env, "XDG_RUNTIME_DIR"), "/run/user/1000");
    EXPECT_EQ(baseFolder(env, "RELATIVE"), std::nullopt);
    EXPECT_EQ(baseFolder(env, "EMPTY"), std::nullopt);
    EXPECT_EQ(baseFolder(env, "MISSING"), std::nullopt);
    EXPECT_EQ(setAndNotEmpty(env, "EMPTY"), std::nullopt);
    // Asks just for text that is not empty, so the relative "run" passes here although baseFolder
    // refuses it.
    EXPECT_EQ(setAndNotEmpty(env, "RELATIVE"), "run");
    // An empty reader counts as an environment with nothing set and must not be called.
    EXPECT_EQ(setAndNotEmpty(nullptr, "RELATIVE"), std::nullopt);
    EXPECT_EQ(homeFolder(nullptr), std::nullopt);
}

TEST(EnvironmentMachineIdentity, IdAndNameComeFromTheEnvironmentElseTheHostName) {
    // The id is VELKA_MACHINE_ID, else the host name, else "localhost"; the name is
    // VELKA_MACHINE_NAME, else the id. So with the id "desk-1" on host "pc" the name is "desk-1",
    // not "pc". An empty variable counts as unset, but a single blank is kept untrimmed, unlike in
    // the folder rules.
    const struct {
        std::map<std::string, std::string> variables;
        std::string host;
        std::string id;
        std::string name;
    } cases[] = {
        {{}, "desk", "desk", "desk"},
        {{}, "", "localhost", "localhost"},
        {{{"VELKA_MACHINE_ID", ""}}, "desk", "desk", "desk"},
        {{{"VELKA_MACHINE_ID", "desk-1"}}, "pc", "desk-1", "desk-1"},
        {{{"VELKA_MACHINE_ID", "desk-1"}, {"VELKA_MACHINE_NAME", ""}}, "pc", "desk-1", "desk-1"},
        {{{"VELKA_MACHINE_ID", "desk-1"}, {"VELKA_MACHINE_NAME", "Kitchen PC"}}, "pc", "desk-1", "Kitchen PC"},
        {{{"VELKA_MACHINE_NAME", "Kitchen PC"}}, "pc", "pc", "Kitchen PC"},
        {{{"VELKA_MACHINE_ID", " "}}, "pc", " ", " "},
    };
    for (const auto& c : cases) {
        // The cases carry no description, so the expected id and name identify them in a failure.
        SCOPED_TRACE(c.id + " / " + c.name);
        const auto env = tableOf(c.variables);
        EXPECT_EQ(machineIdFrom(env, c.host), c.id);
        EXPECT_EQ(machineNameFrom(env, c.host), c.name);
    }
}

TEST(BoardModes, RoundTripByTheirNamesAndOnlyExactNamesRead) {
    for (BoardMode mode : {BoardMode::own, BoardMode::host, BoardMode::member})
        EXPECT_EQ(boardModeFromName(nameOf(mode)), mode);
    // The literal names are checked too, because the round trip above would still pass if a name
    // changed in both directions at once.
    EXPECT_EQ(nameOf(BoardMode::own), "own");
    EXPECT_EQ(nameOf(BoardMode::host), "host");
    EXPECT_EQ(nameOf(BoardMode::member), "member");
    // Case matters, and an unknown name gives none rather than a default mode.
    EXPECT_EQ(boardModeFromName("Host"), std::nullopt);
    EXPECT_EQ(boardModeFromName(""), std::nullopt);
}

}  // namespace environment_test
}  // namespace velka
