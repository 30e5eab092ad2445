/*
 * Asks whether a named thing may be deleted and gives the answer as a future bool. Each button
 * closes the dialog with its own answer, and an end without an answer is turned into false, so
 * callers have a single value to test.
 */
#include "dialogs/confirm_dialog.hpp"

#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "theme/theme_colors.hpp"

#include <QPointer>

namespace velka::app {

QFuture<bool> showConfirmDialog(QWidget* context, std::optional<QString> extra, const QString& what) {
    const QString undone = QStringLiteral("This cannot be undone.");
    // An empty `extra` counts as none, or the subtitle would begin with a space.
    const QString subtitle = extra && !extra->isEmpty() ? *extra + QStringLiteral(" ") + undone : undone;
    QPointer<QPushButton> no;
    auto shown = showFramedDialog<bool>(context, [&](DialogHandle<bool> handle) -> QWidget* {
        const ThemeColors& colors = themeColors();
        no = outlinedButton(QStringLiteral("No"), [handle] { handle.close(false); }, nullptr, colors);
        no->setObjectName(QStringLiteral("confirmNo"));
        // Enter on the focused "No" answers no.
        no->setAutoDefault(true);
        auto* yes = filledButton(QStringLiteral("Yes"), [handle] { handle.close(true); }, nullptr, colors.danger, colors);
        yes->setObjectName(QStringLiteral("confirmYes"));
        yes->setAutoDefault(true);
        return new DialogFrame({.title = QStringLiteral("Are you sure you want to delete ") + what + QStringLiteral("?"),
                                .subtitle = subtitle,
                                .actions = {no, yes},
                                .width = 450,
                                .showClose = false},
                               handle.context());
    });
    // Focus waits until the dialog is shown; the guarded pointer is null if the button was never
    // made or is already gone.
    if (no) no->setFocus(Qt::OtherFocusReason);
    // The barrier and Escape leave no answer, which reads as "No".
    return shown.then([](std::optional<bool> answer) { return answer.value_or(false); });
}

}  // namespace velka::app
