#pragma once
// The frame of every dialog and its opening. `showFramedDialog` lays the builder's view over
// the window on its dialog layer and gives a future of the value the dialog closes itself
// with, or of nothing when it is dismissed (the barrier, Escape, the close button without its
// own action, a "Close" action). `DialogFrame` is the dark card with a heading, an optional
// subtitle, a body, an error line and the row of action buttons.

#include "dialogs/dialog_layer.hpp"
#include "theme/theme.hpp"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QToolButton;

namespace velka::app {

// What a dialog holds of its own opening: its context (the route, a parent for its views), and
// the ways it ends.
template <typename T>
class DialogHandle {
public:
    struct Outcome {
        QPromise<std::optional<T>> promise;
        bool settled = false;
        // The value the dialog closed with, given when its route has ended.
        std::optional<T> chosen;

        void settle(std::optional<T> value) {
            if (settled) return;
            settled = true;
            promise.addResult(std::move(value));
            promise.finish();
        }
        void settleChosen() { settle(std::move(chosen)); }
    };

    DialogHandle(DialogRoute* route, std::shared_ptr<Outcome> outcome) : _route(route), _outcome(std::move(outcome)) {}

    // The dialog's own context: views made for the dialog take it as their parent.
    QWidget* context() const { return _route; }
    // Closes the dialog with its value.
    // Whoever waits hears it once the card has left the window: a dialog opened next blurs
    // the window behind, never this card.
    void close(T value) const {
        if (_outcome->settled || _outcome->chosen) return;
        _outcome->chosen = std::move(value);
        if (_route) _route->end();
        _outcome->settleChosen();
    }
    // Closes the dialog with no result.
    void dismiss() const {
        if (_outcome->settled || _outcome->chosen) return;
        if (_route) _route->end();
        _outcome->settle(std::nullopt);
    }
    bool open() const { return _route && !_outcome->settled && !_outcome->chosen; }

private:
    QPointer<DialogRoute> _route;
    std::shared_ptr<Outcome> _outcome;
};

// Opens the dialog `builder` makes over the window of `context`. No event loop is nested: the
// future settles when the dialog closes, with nothing when it was dismissed or its window went
// away.
template <typename T>
QFuture<std::optional<T>> showFramedDialog(QWidget* context, std::function<QWidget*(DialogHandle<T>)> builder) {
    using Outcome = typename DialogHandle<T>::Outcome;
    auto outcome = std::make_shared<Outcome>();
    outcome->promise.start();
    QFuture<std::optional<T>> future = outcome->promise.future();
    DialogLayer::of(context).open(
        [&builder, &outcome](DialogRoute& route) { return builder(DialogHandle<T>(&route, outcome)); },
        [outcome] { outcome->settleChosen(); });
    return future;
}

// As `showFramedDialog`, for a dialog that is typed into: the builder names the field the caret
// starts in, and it gets the focus once the dialog stands on its layer.
template <typename T>
QFuture<std::optional<T>> showFramedDialogTyping(
    QWidget* context, std::function<QWidget*(DialogHandle<T>, QPointer<QWidget>& first)> builder) {
    QPointer<QWidget> first;
    QFuture<std::optional<T>> shown = showFramedDialog<T>(
        context, [&builder, &first](DialogHandle<T> handle) { return builder(std::move(handle), first); });
    if (first) first->setFocus(Qt::OtherFocusReason);
    return shown;
}

// The inputs of a dialog's frame.
struct DialogFrameSpec {
    QString title;
    // One line (it may wrap) under the heading; none when empty.
    QString subtitle;
    // The dialog's content, or none.
    QWidget* body = nullptr;
    // The action buttons, left to right; may be empty.
    std::vector<QWidget*> actions;
    // The most width the card takes.
    int width = 450;
    // What the close button does; without it the button dismisses the dialog.
    std::function<void()> onClose;
    bool showClose = true;
    // Whether the body scrolls inside the card.
    bool scrollable = false;
    // The error line above the actions; none when empty.
    QString error;
    ThemeColors colors;
};

class DialogFrame final : public QWidget {
    Q_OBJECT

public:
    explicit DialogFrame(DialogFrameSpec spec, QWidget* parent = nullptr);

    // What the dialog's state changes after the frame is built.
    void setError(const QString& error);
    void setSubtitle(const QString& subtitle);

    QLabel* titleLabel() const { return _title; }
    QLabel* subtitleLabel() const { return _subtitle; }
    QLabel* errorLabel() const { return _error; }
    // None when the frame has no close button.
    QToolButton* closeButton() const { return _close; }
    // None when there are no actions.
    QWidget* buttonRow() const { return _buttons; }

    // The frame's fixed measures.
    static constexpr int kPadding = 27;
    static constexpr int kSubtitleGap = 6;
    static constexpr int kBodyGap = 24;
    static constexpr int kErrorGap = 14;
    static constexpr int kActionsGap = 26;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pressClose();

    DialogFrameSpec _spec;
    QLabel* _title = nullptr;
    QWidget* _subtitleGap = nullptr;
    QLabel* _subtitle = nullptr;
    QWidget* _errorGap = nullptr;
    QLabel* _error = nullptr;
    QToolButton* _close = nullptr;
    QWidget* _buttons = nullptr;
};

// The action buttons in the given order, right-aligned, 9 apart.
QWidget* dialogButtonRow(const std::vector<QWidget*>& actions, QWidget* parent = nullptr);

inline constexpr int kDialogButtonGap = 9;

// A scroll view that asks for its list's whole height, so it scrolls only when the list is
// taller than the room it is given.
QScrollArea* fittingScroll(QWidget* parent);

}  // namespace velka::app
