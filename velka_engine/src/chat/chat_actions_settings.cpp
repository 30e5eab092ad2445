// The settings, secrets and details actions of a chat reply: a setting changed from a
// sentence, a plug-in's secret asked for in the secure box (never through the chat), and a
// short form of details; the two asks finish when the person answers.
#include "base/redact.hpp"
#include "base/text.hpp"
#include "history/messages.hpp"
#include "model/columns.hpp"
#include "chat/chat_actions_kinds.hpp"
#include "chat/conversation_asks.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "runners/template_build.hpp"
#include "store/board_api.hpp"
#include "templates/templates.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace velka::chat_actions {

namespace asio = boost::asio;

namespace {


// Applies setting changes and collects answers typed into forms on the board. A setting change is
// first worked out by applySetting, confirmed if it deletes something, and only then written by
// writeChange. The two asks end their action at once: they put up a form, start a detached
// coroutine that waits for it, and return a Done. When the answer comes, awaitSecret builds the
// plug-in and reports through secretGiven, while awaitDetails hands over to detailsGiven. Both
// then speak to the bot with say, so that the conversation goes on.
void writeChange(const Here& here, const Change& change) {
    if (const auto* skills = std::get_if<SkillsChange>(&change)) {
        std::vector<StoredSkill> stored;
        for (const auto& skill : skills->skills) stored.push_back(StoredSkill::fromJson(skill.toJson()));
        board_api::saveSkills(doorOf(here).store(), std::move(stored));
        doorOf(here).changed("skills");
    } else if (const auto* columns = std::get_if<ColumnsChange>(&change)) {
        // The change holds the columns of this board only, while the save takes those of all
        // boards. replaceBoard puts the new ones among the rest; saving columns->columns alone
        // would leave the other boards' columns out.
        std::vector<StoredColumn> stored;
        for (const auto& column : replaceBoard(doorOf(here).allColumns(), here.boardId, columns->columns))
            stored.push_back(StoredColumn::fromJson(column.toJson()));
        board_api::saveBoard(doorOf(here).store(), std::move(stored));
        doorOf(here).changed("board");
    } else if (const auto* bots = std::get_if<BotsChange>(&change)) {
        // Bots and roles go through the shared routines, which announce the change themselves, so
        // no call to changed follows in these two branches.
        _writeBots(doorOf(here), bots->bots);
    } else if (const auto* roles = std::get_if<RolesChange>(&change)) {
        _writeRoles(doorOf(here), roles->roles);
    } else if (const auto* me = std::get_if<MeChange>(&change)) {
        board_api::saveUserName(doorOf(here).store(), me->name);
        board_api::saveUserAvatar(doorOf(here).store(), me->avatar);
        doorOf(here).changed("board");
    }
}

// Makes a phrase for the middle of a sentence: "API key" and "Token" become "api key and token".
// No fields give an empty phrase, which is why secretGiven falls back on the labels of everything
// it asked for.
std::string labelsOf(const std::vector<TemplateField>& fields) {
    std::vector<std::string> labels;
    for (const auto& field : fields) labels.push_back(lowerUnicode(field.label));
    return joinText(labels, " and ");
}

// The answer of the secure box: the values go to the builder, which keeps the secret ones in
// the vault; they are never posted, logged or passed to the bot.
void secretGiven(asio::any_io_executor executor, const Here& here, const Bot& bot,
                 const std::string& pluginId, const std::vector<TemplateField>& asked, const Json& answer,
                 const BuildResult& built, const ServerSettings& settings) {
    const std::string& boardId = here.boardId;
    // Only fields with a non-blank string count as filled. The notices and the bot's message are
    // built from the labels of these fields, not from the values typed.
    std::vector<TemplateField> filled;
    for (const auto& field : asked)
        if (answer.contains(field.name) && answer[field.name].is_string() &&
            !trimJs(answer[field.name].get<std::string>()).empty())
            filled.push_back(field);
    const std::string filledPhrase = labelsOf(filled);
    const std::string allPhrase = labelsOf(asked);
    // After a failed build the person gets a notice and nothing else happens: the draft keeps its
    // answers, the fields stay open to be asked for again, and the bot is not told to go on.
    if (!built.ok()) {
        doorOf(here).notice(boardId, "Could not save the " + (filled.empty() ? allPhrase : filledPhrase) + ": " +
                                             built.error.value_or(""));
        return;
    }
    doorOf(here).changed("plugins");
    std::set<std::string, std::less<>> answered;
    // While the box was open the board may have moved on to another draft. Earlier answers are
    // taken over only if the draft is still this plug-in; otherwise the set starts empty.
    if (const auto draft = talkOf(here).drafts().draftOf(boardId);
        draft && draft->kind == drafting::DraftKind::plugin && draft->id == pluginId)
        answered = draft->answered;
    // Every field that was asked for counts as answered, including those left blank, so that the
    // bot does not ask again for a secret the person does not have.
    for (const auto& field : asked) answered.insert(field.name);
    _readPluginDraft(here, pluginId, answered);
    std::string told;
    if (!filled.empty()) {
        doorOf(here).notice(boardId,
                                "Saved the " + filledPhrase + " for " + settings.nickname + " to the vault.");
        told = "(I entered the " + filledPhrase +
               " in the secure box, and it is saved in the vault. Ask me the next question.)";
    } else {
        doorOf(here).notice(boardId, "Left the " + allPhrase + " for " + settings.nickname + " blank.");
        told = "(I left the " + allPhrase + " blank in the secure box — there isn't one. Ask me the next question.)";
    }
    // The bot learns from this message that it may go on. It carries labels and the outcome but no
    // value, and is addressed to the bot that asked.
    talkOf(here).say(executor, boardId, told, conversation::SayOptions{.quiet = true, .to = bot});
}

// Runs detached after askSecret has returned, so everything it needs is passed by value and lives
// in the coroutine's own frame. References to the call would no longer be valid when the answer
// arrives.
asio::awaitable<void> awaitSecret(std::shared_ptr<asks::Pending> pending, Here here, Bot bot,
                                  std::string pluginId, std::vector<TemplateField> asked) {
    const std::string& boardId = here.boardId;
    const Json answer = co_await pending->answer();
    // Anything but an object means the box was closed without an answer. The draft is left as it
    // was, so the same secret can be asked for again.
    if (!answer.is_object()) {
        doorOf(here).notice(boardId,
                                "Closed the secure box. Nothing was saved — ask for it again when you are ready.");
        co_return;
    }
    // The settings are read now and not when the box was opened, since they may have changed
    // during the wait. If they can no longer be found, nothing is built and nothing is said.
    const auto settings = pluginSettings(doorOf(here).store(), pluginId);
    if (!settings) co_return;
    // As in updatePlugin, the build gets the full set: the stored values first, then the strings
    // from the box on top. An entry of another type is skipped.
    TemplateValues values;
    for (const auto& [name, value] : settings->values) values[name] = value;
    for (auto it = answer.begin(); it != answer.end(); ++it)
        if (it->is_string()) values[it.key()] = it->get<std::string>();
    std::string templateId = settings->templateId;
    std::string nickname = settings->nickname;
    const BuildResult built = co_await buildPlugin(partsOf(here), std::move(templateId), std::move(nickname), std::move(values));
    auto executor = co_await asio::this_coro::executor;
    secretGiven(executor, here, bot, pluginId, asked, answer, built, *settings);
}

// The answer of a details form. The secrets the person typed are taken out of what is shown
// and of what the bot is given before anything is posted, stored or passed on: a secret is
// never written first and removed after.
void detailsGiven(asio::any_io_executor executor, const Here& here, const Bot& bot, const Json& answer) {
    // Unlike the secure box, a details form closed without an answer ends silently, with no notice
    // and no word to the bot.
    if (!answer.is_object()) return;
    const std::string& boardId = here.boardId;
    // The answer itself lists which typed texts are secret. Empty ones are dropped, since they
    // name nothing that could be taken out of a text.
    std::vector<std::string> secrets;
    if (answer.contains("secrets") && answer["secrets"].is_array())
        for (const auto& secret : answer["secrets"])
            if (secret.is_string() && !secret.get<std::string>().empty()) secrets.push_back(secret.get<std::string>());
    // Both texts are cleaned before the first of them is posted. The person reads the shown text
    // in the chat, while the bot gets the given one, so cleaning only one would leave the secret
    // in the other.
    const std::string shown = redactValues(_str(answer, "shown"), secrets);
    const std::string given = redactValues(_str(answer, "given"), secrets);
    doorOf(here).postAs(bot, boardId, "Thanks — I have what I needed:\n" + shown);
    // Also taken out of any line the person typed them into before.
    if (!secrets.empty()) messages::redactMessages(doorOf(here).chats(), Session{.boardId = boardId}, secrets);
    talkOf(here).say(executor, boardId, given, conversation::SayOptions{.quiet = true, .to = bot});
}

// Takes its arguments by value for the same reason as awaitSecret: the action that started it has
// finished by the time the form is answered.
asio::awaitable<void> awaitDetails(std::shared_ptr<asks::Pending> pending, Here here, Bot bot) {
    const Json answer = co_await pending->answer();
    auto executor = co_await asio::this_coro::executor;
    detailsGiven(executor, here, bot, answer);
}

}  // namespace

