/*
 * Asks for the passphrase of the credentials vault, either to create the vault or to unlock an
 * existing one. A status that says the vault exists and is not locked gets its answer at once,
 * with no window. Otherwise one object builds the form, checks the entries, sends the passphrase
 * through the operations it was given and waits for a yes or no. A yes closes the dialog with
 * true; a refusal or a failure shows its text and leaves the form open for another try. The object
 * lives as a child of the frame it builds, so building must come before anything that touches the
 * fields, the button or the error line.
 */
#include "dialogs/vault_dialog.hpp"

#include "components/heard_buttons.hpp"
#include "components/layouts.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "fields/fields.hpp"
#include "theme/theme_colors.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace velka::app {

// A status without "exists" counts as an existing vault, so a partial answer never leads to the
// form that creates one.
VaultStatus VaultStatus::fromJson(const Json& json) {
    return {.exists = boolOr(json, "exists", true),
            .locked = isTrue(json, "locked"),
            .canRemember = isTrue(json, "canRemember")};
}

// Writes the same three keys that fromJson reads; a renamed key has to change in both.
Json VaultStatus::toJson() const {
    return {{"exists", exists}, {"locked", locked}, {"canRemember", canRemember}};
}

namespace {

// Creating asks twice and enforces a length; unlocking asks once and takes any entry that is not
// empty, leaving the verdict to the board.
enum class VaultForm { create, unlock };

// Applies to new passphrases only, after trimming: "secret7" has 7 and is refused, "secret78"
// passes. The placeholder and the error text spell the number out, so they must change with it.
constexpr int kShortestPassphrase = 8;

// A masked field: the passphrase is never shown, corrected or suggested.
QLineEdit* passphraseField(const QString& name, const QString& label, const QString& placeholder, QWidget* parent) {
    QLineEdit* field = dialogLine(placeholder, true, parent);
    field->setObjectName(name);
    field->setAccessibleName(label);
    return field;
}

// The row that says whether the board may keep the passphrase; a click anywhere turns it over.
class VaultRememberRow final : public QWidget {
public:
    VaultRememberRow(bool checked, std::function<void(bool)> onChanged, QWidget* parent, const ThemeColors& colors)
        : QWidget(parent), _onChanged(std::move(onChanged)) {
        setObjectName(QStringLiteral("rememberRow"));
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 18, 0, 0);
        row->setSpacing(11);
        _box = new CheckBox(QString(), this);
        _box->setObjectName(QStringLiteral("remember"));
        _box->setAccessibleName(QStringLiteral("Remember it on this machine"));
        _box->setFixedSize(20, 20);
        _box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 18px; height: 18px; border-radius: 4px; }"));
        // Set before the connection below exists, so the starting value is not reported; the
        // caller must already hold the same one.
        _box->setChecked(checked);
        row->addWidget(_box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = new QLabel(QStringLiteral("Remember it on this machine"), this);
        title->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 500; background: transparent;"));
        texts->addWidget(title);
        auto* under = new QLabel(QStringLiteral("Sealed by the operating system on the machine holding the board, and "
                                                "never committed. You will not be asked again there."),
                                 this);
        under->setWordWrap(true);
        under->setTextFormat(Qt::PlainText);
        under->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 10px; background: transparent; }")
                                 .arg(sheetColor(colors.muted)));
        texts->addWidget(under);
        row->addLayout(texts, 1);
        // An undecided box counts as not remembering.
        connect(_box, &QCheckBox::stateChanged, this, [this](int state) { _onChanged(state == Qt::Checked); });
    }

protected:
    // The press belongs to the row, never to the barrier behind the card.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // Pressing and then dragging off the row before letting go changes nothing. The toggle fires
    // stateChanged, which reports the new value, so nothing is reported here directly.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _box->toggle();
    }

private:
    std::function<void(bool)> _onChanged;
    QCheckBox* _box = nullptr;
};

