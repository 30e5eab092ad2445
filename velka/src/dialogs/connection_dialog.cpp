/*
 * Shows which board this computer is signed in to and whether it works as a bot client, and lets
 * the person start that work, stop it or sign out. Each action marks the dialog busy, hands its
 * operation to one shared runner and gets the outcome back on the dialog's thread. One redraw
 * derives every text, visibility and enabled state from the operations and three members, so
 * changes are made to the state first and drawn afterwards. Starting and signing out close the
 * dialog when they succeed; stopping leaves it open.
 */
#include "dialogs/connection_dialog.hpp"

#include "base/failure.hpp"
#include "components/layouts.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "dialogs/dialog_text.hpp"
#include "fields/fields.hpp"
#include "host/bot_client.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>
#include <exception>

namespace velka::app {

namespace {

// Only these two kinds are taken off: the dialog shows every other failure as it came.
constexpr std::array<std::string_view, 2> kDroppedKinds = {"Exception: ", "Bad state: "};

QString qText(const std::string& text) { return QString::fromStdString(text); }

// A text button standing at the left of its row.
QWidget* atTheLeft(QPushButton* button, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(button);
    line->addStretch(1);
    return row;
}

// A quieter filled button than the primary one, for the form's own action.
QPushButton* tonalButton(const QString& text, std::function<void()> onPressed, QWidget* parent,
                         const ThemeColors& colors) {
    const auto& own = colors.connectionDialog;
    auto* button = new QPushButton(text, parent);
    button->setProperty("kind", "tonal");
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; font-weight: 600; border: 1px solid %1; }"
                                         " QPushButton:hover { background: %3; border-color: %3; }"
                                         " QPushButton:disabled { background: %4; border-color: %4; color: %5; }")
                              .arg(sheetColor(own.tonalFill), sheetColor(own.tonalText), sheetColor(own.tonalFillHovered),
                                   sheetColor(colors.outline), sheetColor(colors.muted)));
    // The button is also the connection's context, so the callback goes away with it.
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] { onPressed(); });
    return button;
}

// Which operation keeps the dialog busy.
enum class Busy { none, signingIn, stopping, signingOut };

// The dialog's own state: the sign-in flag, the busy operation and the error line; the name and
// password live in their fields only. Everything else is read again at every redraw.
class ConnectionDialog final : public QObject {
public:
    // `_base` reads the member, not the parameter, which has been moved from by then. This needs
    // `_operations` to stay declared before `_base`.
    ConnectionDialog(DialogHandle<BoardAddress> handle, ConnectionOperations operations)
        : _handle(std::move(handle)), _operations(std::move(operations)), _base(_operations.cloudBase) {}

