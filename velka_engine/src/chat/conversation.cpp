/*
 * Takes a chat line from the person to the bots' posted replies. A line is stored, the bots that
 * should answer are picked, and each gets a turn that builds the model's context, awaits the
 * model, applies the actions it asked for and posts the reply; bots mentioned in that reply get
 * turns of their own, up to a cap. Turns are detached coroutines that use this object, so it must
 * outlive them. They share in-memory sets of busy bots, queued lines and writing bots, keyed by
 * board, which let one bot answer one line at a time on a board.
 */
#include "chat/conversation.hpp"

#include "base/failure.hpp"
#include "base/text.hpp"
#include "model/categories.hpp"
#include "model/roles.hpp"
#include "requests/handlers.hpp"
#include "chat/chat_actions.hpp"
#include "running/bot_turns.hpp"
#include "chat/conversation_asks.hpp"
#include "chat/conversation_drafting.hpp"
#include "running/board_door.hpp"
#include "running/run_loop.hpp"
#include "store/board_store.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "templates/template_requests.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <map>
#include <set>
#include <sstream>

namespace velka::conversation {

namespace asio = boost::asio;

namespace {

asio::awaitable<Done> applyBuiltIn(Here here, Bot bot, Json fields, std::optional<std::string> previous,
                                   bool fromPerson) {
    auto done = co_await chat_actions::_applyAction(std::move(here), std::move(bot), std::move(fields),
                                                    std::move(previous), fromPerson);
    co_return done;
}


// No draft at all counts as false, so callers can pass the looked-up draft straight in.
bool draftingPlugin(const std::optional<drafting::Draft>& draft) {
    return draft && draft->kind == drafting::DraftKind::plugin;
}

// The missing-provider case is recognised by the wording of the error, ignoring case. If that
// wording changes where the error is raised, the person gets the general sentence with the raw
// error instead.
std::string fixedReply(const std::string& error) {
    if (lowerUnicode(error).find("no anthropic credentials") != std::string::npos) return std::string(kNoProvider);
    return std::string(kCouldNotReply) + error;
}

std::string toolLine(const ToolUse& use);

std::vector<std::string> splitWords(std::string_view text);

}  // namespace

Conversation::Conversation(BoardDoor& door, remote_chat::RemoteChat& elsewhere, run_loop::RunLoop& runs,
                           ConversationSeams seams)
    : _door(door), _elsewhere(elsewhere), _runs(runs), _seams(std::move(seams)), _drafts(door), _asks(door) {}

// The seam, when set, replaces the model call entirely. Just one of the two branches runs, so each
// may move the text and the context out of the frame.
asio::awaitable<ChatTurn> Conversation::turnOf(std::string text, ChatContext context) {
    if (_seams.turn) {
        auto turn = co_await _seams.turn(std::move(text), std::move(context));
        co_return turn;
    }
    auto turn = co_await bot_turns::runChatTurn(_runs.runnerParts(), _elsewhere, std::move(text), std::move(context));
    co_return turn;
}

// Follows the same pattern as turnOf: a set seam takes over completely, otherwise the built-in
// task actions are applied.
asio::awaitable<Done> Conversation::applyOf(Here here, Bot bot, Json fields, std::optional<std::string> previous,
                                            bool fromPerson) {
    if (_seams.apply) {
        auto done = co_await _seams.apply(std::move(here), std::move(bot), std::move(fields), std::move(previous),
                                          fromPerson);
        co_return done;
    }
    auto done = co_await applyBuiltIn(std::move(here), std::move(bot), std::move(fields), std::move(previous),
                                      fromPerson);
    co_return done;
}

ChatContext Conversation::contextFor(const std::string& boardId, const Bot& bot, const std::string& text,
                                     const Here& here, const std::vector<Bot>& bots) const {
    // One line more than needed is read, because the line being answered is usually the newest and
    // reaches the model separately as the text. Of 13 lines ending in that text, the last is
    // dropped and 12 remain; if the last is something else, the oldest is dropped, and again 12
    // remain.
    auto lines = _door.history(boardId, 13);
    if (!lines.empty() && lines.back().text == text) lines.pop_back();
    if (lines.size() > 12) lines.erase(lines.begin(), lines.end() - 12);
    const auto chief = _door.chief();
    const auto topic = messages::currentChatSession(_door.chats(), Session{.boardId = boardId}).name;
    const auto shown = _drafts.draftingFor(boardId, bot);

    // The role's brief comes before the bot's own, and blank ones are removed before joining, so a
    // bot with only one brief gets no stray empty paragraph.
    std::vector<std::string> briefs;
    if (const auto role = roleFor(_door.lists().roles, bot.role, bot.categoryId))
        briefs.push_back(trimJs(role->brief));
    briefs.push_back(trimJs(bot.brief));
    std::erase_if(briefs, [](const std::string& brief) { return brief.empty(); });

    ChatContext context;
    context.bot = ChatBot{.id = bot.id, .name = bot.name, .role = bot.role, .brief = joinText(briefs, "\n\n")};
    for (const auto& column : here.columns) context.columns.push_back(ChatColumn{column.id, column.name});
    for (const auto& task : _door.taskList())
        context.tasks.push_back(ChatTask{task.id, task.number, task.title, task.columnId});
    for (const auto& other : bots) {
        if (other.id == bot.id) continue;
        ChatOther row{other.id, other.name, other.role, std::nullopt, std::nullopt};
        // An empty column id is left out instead of being passed on as an empty string, so a bot
        // that has no start or done column is not shown as having a nameless one.
        if (!other.startColumnId.empty()) row.startColumnId = other.startColumnId;
        if (!other.doneColumnId.empty()) row.doneColumnId = other.doneColumnId;
        context.others.push_back(std::move(row));
    }
    for (const auto& line : lines) context.history.push_back(ChatLine{line.author, line.text});
    // The id is fixed whatever the chief is called; carryOut tests for the same id when it decides
    // what to open. Only the name follows the stored chief, with a default when there is none.
    context.chief = ChatBot{.id = "velka",
                            .name = chief ? chief->name : std::string("Velka"),
                            .role = "Chief of Staff"};
    context.startColumnId = here.startColumnId;
    // Uses the same fallback as firstColumnOf in the task actions, so the model is told the column
    // in which those actions will file by default.
    context.backlogColumnId = here.columns.empty() ? std::string("backlog") : here.columns.front().id;
    context.topic = topic;
    if (shown) context.drafting = drafting::draftingFromJson(*shown);
    return context;
}

namespace {

// A tool counts as failed only if its output is false or an object whose "ok" is false; text, null
// or any other output gets a tick. The label is the input when that is non-empty text, otherwise
// the tool's name: input "build" with output {"ok": false} gives "× build".
std::string toolLine(const ToolUse& use) {
    const bool failed = (use.output.is_boolean() && !use.output.get<bool>()) ||
                        (use.output.is_object() && use.output.contains("ok") && use.output["ok"].is_boolean() &&
                         !use.output["ok"].get<bool>());
    const std::string what =
        use.input.is_string() && !use.input.get<std::string>().empty() ? use.input.get<std::string>() : use.name;
    return std::string(failed ? "×" : "✓") + " " + what;
}

std::vector<std::string> splitWords(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

// Steps after the model's reply, in their fixed order. A failure here stops the rest.
asio::awaitable<void> Conversation::carryOut(asio::any_io_executor executor, std::string boardId, Bot bot, Here here,
                                             ChatOutcome outcome, std::vector<Bot> bots, bool fromPerson,
                                             int handoffs) {
    // A name the model picked up from the conversation is saved only if it is non-blank and new,
    // so repeating the known name causes no write and no change signal.
    const std::string name = trimJs(outcome.userName);
    if (!name.empty() && name != _door.userName()) {
        board_api::saveUserName(_door.store(), name);
        _door.changed("board");
    }

    std::optional<std::string> previousTaskId;
    std::vector<std::string> actionLines;
    std::vector<std::string> announcements;
    std::optional<Opens> opens;
    // Actions run strictly one after another, and one that waits for the person, such as a delete,
    // holds up the rest and the reply. An action without a task id leaves the remembered one in
    // place: create A, comment on it, then create B "after previous" makes B wait for A. When
    // several actions open something, the last one wins.
    for (const auto& action : outcome.actions) {
        Here frame = here;
        Bot actor = bot;
        Json fields = action.value;
        std::optional<std::string> previous = previousTaskId;
        Done done = co_await applyOf(std::move(frame), std::move(actor), std::move(fields), std::move(previous),
                                     fromPerson);
        if (done.taskId) previousTaskId = done.taskId;
        if (done.line) actionLines.push_back(*done.line);
        if (done.announce) announcements.push_back(*done.announce);
        if (done.opens) opens = done.opens;
    }

    // Read after the actions, because they may have begun or ended a draft.
    const auto draft = _drafts.draftOf(boardId);
    if (!opens && bot.id == "velka" && draft) {
        // A plugin draft with no id yet can only be opened through its template, hence the prefix
        // on the template's id. Other drafts are opened by kind and id.
        if (draft->kind == drafting::DraftKind::plugin && draft->id.empty() && draft->plugin)
            opens = Opens{"plugin", "template:" + draft->plugin->template_.id};
        else
            opens = Opens{std::string(drafting::nameOf(draft->kind)), draft->id};
    }
    // Once none of the plugin's shown fields is blank, the drafting is over. What to open was
    // settled just above, so the finished plugin is still opened with this last reply.
    if (draftingPlugin(draft)) {
        const auto shown = _drafts.draftingFor(boardId, bot);
        bool anyEmpty = false;
        if (shown && (*shown).contains("fields") && (*shown)["fields"].is_array())
            for (const auto& field : (*shown)["fields"])
                if (trimJs(field.value("value", "")).empty()) anyEmpty = true;
        if (!anyEmpty) _drafts.nowDrafting(boardId, std::nullopt);
    }

    // Tool lines come before action lines. When there are neither, the text stays empty as an
    // optional, and that is what later tells a silent reply with results from one with nothing at
    // all.
    std::vector<std::string> parts;
    std::vector<std::string> tools;
    if (outcome.used)
        for (const auto& use : *outcome.used) tools.push_back(toolLine(use));
    if (!tools.empty()) parts.push_back(joinText(tools, "\n"));
    if (!actionLines.empty()) parts.push_back(joinText(actionLines, "\n"));
    std::optional<std::string> actionText;
    if (!parts.empty()) actionText = joinText(parts, "\n");

    std::string reply = trimJs(outcome.reply);
    // The bot always posts something. A blank reply points to the lines below if there are any,
    // and otherwise admits to having nothing to say.
    if (reply.empty()) reply = actionText ? std::string(kDoneSeeBelow) : std::string(kNothingToSay);

    _door.post(boardId, bot.name, MessageAuthorType::bot, bot.id, reply,
                          BoardDoor::PostExtras{.action = actionText, .mentions = outcome.mentions, .opens = opens});
    for (const auto& announcement : announcements)
        _door.post(boardId, bot.name, MessageAuthorType::bot, bot.id, announcement,
                              BoardDoor::PostExtras{.opens = opens});

    // Two bots that keep naming each other would call the model for ever: a chain of
    // hand-offs since the person's line stops at the cap.
    const int next = handoffs + 1;
    // The turn whose count is one below the cap still posts its reply but wakes nobody else, so
    // the chain ends after the reply is visible, not before.
    if (next >= kMentionChainCap) co_return;
    for (const auto& id : outcome.mentions) {
        if (id == bot.id) continue;
        for (const auto& other : bots)
            if (other.id == id) {
                // The other bot receives this bot's reply as its text, marked as not from the
                // person, which makes closeTask refuse in that turn. Mentioned ids that match no
                // bot are passed over.
                botReplies(executor, boardId, other, outcome.reply, false, next);
                break;
            }
    }
}

// Runs one bot's answer to one line, then frees the bot and starts its next queued line. Every
// failure inside is caught, because the release at the end must happen whatever went wrong.
asio::awaitable<void> Conversation::runTurn(asio::any_io_executor executor, std::string boardId, Bot bot,
                                            std::string text, bool fromPerson, int handoffs) {
    const std::string key = boardId + ":" + bot.id;
    std::optional<std::string> failed;
    try {
        // The board's columns and the bots are read once before the model is called, and carryOut
        // works with these same copies even if the board changes during the wait.
        const Here here = hereFor(boardId);
        const auto bots = _door.bots();
        ChatContext context = contextFor(boardId, bot, text, here, bots);
        std::string line = text;
        ChatTurn turn = co_await turnOf(std::move(line), std::move(context));
        if (turn.outcome) {
            ChatOutcome outcome = *turn.outcome;
            co_await carryOut(executor, boardId, bot, here, std::move(outcome), bots, fromPerson, handoffs);
        } else {
            _door.postAs(bot, boardId, fixedReply(turn.error.value_or("")));
        }
    } catch (...) {
        failed = failureSentence(std::current_exception(), "the turn failed");
    }
    if (failed) {
        // Posting the failure may itself fail. That second error is swallowed so the lines below
        // still run; otherwise the bot would stay marked busy and every later line for it would
        // only pile up in the queue.
        try {
            _door.postAs(bot, boardId, std::string(kCouldNotReply) + *failed);
        } catch (...) {
        }
    }
    // The key must be released before the queued line is started, or botReplies would find the bot
    // busy and put the line straight back in the queue. One line is taken per turn; that turn
    // takes the next when it ends, which keeps the lines in the order they arrived.
    _busy.erase(key);
    setThinking(boardId, bot.id, false);
    auto waiting = _queued.find(key);
    if (waiting != _queued.end() && !waiting->second.empty()) {
        Queued nextLine = std::move(waiting->second.front());
        waiting->second.pop_front();
        if (waiting->second.empty()) _queued.erase(waiting);
        botReplies(executor, boardId, std::move(nextLine.bot), std::move(nextLine.text), nextLine.fromPerson,
                    nextLine.handoffs);
    }
}

// A session without a board, or with an empty one, is treated as being on the first category.
std::string _boardOfCaller(BoardDoor& door, const Session& session) {
    if (session.boardId && !session.boardId->empty()) return *session.boardId;
    return firstCategory(door.categories()).id;
}

std::string _conversationKey(BoardDoor& door, std::string_view boardId) { return drafting::conversationKey(door, boardId); }

Here Conversation::hereFor(std::string_view boardId) {
    Here here;
    here.conversation = this;
    here.boardId = std::string(boardId);
    // An empty board id and "all" are not categories, so tasks filed from there go to the first
    // category. The board id itself is kept as given, since messages are stored under it.
    here.categoryId =
        boardId.empty() || boardId == "all" ? firstCategory(_door.categories()).id : std::string(boardId);
    here.columns = _door.columns(here.categoryId);
    const auto has = [&](std::string_view id) {
        for (const auto& column : here.columns)
            if (column.id == id) return true;
        return false;
    };
    if (has("todo"))
        here.startColumnId = "todo";
    else if (here.columns.size() >= 2)
        here.startColumnId = here.columns[1].id;
    else if (here.columns.size() == 1)
        here.startColumnId = here.columns[0].id;
    else
        here.startColumnId = "todo";
    if (has("done"))
        here.doneColumnId = "done";
    else
        here.doneColumnId = here.columns.empty() ? std::string("done") : here.columns.back().id;
    return here;
}

void Conversation::setThinking(std::string_view boardId, std::string_view botId, bool on) {
    // The id is removed before it is added, so a bot is listed at most once however often it is
    // switched on. The whole list is published each time, not the change.
    auto& ids = _writing[std::string(boardId)];
    std::erase(ids, std::string(botId));
    if (on) ids.emplace_back(botId);
    _door.hub().publish("board:thinking", Json{{"boardId", std::string(boardId)}, {"botIds", ids}});
}

std::vector<std::string> Conversation::thinking(std::string_view boardId) const {
    // Looks the board up without creating an entry, so asking about a quiet board adds nothing to
    // the map.
    auto it = _writing.find(boardId);
    return it == _writing.end() ? std::vector<std::string>{} : it->second;
}

// The single way into a turn. A bot already answering on this board gets the line queued, while
// the same bot on another board, or another bot on this one, can answer at the same time.
void Conversation::botReplies(asio::any_io_executor executor, std::string boardId, Bot bot, std::string text,
                               bool fromPerson, int handoffs) {
    const std::string key = boardId + ":" + bot.id;
    if (_busy.contains(key)) {
        _queued[key].push_back(Queued{std::move(bot), std::move(text), fromPerson, handoffs});
        return;
    }
    // Marked busy before the coroutine is spawned, so a second line arriving before the first turn
    // has begun is queued and not run beside it. The key and the thinking signal are also dealt
    // with first, because the board id and the bot are moved away below.
    _busy.insert(key);
    setThinking(boardId, bot.id, true);
    asio::co_spawn(executor, runTurn(executor, std::move(boardId), std::move(bot), std::move(text), fromPerson, handoffs),
                   asio::detached);
}

// Decides who answers a line, in this order: an unknown command, an explicitly chosen bot, a
// template the text names, bots mentioned with @, the bot that spoke last, and finally the first
// bot.
void Conversation::say(asio::any_io_executor executor, std::string boardId, std::string text, SayOptions options) {
    const auto bots = _door.bots();
    const auto draft = _drafts.draftOf(boardId);
    // While a plugin is being drafted, a line taken for an unknown command is treated as ordinary
    // text and reaches a bot. Otherwise it gets only the notice and is not stored in the chat.
    if (options.unknownCommand && !draftingPlugin(draft)) {
        const auto words = splitWords(trimJs(text));
        const std::string first = words.empty() ? std::string() : words.front();
        _door.notice(boardId, first + " is not a command. Try /clear, /rename, /session or /update.");
        return;
    }
    if (!options.quiet) _door.post(boardId, "You", MessageAuthorType::user, std::nullopt, text);
    if (options.to) {
        botReplies(executor, boardId, *options.to, text);
        return;
    }
    const auto recent = _door.history(boardId, 40);
    std::string previous;
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
        // The newest entry is passed over, because a line posted just above would otherwise be
        // found as its own predecessor.
        if (it == recent.rbegin()) continue;
        if (it->authorType == MessageAuthorType::user) {
            previous = it->text;
            break;
        }
    }
    std::vector<std::string> pluginIds;
    for (const auto& plugin : board_api::loadPlugins(_door.store())) pluginIds.push_back(plugin.id);
    const auto named = templateFor(_door.store().dataRoot(), text, previous, pluginIds);
    // A template named during an open plugin draft does not start a second one; the line goes on
    // to the bots as usual.
    if (named && !draftingPlugin(draft)) {
        if (named->askInChat) {
            // The draft is set before the chief is asked to reply, so the context built for that
            // turn already contains it.
            _drafts.nowDrafting(boardId, drafting::Draft{.kind = drafting::DraftKind::plugin,
                                                            .plugin = drafting::PluginDraft{.template_ = *named}});
            if (const auto chief = _door.chief()) botReplies(executor, boardId, *chief, text);
        } else {
            _asks.show(executor, boardId, asks::AskKind::form,
                        Json{{"templateId", named->id}, {"known", Json::object()}});
        }
        return;
    }

    const std::string line = lowerUnicode(text);
    std::vector<Bot> answering;
    for (const auto& bot : bots)
        if (line.find("@" + lowerUnicode(bot.name)) != std::string::npos) answering.push_back(bot);
    // With nobody mentioned, the talk continues with the latest bot to speak in the recent lines.
    // The search stops at that line even if its bot no longer exists, and the first bot then
    // answers.
    if (answering.empty()) {
        for (auto it = recent.rbegin(); it != recent.rend() && answering.empty(); ++it) {
            if (it->authorType != MessageAuthorType::bot || !it->botId || it->botId->empty()) continue;
            for (const auto& bot : bots)
                if (bot.id == *it->botId) answering.push_back(bot);
            break;
        }
    }
    if (answering.empty() && !bots.empty()) answering.push_back(bots.front());
    for (auto& bot : answering) botReplies(executor, boardId, bot, text);
}

// Greets at most once per conversation key until forgetAll. The key is marked before the checks,
// so a conversation that already has lines, or a board without a chief, is not examined again.
// System notices do not count as talk and do not prevent the greeting.
void Conversation::greet(std::string_view boardId) {
    const std::string key = _conversationKey(_door, boardId);
    auto& greeted = _greeted;
    if (greeted.contains(key)) return;
    greeted.insert(key);
    for (const auto& message : _door.history(boardId, 50))
        if (message.authorType != MessageAuthorType::system) return;
    const auto chief = _door.chief();
    if (!chief) return;
    const std::string name = _door.userName();
    // "You" is the name used when the person has not given one, so the greeting then reads "Hi
    // there".
    _door.postAs(*chief, boardId,
                            "Hi " + (name == "You" ? std::string("there") : name) +
                                " — what would you like to work on today?");
}

namespace {

// A request answered at once. The handlers below capture their conversation, so none of them
// is itself a coroutine.
asio::awaitable<Json> ready(Json value) { co_return value; }

// The handler has no executor of its own, so this coroutine takes the one it runs on and passes it
// to the turns. It answers true once the line has been dealt with and the turns are spawned; the
// replies arrive later as posted messages.
asio::awaitable<Json> sayFromRequest(Conversation* conversation, std::string boardId, std::string text,
                                     SayOptions options) {
    auto executor = co_await asio::this_coro::executor;
    conversation->say(executor, std::move(boardId), std::move(text), std::move(options));
    co_return Json(true);
}

}  // namespace

// Each handler captures this conversation by pointer, so it must live as long as the table can
// call them.
void Conversation::registerHandlers(handlers::RequestTable& table) {
    table.register_("chat:say", [this](const Json& args, const Session& session) {
        const auto text = handlers::textArg(args, 0).value_or("");
        const Json options = handlers::mapArg(args, 1);
        SayOptions chosen;
        chosen.unknownCommand = options.contains("unknownCommand") && options["unknownCommand"].is_boolean() &&
                                options["unknownCommand"].get<bool>();
        return sayFromRequest(this, _boardOfCaller(_door, session), text, chosen);
    });
    table.register_("chat:thinking", [this](const Json&, const Session& session) {
        return ready(Json(thinking(_boardOfCaller(_door, session))));
    });
    table.register_("chat:greet", [this](const Json&, const Session& session) {
        greet(_boardOfCaller(_door, session));
        return ready(Json(true));
    });
    table.register_("asks:pending", [this](const Json&, const Session& session) {
        return ready(Json(_asks.pending(_boardOfCaller(_door, session))));
    });
    table.register_("asks:answer", [this](const Json& args, const Session& session) {
        const auto id = handlers::textArg(args, 0).value_or("");
        // A missing second argument becomes JSON null, which the credentials form treats as
        // nothing given.
        const Json answer = args.is_array() && args.size() > 1 ? args[1] : Json();
        return ready(Json(_asks.settle(id, answer, _boardOfCaller(_door, session))));
    });
    table.register_("sessions:start", [this](const Json& args, const Session& session) {
        const std::string board = _boardOfCaller(_door, session);
        std::optional<std::string> name = handlers::textArg(args, 0);
        // A blank name is dropped, so the new session is started as if none had been sent. The
        // greeting comes after the start, so that it looks at the conversation as it stands then.
        if (name && trimJs(*name).empty()) name.reset();
        const auto started = messages::startSession(_door.chats(), Session{.boardId = board}, name);
        greet(board);
        return ready(Json{{"id", started.id}, {"name", started.name}});
    });
}

// Clears what is held in memory about turns, asks, drafts and greetings; no messages are deleted
// here. Afterwards a conversation with no lines from the person or a bot can be greeted again.
void Conversation::forgetAll() {
    _busy.clear();
    _queued.clear();
    _writing.clear();
    _greeted.clear();
    _asks.forgetAll();
    _drafts.forgetAll();
}

}  // namespace velka::conversation
