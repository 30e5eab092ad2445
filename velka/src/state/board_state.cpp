/*
 * Builds the containers a board's window reads: lists fetched through the board API, streams of
 * pushed events, and choices kept in the preferences. Containers that watch the API are built
 * again when it changes. A pushed board change reloads the containers that listen for its family,
 * except that a change of one named task is read alone and amended into the held list. Loaded
 * categories and roles also go into the shared board lists, which the bot and task loaders read.
 * The shown lists are derived from the loaded ones and the current board.
 */
#include "state/board_state.hpp"
#include "state/task_place.hpp"

#include "api/board_api.hpp"
#include "api/board_ops.hpp"
#include "api/board_readers.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "api/secure_token_store.hpp"
#include "api/talk_ops.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/categories.hpp"
#include "model/columns.hpp"

#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

namespace velka::app {

namespace {

const QString kCurrentBoardKey = QStringLiteral("velka.board");
const QString kZoomsKey = QStringLiteral("velka.zooms");
const QString kSidebarWidthKey = QStringLiteral("velka.sidebarWidth");

constexpr double kZoomSteps = 20;  // per 1.0: steps of 0.05

// The application's preferences store.
QSettings& preferencesOf(Scope& scope) { return scope.read(connectionServicesProvider)->tokens->preferences(); }

// A family container: the fallback without a board; with one, the loader's answer, loaded
// again whenever the board changes one of the families.
template <typename T>
typename FutureProvider<T>::Build family(std::set<std::string> families,
                                          std::function<QFuture<T>(BoardApi&, Ref&)> load, std::function<T()> fallback) {
    // The builder owns its copies because it runs later, and again at a reload, when the arguments
    // of family are long gone.
    return [families = std::move(families), load = std::move(load), fallback = std::move(fallback)](Ref& ref) {
        auto api = ref.watch(boardApiProvider);
        if (!api) return QtFuture::makeReadyFuture(fallback());
        // Listened to rather than watched, since watching would load again at a change of any
        // family. The bots, for example, name "bots", "roles" and "categories": a "roles" change
        // loads them again, a "skills" change does not.
        ref.listen(boardChangesProvider, [ref, families](const AsyncValue<BoardChange>& change) {
            if (change.phase == AsyncValue<BoardChange>::Phase::value && families.count(change.value->family))
                ref.invalidateSelf();
        });
        return load(*api, ref);
    };
}

// For loaders that need nothing but the API: wraps the loader in one that ignores the Ref and goes
// through the overload above.
template <typename T>
typename FutureProvider<T>::Build family(std::set<std::string> families, std::function<QFuture<T>(BoardApi&)> load,
                                          std::function<T()> fallback) {
    return family<T>(
        std::move(families), [load = std::move(load)](BoardApi& api, Ref&) { return load(api); }, std::move(fallback));
}

// A list as loaded, defaulted, and handed to the scope's board lists on the way.
QFuture<std::vector<Category>> categoriesHandedOn(QFuture<std::vector<Category>> loading, Ref ref) {
    // Answers reach the Qt thread, where the container is, before their continuations run.
    return loading.then([ref](std::vector<Category> loaded) {
        loaded = categoriesOrDefault(std::move(loaded));
        // The container may be gone by the time the answer comes. The list is still returned to
        // whoever holds the future, but the shared lists are then left as they were.
        if (ref.mounted()) ref.scope().notifier(boardListsProvider).categoriesLoaded(loaded);
        return loaded;
    });
}

QFuture<std::vector<Role>> rolesHandedOn(QFuture<std::vector<Role>> loading, Ref ref) {
    return loading.then([ref](std::vector<Role> loaded) {
        loaded = rolesOrBuiltIn(std::move(loaded));
        if (ref.mounted()) ref.scope().notifier(boardListsProvider).rolesLoaded(loaded);
        return loaded;
    });
}

// Replaces an empty list alone: a board with a single column keeps that one and is not topped up
// with defaults.
std::vector<Column> columnsOrDefault(std::vector<Column> loaded) {
    if (loaded.empty()) return defaultColumns();
    return loaded;
}

template <typename T>
std::vector<T> noneYet() {
    return {};
}

// Puts the request's answer into the stream; a failure puts `onFailure` when given, else
// nothing.
template <typename T>
void answerInto(const Ref& ref, QFuture<T> answer, Sink<T> sink, std::optional<T> onFailure = std::nullopt) {
    auto* context = ref.context();
    if (!context) return;
    // Bound to the context object, so the continuation runs on that object's thread and is dropped
    // if the object is destroyed first.
    answer.then(context, [sink, onFailure](QFuture<T> done) {
        try {
            if (done.resultCount() > 0) return sink.add(done.result());
            // A finished future without a result has failed or was cancelled. This call rethrows a
            // stored failure into the catch below, while a cancelled one passes through; both go
            // on to `onFailure`.
            done.waitForFinished();
        } catch (...) {
        }
        if (onFailure) sink.add(*onFailure);
    });
}

// Puts the task of that id in its place in the list: changed where it stands, taken out when
// gone.
void placeTask(std::vector<Task>& tasks, const std::string& id, std::optional<Task> now) {
    const auto at = std::find_if(tasks.begin(), tasks.end(), [&id](const Task& task) { return task.id == id; });
    // An id the list does not hold changes nothing: a new task is not appended here, because its
    // place in the order is not known.
    if (at == tasks.end()) return;
    if (now) *at = std::move(*now);
    else tasks.erase(at);
}

// Reads the task of that id alone and tells the list held its new value.
void readOneTask(const Ref& ref, BoardApi& api, const std::string& id) {
    auto* context = ref.context();
    if (!context) return;
    const auto& held = ref.scope().container(tasksProvider).state().value;
    // The task as held now goes along with the request, just as a full load passes the list it
    // held. It is empty when the task is new here.
    std::vector<Task> before;
    if (held)
        for (const auto& task : *held)
            if (task.id == id) before.push_back(task);
    api.tasks().loadOne(id, ref.read(boardListsProvider), before).then(context, [ref, id](QFuture<std::vector<Task>> read) {
        std::vector<Task> found;
        try {
            if (read.resultCount() == 0) {
                read.waitForFinished();  // rethrows the failure
                // A cancelled request has no failure to rethrow, so one is raised here to send it
                // the same way as a failed read: to the whole list.
                throw std::runtime_error("It stopped before it was done.");
            }
            found = read.result();
        } catch (...) {
            // A task that cannot be read is read with the whole list.
            if (ref.mounted()) ref.invalidateSelf();
            return;
        }
        // A newer load of the whole list, or one under way, holds this task as it is now.
        if (!ref.mounted()) return;
        // Looked up afresh, because the list may have been replaced or amended while the request
        // was under way.
        auto& tasks = ref.scope().container(tasksProvider);
        const auto& held = tasks.state().value;
        if (tasks.state().isLoading() || !held) return;
        // An empty answer means the task is gone.
        std::optional<Task> now = found.empty() ? std::nullopt : std::optional<Task>(std::move(found.front()));
        // Told only when it changed: an answer that shows the task as held tells nothing.
        const auto at = std::find_if(held->begin(), held->end(), [&id](const Task& task) { return task.id == id; });
        // Gone and not held, or found and equal to the held one: nothing to tell. Gone but held
        // goes on to be erased; found and different goes on to be replaced, or to a full load if
        // it is not held.
        if (now ? (at != held->end() && *at == *now) : at == held->end()) return;
        // A task new to this window takes its place in the board's order, which only the whole
        // list tells.
        if (now && at == held->end()) return ref.invalidateSelf();
        // Told as a change of this task alone, so those who show the list look at it alone.
        tasks.amend(std::vector<std::string>{id}, [&id, &now](std::vector<Task>& list) { placeTask(list, id, std::move(now)); });
    });
}

// The shown tasks follow a change of the named tasks where they hold them, copying and comparing
// none of the others. False when only building the list again can place them: a task that comes
// into the category shown takes its place in the board's order, which the whole list tells.
bool followShownTasks(FunctionNode<std::vector<Task>>& shown, const std::vector<Task>& tasks,
                      const std::vector<std::string>& keys, const std::string& current) {
    std::vector<std::string> changed;
    for (const auto& id : keys) {
        const TaskPlace board = placeOfTask(tasks, id);
        const TaskPlace held = placeOfTask(shown.value(), id);
        // The amend below finds the first entry of an id and no other, so a repeat reported on
        // either side is left to a full rebuild.
        if (board.repeated || held.repeated) return false;
        // Say the board shown is "a". A task moved from "a" to "b" is held but no longer belongs,
        // so it is erased below; one moved from "b" to "a" belongs but is not held, so the list is
        // built again; one that stays in "b" is neither, and is passed over.
        const bool belongs = board.task && (current == "all" || board.task->categoryId == current);
        if (!held.task) {
            if (belongs) return false;
            continue;
        }
        if (belongs && *board.task == *held.task) continue;
        changed.push_back(id);
    }
    // Nothing shown has changed, so the list counts as followed without an amend, and its readers
    // are not told.
    if (changed.empty()) return true;
    shown.amend(changed, [&](std::vector<Task>& list) {
        for (const auto& id : changed) {
            // Found anew for each id, since an erase earlier in this loop shifts the tasks behind
            // it. An id named twice may find nothing the second time, and is then skipped.
            const auto at = std::find_if(list.begin(), list.end(), [&id](const Task& task) { return task.id == id; });
            if (at == list.end()) continue;
            const TaskPlace board = placeOfTask(tasks, id);
            if (board.task && (current == "all" || board.task->categoryId == current)) *at = *board.task;
            else list.erase(at);
        }
    });
    return true;
}

// The zoom as a decimal number with at least one digit after the point.
std::string zoomText(double zoom) {
    char buffer[32];
    // Writes the shortest text that reads back as the same double, which fits well within 32
    // characters: 0.95 gives "0.95", while 1.0 gives "1" and gets its ".0" below. Text with an
    // exponent is left as it is.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, zoom);
    std::string text(buffer, written.ptr);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

std::optional<ZoomPanel> zoomPanelNamed(std::string_view name) {
    for (ZoomPanel panel : {ZoomPanel::bots, ZoomPanel::board, ZoomPanel::chat})
        if (nameOf(panel) == name) return panel;
    return std::nullopt;
}

// A saved zoom number; the words of a number that is not finite read as such.
std::optional<double> savedZoomNumber(std::string_view text) {
    if (auto number = decimalFromText(text)) return number;
    const std::string word = trimJs(text);
    // The infinities become NaN too. Returning a number rather than none makes readZooms pass the
    // entry to clampZoom instead of skipping it.
    if (word == "NaN" || word == "Infinity" || word == "+Infinity" || word == "-Infinity") return NAN;
    return std::nullopt;
}

}  // namespace

BoardChange BoardChange::fromJson(const Json& payload) {
    // A payload that is no object gives an empty family, which matches none of the families
    // listened for, so nothing reloads.
    if (!payload.is_object()) return {};
    return BoardChange{textOr(payload, "family", ""), textOr(payload, "id", "")};
}

Json BoardChange::toJson() const {
    Json json{{"family", family}};
    // Left out when empty, which reads back as the same empty id. A "tasks" change without an id
    // loads the whole task list.
    if (!id.empty()) json["id"] = id;
    return json;
}

Me Me::fromJson(const Json& json) {
    if (!json.is_object()) return {};
    return Me{strictText(json, "name"), strictText(json, "avatar"), strictText(json, "photo")};
}

Json Me::toJson() const { return Json{{"name", name}, {"avatar", avatar}, {"photo", photo}}; }

Me Me::copyWith(const MeChanges& changes) const {
    // An absent change keeps the old text, but an empty one counts as a change: a photo set to ""
    // is cleared.
    return Me{changes.name.value_or(name), changes.avatar.value_or(avatar), changes.photo.value_or(photo)};
}

// Lays the entries over the zooms passed in: a panel without a readable entry keeps its zoom, and
// of two entries for one panel the later wins. "x=1=2" and "x" are both skipped.
Zooms readZooms(const std::vector<std::string>& entries, Zooms zooms) {
    for (const auto& entry : entries) {
        // Exactly two parts: one "=" and no other.
        const auto equals = entry.find('=');
        if (equals == std::string::npos || entry.find('=', equals + 1) != std::string::npos) continue;
        const auto panel = zoomPanelNamed(std::string_view(entry).substr(0, equals));
        const auto number = savedZoomNumber(std::string_view(entry).substr(equals + 1));
        if (!panel || !number) continue;
        zooms[*panel] = clampZoom(*number);
    }
    return zooms;
}

std::vector<std::string> writeZooms(const Zooms& zooms) {
    std::vector<std::string> entries;
    for (const auto& [panel, zoom] : zooms) entries.push_back(std::string(nameOf(panel)) + "=" + zoomText(zoom));
    return entries;
}

double steppedZoom(double zoom, double difference) {
    // Rounds the sum, not the difference, so a zoom off the grid returns to it and binary errors
    // do not pile up over many steps. From 1.02 a step of 0.05 gives 1.07 * 20 = 21.4, rounded to
    // 21, and so 1.05. A sum that cannot be rounded goes to clampZoom as NaN.
    const auto steps = roundHalfAway((zoom + difference) * kZoomSteps);
    return clampZoom(steps ? static_cast<double>(*steps) / kZoomSteps : NAN);
}

const StreamProvider<BoardChange> boardChangesProvider(
    "boardChanges", Lifetime::keepAlive, [](Ref& ref, Sink<BoardChange> sink) {
        auto api = ref.watch(boardApiProvider);
        if (!api) return;
        auto end = api->on("board:changed", [sink](const Json& payload) { sink.add(BoardChange::fromJson(payload)); });
        // The call that ends the subscription is handed over for disposal, so a replaced API does
        // not go on feeding this stream.
        ref.onDispose(end);
    });

const FutureProvider<std::vector<Category>> categoriesProvider(
    "categories", Lifetime::autoDispose,
    family<std::vector<Category>>(
        {"categories"},
        [](BoardApi& api, Ref& ref) { return categoriesHandedOn(api.categories().load(), ref); },
        [] { return defaultCategories(); }));

const FutureProvider<std::vector<Column>> columnsProvider(
    "columns", Lifetime::autoDispose,
    family<std::vector<Column>>(
        {"board", "categories"}, [](BoardApi& api) { return api.board().load().then(columnsOrDefault); },
        [] { return defaultColumns(); }));

// The board lists are read, not watched, so a new value in them does not reload the bots by
// itself; the "roles" and "categories" families do that.
const FutureProvider<std::vector<Bot>> botsProvider(
    "bots", Lifetime::autoDispose,
    family<std::vector<Bot>>(
        {"bots", "roles", "categories"},
        [](BoardApi& api, Ref& ref) { return api.bots().load(ref.read(boardListsProvider)); }, noneYet<Bot>));

// Written out instead of using family, because a change that names one task takes a shorter path
// than a full load.
const FutureProvider<std::vector<Task>> tasksProvider(
    "tasks", Lifetime::autoDispose, [](Ref& ref) -> QFuture<std::vector<Task>> {
        auto api = ref.watch(boardApiProvider);
        if (!api) return QtFuture::makeReadyFuture(noneYet<Task>());
        ref.listen(boardChangesProvider, [ref, api](const AsyncValue<BoardChange>& change) {
            if (change.phase != AsyncValue<BoardChange>::Phase::value) return;
            const std::string& family = change.value->family;
            // Changes of "runs" and "ai" concern the tasks too, but they load the whole list even
            // when they carry an id.
            if (family != "tasks" && family != "runs" && family != "ai") return;
            auto& tasks = ref.scope().container(tasksProvider);
            // A change of one named task is read alone and told to the list in its place; any
            // other, or one while the whole list is loading, loads the list again.
            if (family != "tasks" || change.value->id.empty() || tasks.state().isLoading() || !tasks.state().value)
                return ref.invalidateSelf();
            readOneTask(ref, *api, change.value->id);
        });
        // What the container holds while it loads again: the list as read last time.
        const auto& before = ref.scope().container(tasksProvider).state().value;
        return api->tasks().load(ref.read(boardListsProvider), before ? *before : std::vector<Task>{});
    });



// Has no family of its own: it is read again at a change of "board".
const FutureProvider<Me> meProvider(
    "me", Lifetime::autoDispose,
    family<Me>({"board"}, [](BoardApi& api) { return api.board().me().then(Me::fromJson); }, [] { return Me{}; }));

const FutureProvider<std::vector<Plugin>> pluginsProvider(
    "plugins", Lifetime::autoDispose,
    family<std::vector<Plugin>>({"plugins", "templates", "ai"}, [](BoardApi& api) { return api.plugins().load(); },
                                noneYet<Plugin>));

const FutureProvider<std::vector<TemplateDefinition>> templatesProvider(
    "templates", Lifetime::autoDispose,
    family<std::vector<TemplateDefinition>>({"templates"}, [](BoardApi& api) { return api.templates().load(); },
                                            noneYet<TemplateDefinition>));

const FutureProvider<std::vector<ProviderSettings>> providersProvider(
    "providers", Lifetime::autoDispose,
    family<std::vector<ProviderSettings>>({"providers"}, [](BoardApi& api) { return api.providers().load(); },
                                          noneYet<ProviderSettings>));

const FutureProvider<Json> vaultStatusProvider(
    "vaultStatus", Lifetime::autoDispose,
    family<Json>({"vault", "providers", "plugins", "tasks"},
                 [](BoardApi& api) { return api.vault().status().then(board_readers::object); },
                 [] { return Json::object(); }));

const FutureProvider<std::vector<Json>> connectedMachinesProvider(
    "connectedMachines", Lifetime::autoDispose,
    family<std::vector<Json>>({"machines"}, [](BoardApi& api) { return api.machines().connected(); }, noneYet<Json>));

const FutureProvider<std::vector<Role>> rolesProvider(
    "roles", Lifetime::autoDispose,
    family<std::vector<Role>>(
        {"roles"}, [](BoardApi& api, Ref& ref) { return rolesHandedOn(api.roles().load(), ref); },
        [] { return builtInRoles(); }));

const FutureProvider<std::vector<Skill>> skillsProvider(
    "skills", Lifetime::autoDispose,
    family<std::vector<Skill>>({"skills"}, [](BoardApi& api) { return api.skills().load(); }, noneYet<Skill>));

const StreamProvider<Json> runStatusProvider("runStatus", Lifetime::keepAlive, [](Ref& ref, Sink<Json> sink) {
    auto api = ref.watch(boardApiProvider);
    if (!api) return;
    ref.onDispose(api->on("board:runs", [sink](const Json& payload) {
        if (payload.is_object()) sink.add(payload);
    }));
    // Asked after subscribing, so a push that arrives during the request still reaches the stream.
    // A failed request adds nothing, and the stream then waits for a push.
    answerInto(ref, api->runs().status(), sink);
});

const StreamProvider<std::vector<std::string>> thinkingProvider(
    "thinking", Lifetime::keepAlive, [](Ref& ref, Sink<std::vector<std::string>> sink) {
        auto api = ref.watch(boardApiProvider);
        const std::string category = ref.watch(currentBoardProvider);
        // Watching the current board builds this stream again at a switch; the empty list clears
        // the bots of the board just left before the new answer arrives.
        sink.add({});
        if (!api) return;
        answerInto(ref, api->chat().thinking(), sink);
        ref.onDispose(api->on("board:thinking", [sink, category](const Json& payload) {
            if (!payload.is_object() || textOr(payload, "boardId", "") != category) return;
            sink.add(board_readers::texts(valueAt(payload, "botIds")));
        }));
    });

const StreamProvider<std::vector<Json>> installsProvider(
    "installs", Lifetime::keepAlive, [](Ref& ref, Sink<std::vector<Json>> sink) {
        auto api = ref.watch(boardApiProvider);
        if (!api) return sink.add({});
        ref.onDispose(api->on("board:installs", [sink](const Json& payload) { sink.add(board_readers::objects(payload)); }));
        // Unlike the run status, a failed request gives an empty list here, so readers do not stay
        // at loading.
        answerInto(ref, api->machines().installs(), sink, std::optional<std::vector<Json>>(std::vector<Json>{}));
    });

BoardLists BoardListsNotifier::build(Ref&) { return BoardLists{}; }

void BoardListsNotifier::categoriesLoaded(std::vector<Category> categories) {
    // Changes a copy and sets it as a whole, so the roles already loaded are carried over.
    auto next = state();
    next.categories = categoriesOrDefault(std::move(categories));
    setState(std::move(next));
}

void BoardListsNotifier::rolesLoaded(std::vector<Role> roles) {
    auto next = state();
    next.roles = rolesOrBuiltIn(std::move(roles));
    setState(std::move(next));
}

const NotifierProvider<BoardListsNotifier> boardListsProvider("boardLists");

std::string CurrentBoardNotifier::build(Ref& ref) {
    // Read once, not watched: watching the board lists would build this notifier again at a load
    // of the categories and throw away the choice made.
    const std::string first = ref.read(boardListsProvider).firstCategory().id;
    // Held weakly, because the listener and the delayed step below may come after the notifier has
    // gone.
    QPointer<CurrentBoardNotifier> self = this;
    // The saved category is read as a step of its own: a choice made before it arrives wins.
    QTimer::singleShot(0, this, [self, ref, first] {
        if (!self || !ref.mounted()) return;
        const std::string saved = preferencesOf(ref.scope()).value(kCurrentBoardKey).toString().toStdString();
        // Still being at the first category is taken to mean that no choice was made. If the first
        // is "a" and the user picks "b" before this step, the saved one is ignored. The state is
        // set directly, not through show, so nothing is written back and the bot filter stays.
        if (!saved.empty() && self->state() == first) self->setState(saved);
    });
    ref.listen(categoriesProvider, [self](const AsyncValue<std::vector<Category>>& categories) {
        // "all" is not a category's id, so it would not be found in the list and has to be let
        // through here.
        if (!self || !categories.value || categories.value->empty() || self->state() == "all") return;
        const auto& list = *categories.value;
        const bool known = std::any_of(list.begin(), list.end(),
                                       [&self](const Category& category) { return category.id == self->state(); });
        // A category that is no longer in the list gives way to the first one. Going through show
        // also saves that choice, so the next start does not come back to the missing one.
        if (!known) self->show(list.front().id);
    });
    return first;
}

void CurrentBoardNotifier::show(std::string categoryId) {
    setState(categoryId);
    preferencesOf(scope()).setValue(kCurrentBoardKey, QString::fromStdString(categoryId));
    // A filter picked on one board does not carry over to the next.
    scope().notifier(botFilterProvider).set("all");
}

Zooms ZoomsNotifier::build(Ref& ref) {
    QPointer<ZoomsNotifier> self = this;
    // The build returns 1.0 for the three panels at once, and the preferences are read in a later
    // turn of the event loop. Saved entries are laid over the state of that moment, so panels
    // without one keep what they have.
    QTimer::singleShot(0, this, [self, ref] {
        if (!self || !ref.mounted()) return;
        std::vector<std::string> entries;
        for (const auto& entry : preferencesOf(ref.scope()).value(kZoomsKey).toStringList()) entries.push_back(entry.toStdString());
        self->setState(readZooms(entries, self->state()));
    });
    return Zooms{{ZoomPanel::bots, 1.0}, {ZoomPanel::board, 1.0}, {ZoomPanel::chat, 1.0}};
}

void ZoomsNotifier::set(ZoomPanel panel, double zoom) {
    Zooms zooms = state();
    // Clamped before it is shown and saved, so both hold the same number.
    zooms[panel] = clampZoom(zoom);
    setState(zooms);
    QStringList entries;
    // The zooms share one key, so the whole set is written even when one panel changed; writing
    // that panel alone would lose the others.
    for (const auto& entry : writeZooms(zooms)) entries.push_back(QString::fromStdString(entry));
    preferencesOf(scope()).setValue(kZoomsKey, entries);
}

void ZoomsNotifier::step(ZoomPanel panel, double difference) {
    // A panel without an entry is stepped from 1.0. A negative difference zooms out.
    const auto found = state().find(panel);
    set(panel, steppedZoom(found == state().end() ? 1.0 : found->second, difference));
}

std::optional<double> SidebarWidthNotifier::build(Ref& ref) {
    QPointer<SidebarWidthNotifier> self = this;
    QTimer::singleShot(0, this, [self, ref] {
        if (!self || !ref.mounted()) return;
        const QVariant saved = preferencesOf(ref.scope()).value(kSidebarWidthKey);
        bool number = false;
        // Some settings stores hand numbers back as text, which this converts as well: "280.5"
        // gives 280.5. A missing value or other text leaves the width unset.
        const double width = saved.toDouble(&number);
        if (saved.isValid() && number) self->setState(width);
    });
    return std::nullopt;
}

void SidebarWidthNotifier::set(double width) {
    // Kept and saved as given: no limits are applied here.
    setState(width);
    preferencesOf(scope()).setValue(kSidebarWidthKey, width);
}

const NotifierProvider<CurrentBoardNotifier> currentBoardProvider("currentBoard");
const NotifierProvider<BotFilterNotifier> botFilterProvider("botFilter");
const NotifierProvider<ZoomsNotifier> zoomsProvider("zooms");
const NotifierProvider<SidebarWidthNotifier> sidebarWidthProvider("sidebarWidth");

const Provider<std::vector<Bot>> shownBotsProvider("shownBots", Lifetime::autoDispose, [](Ref& ref) {
    // valueOr looks at the held value, not the phase, so the last loaded bots stay in view during
    // a reload or after a failed one.
    const auto bots = ref.watch(botsProvider).valueOr({});
    const std::string current = ref.watch(currentBoardProvider);
    std::vector<Bot> shown;
    for (const auto& bot : bots)
        if (worksIn(bot.categoryId, current)) shown.push_back(bot);
    return shown;
});

const Provider<std::vector<Task>> shownTasksProvider("shownTasks", Lifetime::autoDispose, [](Ref& ref) {
    const std::string current = ref.watch(currentBoardProvider);
    // A board's tasks may be many thousands, and one of them changes every few seconds: a change
    // of named tasks is followed where this list holds them; any other builds the list again.
    ref.listen(tasksProvider, [ref, current](const AsyncValue<std::vector<Task>>& tasks) {
        if (!ref.mounted()) return;
        // The cast holds because this container is a Provider of exactly this list type. If the
        // type changes, the cast has to change with it, as the compiler will not object.
        auto& shown = *static_cast<FunctionNode<std::vector<Task>>*>(ref.context());
        const Node* source = ref.scope().existing(tasksProvider);
        const auto* keys = source ? source->touched() : nullptr;
        // The list is built again when the change names no tasks, when there is no loaded list, or
        // when followShownTasks cannot place a task.
        if (!keys || !tasks.value || !followShownTasks(shown, *tasks.value, *keys, current)) ref.invalidateSelf();
    });
    // Read where it is held and copied once.
    const auto& held = ref.scope().container(tasksProvider).value().value;
    std::vector<Task> shown;
    // No list has loaded yet, so nothing is shown; the listener above builds this again when one
    // comes.
    if (!held) return shown;
    if (current == "all") return *held;
    // Room for the whole list is an upper bound, so the tasks copied in are not moved again as the
    // vector grows.
    shown.reserve(held->size());
    for (const auto& task : *held)
        if (task.categoryId == current) shown.push_back(task);
    return shown;
});

const Provider<std::vector<Column>> columnsInViewProvider("columnsInView", Lifetime::autoDispose, [](Ref& ref) {
    // The defaults stand in until the first load, so there are columns to show from the start;
    // later the last loaded lists remain through reloads and failures.
    const auto columns = ref.watch(columnsProvider).valueOr(defaultColumns());
    const auto categories = ref.watch(categoriesProvider).valueOr(defaultCategories());
    return columnsFor(columns, ref.watch(currentBoardProvider), categories);
});

}  // namespace velka::app
