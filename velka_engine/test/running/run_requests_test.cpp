// The run requests through the request table with the sessions of the machines that ask:
// answers for work sent to another machine (only from that machine, once), the secrets a
// worker may borrow, asking for the person, the time limit, stopping, starting, the machines
// list, and the Claude Code token and scripts' secrets kept in the vault across a reload.
#include "running/run_loop_fixture.hpp"

#include "loop_runner.hpp"
#include "machines/known_machines.hpp"
#include "running/machine_list.hpp"
#include "running/readiness.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"

#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>

namespace velka {
namespace run_requests_test {

using namespace std::chrono_literals;
namespace runner = run_loop;

constexpr const char* kPassphrase = "correct horse battery";

// A work order that went out, and what the run gave back once it ended.
struct Sent {
    std::string runId;
    Json order;
    std::optional<TaskResult> result;
};

class RunRequests : public testing::RunLoopTest {
protected:
    void SetUp() override {
        RunLoopTest::SetUp();
        parts().table().reset();
        loop().registerHandlers();
        addTask("101", "backlog", "Read the inbox");
        start();
    }
    void TearDown() override {
        loop().runs.remote.workLimit() = std::chrono::seconds(1500);
        parts().table().reset();
        RunLoopTest::TearDown();
    }

    // The run loop reads and records machine reports in the engine's readiness part.
    void setUpEngine() override {
        RunLoopTest::setUpEngine();
        loop().seams().readiness = machines;
    }

    Json ask(std::string op, Json args, std::optional<std::string> machine) {
        Session session{.machineId = std::move(machine)};
        return testing::runOnLoop(io(), parts().table().dispatch(std::move(op), std::move(args), std::move(session)));
    }

    Bot bot(const std::string& id) {
        for (auto& candidate : door().bots())
            if (candidate.id == id) return candidate;
        throw std::runtime_error("no bot " + id);
    }

    std::shared_ptr<Sent> send(const std::string& machine, const std::string& botId = "ann") {
        auto sent = std::make_shared<Sent>();
        auto stop = parts().hub().subscribe({"board:work"}, [sent](const Event& event) {
            sent->order = event.payload;
            sent->runId = event.payload.at("runId").get<std::string>();
        });
        boost::asio::co_spawn(io(), loop().runs.remote.elsewhere(machine, bot(botId), taskNow("t101"), "Count the mail"),
                              [sent](std::exception_ptr, TaskResult result) { sent->result = std::move(result); });
        runFor(20ms);
        stop();
        return sent;
    }

