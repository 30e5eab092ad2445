// The work order and the worker's bot as they travel to worker machines and are read there.
#include "model/work.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace work_test {

TEST(WorkOrder, WritesItsFieldsInOrderAndAWatchOnlyWhenThereIsOne) {
    Work work{.runId = "r1",
              .machineId = "w1",
              .taskId = "t1",
              .botId = "ann",
              .instruction = "Count the mail",
              .bot = WorkerBot{.role = "Developer", .runner = "local", .cli = "codex", .model = "m", .brief = "b"},
              .watch = std::nullopt};
    // Comparing the dumped text, not just the parsed value, makes the order of the keys and the
    // absence of "watch" part of the check.
    EXPECT_EQ(work.toJson().dump(),
              R"({"runId":"r1","machineId":"w1","taskId":"t1","botId":"ann","instruction":"Count the mail",)"
              R"("bot":{"role":"Developer","runner":"local","cli":"codex","model":"m","brief":"b"}})");
    EXPECT_EQ(Work::fromJson(work.toJson()), work);
    // Both optionals change sides here: an empty brief leaves no key inside "bot", not even a
    // null, and a present watch is written last, after the bot.
    work.watch = "price";
    work.bot.brief.reset();
    EXPECT_EQ(work.toJson().dump(),
              R"({"runId":"r1","machineId":"w1","taskId":"t1","botId":"ann","instruction":"Count the mail",)"
              R"("bot":{"role":"Developer","runner":"local","cli":"codex","model":"m"},"watch":"price"})");
    EXPECT_EQ(Work::fromJson(work.toJson()), work);
}

TEST(WorkOrder, ReadsLeniently) {
    struct Case {
        const char* json;
        Work expected;
    };
    // An empty watch, a watch of another type and a null brief all read as absent, and a bot that
    // is not an object gives the default bot. A bot with only a role keeps the defaults for its
    // other fields.
    const std::vector<Case> cases{
        {R"({})", Work{}},
        {R"({"runId":"r2","watch":""})", Work{.runId = "r2"}},
        {R"({"runId":"r2","bot":"not a bot","watch":7})", Work{.runId = "r2"}},
        {R"({"machineId":"w1","taskId":"t9","bot":{"brief":null}})", Work{.machineId = "w1", .taskId = "t9"}},
        {R"({"runId":"w3","watch":"price","bot":{"role":"Tester"}})",
         Work{.runId = "w3", .bot = WorkerBot{.role = "Tester"}, .watch = "price"}},
    };
    for (const auto& c : cases) {
        const auto read = Work::fromJson(parseJson(c.json));
        ASSERT_TRUE(read) << c.json;
        EXPECT_EQ(*read, c.expected) << c.json;
    }
    const Work bare = *Work::fromJson(parseJson("{}"));
    EXPECT_EQ(bare.bot.runner, "cli");
    EXPECT_EQ(bare.bot.cli, "claude-code");
    EXPECT_FALSE(bare.bot.brief);
    // There are two ways to fail. JSON that is not an object gives no work at all, while an object
    // whose text field has another type throws, even one level down in the bot.
    EXPECT_FALSE(Work::fromJson(parseJson("[]")));
    EXPECT_FALSE(Work::fromJson(parseJson("\"r1\"")));
    EXPECT_THROW(Work::fromJson(parseJson(R"({"runId":7})")), TypeError);
    EXPECT_THROW(Work::fromJson(parseJson(R"({"bot":{"cli":false}})")), TypeError);
}

}  // namespace work_test
}  // namespace velka
