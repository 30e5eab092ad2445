#include "dialogs/script_dialog.hpp"

#include "api/board_api.hpp"
#include "api/script_ops.hpp"
#include "base/failure.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "dialogs/fields.hpp"
#include "state/board_state.hpp"
#include "state/scope.hpp"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>

namespace velka::app {

namespace {
namespace script_view {

constexpr const char* kLibraryId = "__lib";
constexpr int kLeastMinutes = 1;
constexpr int kMostMinutes = 1048576;
constexpr int kDefaultMinutes = 10;

QString shown(const std::string& text) { return QString::fromStdString(text); }

// A manifest's value as text: a text as it is, anything else in its printed form.
std::string asText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return dumpCompact(value);
}

// The value at the key as text, or none when it is missing or null.
std::optional<std::string> textAt(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (!value || value->is_null()) return std::nullopt;
    return asText(*value);
}

QVBoxLayout* columnIn(QWidget* widget, int spacing = 0) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A line of blocks side by side, with no margins or spacing of its own.
QHBoxLayout* rowIn(QWidget* widget) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QWidget* gapOf(int height) {
    auto* space = new QWidget;
    space->setFixedHeight(height);
    return space;
}

QLineEdit* lineField(const char* name, const QString& accessible) {
    auto* field = dialogLine(QString(), false);
    field->setObjectName(QString::fromLatin1(name));
    field->setAccessibleName(accessible);
    return field;
}

QString monoFamily() { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

// A tab's body scrolls inside itself and asks for its whole height, so the card grows to its
// limit before the body scrolls.
class PageScroll final : public QScrollArea {
public:
    explicit PageScroll(QWidget* page) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        viewport()->setAutoFillBackground(false);
        setWidget(page);
        // Set after the scroll view took the page, which fills it with the window's colour: the
        // card shows through.
        page->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override {
        const QWidget* page = widget();
        const QSize wanted = page->sizeHint().expandedTo(page->minimumSizeHint());
        return {wanted.width(), wanted.height() + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// The editor's box asks for the most height it may take (half the window's), so the card grows
// to it and gives it up first when the window is short.
class EditorBox final : public QWidget {
public:
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), std::max(minimumHeight(), maximumHeight())}; }
};

// A row whose tap anywhere turns its check over.
class WritesRow final : public QWidget {
public:
    explicit WritesRow(std::function<void()> tap) : _tap(std::move(tap)) {
        setObjectName(QStringLiteral("writesRow"));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground, true);
        setStyleSheet(QStringLiteral("#writesRow { border-radius: 6px; }"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _tap();
    }

private:
    std::function<void()> _tap;
};

// One entry of the tab strip: its label and, past two blanks, its count in a lighter text.
// Made once; what it says and whether it is the current tab change in place, so the entry the
// keys are on keeps them.
class TabEntry final : public QLabel {
public:
    explicit TabEntry(std::function<void()> tap) : _tap(std::move(tap)) {
        setTextFormat(Qt::RichText);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    void present(const QString& label, int count, bool current) {
        const ScriptDialogColors colors = ThemeColors{}.scripts;
        QString text = QStringLiteral("<span style=\"font-weight:600\">%1</span>").arg(label.toHtmlEscaped());
        if (count > 0)
            text += QStringLiteral("<span style=\"font-weight:400; color:%1\">&nbsp;&nbsp;%2</span>")
                        .arg(sheetColor(colors.tabCount))
                        .arg(count);
        if (text != this->text()) setText(text);
        setAccessibleName(count > 0 ? QStringLiteral("%1, %2").arg(label).arg(count) : label);
        const QString sheet = QStringLiteral("QLabel { background: transparent; padding: 8px 12px 6px 12px; font-size: 12px;"
                                             " color: %1; border-bottom: 2px solid %2; }")
                                  .arg(sheetColor(current ? colors.tabCurrent : colors.tabOther),
                                       current ? sheetColor(colors.tabAccent) : QStringLiteral("transparent"));
        if (sheet != styleSheet()) setStyleSheet(sheet);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) _tap();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) return _tap();
        QLabel::keyPressEvent(event);
    }

private:
    std::function<void()> _tap;
};

// The strip under its entries: a 1 px rule across the dialog's width.
class StripRule final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, height() - 1, width(), 1), ThemeColors{}.scripts.tabRule);
    }
};

// Puts `fresh` where `old` stood and lets the old go once the event that brought us here is over.
void replaceWidget(QWidget*& old, QWidget* fresh) {
    if (auto* layout = old->parentWidget() ? old->parentWidget()->layout() : nullptr) layout->replaceWidget(old, fresh);
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    fresh->show();
    old = fresh;
}

// Empties a column of rows built from the state.
void clearColumn(QVBoxLayout* column) {
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

// The answer of a save as the dialog reads it.
Json saveAnswerOf(QFuture<Json>& answer) {
    try {
        Json json = answer.result();
        return json.is_object() ? json : Json::object();
    } catch (...) {
        return Json{{"ok", false}, {"error", failureText(std::current_exception())}};
    }
}

QString tabLabelOf(ScriptTab tab) {
    switch (tab) {
    case ScriptTab::settings: return QStringLiteral("Settings");
    case ScriptTab::code: return QStringLiteral("Code");
    case ScriptTab::runs: return QStringLiteral("Runs");
    }
    return {};
}

TagTone toneOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::ok: return TagTone::good;
    case Verdict::halted:
    case Verdict::blocked: return TagTone::warn;
    case Verdict::failed: return TagTone::bad;
    }
    return TagTone::bad;
}

}  // namespace script_view
}  // namespace

// ---- the editor ----

ScriptHighlighter::ScriptHighlighter(QTextDocument* document, const ScriptDialogColors& colors)
    : QSyntaxHighlighter(static_cast<QObject*>(nullptr)) {
    const QColor byKind[7] = {colors.plain, colors.comment, colors.string, colors.key, colors.number, colors.keyword, colors.call};
    for (std::size_t i = 0; i < _formats.size(); ++i) _formats[i].setForeground(byKind[i]);
    setParent(document);
    // Connected before the highlighter's own reaction, so a changed text is cut before any
    // line of it is coloured; the catching up runs after it.
    connect(document, &QTextDocument::contentsChange, this,
            [this](int from, int removed, int added) { changed(from, removed, added); });
    setDocument(document);
    connect(document, &QTextDocument::contentsChange, this, [this] { catchUp(); });
}

ScriptHighlighter::~ScriptHighlighter() {
    // The base takes its colours off the document as it goes, which changes the document:
    // what this part does on a change must not run once it is gone.
    if (QTextDocument* doc = document()) doc->disconnect(this);
}

void ScriptHighlighter::setLanguage(Language language) {
    if (language == _language) return;
    _language = language;
    _stale = true;
    rehighlight();
}

QString codeTextOf(const QTextDocument& document) {
    QString text = document.toRawText();
    // The dialog reads the whole text after each keystroke: every character is written back, a
    // line's end or not, in runs of a fixed length, which the compiler does many at a time.
    constexpr char16_t end = QChar::ParagraphSeparator;
    constexpr qsizetype run = 64;
    char16_t* unit = reinterpret_cast<char16_t*>(text.data());
    const qsizetype size = text.size();
    qsizetype at = 0;
    for (; at + run <= size; at += run)
        for (qsizetype i = 0; i < run; ++i) unit[at + i] = unit[at + i] == end ? u'\n' : unit[at + i];
    for (; at < size; ++at) unit[at] = unit[at] == end ? u'\n' : unit[at];
    return text;
}

