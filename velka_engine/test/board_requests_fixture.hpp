#pragma once
// A board in a fresh data folder with the board's requests bound, driven through the
// request table as a client would; every "board:changed" announced is recorded. With
// VELKA_TEST_WRITER set (a second ctest run of these tests), the files are written off the
// event loop by the store's writer, as while the engine serves.

#include "store/board_api.hpp"
#include "store/board_api_requests.hpp"
#include "store/credentials.hpp"
#include "store/board_store.hpp"
#include "store/data_root.hpp"
#include "store/file_writer.hpp"
#include "requests/handlers.hpp"
#include "runners/engine_runners.hpp"
#include "runners/plugin_client.hpp"
#include "runners/runners.hpp"
#include "store/layout.hpp"
#include "temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velka::testing {

struct Answer {
    bool done = false;
    Json value;
    std::string failure;  // the sentence of a failed request, empty on success
};

inline Answer ask(handlers::RequestTable& table, std::string name, Json args = Json::array()) {
    boost::asio::io_context io;
    Answer out;
    boost::asio::co_spawn(io, table.dispatch(std::move(name), std::move(args), Session{}),
                          [&out](std::exception_ptr failure, Json value) {
                              out.done = true;
                              if (failure) out.failure = handlers::failureMessage(failure);
                              else out.value = std::move(value);
                          });
    io.run();
    return out;
}

// Every file under the data folder with its bytes.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[std::filesystem::relative(e.path(), root).string()] = readFile(e.path().string());
    return out;
}

class BoardRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.emplace(folder.str(), &writer);
        registerApiHandlers(requests.table, *store);
        _end = requests.hub.subscribe({"board:changed"}, [this](const Event& e) { changes.push_back(e.payload); });
        if (std::getenv("VELKA_TEST_WRITER")) startWriter();
    }
    void TearDown() override {
        writer.reset();
        _end();
        board_api::invalidate(*store);
        store->vault().forget();
        store->vault().clearSession();
    }

    // A request that must succeed.
    Json ok(std::string name, Json args = Json::array()) {
        auto answer = ask(name, std::move(args));
        EXPECT_TRUE(answer.done) << name;
        EXPECT_EQ(answer.failure, "") << name;
        return answer.value;
    }

    // The request's answer after the cached board was dropped: what the data folder holds.
    Json fromDisk(std::string name, Json args = Json::array()) {
        board_api::invalidate(*store);
        return ok(std::move(name), std::move(args));
    }

    // The one change announced since the last call, then forgets it.
    Json lastChange() {
        EXPECT_EQ(changes.size(), 1u);
        Json last = changes.empty() ? Json() : changes.back();
        changes.clear();
        return last;
    }

    static Json announced(const std::string& family, const std::string& op) {
        return Json{{"family", family}, {"op", op}};
    }
    // A change of one record, which the announcement names.
    static Json announced(const std::string& family, const std::string& op, const std::string& id) {
        return Json{{"family", family}, {"op", op}, {"id", id}};
    }

    void openVault() { ASSERT_EQ(ok("vault:set-passphrase", Json::array({"correct horse"})), Json(true)); changes.clear(); }

    // Whether any file of the data folder but the vault's holds `text`.
    bool anyFileHolds(const std::string& text) {
        for (const auto& [path, bytes] : snapshot(folder.str())) {
            if (path == ".credentials") continue;
            if (bytes.find(text) != std::string::npos) return true;
        }
        return false;
    }

    // Requests from here on write their files through a writer of this test's own.
    void startWriter() {
        writer = FileWriter::start();
    }

    // A request the test asks as a client would, through the table.
    Answer ask(std::string name, Json args = Json::array()) {
        return testing::ask(requests.table, std::move(name), std::move(args));
    }

    TempFolder folder;
    // The engine's requests the board's requests are bound in.
    handlers::Requests requests;
    std::vector<Json> changes;
    std::shared_ptr<FileWriter> writer;
    // Commits through `writer` while the test has one.
    std::optional<Store> store;
    // The runners and plug-in sessions of the parts that run bots' work, scripts and plug-ins.
    runners::Runners runners;
    plugin_client::PluginSessions pluginSessions;

    runners::RunnerParts runnerParts() { return runners::RunnerParts{.store = *store, .runners = runners, .plugins = pluginSessions}; }

private:
    Unsubscribe _end;
};

}  // namespace velka::testing
