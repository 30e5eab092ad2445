/*
 * Filters the templates by the words typed and shows the matches as rows, closing the handle with
 * the one picked. `ServerPicker` keeps the full list and, on each change of the search text, runs
 * `pickerMatches` again and replaces all the rows. A tap closes with that row's template, and
 * Return closes with the first match. Without templates neither the search field nor the list is
 * made, and a notice takes their place.
 */
#include "dialogs/server_picker.hpp"

#include "base/text.hpp"
#include "components/layouts.hpp"
#include "dialogs/asking_scroll.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "fields/fields.hpp"
#include "theme/theme_colors.hpp"

#include <QAction>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velka::app {

// Each word may sit anywhere in the text, inside longer words too and in any order: "hub git"
// finds "GitHub". Words hold no blanks and the parts are joined by a space, so a word cannot match
// across two parts: "github" does not find a template whose name is "git" and whose description is
// "hub".
std::vector<TemplateDefinition> pickerMatches(const std::vector<TemplateDefinition>& templates, const std::string& search) {
    std::vector<std::string> words;
    std::string word;
    const std::string lowered = lowerUnicode(search);
    // The loop has no step of its own: `nextCodePoint` moves `i` past the character it reads.
    // Copying from `start` to `i` then takes all the bytes of that character, so one of several
    // bytes is not cut.
    for (std::size_t i = 0; i < lowered.size();) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(lowered, i);
        if (isJsWhiteSpace(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is emptied before the next word
            // is gathered. A run of blanks passes here with `word` already empty and adds nothing.
            word.clear();
        } else {
            word += lowered.substr(start, i - start);
        }
    }
    // The last word has no blank after it to end it in the loop.
    if (!word.empty()) words.push_back(std::move(word));
    std::vector<TemplateDefinition> shown;
    for (const auto& form : templates) {
        std::vector<std::string> parts{form.name, form.description, form.id};
        parts.insert(parts.end(), form.matches.begin(), form.matches.end());
        const std::string haystack = lowerUnicode(joinText(parts, " "));
        // `all_of` is true for an empty list, which is how a blank search keeps every template.
        const bool all = std::all_of(words.begin(), words.end(),
                                     [&](const std::string& w) { return haystack.find(w) != std::string::npos; });
        if (all) shown.push_back(form);
    }
    return shown;
}

namespace {

// A small magnifying glass before the search text.
QIcon searchGlyph(const QColor& colour) {
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QRectF(6, 6, 14, 14));
    // The ring's centre is (13, 13) and its radius 7, so its lower right edge lies near (17.95,
    // 17.95), where the handle starts.
    painter.drawLine(QPointF(18, 18), QPointF(26, 26));
    // Drawn the same when its action is off: the glyph only marks the field, it does nothing.
    QIcon icon(picture);
    icon.addPixmap(picture, QIcon::Disabled);
    return icon;
}

// Holds what the dialog's callbacks share. `_search`, `_scroll` and `_noMatch` are either all set
// or, without templates, all null.
class ServerPicker final : public QObject {
public:
    ServerPicker(DialogHandle<TemplateDefinition> handle, std::vector<TemplateDefinition> templates)
        : _handle(std::move(handle)), _templates(std::move(templates)) {}