    bool warnedOf(const std::string& text) {
        return std::any_of(folder.warned.begin(), folder.warned.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    std::shared_ptr<readiness::MachineReadiness> machines = std::make_shared<readiness::MachineReadiness>();
};

Json done(const std::string& runId, Json result) { return Json::array({runId, std::move(result)}); }

Json worked(const std::string& summary) {
    return Json{{"ok", true}, {"outcome", {{"kind", "work"}, {"summary", summary}}}};
}

TEST_F(RunRequests, AWorkOrderNamesTheMachineTheBotAndTheTasksModel) {
    door().patch("t101", Json{{"model", "claude-sonnet-4"}});
    board_api::saveRoles(parts().store, {StoredRole{.id = "dev", .name = "Developer", .categoryId = "work", .brief = "Write tests."}});
    auto sent = send("w1");
    ASSERT_FALSE(sent->runId.empty());
    EXPECT_EQ(sent->runId.rfind("r", 0), 0u);
    EXPECT_EQ(sent->order, (Json{{"runId", sent->runId},
                                 {"machineId", "w1"},
                                 {"taskId", "t101"},
                                 {"botId", "ann"},
                                 {"instruction", "Count the mail"},
                                 {"bot",
                                  {{"role", "Developer"},
                                   {"runner", "cli"},
                                   {"cli", "claude-code"},
                                   {"model", "claude-sonnet-4"},
                                   {"brief", "Write tests."}}}}));
    EXPECT_EQ(loop().runs.remote.sent.count(sent->runId), 1u);
}

TEST_F(RunRequests, OnlyTheMachineTheWorkWentToMayAnswerAndOnlyOnce) {
    auto sent = send("w1");
    struct Case {
        const char* what;
        std::string runId;
        Json result;
        std::optional<std::string> machine;
    };
    const std::vector<Case> refused{
        {"a run never sent", "r-never", worked("Done."), "w1"},
        {"another machine", sent->runId, worked("Done."), "w2"},
        {"a session without a machine", sent->runId, worked("Done."), std::nullopt},
        {"ok without an outcome", sent->runId, Json{{"ok", true}}, "w1"},
        {"an outcome that does not read", sent->runId, Json{{"ok", true}, {"outcome", {{"summary", 7}}}}, "w1"},
        {"no result at all", sent->runId, Json(), "w1"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(ask("work:done", done(c.runId, c.result), c.machine), false) << c.what;
        runFor(10ms);
        EXPECT_FALSE(sent->result) << c.what;
    }
    EXPECT_TRUE(warnedOf("[runner] w2 answered for " + sent->runId + ", which was sent to w1 — ignored"));

    EXPECT_EQ(ask("work:done", done(sent->runId, worked("Three messages.")), "w1"), true);
    runFor(10ms);
    ASSERT_TRUE(sent->result && sent->result->outcome);
    EXPECT_EQ(sent->result->outcome->summary, "Three messages.");
    EXPECT_EQ(ask("work:done", done(sent->runId, worked("Again.")), "w1"), false);
    EXPECT_EQ(loop().runs.remote.sent.count(sent->runId), 0u);
}

TEST_F(RunRequests, AFailedAnswerWithoutWordsEndsTheRunAsFailed) {
    auto sent = send("w1");
    EXPECT_EQ(ask("work:done", done(sent->runId, Json{{"ok", false}}), "w1"), true);
    runFor(10ms);
    ASSERT_TRUE(sent->result);
    EXPECT_EQ(sent->result->error, "failed");
}

TEST_F(RunRequests, ADraftedServerInAnAnswerIsCompletedAsALocalOnesIs) {
    auto sent = send("w1");
    Json outcome{{"kind", "plugin"},
                 {"summary", "Drafted."},
                 {"server", {{"id", "My-Mail!"}, {"name", "My Mail"}, {"code", "print(1)"}}}};
    EXPECT_EQ(ask("work:done", done(sent->runId, Json{{"ok", true}, {"outcome", outcome}}), "w1"), true);
    runFor(10ms);
    ASSERT_TRUE(sent->result && sent->result->outcome && sent->result->outcome->server);
    EXPECT_EQ(sent->result->outcome->server->id, "my_mail");
    EXPECT_NE(sent->result->outcome->server->filePath.find("my_mail.py"), std::string::npos);
}

TEST_F(RunRequests, AMachineThatDoesNotAnswerInTimeEndsTheRunAndALateAnswerIsRefused) {
    loop().runs.remote.workLimit() = 100ms;
    auto sent = send("w1");
    ASSERT_TRUE(runUntil([&] { return sent->result.has_value(); }));
    EXPECT_EQ(sent->result->error, "w1 did not finish it within 25 minutes");
    EXPECT_EQ(ask("work:done", done(sent->runId, worked("Late.")), "w1"), false);
}

TEST_F(RunRequests, AWorkerBorrowsOnlyWhatItsRunsBotCanUse) {
    ASSERT_TRUE(parts().store.vault().setPassphrase(kPassphrase));
    board_api::savePlugins(parts().store, {SentPlugin{.plugin = {.id = "mail", .name = "Mail", .command = "mail-server", .envName = "MAIL_TOKEN"}, .envValue = "mail-secret"}});
    ASSERT_TRUE(parts().store.vault().set("script.gone.TOKEN", "stray"));
    ASSERT_TRUE(parts().store.vault().set("mcp.removed.KEY", "old-plugin-secret"));
    ASSERT_TRUE(parts().store.vault().set("task.t101.API_KEY", "task-secret"));
    ASSERT_TRUE(parts().store.vault().set("cli.claude-code.token", "signin"));
    const Json asked = Json::array({"mcp.mail.MAIL_TOKEN", "script.gone.TOKEN", "mcp.removed.KEY", "task.t101.API_KEY",
                                    "cli.claude-code.token", "mcp.mail.OTHER", 7, nullptr});

    auto sent = send("w1");
    EXPECT_EQ(ask("work:secrets", Json::array({sent->runId, asked}), "w1"),
              (Json{{"mcp.mail.MAIL_TOKEN", "mail-secret"}, {"cli.claude-code.token", "signin"}}));
    EXPECT_EQ(ask("work:secrets", Json::array({sent->runId, asked}), "w2"), Json::object());
    EXPECT_EQ(ask("work:secrets", Json::array({"r-never", asked}), "w1"), Json::object());
    EXPECT_EQ(ask("work:secrets", Json::array({sent->runId, "not a list"}), "w1"), Json::object());
    const auto lentLine = std::find_if(folder.logged.begin(), folder.logged.end(), [](const std::string& line) {
        return line.find("[runner] lent ") != std::string::npos;
    });
    ASSERT_NE(lentLine, folder.logged.end());
    EXPECT_EQ(*lentLine, "[runner] lent mcp.mail.MAIL_TOKEN, cli.claude-code.token to w1 for " + sent->runId);
    for (const auto& line : folder.logged) EXPECT_EQ(line.find("mail-secret"), std::string::npos) << line;

    // A bot on the local model server has no use for the command line's sign-in.
    auto stored = board_api::loadBots(parts().store);
    for (auto& b : stored)
        if (b.id == "ann") b.runner = "local";
    board_api::saveBots(parts().store, stored);
    EXPECT_EQ(ask("work:secrets", Json::array({sent->runId, asked}), "w1"),
              (Json{{"mcp.mail.MAIL_TOKEN", "mail-secret"}}));
}

TEST_F(RunRequests, AWorkerAsksForThePersonInTheChatAndOnTheTask) {
    board_api::saveUserName(parts().store, "Ana");
    auto sent = send("w1");
    EXPECT_EQ(ask("work:needs-person", Json::array({sent->runId, "On w1: sign in to the mail"}), "w2"), false);
    EXPECT_EQ(ask("work:needs-person", Json::array({sent->runId, "On w1: sign in to the mail"}), "w1"), true);
    const auto lines = chat();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Ann: @Ana On w1: sign in to the mail"), lines.end());
    const auto comments = commentsOf("t101");
    EXPECT_NE(std::find(comments.begin(), comments.end(), "Ann: On w1: sign in to the mail"), comments.end());
}

TEST_F(RunRequests, StartingAndStoppingAnswerWithTheirSentences) {
    EXPECT_EQ(ask("runs:start", Json::array({"t999"}), std::nullopt), "There is no such task.");
    addTask("102", "backlog", "Nobody takes this");
    door().patch("t102", Json{{"categoryId", "home"}});
    EXPECT_EQ(ask("runs:start", Json::array({"t102"}), std::nullopt), "TASK-102 has no bot to run it.");
    EXPECT_EQ(ask("runs:stop", Json::array({"t101"}), std::nullopt), false);
    EXPECT_TRUE(chat().empty());

    addTask("103", "backlog", "Watch the page");
    door().patch("t103", Json{{"watch", "price"}, {"error", "Earlier failure"}});
    EXPECT_EQ(ask("runs:start", Json::array({"t103"}), std::nullopt), "");
    EXPECT_EQ(taskNow("t103").columnId, "progress");
    EXPECT_EQ(taskNow("t103").error, "");

    door().patch("t101", Json{{"botId", "ann"}, {"error", "Earlier failure"}});
    fake.takes = 2s;
    EXPECT_EQ(ask("runs:start", Json::array({"t101"}), std::nullopt), "");
    EXPECT_TRUE(loop().isRunning("t101"));
    EXPECT_EQ(ask("runs:start", Json::array({"t101"}), std::nullopt),
              "TASK-101 is already running (under a minute).");
    EXPECT_EQ(ask("runs:stop", Json::array({"t101"}), std::nullopt), true);
    const auto comments = commentsOf("t101");
    EXPECT_NE(std::find(comments.begin(), comments.end(), "Ann: Stopping work on TASK-101 — You asked me to."),
              comments.end());
}

TEST_F(RunRequests, StoppingARunSentElsewhereTellsThatMachineAndEndsTheRun) {
    // The run loop claims the worker's machine as for any run, then sends the work.
    std::vector<Json> stops;
    auto listen = parts().hub().subscribe({"board:work-stop"}, [&](const Event& e) { stops.push_back(e.payload); });
    loop().runs.running.emplace_back(
        "w1", runner::Running{.taskId = "t101", .botId = "ann", .since = 0, .from = "todo", .machineId = "w1"});
    auto sent = send("w1");
    EXPECT_TRUE(loop().stop("t101", "Ana", runner::Closing::yes));
    listen();
    runFor(10ms);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], (Json{{"runId", sent->runId}, {"machineId", "w1"}, {"taskId", "t101"}}));
    ASSERT_TRUE(sent->result);
    EXPECT_EQ(sent->result->error, "stopped");
    EXPECT_EQ(loop().runs.closedByHand.count("t101"), 1u);
    // Closed by hand: nothing said in the chat or on the task.
    EXPECT_TRUE(chat().empty());
    EXPECT_TRUE(commentsOf("t101").empty());
    EXPECT_EQ(ask("work:done", done(sent->runId, worked("Too late.")), "w1"), false);
    loop().runs.running.clear();
}

TEST_F(RunRequests, TheMachinesListPutsThisMachineFirstAndFindsMachinesByIdBeforeName) {
    auto only = ask("board:machines", Json::array(), std::nullopt);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].at("id"), "here");
    EXPECT_EQ(only[0].at("platform"), "win32");
    EXPECT_EQ(only[0].at("board"), true);
    EXPECT_EQ(only[0].at("online"), true);

