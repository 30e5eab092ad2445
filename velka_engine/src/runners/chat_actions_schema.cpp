/*
 * Builds the JSON schema for the actions a bot's chat reply may ask the board to carry out. Small
 * node builders make strings, constants, enums and closed objects; `action` joins them into one
 * object per kind, told apart by a constant "type", and `buildActions` collects those objects in
 * an array. Credentials, form fields, schedules and recurrences have schemas of their own, which
 * are copied into the actions that use them. The accessors at the end build each schema on first
 * use and then hand out the same one. The descriptions are instructions to the model, so changing
 * their wording changes how bots behave.
 */
#include "runners/chat_actions_schema.hpp"

#include "model/outcome.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velka::chat::detail {

namespace {

using velka::detail::_array;
using velka::detail::_boolean;
using velka::detail::_nullable;
using velka::detail::_string;

// The node builders the outcome schema lacks.
Json _integer(std::string_view description) { return Json{{"type", "integer"}, {"description", description}}; }

// "const" lets exactly one value through. That is what separates the actions: an object whose
// "type" is "run_task" can match only the action built with that kind, whatever its other fields
// look like.
Json _literal(std::string_view value, std::string_view description) {
    return Json{{"type", "string"}, {"const", value}, {"description", description}};
}

// The answer must equal one of `values` letter for letter, so with the schedule units "hours" fits
// and "hour" does not.
Json _enumOf(const std::vector<std::string>& values, std::string_view description) {
    return Json{{"type", "string"}, {"enum", toJsonList(values)}, {"description", description}};
}

// An object requiring every one of its properties, in the order given, and allowing no others.
Json _object(std::vector<std::pair<std::string, Json>> properties) {
    // `properties` is the function's own copy, which is why the nodes can be moved out of it.
    // Names must differ within one list: a repeated name would overwrite the earlier node and
    // leave a single property.
    Json map = Json::object();
    for (auto& [name, node] : properties) map[name] = std::move(node);
    return velka::detail::_object(std::move(map));
}

// A nullable field's inner node carries no description: it stands beside "anyOf".
Json nullableText(std::string_view description) { return _nullable(Json{{"type", "string"}}, description); }
// Gives a field three possible answers, true, false and null, so that an update can tell "set it
// to false" from "leave it as it is".
Json nullableBoolean(std::string_view description) { return _nullable(Json{{"type", "boolean"}}, description); }

// Field-to-value pairs, as the settings and drafting actions send them.
Json _pairs(std::string_view description) {
    // Settings travel as a list of small objects because `_object` allows no property it was not
    // given, and the field names here are not known when the schema is built. Setting two fields
    // of a bot gives two entries, such as {"field": "name", "value": "Builder 2"} and {"field":
    // "role", "value": "Tester"}. Both halves are strings, so a number or a flag is sent as text
    // too.
    return _array(_object({{"field", _string("The field name, exactly as the skill lists it.")},
                           {"value", _string("What to set it to.")}}),
                  description);
}

// An action: its kind as a constant "type" described by the action's own text, then its fields.
Json action(std::string_view kind, std::string_view description, std::vector<std::pair<std::string, Json>> fields) {
    // The kind goes in first and the caller's fields follow. For `delete_skill` the list becomes
    // "type" and "id", and the object then requires both. A caller must not pass a field named
    // "type" itself, since it would replace the constant in `_object` and the action could no
    // longer be told from the others.
    std::vector<std::pair<std::string, Json>> properties;
    properties.reserve(fields.size() + 1);
    properties.emplace_back("type", _literal(kind, description));
    for (auto& entry : fields) properties.push_back(std::move(entry));
    // With an empty `fields`, as for "none", this gives an object whose only property is "type".
    return _object(std::move(properties));
}

// Shared by the "note" of every action that changes a task's fields or place.
constexpr std::string_view kNote =
    "What you did to this task and why, written onto the task as a comment. One or two sentences for somebody "
    "reading the task next month with none of this conversation in front of them: what changed, and what was "
    "asked that made you change it. \"Set to run at 09:00 and 12:30, so the morning and midday listings are "
    "caught separately\" rather than \"updated the schedule\". Never empty, and never a restatement of the field "
    "names — a change nobody can account for later is the thing this exists to prevent.";

// Used both for a new task and for an update, so the text has to explain null for each. The empty
// string and null are different answers: "" takes the task off its machine, while null changes
// nothing on an existing task.
constexpr std::string_view kMachine =
    "The computer this task must run on, by its name or id, e.g. \"PC02\" — only when the person says where it "
    "has to run (\"put it on PC02\", \"run that on the garage PC\"). Whoever works it, builder or checker, then "
    "works it on that machine. An empty string takes it off any machine so it runs wherever its bot does; null "
    "leaves it as it is (on a new task: wherever its bot runs).";

// Used by the actions that update, move, comment on or delete a task. The number is the text as
// the board shows it, prefix included, not a bare integer.
constexpr std::string_view kNumber = "Task number, e.g. \"TASK-104\".";
// The two actions about finishing a task give the other example.
constexpr std::string_view kNumberToFinish = "Task number, e.g. \"TASK-102\".";

// Shared by `update_plugin` and `ask_secret`, so that the plain answers and the secret ones for a
// plug-in are addressed by the same target.
constexpr std::string_view kPluginTargetField = "Which plugin: exactly the target you were given for it.";

// Describes a credential the work needs without any place for its value: the object has a name, a
// label and a secret flag, and `_object` allows nothing else. A password might be {"name":
// "SMB_PASSWORD", "label": "SMB password", "secret": true}, while the host beside it would have
// "secret": false. Adding a value property here would bring secrets into the model's reply.
Json buildCredential() {
    return _object({
        {"name", _string("The environment variable, e.g. \"SMB_PASSWORD\". Upper case with underscores, exactly as "
                         "the code will read it.")},
        {"label", _string("What to call it when asking a person, e.g. \"SMB password\". A few words, no punctuation.")},
        {"secret", _boolean("true for anything that must be hidden as it is typed - a password, token, key or "
                            "secret. false for a host, user name, port or path.")},
    });
}

// One question of the form that `ask_details` shows. There is no secret flag as there is on a
// credential, because secrets are kept out of these forms. Every property is required, so a
// question without a suggestion sends an empty "hint" instead of leaving it out; a hint that is
// given counts as the answer when the person leaves the field blank.
Json buildDetail() {
    return _object({
        {"name", _string("Short key for the answer, lower case with hyphens, e.g. \"share-path\".")},
        {"label", _string("The question itself, as a phrase a person can answer, e.g. \"Which share on that host\". "
                          "No question mark. Never ask for a password, token, key or anything else secret here — "
                          "those go in the task's credentials, where the board collects them safely.")},
        {"hint", _string("The answer you would suggest, e.g. \"the whole share\", shown under field so leaving it "
                         "blank accepts it. Offer one only where it is genuinely safe to; leave this empty for "
                         "anything you should not be choosing on their behalf, such as which host or whose "
                         "account, so they have to answer it themselves.")},
    });
}

// One repeating time, made of a count, a unit and a time of day. "Every day at 9am" is {"every":
// 1, "unit": "days", "at": "09:00"}, and "every 15 minutes" is {"every": 15, "unit": "minutes",
// "at": ""}. "at" is required, so the empty string stands for having no time of day. The limits,
// such as a positive count and the 5-second floor, are given in words, since `_integer` writes
// only a type and a description.
Json buildSchedule() {
    return _object({
        {"every", _integer("How many units between runs. With unit \"hours\", 1 means hourly. A positive whole "
                           "number.")},
        {"unit", _enumOf({"seconds", "minutes", "hours", "days", "weeks", "months"},
                         "The unit `every` counts. Nothing runs more often than every 5 seconds, and a month here "
                         "is 30 days rather than the calendar's.")},
        {"at", _string("The time of day it runs, \"HH:MM\" 24-hour, e.g. \"09:00\" or \"17:00\". Use it whenever "
                       "they name a time: \"every day at 9am\" is every 1 days at \"09:00\". An empty string for an "
                       "interval that just counts from the last run, which is what anything shorter than a day is "
                       "— \"every 15 minutes\" has no time of day.")},
    });
}

// Joins one or more schedules with two settings that hold for all of them. "Every day at 9am and
// at 5pm" gives two entries, {"every": 1, "unit": "days", "at": "09:00"} and the same with
// "17:00", plus "jitterMinutes": 0 and "graceMinutes": 15. By the descriptions, a jitter of 10
// would put the morning start anywhere from 08:50 to 09:10, and a grace of 15 keeps a 09:00 start
// live until 09:15. Both numbers are required, so the defaults are told to the model and it sends
// them itself.
Json buildRecurrence() {
    return _object({
        {"schedules",
         _array(_scheduleSchema(),
                "Every time this task runs, at least one. Usually one. Two when they name two times — \"every day at "
                "9am and again at 5pm\" is TWO entries, both every 1 days, one at \"09:00\" and one at \"17:00\". "
                "Never fold two times into one entry.")},
        {"jitterMinutes",
         _integer("Shift each start by a random number of minutes either side of the time, so a run does not land "
                  "on the same second every day. It is a size, not a direction: 10 means up to ten minutes early or "
                  "ten late. 0 unless they ask for it; up to 30 when they do.")},
        {"graceMinutes",
         _integer("How long a start time stays live once it has passed, in minutes, from 1 to 30. The board may "
                  "have been shut or busy when the time came round; within this it still goes, past it that time "
                  "is given up and the next one waited for. 15 unless they say otherwise.")},
    });
}

// Appends one closed object per action. A new action needs a kind that no other entry has, because
// the constant "type" is what tells them apart. Every field of an action is required, so a field
// that may be left alone has to be nullable or be given a meaning for the empty string or empty
// array.
Json buildActions() {
    Json actions = Json::array();

    // Carries no fields, so a reply made only of words can still send a well-formed action,
    // {"type": "none"}.
    actions.push_back(action("none", "Answer in words only; nothing to do.", {}));

    // A complete task in one action, for when the request already says what is wanted. Only
    // "assignTo", "machine" and "recurrence" may be null; a task that needs no credentials sends
    // an empty array. "afterPrevious" makes the order of actions within a reply matter: to add a
    // bot and then give it work, the first `create_task` adds the bot and has it false, and the
    // next one has it true so that it waits for the first.
    actions.push_back(action(
        "create_task", "Put a new task on the board.",
        {
            {"title", _string("Short task title.")},
            {"body",
             _string("The requirements, in the four sections the \"Write requirements\" skill sets out: \"## What "
                     "needs doing\", \"## Dev complete when\", \"## What needs testing\", \"## Testing complete "
                     "when\". Markdown headings exactly as written. This is the only thing the bot doing the work "
                     "ever sees — it has not read this conversation — and the bot checking it sees the same.")},
            {"columnId",
             _string("Id of the column it goes in, from the board description given. When you name a bot in "
                     "assignTo, this is THAT bot's start column — a tester's task belongs in the column a tester "
                     "starts in, not in Start. A task sitting outside its owner's start column is worked by whoever "
                     "does start there, so the wrong column quietly hands the work to the wrong bot.")},
            {"assignTo",
             nullableText("Bot id to assign it to. When the request says who the task is for — by name, by "
                          "@mention, or as \"for me\" from the bot asking — that bot's id goes here, and that "
                          "outranks everything below: they asked for their own work, and giving it to somebody "
                          "else is not a smaller decision because it went to a capable bot. Otherwise null, leaving "
                          "it to the board — whoever takes work from the task's column picks it up, which is what "
                          "you want for work a bot you are adding will do, since that bot has no id yet. Put your "
                          "own id here only for work that is genuinely yours, such as adding a teammate.")},
            {"machine", nullableText(kMachine)},
            {"recurrence",
             _nullable(_recurrenceSchema(),
                       "How often the board should run this task by itself, or null for a task that is worked once. "
                       "Set this whenever the request says hourly, nightly, every N minutes, or anything else "
                       "repeating.")},
            {"credentials",
             _array(_credentialSchema(),
                    "What the work needs to connect to something: a password, a token, a host, a user name. The "
                    "board prompts for these securely and stores them encrypted. NEVER ask for a credential in the "
                    "channel and never put a value here — names only. Empty array when the task needs nothing to "
                    "connect.")},
            {"testingRequired",
             _boolean("true when something lasting comes out of this task — a server, a skill, a change to a "
                      "system — so a tester has something to check afterwards. false when the whole result is the "
                      "answer the bot puts in the channel: a summary, a lookup, a check of something. There is "
                      "nothing left to inspect there, and a tester can only read the same message again, so the bot "
                      "that does it takes it to done itself.")},
            {"afterPrevious",
             _boolean("true when this task cannot start until the task you filed immediately before it in this "
                      "same reply is done. That is how you do two things in order: file the task that adds the bot, "
                      "then file the task for the work with this set, and the board starts the second one itself "
                      "the moment the first finishes. false for a task that can start on its own.")},
            {"note", _string(kNote)},
        }));

    // The other way to begin a task, when its content is not known yet. "title" is a plain string
    // and not a nullable one, so "create a task" alone sends "", which also tells the model that
    // the title is its first question. The answers then arrive through `update_task`.
    actions.push_back(action(
        "start_task",
        "Put a blank task on the backlog and start filling it in by asking. This is what \"create a task\" or \"add "
        "a task\" means: the task exists from that moment, parked where nothing runs it, and every message you send "
        "while filling it in carries a button that opens it. Use this instead of create_task and instead of "
        "ask_details whenever the person asks for a task without saying what is in it.",
        {
            {"title",
             _string("The title, if they already said what the task is — \"create a task to clear the log "
                     "archive\" is a title. An empty string when they only asked for a task, and then asking what "
                     "to call it is your first question. Never invent one.")},
            {"note", _string(kNote)},
        }));

    // Changes just the fields that are not null; "number" and "note" must be filled each time.
    // Null and "" differ here: when the person says the task runs once, "afterTask" is sent as "",
    // which records the answer, while null would leave the question open. "body" replaces the
    // whole text, so the model has to send back the sections it already had together with the new
    // answer.
    actions.push_back(action(
        "update_task",
        "Write an answer onto the task you are filling in. Send one with every reply that carries an answer, then "
        "ask the next question in the same reply. Fields left null are left as they are.",
        {
            {"number", _string(kNumber)},
            {"title", nullableText("The new title, or null to leave it.")},
            {"body",
             nullableText("The WHOLE requirements, in the four sections — \"## What needs doing\", \"## Dev complete "
                          "when\", \"## What needs testing\", \"## Testing complete when\" — rewritten to include "
                          "the answer you just got. It replaces what is there, so sending only the new part loses "
                          "the rest. Keep a section you have not asked about yet as its heading with nothing under "
                          "it. Null to leave the requirements as they are.")},
            {"assignTo",
             nullableText("The id of the bot it is for, an empty string to leave it to whoever takes work from its "
                          "column, or null to leave it as it is.")},
            {"machine", nullableText(kMachine)},
            {"testingRequired",
             nullableBoolean("Whether another bot checks the work afterwards, or null to leave it. Same rule as on a "
                             "new task: true when something lasting comes out of it, false when the whole result is "
                             "the answer in the channel.")},
            {"recurrence",
             _nullable(_recurrenceSchema(),
                       "How often the board runs it by itself, or null to leave it. Set this when they answer that "
                       "it recurs, with the frequency they gave. A task that runs once is left null.")},
            {"afterTask",
             nullableText("The task this one waits for, by number, e.g. \"TASK-104\" — set when they answer that it "
                          "is a successor. Send an EMPTY STRING when they answer that it runs once: nothing gates "
                          "it, which is what a one-time task is, and it is also how the board records that the "
                          "question has been answered rather than asking again next turn. Null leaves it as it is. "
                          "What the predecessor has to reach is Done unless they say otherwise, so do not ask.")},
            {"note", _string(kNote)},
        }));

    // Begins a bot in the same way `start_task` begins a task: both fields are plain strings, and
    // "" means the person has not said. There is no "note", because that text is written onto a
    // task as a comment and no task is involved here.
    actions.push_back(action(
        "start_bot",
        "Add a teammate to the roster now, with the board's own defaults, and start filling it in by asking. This "
        "is what \"create a bot\" or \"add a bot\" means when the bot itself is what they are asking for: it joins "
        "from that moment, and every message you send while filling it in carries a button that opens its "
        "settings. A bot needed for work you are filing is the other thing, and still goes on the board as a task.",
        {
            {"name",
             _string("The name they gave it, or an empty string. Never invent one — the board names it for its "
                     "role, and you can ask.")},
            {"role",
             _string("The role they asked for, by name, e.g. \"Developer\" or \"Tester\". An empty string when they "
                     "only asked for a bot, and then asking what kind of worker it is is one of your questions. A "
                     "role this board does not have yet is CREATED rather than refused, so send what they actually "
                     "asked for — \"a security reviewer\" makes that role and gives it to the bot, and what the role "
                     "is expert at becomes one more question, answered with `update_role`.")},
        }));

    // Unlike `update_task`, which lists each field and uses null for "unchanged", this sends only
    // the changed ones as pairs, and a field missing from "values" is unchanged. An answer about
    // the role alone is one entry, {"field": "role", "value": "Tester"}.
    actions.push_back(action(
        "update_bot",
        "Write an answer onto the teammate you are filling in. Send one with every reply that carries an answer, "
        "then ask the next question in the same reply.",
        {
            {"target", _string("Which bot, by the name it is listed under.")},
            {"values",
             _pairs("Field to value, using exactly the field names the \"Change a setting\" skill lists for a bot: "
                    "name, role, brief, color, runner, cli, model. Only the fields you just got answers for. `brief` "
                    "is what THIS bot is expert at, under what its role already is — the service it looks after, "
                    "the codebase it has read — written in the second person the way a role brief is, never a "
                    "restatement of the role. A value the board will not accept is refused with the list of what "
                    "would have worked, so read it and ask for that.")},
        }));

    // Creates the kind of worker, not a worker, so a name is all it takes; the empty string means
    // the name is still to be asked for. What the role is expert at follows through `update_role`.
    actions.push_back(action(
        "start_role",
        "Add a kind of worker to the board — a role — and start filling it in by asking. This is what \"create a "
        "role\" or \"add a role\" means: it exists from that moment, and every message you send while filling it in "
        "carries a button that opens it. A role is what a bot IS, not a bot: adding one does not put anybody on the "
        "team, and they may well want a bot of it afterwards.",
        {
            {"name",
             _string("What the role is called, e.g. \"Data Analyst\", if they said. An empty string when they only "
                     "asked for a role, and then asking what to call it is your first question. Never invent one.")},
        }));

    // One answer can give more than one pair. When the person says what the role is expert at, the
    // model sends "brief" and a "description" it wrote itself in the same "values", so the person
    // is not asked for the second.
    actions.push_back(action(
        "update_role",
        "Write an answer onto the role you are filling in. Send one with every reply that carries an answer, then "
        "ask the next question in the same reply.",
        {
            {"target", _string("Which role, by the name it is listed under.")},
            {"values",
             _pairs("Field to value, using exactly the field names the \"Change a setting\" skill lists for a role: "
                    "name, description, brief, takes from, leaves in. Only two of those are ever asked about — the "
                    "name and the brief, which is what that kind of worker is expert at. Send \"description\" "
                    "yourself in the same call as the brief: it is the one line under the name, and you write it "
                    "from what they just told you rather than asking for it. The columns are already set to Start "
                    "and Done, so leave them alone unless they ask.")},
        }));

    // "columnId" is free text although few columns are accepted. The action list is built once and
    // kept for the life of the process, so it cannot hold the column ids of a board that changes;
    // the allowed moves are told in words.
    actions.push_back(action(
        "move_task",
        "Move an existing task to the column its assigned bot takes work from, so the work begins, or back to the "
        "parking column to defer it. Moving a task does not do the work on it. A task the person says is finished "
        "is closed with `close_task`, not moved. A move to any other column is refused.",
        {
            {"number", _string(kNumber)},
            {"columnId", _string("Id of the column to move it to.")},
            {"note", _string(kNote)},
        }));

    // Has no "note", since "text" is itself the comment that goes onto the task.
    actions.push_back(action("comment_on_task", "Add a comment to a task.",
                             {
                                 {"number", _string(kNumber)},
                                 {"text", _string("The comment.")},
                             }));

    // Takes the number alone. A note would be written onto the task and disappear with it, so the
    // reason for removing it is asked for in the reply, where it remains readable.
    actions.push_back(action(
        "delete_task",
        "Take a task off the board for good. Its file goes too, and a task another task is waiting on leaves that "
        "one waiting for ever, so say what you are removing and why in your reply.",
        {
            {"number", _string(kNumber)},
        }));

    // "id" is the server's id as listed, not the display name a person may have typed. The
    // description spells out the lost credentials and tools so that the model weighs them before
    // it sends this.
    actions.push_back(action(
        "delete_plugin",
        "Remove a server the team connects through. Its credentials are wiped from the vault with it, and every bot "
        "loses those tools, so a task that depends on them stops working. The Python file it was built from is "
        "kept, set aside, rather than destroyed.",
        {
            {"id", _string("The server id exactly as the board lists it, e.g. \"github\".")},
        }));

    // Names the skill by its listed id, as `delete_plugin` does for a server.
    actions.push_back(action(
        "delete_skill",
        "Remove one of the team's written procedures. Bots stop being told about it from the next turn on.",
        {
            {"id", _string("The skill id exactly as the board lists it, e.g. \"create-task\".")},
        }));

    // One action covers the whole of Settings, so its fields must fit every combination of area
    // and operation. Changing a role's brief is "area": "role", "operation": "update", "target":
    // "Tester" and one pair for "brief". Adding has nothing to point at yet and sends "target" as
    // "", and so does "me". The two enums are independent of each other, so the rule that "me" can
    // only be updated is stated in the description and not by the schema's shape.
    actions.push_back(action(
        "change_setting",
        "Change something in Settings — the person, a role, a bot, a board column or a skill — instead of making "
        "them open the form. Only when you already know exactly what to set: ask first if you do not.",
        {
            {"area", _enumOf({"me", "role", "bot", "column", "skill"}, "Which part of Settings.")},
            {"operation", _enumOf({"add", "update", "delete"}, "\"me\" can only be updated; there is one of them.")},
            {"target",
             _string("Which one, by the name it is listed under. Empty when adding one, and for \"me\".")},
            {"values",
             _pairs("Field to value, using exactly the field names the \"Change a setting\" skill lists for that "
                    "area. A field the area does not have is refused, and so is a value it will not accept — the "
                    "refusal says what would have worked, so read it and ask for that.")},
        }));

    // Comes before `update_plugin` and `ask_secret`, which fill in the plug-in it puts on the
    // board. Here the name has to be known beforehand: unlike `start_task` and `start_role`, there
    // is no empty-string form, and the model is told to ask for it first.
    actions.push_back(action(
        "start_plugin",
        "Add a plugin from one of the board's templates and start filling it in by asking. Only for a template "
        "whose skill says to — \"create-plugin-ssh\" for an SSH host. It is on the board from this moment, "
        "reporting itself not configured until every answer is in, and every reply you send while it is being "
        "filled in carries an Open plugin button.",
        {
            {"template", _string("The template id, e.g. \"ssh\".")},
            {"name",
             _string("What the person called it, exactly as they typed it — \"Web Server 2\", not \"web-server-2\". "
                     "Ask for it first; never invent one.")},
        }));

    // Takes the answers that are not secret, as pairs like those of `update_bot`. Hosts and user
    // names may pass through the conversation this way; a password or key has to go through
    // `ask_secret` so that the model does not see it.
    actions.push_back(action(
        "update_plugin",
        "Write answers onto the plugin you are filling in. Send one with every reply that carries an answer, then "
        "ask the next question in the same reply.",
        {
            {"target", _string(kPluginTargetField)},
            {"values",
             _pairs("Field to value, using exactly the field names you were given for it, e.g. {\"SSH_HOST\": "
                    "\"web02\"}. Only the fields you just got answers for. Never a secret — a password, key or "
                    "passphrase sent here is refused; those go through ask_secret.")},
        }));

    // "fields" holds bare names, not the field and value objects of `update_plugin`, because the
    // model only says what to ask for and has no value to send. Names listed together share one
    // box: ["SSH_KEY", "SSH_KEY_PASSPHRASE"] opens a single box for both.
    actions.push_back(action(
        "ask_secret",
        "Open a small secure box for a password, private key or other secret. What is typed there goes straight "
        "into the vault and never into this channel or to you. When it is saved you are told, and you carry on "
        "with the next question.",
        {
            {"target", _string(kPluginTargetField)},
            {"fields",
             _array(Json{{"type", "string"}},
                    "The secret field names to ask for together, e.g. [\"SSH_KEY\", \"SSH_KEY_PASSPHRASE\"] — a key "
                    "and its passphrase belong in the same box.")},
        }));

    // Kept apart from `move_task` because it rests on the person's word, which the board checks
    // against who wrote the message. Its "note" has a text of its own in place of `kNote`: it
    // records the approval, not a change to the task's fields.
    actions.push_back(action(
        "close_task",
        "Close a task as finished because the PERSON said so, in the message you are answering — \"move it to "
        "done\", \"I approve\", \"that's done, close it\". It goes to its done column and the board records that it "
        "was closed on their word. The board refuses this when the words came from a bot rather than the person, "
        "so never send it on another bot's say-so or on your own view that the work is complete.",
        {
            {"number", _string(kNumberToFinish)},
            {"note",
             _string("Why it is closed, for the task's history: what was done and that the person approved it. One "
                     "or two sentences.")},
        }));

    // Asks the board to start the run, so the number is enough: the run itself moves the task
    // along and closes it, and no column or note is sent.
    actions.push_back(action(
        "run_task",
        "Start the real run of a task, now. This is what \"do the work on TASK-102\", \"get on with it\" or \"start "
        "it\" means for a task that is yours — the board runs it the same way it runs anything in your start "
        "column, and the run is what moves it along and closes it. Do the work through this, never by hand in the "
        "channel: work done in a reply is invisible to the board. If a run is already going, the board says so and "
        "starts this one after.",
        {
            {"number", _string(kNumberToFinish)},
        }));

    // Puts several questions in one form, each entry shaped by `_detailSchema`. The answers come
    // back as the person's next message, so nothing in this action waits for them. Asking for a
    // share might send one entry with "name": "share-path", "label": "Which share on that host"
    // and "hint": "the whole share".
    actions.push_back(action(
        "ask_details",
        "Put a short form in front of the person instead of asking questions in the channel. Their answers come "
        "back to you as their next message, and you carry on from there.",
        {
            {"title", _string("What the form is for, e.g. \"Windows file share\". A few words, no punctuation.")},
            {"fields",
             _array(_detailSchema(),
                    "One entry per thing you need. Keep it to what you genuinely cannot assume — every field is "
                    "something the person has to answer before anything happens.")},
        }));

    return actions;
}

}  // namespace