// An unknown area or operation ends the action before the board is read. Otherwise the change is
// worked out in full before anything is written, so a request that cannot be met is answered with
// its message and never leads to a confirmation question.
asio::awaitable<Done> changeSetting(Call call) {
    const auto area = tryParseArea(_str(call.action, "area"));
    const auto operation = tryParseOperation(_str(call.action, "operation"));
    if (!area || !operation) co_return Done{.line = "That is not a setting the board has."};
    const std::string target = _str(call.action, "target");
    const Values values = _values(call.action);
    const SettingRequest request{.area = *area,
                                 .operation = *operation,
                                 .name = target,
                                 .fields = SettingFields(values.begin(), values.end())};
    const auto outcome = applySetting(_settingsNow(call.here, _roles(doorOf(call.here))), request);
    if (!outcome.change) co_return Done{.line = outcome.message};
    // Only deletions wait for the person; other operations are written straight away. An empty
    // target is worded by its area, so the question still says what is meant.
    if (*operation == Operation::delete_) {
        std::string what = target.empty() ? "this " + std::string(nameOf(*area)) : target;
        const bool yes = co_await _confirm(call.here, what, std::nullopt);
        if (!yes)
            co_return Done{.line = "Left " + (target.empty() ? "the " + std::string(nameOf(*area)) : target) + " alone."};
    }
    writeChange(call.here, *outcome.change);
    co_return Done{.line = outcome.message};
}