    rememberMachine(folder.dir.str(), "lap", "Laptop", "linux", systemClock());
    rememberMachine(folder.dir.str(), "tower", "lap", "linux", systemClock());
    rememberMachine(folder.dir.str(), "w3", "w3", "linux", systemClock());
    EXPECT_EQ(runner::machineNamed(loop(), "  LAP ")->id, "lap");
    EXPECT_EQ(runner::machineNamed(loop(), "laptop")->id, "lap");
    EXPECT_FALSE(runner::machineNamed(loop(), " "));
    EXPECT_FALSE(runner::machineNamed(loop(), "nowhere"));
    const auto names = runner::machineNames(loop());
    EXPECT_NE(names.find(", Laptop (lap), lap (tower), w3"), std::string::npos) << names;
    const auto list = runner::machineList(loop());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_FALSE(list[1].online);
    EXPECT_FALSE(list[1].ready);
    EXPECT_EQ(list[1].lastSeen, "");

    EXPECT_EQ(ask("machine:report", Json::array({Json{{"at", "2026-01-02T03:04:05.000Z"}}}), std::nullopt), false);
    EXPECT_EQ(ask("machine:report", Json::array({"not a report"}), "lap"), false);
    EXPECT_EQ(ask("machine:report",
                  Json::array({Json{{"clis", {{"claude-code", {{"installed", true}}}}},
                                    {"python", true},
                                    {"chrome", true},
                                    {"at", "2026-01-02T03:04:05.000Z"}},
                               Json::array()}),
                  "lap"),
              true);
    const auto after = runner::machineNamed(loop(), "lap");
    EXPECT_TRUE(after->ready);
    EXPECT_EQ(after->lastSeen, "2026-01-02T03:04:05.000Z");
}

TEST_F(RunRequests, TheTokenLosesItsWhiteSpaceAndOnlyScriptReferencesAreWritten) {
    EXPECT_EQ(ask("cli:set-token", Json::array({"abc"}), std::nullopt), false) << "no vault yet";
    ASSERT_TRUE(parts().store.vault().setPassphrase(kPassphrase));
    EXPECT_EQ(ask("cli:set-token", Json::array({" sk-ant-\n  oat01\t-xyz\u00a0\n"}), std::nullopt), true);
    EXPECT_EQ(parts().store.vault().get("cli.claude-code.token"), "sk-ant-oat01-xyz");

    struct Case {
        Json ref;
        bool stored;
    };
    const std::vector<Case> cases{
        {"script.mail.TOKEN", true},    {"script.mail-2.api_key", true}, {"script.mail.TO-KEN", false},
        {"mcp.mail.TOKEN", false},      {"script.mail", false},          {"script..TOKEN", false},
        {"xscript.mail.TOKEN", false},  {"script.mail.TOKEN.x", false},  {7, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ask("scripts:set-secret", Json::array({c.ref, "value"}), std::nullopt), c.stored) << c.ref.dump();
    EXPECT_FALSE(parts().store.vault().get("mcp.mail.TOKEN"));

    parts().store.vault().clearSession();
    EXPECT_EQ(ask("scripts:set-secret", Json::array({"script.mail.TOKEN", "new"}), std::nullopt), false);
    EXPECT_EQ(ask("cli:set-token", Json::array({"new"}), std::nullopt), false);
}

TEST_F(RunRequests, RandomTokenAndScriptSecretChangesReadBackAfterAReload) {
    ASSERT_TRUE(parts().store.vault().setPassphrase(kPassphrase));
    std::mt19937 random(20251215);
    const std::vector<std::string> refs{"script.mail.TOKEN", "script.mail.USER", "script.crm.KEY", "script.b-a_d.X",
                                        "script.bad.X-Y",    "mcp.mail.TOKEN",   "cli.claude-code.token"};
    const std::vector<std::string> values{"", "one", "two words", "  spaced\n", "ünïcode", "x"};
    std::map<std::string, std::string> expected;
    for (int step = 0; step < 200; ++step) {
        const std::string value = values[random() % values.size()];
        if (random() % 4 == 0) {
            const bool stored = ask("cli:set-token", Json::array({value}), std::nullopt).get<bool>();
            std::string compact;
            for (char c : value)
                if (c != ' ' && c != '\n') compact.push_back(c);
            ASSERT_TRUE(stored);
            if (compact.empty()) expected.erase("cli.claude-code.token");
            else expected["cli.claude-code.token"] = compact;
        } else {
            const std::string ref = refs[random() % refs.size()];
            const bool stored = ask("scripts:set-secret", Json::array({ref, value}), std::nullopt).get<bool>();
            if (!stored) continue;
            if (value.empty()) expected.erase(ref);
            else expected[ref] = value;
        }
    }
    // What was answered is what the vault holds when read again from its file.
    parts().store.vault().clearSession();
    folder.reload();
    ASSERT_TRUE(parts().store.vault().unlock(kPassphrase));
    for (const auto& ref : refs) {
        const auto found = expected.find(ref);
        EXPECT_EQ(parts().store.vault().get(ref), found == expected.end() ? std::nullopt : std::optional<std::string>(found->second))
            << ref;
    }
    EXPECT_FALSE(expected.count("script.bad.X-Y"));
    EXPECT_FALSE(expected.count("mcp.mail.TOKEN"));
}

}  // namespace run_requests_test
}  // namespace velka
