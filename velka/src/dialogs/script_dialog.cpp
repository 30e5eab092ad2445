#include "dialogs/script_dialog.hpp"

#include "base/failure.hpp"
#include "components/kept_scroll_bar.hpp"
#include "components/layouts.hpp"
#include "dialogs/body_in.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/result_or.hpp"
#include "dialogs/script_dialog_pages.hpp"
#include "fields/fields.hpp"
#include "theme/theme_colors.hpp"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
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
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>
#include <limits>

namespace velka::app {

namespace script_view {
namespace {

QString shown(const std::string& text) { return QString::fromStdString(text); }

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
        const ScriptDialogColors colors = themeColors().scripts;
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
        painter.fillRect(QRect(0, height() - 1, width(), 1), themeColors().scripts.tabRule);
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

}  // namespace
}  // namespace script_view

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

namespace {

// The document's text as it will be saved, written out whole.
QString wholeCodeTextOf(const QTextDocument& document) {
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

// The text the code editor's layout keeps, none for another document.
std::optional<QString> keptCodeTextOf(const QTextDocument& document);

}  // namespace

QString codeTextOf(const QTextDocument& document) {
    // The dialog reads the text after each keystroke: the code editor keeps it change by change.
    if (auto kept = keptCodeTextOf(document)) return *kept;
    return wholeCodeTextOf(document);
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

    // The document's text as it will be saved, kept up to date with each change once asked for:
    // a keystroke costs its own characters, not the whole file written out again.
    const QString& codeText() {
        if (!_textKept) keepWhole();
        return _text;
    }

protected:
    void documentChanged(int from, int removed, int added) override {
        keepText(from, removed, added);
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
    void keepWhole() {
        _text = wholeCodeTextOf(*document());
        _textKept = true;
    }
    // The layout hears of a change before anyone else does: the kept text is right for every
    // reader of the document's change. A change may reach over the end of the last line, which
    // the text leaves out.
    void keepText(int from, int removed, int added) {
        if (!_textKept) return;
        // Beyond this many characters the whole text is read again at once.
        constexpr int kPiece = 4096;
        const QTextDocument& doc = *document();
        const int size = doc.characterCount() - 1;
        const int kept = static_cast<int>(_text.size());
        const int cutFrom = std::clamp(from, 0, kept);
        const int cutTo = std::clamp(from + removed, cutFrom, kept);
        const int putTo = std::clamp(from + added, cutFrom, std::max(cutFrom, size));
        const bool fits = kept - (cutTo - cutFrom) + (putTo - cutFrom) == size;
        if (from < 0 || from > kept || putTo - cutFrom > kPiece || !fits) {
            keepWhole();
            return;
        }
        // Read line by line: the colours given to a line come as the whole line changed, and a
        // character looked up alone costs a search of the document's pieces.
        QString piece;
        piece.reserve(putTo - cutFrom);
        for (QTextBlock block = doc.findBlock(cutFrom); block.isValid() && block.position() < putTo; block = block.next()) {
            const int start = block.position();
            const QString line = block.text();
            const int end = start + static_cast<int>(line.size());
            const int from = std::max(cutFrom, start);
            const int to = std::min(putTo, end);
            if (to > from) piece += QStringView(line).mid(from - start, to - from);
            // The line's end, where it falls inside the change.
            if (end >= cutFrom && end < putTo) piece += QChar(u'\n');
        }
        _text.replace(cutFrom, cutTo - cutFrom, piece);
    }

    // The count of lines at the last change; -1 before the first.
    int _count = -1;
    QString _text;
    bool _textKept = false;
};

std::optional<QString> keptCodeTextOf(const QTextDocument& document) {
    auto* layout = dynamic_cast<CodeLayout*>(document.documentLayout());
    if (!layout) return std::nullopt;
    return layout->codeText();
}

}  // namespace

ScriptCodeEditor::ScriptCodeEditor(QWidget* parent) : QPlainTextEdit(parent) {
    auto* document = new QTextDocument(this);
    document->setDocumentLayout(new CodeLayout(document));
    setDocument(document);
    setObjectName(QStringLiteral("codeEditor"));
    setAccessibleName(QStringLiteral("Code"));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // A keystroke draws the bars again (the text's size may have changed) while they mostly
    // stand still: they are laid from pictures.
    setVerticalScrollBar(new KeptScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new KeptScrollBar(Qt::Horizontal, this));
    setTabChangesFocus(false);
    setCursorWidth(2);
    QFont mono(script_view::monoFamily());
    mono.setPixelSize(12);
    mono.setStyleHint(QFont::Monospace);
    setFont(mono);
    const ScriptDialogColors colors = themeColors().scripts;
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; color: %1; font-family: \"%2\";"
                                 " font-size: 12px; padding: 12px; }")
                      .arg(sheetColor(colors.plain), mono.family()));
}

