/*
 * Assembles the schema, system text and user text of one chat turn from a ChatContext and what the
 * store and the active runs supply. _promptFor drives the work: it picks skills, then joins the
 * identity, topic, permissions, notes, procedures and the board description, whose tail is the
 * drafting block. The constants are sentence fragments glued around runtime values, so their blank
 * lines, quotes and full stops belong to the joints. The optional blocks return empty text when
 * they have nothing to say and otherwise bring their own leading blank line, so they can be
 * appended without a test. No state is kept between calls.
 */
#include "runners/chat_prompt.hpp"

#include "base/text.hpp"
#include "history/memory.hpp"
#include "history/work_history.hpp"
#include "runners/chat_prompt_texts.hpp"
#include "runners/chat_schema.hpp"
#include "runners/skill_matching.hpp"
#include "store/board_api.hpp"
#include "store/board_store.hpp"

#include <algorithm>
#include <map>

namespace velka::chat {

namespace {

using namespace std::string_literals;

// The leading blank line lives in the heading, so when proceduresBlock leaves the heading out the
// gap goes with it.
constexpr std::string_view kProceduresHeading = "\n\nProcedures the team has written down:\n";
constexpr std::string_view kApplyingHeading =
    "\n\nThese ones look like they apply here. Where one covers what is being asked, follow it exactly, including "
    "how it says to deliver the result — it is the board's own way of doing this and it settles how the job is "
    "done.\n\n";
constexpr std::string_view kTopicOpening = "\n\nThis conversation is about: ";
// Opens with the full stop that ends the topic sentence, so the topic has to be spliced in
// directly before it.
constexpr std::string_view kTopicClosing =
    ". Everything said here belongs to that, so read a short message in its light rather than as though it stood "
    "alone.";
constexpr std::string_view kAnswerOpening = "The person's answer: ";
constexpr std::string_view kRecentHeading = "\n\nRecent messages, oldest first:\n";

// Has no leading break, while kRunsClosing ends in two: describeBoard writes the blank line before
// this block and puts the heading of the other bots straight after it. Changing either end shifts
// the layout there.
constexpr std::string_view kRunsHeading = "Task runs in progress this minute:\n";
constexpr std::string_view kRunsClosing =
    "\nA task listed here IS being worked, whatever its files look like yet — never call it unworked, idle or "
    "waiting for a run. Asked for its status, say it is running and for how long, and what you can see of it. Only "
    "one run goes at a time, so anything else in a start column waits for it to finish.\n\n";

constexpr std::string_view kFillingOpening = "\n\nYou are filling in ";
constexpr std::string_view kFillingMiddle =
    ", one question at a time. This is what it holds now, read straight off the board a moment ago:\n";
constexpr std::string_view kStartingOpening = "\n\nYou are starting ";
// Ends on an open quote. The template name goes next and kStartingClosing begins with the closing
// quote, so the three must stay in this order.
constexpr std::string_view kStartingMiddle =
    ". Nothing is on the board yet. If the last message gave it a name, send `start_plugin` with `template` \"";
constexpr std::string_view kStartingClosing =
    "\" and that name exactly as typed, and ask the first question from its skill in the same reply. If it did "
    "not, ask what to call it and nothing else.";
// The roster fragments are joined in drafted as opening, action, target, name, rename, action,
// order, noun, ready. The action name goes in twice, and each fragment around it supplies one of
// the backticks.
constexpr std::string_view kRosterOpening = "Send every `";
constexpr std::string_view kRosterTarget = "` with `target` set to exactly \"";
constexpr std::string_view kRosterRename =
    "\" — the name it is listed under on the board right now. A rename is addressed to the name it still has, "
    "never to the one you are setting, so keep sending that until the rename comes back saved.\n\nWork down that "
    "list in the order it is written, one question per reply, and send `";
constexpr std::string_view kRosterOrder =
    "` with each answer as it comes. A line marked as the board's default is one nobody has chosen yet, and a blank "
    "one is a question nobody has answered. The messages above are what you have already asked — never ask the "
    "same thing twice, and take \"leave it\", \"that's fine\" or no preference as answered and move on. When you "
    "reach the end of the list, say the ";
constexpr std::string_view kRosterReady = " is ready and stop asking.";
constexpr std::string_view kStillBlank = "Still blank: ";
// Starts with the full stop that closes the list of blank fields. "FIRST" in capitals relies on
// that list keeping the order of the drafting's fields.
constexpr std::string_view kAskFirst =
    ". Ask about the FIRST of those and nothing else, and send `update_task` carrying whatever the last message "
    "answered. A field with something in it has been answered — by them, or on the form they have open — so do "
    "not ask about it again and do not read it back to them.";
constexpr std::string_view kNothingBlank =
    "Nothing is blank, so the writing is done. Say so, and ask the one question that is left: start it now, or "
    "leave it in the backlog? Told now, move it with `move_task` to the start column of the bot that will do the "
    "work. Told later, leave it where it is. Either way that is the end of the questions.";
constexpr std::string_view kPluginTarget = "Send every `update_plugin` and `ask_secret` with `target` set to exactly \"";
constexpr std::string_view kPluginLines =
    "\". Each line is the question, then the field name to send the answer under in brackets. A line marked SECRET "
    "is never asked for in the channel: send `ask_secret` with its field name (and any other SECRET line right "
    "under it, in the same box) and say in one short sentence that a secure box is open for it.\n\n";
constexpr std::string_view kPluginReady =
    "Nothing is left to ask, so the plugin is ready. Say so in one sentence and stop asking.";
// The quote opened here is closed by kTheAnswer, which ends by opening a second one that kAskAgain
// closes. The same field label belongs in both gaps.
constexpr std::string_view kAskedLast = "The question you asked last is \"";
constexpr std::string_view kTheAnswer =
    "\", and the person's last message is their answer to it — one word, a name, a number or an address is an "
    "answer, even one that looks like their own name. Send it with `update_plugin` under that field, then, in the "
    "same reply, ask the next blank question on the list that applies — a line marked \"only when\" applies only "
    "if that answer was given. Only if the message plainly is not an answer — a question, or a change of subject "
    "— deal with that and ask \"";
constexpr std::string_view kAskAgain =
    "\" again. An optional question takes \"skip\", \"no\" or \"default\" as its answer: send it as an empty string "
    "and move on. Never read the answers back.";

// A string_view cannot simply be added to a std::string with +, so each fragment is copied into a
// string before joining.
std::string str(std::string_view text) { return std::string(text); }

// Whitespace alone counts as blank. fieldLines trims the same way, so a field shown as "(blank)"
// is also one that drafted treats as unanswered.
bool blank(std::string_view text) { return trimJs(text).empty(); }

// The skill a drafting follows, by id.
std::string draftingSkill(const Drafting& drafting) {
    // Each kind returns from its own case and there is no default, so a new kind needs a case
    // here, or it falls through to the empty id, and a skill is then looked up under that.
    switch (drafting.kind) {
    case DraftingKind::plugin:
        // A skill named by the drafting wins when it is not empty. Otherwise the id is derived
        // from the template: a template "mail" gives "create-plugin-mail".
        if (drafting.skill && !drafting.skill->empty()) return *drafting.skill;
        return "create-plugin-" + drafting.template_.value_or("");
    case DraftingKind::task: return "create-task";
    case DraftingKind::bot: return "create-bot";
    case DraftingKind::role: return "create-role";
    }
    return {};
}

// Every skill is listed by name and description, but only the applying ones are printed with their
// full body. The two parts are tested separately, so either can appear alone.
std::string proceduresBlock(const std::vector<StoredSkill>& all, const std::vector<StoredSkill>& applying) {
    std::string block;
    if (!all.empty()) {
        std::vector<std::string> lines;
        for (const auto& skill : all) lines.push_back("- " + skill.name + ": " + skill.description);
        block += str(kProceduresHeading) + joinText(lines, "\n");
    }
    if (!applying.empty()) {
        std::vector<std::string> blocks;
        for (const auto& skill : applying) blocks.push_back("--- " + skill.name + " ---\n" + skill.body);
        block += str(kApplyingHeading) + joinText(blocks, "\n\n");
    }
    return block;
}

// Memories come before the work log, and both are looked up with the same bot and query. An empty
// part is not added, so the join never leaves a doubled gap, and with neither part the result is
// empty.
std::string notesBlock(const runners::RunnerParts& parts, const std::string& botId, const std::string& query) {
    std::vector<std::string> notes;
    if (auto memories = memory::describeMemories(parts.store.dataRoot(), botId, query); !memories.empty()) notes.push_back(std::move(memories));
    if (auto work = work_history::describeWork(parts.store.dataRoot(), botId, query); !work.empty()) notes.push_back(std::move(work));
    if (notes.empty()) return {};
    return "\n\n" + joinText(notes, "\n\n");
}

// A topic made only of whitespace is treated like no topic at all.
std::string topicLine(const std::optional<std::string>& topic) {
    const auto trimmed = trimJs(topic.value_or(""));
    if (trimmed.empty()) return {};
    return str(kTopicOpening) + trimmed + str(kTopicClosing);
}

// One line per field in the given order, which is the order the questions follow. A value "  Ada "
// prints trimmed after its label, and "   " prints as "(blank)".
std::string fieldLines(const Drafting& drafting) {
    std::vector<std::string> lines;
    for (const auto& field : drafting.fields) {
        auto value = trimJs(field.value);
        lines.push_back("- " + field.label + ": " + (value.empty() ? "(blank)"s : value));
    }
    return joinText(lines, "\n");
}

}  // namespace

std::string _quoted(std::string_view text) {
    // Backslashes must be doubled first. Done after the quotes, this step would also double the
    // backslashes that the quote step had just added. As it stands, a"b becomes "a\"b" and a line
    // break becomes a backslash and n.
    auto escaped = replaceAll(text, "\\", "\\\\");
    escaped = replaceAll(escaped, "\"", "\\\"");
    escaped = replaceAll(escaped, "\n", "\\n");
    return "\"" + escaped + "\"";
}

std::string permissions(const ChatContext& context) {
    const std::string& chief = context.chief.name;
    // Being the chief is tested before the planner flag, so a chief with that flag set still gets
    // the chief's text. The last text names the chief in five places, hence its six parts.
    if (context.isChief())
        return str(texts::kChiefBeforeBacklog) + context.backlogColumnId + str(texts::kChiefAfterBacklog);
    if (context.bot.plan) return str(texts::kPlannerBeforeChief) + chief + str(texts::kPlannerAfterChief);
    return str(texts::kOtherPart1) + chief + str(texts::kOtherPart2) + chief + str(texts::kOtherPart3) + chief +
           str(texts::kOtherPart4) + chief + str(texts::kOtherPart5) + chief + str(texts::kOtherPart6);
}

std::string _inFlightOf(const ChatContext& context, const std::vector<cli_runner::ActiveRun>& runs, Instant now) {
    std::map<std::string, std::string> names;
    // The answering bot is not among the others, so it is added by hand. Without this its own runs
    // would be listed under a raw id.
    names[context.bot.id] = context.bot.name;
    for (const auto& other : context.others) names[other.id] = other.name;

    std::vector<std::string> lines;
    for (const auto& run : runs) {
        // The task's number is shown when the board has a task with the run's id. A task without
        // an id can never match, and a run for a task not in the context keeps the raw id as its
        // label.
        std::string label = run.taskId;
        for (const auto& task : context.tasks)
            if (task.id && *task.id == run.taskId) {
                label = task.number;
                break;
            }
        // Falls back in steps: the bot's name, then the run's bot id when the name is unknown,
        // then "a bot" when the id is empty too.
        std::string who;
        if (const auto found = names.find(run.botId); found != names.end())
            who = found->second;
        else
            who = run.botId.empty() ? "a bot"s : run.botId;
        // The cast drops the remainder, so 119 seconds count as 1 minute and 59 seconds as 0. The
        // lower bound of 0 covers a start time later than now, which would otherwise print a
        // negative number.
        const auto minutes = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::minutes>(now - run.since).count());
        lines.push_back("- " + label + " is being run right now by " + who + ", " + std::to_string(minutes) +
                        " minute" + (minutes == 1 ? "" : "s") + " in.");
    }
    // The heading and closing are written even without runs, with "- none" between them, so the
    // model is told outright that nothing is running.
    return str(kRunsHeading) + (lines.empty() ? "- none"s : joinText(lines, "\n")) + str(kRunsClosing);
}