// Opens the secure box for a plug-in that is being drafted and returns without waiting for it. The
// Done therefore has no line of its own, only the plug-in to open; the outcome is told later by
// secretGiven.
asio::awaitable<Done> askSecret(Call call) {
    const std::string target = _str(call.action, "target");
    const auto draft = _pluginDraftFor(call.here, target);
    if (!draft) co_return Done{.line = "No plugin called \"" + target + "\" is being filled in."};
    std::vector<std::string> named;
    if (call.action.contains("fields") && call.action["fields"].is_array())
        for (const auto& each : call.action["fields"])
            if (each.is_string()) named.push_back(each.get<std::string>());
    // Only secret fields of the template whose names match exactly are kept, in the template's
    // order. Ordinary fields and unknown names are dropped without a word, and if nothing is left
    // no box is opened.
    std::vector<TemplateField> asked;
    for (const auto& field : draft->plugin->template_.fields)
        if (field.secret && std::find(named.begin(), named.end(), field.name) != named.end()) asked.push_back(field);
    if (asked.empty()) co_return Done{.line = "There is no secret by that name to ask for."};
    const Opens opens{"plugin", draft->id};
    // The vault is checked before the box appears, so that nobody types a secret which then has
    // nowhere to go.
    auto executor = co_await asio::this_coro::executor;
    if (!_vaultReady(executor, call.here))
        co_return Done{.line = "The vault is locked, so there is nowhere to keep it yet.",
                       .announce = "The board's vault is locked — unlock it with its passphrase, then tell me and I "
                                   "will open the secure box again.",
                       .opens = opens};
    Json fields = Json::array();
    for (const auto& field : asked) fields.push_back(field.toJson());
    Json values = Json::object();
    for (const auto& [name, value] : draft->plugin->values) values[name] = value;
    // The title uses the label of the first field only, even when the box asks for several:
    // "Token" and "Key" for a plug-in called Mail give "Token for Mail".
    Json payload{{"pluginId", draft->id},
                 {"botId", call.bot.id},
                 {"title", asked.front().label + " for " + draft->plugin->name},
                 {"fields", std::move(fields)},
                 {"values", std::move(values)}};
    auto pending = talkOf(call.here).asks().ask(executor, call.here.boardId, asks::AskKind::secret,
                                                 std::move(payload), std::nullopt);
    asio::co_spawn(executor, awaitSecret(pending, call.here, call.bot, draft->id, asked), asio::detached);
    co_return Done{.opens = opens};
}

asio::awaitable<Done> askDetails(Call call) {
    Json fields = Json::array();
    if (call.action.contains("fields") && call.action["fields"].is_array())
        for (const auto& field : call.action["fields"])
            if (field.is_object()) fields.push_back(field);
    // Entries that are not objects have been dropped by now. With none left there is no form to
    // show, and the action ends without a line.
    if (fields.empty()) co_return Done{};
    std::vector<std::string> labels;
    for (const auto& field : fields) labels.push_back(lowerUnicode(_str(field, "label")));
    // The labels and the count are taken before fields is moved into the payload, because
    // afterwards it no longer holds the entries. One field gives "Asked for 1 detail.", three give
    // "Asked for 3 details."
    const std::size_t n = fields.size();
    Json payload{{"botId", call.bot.id},
                 {"botName", call.bot.name},
                 {"title", _str(call.action, "title")},
                 {"fields", std::move(fields)}};
    auto executor = co_await asio::this_coro::executor;
    auto pending = talkOf(call.here).asks().ask(executor, call.here.boardId, asks::AskKind::details,
                                                 std::move(payload), std::nullopt);
    // The wait happens in a coroutine of its own, so this action can return and its announcement
    // can appear while the form is still open.
    asio::co_spawn(executor, awaitDetails(pending, call.here, call.bot), asio::detached);
    co_return Done{.line = "Asked for " + std::to_string(n) + " detail" + (n > 1 ? "s" : "") + ".",
                   .announce = "I need a few details before I can file this — " + joinText(labels, ", ") +
                               ". They are on the form in front of you."};
}

}  // namespace velka::chat_actions
