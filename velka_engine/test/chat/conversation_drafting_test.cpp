// What the chief is drafting, read back from the board as the form its model is shown.
#include "chat/conversation_drafting.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "model/roles.hpp"
#include "fresh_engine.hpp"
#include "platform/platform.hpp"
#include "running/board_door.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"

#include <gtest/gtest.h>

namespace velka {
namespace conversation_drafting_test {

using namespace drafting;

// Checks how a draft, which is little more than a kind, an id and the set of fields already
// answered, is turned into the form shown to the chief's model. Each test puts data on the board,
// names the draft for a conversation and reads the form back for a given bot. Because the form is
// built from the board at the time of reading, later patches and removals show without the draft
// being set again. Values the board merely defaults to are kept apart from values the person has
// decided.
constexpr std::string_view kBoard = "work";

class DraftingState : public ::testing::Test {
protected:
    // Drafts are dropped here and again in TearDown, so no test starts with a draft left by
    // another. Of the two bots, velka is the one a form is shown to, while ann serves as the bot
    // being drafted, the assignee and the reader who gets nothing.
    void SetUp() override {
        folder.reload();
        drafts.forgetAll();
        board_api::saveBots(parts.store, {
            StoredBot{.id = "velka", .name = "Velka", .role = "Chief of Staff"},
            StoredBot{.id = "ann", .name = "Ann", .role = "Researcher", .brief = "Reads papers.", .avatar = "white"},
        });
    }
    void TearDown() override {
        drafts.forgetAll();
    }
    // Returns a copy read from the board at the time of the call, and throws on an unknown id so
    // that a mistyped id ends the test at once.
    Bot bot(std::string id) {
        for (const auto& each : parts.door.bots())
            if (each.id == id) return each;
        throw std::runtime_error("no bot " + id);
    }
    // The shown fields as "label = value" lines.
    std::vector<std::string> fields(const Json& shown) {
        std::vector<std::string> out;
        for (const auto& field : shown["fields"])
            out.push_back(field["label"].get<std::string>() + " = " + field["value"].get<std::string>());
        return out;
    }

