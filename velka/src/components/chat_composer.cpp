/*
 * Works out which bots a draft's trailing mention could mean, and supplies the field and popup
 * that show them. The mention functions are pure: mentionTail finds the "@" part and
 * mentionSuggestions filters the bots by it. ComposeField offers key presses to its handler before
 * QTextEdit sees them, and sets its own height again when its text, wrapping, font or zoom
 * changes. MentionPopup rebuilds its rows from each list it is given and reports a clicked bot
 * through chosen; changing the draft is left to the listener.
 */
#include "components/chat_composer.hpp"

#include "components/avatar.hpp"
#include "components/zoom_looks.hpp"
#include "components/zoomed_panel.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QAbstractTextDocumentLayout>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velka::app {

namespace {

// ASCII word characters, spaces and hyphens: what may stand between "@" and the draft's end.
bool mentionChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == ' ' || u == '-';
}

// A label's size in its own sheet, which wins over the application's and follows the zoom.
QString popupSheet(const QColor& colour, int pixels, int weight) {
    return QStringLiteral("color: %1; background: transparent; font-size: %2px; font-weight: %3;")
        .arg(sheetColor(colour))
        .arg(pixels)
        .arg(weight);
}

// Used both as the percentage in the paragraphs' format and as the factor in lineHeight(). The two
// must agree, or the field's one-line and five-line limits would not match the text as laid out.
constexpr double kLineHeight = 1.667;

// One bot of the popup: its portrait, its name over its role; the first row marked "Tab".
class MentionRow final : public QWidget {
public:
    MentionRow(const Bot& bot, bool first, std::function<void()> choose, QWidget* parent = nullptr)
        : QWidget(parent), _first(first), _choose(std::move(choose)) {
        setObjectName(first ? QStringLiteral("mentionFirst") : QStringLiteral("mentionRow"));
        // Hover makes Qt repaint the row when the pointer enters or leaves; paintEvent reads
        // underMouse() and would otherwise show a stale fill.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QString::fromStdString(bot.name));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 5, 8, 5);
        layout->setSpacing(9);
        // The zoom is read once from the parent, so a row keeps the avatar size it was built with:
        // at zoom 1.5 the portrait is 39 pixels with a radius argument of 12.
        const double zoom = ZoomedPanel::zoomOf(parent);
        layout->addWidget(new Avatar(bot, int(std::lround(26 * zoom)), int(std::lround(8 * zoom))), 0, Qt::AlignVCenter);
        auto* words = new QVBoxLayout;
        words->setSpacing(0);
        const ThemeColors& colors = themeColors();
        auto* name = new QLabel(QString::fromStdString(bot.name));
        // Names and roles are data, so markup in them is shown as typed and not rendered.
        name->setTextFormat(Qt::PlainText);
        name->setObjectName(QStringLiteral("mentionName"));
        name->setStyleSheet(popupSheet(colors.onSurface, 11, 500));
        auto* role = new QLabel(QString::fromStdString(bot.role));
        role->setTextFormat(Qt::PlainText);
        role->setObjectName(QStringLiteral("mentionRole"));
        role->setStyleSheet(popupSheet(colors.muted, 10, 400));
        words->addWidget(name);
        words->addWidget(role);
        layout->addLayout(words, 1);
        if (first) {
            auto* tab = new QLabel(QStringLiteral("Tab"));
            tab->setObjectName(QStringLiteral("tabChip"));
            tab->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 4px; padding: 1px 5px;"
                                              " font-size: 9px; font-weight: 600;")
                                   .arg(sheetColor(colors.muted), sheetColor(colors.codeFill), sheetColor(colors.outline)));
            layout->addWidget(tab, 0, Qt::AlignVCenter);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ChatColors colors = themeColors().chat;
        QPainter painter(this);
        // The first row's mark wins over the hover fill, so it looks the same with the pointer on
        // it.
        if (_first) painter.fillRect(rect(), colors.suggestionMarked);
        else if (underMouse()) painter.fillRect(rect(), colors.suggestionHover);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _choose) _choose();
    }

private:
    bool _first;
    std::function<void()> _choose;
};

}  // namespace

// Walks back from the end of the draft over mention characters and then needs an "@" just before
// the place where it stopped. For "hi @An" it stops at 4, finds the "@" at 3 and gives {3, "An"}.
// A line break, a full stop or an accented letter after the "@" ends the walk early and gives
// none.
std::optional<MentionTail> mentionTail(const QString& draft) {
    int start = int(draft.size());
    while (start > 0 && mentionChar(draft[start - 1])) --start;
    if (start == 0 || draft[start - 1] != QLatin1Char('@')) return std::nullopt;
    return MentionTail{start - 1, draft.mid(start)};
}

// Keeps the order of shownBots and stops at five. A bare "@" leaves an empty typed text, which
// each name starts with, so the first five bots are offered.
std::vector<Bot> mentionSuggestions(const QString& draft, const std::vector<Bot>& shownBots) {
    std::vector<Bot> found;
    const auto tail = mentionTail(draft);
    if (!tail) return found;
    const QString typed = tail->typed.toLower();
    for (const auto& bot : shownBots) {
        if (found.size() == 5) break;
        if (QString::fromStdString(bot.name).toLower().startsWith(typed)) found.push_back(bot);
    }
    return found;
}

ComposeField::ComposeField(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("chatCompose"));
    setAccessibleName(QStringLiteral("Message"));
    // Pasted markup comes in as plain text, which is what draft() hands on.
    setAcceptRichText(false);
    setTabChangesFocus(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(7);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    outline(false);
    // Two signals are needed: contentsChanged covers edits, and documentSizeChanged covers text
    // that wraps differently because the field's width changed.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { fitLines(); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fitLines(); });
    fitLines();
}

