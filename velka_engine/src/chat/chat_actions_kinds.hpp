#pragma once
// The actions a chat reply may carry, one routine each, as the dispatcher calls them. Each
// reads the board afresh; the ones that wait for the person are awaitable.

#include "model/roles.hpp"
#include "model/settings.hpp"
#include "chat/chat_actions.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velka::chat_actions {

// One action as the dispatcher hands it on.
struct Call {
    Here here;
    Bot bot;
    Json action;
    std::optional<std::string> previousTaskId;
    bool fromPerson = true;
    // The board's bots and the person's name, read for this action.
    std::vector<Bot> bots;
    std::string userName;
};

// ---- roles, bots and plug-in drafts, shared by the drafting and settings actions ----

// The board's stored roles as roles; an empty category is "all" for the chief of staff's
// role and the first category for any other.
std::vector<Role> _roles(BoardDoor& door);
Role _asRole(BoardDoor& door, const StoredRole& stored);
StoredRole _asStored(BoardDoor& door, const Role& role);
// Saves the roles, or the bots, and announces the change of that family.
void _writeRoles(BoardDoor& door, const std::vector<Role>& roles);
void _writeBots(BoardDoor& door, const std::vector<Bot>& bots);
// The board as a setting change sees it, with these roles.
BoardNow _settingsNow(const Here& here, const std::vector<Role>& roles);
// The vault exists and is open; otherwise the person is shown the vault ask.
bool _vaultReady(boost::asio::any_io_executor executor, const Here& here);
// The plug-in draft of the board when the target names it (its id or its name, any case).
std::optional<drafting::Draft> _pluginDraftFor(const Here& here, std::string_view target);
// Makes the plug-in the thing being drafted, read from its stored settings; false (and
// nothing changed) when the plug-in or its template is missing.
bool _readPluginDraft(const Here& here, std::string_view pluginId,
                      const std::set<std::string, std::less<>>& answered);

// The tasks.
boost::asio::awaitable<Done> createTask(Call call);
Done startTask(const Call& call);
Done updateTask(const Call& call);
Done moveTask(const Call& call);
Done commentOnTask(const Call& call);
boost::asio::awaitable<Done> deleteTask(Call call);
Done closeTask(const Call& call);
Done runTask(const Call& call);

// Bots, roles, plug-ins and skills.
Done startBot(const Call& call);
Done updateBot(const Call& call);
Done startRole(const Call& call);
Done updateRole(const Call& call);
boost::asio::awaitable<Done> startPlugin(Call call);
boost::asio::awaitable<Done> updatePlugin(Call call);
boost::asio::awaitable<Done> deletePlugin(Call call);
boost::asio::awaitable<Done> deleteSkill(Call call);

// Settings, secrets and details.
boost::asio::awaitable<Done> changeSetting(Call call);
boost::asio::awaitable<Done> askSecret(Call call);
boost::asio::awaitable<Done> askDetails(Call call);

}  // namespace velka::chat_actions
