/*
 * Fixes how task results are read from and written to JSON. Reading has three ends: a failure
 * carrying an error text, a success carrying an outcome, or no result at all. Writing is checked
 * on exact text for failures and by a round trip for a success.
 */
#include "model/task_result.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velka {
namespace task_result_test {

TEST(TaskResultReading, TellsFailuresResultsAndNothingApart) {
    struct Case {
        const char* json;
        bool some;
        std::optional<std::string> error;  // when `some` and no outcome
        std::optional<std::string> summary;  // when `some` with an outcome
    };
    // Only a boolean true in "ok" counts as success, so the string "true" gives a failure even
    // beside an outcome. An error that is not text becomes "failed". A success without an object
    // as outcome, or a top level that is not an object, gives no result.
    const Case cases[] = {
        {R"({"ok": false})", true, "failed", std::nullopt},
        {R"({"ok": false, "error": "no tools"})", true, "no tools", std::nullopt},
        {R"({"ok": false, "error": 7})", true, "failed", std::nullopt},
        {R"({"ok": "true", "outcome": {"summary": "x"}})", true, "failed", std::nullopt},
        {R"({})", true, "failed", std::nullopt},
        {R"({"ok": true})", false, std::nullopt, std::nullopt},
        {R"({"ok": true, "outcome": []})", false, std::nullopt, std::nullopt},
        {R"([{"ok": true}])", false, std::nullopt, std::nullopt},
        {R"("ok")", false, std::nullopt, std::nullopt},
        {R"({"ok": true, "outcome": {"kind": "work", "summary": "Done it"}})", true, std::nullopt, "Done it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto result = TaskResult::fromJson(parseJson(c.json));
        // The assertion ends the test on a mismatch, because the lines below depend on both sides
        // agreeing.
        ASSERT_EQ(result.has_value(), c.some);
        if (!result) continue;
        EXPECT_EQ(result->error, c.error);
        EXPECT_EQ(result->ok(), c.summary.has_value());
        if (c.summary) {
            EXPECT_EQ(result->outcome->summary, *c.summary);
        }
    }
}

TEST(TaskResultWriting, FailureKeepsANullErrorAndOutcomeRoundTrips) {
    EXPECT_EQ(dumpCompact(TaskResult{}.toJson()), R"({"ok":false,"error":null})");
    EXPECT_EQ(dumpCompact(TaskResult::failed("it broke").toJson()), R"({"ok":false,"error":"it broke"})");

    TaskOutcome outcome;
    outcome.summary = "Sent the report";
    outcome.used = std::vector<ToolUse>{ToolUse{.name = "mail", .input = "to Ann", .output = true}};
    const TaskResult result = TaskResult::succeeded(outcome);
    const Json json = result.toJson();
    EXPECT_EQ(json.at("ok"), true);
    // A success leaves the error key out, whereas a failure without a message writes it as null.
    EXPECT_FALSE(json.contains("error"));
    EXPECT_EQ(TaskResult::fromJson(json), result);
}

}  // namespace task_result_test
}  // namespace velka