    // Makes the widgets with empty texts and leaves filling them to the redraw at the end. The
    // frame must exist before that call, since a redraw without one does nothing.
    DialogFrame* build() {
        auto* body = new QWidget;
        auto* column = columnIn(body);

        _now = wrappedLine(QString(), _colors.muted, 12, body);
        _now->setObjectName(QStringLiteral("now"));
        column->addWidget(labelled({.label = QStringLiteral("Now"), .child = _now}, body, _colors));
        column->addSpacing(18);
        auto* divider = new QFrame(body);
        divider->setObjectName(QStringLiteral("divider"));
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }")
                                   .arg(sheetColor(_colors.connectionDialog.divider)));
        column->addWidget(divider);
        column->addSpacing(12);

        _computer = wrappedLine(QString(), _colors.muted, 12, body);
        _computer->setObjectName(QStringLiteral("thisComputer"));
        column->addWidget(labelled({.label = QStringLiteral("This computer"), .child = _computer}, body, _colors));
        column->addSpacing(8);

        _stop = linkButton(QStringLiteral("Stop working as a bot client"), [this] { _stopWorking(); }, false, body,
                           _colors);
        _stop->setObjectName(QStringLiteral("stopWorking"));
        // The whole row is kept, because the redraw hides the row and not just the button in it.
        _stopRow = atTheLeft(_stop, body);
        column->addWidget(_stopRow);
        _work = linkButton(QStringLiteral("Work as a bot client"), [this] { showForm(); }, false, body, _colors);
        _work->setObjectName(QStringLiteral("workAsBotClient"));
        _workRow = atTheLeft(_work, body);
        column->addWidget(_workRow);
        _form = buildForm(body);
        column->addWidget(_form);
        // Height the scroll view gives beyond what the body needs stays below it, never between
        // a label and its text.
        column->addStretch(1);

        _signOutButton = outlinedButton(QStringLiteral("Sign out"), [this] { _signOut(); }, nullptr, _colors);
        _close = filledButton(QStringLiteral("Close"), [this] { _handle.dismiss(); }, nullptr, std::nullopt, _colors);
        _frame = new DialogFrame({.title = QStringLiteral("Account"),
                                  .subtitle = subtitle(),
                                  .body = body,
                                  .actions = {_signOutButton, _close},
                                  .width = 480,
                                  .scrollable = true,
                                  .colors = _colors},
                                 _handle.context());
        // Until here nothing owns this object. As a child of the frame it is deleted with it, so
        // its widget pointers need no cleaning up of their own.
        setParent(_frame);

        // The dialog follows the board address and the link's refusal while it is open.
        if (_operations.follow) _watches = _operations.follow(this, [this] { redraw(); });
        redraw();
        return _frame;
    }

