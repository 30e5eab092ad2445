/*
 * Checks how the home, data and cache folders are derived from environment variables, without
 * touching the real environment. A table pairs an environment with the three expected answers, and
 * the loop gives it to a fresh engine through its machine view before asking the platform
 * functions.
 */
#include "platform/user_folders.hpp"

#include "fresh_engine.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velka {
namespace user_folders_test {

// An empty optional means that the function must answer with no folder at all, not with an empty
// path.
struct FolderCase {
    const char* what;
    platform::Environment environment;
    std::optional<std::string> home;
    std::optional<std::string> data;
    std::optional<std::string> cache;
};

TEST(UserFolders, FollowTheEnvironmentByOneRule) {
    // HOME wins unless it is unset or empty, then USERPROFILE counts. A base folder is trimmed and
    // used if absolute: " /x " gives "/x", while "data" or blanks fall back to the home, as in
    // "/home/u/.local/share".
    const FolderCase cases[] = {
        {"home only", {{"HOME", "/home/u"}}, "/home/u", "/home/u/.local/share", "/home/u/.cache"},
        {"a profile where no home is set", {{"USERPROFILE", "/users/ada"}}, "/users/ada", "/users/ada/.local/share",
         "/users/ada/.cache"},
        {"an empty home is none", {{"HOME", ""}, {"USERPROFILE", "/users/ada"}}, "/users/ada",
         "/users/ada/.local/share", "/users/ada/.cache"},
        {"neither", {}, std::nullopt, std::nullopt, std::nullopt},
        {"base folders set", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x"}, {"XDG_CACHE_HOME", "/c"}}, "/home/u", "/x",
         "/c"},
        {"base folders set without a home", {{"XDG_DATA_HOME", "/x"}, {"XDG_CACHE_HOME", "/c"}}, std::nullopt, "/x", "/c"},
        {"base folders trimmed", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", " /x "}, {"XDG_CACHE_HOME", "\t/c\n"}},
         "/home/u", "/x", "/c"},
        {"relative base folders are none of the person's",
         {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "./cache"}}, "/home/u",
         "/home/u/.local/share", "/home/u/.cache"},
        {"empty base folders", {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CACHE_HOME", "  "}}, "/home/u",
         "/home/u/.local/share", "/home/u/.cache"},
    };
    for (const auto& c : cases) {
        // Made anew in the loop so that no case sees another's environment; `c` outlives it, so
        // capturing by reference holds.
        testing::FreshEngine seeing(MachineView{.environment = [&c] { return c.environment; }});
        EXPECT_EQ(platform::homeFolder(), c.home) << c.what;
        EXPECT_EQ(platform::userDataFolder(), c.data) << c.what;
        EXPECT_EQ(platform::userCacheFolder(), c.cache) << c.what;
    }
}

}  // namespace user_folders_test
}  // namespace velka
