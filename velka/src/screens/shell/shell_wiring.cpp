/*
 * Ties the scope's state to the widgets of the shell, and the widgets' requests back to flows,
 * notifiers and openers. The facts functions only read the scope and return plain values; the
 * wiring functions watch providers and hand fresh values to the view. Each wiring function gathers
 * its subscriptions and gives them to a child object of the view at the end. A facts function that
 * starts reading another provider needs it added to the matching watches too, or the view will not
 * hear of its changes. The callbacks hold the scope by reference, so it must outlive the views.
 */
#include "screens/shell/shell_wiring.hpp"

#include "api/board_api.hpp"
#include "api/machine_ops.hpp"
#include "api/script_ops.hpp"
#include "base/json.hpp"
#include "components/photo_cache.hpp"
#include "dialogs/sessions_dialog.hpp"
#include "flows/board_flows.hpp"
#include "flows/chat_sending.hpp"
#include "flows/run_status.hpp"
#include "models/list_feeds.hpp"
#include "openers/openers.hpp"
#include "speech/dictation.hpp"
#include "state/board_state.hpp"
#include "state/chat_state.hpp"
#include "state/connection.hpp"

#include <QPointer>
#include <QUrl>

namespace velka::app {

namespace {

// Holds a view's watches: a child of the view, so they end with it.
class Wires final : public QObject {
public:
    Wires(QObject& view, std::vector<Subscription> watches) : QObject(&view), _watches(std::move(watches)) {}

private:
    std::vector<Subscription> _watches;
};

void keepWires(QObject& view, std::vector<Subscription> watches) { new Wires(view, std::move(watches)); }

// The view shows facts drawn from the scope: drawn now, and again whenever one of the watched
// containers changes. The watches go into `watches`.
template <typename View, typename Draw, typename... Watched>
void showFacts(Scope& scope, View& view, Draw draw, std::vector<Subscription>& watches, const Watched&... watched) {
    // The callback tests this pointer, so a change that comes once the view is destroyed is
    // ignored. It ignores the changed value and draws all the facts again, since they are put
    // together from several providers.
    QPointer<View> shown = &view;
    auto again = [&scope, shown, draw](const auto&) {
        if (shown) shown->setFacts(draw(scope));
    };
    (watches.push_back(scope.watch(watched, &view, again)), ...);
    view.setFacts(draw(scope));
}

// The one photo cache of the run, held by the application's scope.
const Provider<std::shared_ptr<PhotoCache>> runPhotosProvider("runPhotos", Lifetime::keepAlive,
                                                               [](Ref&) { return std::make_shared<PhotoCache>(); });

std::vector<TabEntry> tabEntries(Scope& scope) {
    // This entry comes first in either case, so the strip is never empty.
    std::vector<TabEntry> shown{{"all", "All"}};
    const auto categories = scope.read(categoriesProvider);
    // A list that is loaded but empty counts as loaded, and leaves only the first entry.
    if (categories.value) {
        for (const auto& category : *categories.value) shown.push_back({category.id, category.name});
    } else {
        // Stand-ins while the board's categories are not loaded.
        shown.push_back({"work", "Work"});
        shown.push_back({"personal", "Personal"});
    }
    return shown;
}

// The caller passes the fallback because it also fixes the capital: "a task" within a sentence, "A
// task" at the start of one.
std::string numberOf(const std::vector<Task>& tasks, const std::string& id, const char* fallback) {
    for (const auto& task : tasks)
        if (task.id == id) return task.number;
    return fallback;
}

}  // namespace

std::string shownBoardName(Scope& scope, const char* without) {
    const auto address = scope.read(boardAddressProvider).value;
    // Two levels of absence end the same way here: the address is not decided yet, or it is
    // decided that there is no board.
    if (!address || !*address) return without;
    if (!(*address)->boardName.empty()) return (*address)->boardName;
    return (*address)->address;
}

BannerFacts bannerFacts(Scope& scope) {
    BannerFacts facts;
    // A lost link outranks everything else: its banner is returned alone, without the vault or the
    // runs.
    if (const auto lost = scope.read(lostSinceProvider)) {
        facts.offline = OfflineFacts{shownBoardName(scope, "The board"), *lost, scope.read(unsentProvider).size()};
        return facts;
    }
    const auto vault = scope.read(vaultStatusProvider).value;
    // Both must hold, so a board that has no vault yet is not reported as locked.
    facts.vaultLocked = vault && isTrue(*vault, "locked") && isTrue(*vault, "exists");
    const auto runs = scope.read(runsNowProvider);
    // Leaves before the bots and tasks are looked at, which keeps the many calls caused by task
    // changes cheap while nothing runs.
    if (runs.runs.empty() && runs.held.empty()) return facts;
    const auto flows = scope.read(boardFlowsProvider);
    const auto bots = flows->bots();
    // Read where the scope holds them, not copied: a board's tasks may be many thousands, and
    // the banners are told of every change of one of them while a bot runs.
    const auto& held = scope.container(tasksProvider).state().value;
    // An empty list for the reference below to bind to. It is const so that both sides of the
    // conditional are lvalues of the same type; otherwise the result would be a copy of the whole
    // task list.
    const std::vector<Task> none;
    const auto& tasks = held ? *held : none;
    for (std::size_t index = 0; index < runs.runs.size(); ++index) {
        const auto& run = runs.runs[index];
        // Stays when the run's bot is not among the known ones.
        std::string botName = "A bot";
        for (const auto& bot : bots)
            if (bot.id == run.botId) botName = bot.name;
        std::string text = botName + " is working on " + numberOf(tasks, run.taskId, "a task");
        if (runs.runs.size() > 1 && !run.machineId.empty()) text += " on " + run.machineId;
        text += " \u00b7 ";
        text += run.minutes >= 1 ? std::to_string(run.minutes) + " min" : std::string("just started");
        // The number waiting concerns all runs together, so it is added once, to the last line.
        // With two runs and three waiting, only the second line ends in "3 waiting".
        if (index + 1 == runs.runs.size() && !runs.waiting.empty())
            text += " \u00b7 " + std::to_string(runs.waiting.size()) + " waiting";
        facts.runLines.push_back(std::move(text));
    }
    // This name hides the task list called held above; tasks still refers to that list.
    for (const auto& held : runs.held) {
        std::string text = numberOf(tasks, held.taskId, "A task") + " is waiting ";
        // Without a reason the line reads like "14 is waiting for mill, which is offline". With
        // one, the reason follows a dash and the machine is not mentioned.
        text += held.reason.empty() ? "for " + held.machineId + ", which is offline" : "\u2014 " + held.reason;
        facts.heldLines.push_back(std::move(text));
    }
    return facts;
}

// A refusal comes first and stops the spinner. After that only the waiting state has words of its
// own, and every other state reads as connecting.
JoiningFacts joiningFacts(Scope& scope, const std::string& refusal) {
    if (!refusal.empty()) return {"Turned away", refusal, false};
    const std::string name = shownBoardName(scope, "the board");
    if (scope.read(connectionStatusProvider).state == ConnectionState::waiting) {
        const auto id = scope.read(machineIdProvider).value;
        return {"Waiting to be let in",
                "Somebody on " + name + " has to accept this one. It appears in their chat, and this computer is called " +
                    (id ? *id : std::string("this computer")) + ".",
                true};
    }
    return {"Connecting to " + name, "Reaching the computer that holds the tasks.", true};
}

// A message from the connection brings up the overlay even on a board reached before. Without one,
// only a board never reached and still connecting or waiting is covered. So when a board that was
// reached once goes back to connecting with no message, the result is empty and the screen stays
// usable.
std::optional<JoiningFacts> overlayFacts(Scope& scope) {
    const auto status = scope.read(connectionStatusProvider);
    const bool joining = !scope.read(reachedOnceProvider) &&
                         (status.state == ConnectionState::connecting || status.state == ConnectionState::waiting);
    if (status.message.empty() && !joining) return std::nullopt;
    return joiningFacts(scope, status.message);
}

void wireBoard(Scope& scope, Board& board, OpenTask open) {
    QPointer<Board> view = &board;
    std::vector<Subscription> watches;
    watches.push_back(scope.watch(
        shownBotsProvider, &board, [view](const std::vector<Bot>& bots) { view->setBots(bots); }, Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        botFilterProvider, &board, [view](const std::string& filter) { view->setFilter(filter); }, Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        runsNowProvider, &board, [view](const RunsNow& runs) { view->setRuns(runs); }, Fire::nowAndOnChange));
    // Each column made is fed its tasks for as long as it stands.
    QObject::connect(&board, &Board::columnsMade, &board, [&scope, view] {
        for (auto* column : view->columns()) {
            // The feed is kept by the column and not by the board, so it ends when that column is
            // destroyed, even while the board lives on.
            std::vector<Subscription> feed;
            feed.push_back(feedTasksOfColumn(scope, column->model(), column->column().id, standsAbove));
            keepWires(*column, std::move(feed));
        }
    });
    // Has to come after the connection above. Fire::nowAndOnChange hands over the present columns
    // during this call, and columns announced before anyone listened would get no tasks.
    watches.push_back(scope.watch(
        columnsInViewProvider, &board, [view](const std::vector<Column>& columns) { view->setColumns(columns); },
        Fire::nowAndOnChange));
    // An empty result means there is no reason against archiving, which is also the answer while
    // there are no flows.
    board.setArchiveRefusal([&scope](const Task& task) -> std::optional<std::string> {
        const auto flows = scope.read(boardFlowsProvider);
        return flows ? flows->unarchivable(task) : std::nullopt;
    });
    // Not waited for: the card moves, stops or goes when the board announces the change, and a
    // failed request shows nothing.
    QObject::connect(&board, &Board::moveAsked, &board, [&scope](const QString& taskId, const QString& columnId) {
        if (auto flows = scope.read(boardFlowsProvider)) flows->moveTask(taskId.toStdString(), columnId.toStdString());
    });
    QObject::connect(&board, &Board::stopAsked, &board, [&scope](const Task& task) {
        if (auto flows = scope.read(boardFlowsProvider)) flows->stopTask(task);
    });
    QObject::connect(&board, &Board::archiveAsked, &board, [&scope](const Task& task) {
        if (auto flows = scope.read(boardFlowsProvider)) flows->archiveTask(task);
    });
    // The default is used only when the caller gave no way of opening a task. It must be settled
    // before the next statement, which moves the function into the connection.
    if (!open)
        open = [&scope](QWidget* from, const Task& task) {
            if (auto openers = scope.read(openersProvider)) openers->openTask(from, task);
        };
    QObject::connect(&board, &Board::openAsked, &board, std::move(open));
    keepWires(board, std::move(watches));
}

SidebarActions sidebarActions(Scope& scope) {
    SidebarActions actions;
    actions.openTask = [&scope](QWidget* context, const std::string& taskId) {
        // The task as the board holds it now, read where the shown tasks are held; one that
        // went meanwhile opens nothing.
        for (const auto& task : scope.container(shownTasksProvider).value())
            if (task.id == taskId) return scope.read(openersProvider)->openTask(context, task);
        // A finished future lets the caller wait in the same way whether or not something was
        // opened.
        return QtFuture::makeReadyFuture();
    };
    actions.openBot = [&scope](QWidget* context, Bot bot) {
        return scope.read(openersProvider)->openBot(context, std::move(bot));
    };
    return actions;
}

// Differs from shownBoardName in shortening an address: one with a host is cut down to that host,
// without scheme, port or path. An address that does not parse strictly, or has no host, is shown
// whole.
QString boardNameOf(const std::optional<BoardAddress>& board) {
    if (!board) return QStringLiteral("board");
    if (!board->boardName.empty()) return QString::fromStdString(board->boardName);
    const QUrl url(QString::fromStdString(board->address), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return url.host();
    return QString::fromStdString(board->address);
}

const Provider<QString> shownBoardNameProvider("shownBoardName", Lifetime::autoDispose, [](Ref& ref) {
    const auto board = ref.watch(boardAddressProvider);
    // An address not decided yet and a decided lack of a board both come out as "board".
    return boardNameOf(board.value ? *board.value : std::nullopt);
});

// The sidebar comes back already filled, since each watch hands over its present value during the
// call. It still has no work log, which is read only when the sidebar asks for it.
Sidebar* makeSidebar(Scope& scope, SidebarActions actions, const Clock& clock, QWidget* parent) {
    auto* sidebar = new Sidebar(std::move(actions), clock, parent);
    QPointer<Sidebar> view = sidebar;
    std::vector<Subscription> watches;
    // The lists are read where the scope holds them: the sidebar copies only what changed.
    watches.push_back(scope.watch(
        shownBotsProvider, sidebar, [view](const std::vector<Bot>& bots) { view->setBots(bots); },
        Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        shownTasksProvider, sidebar, [view](const std::vector<Task>& tasks) { view->setTasks(tasks); },
        Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        botFilterProvider, sidebar, [view](const std::string& filter) { view->setBotFilter(filter); },
        Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        runsNowProvider, sidebar, [view](const RunsNow& runs) { view->setRunning(runs.runningTasks()); },
        Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        shownBoardNameProvider, sidebar, [view](const QString& name) { view->setBoardName(name); },
        Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        zoomsProvider, sidebar, [view](const Zooms& zooms) { view->setZooms(zooms); }, Fire::nowAndOnChange));
    QObject::connect(sidebar, &Sidebar::botFilterChosen, sidebar,
                     [&scope](const QString& filter) { scope.notifier(botFilterProvider).set(filter.toStdString()); });
    QObject::connect(sidebar, &Sidebar::zoomChosen, sidebar,
                     [&scope](ZoomPanel panel, double factor) { scope.notifier(zoomsProvider).set(panel, factor); });
    // An answer that comes after a newer read began, or after the sidebar went, is dropped;
    // a failed or malformed one changes nothing.
    auto reads = std::make_shared<std::uint64_t>(0);
    QObject::connect(sidebar, &Sidebar::workLogAsked, sidebar, [&scope, view, reads] {
        const auto api = scope.read(boardApiProvider);
        // Without a board nothing is asked and the count stays as it is, so an answer on its way
        // still counts as the newest.
        if (!api || !view) return;
        // Numbers each request. If a second one starts before the first is answered, the shared
        // count is 2 and the first answer, carrying 1, no longer matches and is dropped.
        const auto read = ++*reads;
        api->work().latest().then(view, [view, reads, read](Json answer) {
            if (!view || read != *reads) return;
            // Only an answer that can be read replaces the log on show.
            if (auto log = readWorkLog(answer)) view->setWorkLog(std::move(*log));
        }).onFailed(view, [] {
            // The previous work log stays.
        });
    });
    keepWires(*sidebar, std::move(watches));
    return sidebar;
}

void wireTopBar(Scope& scope, TopBar& bar) {
    QPointer<TopBar> view = &bar;
    std::vector<Subscription> watches;
    // The value passed in is ignored because tabEntries reads the categories again and also
    // decides what to show while they are not loaded. The tabs are set before the current one, so
    // the first setCurrent finds them in place.
    watches.push_back(scope.watch(
        categoriesProvider, &bar, [&scope, view](const auto&) { view->setTabs(tabEntries(scope)); }, Fire::nowAndOnChange));
    watches.push_back(scope.watch(
        currentBoardProvider, &bar, [view](const std::string& current) { view->setCurrent(current); }, Fire::nowAndOnChange));
    QObject::connect(&bar, &TopBar::tabChosen, &bar,
                     [&scope](const QString& id) { scope.notifier(currentBoardProvider).show(id.toStdString()); });
    QObject::connect(&bar, &TopBar::settingsAsked, &bar,
                     [&scope, view] { scope.read(openersProvider)->openSettings(view); });
    keepWires(bar, std::move(watches));
}

void wireBanners(Scope& scope, Banners& banners) {
    QPointer<Banners> view = &banners;
    std::vector<Subscription> watches;
    // bannerFacts gets its bots through the flows and never names botsProvider; it is watched here
    // so that a changed bot name reaches the run lines.
    showFacts(scope, banners, bannerFacts, watches, lostSinceProvider, unsentProvider, vaultStatusProvider,
              runsNowProvider, botsProvider, tasksProvider, boardAddressProvider);
    QObject::connect(&banners, &Banners::retryAsked, &banners, [&scope] { scope.read(boardFlowsProvider)->retryNow(); });
    QObject::connect(&banners, &Banners::unlockAsked, &banners,
                     [&scope, view] { scope.read(openersProvider)->ensureVaultOpen(view); });
    keepWires(banners, std::move(watches));
}

void wireJoining(Scope& scope, JoiningView& joining) {
    std::vector<Subscription> watches;
    showFacts(
        scope, joining, [](Scope& from) { return joiningFacts(from, ""); }, watches, connectionStatusProvider,
        boardAddressProvider, machineIdProvider);
    // Only the address is forgotten here. The view does not close itself; it goes when whoever
    // watches the address puts something else in its place.
    QObject::connect(&joining, &JoiningView::signInAgainAsked, &joining,
                     [&scope] { scope.notifier(boardAddressProvider).forget(); });
    keepWires(joining, std::move(watches));
}

void wireJoiningOverlay(Scope& scope, JoiningOverlay& overlay) {
    std::vector<Subscription> watches;
    // The facts are optional here: an empty result reaches the overlay as well, and that is what
    // hides it.
    showFacts(scope, overlay, overlayFacts, watches, connectionStatusProvider, reachedOnceProvider,
              boardAddressProvider, machineIdProvider);
    QObject::connect(&overlay, &JoiningOverlay::signInAgainAsked, &overlay,
                     [&scope] { scope.notifier(boardAddressProvider).forget(); });
    keepWires(overlay, std::move(watches));
}

MessageListFacts messageListFacts(Scope& scope) {
    MessageListFacts facts;
    facts.shownBots = scope.read(shownBotsProvider);
    // The ids are matched against the bots on show, so an id without such a bot is left out and
    // the others keep the order of the ids.
    const auto thinking = scope.read(thinkingProvider);
    if (thinking.value)
        for (const auto& id : *thinking.value)
            for (const auto& bot : facts.shownBots)
                if (bot.id == id) facts.thinking.push_back(bot);
    facts.openable = scope.read(openableProvider);
    if (const auto me = scope.read(meProvider).value) {
        // An empty name leaves the default of the facts standing, while the avatar and photo are
        // taken over even when empty.
        if (!me->name.empty()) facts.person.name = me->name;
        facts.person.avatar = me->avatar;
        facts.person.photo = me->photo;
    }
    facts.loaded = scope.read(chatProvider).loaded;
    return facts;
}

namespace {

// What the chat's commands open, over the panel's window.
ChatCommandActions chatCommandActions(Scope& scope, ChatPanel* panel) {
    // The actions may run when the panel has been destroyed, so each tests this pointer first.
    // Those that return a future then give a finished one, so that whoever waits is not left
    // hanging.
    QPointer<ChatPanel> view = panel;
    return ChatCommandActions{
        .sessions = [&scope, view]() -> QFuture<std::optional<SessionsPick>> {
            if (!view) return QtFuture::makeReadyFuture(std::optional<SessionsPick>());
            return showSessionsDialog(view, [&scope] { return scope.notifier(chatProvider).listSessions(); })
                .then([](std::optional<SessionsResult> result) -> std::optional<SessionsPick> {
                    // Three outcomes are kept apart: no result when the dialog gave none, a pick
                    // with an id when a session was chosen, and a pick without an id for every
                    // other result.
                    if (!result) return std::nullopt;
                    if (const auto* chosen = std::get_if<SessionsChoose>(&*result)) return SessionsPick{chosen->id};
                    return SessionsPick{};
                });
        },
        .me = [&scope, view] { return view ? scope.read(openersProvider)->openMe(view) : QtFuture::makeReadyFuture(); },
        .settings = [&scope, view](std::optional<UpdateKind> kind) {
            return view ? scope.read(openersProvider)->openSettings(view, kind) : QtFuture::makeReadyFuture();
        },
        .refocus = [view] {
            if (view) view->field().setFocus(Qt::OtherFocusReason);
        }};
}

}  // namespace

ChatPanel* makeChatPanel(Scope& scope, OpenAction open, SettingsAction settings, QWidget* parent) {
    auto door = [&scope](const AtTheDoor& machine, bool allow) {
        scope.notifier(chatProvider).answerDoor(machine, allow ? DoorAnswer::allow : DoorAnswer::turnAway);
    };
    // The pictures' source is the board reached now; the wiring changes it with the board.
    PhotoSupply photos{scope.read(runPhotosProvider).get(), {}};
    // The pictures have a cache but no source at this point. wireChatPanel, called at the end,
    // supplies one.
    auto* panel = new ChatPanel(std::move(open), std::move(settings), door, photos, parent);
    // Set after the panel is made, because the commands need the panel they open over. They are
    // built once and kept in the last function, not made again for each line sent.
    panel->setSending(ChatSending{
        [&scope] { return scope.read(typedHistoryProvider); },
        [&scope](std::string line) { scope.notifier(typedHistoryProvider).add(std::move(line)); },
        [&scope, commands = chatCommands(scope, chatCommandActions(scope, panel))](std::string line) {
            sendChatLine(scope, std::move(line), commands);
        }});
    panel->setDictation(scope.read(dictationProvider));
    wireChatPanel(scope, *panel);
    return panel;
}

void wireChatPanel(Scope& scope, ChatPanel& panel) {
    QPointer<ChatPanel> view = &panel;
    std::vector<Subscription> watches;
    watches.push_back(feedMessages(scope, panel.messages()));
    // The chat and the replying bots also feed these facts but are missing from this list on
    // purpose: they have watches of their own below, which refresh the facts and then decide
    // whether to follow the newest entry.
    showFacts(scope, panel, messageListFacts, watches, shownBotsProvider, openableProvider, meProvider);
    auto supply = [&scope, view](const std::shared_ptr<BoardApi>& api) {
        if (!view) return;
        PhotoSource source;
        // Without a board a picture is unavailable and nothing is recorded against it.
        if (api) source = [weak = std::weak_ptr<BoardApi>(api)](const std::string& address) {
            // The source holds the board's interface weakly, so a picture list does not keep alive
            // a board that was left. When it is gone the answer is an empty string.
            if (const auto board = weak.lock()) return board->photos().get(address);
            return QtFuture::makeReadyFuture(std::string());
        };
        view->list().setPhotos(PhotoSupply{scope.read(runPhotosProvider).get(), std::move(source)});
    };
    watches.push_back(scope.watch(boardApiProvider, &panel, supply));
    // The source for the board already reached is set by hand, without waiting for a change.
    supply(scope.read(boardApiProvider));

    // The newest entry is followed when the number of messages or the loaded flag changes, or
    // the number of replying bots.
    const auto chat = scope.read(chatProvider);
    // Starts from the state the panel opens with, so the first change is compared with what is
    // already on show.
    auto seen = std::make_shared<std::pair<std::size_t, bool>>(chat.messages.size(), chat.loaded);
    watches.push_back(scope.watch(chatProvider, &panel, [&scope, view, seen](const ChatState& now) {
        if (!view) return;
        view->setFacts(messageListFacts(scope));
        // The facts above are refreshed on every change, but following needs a new count or flag.
        // A chat of 10 messages in which one text changes stays at 10 and stops here; an eleventh
        // message goes on.
        if (seen->first == now.messages.size() && seen->second == now.loaded) return;
        *seen = {now.messages.size(), now.loaded};
        view->list().follow(!now.messages.empty());
    }));
    const auto thinking = scope.read(thinkingProvider).value;
    // An empty value means the replying bots are not known yet, which differs from a known count
    // of 0.
    auto replying = std::make_shared<std::optional<std::size_t>>(
        thinking ? std::optional<std::size_t>(thinking->size()) : std::nullopt);
    watches.push_back(scope.watch(thinkingProvider, &panel, [&scope, view, replying](const auto& now) {
        if (!view) return;
        view->setFacts(messageListFacts(scope));
        const auto count = now.value ? std::optional<std::size_t>(now.value->size()) : std::nullopt;
        // Only the number is compared: if one replying bot gives way to another, the count stays 1
        // and the list is not moved, though the facts above already name the new bot.
        if (count == *replying) return;
        *replying = count;
        view->list().follow(false);
    }));
    // The chief of staff greets again when the first machine joins the board.
    const auto machines = scope.read(connectedMachinesProvider).value;
    // Taken from the present state, so opening the panel on a board that already has machines
    // brings no new greeting.
    auto hadMachines = std::make_shared<bool>(machines && !machines->empty());
    watches.push_back(scope.watch(connectedMachinesProvider, &panel, [&scope, hadMachines](const auto& now) {
        const bool has = now.value && !now.value->empty();
        // Acts only on the step from none to some. Going from one machine to two does nothing,
        // while losing the last and gaining one again greets once more.
        if (has && !*hadMachines) scope.notifier(chatProvider).greetAgain();
        *hadMachines = has;
    }));
    // A chat that loaded before the panel was made is shown from its end.
    if (!chat.messages.empty()) panel.list().follow(true);
    keepWires(panel, std::move(watches));
}

}  // namespace velka::app