    // The engine the test runs in, seeing no environment variables; made before and gone after
    // everything else here.
    testing::FreshEngine engine{MachineView{.environment = [] { return platform::Environment{}; }}};
    testing::BoardFolder folder;
    testing::BoardParts parts{folder.dir.str()};
    // Built from the door inside parts, so it is declared after it and destroyed before it.
    Drafts drafts{parts.door};
};

TEST_F(DraftingState, SectionsOfATaskBody) {
    struct Case {
        std::string body;
        std::map<std::string, std::string, std::less<>> sections;
    };
    // Headings become lower-case keys and the text below is trimmed. Text before the first heading
    // is dropped, a repeated heading keeps its last text, and a hash without a space after it is
    // ordinary text.
    const std::vector<Case> cases{
        {"before\n## What needs doing\nfirst\n\n## Dev complete when\n  tests pass  \n",
         {{"what needs doing", "first"}, {"dev complete when", "tests pass"}}},
        {"## What needs doing\nold\n## What needs doing\nnew\nlines", {{"what needs doing", "new\nlines"}}},
        {"no headings at all\n#not a heading", {}},
        {"###### Deep Heading   \nx", {{"deep heading", "x"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(_sections(c.body), c.sections) << c.body;
}

TEST_F(DraftingState, ATaskDraftShowsItsFieldsFromTheBoard) {
    // This earlier task exists so that the last case can make the drafted task depend on it and
    // show its number.
    Task first;
    first.id = "t1";
    first.number = "TASK-101";
    first.title = "Earlier";
    first.columnId = "todo";
    parts.door.create(first);
    Task task;
    task.id = "t2";
    task.number = "TASK-102";
    task.title = "New task";
    task.columnId = "todo";
    task.body = "intro\n## What needs doing\nWrite it\n## Testing complete when\nit reads well";
    task.testingRequired = true;
    parts.door.create(task);
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::task, .id = "t2"});

    // The changes add up: each case runs on the board as the previous one left it, so the order of
    // the cases matters.
    struct Case {
        std::set<std::string, std::less<>> answered;
        std::function<void()> change;
        std::vector<std::string> fields;
    };
    // With nothing answered, a default reads as blank even though the board holds a value:
    // testingRequired is true here, yet its row is empty. Once a field is in answered, the same
    // value is spelled out, as with yes, once and whoever takes it up.
    const std::vector<Case> cases{
        {{}, [] {},
         {"Title = ", "Assigned to = ", "Testing required = ", "What needs doing = Write it", "Dev complete when = ",
          "What needs testing = ", "Testing complete when = it reads well", "Runs = "}},
        {{"assignto", "testingrequired", "runs"}, [] {},
         {"Title = ", "Assigned to = whoever takes it up", "Testing required = yes", "What needs doing = Write it",
          "Dev complete when = ", "What needs testing = ", "Testing complete when = it reads well", "Runs = once"}},
        {{"testingrequired"},
         [this] {
             // The title, assignee and dependency now differ from their defaults, so they are
             // shown although answered does not name them. Turning testing off removes the two
             // testing rows, taking the form from eight rows to six even though the body still has
             // a testing section.
             parts.door.patch("t2", Json{{"title", "Write the post"}, {"botId", "ann"}, {"testingRequired", false},
                                              {"dependency", {{"afterTaskId", "t1"}, {"requiresColumnId", "done"}}}});
         },
         {"Title = Write the post", "Assigned to = Ann (ann)", "Testing required = no", "What needs doing = Write it",
          "Dev complete when = ", "Runs = after TASK-101"}},
    };
    for (const auto& c : cases) {
        c.change();
        // The draft is replaced for each case because the answered set is part of it; the task's
        // own values stay on the board.
        drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::task, .id = "t2", .answered = c.answered});
        const auto shown = drafts.draftingFor(kBoard, bot("velka"));
        ASSERT_TRUE(shown);
        EXPECT_EQ((*shown)["kind"], "task");
        EXPECT_EQ((*shown)["name"], "TASK-102");
        EXPECT_EQ((*shown)["target"], "TASK-102");
        EXPECT_EQ(fields(*shown), c.fields);
        // Reading the shown form back must keep each row, including those with a blank value.
        EXPECT_EQ(draftingFromJson(*shown)->fields.size(), c.fields.size());
    }
    // Never for another bot; none once the task is gone.
    EXPECT_FALSE(drafts.draftingFor(kBoard, bot("ann")));
    // The draft is still set at this point; the form disappears because the task it points to can
    // no longer be found.
    parts.door.remove("t2");
    EXPECT_FALSE(drafts.draftingFor(kBoard, bot("velka")));
}

TEST_F(DraftingState, BotAndRoleDrafts) {
    // Role r2 has the same name as ann's role and no brief, in line with the blank expertise row
    // at the end of ann's form. Role r1 carries the placeholder name.
    board_api::saveRoles(parts.store, {StoredRole{.id = "r1", .name = "New role", .categoryId = "all"},
                          StoredRole{.id = "r2", .name = "Researcher", .categoryId = "all"},
                          StoredRole{.id = "velka", .name = "Chief of Staff", .categoryId = "all", .brief = "Runs the board."}});
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::bot, .id = "ann", .answered = {"name"}});
    auto shown = drafts.draftingFor(kBoard, bot("velka"));
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["name"], "Ann");
    // Only name was answered, so the other filled rows are marked as the board's default. The
    // avatar white is shown by its display name, Silver.
    EXPECT_EQ(fields(*shown), (std::vector<std::string>{"Name = Ann", "Color = Silver — the board's default",
                                                        "Role = Researcher — the board's default",
                                                        "Expert in = Reads papers. — the board's default",
                                                        "What a Researcher is expert at = "}));

    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::role, .id = "r1"});
    shown = drafts.draftingFor(kBoard, bot("velka"));
    ASSERT_TRUE(shown);
    // The placeholder name New role counts as not yet named: the form speaks of the new role and
    // leaves the Name row blank instead of repeating the placeholder.
    EXPECT_EQ((*shown)["name"], "the new role");
    EXPECT_EQ(fields(*shown), (std::vector<std::string>{"Name = ", "Expert in = "}));
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::role, .id = "velka"});
    EXPECT_EQ((*drafts.draftingFor(kBoard, bot("velka")))["name"], "the Chief of Staff role");
    // A draft may name an id that does not exist; setting it is accepted, and reading it gives no
    // form.
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::role, .id = "gone"});
    EXPECT_FALSE(drafts.draftingFor(kBoard, bot("velka")));
    // Ending the drafting shows nothing.
    drafts.nowDrafting(kBoard, std::nullopt);
    EXPECT_FALSE(drafts.draftOf(kBoard));
}

