/*
 * Draws a form from a template definition and hands the finished answers to a submit callback. The
 * pure functions at the top take the answers as a map from field name to text, and work out
 * defaults, dependent resets, missing fields, names and help text without touching a widget. The
 * dialog object keeps one such map as its state: a change by the user replaces the map, then a
 * single refresh pushes it back into the widgets, the column count and the texts. Saving checks
 * the shown fields, locks the buttons while the answer is awaited, and then either closes the
 * dialog or shows the error and unlocks it.
 */
#include "dialogs/template_dialog.hpp"

#include "base/text.hpp"
#include "components/chat_link.hpp"
#include "components/heard_buttons.hpp"
#include "components/layouts.hpp"
#include "components/plain_text.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "dialogs/growing_text.hpp"
#include "fields/fields.hpp"
#include "theme/theme_colors.hpp"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velka::app {

namespace template_form {

namespace {

// Capitals are left out on purpose, because willBe lowers them before asking. Bytes of a non-ASCII
// letter fail too, so such a letter becomes part of a gap.
bool isAsciiWordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A name with no entry reads as "", so callers treat "never answered" and "left blank" alike.
std::string valueOf(const TemplateValues& values, const std::string& name) {
    const auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
}

// A field's answer before anyone chose: the first option of a choice or list, else "".
std::string defaultOf(const TemplateField& field) {
    if ((field.type == TemplateFieldType::choice || field.type == TemplateFieldType::list) && !field.options.empty())
        return field.options.front().value;
    return {};
}

// A field hangs on another through either its show rule or its hide rule, and both count when
// answers are reset.
bool dependsOn(const TemplateField& field, const std::string& name) {
    return (field.showWhen && field.showWhen->field == name) || (field.hideWhen && field.hideWhen->field == name);
}

// The addresses of Google's access scopes name a permission, not a page to open.
constexpr std::string_view kScopePrefix = "https://www.googleapis.com/auth/";

QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

// Known answers win over defaults, but an empty known answer counts as none: a choice whose value
// is "" gets its first option. A known value that is not among the options is kept as it is. Text
// and server fields get no entry here.
TemplateValues initialValues(const TemplateDefinition& form, const TemplateValues& known) {
    TemplateValues values = known;
    for (const auto& field : form.fields) {
        if (field.type != TemplateFieldType::choice && field.type != TemplateFieldType::list) continue;
        if (field.options.empty()) continue;
        if (valueOf(values, field.name).empty()) values[field.name] = field.options.front().value;
    }
    return values;
}

// The first field marked as naming decides, even when its answer is blank. The "nickname" entry is
// read only when the form has no naming field.
std::string nicknameOf(const TemplateDefinition& form, const TemplateValues& values) {
    for (const auto& field : form.fields)
        if (field.naming) return trimJs(valueOf(values, field.name));
    return trimJs(valueOf(values, "nickname"));
}

// Previews the name made from the prefix and the nickname. With prefix "mail" and nickname "My
// Box!" the result is "mail-my-box". An empty nickname gives "", which the subtitle reads as
// nothing to announce yet.
std::string willBe(const std::string& prefix, const std::string& nickname) {
    if (nickname.empty()) return {};
    std::string slug;
    bool gap = false;
    // Only a to z and 0 to 9 stay: every other run (capitals lowered first) is one "-".
    for (char c : nickname) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (isAsciiWordChar(c)) {
            // The "-" is written late, when the next kept character arrives. So a run of spaces
            // gives one dash, and a gap at the start or the end gives none.
            if (gap && !slug.empty()) slug += '-';
            gap = false;
            slug += c;
        } else {
            gap = true;
        }
    }
    return prefix + "-" + slug;
}

// Sets one answer and puts the fields that depend on it back to their defaults, then the fields
// that depend on those, and so on. If B is shown by A and C by B, changing A resets B, and C
// follows only when B's value really changed. The map is taken by value, so the caller's copy
// stays untouched until it assigns the result.
TemplateValues answered(const std::vector<TemplateField>& fields, TemplateValues values, const std::string& name,
                        const std::string& value) {
    values[name] = value;
    std::vector<std::string> queue{name};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        // A copy, not a reference: push_back below can move the queue's strings while this one is
        // still in use.
        const std::string changed = queue[next];
        for (const auto& field : fields) {
            if (field.name == changed || !dependsOn(field, changed)) continue;
            const std::string fallback = defaultOf(field);
            const auto it = values.find(field.name);
            // A field already at its default is not queued again. This also ends the walk when
            // fields depend on each other in a circle, since a queued field has just been set to
            // its default and is skipped the next time round.
            if (it != values.end() && it->second == fallback) continue;
            // A field with no entry yet gets one here and is queued, even when its default is "".
            values[field.name] = fallback;
            queue.push_back(field.name);
        }
    }
    return values;
}

