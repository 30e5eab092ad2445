#pragma once
// The application's copy of the board: one container per kind of board data, each loaded
// through the typed board API and loaded again whenever the board announces a change of one
// of the families it depends on; the live streams of the run status, the thinking bots and the
// installs; the category shown, the bot filter, the lists the board view shows, and the zoom of
// each panel and the sidebar's width, kept in the preferences store.

#include "base/json.hpp"
#include "model/normalize.hpp"
#include "model/providers.hpp"
#include "model/roles.hpp"
#include "model/settings.hpp"
#include "model/types.hpp"
#include "state/connection.hpp"
#include "state/providers.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velka::app {

// One "board:changed" event: the family of the request that changed the board, and the id of
// the one record it changed when the board names it.
struct BoardChange {
    // Empty when the payload is not an object or names none.
    std::string family;
    // Empty when the change is not of one named record (or the board does not say).
    std::string id;

    static BoardChange fromJson(const Json& payload);
    Json toJson() const;
    bool operator==(const BoardChange&) const = default;
};

struct MeChanges;

// The board's person as the application shows it.
struct Me {
    std::string name;
    std::string avatar;
    std::string photo;

    // Missing keys read as ""; a value that is not a text fails the reading.
    static Me fromJson(const Json& json);
    Json toJson() const;
    Me copyWith(const MeChanges& changes) const;
    bool operator==(const Me&) const = default;
};

struct MeChanges {
    std::optional<std::string> name;
    std::optional<std::string> avatar;
    std::optional<std::string> photo;
};

// The zoom factor of each panel.
using Zooms = std::map<ZoomPanel, double>;

// The saved zoom list read over the zooms given: entries "panel=number"; an entry that does
// not read is skipped, a number out of 0.75..1.5 clamped, one that is not finite 1.0.
Zooms readZooms(const std::vector<std::string>& entries, Zooms zooms);
// One entry per panel, in the map's order: "board=1.0", "chat=1.05".
std::vector<std::string> writeZooms(const Zooms& zooms);
// The zoom moved by the difference, to the nearest step of 0.05, then clamped.
double steppedZoom(double zoom, double difference);

// The board data, each loaded while watched and dropped when nothing watches it.
extern const FutureProvider<std::vector<Category>> categoriesProvider;
extern const FutureProvider<std::vector<Column>> columnsProvider;
extern const FutureProvider<std::vector<Bot>> botsProvider;
extern const FutureProvider<std::vector<Task>> tasksProvider;
extern const FutureProvider<Me> meProvider;
extern const FutureProvider<std::vector<Plugin>> pluginsProvider;
extern const FutureProvider<std::vector<TemplateDefinition>> templatesProvider;
extern const FutureProvider<std::vector<ProviderSettings>> providersProvider;
extern const FutureProvider<Json> vaultStatusProvider;
extern const FutureProvider<std::vector<Json>> connectedMachinesProvider;
extern const FutureProvider<std::vector<Role>> rolesProvider;
extern const FutureProvider<std::vector<Skill>> skillsProvider;

// The board's categories and roles as this scope last loaded them (their defaults before): what
// a bot's or a task's missing category and columns are read from. Kept while the scope lives;
// loading either list updates it, and reading bots or tasks only reads it.
class BoardListsNotifier final : public Notifier<BoardLists> {
public:
    void categoriesLoaded(std::vector<Category> categories);
    void rolesLoaded(std::vector<Role> roles);

protected:
    BoardLists build(Ref& ref) override;
};
extern const NotifierProvider<BoardListsNotifier> boardListsProvider;

// The live streams.
extern const StreamProvider<BoardChange> boardChangesProvider;
extern const StreamProvider<Json> runStatusProvider;
extern const StreamProvider<std::vector<std::string>> thinkingProvider;
extern const StreamProvider<std::vector<Json>> installsProvider;

// The category shown ("all" for every one), kept under "velka.board".
class CurrentBoardNotifier final : public Notifier<std::string> {
public:
    // Shows the category, keeps it and sets the bot filter back to "all".
    void show(std::string categoryId);

protected:
    std::string build(Ref& ref) override;
};
extern const NotifierProvider<CurrentBoardNotifier> currentBoardProvider;

// "all" or the id of the bot the board is filtered to; not kept.
class BotFilterNotifier final : public Notifier<std::string> {
public:
    void set(std::string botId) { setState(std::move(botId)); }

protected:
    std::string build(Ref&) override { return "all"; }
};
extern const NotifierProvider<BotFilterNotifier> botFilterProvider;

// The zoom of each panel, 1.0 at first, kept under "velka.zooms".
class ZoomsNotifier final : public Notifier<Zooms> {
public:
    void set(ZoomPanel panel, double zoom);
    void step(ZoomPanel panel, double difference);

protected:
    Zooms build(Ref& ref) override;
};
extern const NotifierProvider<ZoomsNotifier> zoomsProvider;

// The sidebar's width in logical pixels, none for the layout's default; kept under
// "velka.sidebarWidth". The shell clamps it before `set`.
class SidebarWidthNotifier final : public Notifier<std::optional<double>> {
public:
    void set(double width);

protected:
    std::optional<double> build(Ref& ref) override;
};
extern const NotifierProvider<SidebarWidthNotifier> sidebarWidthProvider;

// What the board view shows of the current category.
extern const Provider<std::vector<Bot>> shownBotsProvider;
extern const Provider<std::vector<Task>> shownTasksProvider;
extern const Provider<std::vector<Column>> columnsInViewProvider;

}  // namespace velka::app