// The dialog's state: the form fixed at opening, the remember flag, the busy flag; the texts
// live in their fields.
class VaultDialog final : public QObject {
public:
    // The form follows from the status alone and never changes afterwards. Until build has run,
    // the widget pointers are null.
    VaultDialog(DialogHandle<bool> handle, VaultStatus status, VaultOperations operations, QObject* parent)
        : QObject(parent), _handle(std::move(handle)), _status(status),
          _form(status.exists ? VaultForm::unlock : VaultForm::create), _operations(std::move(operations)) {}

    // Makes the fields, the button and the frame, then hands this object to the frame. Call it
    // once, before passphrase().
    DialogFrame* build() {
        const ThemeColors& colors = themeColors();
        const bool create = _form == VaultForm::create;
        auto* body = new QWidget;
        auto* column = columnIn(body);
        _passphrase = passphraseField(QStringLiteral("passphrase"), QStringLiteral("Passphrase"),
                                      create ? QStringLiteral("At least 8 characters") : QString(), body);
        column->addWidget(fieldBlock({.label = QStringLiteral("Passphrase"), .child = _passphrase, .first = true}, body,
                                     colors));
        watch(_passphrase);
        if (create) {
            _confirmation = passphraseField(QStringLiteral("confirmation"), QStringLiteral("Confirm passphrase"), QString(), body);
            column->addWidget(fieldBlock({.label = QStringLiteral("Confirm passphrase"), .child = _confirmation}, body,
                                         colors));
            watch(_confirmation);
        }
        // Without this row _remember keeps its starting true, which is why submit checks
        // canRemember as well.
        if (_status.canRemember)
            column->addWidget(new VaultRememberRow(_remember, [this](bool on) { _remember = on; }, body, colors));
        if (create) {
            column->addSpacing(16);
            auto* warning = new QLabel(QStringLiteral("There is no way to recover this passphrase. If it is lost, the "
                                                      "stored credentials cannot be decrypted and have to be entered "
                                                      "again."),
                                       body);
            warning->setObjectName(QStringLiteral("vaultWarning"));
            warning->setWordWrap(true);
            warning->setTextFormat(Qt::PlainText);
            const auto& amber = colors.secretDialogs;
            warning->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; "
                                                  "border-radius: 8px; padding: 11px 12px; font-size: 12px; }")
                                       .arg(sheetColor(amber.warningText), sheetColor(amber.warningFill),
                                            sheetColor(amber.warningBorder)));
            column->addWidget(warning);
        }
        _action = filledButton(create ? QStringLiteral("Create vault") : QStringLiteral("Unlock"), [this] { submit(); },
                               nullptr, std::nullopt, colors);
        _frame = new DialogFrame({.title = create ? QStringLiteral("Choose a vault passphrase")
                                                  : QStringLiteral("Unlock your credentials"),
                                  .subtitle = create ? QStringLiteral("This encrypts the credentials file, which holds "
                                                                      "every API key and secret. The same passphrase "
                                                                      "opens it on any machine, so your credentials "
                                                                      "travel with the board.")
                                                     : QStringLiteral("Enter the passphrase the credentials file was "
                                                                      "created with."),
                                  .body = body,
                                  .actions = {_action},
                                  .width = 480,
                                  .scrollable = true},
                                 _handle.context());
        // Ends this object with the frame, and with it the field connections that use it as their
        // context.
        setParent(_frame);
        return _frame;
    }

    // Null until build has run.
    QLineEdit* passphrase() const { return _passphrase; }