// The pointers lead into form.fields and keep the form's order, so the form must outlive the
// result and its field list must not change meanwhile.
std::vector<const TemplateField*> shownFields(const TemplateDefinition& form, const TemplateValues& values) {
    std::vector<const TemplateField*> shown;
    for (const auto& field : form.fields)
        if (fieldApplies(field, values)) shown.push_back(&field);
    return shown;
}

// Returns "" when nothing is missing. One gap gives "Token is needed." and two give "Still needed:
// Token, Address." Hidden fields are not asked for, and an answer of spaces alone counts as blank.
std::string missingText(const TemplateDefinition& form, const TemplateValues& values,
                        const std::optional<TemplateEditing>& editing) {
    std::vector<std::string> labels;
    for (const TemplateField* field : shownFields(form, values)) {
        if (!field->required) continue;
        // While editing, a blank answer is accepted for a field whose name is in held, because a
        // value for it is already stored. Asking for it would force the user to type it again.
        const bool stored = editing && std::find(editing->held.begin(), editing->held.end(), field->name) != editing->held.end();
        if (stored) continue;
        if (trimJs(valueOf(values, field->name)).empty()) labels.push_back(field->label);
    }
    if (labels.empty()) return {};
    if (labels.size() == 1) return labels.front() + " is needed.";
    std::string text = "Still needed: ";
    for (std::size_t i = 0; i < labels.size(); ++i) text += (i ? ", " : "") + labels[i];
    return text + ".";
}

// Both conditions must hold: five shown fields stay in one column however wide the window is, and
// the sixth may bring the second column.
bool twoColumns(std::size_t shown, int windowWidth) { return shown > 5 && windowWidth >= kTemplateWideWindow; }

// With no prefix, or an empty one, the whole list fits. Otherwise the separator is part of the
// match: for "mail" the id "mail_2" and the name "mail-home" fit, while "mailbox_2" does not.
std::vector<Plugin> fittingPlugins(const std::optional<std::string>& serverPrefix, const std::vector<Plugin>& plugins) {
    if (!serverPrefix || serverPrefix->empty()) return plugins;
    std::vector<Plugin> fitting;
    for (const auto& plugin : plugins)
        if (startsWith(plugin.id, *serverPrefix + "_") || startsWith(plugin.name, *serverPrefix + "-"))
            fitting.push_back(plugin);
    return fitting;
}

// A label that is not empty is shown as it stands. Without one, the name "google-my-mail" loses
// its first word and shows as "my mail", and "mail" stays whole because no "-" follows the word.
std::string shownServerName(const Plugin& plugin) {
    if (plugin.label && !plugin.label->empty()) return *plugin.label;
    std::string name = plugin.name;
    // A leading run of letters and digits followed by "-" is the kind, not the name.
    std::size_t word = 0;
    while (word < name.size() && std::isalnum(static_cast<unsigned char>(name[word]))) ++word;
    if (word > 0 && word < name.size() && name[word] == '-') name = name.substr(word + 1);
    std::replace(name.begin(), name.end(), '-', ' ');
    return name;
}

