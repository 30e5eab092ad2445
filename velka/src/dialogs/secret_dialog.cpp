/*
 * Asks for the fields' values in one masked entry per field and closes its handle with a map from
 * field name to typed text. Every text change runs one shared check, which enables Save only while
 * no required entry is blank. Save, whether clicked or reached by Return in a single-line entry,
 * repeats that check, gathers the entries and closes. Each entry wraps either a line edit or a
 * text box and redraws itself when its button switches between hidden and readable.
 */
#include "dialogs/secret_dialog.hpp"

#include "components/layouts.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "fields/fields.hpp"
#include "fields/secret_toggle.hpp"
#include "theme/theme_colors.hpp"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace velka::app {

namespace {

// Counts text lines, not pixels: `redraw` multiplies it by the line spacing of the face in use.
constexpr int kSecretLines = 6;

// One secret: a masked line, or six lines whose text is drawn transparent until "Show". The
// "Show"/"Hide" button stands at its end.
class SecretEntry final : public QWidget {
public:
    // `onChanged` runs after every text change. `onSubmitted` is wired to the single line alone,
    // because Return in the several-line box has to start a new line.
    SecretEntry(const TemplateField& field, std::function<void()> onChanged, std::function<void()> onSubmitted,
                QWidget* parent, const ThemeColors& colors)
        : QWidget(parent), _colors(colors) {
        setObjectName(QString::fromStdString(field.name));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        const QString placeholder = QString::fromStdString(field.hint);
        if (field.multiline) {
            _lines = new QPlainTextEdit(this);
            _lines->setAccessibleName(QString::fromStdString(field.label));
            _lines->setPlaceholderText(placeholder);
            _lines->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                        Qt::ImhMultiLine);
            // Tab leaves the box instead of typing a tab character, so the keyboard can reach the
            // button.
            _lines->setTabChangesFocus(true);
            // With no document margin, the style sheet's padding is what the height sum in
            // `redraw` has to allow for.
            _lines->document()->setDocumentMargin(0);
            connect(_lines, &QPlainTextEdit::textChanged, this, [onChanged] { onChanged(); });
            layout->addWidget(_lines);
        } else {
            _line = dialogLine(placeholder, true, this);
            _line->setAccessibleName(QString::fromStdString(field.label));
            // Keeps long text from running under the button at the right end; the several-line box
            // reserves its room with 58 pixels of right padding.
            _line->setTextMargins(0, 0, 48, 0);
            connect(_line, &QLineEdit::textChanged, this, [onChanged] { onChanged(); });
            connect(_line, &QLineEdit::returnPressed, this, [onSubmitted] { onSubmitted(); });
            layout->addWidget(_line);
        }
        _toggle = secretToggle(editor(), _shown, [this] { redraw(); }, colors);
        // Reached by Tab right after the field it shows, so the keyboard alone can read back
        // what was typed.
        _toggle->setFocusPolicy(Qt::TabFocus);
        // Installed only once `_toggle` exists: a resize leads to `placeToggle`, which
        // dereferences it, and so does `redraw`.
        editor()->installEventFilter(this);
        redraw();
    }

    // The constructor sets exactly one of `_lines` and `_line`, so testing `_lines` is enough to
    // pick the editor.
    QString text() const { return _lines ? _lines->toPlainText() : _line->text(); }
    QWidget* editor() const { return _lines ? static_cast<QWidget*>(_lines) : _line; }

protected:
    // Moves the button when the editor changes size. The event is only watched: the base class's
    // answer is returned, so the editor still handles its own resize.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == editor() && event->type() == QEvent::Resize) placeToggle();
        return QWidget::eventFilter(watched, event);
    }