TEST_F(DraftingState, PluginDraftsShowUndecidedFieldsWithTheirCondition) {
    TemplateDefinition definition;
    definition.id = "mail";
    definition.name = "Mail";
    definition.prefix = "mail";
    definition.skill = "mail-skill";
    // The fields cover the different ways a row is built: one that names the plugin, a choice, one
    // that depends on that choice, a secret, and one that refers to a server on the board.
    definition.fields = {
        TemplateField{.name = "nick", .label = "Nickname", .required = true, .naming = true},
        TemplateField{.name = "provider", .label = "Provider", .required = true, .type = TemplateFieldType::choice,
                      .options = {{"imap", "IMAP"}, {"gmail", "Gmail"}}},
        TemplateField{.name = "host", .label = "Host", .showWhen = TemplateWhen{"provider", {"imap"}}},
        TemplateField{.name = "password", .label = "Password", .secret = true, .required = true},
        TemplateField{.name = "relay", .label = "Relay", .type = TemplateFieldType::server, .serverPrefix = "smtp"},
    };
    // Without a name the form has a single row asking for one and an empty target, and the
    // template's other fields stay hidden until the name is known.
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::plugin, .plugin = drafting::PluginDraft{.template_ = definition}});
    auto shown = drafts.draftingFor(kBoard, bot("velka"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(dumpCompact(*shown),
              dumpCompact(Json{{"kind", "plugin"}, {"template", "mail"}, {"skill", "mail-skill"},
                               {"name", "a new Mail plugin"}, {"target", ""},
                               {"fields", {{{"label", "Name — nothing is added until it has one; send start_plugin with it"},
                                            {"value", ""}}}}}));

    // held lists secrets by field name only, so the form can say that the password is stored
    // without having its value.
    drafting::PluginDraft named{.template_ = definition, .name = "Work mail", .held = {"password"}};
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::plugin, .id = "mail_work", .answered = {"relay"}, .plugin = named});
    shown = drafts.draftingFor(kBoard, bot("velka"));
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["target"], "mail_work");
    // The naming field is gone now that the plugin has a name. Provider is undecided, so Host is
    // listed with its condition. Relay was answered but has no value, so it reads as left blank,
    // whereas an unanswered field has an empty value.
    EXPECT_EQ(fields(*shown),
              (std::vector<std::string>{
                  "Provider [provider] — one of: imap (IMAP), gmail (Gmail) = ",
                  "Host, optional [host] (only when provider is imap) = ",
                  "Password [password] SECRET = stored in the vault",
                  "Relay, optional [relay] — the board has none yet; they must add one first = (left blank)"}));

    // Once the controlling field holds another value, the conditional field is gone.
    named.values = {{"provider", "gmail"}};
    // With provider set to gmail the condition on Host fails, so three rows remain and Password
    // moves up to index 1.
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::plugin, .id = "mail_work", .plugin = named});
    shown = drafts.draftingFor(kBoard, bot("velka"));
    EXPECT_EQ(fields(*shown)[1], "Password [password] SECRET = stored in the vault");
    EXPECT_EQ(fields(*shown).size(), 3u);
    named.values = {{"provider", "imap"}, {"host", "mail.example"}};
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::plugin, .id = "mail_work", .plugin = named});
    // With provider set to imap the condition is met, so Host returns to index 1 without the note
    // about when it applies.
    EXPECT_EQ(fields(*drafts.draftingFor(kBoard, bot("velka")))[1], "Host, optional [host] = mail.example");
    EXPECT_FALSE(drafts.draftingFor(kBoard, bot("ann")));
}

// Drafts are kept per board, and starting a new session on the board ends its draft, so a fresh
// conversation does not inherit a half-finished form.
TEST_F(DraftingState, EachConversationHasItsOwn) {
    drafts.nowDrafting(kBoard, Draft{.kind = DraftKind::bot, .id = "ann"});
    EXPECT_TRUE(drafts.draftOf(kBoard));
    EXPECT_FALSE(drafts.draftOf("home"));
    messages::startSession(parts.door.chats(), Session{.boardId = std::string(kBoard)}, std::string("Fresh"));
    EXPECT_FALSE(drafts.draftOf(kBoard));
    // JSON that is not an object gives no form instead of throwing.
    EXPECT_FALSE(draftingFromJson(Json("task")));
}

}  // namespace conversation_drafting_test
}  // namespace velka