// Turns plain help text into rich text with its web addresses made into links. Text outside the
// links is escaped piece by piece, so a "<" in the help shows as a character and is not read as
// markup.
QString helpHtml(const std::string& help, const QString& linkColour) {
    QString html;
    std::size_t at = 0;
    while (at < help.size()) {
        std::size_t start = std::string::npos;
        for (std::string_view scheme : {"http://", "https://"}) {
            const std::size_t found = help.find(scheme, at);
            // Both schemes are searched from the same place and the nearer hit wins, so links come
            // out in the order of the text whichever scheme they use.
            if (found != std::string::npos && (start == std::string::npos || found < start)) start = found;
        }
        if (start == std::string::npos) break;
        std::size_t end = start;
        // An address runs up to a space, comma, tab or line break, and that character is left for
        // the next stretch of plain text.
        while (end < help.size() && help[end] != ' ' && help[end] != ',' && help[end] != '\t' && help[end] != '\n')
            ++end;
        html += escaped(help.substr(at, start - at));
        const std::string address = help.substr(start, end - start);
        if (startsWith(address, kScopePrefix)) {
            html += escaped(address);
        } else {
            // Both values go into one arg call. Two chained calls would scan the inserted address
            // for place marks, and a "%20" inside it would be taken for one.
            html += QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: underline;\">%1</a>")
                        .arg(escaped(address), linkColour);
        }
        // The end lies past the scheme just found, so each round moves forward and the loop
        // finishes.
        at = end;
    }
    // Adds what follows the last address, or the whole text when there was none.
    html += escaped(help.substr(at));
    // Line breaks are replaced last, because escaping first would turn the "<br>" into visible
    // text. An address ends before a line break, so no tag can land inside a link.
    return html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

}  // namespace template_form

namespace {

using namespace template_form;

// The shown fields one under the other, or in two columns left to right and then wrapping,
// each line as tall as its taller field. A hidden field takes no place.
class FieldsLayout final : public QLayout {
public:
    // The layout adds no margin of its own, so place can use the rectangle it is given edge to
    // edge.
    explicit FieldsLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~FieldsLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }

    // The value is used as the step through the shown items in place, so it must be at least 1;
    // refresh passes 1 or 2.
    void setColumns(int columns) {
        if (_columns == columns) return;
        _columns = columns;
        invalidate();
    }
    int columns() const { return _columns; }

    // The layout owns its items from here on. takeAt hands one back to the caller, who must then
    // delete it, as the destructor does.
    void addItem(QLayoutItem* item) override { _items.push_back(item); }
    int count() const override { return static_cast<int>(_items.size()); }
    QLayoutItem* itemAt(int index) const override {
        return index >= 0 && index < count() ? _items[static_cast<std::size_t>(index)] : nullptr;
    }
    QLayoutItem* takeAt(int index) override {
        if (index < 0 || index >= count()) return nullptr;
        QLayoutItem* item = _items[static_cast<std::size_t>(index)];
        _items.erase(_items.begin() + index);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same code that positions the fields but moves nothing, so the height asked for and
    // the height used cannot drift apart.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    // The height at the width the fields have now (the narrow card's before they are placed),
    // so the card asks for no more than two columns take.
    QSize sizeHint() const override {
        const int width = geometry().width() > 0 ? geometry().width() : kTemplateNarrowWidth - 2 * DialogFrame::kPadding;
        return {width, heightForWidth(width)};
    }
    QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }

private:
    // Fields with wrapped text grow taller as they get narrower, so their height is asked for at
    // the real column width. The item's minimum height is the floor.
    static int heightOf(QLayoutItem* item, int width) {
        const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        return std::max(height, item->minimumSize().height());
    }

