// The prompt of a chat turn: the system text of the chief, a plain bot and a planner, with and
// without a topic, history, notes and procedures; the runs in progress as minutes on a fixed
// clock; every drafting block; the user text; and the reply schema each kind of bot is given.
#include "runners/chat_prompt.hpp"

#include "board_parts.hpp"
#include "cached_board_folder.hpp"
#include "history/memory.hpp"
#include "history/work_history.hpp"
#include "runners/chat.hpp"
#include "runners/chat_prompt_texts.hpp"
#include "runners/chat_schema.hpp"
#include "runners/engine_runners.hpp"
#include "runners/runners.hpp"
#include "store/board_api.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velka {
namespace chat_prompt_test {

using namespace std::string_literals;
using chat::_inFlightOf;
using chat::_quoted;
using chat::describeBoard;
using chat::drafted;
using chat::permissions;
using cli_runner::ActiveRun;
using testing::BoardFolder;

// The moment every test clock here stands at. The run tests count back from it, so their minutes
// never depend on when the tests are run.
const Instant kNow = parseIso("2026-03-02T10:00:00Z").value();

// The runs block when nothing runs.
const std::string kNoRuns =
    "Task runs in progress this minute:\n- none\nA task listed here IS being worked, whatever its files look like "
    "yet — never call it unworked, idle or waiting for a run. Asked for its status, say it is running and for how "
    "long, and what you can see of it. Only one run goes at a time, so anything else in a start column waits for "
    "it to finish.\n\n";

// Also used as the chief in boardContext. Passing it in as the speaker too makes speaker and chief
// the same bot, which is how a test asks for the chief's prompt.
ChatBot chiefBot() { return ChatBot{.id = "velka", .name = "Velka", .role = "Chief of Staff"}; }

// A small board: two columns, two tasks, one other bot.
ChatContext boardContext(ChatBot bot) {
    // The expected board text, kSmallBoard, spells out these columns, tasks and bots, so the two
    // have to change together.
    ChatContext context;
    context.bot = std::move(bot);
    context.chief = chiefBot();
    context.columns = {ChatColumn{"todo", "To do"}, ChatColumn{"done", "Done"}};
    context.tasks = {ChatTask{"t101", "TASK-101", "Fix the login", "todo"},
                     ChatTask{"t102", "TASK-102", "Write the report", "done"}};
    // The speaker is not added here, so the list of other bots names Tess alone, whoever is
    // talking.
    context.others = {ChatOther{.id = "tess", .name = "Tess", .role = "Tester"}};
    context.startColumnId = "todo";
    // This id is not among the columns above. The permissions text takes it from here, so a test
    // can change it without touching the columns.
    context.backlogColumnId = "backlog";
    return context;
}

// What boardContext reads as with no run and no drafting. It is built from kNoRuns, which must
// stay above it in this file so that it is initialised first.
const std::string kSmallBoard =
    "The board's columns, by id:\n- todo: To do\n- done: Done\n\nTasks on the board:\n- TASK-101 (todo): Fix the "
    "login\n- TASK-102 (done): Write the report\n\n" +
    kNoRuns + "The other bots:\n- tess: Tess, Tester";

class ChatPromptTest : public ::testing::Test {
protected:
    // Calls _promptFor directly so that the fixed clock can be passed in. prepareChat takes no
    // clock and has its own test further down.
    ChatPrompt prompt(const std::string& message, const ChatContext& context) {
        return chat::_promptFor(parts.runnerParts(), message, context, clock);
    }