void ScriptCodeEditor::keyPressEvent(QKeyEvent* event) {
    // Tab belongs to the code, so Ctrl+Tab (with Shift, backwards) leaves the editor: the
    // dialog stays usable with the keyboard alone.
    if ((event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        QWidget::focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        event->accept();
        return;
    }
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

void ScriptCodeEditor::paintEvent(QPaintEvent* event) {
    keepShapesOnScreen();
    QPlainTextEdit::paintEvent(event);
}

void ScriptCodeEditor::keepShapesOnScreen() {
    // A line's layout shapes its text again at every drawing unless it keeps its glyphs, and a
    // coloured line is shaped in as many pieces as it has colours: the page on screen is
    // drawn at every keystroke. Only the lines on screen keep them; a whole file's would cost
    // tens of times its size.
    const QTextBlock first = firstVisibleBlock();
    if (!first.isValid()) return;
    const QPointF offset = contentOffset();
    const qreal bottom = viewport()->height();
    QTextBlock last = first;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (blockBoundingGeometry(block).translated(offset).top() > bottom) break;
        block.layout()->setCacheEnabled(true);
        last = block;
    }
    const int from = first.blockNumber();
    const int to = last.blockNumber();
    if (!_keptFrom.isNull() && _keptFrom.document() == document()) {
        std::optional<QImage> nowhere;
        std::optional<QPainter> onto;
        const int end = _keptTo.position();
        for (QTextBlock block = _keptFrom.block(); block.isValid() && block.position() <= end; block = block.next()) {
            QTextLayout* layout = block.layout();
            if (!layout->cacheEnabled()) continue;
            const int number = block.blockNumber();
            if (number >= from && number <= to) continue;
            layout->setCacheEnabled(false);
            // A layout that does not keep its glyphs lets go of them once drawn: drawn where
            // none of its lines falls, it draws nothing.
            if (layout->lineCount() == 0) continue;
            if (!onto) {
                nowhere.emplace(1, 1, QImage::Format_ARGB32_Premultiplied);
                onto.emplace(&*nowhere);
            }
            layout->draw(&*onto, QPointF(), {}, QRectF(0, -1e7, 1, 1));
        }
    }
    _keptFrom = QTextCursor(first);
    _keptTo = QTextCursor(last);
}

// ---- the dialog ----

QFuture<void> showScriptDialog(QWidget* context, std::vector<Named> kinds, std::string id, ScriptOperations operations) {
    QFuture<std::optional<bool>> closed = showFramedDialog<bool>(context, [&](DialogHandle<bool> handle) -> QWidget* {
        auto* dialog = new ScriptDialog(handle, std::move(kinds), std::move(id), std::move(operations));
        return dialog->makeFrame(handle.context());
    });
    return closed.then([](std::optional<bool>) {});
}

ScriptDialog::ScriptDialog(DialogHandle<bool> handle, std::vector<Named> kinds, std::string id, ScriptOperations operations,
                           QWidget* parent)
    : QWidget(parent), _handle(std::move(handle)), _operations(std::move(operations)), _state(std::move(id)) {
    setObjectName(QStringLiteral("scriptDialog"));
    auto* column = script_view::columnIn(this);
    _strip = new QWidget;
    column->addWidget(_strip);
    _pages = new QWidget;
    auto* pages = script_view::columnIn(_pages);
    _settings = new ScriptSettingsPage(std::move(kinds), _state.editForm(), [this] {
        rebuildRows();
        redraw();
    });
    _settingsPage = new script_view::PageScroll(_settings);
    QPointer<ScriptDialog> self(this);
    _code = new ScriptCodePage(
        [self](std::string name) {
            if (self) self->chooseFile(name);
        },
        [this] { redrawCode(); });
    _runsPage = new script_view::PageScroll(buildRunsPage());
    pages->addWidget(_settingsPage);
    pages->addWidget(_code);
    pages->addWidget(_runsPage);
    column->addWidget(_pages, 1);
    _noteLabel = new QLabel;
    _noteLabel->setObjectName(QStringLiteral("scriptNote"));
    _noteLabel->setWordWrap(true);
    _noteLabel->setTextFormat(Qt::PlainText);
    _noteLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; background: transparent; padding-top: 12px; }")
                                  .arg(sheetColor(themeColors().primary)));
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
    const ThemeColors& colors = themeColors();
    auto* close = outlinedButton(QStringLiteral("Close"), [handle = _handle] { handle.dismiss(); }, nullptr, colors);
    _saveSettingsButton = filledButton(QStringLiteral("Save"), [this] { saveSettings(); }, nullptr, std::nullopt, colors);
    _saveSettingsButton->setObjectName(QStringLiteral("saveSettings"));
    _saveCodeButton = filledButton(QStringLiteral("Save"), [this] { saveCode(); }, nullptr, std::nullopt, colors);
    _saveCodeButton->setObjectName(QStringLiteral("saveCode"));
    _frame = new DialogFrame({.title = QStringLiteral("Script"),
                              .body = this,
                              .actions = {close, _saveSettingsButton, _saveCodeButton},
                              .width = 760,
                              // The settings and runs scroll inside their own tab; the editor scrolls itself.
                              .scrollable = false},
                             parent);
    setAutoFillBackground(false);
    redraw();
    return _frame;
}