int ScriptHighlighter::stateOf(const std::vector<Span>& spans) {
    std::size_t hash = spans.size() * 0x9E3779B97F4A7C15ULL;
    for (const auto& span : spans) {
        hash = (hash ^ static_cast<std::size_t>(span.start)) * 1099511628211ULL;
        hash = (hash ^ static_cast<std::size_t>(span.length)) * 1099511628211ULL;
        hash = (hash ^ static_cast<std::size_t>(span.kind)) * 1099511628211ULL;
    }
    // Never -1, the state of a line not coloured yet.
    return static_cast<int>(hash & 0x3FFFFFFF);
}

ScriptHighlighter::Lines ScriptHighlighter::scan(const QString& text) const {
    Lines lines;
    lines.spans.emplace_back();
    lines.continued.push_back(0);
    const QByteArray utf8 = text.toUtf8();
    const std::vector<Token> tokens = highlight(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), _language);
    // Walks the tokens' bytes counting UTF-16 units, cutting the runs at each line's end.
    int column = 0;
    for (const Token& token : tokens) {
        const bool coloured = token.kind != TokenKind::plain;
        int start = column;
        auto close = [&] {
            if (coloured && column > start) lines.spans.back().push_back({start, column - start, token.kind});
        };
        for (const char byte : token.text) {
            const auto unit = static_cast<unsigned char>(byte);
            if (unit == '\n') {
                close();
                lines.spans.emplace_back();
                lines.continued.push_back(coloured ? 1 : 0);
                column = 0;
                start = 0;
            } else if ((unit & 0xC0) != 0x80) {
                column += unit >= 0xF0 ? 2 : 1;
            }
        }
        close();
    }
    return lines;
}

void ScriptHighlighter::cut() {
    _stale = false;
    QTextDocument* doc = document();
    const auto count = doc ? static_cast<std::size_t>(doc->blockCount()) : 0;
    _dirtyFrom = 0;
    _dirtyTo = static_cast<int>(count);
    if (!doc || _language == Language::text) {
        _blocks.assign(count, {});
        _continued.assign(count, 0);
    } else {
        Lines lines = scan(codeTextOf(*doc));
        lines.spans.resize(count);
        lines.continued.resize(count);
        _blocks = std::move(lines.spans);
        _continued = std::move(lines.continued);
    }
    _states.resize(_blocks.size());
    for (std::size_t i = 0; i < _blocks.size(); ++i) _states[i] = stateOf(_blocks[i]);
}

void ScriptHighlighter::changed(int from, int, int added) {
    QTextDocument* doc = document();
    if (_stale || !doc || _language == Language::text || _blocks.empty()) {
        _stale = true;
        return;
    }
    // The scanner decides each token from where it starts on, looking no further back than one
    // character: the lines are scanned again from the last line that starts outside a token,
    // and only until a line past the change starts outside a token both before and after it.
    // From there on the old cut holds, shifted by the lines the change added or removed.
    const int newCount = doc->blockCount();
    const int oldCount = static_cast<int>(_blocks.size());
    const int shift = newCount - oldCount;
    const QTextBlock first = doc->findBlock(from);
    const QTextBlock last = doc->findBlock(from + added);
    const int firstChanged = first.isValid() ? first.blockNumber() : 0;
    const int lastChanged = last.isValid() ? last.blockNumber() : newCount - 1;
    int begin = std::min(firstChanged, oldCount - 1);
    while (begin > 0 && _continued[static_cast<std::size_t>(begin)]) --begin;
    for (int reach = 32;; reach *= 4) {
        const int end = std::min(newCount, lastChanged + 1 + reach);
        QString window;
        for (QTextBlock block = doc->findBlockByNumber(begin); block.isValid() && block.blockNumber() < end; block = block.next()) {
            window += block.text();
            if (block.blockNumber() + 1 < newCount) window += QLatin1Char('\n');
        }
        Lines lines = scan(window);
        int until = -1;
        if (end == newCount) {
            until = newCount;
        } else {
            // Four lines short of the window's end, so the scanner's look ahead stayed inside it.
            for (int n = lastChanged + 1; n < end - 4; ++n) {
                const int old = n - shift;
                if (old <= 0 || old >= oldCount) continue;
                if (!lines.continued[static_cast<std::size_t>(n - begin)] && !_continued[static_cast<std::size_t>(old)]) {
                    until = n;
                    break;
                }
            }
        }
        if (until < 0) continue;
        const int oldUntil = until == newCount ? oldCount : until - shift;
        lines.spans.resize(static_cast<std::size_t>(until - begin));
        lines.continued.resize(static_cast<std::size_t>(until - begin));
        std::vector<int> states(lines.spans.size());
        for (std::size_t i = 0; i < states.size(); ++i) states[i] = stateOf(lines.spans[i]);
        auto splice = [&](auto& kept, auto& fresh) {
            kept.erase(kept.begin() + begin, kept.begin() + oldUntil);
            kept.insert(kept.begin() + begin, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        };
        splice(_blocks, lines.spans);
        splice(_continued, lines.continued);
        splice(_states, states);
        _dirtyFrom = begin;
        _dirtyTo = until;
        return;
    }
}

void ScriptHighlighter::highlightBlock(const QString&) {
    if (_stale) cut();
    const auto number = static_cast<std::size_t>(currentBlock().blockNumber());
    if (number >= _blocks.size()) return setCurrentBlockState(stateOf({}));
    for (const Span& span : _blocks[number]) setFormat(span.start, span.length, formatOf(span.kind));
    setCurrentBlockState(_states[number]);
}

void ScriptHighlighter::catchUp() {
    if (!document()) return;
    if (_stale) cut();
    // The lines the change did not reach but whose colours it changed (a string opened above).
    const int to = std::min(_dirtyTo, static_cast<int>(_states.size()));
    for (int number = _dirtyFrom; number < to; ++number) {
        QTextBlock block = document()->findBlockByNumber(number);
        if (!block.isValid()) break;
        for (; block.isValid() && number < to; block = block.next(), ++number)
            if (block.userState() != _states[static_cast<std::size_t>(number)]) rehighlightBlock(block);
    }
    _dirtyFrom = _dirtyTo = 0;
}

TokenKind ScriptHighlighter::kindAt(int position) {
    if (_stale) cut();
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid()) return TokenKind::plain;
    const auto number = static_cast<std::size_t>(block.blockNumber());
    if (number >= _blocks.size()) return TokenKind::plain;
    const int inBlock = position - block.position();
    for (const Span& span : _blocks[number])
        if (inBlock >= span.start && inBlock < span.start + span.length) return span.kind;
    return TokenKind::plain;
}

