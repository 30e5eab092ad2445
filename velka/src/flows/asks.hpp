#pragma once
// The application's side of the board's questions: one controller per board connection and
// category shown. It shows the asks over the view it was last attached to; asks that come
// before any view is attached wait, in order, for the first one. The ask dialogs themselves are
// still to come.

#include "base/json.hpp"
#include "state/providers.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace velka {
class BoardApi;
}

namespace velka::app {

class AsksController {
public:
    AsksController(std::shared_ptr<BoardApi> api, std::string board) : _api(std::move(api)), _board(std::move(board)) {}
    virtual ~AsksController() = default;

    // Keeps the view as the place of the ask dialogs, then shows what waited for it.
    virtual void attach(QWidget* context);
    // One ask of the board: shown at once over the attached view, else kept until one is.
    void take(Json ask);

    QWidget* context() const { return _context; }
    const std::string& board() const { return _board; }
    std::size_t queued() const { return _queued.size(); }

protected:
    // Shows one ask over the view; its dialog is still to come.
    virtual void show(QWidget* context, const Json& ask);

private:
    std::shared_ptr<BoardApi> _api;
    std::string _board;
    QPointer<QWidget> _context;
    std::vector<Json> _queued;
};

// The controller of the current board API and category shown; none without a board API.
extern const Provider<std::shared_ptr<AsksController>> asksProvider;

}  // namespace velka::app
