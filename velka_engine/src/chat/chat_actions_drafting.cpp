// The drafting actions of a chat reply: bots, roles and plug-ins filed at once with the
// board's defaults and filled in answer by answer, and the removal of a plug-in or a skill
// once the person agrees.
#include "base/text.hpp"
#include "model/bot_ids.hpp"
#include "model/bots.hpp"
#include "model/categories.hpp"
#include "model/slugs.hpp"
#include "chat/chat_actions_kinds.hpp"
#include "chat/conversation_asks.hpp"
#include "running/board_door.hpp"
#include "store/board_store.hpp"
#include "runners/template_build.hpp"
#include "store/board_api.hpp"
#include "store/board_api_tasks_plugins_providers.hpp"
#include "store/credentials.hpp"
#include "store/layout.hpp"
#include "templates/templates.hpp"

#include <boost/asio/this_coro.hpp>

#include <filesystem>
#include <set>

namespace velka::chat_actions {

namespace asio = boost::asio;

namespace {


// Carries out the drafting and removal requests found in a chat reply, each from a Call and back
// to a Done line for the conversation. The starting actions write a record with defaults at once,
// then set it as the board's current draft with the fields already answered. The updating actions
// add later answers to that set; those for bots and roles fall back on the draft when the target
// names nothing on the board. Roles and bots are saved as whole lists and then announced, while
// plug-ins go through buildPlugin and are read back into the draft. Deletions write nothing until
// _confirm returns yes.
std::vector<std::string> idsOf(const std::vector<Role>& roles) {
    std::vector<std::string> ids;
    for (const auto& role : roles) ids.push_back(role.id);
    return ids;
}

// A role made on the way, as the place would file it.
Role newRole(const Here& here, const std::string& name, const std::vector<Role>& roles) {
    Role role;
    // The ids in use go in beside the name, so the caller must pass the full current list: an id
    // missing from it could be handed out a second time.
    role.id = idFrom(name, idsOf(roles));
    role.name = name;
    role.categoryId = here.categoryId;
    // Both columns come from the place the chat is in, so the role has somewhere to take work from
    // and leave it before the person has said anything about columns.
    role.start = here.startColumnId;
    role.done = here.doneColumnId;
    return role;
}

// Keeps the field names and drops the values, trimmed and in lower case, so that " Takes From "
// becomes "takes from" and matches the keys startRole puts into a draft's answered set.
std::vector<std::string> answeredNames(const Values& values) {
    std::vector<std::string> names;
    for (const auto& [field, value] : values) names.push_back(lowerUnicode(trimJs(field)));
    return names;
}

// The folder name the store will give a plug-in's folder when it sets it aside: the first
// of ".removed", ".removed.2", ... that is free.
std::string asideName(const std::string& dataFolder, std::string_view pluginId) {
    namespace fs = std::filesystem;
    const std::string folder = layout::pluginDirectory(dataFolder, pluginId);
    // The plain suffix is tried first and numbering starts at 2, so there is no ".removed.1". With
    // "x.removed" and "x.removed.2" both present, the loop stops at "x.removed.3".
    std::string candidate = folder + ".removed";
    std::error_code ec;
    // symlink_status looks at the entry itself and not at what a link points to, so a link whose
    // target is gone still counts as a taken name.
    for (int counter = 2; fs::exists(fs::symlink_status(candidate, ec)); ++counter)
        candidate = folder + ".removed." + std::to_string(counter);
    // Only the last path component is returned, because deletePlugin puts "plugins/" in front of
    // it in its sentence.
    return fs::path(candidate).filename().string();
}

}  // namespace

// ---- shared routines ----

Role _asRole(BoardDoor& door, const StoredRole& stored) {
    Role role = stored.toRole();
    // A stored role may have no category. Filling it in here means that code working on _roles can
    // compare categories without handling the empty case itself.
    if (role.categoryId.empty())
        role.categoryId = role.id == kChiefRoleId ? std::string("all") : firstCategory(door.categories()).id;
    return role;
}

// The way back from _asRole, with the same fallback. It matters for roles that did not come
// through _roles, such as one newRole built in a place with an empty categoryId: without it a
// blank category would be written.
StoredRole _asStored(BoardDoor& door, const Role& role) {
    StoredRole stored = StoredRole::from(role);
    if (stored.categoryId.empty())
        stored.categoryId = role.id == kChiefRoleId ? std::string("all") : firstCategory(door.categories()).id;
    return stored;
}

// Reads the roles from the store with their categories filled in, as a list the caller owns. The
// actions add to this copy, and nothing reaches the board until it is handed to _writeRoles.
std::vector<Role> _roles(BoardDoor& door) {
    std::vector<Role> roles;
    for (const auto& stored : board_api::loadRoles(door.store())) roles.push_back(_asRole(door, stored));
    return roles;
}

// Takes the complete list, not just the role that changed, so callers start from _roles and pass
// everything back. The announcement comes after the save so that whoever reads the roles on
// hearing it finds the new ones.
void _writeRoles(BoardDoor& door, const std::vector<Role>& roles) {
    std::vector<StoredRole> stored;
    for (const auto& role : roles) stored.push_back(_asStored(door, role));
    board_api::saveRoles(door.store(), std::move(stored));
    door.changed("roles");
}

// Each bot becomes its stored form by way of JSON, so a field added to Bot reaches the store only
// if Bot::toJson writes it and StoredBot::fromJson reads it under the same key. As with the roles,
// the whole list is passed and announced after the save.
void _writeBots(BoardDoor& door, const std::vector<Bot>& bots) {
    std::vector<StoredBot> stored;
    for (const auto& bot : bots) stored.push_back(StoredBot::fromJson(bot.toJson()));
    board_api::saveBots(door.store(), std::move(stored));
    door.changed("bots");
}

// Gathers what applySetting needs to work out a change without touching the store itself. The
// roles are a parameter and are not read here, so that updateBot can pass the very list to which
// it has just added a role. Columns come from the place, while bots, categories and skills come
// from the door.
BoardNow _settingsNow(const Here& here, const std::vector<Role>& roles) {
    BoardNow now;
    now.me = Me{.avatar = board_api::loadUserAvatar(doorOf(here).store())};
    now.roles = roles;
    now.bots = doorOf(here).bots();
    now.columns = here.columns;
    now.categories = doorOf(here).categories();
    for (const auto& stored : board_api::loadSkills(doorOf(here).store()))
        now.skills.push_back(Skill{.id = stored.id,
                                   .name = stored.name,
                                   .description = stored.description,
                                   .when = stored.when,
                                   .body = stored.body});
    return now;
}

// A missing vault and a locked one are treated alike. The ask is only put up, not waited for:
// false comes back at once, the calling action ends with a line about the locked vault, and the
// person has to ask again after unlocking it.
bool _vaultReady(asio::any_io_executor executor, const Here& here) {
    const auto status = doorOf(here).store().vault().status();
    if (status.exists && !status.locked) return true;
    talkOf(here).asks().show(executor, here.boardId, asks::AskKind::vault, Json::object());
    return false;
}

// Gives back a copy of the draft, so a coroutine may hold it across a wait. A draft of a bot or a
// role yields nothing, and so does one without its plugin part, which is why callers can read
// draft->plugin without testing it.
std::optional<drafting::Draft> _pluginDraftFor(const Here& here, std::string_view target) {
    auto draft = talkOf(here).drafts().draftOf(here.boardId);
    if (!draft || draft->kind != drafting::DraftKind::plugin || !draft->plugin) return std::nullopt;
    const std::string wanted = lowerUnicode(trimJs(target));
    if (wanted == draft->id || wanted == lowerUnicode(draft->plugin->name)) return draft;
    return std::nullopt;
}

// Builds the draft afresh from what the store holds, so it is called again after a build to bring
// the two back in step. The answered set is taken as given and nothing is merged from the previous
// draft: a caller that wants to keep earlier answers must put them in itself, as updatePlugin
// does.
bool _readPluginDraft(const Here& here, std::string_view pluginId,
                      const std::set<std::string, std::less<>>& answered) {
    const auto settings = pluginSettings(doorOf(here).store(), pluginId);
    if (!settings) return false;
    const auto form = findTemplate(doorOf(here).store().dataRoot(), settings->templateId);
    if (!form) return false;
    drafting::PluginDraft plugin{.template_ = *form, .name = settings->nickname};
    for (const auto& [name, value] : settings->values) plugin.values[name] = value;
    plugin.held.insert(settings->held.begin(), settings->held.end());
    // The only step that changes anything, and it comes after both lookups, so a failed call
    // leaves the board's previous draft in place.
    talkOf(here).drafts().nowDrafting(here.boardId, drafting::Draft{.kind = drafting::DraftKind::plugin,
                                                                     .id = std::string(pluginId),
                                                                     .answered = answered,
                                                                     .plugin = std::move(plugin)});
    return true;
}

// ---- bots and roles ----

Done startBot(const Call& call) {
    const Here& here = call.here;
    const std::string roleText = trimJs(_str(call.action, "role"));
    std::optional<Role> role;
    bool made = false;
    const std::vector<Role> roles = doorOf(call.here).lists().roles;
    // With no role named, the board's default role is used. The role is then not marked as
    // answered further down, so it can still be asked about.
    if (roleText.empty()) {
        role = defaultRole(roles);
    } else {
        // Three steps from strict to loose: a role roleFor recognises, then the first open role
        // whose name begins with the text, then a new role. With an open role "Designer", the text
        // "des" picks it and no role called "des" is made.
        role = roleFor(roles, roleText, here.categoryId);
        if (!role)
            for (const auto& open : openRolesIn(roles, here.categoryId))
                if (lowerUnicode(open.name).starts_with(lowerUnicode(roleText))) {
                    role = open;
                    break;
                }
        if (!role) {
            // Made and kept before anything else is looked at, even when the bot is refused.
            auto roles = _roles(doorOf(call.here));
            role = newRole(here, roleText, roles);
            // _writeRoles replaces the list, so the new role is added to a fresh reading from the
            // store. This inner list hides the outer one, which stays as it was before the role
            // was made.
            roles.push_back(*role);
            _writeRoles(doorOf(call.here), roles);
            made = true;
        }
    }
    if (role->id == kChiefRoleId) return Done{.line = "Velka is the chief of staff, and there is only ever one of him."};

    const auto bots = doorOf(call.here).bots();
    const std::string given = trimJs(_str(call.action, "name"));
    // The names feed the choice of a default name and the ids feed botIdFor. Both are collected
    // before the new bot exists, so it is never compared with itself.
    std::vector<std::string> names;
    std::set<std::string> ids;
    for (const auto& bot : bots) {
        names.push_back(bot.name);
        ids.insert(bot.id);
    }
    // The board's roles now, a role made above among them.
    const std::string name = given.empty() ? defaultBotName(doorOf(call.here).lists().roles, role->id, names) : given;
    // Names are compared without regard to case because actions find a bot by its name: "ada" is
    // refused while "Ada" is on the board. The default name goes through the same test.
    for (const auto& bot : bots)
        if (lowerUnicode(bot.name) == lowerUnicode(name)) return Done{.line = "There is already a bot called " + name + "."};

    // A new bot runs the way the chief does, taking over its provider, model and runner, so it can
    // be filed before anyone has chosen these. Without a chief the provider and model stay empty
    // and the runner is "cli". An empty cli on the chief also falls back to the fixed default.
    const auto chief = doorOf(call.here).chief();
    StoredBot stored;
    stored.id = botIdFor(name, ids);
    stored.name = name;
    stored.role = role->name;
    stored.categoryId = role->categoryId;
    stored.brief = "";
    stored.avatar = defaultRobotFor(role->id);
    stored.state = "idle";
    stored.provider = chief ? chief->provider : std::string();
    stored.model = chief ? chief->model : std::string();
    stored.runner = chief ? std::string(nameOf(chief->runner)) : std::string("cli");
    stored.cli = chief && !chief->cli.empty() ? chief->cli : std::string("claude-code");
    stored.machineId = "";
    stored.startColumnId = role->start;
    stored.doneColumnId = role->done;
    // The bot is stored and announced before the draft and the Opens refer to its id, so whoever
    // follows that id finds a bot there.
    board_api::createBot(doorOf(call.here).store(), stored);
    doorOf(call.here).changed("bots");

    drafting::Draft draft{.kind = drafting::DraftKind::bot, .id = stored.id};
    // Only what the person really said counts as answered. A role or name chosen by default is
    // left out, so the drafting can still ask for it.
    if (!roleText.empty()) draft.answered.insert("role");
    if (!given.empty()) draft.answered.insert("name");
    talkOf(here).drafts().nowDrafting(here.boardId, draft);
    const std::string line = made ? name + " joined the team, and " + role->name + " is a new role on the board."
                                  : name + " joined the team as a " + lowerUnicode(role->name) + ".";
    return Done{.line = line, .opens = Opens{"bot", stored.id}};
}

Done updateBot(const Call& call) {
    const Here& here = call.here;
    const std::string target = _str(call.action, "target");
    auto bots = doorOf(call.here).bots();
    std::optional<Bot> bot = findNamedBot(bots, target);
    // When the target matches no bot, the bot now being drafted is meant, provided the board still
    // has it. This lets an answer reach a bot whose name was only a default or has changed since.
    if (!bot) {
        const auto draft = talkOf(here).drafts().draftOf(here.boardId);
        if (draft && draft->kind == drafting::DraftKind::bot)
            for (const auto& each : bots)
                if (each.id == draft->id) bot = each;
    }
    auto roles = _roles(doorOf(call.here));
    const Values values = _values(call.action);
    // A role the answer names but the board lacks is made first, because applySetting is given
    // this list of roles. Adding it to the same list also means that a second "role" entry with
    // the same name finds it and makes no duplicate.
    for (const auto& [field, value] : values) {
        if (field != "role") continue;
        const std::string wanted = trimJs(value);
        if (wanted.empty() || findNamedRole(roles, wanted)) continue;
        roles.push_back(newRole(here, wanted, roles));
        _writeRoles(doorOf(call.here), roles);
    }
    // The bot's current name is sent rather than the target, which may have matched only through
    // the draft. With no bot at all the raw target goes through, and the reply is whatever message
    // applySetting returns.
    const SettingRequest request{.area = Area::bot,
                                 .operation = Operation::update,
                                 .name = bot ? bot->name : target,
                                 .fields = SettingFields(values.begin(), values.end())};
    const auto outcome = applySetting(_settingsNow(here, roles), request);
    // A result without a bots change ends here with its message: neither the bots nor the draft's
    // answers are touched.
    if (!outcome.change || !std::holds_alternative<BotsChange>(*outcome.change)) return Done{.line = outcome.message};
    _writeBots(doorOf(call.here), std::get<BotsChange>(*outcome.change).bots);
    Done done{.line = outcome.message};
    if (bot) {
        _answered(here, drafting::DraftKind::bot, bot->id, answeredNames(values));
        done.opens = Opens{"bot", bot->id};
    }
    return done;
}

Done startRole(const Call& call) {
    const Here& here = call.here;
    const std::string name = trimJs(_str(call.action, "name"));
    auto roles = _roles(doorOf(call.here));
    // Only a given name is tested for duplicates. Unnamed roles all start out as "New role", and
    // several of them may stand side by side with ids of their own.
    if (!name.empty())
        for (const auto& role : roles)
            if (lowerUnicode(role.name) == lowerUnicode(name)) return Done{.line = "There is already a " + name + " role."};
    const Role role = newRole(here, name.empty() ? std::string("New role") : name, roles);
    roles.push_back(role);
    _writeRoles(doorOf(call.here), roles);
    drafting::Draft draft{.kind = drafting::DraftKind::role, .id = role.id};
    if (!name.empty()) draft.answered.insert("name");
    // newRole has already set both columns from the place, so these two questions count as
    // answered and are not put to the person.
    draft.answered.insert("takes from");
    draft.answered.insert("leaves in");
    talkOf(here).drafts().nowDrafting(here.boardId, draft);
    return Done{.line = name.empty() ? std::string("Added a role, not yet named.") : "Added the " + name + " role.",
                .opens = Opens{"role", role.id}};
}

Done updateRole(const Call& call) {
    const Here& here = call.here;
    const std::string target = _str(call.action, "target");
    const auto roles = _roles(doorOf(call.here));
    std::optional<Role> role = findNamedRole(roles, target);
    // As for bots, an unmatched target falls back on the role being drafted. A role filed without
    // a name is reached this way when its first answer arrives.
    if (!role) {
        const auto draft = talkOf(here).drafts().draftOf(here.boardId);
        if (draft && draft->kind == drafting::DraftKind::role)
            for (const auto& each : roles)
                if (each.id == draft->id) role = each;
    }
    const Values values = _values(call.action);
    const SettingRequest request{.area = Area::role,
                                 .operation = Operation::update,
                                 .name = role ? role->name : target,
                                 .fields = SettingFields(values.begin(), values.end())};
    const auto outcome = applySetting(_settingsNow(here, roles), request);
    if (!outcome.change || !std::holds_alternative<RolesChange>(*outcome.change) || !role)
        return Done{.line = outcome.message};

    auto changed = std::get<RolesChange>(*outcome.change).roles;
    std::string newName;
    for (const auto& [field, value] : values)
        if (field == "name") newName = trimJs(value);
    // Only a role still called "New role" gets a new id, and only when this answer names it. Any
    // other rename keeps the id, so whatever refers to the role by id still finds it.
    const bool renamedNew = role->name == "New role" && !newName.empty();
    if (renamedNew) {
        // A role filed before it had a name takes its id from the name it is given.
        std::vector<std::string> others;
        // The role's own old id is left out of the taken ones, since it is about to be given up
        // and must not stand in the way of the new one.
        for (const auto& each : roles)
            if (each.id != role->id) others.push_back(each.id);
        for (auto& each : changed)
            if (each.id == role->id) each.id = idFrom(each.name, others);
    }
    _writeRoles(doorOf(call.here), changed);
    // After a first naming the id has changed, so it is looked up again by the new name. After an
    // ordinary rename the old name is no longer in the list, the loop finds nothing, and the
    // unchanged role->id stands. The draft's answers and the Opens both use the result.
    const std::string wanted = renamedNew ? newName : role->name;
    std::string id = role->id;
    for (const auto& each : changed)
        if (each.name == wanted) {
            id = each.id;
            break;
        }
    _answered(here, drafting::DraftKind::role, id, answeredNames(values));
    return Done{.line = outcome.message, .opens = Opens{"role", id}};
}

// ---- plug-ins ----

asio::awaitable<Done> startPlugin(Call call) {
    // The template is matched by its exact id, and the template and name are checked before the
    // vault, so the person is not asked to unlock it for a request that could not succeed anyway.
    const std::string wanted = _str(call.action, "template");
    std::optional<TemplateDefinition> form;
    for (auto& each : loadTemplates(doorOf(call.here).store().dataRoot()))
        if (each.id == wanted) {
            form = std::move(each);
            break;
        }
    if (!form) co_return Done{.line = "There is no \"" + wanted + "\" template on this board."};
    const std::string name = trimJs(_str(call.action, "name"));
    if (name.empty()) co_return Done{.line = "A plugin needs a name before it can be added."};
    auto executor = co_await asio::this_coro::executor;
    if (!_vaultReady(executor, call.here))
        co_return Done{.line = "The vault is locked, so nothing can be kept yet.",
                       .announce = "The board's vault is locked — unlock it with its passphrase, then tell me again."};
    std::string templateId = form->id;
    std::string nickname = name;
    // The first build gets no values at all. The fields are filled in later, through updatePlugin
    // or, for secrets, askSecret.
    TemplateValues none;
    const BuildResult built = co_await buildPlugin(partsOf(call.here), std::move(templateId), std::move(nickname), std::move(none));
    if (!built.ok()) co_return Done{.line = "Could not add " + name + ": " + built.error.value_or("")};
    doorOf(call.here).changed("plugins");
    // The draft is read from the store under the id the build returned, with an empty answered
    // set: the template's fields are all still open.
    _readPluginDraft(call.here, built.server->id, {});
    co_return Done{.line = "Added " + name + ".", .opens = Opens{"plugin", built.server->id}};
}

asio::awaitable<Done> updatePlugin(Call call) {
    const std::string target = _str(call.action, "target");
    const auto draft = _pluginDraftFor(call.here, target);
    if (!draft) co_return Done{.line = "No plugin called \"" + target + "\" is being filled in."};
    const drafting::PluginDraft& plugin = *draft->plugin;
    // The build is given the whole set of values, so it starts from the drafted ones and the
    // answers go on top. With host "a" and port "1" drafted, an answer of port "2" sends host "a"
    // and port "2".
    TemplateValues working;
    for (const auto& [name, value] : plugin.values) working[name] = value;
    // Sorts the answers by what becomes of them. Host " h ", an empty secret token and an unknown
    // colour give set = host, leftBlank = token and notFields = colour; host is kept as "h".
    std::vector<std::string> notFields, leftBlank, refused, set;
    for (const auto& [name, value] : _values(call.action)) {
        const TemplateField* field = fieldNamed(plugin.template_, name);
        if (!field) {
            notFields.push_back(name);
        } else if (field->naming) {
            continue;
        } else if (field->secret) {
            // A secret typed into the chat is never kept: it belongs in the secure box.
            if (trimJs(value).empty()) leftBlank.push_back(field->name);
            else refused.push_back(lowerUnicode(field->label));
        } else {
            working[field->name] = trimJs(value);
            set.push_back(field->name);
        }
    }
    // Answers that set no ordinary field skip the build, but the draft below is still refreshed,
    // so a secret left blank is recorded as answered.
    if (!set.empty()) {
        std::string templateId = plugin.template_.id;
        std::string nickname = plugin.name;
        const BuildResult built = co_await buildPlugin(partsOf(call.here), std::move(templateId), std::move(nickname), std::move(working));
        if (!built.ok()) co_return Done{.line = "Could not update " + plugin.name + ": " + built.error.value_or("")};
        doorOf(call.here).changed("plugins");
    }
    // Earlier answers are carried over because _readPluginDraft replaces the draft. Refused
    // secrets are not added, so they remain to be asked for in the secure box.
    auto answered = draft->answered;
    answered.insert(set.begin(), set.end());
    answered.insert(leftBlank.begin(), leftBlank.end());
    _readPluginDraft(call.here, draft->id, answered);

    std::vector<std::string> sentences;
    if (!refused.empty())
        sentences.push_back("Did not store the " + joinText(refused, " or ") +
                            " from the chat — that goes in the secure box.");
    if (!notFields.empty()) {
        // Naming and secret fields are left out of this list, since neither can be set by this
        // action.
        std::vector<std::string> takes;
        for (const auto& field : plugin.template_.fields)
            if (!field.naming && !field.secret) takes.push_back(field.name);
        sentences.push_back(plugin.name + " has no " + joinText(notFields, " or ") + " setting — it takes " +
                            joinText(takes, ", ") + ".");
    }
    Done done{.opens = Opens{"plugin", draft->id}};
    if (!sentences.empty()) done.line = joinText(sentences, " ");
    co_return done;
}

asio::awaitable<Done> deletePlugin(Call call) {
    const std::string wanted = _str(call.action, "id");
    // An exact id wins over names, so the looser search by name or label runs only if no id
    // matched. Otherwise a plug-in named like another one's id could be picked in its place.
    const auto plugins = board_api::loadPlugins(doorOf(call.here).store());
    std::optional<PluginRecord> found;
    for (const auto& plugin : plugins)
        if (plugin.id == wanted) found = plugin;
    const std::string loose = lowerUnicode(trimJs(wanted));
    if (!found)
        for (const auto& plugin : plugins)
            if (lowerUnicode(plugin.name) == loose || (plugin.label && lowerUnicode(*plugin.label) == loose)) {
                found = plugin;
                break;
            }
    if (!found) co_return Done{.line = "No server called " + wanted + "."};
    const std::string label = found->label && !found->label->empty() ? *found->label : found->name;
    std::string what = "the " + label + " plugin";
    std::optional<std::string> extra = std::string("Its stored credentials go with it.");
    const bool yes = co_await _confirm(call.here, what, extra);
    if (!yes) co_return Done{.line = "Left the " + label + " plugin alone."};

    // The sentence names the folder the store really sets aside, which is ".removed.2" and
    // so on when an earlier removal took ".removed".
    const std::string aside = asideName(doorOf(call.here).store().dataRoot(), found->id);
    std::vector<SentPlugin> kept;
    for (const auto& plugin : plugins)
        if (plugin.id != found->id) kept.push_back(SentPlugin{.plugin = plugin});
    // The set-aside name has to be worked out before this save. Once the folder has been moved to
    // ".removed", that name is taken and asideName would answer ".removed.2".
    board_api::savePlugins(doorOf(call.here).store(), kept);
    doorOf(call.here).changed("plugins");
    co_return Done{.line = "Deleted the " + label + " plugin and its stored credentials. Its code was kept, in plugins/" +
                           aside + "."};
}

asio::awaitable<Done> deleteSkill(Call call) {
    const std::string wanted = _str(call.action, "id");
    auto skills = board_api::loadSkills(doorOf(call.here).store());
    std::optional<StoredSkill> found;
    for (const auto& skill : skills)
        if (skill.id == wanted) found = skill;
    // The same order as for plug-ins: the exact id first, then the name without regard to case or
    // outer spaces, taking the first match.
    const std::string loose = lowerUnicode(trimJs(wanted));
    if (!found)
        for (const auto& skill : skills)
            if (lowerUnicode(skill.name) == loose) {
                found = skill;
                break;
            }
    if (!found) co_return Done{.line = "No skill called " + wanted + "."};
    std::string what = "the \"" + found->name + "\" skill";
    const bool yes = co_await _confirm(call.here, what, std::nullopt);
    if (!yes) co_return Done{.line = "Left the \"" + found->name + "\" skill alone."};
    // Removal goes by the id of the skill that was found, not by the text asked for, which may
    // have been a name.
    std::erase_if(skills, [&](const StoredSkill& skill) { return skill.id == found->id; });
    board_api::saveSkills(doorOf(call.here).store(), skills);
    doorOf(call.here).changed("skills");
    co_return Done{.line = "Deleted the \"" + found->name + "\" skill."};
}

}  // namespace velka::chat_actions