    // Comes before parts, which is built from its path, and is therefore destroyed after it.
    BoardFolder board;
    testing::BoardParts parts{board.dir.str()};
    ManualClock clock{kNow};
};

// ---- permissions ----

TEST_F(ChatPromptTest, EachKindOfBotHasItsOwnPermissionsWithTheChiefsNameAndTheBacklogFilledIn) {
    // Not const, because the backlog id is changed next and the plan flag at the end of the test.
    auto chief = boardContext(chiefBot());
    chief.backlogColumnId = "parked";
    const auto chiefText = permissions(chief);
    EXPECT_TRUE(chiefText.starts_with("You are the chief of staff. You are the only bot who can put work on\nthe "
                                      "board or add a bot to the team, and nothing gets done here until you do."));
    // The changed id "parked" appears in the sentence, which shows that it is filled in from the
    // context. The line breaks are those of the text itself.
    EXPECT_NE(chiefText.find("- **When, and so which column.** Should it be worked on now or later? Later\n  always "
                             "means \"parked\", where it waits until someone moves\n  it. Now means"),
              std::string::npos);
    EXPECT_TRUE(chiefText.ends_with("Answering a question, explaining something, or saying what is on the board "
                                    "is\nconversation, not work. Just answer."));

    auto planner = boardContext(ChatBot{.id = "pam", .name = "Pam", .role = "Planner", .plan = true});
    // A name other than the usual one proves that the text takes it from the context's chief and
    // does not carry a fixed "Velka".
    planner.chief.name = "Vera";
    const auto plannerText = permissions(planner);
    EXPECT_TRUE(plannerText.starts_with("You are the planner. You turn what the person wants into a plan"));
    // The break after "the" stays where the text has it; filling in a name does not wrap the lines
    // again.
    EXPECT_NE(plannerText.find("You never do the work and never start a task; Vera, the\nchief of staff, is the "
                               "only one who adds bots or moves work along.\n\nPlan from what is there."),
              std::string::npos);
    EXPECT_TRUE(plannerText.ends_with("Answering a question you were asked is conversation,\nnot a plan, and needs "
                                      "no task."));

    auto plain = boardContext(ChatBot{.id = "wren", .name = "Wren", .role = "Researcher"});
    plain.chief.name = "Vera";
    const auto plainText = permissions(plain);
    EXPECT_TRUE(plainText.starts_with("You cannot put work on the board. Only Vera, the chief of staff,\ncan create "
                                      "a task or add a bot to the team.\n\n"));
    // The name occurs in several places, once right after an @ sign. Each piece holds at least one
    // of them, so a spot left unfilled fails with that piece printed.
    for (const auto* piece : {"permission, that Vera does, and ask him — mention him by name and put his\nid in "
                              "`mentions` so he actually hears it.",
                              "    I don't have permission to do this, however Vera does. @Vera can you\n    please "
                              "create a task to create a new bot? Thank you.\n\n",
                              "word is enough, and handing it to Vera only sends them round again.\n\n"})
        EXPECT_NE(plainText.find(piece), std::string::npos) << piece;
    EXPECT_TRUE(plainText.ends_with("Answering a question you were asked is conversation, not work, and needs "
                                    "no\ntask."));

    // The plan flag of the chief changes nothing: the chief's text wins.
    chief.bot.plan = true;
    // Compared with the text made before the flag was set, so the two can differ by nothing but
    // the flag.
    EXPECT_EQ(permissions(chief), chiefText);
}

// ---- the system text ----

TEST_F(ChatPromptTest, APlainBotWithNothingElseGetsTheBaseTextItsNameBlankBriefPermissionsAndTheBoard) {
    const auto context = boardContext(ChatBot{.id = "wren", .name = "Wren", .role = "Researcher"});
    const auto made = prompt("What is on the board?", context);
    // An empty brief still leaves its two blank lines, so four line breaks follow the name.
    EXPECT_EQ(made.system, std::string(chat::texts::kBaseText) + "\n\nYou are Wren, Researcher.\n\n\n\n" +
                               permissions(context) + "\n\n" + kSmallBoard);
    // Without history there is no "Recent messages" heading, and the user text is the message
    // alone.
    EXPECT_EQ(made.user, "What is on the board?");
    // The comparison above uses the base text on both sides and would pass whatever it says, so
    // its opening words are pinned here.
    EXPECT_TRUE(made.system.starts_with("You are a bot on a shared task board, talking in a team\nchannel with a "
                                        "person and other bots.\n\nAnswer as yourself"));
}

TEST_F(ChatPromptTest, TheChiefGetsTheTopicBriefNotesProceduresAndDraftingInOrder) {
    // One skill for each way of being treated. "deploys" applies because the message contains
    // "deploy". "create-task" has no words to match and comes in through the task drafting.
    // "holidays" does not apply, so it is listed without its body.
    board_api::saveSkills(parts.store, {
        StoredSkill{.id = "deploys", .name = "Deploying", .description = "How a deploy goes.", .when = {"deploy"},
                    .body = "Run the deploy script."},
        StoredSkill{.id = "create-task", .name = "Create a task", .description = "Filling in a task.", .when = {},
                    .body = "Ask for the title first."},
        StoredSkill{.id = "holidays", .name = "Holidays", .description = "Time off.", .when = {"holiday"},
                    .body = "Ask the person."},
    });
    // Stored under the chief's own id and worded to fit the deploy query, so that the notes part
    // is not empty.
    memory::saveMemory(board.dir.str(), "velka", Memory{.id = "deploy-day", .about = "Deploy days", .kind = "work",
                                       .body = "Deploys happen on Tuesdays."});
    work_history::recordWork(board.dir.str(), "velka", work_history::WorkTask{.number = "TASK-101", .title = "Fix the deploy"}, "Looked at it.");

    auto context = boardContext(chiefBot());
    // The spaces are there to be trimmed: the expected text has "Keep the board tidy." with
    // nothing around it.
    context.bot.brief = "  Keep the board tidy.  ";
    context.topic = " The deploy ";
    context.history = {ChatLine{"You", "Hello"}, ChatLine{"Velka", "Hi there"}};
    // One field filled and one holding a space. The space counts as blank, so the block shows
    // "(blank)" and asks for that field.
    context.drafting = Drafting{.kind = DraftingKind::task, .name = "TASK-103", .target = "TASK-103",
                                .fields = {DraftField{"Title", "Ship it"}, DraftField{"What needs doing", " "}}};
    const auto made = prompt("Let us deploy", context);

    // Message and topic joined by a line break. The topic keeps its outer spaces here, although
    // the topic line in the prompt is trimmed.
    const std::string query = "Let us deploy\n The deploy ";
    // Taken from the same functions with the same query, memories before work, so what is checked
    // is their place in the prompt and the query they were given.
    const std::string notes =
        "\n\n" + memory::describeMemories(board.dir.str(), "velka", query) + "\n\n" + work_history::describeWork(board.dir.str(), "velka", query);
    // If either part were empty, the long comparison below would no longer show where it goes.
    ASSERT_NE(memory::describeMemories(board.dir.str(), "velka", query), "");
    ASSERT_NE(work_history::describeWork(board.dir.str(), "velka", query), "");
    // Two orders meet here. The list at the top follows the order the skills were saved in,
    // Deploying first; the bodies below it start with the drafting's own skill, Create a task.
    const std::string procedures =
        "\n\nProcedures the team has written down:\n- Deploying: How a deploy goes.\n- Create a task: Filling in a "
        "task.\n- Holidays: Time off.\n\nThese ones look like they apply here. Where one covers what is being "
        "asked, follow it exactly, including how it says to deliver the result — it is the board's own way of "
        "doing this and it settles how the job is done.\n\n--- Create a task ---\nAsk for the title first.\n\n--- "
        "Deploying ---\nRun the deploy script.";
    const std::string topic =
        "\n\nThis conversation is about: The deploy. Everything said here belongs to that, so read a short message "
        "in its light rather than as though it stood alone.";
    // The label "What needs doing" is written as it stands in the list but in lower case in the
    // sentence about what is still blank.
    const std::string drafting =
        "\n\nYou are filling in TASK-103, one question at a time. This is what it holds now, read straight off the "
        "board a moment ago:\n- Title: Ship it\n- What needs doing: (blank)\n\nStill blank: what needs doing. Ask "
        "about the FIRST of those and nothing else, and send `update_task` carrying whatever the last message "
        "answered. A field with something in it has been answered — by them, or on the form they have open — so do "
        "not ask about it again and do not read it back to them.";
    // The order of the whole text: base, name, topic, brief, permissions, notes, procedures,
    // board, drafting. Each part brings or is given its own blank line, so one that moves or loses
    // a separator fails here.
    EXPECT_EQ(made.system, std::string(chat::texts::kBaseText) + "\n\nYou are Velka, Chief of Staff." + topic +
                               "\n\nKeep the board tidy.\n\n" + permissions(context) + notes + procedures + "\n\n" +
                               kSmallBoard + drafting);
    EXPECT_EQ(made.user, "Let us deploy\n\nRecent messages, oldest first:\nYou: Hello\nVelka: Hi there");
    // The first argument is for the chief, the second for a planner.
    EXPECT_EQ(made.schema, chat::chatSchema(true, false));
}

TEST_F(ChatPromptTest, APlannerGetsThePlannersTextAndTheSchemaWithCreateTask) {
    auto context = boardContext(ChatBot{.id = "pam", .name = "Pam", .role = "Planner", .brief = "Plan well.",
                                        .plan = true});
    const auto made = prompt("Plan the launch", context);
    EXPECT_EQ(made.system, std::string(chat::texts::kBaseText) + "\n\nYou are Pam, Planner.\n\nPlan well.\n\n" +
                               permissions(context) + "\n\n" + kSmallBoard);
    // The comparison above calls permissions() on both sides, so this line makes sure that it was
    // the planner's text.
    EXPECT_TRUE(permissions(context).starts_with("You are the planner."));
    // The second argument brings in create_task, as the schema tests below show; without it a
    // planner would get the same schema as a plain bot.
    EXPECT_EQ(made.schema, chat::chatSchema(false, true));
}

TEST_F(ChatPromptTest, AWhiteSpaceTopicGivesNoTopicLineButStillEndsTheQuery) {
    // Without something to remember there would be no notes, and the query would leave no trace in
    // the prompt.
    memory::saveMemory(board.dir.str(), "wren", Memory{.id = "n", .about = "Holiday plans", .kind = "work", .body = "Holidays in May."});
    auto context = boardContext(ChatBot{.id = "wren", .name = "Wren", .role = "Researcher"});
    context.topic = "  \t";
    const auto made = prompt("hello", context);
    // The query ends in a line break and the untrimmed topic even though no topic line is written.
    // No work was recorded, so the notes are the memories alone.
    const std::string notes = "\n\n" + memory::describeMemories(board.dir.str(), "wren", "hello\n  \t");
    EXPECT_EQ(made.system, std::string(chat::texts::kBaseText) + "\n\nYou are Wren, Researcher.\n\n\n\n" +
                               permissions(context) + notes + "\n\n" + kSmallBoard);
}

TEST_F(ChatPromptTest, AnEmptyBoardSaysSoInEachPart) {
    // Columns, tasks, other bots and the column ids stay at their defaults; the speaker and the
    // chief are all that is filled in.
    ChatContext context;
    context.bot = ChatBot{.id = "wren", .name = "Wren", .role = "Researcher"};
    context.chief = chiefBot();
    // Each list has its own wording for being empty, so no heading is left with nothing under it.
    // The runs block is the same one an ordinary board gets when nothing runs.
    EXPECT_EQ(describeBoard(parts.runnerParts(), context, clock),
              "The board's columns, by id:\n- none\n\nTasks on the board:\n- the board has no tasks yet\n\n" + kNoRuns +
                  "The other bots:\n- there are no other bots");
}

// ---- the procedures the drafting follows ----

TEST_F(ChatPromptTest, TheDraftingsOwnSkillGoesFirstAmongTheApplyingOnesWhenTheMatcherMissedIt) {
    // Five skills: a, b and c apply to "the report" by their word, while the other two have no
    // words and can get in through a drafting alone.
    std::vector<StoredSkill> skills;
    for (const auto* id : {"a", "b", "c"})
        skills.push_back(StoredSkill{.id = id, .name = "Skill "s + id, .description = "About " + std::string(id),
                                     .when = {"report"}, .body = "Body " + std::string(id)});
    // The id is "create-plugin-" followed by the template "smb", the form the lookup by template
    // expects.
    skills.push_back(StoredSkill{.id = "create-plugin-smb", .name = "Share", .description = "Shares.",
                                 .body = "Share body"});
    skills.push_back(StoredSkill{.id = "mail-skill", .name = "Mail", .description = "Mail.", .body = "Mail body"});
    board_api::saveSkills(parts.store, skills);

    // Gives the names of the procedures written out in full, in order, read back from the finished
    // system text.
    const auto applying = [&](std::optional<Drafting> drafting) {
        auto context = boardContext(chiefBot());
        context.drafting = std::move(drafting);
        const auto system = prompt("the report", context).system;
        // The search for headings starts at this sentence, so nothing earlier in the prompt can be
        // taken for one.
        const auto from = system.find("These ones look like they apply here.");
        // No such sentence means that no skill applied, which is an empty list and not an error.
        if (from == std::string::npos) return std::vector<std::string>{};
        std::vector<std::string> names;
        for (auto at = system.find("--- ", from); at != std::string::npos; at = system.find("--- ", at + 1)) {
            // The name starts four characters after the dashes and ends before " ---". For "---
            // Mail ---" with the dashes at 0, the end is found at 8, so 8 - 0 - 4 gives the four
            // letters of "Mail".
            const auto end = system.find(" ---\n", at + 4);
            names.push_back(system.substr(at + 4, end - at - 4));
            // Steps over the closing dashes to the line break, so the next search goes on in the
            // body.
            at = end + 4;
        }
        return names;
    };
    // The starting point for the cases below: without a drafting, the matching skills come in the
    // order they were saved.
    EXPECT_EQ(applying(std::nullopt), (std::vector<std::string>{"Skill a", "Skill b", "Skill c"}));
    // Without its own skill, "create-plugin-" and the template name it.
    EXPECT_EQ(applying(Drafting{.kind = DraftingKind::plugin, .template_ = "smb", .name = "x", .target = "x"}),
              (std::vector<std::string>{"Share", "Skill a", "Skill b", "Skill c"}));
    // The drafting's own skill comes before the template's name.
    EXPECT_EQ(applying(Drafting{.kind = DraftingKind::plugin, .template_ = "smb", .skill = "mail-skill", .name = "x",
                                .target = "x"}),
              (std::vector<std::string>{"Mail", "Skill a", "Skill b", "Skill c"}));
    // A skill the board does not have adds nothing; one already chosen is not repeated.
    EXPECT_EQ(applying(Drafting{.kind = DraftingKind::bot, .name = "x", .target = "x"}),
              (std::vector<std::string>{"Skill a", "Skill b", "Skill c"}));
    // Here the drafting names "b", which already matched. It keeps its place in the middle and is
    // not moved to the front.
    EXPECT_EQ(applying(Drafting{.kind = DraftingKind::plugin, .skill = "b", .name = "x", .target = "x"}),
              (std::vector<std::string>{"Skill a", "Skill b", "Skill c"}));
}

TEST_F(ChatPromptTest, ABoardWithoutSkillsHasNoProceduresHeading) {
    const auto context = boardContext(chiefBot());
    // Looks for the heading itself, so an empty list under it would fail as well.
    EXPECT_EQ(prompt("hello", context).system.find("Procedures the team"), std::string::npos);
}

// ---- runs in progress ----

TEST_F(ChatPromptTest, RunsInProgressAreWholeMinutesNeverNegativeAndMinuteOnlyAtOne) {
    auto context = boardContext(ChatBot{.id = "wren", .name = "Wren", .role = "Researcher"});
    // The speaker is entered a second time under another name. A run by "wren" must then read
    // "Wren Two", which shows that names are looked up in this list and not taken from the
    // speaker.
    context.others.push_back(ChatOther{.id = "wren", .name = "Wren Two", .role = "Researcher"});
    // Takes seconds before kNow; a negative number gives a start in the future.
    const auto ago = [](int seconds) { return kNow - std::chrono::seconds(seconds); };
    // Minutes are cut, not rounded: 59 seconds give 0, 61 give 1, and 60 * 61 + 59 give 61. A
    // start 30 seconds ahead gives 0, not a negative number. An unknown task or bot is shown by
    // its id, and an empty bot id becomes "a bot".
    const std::vector<ActiveRun> runs{
        {"t101", "tess", ago(59)},   {"t102", "wren", ago(61)},   {"t999", "tess", ago(-30)},
        {"t101", "ghost", ago(120)}, {"t101", "", ago(60 * 61 + 59)},
    };
    EXPECT_EQ(_inFlightOf(context, runs, kNow),
              "Task runs in progress this minute:\n"
              "- TASK-101 is being run right now by Tess, 0 minutes in.\n"
              "- TASK-102 is being run right now by Wren Two, 1 minute in.\n"
              "- t999 is being run right now by Tess, 0 minutes in.\n"
              "- TASK-101 is being run right now by ghost, 2 minutes in.\n"
              "- TASK-101 is being run right now by a bot, 61 minutes in.\n"
              "A task listed here IS being worked, whatever its files look like yet — never call it unworked, idle or "
              "waiting for a run. Asked for its status, say it is running and for how long, and what you can see of "
              "it. Only one run goes at a time, so anything else in a start column waits for it to finish.\n\n");
    // Ties kNoRuns to the function itself, since the other expected board texts are built on that
    // constant.
    EXPECT_EQ(_inFlightOf(context, {}, kNow), kNoRuns);
}

// ---- the drafting block ----

TEST_F(ChatPromptTest, EachDraftingHasItsOwnBlock) {
    // NAME stands in the head because every case that uses it sets the drafting's name to "NAME".
    const std::string head = "\n\nYou are filling in NAME, one question at a time. This is what it holds now, read "
                             "straight off the board a moment ago:\n";
    const auto headOf = [&](std::string lines) { return head + lines + "\n\n"; };
    // Begins with the quote that closes the target and ends with the backtick that opens the
    // action's name. Target and action are put in between, so the bot and role cases share one
    // wording.
    const std::string roster =
        "\" — the name it is listed under on the board right now. A rename is addressed to the name it still has, "
        "never to the one you are setting, so keep sending that until the rename comes back saved.\n\nWork down "
        "that list in the order it is written, one question per reply, and send `";
    // Begins with the backtick that closes the action's name and stops before the closing words,
    // which differ between a bot and a role.
    const std::string rosterOrder =
        "` with each answer as it comes. A line marked as the board's default is one nobody has chosen yet, and a "
        "blank one is a question nobody has answered. The messages above are what you have already asked — never "
        "ask the same thing twice, and take \"leave it\", \"that's fine\" or no preference as answered and move on. "
        "When you reach the end of the list, say the ";
    // The target "gmail_me" is written into this text, so a plug-in case that uses it must have
    // that same target.
    const std::string pluginHead =
        "Send every `update_plugin` and `ask_secret` with `target` set to exactly \"gmail_me\". Each line is the "
        "question, then the field name to send the answer under in brackets. A line marked SECRET is never asked "
        "for in the channel: send `ask_secret` with its field name (and any other SECRET line right under it, in the "
        "same box) and say in one short sentence that a secure box is open for it.\n\n";
    // Three states of a field: " Ana " is shown trimmed, and both the spaces and the empty value
    // become "(blank)".
    const std::vector<DraftField> someBlank{{"Name [name]", " Ana "}, {"Host [host]", "  "}, {"Port [port]", ""}};
    const std::vector<DraftField> noneBlank{{"Name [name]", "Ana"}};

    // For a plug-in an empty target means it is not on the board yet, and its fields are then left
    // out even when given. With a target, the first blank field, "Host [host]", is taken as the
    // question just asked. Bots and roles get the same closing text whether or not anything is
    // blank, while plug-ins and tasks have one text for blanks and another for none.
    const struct {
        const char* what;
        Drafting drafting;
        std::string block;
    } cases[] = {
        {"a plug-in not on the board yet",
         Drafting{.kind = DraftingKind::plugin, .template_ = "gmail", .name = "a new Gmail plugin", .target = "",
                  .fields = someBlank},
         "\n\nYou are starting a new Gmail plugin. Nothing is on the board yet. If the last message gave it a name, "
         "send `start_plugin` with `template` \"gmail\" and that name exactly as typed, and ask the first question "
         "from its skill in the same reply. If it did not, ask what to call it and nothing else."},
        {"a plug-in not on the board and without a template",
         Drafting{.kind = DraftingKind::plugin, .name = "N", .target = ""},
         "\n\nYou are starting N. Nothing is on the board yet. If the last message gave it a name, send "
         "`start_plugin` with `template` \"\" and that name exactly as typed, and ask the first question from its "
         "skill in the same reply. If it did not, ask what to call it and nothing else."},
        {"a plug-in with questions left",
         Drafting{.kind = DraftingKind::plugin, .template_ = "gmail", .name = "NAME", .target = "gmail_me",
                  .fields = someBlank},
         headOf("- Name [name]: Ana\n- Host [host]: (blank)\n- Port [port]: (blank)") + pluginHead +
             "The question you asked last is \"Host [host]\", and the person's last message is their answer to it — "
             "one word, a name, a number or an address is an answer, even one that looks like their own name. Send "
             "it with `update_plugin` under that field, then, in the same reply, ask the next blank question on the "
             "list that applies — a line marked \"only when\" applies only if that answer was given. Only if the "
             "message plainly is not an answer — a question, or a change of subject — deal with that and ask \"Host "
             "[host]\" again. An optional question takes \"skip\", \"no\" or \"default\" as its answer: send it as an "
             "empty string and move on. Never read the answers back."},
        {"a plug-in with nothing left",
         Drafting{.kind = DraftingKind::plugin, .name = "NAME", .target = "gmail_me", .fields = noneBlank},
         headOf("- Name [name]: Ana") + pluginHead +
             "Nothing is left to ask, so the plugin is ready. Say so in one sentence and stop asking."},
        {"a bot",
         Drafting{.kind = DraftingKind::bot, .name = "NAME", .target = "Tess", .fields = noneBlank},
         headOf("- Name [name]: Ana") + "Send every `update_bot` with `target` set to exactly \"Tess" + roster +
             "update_bot" + rosterOrder + "teammate is ready and stop asking."},
        {"a role",
         Drafting{.kind = DraftingKind::role, .name = "NAME", .target = "Tester", .fields = someBlank},
         headOf("- Name [name]: Ana\n- Host [host]: (blank)\n- Port [port]: (blank)") +
             "Send every `update_role` with `target` set to exactly \"Tester" + roster + "update_role" + rosterOrder +
             "role is ready and stop asking."},
        {"a task with blanks",
         Drafting{.kind = DraftingKind::task, .name = "NAME", .target = "TASK-7",
                  .fields = {{"Title", ""}, {"Assigned to", "Tess (tess)"}, {"What Needs Doing", " "}}},
         headOf("- Title: (blank)\n- Assigned to: Tess (tess)\n- What Needs Doing: (blank)") +
             "Still blank: title, what needs doing. Ask about the FIRST of those and nothing else, and send "
             "`update_task` carrying whatever the last message answered. A field with something in it has been "
             "answered — by them, or on the form they have open — so do not ask about it again and do not read it "
             "back to them."},
        {"a task with nothing blank",
         Drafting{.kind = DraftingKind::task, .name = "NAME", .target = "TASK-7", .fields = noneBlank},
         headOf("- Name [name]: Ana") +
             "Nothing is blank, so the writing is done. Say so, and ask the one question that is left: start it now, "
             "or leave it in the backlog? Told now, move it with `move_task` to the start column of the bot that "
             "will do the work. Told later, leave it where it is. Either way that is the end of the questions."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made afresh for each case, so nothing is left over from the drafting before.
        auto context = boardContext(chiefBot());
        context.drafting = c.drafting;
        EXPECT_EQ(drafted(context), c.block);
        // The block ends the board's description.
        EXPECT_TRUE(describeBoard(parts.runnerParts(), context, clock).ends_with(c.block));
    }
    // Without a drafting the block is empty, so the board's description ends with the other bots.
    EXPECT_EQ(drafted(boardContext(chiefBot())), "");
}

// ---- the user text ----

TEST_F(ChatPromptTest, WhileAPlugInIsFilledInTheLineIsQuotedAsThePersonsAnswer) {
    auto context = boardContext(chiefBot());
    // The target is empty, so the plug-in is not on the board yet; the answer is quoted all the
    // same.
    context.drafting = Drafting{.kind = DraftingKind::plugin, .name = "x", .target = ""};
    context.history = {ChatLine{"Ana", "Set up mail"}};
    // The message holds quotes, a line break and a backslash. All three come out escaped on one
    // line, while the history below keeps its own real line breaks.
    EXPECT_EQ(prompt("my \"work\" box\nat C:\\mail", context).user,
              "The person's answer: \"my \\\"work\\\" box\\nat C:\\\\mail\"\n\nRecent messages, oldest first:\nAna: "
              "Set up mail");
    // The kind is all that changes. For a task the message goes in as typed, quotes included.
    context.drafting->kind = DraftingKind::task;
    EXPECT_EQ(prompt("a \"b\"", context).user, "a \"b\"\n\nRecent messages, oldest first:\nAna: Set up mail");
}

TEST(ChatQuoted, BackslashesThenQuotesThenLineBreaksAreEscaped) {
    // The third case shows why backslashes go first: a backslash and a quote become two
    // backslashes and an escaped quote. Escaping quotes first would double the backslash just
    // added. A typed backslash and n stay distinct from a real line break, and a tab is left
    // alone.
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"line\nnext", "\"line\\nnext\""},
        {"\\n", "\"\\\\n\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(_quoted(c.text), c.quoted) << c.text;
}

TEST_F(ChatPromptTest, PreparingTrimsTheLineAndRefusesABlankOne) {
    auto context = boardContext(ChatBot{.id = "wren", .name = "Wren", .role = "Researcher"});
    // The one test here that goes through prepareChat, where the message is trimmed before it
    // becomes the user text.
    const auto made = chat::prepareChat(parts.runnerParts(), "  hello there\n", context);
    EXPECT_EQ(made.user, "hello there");
    for (const auto* blank : {"", "   ", "\n\t "}) {
        try {
            chat::prepareChat(parts.runnerParts(), blank, context);
            // Reached when nothing was thrown. ADD_FAILURE records it and lets the loop go on to
            // the other blanks.
            ADD_FAILURE() << "a blank line was prepared";
        } catch (const WorkError& failure) {
            EXPECT_STREQ(failure.what(), "There was nothing to reply to.");
        }
    }
}

// ---- the reply schema ----

// Every object node of the schema, the top level included.
void eachObject(const Json& node, const std::function<void(const Json&)>& visit) {
    // Visits just the nodes whose "type" is the word "object". A "properties" map with a field
    // called "type" holds a schema there, not that word, so it is passed over. The check with
    // contains comes first because a const object must not be indexed by a key it lacks.
    if (node.is_object()) {
        if (node.contains("type") && node["type"] == "object") visit(node);
        // Goes on into every value, visited or not, so objects inside "properties", "items" or
        // "anyOf" are reached too.
        for (const auto& [key, value] : node.items()) eachObject(value, visit);
    } else if (node.is_array()) {
        for (const auto& value : node) eachObject(value, visit);
    }
}

std::vector<std::string> kindsOffered(const Json& schema) {
    std::vector<std::string> kinds;
    // Keeps the order in which the schema offers the actions, which the checks for the other bots
    // rely on.
    for (const auto& action : schema["properties"]["actions"]["items"]["anyOf"]) kinds.push_back(chat::_typeOf(action));
    return kinds;
}

TEST(ChatSchema, TheChiefIsOfferedEveryKindAndOtherBotsTheFiveOrSixWithPlanning) {
    // The order here does not matter, since both lists are sorted before they are compared; the
    // chief's test is about which kinds there are.
    const std::vector<std::string> all{
        "none",         "create_task",  "start_task",     "update_task",  "start_bot",     "update_bot",
        "start_role",   "update_role",  "move_task",      "delete_task",  "delete_plugin", "delete_skill",
        "change_setting", "start_plugin", "update_plugin", "ask_secret",  "comment_on_task", "close_task",
        "run_task",     "ask_details"};
    auto chiefKinds = kindsOffered(chat::chatSchema(true, false));
    EXPECT_EQ(chiefKinds.size(), 20u);
    std::sort(chiefKinds.begin(), chiefKinds.end());
    auto sortedAll = all;
    std::sort(sortedAll.begin(), sortedAll.end());
    EXPECT_EQ(chiefKinds, sortedAll);
    // Planning adds nothing for a chief, who already has create_task: the count stays at 20.
    EXPECT_EQ(kindsOffered(chat::chatSchema(true, true)).size(), 20u);
    // Compared unsorted, so for these bots the order counts as well as the kinds.
    EXPECT_EQ(kindsOffered(chat::chatSchema(false, false)),
              (std::vector<std::string>{"none", "comment_on_task", "close_task", "run_task", "ask_details"}));
    // Planning puts in one kind, create_task, right after "none"; the other five keep their order.
    EXPECT_EQ(kindsOffered(chat::chatSchema(false, true)),
              (std::vector<std::string>{"none", "create_task", "comment_on_task", "close_task", "run_task",
                                        "ask_details"}));
}

TEST(ChatSchema, EveryObjectRequiresAllItsPropertiesAndAllowsNoOthers) {
    // Two schemas are walked: the chief's without planning, and that of a planner who is not the
    // chief.
    for (const bool chief : {true, false}) {
        const Json schema = chat::chatSchema(chief, !chief);
        std::vector<std::string> top;
        // The top level is checked for the order of its fields too, so "reply" has to stay first.
        for (const auto& [key, value] : schema["properties"].items()) top.push_back(key);
        EXPECT_EQ(top, (std::vector<std::string>{"reply", "actions", "userName", "mentions", "remember"}));
        int objects = 0;
        eachObject(schema, [&](const Json& node) {
            ++objects;
            EXPECT_EQ(node["additionalProperties"], false) << node.dump();
            // Built in the order the properties are held, so "required" must match it name by name
            // and not just as a set.
            Json names = Json::array();
            for (const auto& [key, value] : node["properties"].items()) names.push_back(key);
            EXPECT_EQ(node["required"], names) << node.dump();
        });
        // Makes sure the walk found something to check. It is a lower bound because the two
        // schemas hold different numbers of objects.
        EXPECT_GT(objects, 6);
    }
    // The plain bot's schema is used for the fields outside the list of actions.
    const Json schema = chat::chatSchema(false, false);
    EXPECT_EQ(schema["properties"]["mentions"]["items"], (Json{{"type", "string"}}));
    // A memory in a chat reply has the very shape memorySchema() gives, so a change there carries
    // over to the chat without an edit here.
    EXPECT_EQ(schema["properties"]["remember"]["items"], memorySchema());
    EXPECT_EQ(schema["properties"]["actions"]["type"], "array");
    // The long descriptions are pinned at their start or end alone, so the rest can be reworded
    // without touching this test.
    EXPECT_TRUE(schema["properties"]["reply"]["description"].get<std::string>().starts_with(
        "What you say back. One sentence wherever one will do, two at the most"));
    EXPECT_TRUE(schema["properties"]["userName"]["description"].get<std::string>().ends_with(
        "Empty string while you do not know, and never a guess: it labels them in the channel from then on."));
}

}  // namespace chat_prompt_test
}  // namespace velka