    // To be called once, before `search()` is read: it makes the widgets, ties this object to the
    // frame and fills the list.
    DialogFrame* build() {
        const ThemeColors& colors = themeColors();
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("pickerBody"));
        auto* column = columnIn(body);
        if (!_templates.empty()) {
            _search = dialogLine(QStringLiteral("Search plugins"), false, body);
            _search->setObjectName(QStringLiteral("pluginSearch"));
            // A mark, not a control: no click, no stop for Tab, nothing a screen reader offers.
            _search->addAction(searchGlyph(colors.templateDialog.searchGlyph), QLineEdit::LeadingPosition)->setEnabled(false);
            connect(_search, &QLineEdit::textChanged, this, [this] { redraw(); });
            connect(_search, &QLineEdit::returnPressed, this, [this] { pickFirst(); });
            column->addWidget(_search);
            column->addSpacing(10);
            // The matches ask for their whole height at the list's width, so the list grows to
            // the card's limit before it scrolls.
            _scroll = new AskingScroll(AskingScroll::Measure::atWidth, body);
            seeThroughScroll(_scroll, QStringLiteral("pickerList"));
            _scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            column->addWidget(_scroll, 1);
            _noMatch = hint(QString(), std::nullopt, body, colors);
            _noMatch->setObjectName(QStringLiteral("noMatch"));
            column->addWidget(_noMatch);
        } else {
            auto* none = hint(QStringLiteral("There are no templates on this board to build from."), std::nullopt, body, colors);
            none->setObjectName(QStringLiteral("noTemplates"));
            column->addWidget(none);
        }
        column->addSpacing(14);
        column->addWidget(hint(QStringLiteral("Something else? Ask a bot for it in chat — say what it should connect to "
                                              "and it writes the server."),
                               std::nullopt, body, colors));
        auto* close = outlinedButton(QStringLiteral("Close"), [this] { _handle.dismiss(); }, nullptr, colors);
        close->setObjectName(QStringLiteral("pickerClose"));
        _frame = new DialogFrame({.title = QStringLiteral("Add a plugin"),
                                  .subtitle = QStringLiteral("Each of these is written already — the same code every time, "
                                                             "with the settings you give it. Choose what it connects to "
                                                             "and its form opens."),
                                  .body = body,
                                  .actions = {close},
                                  .width = 520},
                                 _handle.context());
        // The callbacks capture `this`, so the picker has to live as long as the widgets that call
        // it; as the frame's child it is deleted with the frame.
        setParent(_frame);
        // The search is still empty, so this first pass lists every template.
        redraw();
        return _frame;
    }

    QLineEdit* search() const { return _search; }

private:
    std::string searchText() const { return _search ? _search->text().toStdString() : std::string(); }

    void redraw() {
        // Without templates there is no list to fill, and `_noMatch` is null as well.
        if (!_scroll) return;
        const ThemeColors& colors = themeColors();
        const auto shown = pickerMatches(_templates, searchText());
        auto* rows = new QWidget;
        rows->setObjectName(QStringLiteral("pickerRows"));
        auto* list = columnIn(rows, 7);
        for (const auto& form : shown) {
            const QString name = QString::fromStdString(form.name);
            auto* tile = new IconTile(name, QString::fromStdString(form.icon.value_or("")), nullptr, colors);
            // The callback keeps its own copy of the template, because `shown` is gone when this
            // function returns while the row stays.
            auto* row = new ListRow({.title = name,
                                     .subtitle = QString::fromStdString(form.description),
                                     .leading = tile,
                                     .onTap = [this, form] { _handle.close(form); }},
                                    rows, colors);
            row->setObjectName(QString::fromStdString("template:" + form.id));
            list->addWidget(row);
        }
        // Takes up spare height, so a few rows stay together at the top.
        list->addStretch(1);
        // The old rows go with the widget the scroll view held.
        _scroll->setWidget(rows);
        // Taking the rows turns their fill on: the card shows between and below them.
        rows->setAutoFillBackground(false);
        // The list and the sentence take turns: just one of them is visible for any search.
        _scroll->setVisible(!shown.empty());
        _noMatch->setText(QString::fromStdString("No plugin matches \"" + trimJs(searchText()) + "\"."));
        _noMatch->setVisible(shown.empty());
        // The new rows may need another height, so the layout is told to ask the list for its size
        // again.
        _scroll->updateGeometry();
    }

    // Return on a blank search does nothing: every template matches then, and the first would be
    // taken without the person having named it. Otherwise the matches are worked out afresh, in
    // the same order as the rows, so the one taken is the top row.
    void pickFirst() {
        if (trimJs(searchText()).empty()) return;
        const auto shown = pickerMatches(_templates, searchText());
        if (!shown.empty()) _handle.close(shown.front());
    }

    DialogHandle<TemplateDefinition> _handle;
    std::vector<TemplateDefinition> _templates;
    DialogFrame* _frame = nullptr;
    QLineEdit* _search = nullptr;
    QScrollArea* _scroll = nullptr;
    QLabel* _noMatch = nullptr;
};

}  // namespace

QFuture<std::optional<TemplateDefinition>> showServerPicker(QWidget* context, std::vector<TemplateDefinition> templates) {
    return showFramedDialogTyping<TemplateDefinition>(context, [&](DialogHandle<TemplateDefinition> handle,
                                                                   QPointer<QWidget>& first) -> QWidget* {
        // Both arguments are moved into the picker, so this builder can serve one call only. The
        // picker starts without a parent and gets one in `build`.
        auto* picker = new ServerPicker(std::move(handle), std::move(templates));
        DialogFrame* frame = picker->build();
        // Null when there are no templates, as no search field exists to take the focus.
        first = picker->search();
        return frame;
    });
}

}  // namespace velka::app