namespace {

// The plain editor's layout, except that a change that keeps the count of lines lays out and
// redraws the few lines it reached one by one. The plain layout redraws the whole page for any
// change that reaches past one line, and marks the extent of a change as far as its removed and
// added characters together: the colours given to a line (marked as the whole line removed and
// added again), and to the line after it, redrew the whole page on every keystroke.
class CodeLayout final : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

protected:
    void documentChanged(int from, int removed, int added) override {
        // Beyond this many lines, one redraw of the page costs less than theirs one by one.
        constexpr int kFewLines = 16;
        const QTextDocument* doc = document();
        const int count = doc->blockCount();
        const QTextBlock first = doc->findBlock(from);
        const QTextBlock last = doc->findBlock(std::max(0, from + std::max(removed, added) - 1));
        const bool sameLines = count == _count && first.isValid() && last.isValid();
        _count = count;
        if (!sameLines || last.blockNumber() - first.blockNumber() >= kFewLines) {
            QPlainTextDocumentLayout::documentChanged(from, removed, added);
            return;
        }
        // Each line as a change inside it alone: laid out again, and redrawn by itself unless
        // its height changed.
        for (QTextBlock block = first;; block = block.next()) {
            QPlainTextDocumentLayout::documentChanged(block.position(), 0, block.length());
            if (block == last) break;
        }
    }

private:
    // The count of lines at the last change; -1 before the first.
    int _count = -1;
};

}  // namespace

ScriptCodeEditor::ScriptCodeEditor(QWidget* parent) : QPlainTextEdit(parent) {
    auto* document = new QTextDocument(this);
    document->setDocumentLayout(new CodeLayout(document));
    setDocument(document);
    setObjectName(QStringLiteral("codeEditor"));
    setAccessibleName(QStringLiteral("Code"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(false);
    setCursorWidth(2);
    QFont mono(script_view::monoFamily());
    mono.setPixelSize(12);
    mono.setStyleHint(QFont::Monospace);
    setFont(mono);
    const ScriptDialogColors colors = ThemeColors{}.scripts;
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; color: %1; font-family: \"%2\";"
                                 " font-size: 12px; padding: 12px; }")
                      .arg(sheetColor(colors.plain), mono.family()));
}

void ScriptCodeEditor::keyPressEvent(QKeyEvent* event) {
    // Four blanks in place of the selection; a held key keeps adding blanks rather than
    // falling through to a tab character.
    if (!isReadOnly() && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        QTextCursor cursor = textCursor();
        cursor.insertText(QStringLiteral("    "));
        setTextCursor(cursor);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---- the form ----

ScriptForm scriptFormOf(const Json& manifest, const std::string& id) {
    ScriptForm form;
    form.name = script_view::shown(script_view::textAt(manifest, "name").value_or(id));
    form.description = script_view::shown(script_view::textAt(manifest, "description").value_or(""));
    form.writes = isTrue(manifest, "writes");
    form.timeLimit = script_view::shown(script_view::textAt(manifest, "timeoutMinutes").value_or("10"));
    form.lock = script_view::shown(script_view::textAt(manifest, "lock").value_or(id));
    if (const Json* plugins = field(manifest, "plugins"); plugins && plugins->is_object())
        for (const auto& [name, kind] : plugins->items())
            form.plugins.push_back({script_view::shown(name), script_view::asText(kind)});
    if (const Json* params = field(manifest, "params"); params && params->is_array())
        for (const Json& item : *params) {
            if (!item.is_object()) continue;
            form.params.push_back({.name = script_view::shown(script_view::textAt(item, "name").value_or("")),
                                   .type = script_view::textAt(item, "type").value_or("string"),
                                   .description = script_view::shown(script_view::textAt(item, "description").value_or("")),
                                   .required = isTrue(item, "required")});
        }
    return form;
}

int timeLimitOf(const QString& typed) {
    const std::string text = trimmedText(typed).toStdString();
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    int base = 10;
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        base = 16;
        rest.remove_prefix(2);
    }
    if (rest.empty()) return script_view::kDefaultMinutes;
    long long value = 0;
    bool tooLarge = false;
    for (const char c : rest) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return script_view::kDefaultMinutes;
        // Past the most a limit may be, the digits still have to read; the value no longer matters.
        if (!tooLarge) {
            value = value * base + digit;
            if (value > script_view::kMostMinutes) tooLarge = true;
        }
    }
    if (tooLarge) return negative ? script_view::kLeastMinutes : script_view::kMostMinutes;
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, script_view::kLeastMinutes, script_view::kMostMinutes));
}

namespace {
bool pluginNameReads(const QString& name) {
    if (name.isEmpty() || !(name[0] >= QLatin1Char('A') && name[0] <= QLatin1Char('Z'))) return false;
    for (const QChar c : name)
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              c == QLatin1Char('_')))
            return false;
    return true;
}
}  // namespace

std::optional<QString> scriptFormProblem(const ScriptForm& form) {
    if (trimmedText(form.name).isEmpty()) return QStringLiteral("A script needs a name.");
    for (const auto& row : form.plugins) {
        const QString name = trimmedText(row.name);
        if (!name.isEmpty() && !pluginNameReads(name))
            return QStringLiteral("A plugin's name in the script is capitals, numbers and _, like DB.");
    }
    return std::nullopt;
}

Json manifestWithForm(const Json& loaded, const ScriptForm& form, const std::string& id) {
    Json manifest = loaded.is_object() ? loaded : Json::object();
    manifest["name"] = trimmedText(form.name).toStdString();
    manifest["description"] = trimmedText(form.description).toStdString();
    manifest["writes"] = form.writes;
    manifest["timeoutMinutes"] = timeLimitOf(form.timeLimit);
    const QString lock = trimmedText(form.lock);
    manifest["lock"] = lock.isEmpty() ? id : lock.toStdString();
    Json plugins = Json::object();
    for (const auto& row : form.plugins) {
        const QString name = trimmedText(row.name);
        // An ordered map keeps a replaced name in its first place.
        if (!name.isEmpty()) plugins[name.toStdString()] = row.kind;
    }
    manifest["plugins"] = std::move(plugins);
    Json params = Json::array();
    for (const auto& row : form.params) {
        const QString name = trimmedText(row.name);
        if (name.isEmpty()) continue;
        params.push_back(Json{{"name", name.toStdString()},
                              {"type", row.type},
                              {"description", row.description.toStdString()},
                              {"required", row.required}});
    }
    manifest["params"] = std::move(params);
    return manifest;
}

namespace {
constexpr const char* kFormKeys[] = {"name", "description", "writes", "timeoutMinutes", "lock", "plugins", "params"};
// The manifest the code tab edits as a file.
constexpr std::string_view kManifestFile = "script.json";
}  // namespace

std::vector<std::string> editedManifestKeys(const Json& read, const ScriptForm& readForm, const ScriptForm& form,
                                            const std::string& id) {
    const Json before = manifestWithForm(read, readForm, id);
    const Json after = manifestWithForm(read, form, id);
    std::vector<std::string> keys;
    for (const char* key : kFormKeys)
        if (before.at(key) != after.at(key)) keys.push_back(key);
    return keys;
}