// Function-local statics: built once on first use, thread-safe, never changed afterwards.
const Json& _credentialSchema() {
    // `buildActions` copies this node into `create_task`, so what callers get here and what the
    // action contains are equal but separate values.
    static const Json schema = buildCredential();
    return schema;
}

// The reference stays valid until the process ends its statics, so a caller may keep it without
// copying the schema.
const Json& _detailSchema() {
    static const Json schema = buildDetail();
    return schema;
}

// Must be callable while `_recurrenceSchema` is still being built, so `buildSchedule` may not use
// the recurrence schema in turn: entering a static's initialisation again from within itself is
// undefined behaviour.
const Json& _scheduleSchema() {
    static const Json schema = buildSchedule();
    return schema;
}

// The first call also builds the schedule schema, which `buildRecurrence` copies into its
// "schedules" array. `create_task` and `update_task` both take their "recurrence" from here, so a
// change to it reaches the two alike.
const Json& _recurrenceSchema() {
    static const Json schema = buildRecurrence();
    return schema;
}

// The first call sets off the other builders through `buildActions`, in whatever order the actions
// need them; no set-up call is required beforehand. If a builder throws, the static stays unbuilt
// and the next call tries again.
const Json& _actions() {
    static const Json actions = buildActions();
    return actions;
}

}  // namespace velka::chat::detail
