/*
 * Turns a task's running state and an optional refusal into menu rows, and passes them to the
 * shared popup, whose future is returned unchanged.
 */
#include "components/task_menu.hpp"

namespace velka::app {

std::vector<MenuRow<TaskAction>> taskMenuRows(bool running, std::optional<QString> reason) {
    std::vector<MenuRow<TaskAction>> rows;
    rows.push_back({TaskAction::open, QStringLiteral("\u2630"), QStringLiteral("Open task"), std::nullopt});
    if (running) rows.push_back({TaskAction::stop, QStringLiteral("\u25a0"), QStringLiteral("Stop run"), std::nullopt});
    // A reason from the caller is kept even while the task runs; this text only fills an empty
    // one, and must do so before the archive row copies it.
    if (!reason && running) reason = QStringLiteral("Stop the run before archiving it");
    rows.push_back({TaskAction::archive, QStringLiteral("\u232b"), QStringLiteral("Archive"), reason});
    return rows;
}

QFuture<std::optional<TaskAction>> showTaskMenu(QWidget* place, QPoint point, bool running,
                                                std::optional<QString> reason) {
    return showMenuAt(place, point, taskMenuRows(running, std::move(reason)));
}

}  // namespace velka::app