Json manifestOverBoard(const Json& read, const ScriptForm& readForm, const ScriptForm& form, const Json& now,
                       const std::string& id) {
    const Json typed = manifestWithForm(read, form, id);
    const auto edited = editedManifestKeys(read, readForm, form, id);
    const Json readObject = read.is_object() ? read : Json::object();
    Json manifest = now.is_object() ? now : Json::object();
    for (const char* key : kFormKeys) {
        const bool byPerson = std::find(edited.begin(), edited.end(), key) != edited.end();
        const Json* was = field(readObject, key);
        const Json* is = field(manifest, key);
        const bool unchanged = (was == nullptr && is == nullptr) || (was && is && *was == *is);
        // A key already present keeps its place; a missing one is added at the end, in order.
        if (byPerson || unchanged) manifest[key] = typed.at(key);
    }
    return manifest;
}

// ---- the dialog ----

QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, BoardApiSource api) {
    QFuture<std::optional<bool>> closed = showFramedDialog<bool>(context, [&](DialogHandle<bool> handle) -> QWidget* {
        auto* dialog = new ScriptDialog(handle, std::move(kinds), std::move(id), std::move(api));
        return dialog->makeFrame(handle.context());
    });
    return closed.then([](std::optional<bool>) {});
}

QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, Scope& scope) {
    QPointer<Scope> held(&scope);
    return showScriptDialog(context, std::move(kinds), std::move(id),
                            [held]() { return held ? held->read(boardApiProvider) : std::shared_ptr<BoardApi>(); });
}

ScriptDialog::ScriptDialog(DialogHandle<bool> handle, std::vector<Named> kinds, std::string id, BoardApiSource api,
                           QWidget* parent)
    : QWidget(parent), _handle(std::move(handle)), _kinds(std::move(kinds)), _id(std::move(id)), _api(std::move(api)) {
    setObjectName(QStringLiteral("scriptDialog"));
    auto* column = script_view::columnIn(this);
    _strip = new QWidget;
    column->addWidget(_strip);
    _pages = new QWidget;
    auto* pages = script_view::columnIn(_pages);
    _settingsPage = new script_view::PageScroll(buildSettingsPage());
    _codePage = buildCodePage();
    _runsPage = new script_view::PageScroll(buildRunsPage());
    pages->addWidget(_settingsPage);
    pages->addWidget(_codePage);
    pages->addWidget(_runsPage);
    column->addWidget(_pages, 1);
    _noteLabel = new QLabel;
    _noteLabel->setObjectName(QStringLiteral("scriptNote"));
    _noteLabel->setWordWrap(true);
    _noteLabel->setTextFormat(Qt::PlainText);
    _noteLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; background: transparent; padding-top: 12px; }")
                                  .arg(sheetColor(ThemeColors{}.primary)));
    column->addWidget(_noteLabel);
    load();
}

ScriptDialog::~ScriptDialog() {
    // The question of a file switch belongs to this dialog: it goes with it, unanswered.
    if (_question) {
        _question->disconnect(this);
        _question->close();
    }
}

DialogFrame* ScriptDialog::makeFrame(QWidget* parent) {
    const ThemeColors colors;
    auto* close = outlinedButton(QStringLiteral("Close"), [handle = _handle] { handle.dismiss(); }, nullptr, colors);
    _saveSettingsButton = filledButton(QStringLiteral("Save"), [this] { saveSettings(); }, nullptr, std::nullopt, colors);
    _saveSettingsButton->setObjectName(QStringLiteral("saveSettings"));
    _saveCodeButton = filledButton(QStringLiteral("Save"), [this] { saveCode(); }, nullptr, std::nullopt, colors);
    _saveCodeButton->setObjectName(QStringLiteral("saveCode"));
    _frame = new DialogFrame({.title = QStringLiteral("Script"),
                              .body = this,
                              .actions = {close, _saveSettingsButton, _saveCodeButton},
                              .width = 760,
                              .showClose = true,
                              // The settings and runs scroll inside their own tab; the editor scrolls itself.
                              .scrollable = false},
                             parent);
    setAutoFillBackground(false);
    redraw();
    return _frame;
}

ScriptDialog* ScriptDialog::in(QWidget* widget) {
    if (!widget) return nullptr;
    if (auto* self = qobject_cast<ScriptDialog*>(widget)) return self;
    return widget->findChild<ScriptDialog*>();
}

QString ScriptDialog::code() const { return _editor ? codeTextOf(*_editor->document()) : QString(); }

bool ScriptDialog::dirty() const { return code() != _savedCode; }

Language ScriptDialog::language() const { return _highlighter ? _highlighter->language() : Language::text; }

QStringList ScriptDialog::tabTexts() const {
    QStringList texts;
    if (!_loaded) return texts;
    for (ScriptTab tab : {ScriptTab::settings, ScriptTab::code, ScriptTab::runs}) {
        if (tab != ScriptTab::code && _loaded->readOnly) continue;
        const int count = tab == ScriptTab::code   ? static_cast<int>(_loaded->files.size())
                          : tab == ScriptTab::runs ? static_cast<int>(_loaded->runs.size())
                                                   : 0;
        texts << (count > 0 ? script_view::tabLabelOf(tab) + QStringLiteral("  ") + QString::number(count)
                            : script_view::tabLabelOf(tab));
    }
    return texts;
}

// ---- loading ----

