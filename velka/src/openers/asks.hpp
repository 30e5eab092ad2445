#pragma once
// The application's side of the board's questions: one controller per board connection and
// category shown. It hears the board's asks meant for that category, shows each as a dialog
// over the view it was last attached to, and sends back what the dialog returns. Asks that come
// before any view is attached wait, in order, for the first one. Every window shows the same
// ask and the first answer counts: an ask answered elsewhere closes its own dialog here, and
// nothing is sent for it.

#include "base/json.hpp"
#include "dialogs/details_dialog.hpp"
#include "state/providers.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velka {
class BoardApi;
}

namespace velka::app {

class DialogRoute;
class Scope;

// One ask of the board as its event carries it, read leniently.
class BoardAsk {
public:
    BoardAsk() = default;
    explicit BoardAsk(Json data) : _data(data.is_object() ? std::move(data) : Json::object()) {}

    static BoardAsk fromJson(const Json& json) { return BoardAsk(json); }
    const Json& toJson() const { return _data; }

    // "id", "boardId" and "kind" when they are texts, else empty.
    std::string id() const { return textOr(_data, "id"); }
    std::string boardId() const { return textOr(_data, "boardId"); }
    std::string kind() const { return textOr(_data, "kind"); }
    // The value's text form, whatever its type; empty when missing.
    std::string text(std::string_view key) const;
    // Every entry of a map value with its value as text; empty when it is not a map.
    std::map<std::string, std::string> strings(std::string_view key) const;
    // The items of a list value that are maps, in order.
    std::vector<Json> list(std::string_view key) const;

private:
    Json _data = Json::object();
};

// The answer to a details ask: "shown" (the bot's thanks, secrets as bullets), "given" (what
// the bot hears, told when secrets were kept from it) and "secrets" (the values the board
// removes from its stored messages).
Json detailsAnswer(const std::vector<DetailAnswer>& answers);

class AsksController : public std::enable_shared_from_this<AsksController> {
public:
    // Listens on the API's asks for `board` (none without an API); `scope` gives the openers.
    AsksController(Scope* scope, std::shared_ptr<BoardApi> api, std::string board);
    AsksController(const AsksController&) = delete;
    AsksController& operator=(const AsksController&) = delete;
    virtual ~AsksController();

    // Asks the board for the asks still waiting and takes each, in order. Needs the controller
    // held by a shared pointer.
    void askPending();
    // Ends both subscriptions; dialogs open now stay open and still send their answers.
    void dispose();

    // Keeps the view as the place of the ask dialogs, then shows what waited for it.
    virtual void attach(QWidget* context);
    // One ask of the board: shown at once over the attached view, else kept until one is.
    void take(Json ask);
    // The board says the ask was answered (here or elsewhere) or is no longer awaited.
    void taken(const std::string& id);

    QWidget* context() const { return _context; }
    const std::string& board() const { return _board; }
    std::size_t queued() const { return _queued.size(); }
    // The ids of the asks whose dialogs are open here, in the order they opened.
    std::vector<std::string> showing() const;

protected:
    // Shows one ask over the view and answers it when its dialog closes.
    virtual void show(QWidget* context, const Json& ask);

private:
    struct Shown {
        std::string id;
        // The dialog's own route, as the dialog layer gave it: closed when answered elsewhere.
        QPointer<DialogRoute> route;
    };

    // Opens a dialog through `open` and answers with `answerOf` of what it closes with.
    template <typename Result>
    void showDialog(QWidget* context, const std::string& id, const std::function<QFuture<Result>()>& open,
                    std::function<Json(const QFuture<Result>&)> answerOf);
    void closed(const std::string& id);
    void answer(const std::string& id, Json value);

    QPointer<Scope> _scope;
    std::shared_ptr<BoardApi> _api;
    std::string _board;
    QPointer<QWidget> _context;
    std::vector<Json> _queued;
    std::vector<Shown> _showing;
    std::set<std::string> _answeredElsewhere;
    std::function<void()> _stopAsk;
    std::function<void()> _stopAsked;
    // Lives as long as the controller: an answer of "asks:pending" after it is gone is dropped.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The controller of the current board API and category shown; none without a board API. A new
// one, asking the board again for the waiting asks, whenever either changes.
extern const Provider<std::shared_ptr<AsksController>> asksProvider;

}  // namespace velka::app
