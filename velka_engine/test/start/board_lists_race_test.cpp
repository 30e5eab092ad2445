// Two engines in one process, each holding a board with categories and roles of its own, read
// their bots and lists at the same time: each takes its board's own, never the other engine's.
#include "start/engine.hpp"
#include "start/daemon.hpp"
#include "store/board_store.hpp"

#include "base/log.hpp"
#include "platform/platform.hpp"
#include "running/board_door.hpp"
#include "store/api_forms.hpp"
#include "store/board_api.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velka {
namespace board_lists_race_test {

namespace fs = std::filesystem;
using testing::TempFolder;

// A board whose one category and one role are named after `name`; its bot "b" names no
// category of its own.
std::unique_ptr<Engine> holding(const TempFolder& folder, const std::string& name) {
    fs::create_directories(folder / ("home-" + name));
    const platform::Environment environment{{"VELKA_MACHINE_ID", name}, {"HOME", folder / ("home-" + name)},
                                            {"PATH", "/usr/bin:/bin"}, {"VELKA_OLLAMA_URL", "http://127.0.0.1:9"}};
    auto engine = Engine::start(DaemonOptions{.dataDir = folder / name, .port = 0},
                                MachineView{.environment = [environment] { return environment; }});
    engine->call([&name](DaemonStarted& started) {
        board_api::saveCategories(*started.store, {Category{name, name}});
        board_api::saveRoles(*started.store, {StoredRole{.id = name + "-role", .name = "Helper", .categoryId = name,
                                         .start = name + "-start", .done = name + "-done"}});
        board_api::saveBots(*started.store, {StoredBot{.id = "b", .name = "Bee", .role = "Helper"}});
    });
    return engine;
}

TEST(BoardListsAcrossEngines, EachEngineReadsItsBotsWithItsOwnBoardsCategoriesAndRoles) {
    setLogSink([](std::string_view) {});
    TempFolder folder;
    auto home = holding(folder, "home");
    auto office = holding(folder, "office");
    ASSERT_FALSE(home->ending());
    ASSERT_FALSE(office->ending());

    std::atomic<int> wrong{0};
    const auto reader = [&wrong](Engine& engine, std::string name) {
        for (int i = 0; i < 200; ++i) {
            engine.call([&wrong, &name](DaemonStarted& started) {
                const auto bot = started.door->bot("b");
                const auto lists = started.door->lists();
                if (!bot || bot->categoryId != name || lists.firstCategory().id != name || lists.roles.size() != 1 ||
                    lists.roles.front().id != name + "-role" || lists.roles.front().start != name + "-start")
                    ++wrong;
            });
        }
    };
    std::thread a(reader, std::ref(*home), "home");
    std::thread b(reader, std::ref(*office), "office");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    home->stop();
    office->stop();
    setLogSink(nullptr);
}

}  // namespace board_lists_race_test
}  // namespace velka