    // Walks the shown items line by line and returns the total height; with apply set it also
    // places them. With two columns, a width of 500 and a gap of 20, say, each column is 240 wide
    // and the second starts at 260.
    int place(const QRect& inside, bool apply) const {
        std::vector<QLayoutItem*> shown;
        // An item whose widget is hidden reports itself as empty. Leaving it out before the lines
        // are formed lets the later fields move up with no hole.
        for (QLayoutItem* item : _items)
            if (!item->isEmpty()) shown.push_back(item);
        const int width = std::max(0, inside.width());
        const int columnWidth = _columns == 2 ? std::max(0, (width - kTemplateColumnGap) / 2) : width;
        int y = inside.y();
        for (std::size_t i = 0; i < shown.size(); i += static_cast<std::size_t>(_columns)) {
            // The gap goes between lines only, so nothing is added above the first or below the
            // last.
            if (i > 0) y += kTemplateLineGap;
            int lineHeight = 0;
            // The line is measured in full before y moves on, since the taller field may be the
            // second one. The bounds check covers a last line with a single field in it.
            for (int c = 0; c < _columns && i + static_cast<std::size_t>(c) < shown.size(); ++c)
                lineHeight = std::max(lineHeight, heightOf(shown[i + static_cast<std::size_t>(c)], columnWidth));
            for (int c = 0; c < _columns && i + static_cast<std::size_t>(c) < shown.size(); ++c) {
                QLayoutItem* item = shown[i + static_cast<std::size_t>(c)];
                if (apply)
                    item->setGeometry(QRect(inside.x() + c * (columnWidth + kTemplateColumnGap), y, columnWidth,
                                            heightOf(item, columnWidth)));
            }
            y += lineHeight;
        }
        return y - inside.y();
    }

    std::vector<QLayoutItem*> _items;
    int _columns = 1;
};

// What one field is drawn with; only the controls of its kind are set.
struct FieldView {
    // Points into the dialog's own request, so that field list must not be changed or moved once
    // the views are built.
    const TemplateField* field = nullptr;
    QWidget* block = nullptr;
    QLineEdit* line = nullptr;
    GrowingText* lines = nullptr;
    SecretField* secret = nullptr;
    std::vector<std::pair<std::string, QRadioButton*>> radios;
    Pick* pick = nullptr;
    // Runs in step with the entries of the pick: the position of an id here is the index that
    // refresh selects.
    std::vector<std::string> pickIds;
    QLabel* help = nullptr;
};

// Holds the answers and the widgets of one open dialog. build must be called once before anything
// else, because refresh uses the frame, layout and buttons that it creates. From then on the frame
// owns this object.
class TemplateDialog final : public QObject {
public:
    TemplateDialog(DialogHandle<bool> handle, TemplateSubmit submit, TemplateRequest request, std::vector<Plugin> plugins,
                   QWidget* window)
        : _handle(std::move(handle)), _submit(std::move(submit)), _request(std::move(request)),
          _plugins(std::move(plugins)), _window(window) {
        // The answers start with the defaults filled in, before a widget exists, so the controls
        // can be given their first values while they are built.
        _values = initialValues(_request.template_, _request.known);
    }

    DialogFrame* build() {
        const ThemeColors& colors = themeColors();
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("templateFields"));
        _layout = new FieldsLayout(body);
        for (const auto& field : _request.template_.fields) {
            FieldView view = fieldView(field, body, colors);
            _layout->addWidget(view.block);
            _views.push_back(view);
        }
        // The busy check is repeated here and in the frame's own close action, so neither way out
        // dismisses the dialog while a save is running.
        _close = outlinedButton(QStringLiteral("Close"), [this] {
            if (!_busy) _handle.dismiss();
        }, nullptr, colors);
        _close->setObjectName(QStringLiteral("templateClose"));
        _save = filledButton(QStringLiteral("Save"), [this] { submit(); }, nullptr, std::nullopt, colors);
        _save->setObjectName(QStringLiteral("templateSave"));
        const auto& form = _request.template_;
        const QString title = _request.editing
                                  ? QString::fromStdString(form.name + ": " + _request.editing->nickname)
                                  : QString::fromStdString(form.name);
        _frame = new DialogFrame({.title = title,
                                  .body = body,
                                  .actions = {_close, _save},
                                  .width = kTemplateNarrowWidth,
                                  .onClose = [this] {
                                      if (!_busy) _handle.dismiss();
                                  },
                                  .scrollable = true},
                                 _handle.context());
        // Ties this object's life to the frame. Signal connections that name it as their context
        // end with it.
        setParent(_frame);
        // The column count depends on the window's width, so its resizes have to be watched.
        if (_window) _window->installEventFilter(this);
        // Must come last: it reads every pointer set above, and it decides which fields are
        // hidden, which firstField relies on.
        refresh();
        return _frame;
    }

    // Finds the first shown field that takes typing, passing over choices and picks, and gives
    // null when there is none.
    QWidget* firstField() const {
        for (const auto& view : _views) {
            // isHidden tells whether the block itself was hidden by refresh. isVisible would be
            // false for all blocks here as long as the window is not yet on screen.
            if (view.block->isHidden()) continue;
            if (view.line) return view.line;
            if (view.lines) return view.lines;
            if (view.secret) return view.secret->editor();
        }
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event is only watched and goes on to the window as usual.
        if (watched == _window && event->type() == QEvent::Resize) refresh();
        return QObject::eventFilter(watched, event);
    }