ScriptDialog* ScriptDialog::in(QWidget* widget) { return bodyIn<ScriptDialog>(widget); }

QString ScriptDialog::code() const { return _code ? _code->code() : QString(); }

Language ScriptDialog::language() const { return _code ? _code->language() : Language::text; }

ScriptCodeEditor* ScriptDialog::editor() const { return _code->editor(); }
ScriptHighlighter* ScriptDialog::highlighter() const { return _code->highlighter(); }
QLineEdit* ScriptDialog::nameField() const { return _settings->nameField(); }
QLineEdit* ScriptDialog::timeField() const { return _settings->timeField(); }
QLineEdit* ScriptDialog::lockField() const { return _settings->lockField(); }
QPlainTextEdit* ScriptDialog::descriptionField() const { return _settings->descriptionField(); }
QCheckBox* ScriptDialog::writesBox() const { return _settings->writesBox(); }

QStringList ScriptDialog::tabTexts() const {
    QStringList texts;
    const auto& loaded = _state.loaded();
    if (!loaded) return texts;
    for (ScriptTab tab : {ScriptTab::settings, ScriptTab::code, ScriptTab::runs}) {
        if (tab != ScriptTab::code && loaded->readOnly) continue;
        const int count = tab == ScriptTab::code   ? static_cast<int>(loaded->files.size())
                          : tab == ScriptTab::runs ? static_cast<int>(loaded->runs.size())
                                                   : 0;
        texts << (count > 0 ? script_view::tabLabelOf(tab) + QStringLiteral("  ") + QString::number(count)
                            : script_view::tabLabelOf(tab));
    }
    return texts;
}

// ---- loading ----