private:
    // Gives a field its two habits: the first edit after an error clears it, and Return submits
    // from either field. textEdited reports the person's typing only, not text set by code.
    void watch(QLineEdit* field) {
        connect(field, &QLineEdit::textEdited, this, [this] {
            if (!_error.isEmpty()) showError({});
        });
        connect(field, &QLineEdit::returnPressed, this, [this] { submit(); });
    }

    // Keeps a copy of the text so that watch can tell whether there is anything to clear; an empty
    // string removes the message.
    void showError(const QString& error) {
        _error = error;
        _frame->setError(error);
    }

    // Disables the button only; the fields stay editable and Return still works in them, so submit
    // has to check the flag too.
    void setBusy(bool busy) {
        _busy = busy;
        _action->setEnabled(!busy);
        _action->setText(busy ? QStringLiteral("Working…")
                              : (_form == VaultForm::create ? QStringLiteral("Create vault") : QStringLiteral("Unlock")));
    }

    // Checks in order and shows just the first problem: empty, then too short, then not matching.
    // For a new vault "abc" confirmed as "abd" is told about its length, not about the mismatch.
    void submit() {
        if (_busy) return;
        const bool create = _form == VaultForm::create;
        const QString passphrase = trimmedText(_passphrase->text());
        if (passphrase.isEmpty()) return showError(QStringLiteral("Enter the passphrase."));
        if (create) {
            // QString counts UTF-16 code units, as every length rule does.
            if (passphrase.size() < kShortestPassphrase) return showError(QStringLiteral("Use at least 8 characters."));
            if (passphrase != trimmedText(_confirmation->text()))
                return showError(QStringLiteral("The two entries do not match."));
        }
        // The board keeps the passphrase only where it can seal it.
        const KeepPassphrase keep = _remember && _status.canRemember ? KeepPassphrase::yes : KeepPassphrase::no;
        // An operation that was not supplied and one that returns no future end alike: the error
        // shows and, as busy is not yet set, the person can try again.
        const auto& send = create ? _operations.setPassphrase : _operations.unlock;
        std::optional<QFuture<bool>> sent = send ? send(passphrase.toStdString(), keep) : std::nullopt;
        if (!sent) return showError(QStringLiteral("The board is not reachable right now."));
        // Set before the continuation is attached, so an answer that is already there still finds
        // the busy state and can end it.
        setBusy(true);
        showError({});
        QPointer<VaultDialog> self(this);
        // Taking the future rather than its bool lets the continuation run after a failed call
        // too; answered then meets the exception in result().
        sent->then(this, [self](QFuture<bool> answer) {
            if (self) self->answered(std::move(answer));
        });
    }

    // Handles three outcomes: true closes, false shows a refusal, and an exception shows its own
    // message without selecting the text.
    void answered(QFuture<bool> answer) {
        // The dialog may have closed while the request was under way; the answer is then dropped.
        if (!_handle.open()) return;
        try {
            // Returns with busy still set, so nothing can be sent again while the dialog closes.
            if (answer.result()) return _handle.close(true);
            showError(_form == VaultForm::create ? QStringLiteral("Could not create the vault.")
                                                 : QStringLiteral("That passphrase did not open the vault."));
            // Typing replaces the refused passphrase.
            _passphrase->selectAll();
            _passphrase->setFocus(Qt::OtherFocusReason);
        } catch (const std::exception& failure) {
            showError(QStringLiteral("The vault did not answer: ") + QString::fromStdString(failure.what()));
        }
        setBusy(false);
    }

    DialogHandle<bool> _handle;
    VaultStatus _status;
    VaultForm _form;
    VaultOperations _operations;
    // Also the starting state of the box, which build passes to the row.
    bool _remember = true;
    bool _busy = false;
    // The message on show, empty when there is none.
    QString _error;
    DialogFrame* _frame = nullptr;
    QLineEdit* _passphrase = nullptr;
    // Stays null in the unlock form; submit reads it only when creating.
    QLineEdit* _confirmation = nullptr;
    QPushButton* _action = nullptr;
};

}  // namespace

// A missing vault gets the create form whatever `locked` says; an existing locked one gets the
// unlock form. The builder captures by reference and moves `operations` out, so it may run only
// once, and only during this call.
QFuture<std::optional<bool>> showVaultDialog(QWidget* context, VaultStatus status, VaultOperations operations) {
    if (status.exists && !status.locked) return QtFuture::makeReadyFuture(std::optional<bool>(true));
    return showFramedDialogTyping<bool>(context, [&](DialogHandle<bool> handle,
                                                     QPointer<QWidget>& first) -> QWidget* {
        auto* dialog = new VaultDialog(std::move(handle), status, std::move(operations), nullptr);
        DialogFrame* frame = dialog->build();
        // Read after build, which creates the field.
        first = dialog->passphrase();
        return frame;
    });
}

}  // namespace velka::app