void ScriptDialog::load() {
    std::shared_ptr<BoardApi> board = api();
    if (!board) {
        // Answered at once, as a board would, once the dialog stands.
        QMetaObject::invokeMethod(this, [this] { takeLoad(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    QPointer<ScriptDialog> self(this);
    board->scripts().load(_id).then(this, [self](QFuture<std::optional<LoadedScript>> answer) {
        if (!self) return;
        std::optional<LoadedScript> script;
        try {
            script = answer.result();
        } catch (...) {
            // A failed load reads as no script.
        }
        self->takeLoad(std::move(script));
    });
}

void ScriptDialog::takeLoad(std::optional<LoadedScript> answer) {
    if (!open()) return;
    const Json manifest = answer && answer->json ? *answer->json : Json::object();
    _loaded = std::move(answer);
    _error = _loaded ? QString() : QStringLiteral("Could not read %1 from the board.").arg(script_view::shown(_id));
    _form = scriptFormOf(manifest, _id);
    _formRead = _form;
    _openRun.reset();
    if (readOnly()) _tab = ScriptTab::code;
    _nameField->setText(_form.name);
    _timeField->setText(_form.timeLimit);
    _lockField->setText(_form.lock);
    _descriptionField->setPlainText(_form.description);
    _writesBox->setChecked(_form.writes);
    _editor->setReadOnly(readOnly());
    ++_loads;
    rebuildRows();
    rebuildRuns();
    redraw();
    std::string first;
    if (_loaded) {
        const auto& files = _loaded->files;
        if (std::find(files.begin(), files.end(), "main.py") != files.end()) first = "main.py";
        else if (!files.empty()) first = files.front();
    }
    openFile(first);
}

// ---- the code tab ----

void ScriptDialog::chooseFile(const std::string& name) {
    if (name == _currentFile) return;
    if (!dirty()) return openFile(name);
    if (_question) _question->close();
    auto* question = new QMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::NoButton, window());
    question->setObjectName(QStringLiteral("leaveQuestion"));
    // The file's name is the board's: shown as written.
    question->setTextFormat(Qt::PlainText);
    question->setText(script_view::shown(_currentFile) + QStringLiteral(" has changes that are not saved. Leave them?"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    auto* stay = question->addButton(QStringLiteral("Stay"), QMessageBox::RejectRole);
    stay->setProperty("kind", QStringLiteral("text"));
    auto* leave = question->addButton(QStringLiteral("Leave"), QMessageBox::AcceptRole);
    leave->setProperty("kind", QStringLiteral("filled"));
    question->setDefaultButton(leave);
    QPointer<ScriptDialog> self(this);
    connect(question, &QMessageBox::finished, this, [self, question, leave, name] {
        if (!self || !self->open()) return;
        if (question->clickedButton() == leave) return self->openFile(name);
        // Stayed or dismissed: the drop-down shows the file still in the editor.
        self->rebuildFilePick();
    });
    _question = question;
    question->open();
}

void ScriptDialog::openFile(std::string name) {
    _currentFile = name;
    const int ask = ++_fileAsk;
    _codeIsCurrent = false;
    redraw();
    std::shared_ptr<BoardApi> board = _loaded && !name.empty() ? api() : nullptr;
    auto take = [this, ask, name](std::optional<Json> answer, std::optional<QString> failure) {
        if (!open() || ask != _fileAsk || _currentFile != name) return;
        if (failure) {
            _error = *failure;
            // The editor holds no file's text now, and Save waits for the current file's.
            _editor->setPlainText(QString());
            _savedCode = QString();
            redraw();
            return;
        }
        QString text;
        if (answer && answer->is_object()) {
            if (const Json* value = field(*answer, "text"); value && !value->is_null())
                text = script_view::shown(script_view::asText(*value));
        }
        _highlighter->setLanguage(languageOf(name));
        _editor->setPlainText(text);
        _savedCode = code();
        _codeIsCurrent = true;
        redraw();
    };
    if (!board) {
        take(std::nullopt, std::nullopt);
        return;
    }
    QPointer<ScriptDialog> self(this);
    board->scripts().file(_id, name).then(this, [self, take](QFuture<Json> answer) {
        if (!self) return;
        try {
            take(answer.result(), std::nullopt);
        } catch (...) {
            take(std::nullopt, script_view::shown(failureText(std::current_exception())));
        }
    });
}

void ScriptDialog::saveCode() {
    if (!_loaded || _currentFile.empty() || readOnly() || !_codeIsCurrent || _busy) return;
    _busy = true;
    redraw();
    const std::string file = _currentFile;
    const QString sent = code();
    const int ask = _fileAsk;
    std::shared_ptr<BoardApi> board = api();
    auto take = [this, file, sent, ask](Json answer) {
        if (!open()) return;
        _busy = false;
        if (!isTrue(answer, "ok")) {
            const Json* error = field(answer, "error");
            _error = error && !error->is_null() ? script_view::shown(script_view::asText(*error)) : QStringLiteral("Not saved.");
            return redraw();
        }
        // What was sent is what the board keeps: text typed while it was saving, or another
        // file opened meanwhile, stays unsaved.
        if (ask == _fileAsk && file == _currentFile) _savedCode = sent;
        _error = QString();
        _note = script_view::shown(file) + QStringLiteral(" saved to the board; the version it replaced is kept.");
        redraw();
        // The settings tab shows the manifest as saved here, not as first loaded.
        if (file == kManifestFile) refreshManifest();
    };
    if (!board) return take(Json::object());
    Json files = Json::object();
    files[file] = sent.toStdString();
    QPointer<ScriptDialog> self(this);
    board->scripts().save(_id, Json{{"files", files}}).then(this, [self, take](QFuture<Json> answer) {
        if (self) take(script_view::saveAnswerOf(answer));
    });
}

void ScriptDialog::rebuildFilePick() {
    if (!_filePick) return;
    std::vector<PickItem<std::string>> items;
    if (_loaded)
        for (const auto& file : _loaded->files) items.push_back({file, script_view::shown(file)});
    _filePick->present<std::string>(_currentFile, std::move(items));
}

QWidget* ScriptDialog::buildCodePage() {
    auto* page = new QWidget;
    auto* column = script_view::columnIn(page);
    _fileRow = new QWidget;
    auto* row = new QHBoxLayout(_fileRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Made once: the files of each load are shown in this same drop-down.
    QPointer<ScriptDialog> self(this);
    _filePick = Pick::make<std::string>(std::nullopt, {}, std::function<void(std::string)>([self](std::string name) {
        if (self) self->chooseFile(name);
    }));
    _filePick->setObjectName(QStringLiteral("filePick"));
    _filePick->setAccessibleName(QStringLiteral("File"));
    _fileSlot = labelled({.label = QStringLiteral("File"), .child = _filePick});
    row->addWidget(_fileSlot, 1, Qt::AlignBottom);
    _dirtyTag = tag(QStringLiteral("Not saved"), TagTone::warn);
    _dirtyTag->setObjectName(QStringLiteral("notSaved"));
    auto* raised = new QWidget;
    auto* raise = new QVBoxLayout(raised);
    raise->setContentsMargins(0, 0, 0, 8);
    raise->addWidget(_dirtyTag);
    row->addWidget(raised, 0, Qt::AlignBottom);
    column->addWidget(_fileRow);
    column->addSpacing(10);

    const ScriptDialogColors colors = ThemeColors{}.scripts;
    _editorBox = new script_view::EditorBox;
    _editorBox->setObjectName(QStringLiteral("codeBox"));
    _editorBox->setAttribute(Qt::WA_StyledBackground, true);
    _editorBox->setStyleSheet(QStringLiteral("#codeBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                  .arg(sheetColor(colors.editorFill), sheetColor(colors.editorBorder)));
    auto* inBox = script_view::columnIn(_editorBox);
    inBox->setContentsMargins(1, 1, 1, 1);
    _editor = new ScriptCodeEditor;
    _highlighter = new ScriptHighlighter(_editor->document(), colors);
    inBox->addWidget(_editor);
    _editorBox->setMinimumHeight(200);
    _editorBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(_editorBox, 1);
    connect(_editor, &QPlainTextEdit::textChanged, this, [this] { redrawCode(); });
    return page;
}

// ---- the settings tab ----

QWidget* ScriptDialog::buildSettingsPage() {
    const ThemeColors colors;
    auto* page = new QWidget;
    auto* column = script_view::columnIn(page);
    // Room for the scroll bar beside the fields.
    column->setContentsMargins(0, 0, 12, 0);
    _nameField = script_view::lineField("scriptName", QStringLiteral("Name"));
    _timeField = script_view::lineField("timeLimit", QStringLiteral("Time limit (min)"));
    _timeField->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _lockField = script_view::lineField("lock", QStringLiteral("Lock"));
    connect(_nameField, &QLineEdit::textEdited, this, [this](const QString& text) { _form.name = text; });
    connect(_timeField, &QLineEdit::textEdited, this, [this](const QString& text) { _form.timeLimit = text; });
    connect(_lockField, &QLineEdit::textEdited, this, [this](const QString& text) { _form.lock = text; });
    column->addWidget(new FieldRow({labelled({.label = QStringLiteral("Name"), .child = _nameField}),
                                    labelled({.label = QStringLiteral("Time limit (min)"), .child = _timeField}),
                                    labelled({.label = QStringLiteral("Lock"), .child = _lockField})},
                                   {3, 1, 1}));
    column->addWidget(script_view::gapOf(14));
    _descriptionField = new QPlainTextEdit;
    _descriptionField->setObjectName(QStringLiteral("scriptDescription"));
    _descriptionField->setAccessibleName(QStringLiteral("What it does"));
    _descriptionField->setTabChangesFocus(true);
    {
        const int line = _descriptionField->fontMetrics().lineSpacing();
        _descriptionField->setMinimumHeight(3 * line + 20);
        _descriptionField->setMaximumHeight(6 * line + 20);
    }
    connect(_descriptionField, &QPlainTextEdit::textChanged, this,
            [this] { _form.description = _descriptionField->toPlainText(); });
    column->addWidget(labelled({.label = QStringLiteral("What it does — the bot decides when to call it from this"),
                                .child = _descriptionField}));
    column->addWidget(script_view::gapOf(8));
    auto* writesRow = new script_view::WritesRow([this] { _writesBox->toggle(); });
    auto* writesLine = new QHBoxLayout(writesRow);
    writesLine->setContentsMargins(4, 6, 4, 6);
    writesLine->setSpacing(10);
    _writesBox = new QCheckBox;
    _writesBox->setObjectName(QStringLiteral("writes"));
    _writesBox->setAccessibleName(QStringLiteral("It changes data outside the board (the bot is told so)"));
    connect(_writesBox, &QCheckBox::toggled, this, [this](bool on) { _form.writes = on; });
    writesLine->addWidget(_writesBox);
    auto* writesText = new QLabel(QStringLiteral("It changes data outside the board (the bot is told so)"));
    writesText->setWordWrap(true);
    writesText->setStyleSheet(QStringLiteral("font-size: 12px; background: transparent;"));
    writesLine->addWidget(writesText, 1);
    column->addWidget(writesRow);

    column->addWidget(groupName(QStringLiteral("Plugins it works through")));
    column->addWidget(hint(QStringLiteral("The kind of plugin, not a particular one — the workflow it belongs to says which of "
                                          "this board's plugins fills it. The plugin's settings reach the script as "
                                          "NAME__SETTING, e.g. DB__SSH_HOST."),
                           std::nullopt, nullptr, colors));
    column->addWidget(script_view::gapOf(8));
    auto* pluginRows = new QWidget;
    _pluginRows = script_view::columnIn(pluginRows, 8);
    column->addWidget(pluginRows);
    column->addWidget(script_view::gapOf(6));
    auto* addPlugin = linkButton(QStringLiteral("+ A plugin"), [this] {
        _form.plugins.push_back({QString(), _kinds.empty() ? std::string() : _kinds.front().id});
        rebuildRows();
        redraw();
    });
    addPlugin->setObjectName(QStringLiteral("addPlugin"));
    column->addWidget(addPlugin, 0, Qt::AlignLeft);

    column->addWidget(groupName(QStringLiteral("Arguments the bot passes")));
    auto* paramRows = new QWidget;
    _paramRows = script_view::columnIn(paramRows, 8);
    column->addWidget(paramRows);
    column->addWidget(script_view::gapOf(6));
    auto* addParam = linkButton(QStringLiteral("+ An argument"), [this] {
        _form.params.push_back({});
        rebuildRows();
        redraw();
    });
    addParam->setObjectName(QStringLiteral("addArgument"));
    column->addWidget(addParam, 0, Qt::AlignLeft);
    auto* secrets = new QWidget;
    _secretsSlot = script_view::columnIn(secrets);
    column->addWidget(secrets);
    column->addStretch(1);
    return page;
}

template <class Row>
void ScriptDialog::endWithRemove(QHBoxLayout* layout, std::vector<Row>& rows, std::size_t index, const char* name) {
    auto* remove = linkButton(QStringLiteral("Remove"), [this, &rows, index] {
        if (index >= rows.size()) return;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
        rebuildRows();
        redraw();
    });
    remove->setObjectName(QString::fromLatin1(name));
    layout->addWidget(remove, 0, Qt::AlignBottom);
}

QWidget* ScriptDialog::pluginRow(std::size_t index) {
    const ScriptPluginRow& row = _form.plugins[index];
    auto* line = new QWidget;
    auto* layout = script_view::rowIn(line);
    auto* name = script_view::lineField("pluginName", QStringLiteral("Name in the script"));
    name->setPlaceholderText(QStringLiteral("DB"));
    name->setInputMethodHints(Qt::ImhUppercaseOnly);
    name->setText(row.name);
    connect(name, &QLineEdit::textEdited, this, [this, index, name](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int at = name->cursorPosition();
            name->setText(upper);
            name->setCursorPosition(at);
        }
        if (index < _form.plugins.size()) _form.plugins[index].name = upper;
    });
    auto* nameBlock = labelled({.label = QStringLiteral("Name in the script"), .child = name});
    nameBlock->setFixedWidth(150);
    layout->addWidget(nameBlock, 0, Qt::AlignBottom);
    layout->addSpacing(10);
    std::vector<PickItem<std::string>> items;
    const bool known = std::any_of(_kinds.begin(), _kinds.end(), [&](const Named& kind) { return kind.id == row.kind; });
    if (!known) items.push_back({row.kind, script_view::shown(row.kind)});
    for (const auto& kind : _kinds) items.push_back({kind.id, script_view::shown(kind.name)});
    auto* pick = Pick::make<std::string>(row.kind, std::move(items), [this, index](std::string kind) {
        if (index < _form.plugins.size()) _form.plugins[index].kind = kind;
    });
    pick->setObjectName(QStringLiteral("pluginKind"));
    pick->setAccessibleName(QStringLiteral("Kind of plugin"));
    layout->addWidget(labelled({.label = QStringLiteral("Kind of plugin"), .child = pick}), 1, Qt::AlignBottom);
    layout->addSpacing(6);
    endWithRemove(layout, _form.plugins, index, "removePlugin");
    return line;
}

QWidget* ScriptDialog::paramRow(std::size_t index) {
    const ScriptParamRow& row = _form.params[index];
    auto* line = new QWidget;
    auto* layout = script_view::rowIn(line);
    auto* name = script_view::lineField("argumentName", QStringLiteral("Name"));
    name->setText(row.name);
    connect(name, &QLineEdit::textEdited, this, [this, index](const QString& text) {
        if (index < _form.params.size()) _form.params[index].name = text;
    });
    auto* nameBlock = labelled({.label = QStringLiteral("Name"), .child = name});
    nameBlock->setFixedWidth(130);
    layout->addWidget(nameBlock, 0, Qt::AlignBottom);
    layout->addSpacing(10);
    std::vector<PickItem<std::string>> types;
    for (const auto& type : kScriptArgumentTypes) types.push_back({type, script_view::shown(type)});
    auto* pick = Pick::make<std::string>(row.type, std::move(types), [this, index](std::string type) {
        if (index < _form.params.size()) _form.params[index].type = type;
    });
    pick->setObjectName(QStringLiteral("argumentType"));
    pick->setAccessibleName(QStringLiteral("Type"));
    auto* typeBlock = labelled({.label = QStringLiteral("Type"), .child = pick});
    typeBlock->setFixedWidth(120);
    layout->addWidget(typeBlock, 0, Qt::AlignBottom);
    layout->addSpacing(10);
    auto* description = script_view::lineField("argumentDescription", QStringLiteral("What it is"));
    description->setText(row.description);
    connect(description, &QLineEdit::textEdited, this, [this, index](const QString& text) {
        if (index < _form.params.size()) _form.params[index].description = text;
    });
    layout->addWidget(labelled({.label = QStringLiteral("What it is"), .child = description}), 1, Qt::AlignBottom);
    layout->addSpacing(6);
    auto* required = new QCheckBox(QStringLiteral("Required"));
    required->setObjectName(QStringLiteral("argumentRequired"));
    required->setChecked(row.required);
    required->setStyleSheet(QStringLiteral("QCheckBox { font-size: 12px; margin-bottom: 2px; }"));
    connect(required, &QCheckBox::toggled, this, [this, index](bool on) {
        if (index < _form.params.size()) _form.params[index].required = on;
    });
    layout->addWidget(required, 0, Qt::AlignBottom);
    layout->addSpacing(6);
    endWithRemove(layout, _form.params, index, "removeArgument");
    return line;
}

void ScriptDialog::rebuildRows() {
    script_view::clearColumn(_pluginRows);
    for (std::size_t i = 0; i < _form.plugins.size(); ++i) _pluginRows->addWidget(pluginRow(i));
    script_view::clearColumn(_paramRows);
    for (std::size_t i = 0; i < _form.params.size(); ++i) _paramRows->addWidget(paramRow(i));
    script_view::clearColumn(_secretsSlot);
    const Json* env = _loaded && _loaded->json ? field(*_loaded->json, "env") : nullptr;
    if (env && env->is_object() && !env->empty()) {
        QStringList entries;
        for (const auto& [name, from] : env->items())
            entries << script_view::shown(name) + QStringLiteral(" ← ") + script_view::shown(script_view::asText(from));
        _secretsSlot->addWidget(groupName(QStringLiteral("Secrets")));
        auto* said = hint(entries.join(QStringLiteral(" · ")) + QStringLiteral(" — set them under Settings → Secrets."));
        said->setObjectName(QStringLiteral("secretsHint"));
        said->setWordWrap(true);
        _secretsSlot->addWidget(said);
    }
}

void ScriptDialog::saveSettings() {
    if (!_loaded || !_loaded->json || _busy) return;
    if (auto problem = scriptFormProblem(_form)) {
        _error = *problem;
        return redraw();
    }
    _busy = true;
    redraw();
    std::shared_ptr<BoardApi> board = api();
    auto take = [this](Json answer) {
        if (!open()) return;
        _busy = false;
        if (!isTrue(answer, "ok")) {
            const Json* error = field(answer, "error");
            _error = error && !error->is_null() ? script_view::shown(script_view::asText(*error)) : QStringLiteral("Not saved.");
            return redraw();
        }
        _error = QString();
        _note = QStringLiteral("Saved to the board. The next run uses it.");
        redraw();
        load();
    };
    if (!board) return take(Json::object());
    // The form's changes go onto the manifest as the board holds it now: what the code tab or
    // another window saved since the form was read stays, unless the person changed it here.
    QPointer<ScriptDialog> self(this);
    const std::string id = _id;
    auto send = [self, take, board, id, read = *_loaded->json, readForm = _formRead,
                 form = _form](QFuture<std::optional<LoadedScript>> answer) {
        if (!self) return;
        std::optional<LoadedScript> now;
        try {
            now = answer.result();
        } catch (...) {
            return take(Json{{"ok", false}, {"error", failureText(std::current_exception())}});
        }
        if (!now || !now->json)
            return take(Json{{"ok", false}, {"error", "Could not read " + id + " from the board."}});
        const Json manifest = manifestOverBoard(read, readForm, form, *now->json, id);
        board->scripts().save(id, Json{{"json", manifest}}).then(self.data(), [self, take](QFuture<Json> saved) {
            if (self) take(script_view::saveAnswerOf(saved));
        });
    };
    board->scripts().load(_id).then(this, std::move(send));
}

void ScriptDialog::refreshManifest() {
    std::shared_ptr<BoardApi> board = api();
    if (!board) return;
    QPointer<ScriptDialog> self(this);
    board->scripts().load(_id).then(this, [self](QFuture<std::optional<LoadedScript>> answer) {
        if (!self || !self->open() || !self->_loaded) return;
        try {
            const std::optional<LoadedScript> now = answer.result();
            if (now && now->json) self->takeManifest(*now->json);
        } catch (...) {
            // The tab keeps what it shows; its save reads the board's manifest again anyway.
        }
    });
}

void ScriptDialog::takeManifest(const Json& now) {
    if (!_loaded->json) return;
    const ScriptForm saved = scriptFormOf(now, _id);
    const auto edited = editedManifestKeys(*_loaded->json, _formRead, _form, _id);
    auto left = [&edited](const char* key) { return std::find(edited.begin(), edited.end(), key) == edited.end(); };
    // What the person changed on the tab and has not saved stays as typed; the rest shows the
    // manifest as saved. A field is set only when its text differs, so a caret stays put.
    if (left("name") && _nameField->text() != saved.name) _nameField->setText(saved.name);
    if (left("name")) _form.name = saved.name;
    if (left("timeoutMinutes") && _timeField->text() != saved.timeLimit) _timeField->setText(saved.timeLimit);
    if (left("timeoutMinutes")) _form.timeLimit = saved.timeLimit;
    if (left("lock") && _lockField->text() != saved.lock) _lockField->setText(saved.lock);
    if (left("lock")) _form.lock = saved.lock;
    if (left("description") && _descriptionField->toPlainText() != saved.description)
        _descriptionField->setPlainText(saved.description);
    if (left("description")) _form.description = saved.description;
    if (left("writes")) {
        _writesBox->setChecked(saved.writes);
        _form.writes = saved.writes;
    }
    const Json rowsBefore = manifestWithForm(*_loaded->json, _form, _id);
    if (left("plugins")) _form.plugins = saved.plugins;
    if (left("params")) _form.params = saved.params;
    const Json rowsAfter = manifestWithForm(*_loaded->json, _form, _id);
    const Json* envBefore = field(*_loaded->json, "env");
    const Json* envNow = field(now, "env");
    const bool envChanged = (envBefore == nullptr) != (envNow == nullptr) || (envBefore && *envBefore != *envNow);
    _loaded->json = now;
    _formRead = saved;
    // The rows are made again only when what they show changed.
    if (envChanged || rowsBefore.at("plugins") != rowsAfter.at("plugins") || rowsBefore.at("params") != rowsAfter.at("params"))
        rebuildRows();
    redraw();
}

// ---- the runs tab ----

QWidget* ScriptDialog::buildRunsPage() {
    auto* page = new QWidget;
    _runsColumn = script_view::columnIn(page);
    _runsColumn->setAlignment(Qt::AlignTop);
    return page;
}

void ScriptDialog::rebuildRuns() {
    script_view::clearColumn(_runsColumn);
    if (!_loaded) return;
    const ThemeColors colors;
    if (_loaded->runs.empty()) _runsColumn->addWidget(hint(QStringLiteral("It has not run yet.")));
    const std::string openId = _openRun ? textOr(*_openRun, "runId") : std::string();
    QPointer<ScriptDialog> self(this);
    for (const ScriptRun& run : _loaded->runs) {
        auto* verdict = tag(script_view::shown(std::string(verdictWord(run.verdict))), script_view::toneOf(run.verdict), nullptr, colors);
        const QString subtitle = run.at.empty() ? script_view::shown(run.runId)
                                                : whenSaid(script_view::shown(run.at)) + QStringLiteral(" · ") +
                                                      script_view::shown(ago(run.at));
        auto* row = new ListRow({.title = run.summary.empty() ? QStringLiteral("—") : script_view::shown(run.summary),
                                 .subtitle = subtitle,
                                 .leading = verdict,
                                 .onTap = [self, run] { if (self) self->openRunOf(run); },
                                 .selected = _openRun.has_value() && openId == run.runId},
                                nullptr, colors);
        row->setObjectName(QStringLiteral("run"));
        _runsColumn->addWidget(row);
        _runsColumn->addSpacing(7);
    }
    if (!_openRun) return;
    _runsColumn->addWidget(groupName(QStringLiteral("What it said")));
    const Json* said = field(*_openRun, "log");
    const std::string log = said && !said->is_null() ? script_view::asText(*said) : std::string();
    auto* box = new QLabel(log.empty() ? QStringLiteral("(nothing in its log)") : script_view::shown(log));
    box->setObjectName(QStringLiteral("runLog"));
    box->setTextFormat(Qt::PlainText);
    box->setWordWrap(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    const ScriptDialogColors own = colors.scripts;
    box->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 8px; padding: 10px;"
                                      " font-family: \"%3\"; font-size: 11px; color: %4; }")
                           .arg(sheetColor(own.editorFill), sheetColor(own.editorBorder), script_view::monoFamily(),
                                sheetColor(own.plain)));
    _runsColumn->addWidget(box);
}

void ScriptDialog::openRunOf(const ScriptRun& run) {
    if (!_loaded) return;
    std::shared_ptr<BoardApi> board = api();
    auto take = [this](std::optional<Json> answer) {
        if (!open()) return;
        // A failure closes the log.
        _openRun = answer && answer->is_object() ? answer : std::nullopt;
        rebuildRuns();
        redraw();
    };
    if (!board) return take(std::nullopt);
    QPointer<ScriptDialog> self(this);
    board->scripts().run(_id, run.runId).then(this, [self, take](QFuture<Json> answer) {
        if (!self) return;
        try {
            take(answer.result());
        } catch (...) {
            take(std::nullopt);
        }
    });
}

// ---- showing the state ----

void ScriptDialog::showTab(ScriptTab tab) {
    if (tab == _tab) return;
    _tab = tab;
    redraw();
}

void ScriptDialog::rebuildStrip() {
    if (_tabEntries.empty()) {
        // Made once, the first time the dialog shows itself, in place of the empty strip.
        auto* strip = new script_view::StripRule;
        strip->setObjectName(QStringLiteral("scriptTabs"));
        strip->setAccessibleName(QStringLiteral("Script tabs"));
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        QPointer<ScriptDialog> self(this);
        for (ScriptTab tab : {ScriptTab::settings, ScriptTab::code, ScriptTab::runs}) {
            auto* entry = new script_view::TabEntry([self, tab] {
                if (self) self->showTab(tab);
            });
            _tabEntries.push_back(entry);
            row->addWidget(entry);
        }
        row->addStretch(1);
        auto* holder = new QWidget;
        auto* column = script_view::columnIn(holder);
        column->addWidget(strip);
        column->addSpacing(14);
        script_view::replaceWidget(_strip, holder);
    }
    std::size_t at = 0;
    for (ScriptTab tab : {ScriptTab::settings, ScriptTab::code, ScriptTab::runs}) {
        auto* entry = static_cast<script_view::TabEntry*>(_tabEntries[at++]);
        const bool present = _loaded && (tab == ScriptTab::code || !_loaded->readOnly);
        const int count = !_loaded                  ? 0
                          : tab == ScriptTab::code  ? static_cast<int>(_loaded->files.size())
                          : tab == ScriptTab::runs  ? static_cast<int>(_loaded->runs.size())
                                                    : 0;
        entry->present(script_view::tabLabelOf(tab), count, tab == _tab);
        entry->setVisible(present);
    }
    _strip->setVisible(_loaded.has_value());
}

void ScriptDialog::redraw() {
    if (!_frame) return;
    const bool loaded = _loaded.has_value();
    QString title = QStringLiteral("Script");
    if (loaded && _loaded->id == script_view::kLibraryId) title = QStringLiteral("Shared script code");
    else if (loaded) title = _nameField->text().isEmpty() ? script_view::shown(_id) : _nameField->text();
    _frame->titleLabel()->setText(title);
    _frame->setAccessibleName(title);
    _frame->setSubtitle(readOnly() ? QStringLiteral("The code every script stands on. Read-only here: a change to it changes "
                                                    "every script at once.")
                                   : QStringLiteral("A program the board keeps and a bot calls like any other tool. Saved on "
                                                    "the board; every machine that runs it fetches this copy."));
    _frame->setError(_error);
    rebuildStrip();
    _settingsPage->setVisible(loaded && _tab == ScriptTab::settings && !readOnly());
    _codePage->setVisible(loaded && _tab == ScriptTab::code);
    _runsPage->setVisible(loaded && _tab == ScriptTab::runs && !readOnly());
    _pages->setVisible(loaded);
    _noteLabel->setText(_note);
    _noteLabel->setVisible(!_note.isEmpty());
    _saveSettingsButton->setVisible(loaded && _tab == ScriptTab::settings && !readOnly());
    _saveSettingsButton->setEnabled(!_busy);
    rebuildFilePick();
    redrawCode();
    // The card takes the height of the tab shown, rows just added or removed included.
    for (QWidget* page : {_settingsPage, _runsPage}) {
        auto* scroll = static_cast<QScrollArea*>(page);
        // Rows made since are shown now rather than on the layout's next turn, so they count.
        for (QWidget* child : scroll->widget()->findChildren<QWidget*>())
            if (!child->isWindow() && !child->testAttribute(Qt::WA_WState_ExplicitShowHide)) child->show();
        if (QLayout* inner = scroll->widget()->layout()) inner->invalidate();
        scroll->widget()->updateGeometry();
        scroll->updateGeometry();
    }
    for (QWidget* up = this; up; up = up->parentWidget()) {
        if (up->layout()) up->layout()->invalidate();
        up->updateGeometry();
        if (up == _frame) break;
    }
}

void ScriptDialog::redrawCode() {
    if (!_frame) return;
    const bool loaded = _loaded.has_value();
    const bool isDirty = loaded && dirty();
    _dirtyTag->setVisible(isDirty);
    _editorBox->setVisible(!_currentFile.empty());
    if (QWidget* window = this->window()) _editorBox->setMaximumHeight(std::max(200, window->height() / 2));
    _saveCodeButton->setVisible(loaded && _tab == ScriptTab::code && !readOnly());
    _saveCodeButton->setText(_busy ? QStringLiteral("Checking…") : QStringLiteral("Save"));
    _saveCodeButton->setEnabled(!_busy && isDirty && _codeIsCurrent);
}

}  // namespace velka::app
