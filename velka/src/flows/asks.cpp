/*
 * Passes a board's asks to the attached view, or queues them while there is none, and provides a
 * controller tied to the current board API and category.
 */
#include "flows/asks.hpp"

#include "api/board_api.hpp"
#include "state/board_state.hpp"
#include "state/connection.hpp"

namespace velka::app {

void AsksController::attach(QWidget* context) {
    _context = context;
    if (!_context) return;
    // The queue is moved out first, so a call that reaches `_queued` during the loop cannot
    // invalidate the iteration.
    auto waiting = std::move(_queued);
    _queued.clear();
    for (const auto& ask : waiting) show(_context, ask);
}

void AsksController::take(Json ask) {
    // The QPointer also turns null when its view is destroyed, so asks queue again until the next
    // attach.
    if (!_context) return _queued.push_back(std::move(ask));
    show(_context, ask);
}

void AsksController::show(QWidget* context, const Json& ask) {
    (void)context;
    (void)ask;
}

const Provider<std::shared_ptr<AsksController>> asksProvider(
    "asks", Lifetime::autoDispose, [](Ref& ref) -> std::shared_ptr<AsksController> {
        auto api = ref.watch(boardApiProvider);
        const std::string board = ref.watch(currentBoardProvider);
        if (!api) return nullptr;
        return std::make_shared<AsksController>(std::move(api), board);
    });

}  // namespace velka::app