private:
    QWidget* buildForm(QWidget* parent) {
        auto* form = new QWidget(parent);
        form->setObjectName(QStringLiteral("signInForm"));
        auto* column = columnIn(form);
        _username = dialogLine(QString(), false, form);
        _username->setObjectName(QStringLiteral("username"));
        _username->setAccessibleName(QStringLiteral("Username"));
        // A user name is never corrected or suggested.
        _username->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        connect(_username, &QLineEdit::textChanged, this, [this] { clearError(); });
        column->addWidget(labelled({.label = QStringLiteral("Username"), .child = _username}, form, _colors));
        column->addSpacing(12);
        _password = dialogLine(QString(), true, form);
        _password->setObjectName(QStringLiteral("password"));
        _password->setAccessibleName(QStringLiteral("Password"));
        // Enter in the field does not pass through the sign-in button, so that button being
        // disabled does not stop it; the busy state has to be asked here.
        connect(_password, &QLineEdit::returnPressed, this, [this] {
            if (_busy == Busy::none) _startWorking();
        });
        column->addWidget(labelled({.label = QStringLiteral("Password"), .child = _password}, form, _colors));
        column->addSpacing(12);
        _signIn = tonalButton(QStringLiteral("Sign in and start working"), [this] { _startWorking(); }, form, _colors);
        _signIn->setObjectName(QStringLiteral("signIn"));
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        row->addWidget(_signIn);
        column->addLayout(row);
        return form;
    }

    // A missing operation and an operation without an answer both read as not signed in.
    std::optional<BoardAddress> address() const { return _operations.address ? _operations.address() : std::nullopt; }

    // With no address, or an empty one, the name comes from the cloud base, so the subtitle names
    // a board before anyone has signed in.
    QString host() const {
        const auto board = address();
        return qText(boardHostName(board && !board->address.empty() ? board->address : _base));
    }

    QString subtitle() const { return QStringLiteral("Your board lives on ") + host() + QStringLiteral("."); }

    // A saved choice that makes this computer a bot client, or a cloud-worker choice while the
    // worker runs.
    bool worksAsBotClient() const {
        std::optional<BoardChoice> saved;
        try {
            saved = _operations.savedChoice ? _operations.savedChoice() : std::nullopt;
        } catch (const std::exception&) {
            // A choice that cannot be read makes no bot client.
            return false;
        }
        if (!saved) return false;
        // Whether the worker runs matters only for a cloud-worker choice: saved but not running
        // gives false, while a bot-client choice gives true either way.
        const bool running = _operations.workerRunning && _operations.workerRunning();
        return saved->botClient() || (running && saved->cloudWorker());
    }

    // Can be called at any time and any number of times: it sets each state outright and builds on
    // nothing an earlier call left.
    void redraw() {
        if (!_frame) return;
        const bool busy = _busy != Busy::none;
        const auto board = address();
        const QString where = host();
        _frame->setSubtitle(subtitle());
        if (!board) {
            _now->setText(QStringLiteral("Not signed in."));
        } else {
            // A refusal does not count as being signed out: the host stays named and the reason
            // follows the dash.
            const std::string refusal = _operations.refusal ? _operations.refusal() : std::string();
            _now->setText(QStringLiteral("Signed in to ") + where +
                          (refusal.empty() ? QString() : QStringLiteral(" — ") + qText(refusal)));
        }
        const bool botClient = worksAsBotClient();
        _computer->setText(botClient ? QStringLiteral("A bot client: it runs the bots' work for ") + where +
                                           QStringLiteral(", with the window closed too, and starts when you log in.")
                                     : QStringLiteral("Not working for the board. As a bot client it would run the "
                                                      "bots' work: Claude Code, Codex, Ollama, Chrome."));
        // Exactly one of the three rows shows. A bot client gets the stop row even if the form was
        // asked for; otherwise the flag `_signingIn` picks the form when true and the link that
        // opens it when false.
        _stopRow->setVisible(botClient);
        _stop->setEnabled(!busy);
        _workRow->setVisible(!botClient && !_signingIn);
        _work->setEnabled(!busy);
        _form->setVisible(!botClient && _signingIn);
        _signIn->setEnabled(!busy);
        _signIn->setText(_busy == Busy::signingIn ? QStringLiteral("Signing in…")
                                                  : QStringLiteral("Sign in and start working"));
        // The accessible name was set explicitly when the button was made, so it no longer follows
        // the text and has to be changed along with it.
        _signIn->setAccessibleName(_signIn->text());
        // Asks whether there is an address at all, so one with an empty host text still offers
        // signing out.
        _signOutButton->setVisible(board.has_value());
        _signOutButton->setEnabled(!busy);
        _close->setEnabled(!busy);
        _frame->setError(_error);
    }

    // Nothing sets the flag back, so the form stays open after a failed sign-in, with what was
    // typed still in it.
    void showForm() {
        if (_busy != Busy::none) return;
        _signingIn = true;
        redraw();
        // Comes after the redraw, which makes the form visible; a hidden field cannot hold the
        // keyboard focus.
        _username->setFocus(Qt::OtherFocusReason);
    }

    void clearError() {
        // Runs at every change of the username, so without an error it leaves before the redraw.
        if (_error.isEmpty()) return;
        _error.clear();
        redraw();
    }

    // Its redraw also brings out an error line changed just before, which is why callers set or
    // clear the error first.
    void setBusy(Busy busy) {
        _busy = busy;
        redraw();
    }

    // Only stores the sentence; it appears with the redraw of the `setBusy` that follows.
    void failed(std::exception_ptr failure) {
        _error = connectionFailureSentence(failureText(failure));
    }

    // Runs one of the board address's operations and hands its outcome to `done` while the
    // dialog is open; a failure to even begin counts as its failure. An operation with nothing to
    // ask it of leaves the dialog as it was.
    template <typename Operation, typename Done>
    void run(Operation operation, Done done) {
        QFuture<void> running;
        try {
            auto begun = operation();
            // Nothing was begun, so `done` is never called and the busy state the caller set has
            // to be taken back here.
            if (!begun) return setBusy(Busy::none);
            running = std::move(*begun);
        } catch (...) {
            // Here `done` runs before `run` returns, so callers must have set the busy state
            // before calling it, not after.
            done(std::current_exception());
            return;
        }
        QPointer<ConnectionDialog> self(this);
        // With this object as context the continuation runs on its thread, where `done` may touch
        // widgets. Taking the future itself, not just its completion, lets it run after a failure
        // too.
        running.then(this, [self, done](QFuture<void> finished) {
            if (!self) return;
            std::exception_ptr failure;
            try {
                // The future has already finished, so this does not block; it is called because it
                // throws the failure the future carries.
                finished.waitForFinished();
            } catch (...) {
                failure = std::current_exception();
            }
            done(failure);
        });
    }

    void _startWorking() {
        if (_busy != Busy::none) return;
        // Cleared before the busy redraw, so an earlier refusal does not stand beside "Signing
        // in…".
        _error.clear();
        setBusy(Busy::signingIn);
        // The password lives only in its field and in this one call.
        const std::string username = _username->text().toStdString();
        const std::string password = _password->text().toStdString();
        run([this, username, password] {
                return _operations.becomeBotClient ? _operations.becomeBotClient(_base, username, password)
                                                   : std::nullopt;
            },
            [this](std::exception_ptr failure) {
                // The dialog may have been closed by other means while the operation ran; its
                // handle is then left alone.
                if (!_handle.open()) return;
                if (!failure) {
                    // The address is read afresh, since signing in may have changed it. Without
                    // one the dialog still closes, but its opener gets nothing.
                    if (auto board = address()) return _handle.close(*board);
                    return _handle.dismiss();
                }
                failed(failure);
                setBusy(Busy::none);
            });
    }

    void _stopWorking() {
        if (_busy != Busy::none) return;
        setBusy(Busy::stopping);
        run([this] { return _operations.stopWorking ? _operations.stopWorking() : std::nullopt; },
            [this](std::exception_ptr failure) {
                // Success and failure both end in the same redraw, which on success swaps the stop
                // row for the link or the form.
                if (!_handle.open()) return;
                if (failure) failed(failure);
                // What the dialog shows now comes from the saved choice, not from the dialog.
                setBusy(Busy::none);
            });
    }

    void _signOut() {
        if (_busy != Busy::none) return;
        _error.clear();
        setBusy(Busy::signingOut);
        run([this] { return _operations.signOut ? _operations.signOut() : std::nullopt; },
            [this](std::exception_ptr failure) {
                if (!_handle.open()) return;
                // Dismissed without a result: there is no address left to hand to the opener.
                if (!failure) return _handle.dismiss();
                failed(failure);
                setBusy(Busy::none);
            });
    }

    DialogHandle<BoardAddress> _handle;
    ConnectionOperations _operations;
    // The address a sign-in goes to, also used for the host name while there is no other.
    std::string _base;
    ThemeColors _colors;
    // True once the person has asked for the form; it says nothing of a sign-in being under way,
    // which is `Busy::signingIn`.
    bool _signingIn = false;
    Busy _busy = Busy::none;
    QString _error;
    // Held as a member so that the subscriptions last as long as this object, whose redraw they
    // call.
    std::vector<Subscription> _watches;

    DialogFrame* _frame = nullptr;
    QLabel* _now = nullptr;
    QLabel* _computer = nullptr;
    QWidget* _stopRow = nullptr;
    QPushButton* _stop = nullptr;
    QWidget* _workRow = nullptr;
    QPushButton* _work = nullptr;
    QWidget* _form = nullptr;
    QLineEdit* _username = nullptr;
    QLineEdit* _password = nullptr;
    QPushButton* _signIn = nullptr;
    QPushButton* _signOutButton = nullptr;
    QPushButton* _close = nullptr;
};

}  // namespace

QString connectionFailureSentence(std::string_view failure) { return qText(withoutKind(failure, kDroppedKinds)); }

QFuture<std::optional<BoardAddress>> showConnectionDialog(QWidget* context, ConnectionOperations operations) {
    // The parameter is captured by reference and moved from, so the builder has to run before this
    // function returns, and only once.
    return showFramedDialog<BoardAddress>(context, [&operations](DialogHandle<BoardAddress> handle) -> QWidget* {
        // A plain `new` without a parent: `build` hands the object to the frame it returns, so the
        // two calls belong together.
        auto* dialog = new ConnectionDialog(std::move(handle), std::move(operations));
        return dialog->build();
    });
}

}  // namespace velka::app