int ComposeField::lineHeight() const { return int(std::lround(fontMetrics().height() * kLineHeight)); }

// setPlainText emits textChanged before it returns and drops the undo history. It also leaves the
// caret at the start, hence the move to the end.
void ComposeField::showText(const QString& text) {
    setPlainText(text);
    auto cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

// Lines are told apart by line breaks only: a long paragraph wrapped over several rows counts as
// one line.
bool ComposeField::caretOnFirstLine() const {
    const auto cursor = textCursor();
    return !toPlainText().left(cursor.selectionStart()).contains(QLatin1Char('\n'));
}

bool ComposeField::caretOnLastLine() const {
    const auto cursor = textCursor();
    return !toPlainText().mid(cursor.selectionEnd()).contains(QLatin1Char('\n'));
}

// Formats the paragraphs that lack the line height, then sets the height to the document's, held
// between one and kMaxLines lines. With a font height of 15, a margin of 7 and a frame of 1, a
// line is 25 and the field runs from 41 to 141; beyond that the vertical scroll bar takes over.
void ComposeField::fitLines() {
    // Each paragraph keeps the field's line height, those typed or pasted later too.
    QTextBlockFormat spaced;
    spaced.setLineHeight(kLineHeight * 100, QTextBlockFormat::ProportionalHeight);
    for (auto block = document()->begin(); block.isValid(); block = block.next()) {
        // Merging a format changes the document and so calls fitLines again through
        // contentsChanged. Skipping paragraphs already done is what ends that recursion.
        if (block.blockFormat().lineHeightType() == QTextBlockFormat::ProportionalHeight) continue;
        QTextCursor cursor(block);
        // Joined to the edit before it, so that one undo takes back the typing and the spacing
        // together.
        cursor.joinPreviousEditBlock();
        cursor.mergeBlockFormat(spaced);
        cursor.endEditBlock();
    }
    const int margins = 2 * int(document()->documentMargin()) + 2 * frameWidth();
    const int most = kMaxLines * lineHeight() + margins;
    // The document's size already includes its own margin, so only the frame is added to it; the
    // limits are built from bare lines and need both.
    const int height = std::clamp(int(std::ceil(document()->size().height())) + 2 * frameWidth(), lineHeight() + margins, most);
    // A resize can lay the document out again and come back here, so an unchanged height is left
    // alone.
    if (height != this->height()) setFixedHeight(height);
}

// Both hints repeat the height fitLines fixed, so a layout reserves just what the text needs.
QSize ComposeField::sizeHint() const { return {200, height()}; }
QSize ComposeField::minimumSizeHint() const { return {60, height()}; }

// Replaces the whole sheet at each focus change, as the border colour is part of it.
void ComposeField::outline(bool focused) {
    const ThemeColors& colors = themeColors();
    // Its text size in its own sheet, which wins over the application's and follows the zoom.
    setZoomedSheet(this, QStringLiteral("QTextEdit#chatCompose { color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                                        " padding: 0px; font-size: 12px; }")
                      .arg(sheetColor(colors.onSurface), sheetColor(colors.empty),
                           sheetColor(focused ? colors.primary : colors.outline)));
}

void ComposeField::focusInEvent(QFocusEvent* event) {
    outline(true);
    QTextEdit::focusInEvent(event);
}

void ComposeField::focusOutEvent(QFocusEvent* event) {
    outline(false);
    QTextEdit::focusOutEvent(event);
}

bool ComposeField::event(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == ZoomedPanel::zoomChangeEvent()) {
        // The base class takes in the new font first; fitLines then measures with it and with the
        // rescaled margin.
        const bool done = QTextEdit::event(event);
        document()->setDocumentMargin(ZoomedPanel::scaled(this, 7));
        fitLines();
        return done;
    }
    // Tab reaches the panel before the focus chain takes it.
    if (event->type() == QEvent::KeyPress && _keys && _keys(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    // Keys the handler declined arrive here and are typed as usual.
    return QTextEdit::event(event);
}

MentionPopup::MentionPopup(QWidget* parent) : QFrame(parent), _rows(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("mentionPopup"));
    setAccessibleName(QStringLiteral("Bots to mention"));
    setZoomedFixedSize(this, kWidth, -1);
    const ThemeColors& colors = themeColors();
    setStyleSheet(QStringLiteral("QFrame#mentionPopup { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(sheetColor(colors.surface), sheetColor(colors.outline)));
    _rows->setContentsMargins(4, 4, 4, 4);
    _rows->setSpacing(2);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(colors.popupShadow);
    setGraphicsEffect(shadow);
    hide();
}

// Throws the old rows away and builds new ones, the first being the marked one. An empty list
// hides the popup.
void MentionPopup::setBots(const std::vector<Bot>& bots) {
    _bots = bots;
    while (auto* item = _rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t i = 0; i < _bots.size(); ++i) {
        const Bot bot = _bots[i];
        auto* row = new MentionRow(bot, i == 0, [this, bot] { Q_EMIT chosen(bot); }, this);
        _rows->addWidget(row);
        // Shown now, not on the loop's next turn, so the popup measures its rows at once.
        row->show();
    }
    setVisible(!_bots.empty());
    adjustSize();
}

// A place outside the list gives null, as itemAt does.
QWidget* MentionPopup::row(int at) const {
    auto* item = _rows->itemAt(at);
    return item ? item->widget() : nullptr;
}

}  // namespace velka::app
