#pragma once
// The menu of a task card: open the task, stop its run (only while it runs) and archive it,
// with the reason when archiving is not possible.

#include "components/popup_menu.hpp"

#include <optional>
#include <vector>

namespace velka::app {

enum class TaskAction { open, stop, archive };

// The rows, in order. `reason` is why the board refuses to archive the task; without one a
// running task still cannot be archived until its run stops.
std::vector<MenuRow<TaskAction>> taskMenuRows(bool running, std::optional<QString> reason);

// At `point` in the window of `place`; gives the action chosen, or none.
QFuture<std::optional<TaskAction>> showTaskMenu(QWidget* place, QPoint point, bool running,
                                                std::optional<QString> reason);

}  // namespace velka::app