std::string inFlight(const runners::RunnerParts& parts, const ChatContext& context, const Clock& clock) {
    return _inFlightOf(context, cli_runner::activeRuns(parts), clock.now());
}

std::string drafted(const ChatContext& context) {
    if (!context.drafting) return {};
    const Drafting& drafting = *context.drafting;
    // Shows the current field values ahead of the instructions. Each branch uses it except the
    // plug-in that has no target yet.
    const std::string head = str(kFillingOpening) + drafting.name + str(kFillingMiddle) + fieldLines(drafting) + "\n\n";
    switch (drafting.kind) {
    case DraftingKind::plugin: {
        // An empty target means the plug-in is not on the board, so there is no name to address
        // updates to. The model is told to start it from the template instead.
        if (drafting.target.empty())
            return str(kStartingOpening) + drafting.name + str(kStartingMiddle) + drafting.template_.value_or("") +
                   str(kStartingClosing);
        std::string block = head + str(kPluginTarget) + drafting.target + str(kPluginLines);
        // Takes the first blank in field order as the question asked last. With Name "Ada", Key ""
        // and Host "", that is Key, and Key's label fills both gaps of the text.
        const auto firstBlank = std::find_if(drafting.fields.begin(), drafting.fields.end(),
                                             [](const DraftField& field) { return blank(field.value); });
        if (firstBlank == drafting.fields.end()) return block + str(kPluginReady);
        return block + str(kAskedLast) + firstBlank->label + str(kTheAnswer) + firstBlank->label + str(kAskAgain);
    }
    case DraftingKind::bot:
    case DraftingKind::role: {
        // Bots and roles share one text and differ only in the action name and the closing noun.
        const bool bot = drafting.kind == DraftingKind::bot;
        const std::string action = bot ? "update_bot" : "update_role";
        return head + str(kRosterOpening) + action + str(kRosterTarget) + drafting.target + str(kRosterRename) +
               action + str(kRosterOrder) + (bot ? "teammate" : "role") + str(kRosterReady);
    }
    case DraftingKind::task: {
        // Collects the blank labels in field order and in lower case: "Goal" and "Files" both
        // empty give "Still blank: goal, files". With none left, the text moves on to asking
        // whether to start the task.
        std::vector<std::string> blanks;
        for (const auto& field : drafting.fields)
            if (blank(field.value)) blanks.push_back(lowerUnicode(field.label));
        if (blanks.empty()) return head + str(kNothingBlank);
        return head + str(kStillBlank) + joinText(blanks, ", ") + str(kAskFirst);
    }
    }
    return {};
}