private:
    bool stored(const TemplateField& field) const {
        return _request.editing && std::find(_request.editing->held.begin(), _request.editing->held.end(), field.name) !=
                                       _request.editing->held.end();
    }

    std::string value(const std::string& name) const {
        const auto it = _values.find(name);
        return it == _values.end() ? std::string() : it->second;
    }

    // Builds the controls of one field and wires them to typedInto, set and submit. The callbacks
    // capture the field's name by value, because they run long after this method has returned.
    FieldView fieldView(const TemplateField& field, QWidget* parent, const ThemeColors& colors) {
        FieldView view{.field = &field};
        auto* block = new QWidget(parent);
        block->setObjectName(QString::fromStdString(field.name));
        block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto* column = columnIn(block);
        view.block = block;
        const QString label = QString::fromStdString(field.label);
        const std::string name = field.name;
        switch (field.type) {
            case TemplateFieldType::choice: {
                auto* options = new QWidget(block);
                auto* list = columnIn(options, 2);
                for (const auto& option : field.options) {
                    // An option's label comes with the template: an "&" in it is not a shortcut.
                    auto* radio = new RadioButton(plainButtonText(QString::fromStdString(option.label)), options);
                    // An exclusive group refuses to uncheck its checked button from code. refresh
                    // sets each button from the answer, and must be able to leave none checked
                    // when no option matches.
                    radio->setAutoExclusive(false);
                    radio->setAccessibleName(QString::fromStdString(option.label));
                    const std::string chosen = option.value;
                    // The option already chosen stays chosen and resets nothing.
                    connect(radio, &QRadioButton::clicked, this, [this, name, chosen] {
                        // Clicking the chosen button toggles it off, since the group is not
                        // exclusive. refresh puts the mark back without touching the answers that
                        // depend on it.
                        if (value(name) == chosen) return refresh();
                        set(name, chosen, true);
                    });
                    list->addWidget(radio);
                    view.radios.emplace_back(option.value, radio);
                }
                column->addWidget(labelled({.label = label, .child = options}, block, colors));
                break;
            }
            case TemplateFieldType::list: {
                std::vector<PickItem<std::string>> items;
                for (const auto& option : field.options) {
                    items.push_back({option.value, QString::fromStdString(option.label)});
                    view.pickIds.push_back(option.value);
                }
                // As with the radio buttons, the option already chosen chosen again resets nothing.
                view.pick = Pick::make<std::string>(value(name), std::move(items),
                                                    [this, name](std::string chosen) {
                                                        if (value(name) == chosen) return refresh();
                                                        set(name, chosen, true);
                                                    },
                                                    true, block, colors);
                view.pick->setAccessibleName(label);
                column->addWidget(labelled({.label = label, .child = view.pick, .hint = QString::fromStdString(field.hint)},
                                           block, colors));
                break;
            }
            case TemplateFieldType::server: {
                const auto fitting = fittingPlugins(field.serverPrefix, _plugins);
                // The first entry has an empty id, the same text an unanswered field reads as, so
                // refresh selects it until a server is picked.
                std::vector<PickItem<std::string>> items{{std::string(), QStringLiteral("Choose one…")}};
                view.pickIds.push_back({});
                for (const auto& plugin : fitting) {
                    items.push_back({plugin.id, QString::fromStdString(shownServerName(plugin))});
                    view.pickIds.push_back(plugin.id);
                }
                // A server choice is stored without a cascade, so fields that depend on it may
                // appear or vanish but keep their answers.
                view.pick = Pick::make<std::string>(value(name), std::move(items),
                                                    [this, name](std::string chosen) { set(name, chosen, false); },
                                                    true, block, colors);
                view.pick->setAccessibleName(label);
                const std::string prefix = field.serverPrefix.value_or("");
                QString under = QString::fromStdString(field.hint);
                // With nothing to choose from, the field's own hint gives way to a line that says
                // what to add first.
                if (fitting.empty())
                    under = prefix.empty() ? QStringLiteral("There are no servers on the board yet. Add one first.")
                                           : QString::fromStdString("There are no " + prefix +
                                                                    " servers on the board yet. Add one first, and its "
                                                                    "credentials are reused here.");
                column->addWidget(labelled({.label = label, .child = view.pick, .hint = under}, block, colors));
                break;
            }
            case TemplateFieldType::text: {
                // The blank stays acceptable at save time because missingText goes by the same
                // held list.
                const QString placeholder = stored(field) ? QStringLiteral("Stored — leave blank to keep it")
                                                          : QString::fromStdString(field.hint);
                const QString text = QString::fromStdString(value(name));
                QWidget* editor = nullptr;
                if (field.secret) {
                    view.secret = new SecretField({.text = text,
                                                   .hint = placeholder,
                                                   .onChanged = [this, name](const QString& typed) { typedInto(name, typed); },
                                                   .onSubmitted = [this] { submit(); },
                                                   .multiline = field.multiline},
                                                  block, colors);
                    view.secret->editor()->setAccessibleName(label);
                    editor = view.secret;
                } else if (field.multiline) {
                    view.lines = new GrowingText(5, 8, block);
                    view.lines->setPlainText(text);
                    view.lines->setPlaceholderText(placeholder);
                    view.lines->setAccessibleName(label);
                    view.lines->setTabChangesFocus(true);
                    view.lines->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhMultiLine);
                    connect(view.lines, &QPlainTextEdit::textChanged, this,
                            [this, name, lines = view.lines] { typedInto(name, lines->toPlainText()); });
                    editor = view.lines;
                } else {
                    view.line = dialogLine(placeholder, false, block);
                    // The text is set before textChanged is connected. The other way round, this
                    // would call refresh while the frame does not exist yet.
                    view.line->setText(text);
                    view.line->setAccessibleName(label);
                    view.line->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
                    connect(view.line, &QLineEdit::textChanged, this,
                            [this, name](const QString& typed) { typedInto(name, typed); });
                    connect(view.line, &QLineEdit::returnPressed, this, [this] { submit(); });
                    editor = view.line;
                }
                // The name a plug-in is filed under is fixed once it is built.
                if (_request.editing && field.naming && !field.secret) {
                    if (view.line) view.line->setReadOnly(true);
                    if (view.lines) view.lines->setReadOnly(true);
                    editor->setToolTip(QStringLiteral("The name it is filed under, which cannot be changed here"));
                }
                QLabel* optional = nullptr;
                if (!field.required && field.markOptional)
                    optional = hint(QStringLiteral("optional"), std::nullopt, block, colors);
                column->addWidget(labelled({.label = label, .child = editor, .trailing = optional}, block, colors));
                break;
            }
        }
        // List and server fields show their explanation as the hint under the pick, so they get no
        // help label. The text of this one can change with the answers, which is why refresh fills
        // it.
        if (field.type == TemplateFieldType::text || field.type == TemplateFieldType::choice) {
            view.help = new QLabel(block);
            view.help->setObjectName(QStringLiteral("fieldHelp"));
            view.help->setWordWrap(true);
            view.help->setTextFormat(Qt::RichText);
            view.help->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            // The label emits linkActivated only while it does not open links itself, and openLink
            // depends on that signal.
            view.help->setOpenExternalLinks(false);
            view.help->setContentsMargins(0, 5, 0, 0);
            view.help->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 11px; background: transparent; }")
                                         .arg(sheetColor(colors.templateDialog.help)));
            connect(view.help, &QLabel::linkActivated, this, [](const QString& address) { openLink(address); });
            column->addWidget(view.help);
        }
        return view;
    }

    void typedInto(const std::string& name, const QString& typed) {
        // Changes made by syncTexts also raise the editors' signals. Letting them through would
        // store values and refresh in the middle of its loop.
        if (_syncing) return;
        set(name, typed.toStdString(), false);
    }

    // The one place where an answer changes after the start. With cascade the dependent fields are
    // reset too; without it, as when typing, only this entry changes. Any change clears the last
    // error, since it may no longer hold.
    void set(const std::string& name, const std::string& chosen, bool cascade) {
        _values = cascade ? answered(_request.template_.fields, _values, name, chosen)
                          : [&] {
                                TemplateValues copy = _values;
                                copy[name] = chosen;
                                return copy;
                            }();
        _error.clear();
        // Only a cascade can change a text field the user is not typing in, so the editors are
        // rewritten in that case alone.
        if (cascade) syncTexts();
        refresh();
    }

    // Text fields a cascade reset show their new value.
    void syncTexts() {
        _syncing = true;
        for (auto& view : _views) {
            const QString now = QString::fromStdString(value(view.field->name));
            // Writing only on a difference matters: setText would move the cursor to the end and
            // drop the undo history of a field that did not change.
            if (view.line && view.line->text() != now) view.line->setText(now);
            if (view.lines && view.lines->toPlainText() != now) view.lines->setPlainText(now);
            if (view.secret && view.secret->text() != now) view.secret->setText(now);
        }
        _syncing = false;
    }

    // While adding, the line follows the typing: prefix "mail" and nickname "My Box" end it with
    // "It will be added as mail-my-box." While editing, the name is settled, so a fixed text is
    // shown.
    QString subtitle() const {
        const auto& form = _request.template_;
        if (_request.editing)
            return QStringLiteral("Change what you need and save. Anything already stored stays as it is unless you type "
                                  "over it.");
        std::string text = form.description;
        const std::string named = willBe(form.prefix, nicknameOf(form, _values));
        if (!named.empty()) text += " It will be added as " + named + ".";
        return QString::fromStdString(text);
    }

    // Brings the widgets in line with the answers, the error and the busy flag, and changes none
    // of the three. It can therefore be called after any change. The fields come first, because
    // the column count needs the number of shown ones.
    void refresh() {
        const ThemeColors& colors = themeColors();
        std::size_t shown = 0;
        for (auto& view : _views) {
            const bool applies = fieldApplies(*view.field, _values);
            view.block->setVisible(applies);
            if (applies) ++shown;
            const std::string current = value(view.field->name);
            for (auto& [option, radio] : view.radios) radio->setChecked(option == current);
            if (view.pick) {
                const auto at = std::find(view.pickIds.begin(), view.pickIds.end(), current);
                // An answer that is not on offer, such as a server that no longer fits, gives -1,
                // which selects nothing.
                const int index = at == view.pickIds.end() ? -1 : int(at - view.pickIds.begin());
                if (view.pick->currentIndex() != index) view.pick->setCurrentIndex(index);
            }
            if (view.help) {
                const std::string help = helpFor(*view.field, _values);
                view.help->setText(helpHtml(help, sheetColor(colors.templateDialog.helpLink)));
                view.help->setVisible(!help.empty());
            }
        }
        // Without a window, or after it is gone, the width counts as 0.
        const int windowWidth = _window ? _window->width() : 0;
        const bool two = twoColumns(shown, windowWidth);
        _layout->setColumns(two ? 2 : 1);
        const int width = two ? kTemplateWideWidth : kTemplateNarrowWidth;
        // The width is touched only when the layout switches between one and two columns, so
        // ordinary typing does not set it again.
        if (_frame->maximumWidth() != width) {
            _frame->setMaximumWidth(width);
            _frame->updateGeometry();
        }
        _frame->setSubtitle(subtitle());
        _frame->setError(_error);
        _save->setText(_busy ? QStringLiteral("Saving…") : QStringLiteral("Save"));
        _save->setEnabled(!_busy);
        _close->setEnabled(!_busy);
        // Shown fields and help texts may have changed height, so measurements kept from before
        // are dropped.
        _layout->invalidate();
    }

    // Reached from the Save button and from Enter in a field. The guard stops a second request, as
    // Enter still works while the button is disabled.
    void submit() {
        if (_busy) return;
        const std::string missing = missingText(_request.template_, _values, _request.editing);
        if (!missing.empty()) {
            _error = QString::fromStdString(missing);
            return refresh();
        }
        _busy = true;
        refresh();
        QFuture<std::optional<std::string>> sent;
        try {
            // The answers go out whole, including those of hidden fields, although missingText
            // looked only at the shown ones.
            sent = _submit(nicknameOf(_request.template_, _values), _values);
        } catch (const std::exception& failure) {
            // A throw before any future exists is treated like a failed answer, so the buttons
            // come back.
            return settled(std::string(failure.what()));
        }
        QPointer<TemplateDialog> self(this);
        // Naming this object as context runs the answer in its thread, where widgets may be
        // touched. Taking the future itself instead of its value lets a stored exception arrive
        // here, where result throws it again.
        sent.then(this, [self](QFuture<std::optional<std::string>> answer) {
                if (!self) return;
                std::optional<std::string> error;
                try {
                    // A future that finished without a result counts as success, the same as an
                    // empty optional.
                    error = answer.resultCount() ? answer.result() : std::optional<std::string>();
                } catch (const std::exception& failure) {
                    error = failure.what();
                }
                self->settled(std::move(error));
            }).onCanceled(this, [self] {
                if (self) self->settled(std::string("The server could not be built."));
            });
    }

    // The end of each save, good or bad. No error closes the dialog with true, and the busy flag
    // stays set so nothing can be sent again. An error keeps the answers, shows the text and
    // unlocks the buttons for another try.
    void settled(std::optional<std::string> error) {
        // The answer may come after the dialog was closed some other way, and then there is
        // nothing left to update.
        if (!_handle.open()) return;
        if (!error) return _handle.close(true);
        _error = QString::fromStdString(*error);
        _busy = false;
        refresh();
    }

    DialogHandle<bool> _handle;
    TemplateSubmit _submit;
    TemplateRequest _request;
    std::vector<Plugin> _plugins;
    // Becomes null by itself when the window is destroyed, which refresh checks before asking for
    // its width.
    QPointer<QWidget> _window;
    TemplateValues _values;
    QString _error;
    bool _busy = false;
    // True only while syncTexts writes to the editors.
    bool _syncing = false;
    std::vector<FieldView> _views;
    FieldsLayout* _layout = nullptr;
    DialogFrame* _frame = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _close = nullptr;
};

}  // namespace

// The answer is true after a successful save. The builder moves its captures into the dialog and
// holds them by reference, so it must run no more than once and before this function returns.
QFuture<std::optional<bool>> showTemplateDialog(QWidget* context, TemplateSubmit submit, TemplateRequest request,
                                                std::vector<Plugin> plugins) {
    QWidget* window = context ? context->window() : nullptr;
    return showFramedDialogTyping<bool>(context, [&](DialogHandle<bool> handle,
                                                     QPointer<QWidget>& first) -> QWidget* {
        auto* dialog = new TemplateDialog(std::move(handle), std::move(submit), std::move(request), std::move(plugins), window);
        DialogFrame* frame = dialog->build();
        // Asked only after build, because until then there are no fields and none of them is
        // hidden.
        first = dialog->firstField();
        return frame;
    });
}

}  // namespace velka::app
