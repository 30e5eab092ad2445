/*
 * Compares the chat action schemas with a hand-written copy and checks the rules they all share.
 * Most tests read the list from _actions(), pick one entry by its kind or walk through every
 * nested object, and compare it with expected JSON. The last two write the schemas to a temporary
 * file and let a Python checker try real actions against them, once as built and once loosened on
 * purpose. The order of the list matters throughout: the fixture, the list of kinds and two
 * indexes near the end depend on it.
 */
#include "runners/chat_actions_schema.hpp"

#include "child_process.hpp"
#include "temp_folder.hpp"
#include "test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace velka {
namespace chat_actions_schema_test {

using chat::detail::_actions;

// Ends in a slash because file names are appended to it directly.
const std::string kFixtures = std::string(VELKA_TEST_DIR) + "/fixtures/chat_actions/";
const std::string kChecker = std::string(VELKA_TEST_DIR) + "/runners/check_action_schemas.py";

Json readJsonFile(const std::string& path) {
    // Read as bytes, so nothing is converted on the way to the parser. A file that cannot be
    // opened reaches parseJson as empty text.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return parseJson(bytes.str());
}

const Json& actionNamed(std::string_view kind) {
    // The reference returned points into the list that _actions() keeps, so it stays good after
    // the call. An unknown kind throws, which fails the test with the name in the message.
    for (const auto& action : _actions())
        if (action.at("properties").at("type").at("const") == kind) return action;
    throw std::runtime_error("no action " + std::string(kind));
}

// Calls `visit` for every JSON object inside `node`, itself included.
void eachObject(const Json& node, const std::function<void(const Json&)>& visit) {
    // A parent is visited before what it holds, and arrays are walked through without being
    // visited. Maps such as "properties" are objects too, so visitors have to filter for the nodes
    // they mean.
    if (node.is_object()) visit(node);
    if (node.is_structured())
        for (const auto& inner : node) eachObject(inner, visit);
}

TEST(ChatActionSchemas, AreExactlyTheHandWrittenOnesInOrder) {
    const Json expected = readJsonFile(kFixtures + "actions.json");
    ASSERT_EQ(expected.size(), 20u);
    // Asserted, not merely expected, because the loop indexes both lists with the same number.
    ASSERT_EQ(_actions().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(dumpCompact(expected.at(i).at("properties").at("type").at("const")));
        // The file form shows a difference line by line; the ordered comparison also checks key order.
        EXPECT_EQ(dumpFile(_actions()[i]), dumpFile(expected[i]));
        EXPECT_TRUE(_actions()[i] == expected[i]);
    }
}

TEST(ChatActionSchemas, ComeInTheirFixedOrder) {
    // Written out here as well as in the fixture, so reordering the code and the fixture together
    // is still noticed.
    const std::vector<std::string> kinds = {
        "none",         "create_task",   "start_task",   "update_task",    "start_bot",
        "update_bot",   "start_role",    "update_role",  "move_task",      "comment_on_task",
        "delete_task",  "delete_plugin", "delete_skill", "change_setting", "start_plugin",
        "update_plugin", "ask_secret",   "close_task",   "run_task",       "ask_details"};
    std::vector<std::string> got;
    for (const auto& action : _actions()) got.push_back(action.at("properties").at("type").at("const").get<std::string>());
    EXPECT_EQ(got, kinds);
    EXPECT_EQ(dumpCompact(actionNamed("none").at("required")), R"(["type"])");
}

TEST(ChatActionSchemas, EveryObjectRequiresAllItsPropertiesInOrderAndNoOthers) {
    int objects = 0;
    eachObject(_actions(), [&objects](const Json& node) {
        // Leaves out plain fields and the "properties" maps themselves, which are visited too.
        if (!node.contains("properties")) return;
        ++objects;
        // Names are gathered in the order the schema holds them, and arrays compare by position,
        // so "required" must list the same names in the same order.
        Json names = Json::array();
        for (const auto& entry : node.at("properties").items()) names.push_back(entry.key());
        EXPECT_EQ(node.at("required"), names);
        EXPECT_EQ(node.at("additionalProperties"), false);
        EXPECT_EQ(node.at("type"), "object");
    });
    // 20 actions, 4 pair items, a credential, a form field, two recurrences with a schedule each.
    EXPECT_EQ(objects, 20 + 4 + 1 + 1 + 2 * 2);
}

TEST(ChatActionSchemas, ANullableFieldIsDescribedBesideItsBareInnerNode) {
    int nullable = 0;
    eachObject(_actions(), [&nullable](const Json& node) {
        if (!node.contains("anyOf")) return;
        ++nullable;
        // Inside the lambda an ASSERT leaves this one visit, not the whole test; it keeps the
        // indexes below within range.
        ASSERT_EQ(node.at("anyOf").size(), 2u);
        // The description belongs on the outer node, next to "anyOf". The first branch stays bare
        // and the second is just the null type.
        EXPECT_FALSE(node.at("anyOf").at(0).contains("description"));
        EXPECT_EQ(node.at("anyOf").at(1), (Json{{"type", "null"}}));
        EXPECT_TRUE(node.at("description").is_string());
    });
    // create_task: assignTo, machine, recurrence; update_task: seven of its fields.
    EXPECT_EQ(nullable, 3 + 7);
    EXPECT_EQ(actionNamed("update_task").at("properties").at("testingRequired").at("anyOf").at(0), (Json{{"type", "boolean"}}));
}

TEST(ChatActionSchemas, TheSubSchemasAreBuiltOnceAndSharedWhereUsed) {
    using namespace chat::detail;
    // Addresses are compared, not contents: a second call must give the same object, not an equal
    // copy.
    EXPECT_EQ(&_actions(), &_actions());
    EXPECT_EQ(&_recurrenceSchema(), &_recurrenceSchema());

    const auto& created = actionNamed("create_task").at("properties");
    const auto& updated = actionNamed("update_task").at("properties");
    // Inside an action the sub-schema is compared by value, so this holds for a copy of it as
    // well.
    EXPECT_EQ(created.at("recurrence").at("anyOf").at(0), _recurrenceSchema());
    EXPECT_EQ(updated.at("recurrence").at("anyOf").at(0), _recurrenceSchema());
    EXPECT_EQ(_recurrenceSchema().at("properties").at("schedules").at("items"), _scheduleSchema());
    EXPECT_EQ(created.at("credentials").at("items"), _credentialSchema());
    EXPECT_EQ(actionNamed("ask_details").at("properties").at("fields").at("items"), _detailSchema());

    EXPECT_EQ(dumpCompact(_scheduleSchema().at("properties").at("unit").at("enum")),
              R"(["seconds","minutes","hours","days","weeks","months"])");
    const auto& setting = actionNamed("change_setting").at("properties");
    EXPECT_EQ(dumpCompact(setting.at("area").at("enum")), R"(["me","role","bot","column","skill"])");
    EXPECT_EQ(dumpCompact(setting.at("operation").at("enum")), R"(["add","update","delete"])");
}

TEST(ChatActionSchemas, TaskNumbersAndPluginTargetsAreDescribedAlike) {
    // The two groups of task actions use different sample numbers, TASK-104 and TASK-102, so they
    // cannot be checked in one loop.
    for (const auto* kind : {"update_task", "move_task", "comment_on_task", "delete_task"})
        EXPECT_EQ(actionNamed(kind).at("properties").at("number").at("description"), "Task number, e.g. \"TASK-104\".") << kind;
    for (const auto* kind : {"close_task", "run_task"})
        EXPECT_EQ(actionNamed(kind).at("properties").at("number").at("description"), "Task number, e.g. \"TASK-102\".") << kind;
    for (const auto* kind : {"update_plugin", "ask_secret"})
        EXPECT_EQ(actionNamed(kind).at("properties").at("target").at("description"),
                  "Which plugin: exactly the target you were given for it.")
            << kind;
    // The whole node from create_task serves as the yardstick, so type and description must both
    // agree.
    const auto note = actionNamed("create_task").at("properties").at("note");
    for (const auto* kind : {"start_task", "update_task", "move_task"})
        EXPECT_EQ(actionNamed(kind).at("properties").at("note"), note) << kind;
}

// The schemas as the engine builds them, checked by a real validator against one hand-written
// action of each kind, and against that action with a property missing or one too many.
testing::ChildResult checkWithValidator(const Json& schemas) {
    // The folder has to last until the child has read the schemas, so it lives to the end of this
    // function.
    testing::TempFolder folder;
    const auto written = folder / "schemas.json";
    testing::writeFile(written, dumpFile(schemas));
    return testing::runChild("/usr/bin/python3", {kChecker, written, kFixtures + "valid_actions.json"}, {});
}

TEST(ChatActionSchemas, AValidatorAcceptsEachKindAndRefusesAMissingOrExtraProperty) {
    const auto result = checkWithValidator(_actions());
    // The count in the output matters as much as the exit code: it shows that all 20 kinds were
    // really tried.
    EXPECT_EQ(result.out, "checked 20 kinds\n") << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(ChatActionSchemas, TheValidatorCheckCatchesALooseSchema) {
    // A copy, so the shared list stays as the other tests expect it.
    Json loose = _actions();
    // Index 9 is comment_on_task and 17 is close_task in the fixed order; moving a kind means
    // changing these numbers and the messages below.
    loose.at(9).at("additionalProperties") = true;
    loose.at(17).at("required") = Json::array({"type", "number"});
    const auto result = checkWithValidator(loose);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find("comment_on_task: the action with an extra property was accepted"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("close_task: the action without 'note' was accepted"), std::string::npos) << result.out;
}

}  // namespace chat_actions_schema_test
}  // namespace velka