std::string describeBoard(const runners::RunnerParts& parts, const ChatContext& context, const Clock& clock) {
    std::vector<std::string> columns;
    for (const auto& column : context.columns) columns.push_back("- " + column.id + ": " + column.name);
    std::vector<std::string> tasks;
    for (const auto& task : context.tasks) tasks.push_back("- " + task.number + " (" + task.columnId + "): " + task.title);
    std::vector<std::string> others;
    for (const auto& other : context.others) others.push_back("- " + other.id + ": " + other.name + ", " + other.role);
    // Each empty list gets a line saying so rather than a bare heading. The drafting block comes
    // last and opens with its own blank line, so nothing separates it from the list of bots here.
    return "The board's columns, by id:\n" + (columns.empty() ? "- none"s : joinText(columns, "\n")) +
           "\n\nTasks on the board:\n" + (tasks.empty() ? "- the board has no tasks yet"s : joinText(tasks, "\n")) +
           "\n\n" + inFlight(parts, context, clock) + "The other bots:\n" +
           (others.empty() ? "- there are no other bots"s : joinText(others, "\n")) + drafted(context);
}

ChatPrompt _promptFor(const runners::RunnerParts& parts, const std::string& trimmed, const ChatContext& context, const Clock& clock) {
    // The topic takes part in the matching, so a short message such as "yes" can still bring up
    // skills and notes that fit the conversation.
    const std::string query = trimmed + "\n" + context.topic.value_or("");

    const auto choice = skill_matching::chooseSkills(board_api::loadSkills(parts.store), query, context.bot.role);
    std::vector<StoredSkill> applying = choice.chosen;
    // A drafting needs its own skill whether or not the message matched it. It is looked up among
    // all skills, so an id the board lacks adds nothing. One already chosen keeps its place
    // instead of appearing twice, and otherwise it goes to the front, where its body is printed
    // first.
    if (context.drafting) {
        const auto wanted = draftingSkill(*context.drafting);
        const auto owned = std::find_if(choice.all.begin(), choice.all.end(),
                                        [&](const StoredSkill& skill) { return skill.id == wanted; });
        const bool chosen = std::any_of(applying.begin(), applying.end(),
                                        [&](const StoredSkill& skill) { return skill.id == wanted; });
        if (owned != choice.all.end() && !chosen) applying.insert(applying.begin(), *owned);
    }

    ChatPrompt prompt;
    // Chosen from the same two facts as the permissions text, so a change to who counts as chief
    // or planner has to reach both.
    prompt.schema = chatSchema(context.isChief(), context.bot.plan);
    prompt.system = str(texts::kBaseText) + "\n\nYou are " + context.bot.name + ", " + context.bot.role + "." +
                    topicLine(context.topic) + "\n\n" + trimJs(context.bot.brief) + "\n\n" + permissions(context) +
                    notesBlock(parts, context.bot.id, query) + proceduresBlock(choice.all, applying) + "\n\n" +
                    describeBoard(parts, context, clock);

    // While a plug-in is being filled in, the message is labelled and quoted as an answer, so a
    // bare "skip" is not taken for a request. _quoted keeps quotes and line breaks in the message
    // from ending the string early. Other turns pass the message as it is.
    const bool answering = context.drafting && context.drafting->kind == DraftingKind::plugin;
    prompt.user = answering ? str(kAnswerOpening) + _quoted(trimmed) : trimmed;
    // The heading is added only when there are lines to follow it. The history goes after the
    // current message and keeps its order, oldest first.
    if (!context.history.empty()) {
        std::vector<std::string> lines;
        for (const auto& line : context.history) lines.push_back(line.author + ": " + line.text);
        prompt.user += str(kRecentHeading) + joinText(lines, "\n");
    }
    return prompt;
}

}  // namespace velka::chat