void ScriptDialog::load() {
    auto asked = _operations.load ? _operations.load(_state.id()) : std::nullopt;
    if (!asked) {
        // Answered at once, as a board would, once the dialog stands.
        QMetaObject::invokeMethod(this, [this] { takeLoad(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    QPointer<ScriptDialog> self(this);
    asked->then(this, [self](QFuture<std::optional<LoadedScript>> answer) {
        if (!self) return;
        // A failed load reads as no script.
        self->takeLoad(resultOr(std::move(answer)));
    });
}

void ScriptDialog::takeLoad(std::optional<LoadedScript> answer) {
    if (!open()) return;
    const std::string first = _state.takeLoad(std::move(answer));
    _settings->showForm(_state.form(), ScriptSettingsPage::Fill::all);
    _code->setReadOnly(readOnly());
    rebuildRows();
    rebuildRuns();
    redraw();
    openFile(first);
}

// ---- the code tab ----

void ScriptDialog::chooseFile(const std::string& name) {
    if (name == currentFile()) return;
    if (!dirty()) return openFile(name);
    if (_question) _question->close();
    auto* question = new QMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::NoButton, window());
    question->setObjectName(QStringLiteral("leaveQuestion"));
    // The file's name is the board's: shown as written.
    question->setTextFormat(Qt::PlainText);
    question->setText(script_view::shown(currentFile()) + QStringLiteral(" has changes that are not saved. Leave them?"));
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
    const int ask = _state.startFile(name);
    redraw();
    auto take = [this, ask, name](std::optional<Json> answer, std::optional<QString> failure) {
        if (!open() || !_state.lands(ask, name)) return;
        if (failure) {
            _code->clear();
            _state.fileFailed(*failure);
            redraw();
            return;
        }
        QString text;
        if (answer && answer->is_object()) {
            if (const Json* value = field(*answer, "text"); value && !value->is_null())
                text = script_view::shown(scriptValueText(*value));
        }
        _code->showCode(languageOf(name), text);
        _state.fileArrived(code());
        redraw();
    };
    auto asked = _state.loaded() && !name.empty() && _operations.file ? _operations.file(_state.id(), name) : std::nullopt;
    if (!asked) {
        take(std::nullopt, std::nullopt);
        return;
    }
    QPointer<ScriptDialog> self(this);
    asked->then(this, [self, take](QFuture<Json> answer) {
        if (!self) return;
        try {
            take(answer.result(), std::nullopt);
        } catch (...) {
            take(std::nullopt, script_view::shown(failureText(std::current_exception())));
        }
    });
}

void ScriptDialog::saveCode() {
    const std::optional<ScriptCodeSend> sending = _state.sendCode(code());
    if (!sending) return;
    redraw();
    auto take = [this, sent = *sending](Json answer) {
        if (!open()) return;
        const bool manifest = _state.codeSaved(sent, answer);
        redraw();
        if (manifest) refreshManifest();
    };
    auto asked = _operations.save ? _operations.save(_state.id(), sending->changes()) : std::nullopt;
    if (!asked) return take(Json::object());
    QPointer<ScriptDialog> self(this);
    asked->then(this, [self, take](QFuture<Json> answer) {
        if (self) take(script_view::saveAnswerOf(answer));
    });
}

void ScriptDialog::rebuildFilePick() {
    const auto& loaded = _state.loaded();
    _code->showFiles(loaded ? loaded->files : std::vector<std::string>{}, currentFile());
}

// ---- the settings tab ----

void ScriptDialog::rebuildRows() { _settings->showRows(_state.env()); }

void ScriptDialog::saveSettings() {
    const std::optional<ScriptSettingsSend> sending = _state.sendSettings();
    if (!sending) return redraw();
    redraw();
    auto take = [this](Json answer) {
        if (!open()) return;
        const bool kept = _state.settingsSaved(answer);
        redraw();
        if (kept) load();
    };
    auto reading = _operations.load ? _operations.load(_state.id()) : std::nullopt;
    if (!reading) return take(Json::object());
    // The form's changes go onto the manifest as the board holds it now, read just before.
    QPointer<ScriptDialog> self(this);
    auto send = [self, take, sending = *sending](QFuture<std::optional<LoadedScript>> answer) {
        if (!self) return;
        const std::string& id = self->_state.id();
        std::optional<LoadedScript> now;
        try {
            now = answer.result();
        } catch (...) {
            return take(Json{{"ok", false}, {"error", failureText(std::current_exception())}});
        }
        if (!now || !now->json) return take(Json{{"ok", false}, {"error", "Could not read " + id + " from the board."}});
        auto saving = self->_operations.save ? self->_operations.save(id, sending.changes(*now->json, id)) : std::nullopt;
        if (!saving) return take(Json::object());
        saving->then(self.data(), [self, take](QFuture<Json> saved) {
            if (self) take(script_view::saveAnswerOf(saved));
        });
    };
    reading->then(this, std::move(send));
}

void ScriptDialog::refreshManifest() {
    auto asked = _operations.load ? _operations.load(_state.id()) : std::nullopt;
    if (!asked) return;
    QPointer<ScriptDialog> self(this);
    asked->then(this, [self](QFuture<std::optional<LoadedScript>> answer) {
        if (!self || !self->open() || !self->_state.loaded()) return;
        std::optional<LoadedScript> now;
        try {
            now = answer.result();
        } catch (...) {
            // The tab keeps what it shows; its save reads the board's manifest again anyway.
            return;
        }
        if (!now || !now->json) return;
        // What the person changed on the tab and has not saved stays as typed; the rest shows
        // the manifest as saved. The rows are made again only when what they show changed.
        const bool rows = self->_state.takeManifest(*now->json);
        self->_settings->showForm(self->_state.form(), ScriptSettingsPage::Fill::changed);
        if (rows) self->rebuildRows();
        self->redraw();
    });
}

// ---- the runs tab ----

QWidget* ScriptDialog::buildRunsPage() {
    auto* page = new QWidget;
    _runsColumn = script_view::columnIn(page);
    _runsColumn->setAlignment(Qt::AlignTop);
    return page;
}

void ScriptDialog::rebuildRuns() {
    emptyLayout(_runsColumn);
    const auto& loaded = _state.loaded();
    const auto& openRun = _state.openRun();
    if (!loaded) return;
    const ThemeColors& colors = themeColors();
    if (loaded->runs.empty()) _runsColumn->addWidget(hint(QStringLiteral("It has not run yet.")));
    const std::string openId = openRun ? textOr(*openRun, "runId") : std::string();
    QPointer<ScriptDialog> self(this);
    for (const ScriptRun& run : loaded->runs) {
        auto* verdict = tag(script_view::shown(std::string(verdictWord(run.verdict))), script_view::toneOf(run.verdict), nullptr, colors);
        const QString subtitle = run.at.empty() ? script_view::shown(run.runId)
                                                : whenSaid(script_view::shown(run.at)) + QStringLiteral(" · ") +
                                                      script_view::shown(ago(run.at));
        auto* row = new ListRow({.title = run.summary.empty() ? QStringLiteral("—") : script_view::shown(run.summary),
                                 .subtitle = subtitle,
                                 .leading = verdict,
                                 .onTap = [self, run] { if (self) self->openRunOf(run); },
                                 .selected = openRun.has_value() && openId == run.runId},
                                nullptr, colors);
        row->setObjectName(QStringLiteral("run"));
        _runsColumn->addWidget(row);
        _runsColumn->addSpacing(7);
    }
    if (!openRun) return;
    _runsColumn->addWidget(groupName(QStringLiteral("What it said")));
    const Json* said = field(*openRun, "log");
    const std::string log = said && !said->is_null() ? scriptValueText(*said) : std::string();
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
    if (!_state.loaded()) return;
    auto take = [this](std::optional<Json> answer) {
        if (!open()) return;
        _state.takeRun(std::move(answer));
        rebuildRuns();
        redraw();
    };
    auto asked = _operations.run ? _operations.run(_state.id(), run.runId) : std::nullopt;
    if (!asked) return take(std::nullopt);
    QPointer<ScriptDialog> self(this);
    asked->then(this, [self, take](QFuture<Json> answer) {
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
    if (tab == _state.tab()) return;
    _state.showTab(tab);
    redraw();
}

void ScriptDialog::rebuildStrip() {
    if (_tabEntries.empty()) {
        // Made once, the first time the dialog shows itself, in place of the empty strip.
        auto* strip = new script_view::StripRule;
        strip->setObjectName(QStringLiteral("scriptTabs"));
        strip->setAccessibleName(QStringLiteral("Script tabs"));
        auto* row = rowIn(strip);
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
    const auto& loaded = _state.loaded();
    std::size_t at = 0;
    for (ScriptTab tab : {ScriptTab::settings, ScriptTab::code, ScriptTab::runs}) {
        auto* entry = static_cast<script_view::TabEntry*>(_tabEntries[at++]);
        const bool present = loaded && (tab == ScriptTab::code || !loaded->readOnly);
        const int count = !loaded                   ? 0
                          : tab == ScriptTab::code  ? static_cast<int>(loaded->files.size())
                          : tab == ScriptTab::runs  ? static_cast<int>(loaded->runs.size())
                                                    : 0;
        entry->present(script_view::tabLabelOf(tab), count, tab == _state.tab());
        entry->setVisible(present);
    }
    _strip->setVisible(loaded.has_value());
}

void ScriptDialog::redraw() {
    if (!_frame) return;
    const bool loaded = _state.loaded().has_value();
    const ScriptTab tab = _state.tab();
    const QString title = _state.title(nameField()->text());
    _frame->titleLabel()->setText(title);
    _frame->setAccessibleName(title);
    _frame->setSubtitle(readOnly() ? QStringLiteral("The code every script stands on. Read-only here: a change to it changes "
                                                    "every script at once.")
                                   : QStringLiteral("A program the board keeps and a bot calls like any other tool. Saved on "
                                                    "the board; every machine that runs it fetches this copy."));
    _frame->setError(error());
    rebuildStrip();
    _settingsPage->setVisible(loaded && tab == ScriptTab::settings && !readOnly());
    _code->setVisible(loaded && tab == ScriptTab::code);
    _runsPage->setVisible(loaded && tab == ScriptTab::runs && !readOnly());
    _pages->setVisible(loaded);
    _noteLabel->setText(noteText());
    _noteLabel->setVisible(!noteText().isEmpty());
    _saveSettingsButton->setVisible(loaded && tab == ScriptTab::settings && !readOnly());
    _saveSettingsButton->setEnabled(!busy());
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
    const bool loaded = _state.loaded().has_value();
    const bool isDirty = loaded && dirty();
    _code->showDirty(isDirty, !currentFile().empty());
    _saveCodeButton->setVisible(loaded && _state.tab() == ScriptTab::code && !readOnly());
    _saveCodeButton->setText(busy() ? QStringLiteral("Checking…") : QStringLiteral("Save"));
    _saveCodeButton->setEnabled(!busy() && isDirty && _state.codeIsCurrent());
}

}  // namespace velka::app