private:
    // Brings the look in line with `_shown`, which it reads but does not flip, so it must run
    // after the flag has changed.
    void redraw() {
        if (_line) {
            setMasked(_line, !_shown);
        } else {
            // Several lines cannot mask themselves: the text is drawn transparent, so the caret
            // and the selection still work while the value cannot be read.
            const QString colour = _shown ? sheetColor(_colors.onSurface) : QStringLiteral("transparent");
            const QString face = _shown ? QString() : QStringLiteral(" font-family: monospace; font-size: 12px;");
            _lines->setStyleSheet(
                QStringLiteral("QPlainTextEdit { padding: 10px 58px 10px 11px; color: %1;%2 }").arg(colour, face));
            QPalette palette = _lines->palette();
            palette.setColor(QPalette::Text, _shown ? _colors.onSurface : QColor(Qt::transparent));
            _lines->setPalette(palette);
            // Exactly six lines of the face in use, neither more nor fewer.
            QFont font = _lines->font();
            // The hidden face is set on the measuring font by hand, matching the style sheet
            // above, so the height does not depend on when the sheet takes effect.
            if (!_shown) {
                font.setFamily(QStringLiteral("monospace"));
                font.setPixelSize(12);
            }
            // The 22 covers the 10 pixels of padding above and below, plus 2. With a line spacing
            // of 15 the box is 6 * 15 + 22 = 112 pixels high.
            const int height = kSecretLines * QFontMetrics(font).lineSpacing() + 22;
            _lines->setFixedHeight(height);
        }
        nameSecretToggle(*_toggle, _shown);
        placeToggle();
    }

    void placeToggle() { placeSecretToggle(*_toggle, _lines ? TogglePlace::top : TogglePlace::middle); }

    ThemeColors _colors;
    bool _shown = false;
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _lines = nullptr;
    QPushButton* _toggle = nullptr;
};

}  // namespace

QFuture<std::optional<TemplateValues>> showSecretDialog(QWidget* context, std::vector<TemplateField> fields,
                                                        const QString& label, TemplateValues values) {
    // The future is already finished and holds no value, so a caller can wait on it as on a
    // dismissed dialog.
    if (fields.empty()) return QtFuture::makeReadyFuture(std::optional<TemplateValues>());
    // The builder borrows the arguments by reference, so it has to run before this function
    // returns. The callbacks that live on with the dialog capture their shared data by value
    // instead.
    return showFramedDialogTyping<TemplateValues>(context, [&](DialogHandle<TemplateValues> handle,
                                                               QPointer<QWidget>& first) -> QWidget* {
        const ThemeColors& colors = themeColors();
        auto* body = new QWidget;
        auto* column = columnIn(body);
        // The entries live as long as the dialog; the save button reads them.
        auto entries = std::make_shared<std::vector<std::pair<TemplateField, QPointer<SecretEntry>>>>();
        // Blanks alone count as missing, but trimming serves this test only: " ab " passes and is
        // saved with its spaces. An entry that no longer exists is passed over.
        auto missing = [entries] {
            for (const auto& [field, entry] : *entries)
                if (field.required && entry && trimmedText(entry->text()).isEmpty()) return true;
            return false;
        };
        auto save = [entries, missing, handle] {
            // Return calls `save` directly, without going through the button, so a disabled button
            // alone would not stop an incomplete form.
            if (missing()) return;
            TemplateValues typed;
            // Every field gets a key, even when its text is empty. Two fields with one name would
            // share a key, and the later one's text would stay.
            for (const auto& [field, entry] : *entries) typed[field.name] = entry ? entry->text().toStdString() : "";
            handle.close(std::move(typed));
        };
        auto* saveButton = filledButton(QStringLiteral("Save"), save, nullptr, std::nullopt, colors);
        saveButton->setObjectName(QStringLiteral("secretSave"));
        QPointer<QPushButton> saving(saveButton);
        // Needs the button, and the entries need this callback, so the order is button, `follow`,
        // entries.
        auto follow = [saving, missing] {
            if (saving) saving->setEnabled(!missing());
        };
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const TemplateField& field = fields[i];
            auto* entry = new SecretEntry(field, follow, save, body, colors);
            entries->push_back({field, entry});
            if (i == 0) first = entry->editor();
            QLabel* optional = nullptr;
            if (!field.required && field.markOptional) optional = hint(QStringLiteral("optional"), std::nullopt, body, colors);
            column->addWidget(fieldBlock({.label = QString::fromStdString(field.label),
                                          .child = entry,
                                          .hint = QString::fromStdString(helpFor(field, values)),
                                          .trailing = optional,
                                          .first = i == 0},
                                         body, colors));
        }
        // No entry has reported a change yet, so the button's first state is set here: off if any
        // field is required, on if all are optional.
        follow();
        return saveFormFrame(label, QStringLiteral("Saved straight to the encrypted vault. It never goes into the chat."), body, saveButton,
                             [handle] { handle.dismiss(); }, handle.context(), colors);
    });
}

}  // namespace velka::app
