#include "components/said.hpp"

#include "components/said_spans.hpp"
#include "model/blocks.hpp"
#include "theme/theme.hpp"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextTable>
#include <QVBoxLayout>

namespace velka::app {

namespace {

QString saidQText(const std::string& text) { return QString::fromStdString(text); }

QFont saidMonospace(const QFont& base) {
    QFont font = base;
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Consolas"), QStringLiteral("Menlo"),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    return font;
}

QTextCharFormat saidBaseFormat(const SaidStyle& style, const QFont& widgetFont) {
    QTextCharFormat format;
    QFont font = widgetFont;
    if (!style.family.isEmpty()) font.setFamily(style.family);
    font.setPixelSize(style.pixelSize);
    format.setFont(font);
    format.setForeground(style.color);
    return format;
}

QTextBlockFormat saidLineFormat(double lineHeight) {
    QTextBlockFormat block;
    block.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    return block;
}

// A view of several blocks' texts shares the one link action.
SaidText* saidTextView(SaidText::Wrap wrap, const LinkAction& link, QWidget* parent) {
    auto* view = new SaidText(wrap, link, parent);
    return view;
}

}  // namespace

SaidText::SaidText(Wrap wrap, LinkAction link, QWidget* parent)
    : QTextBrowser(parent), _wrap(wrap), _link(std::move(link)) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(wrap == Wrap::none ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setLineWrapMode(wrap == Wrap::none ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // The application's fields are padded and outlined; a message's text is neither, so its
    // height is its document's and no line is scrolled out of sight.
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0px; }"));
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // The address as it stood in the text, not as a URL parser re-spelt it.
        if (_link) _link(url.toString(QUrl::FullyEncoded));
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
}

int SaidText::heightForWidth(int width) const {
    if (_wrap == Wrap::none) return sizeHint().height();
    QTextDocument* copy = document()->clone();
    copy->setTextWidth(width);
    const int height = qCeil(copy->size().height());
    delete copy;
    return height;
}

QSize SaidText::sizeHint() const {
    const QSizeF ideal = document()->size();
    int height = qCeil(ideal.height());
    if (_wrap == Wrap::none && horizontalScrollBar()->isVisible()) height += horizontalScrollBar()->sizeHint().height();
    const int width = _wrap == Wrap::none ? qCeil(document()->idealWidth()) : QTextBrowser::sizeHint().width();
    return {width, height};
}

QSize SaidText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void SaidText::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void SaidText::fitHeight() {
    int height = qCeil(document()->size().height());
    if (_wrap == Wrap::none && document()->idealWidth() > viewport()->width())
        height += horizontalScrollBar()->sizeHint().height();
    if (height != this->height()) setFixedHeight(height);
}

QTextCharFormat spanFormat(const SaidSpan& span, const QTextCharFormat& base) {
    const ThemeColors colors;
    QTextCharFormat format = base;
    switch (span.mark) {
        case SaidMark::none: break;
        case SaidMark::bold: format.setFontWeight(700); break;
        case SaidMark::underline:
            format.setFontUnderline(true);
            format.setUnderlineColor(colors.underline);
            break;
        case SaidMark::code:
            format.setFont(saidMonospace(base.font()), QTextCharFormat::FontPropertiesSpecifiedOnly);
            format.setFontFamilies(saidMonospace(base.font()).families());
            format.setBackground(colors.codeFill);
            break;
    }
    if (span.mention) {
        format.setForeground(colors.link);
        format.setBackground(colors.mentionFill);
    }
    if (!span.link.isEmpty()) {
        format.setForeground(colors.link);
        format.setFontUnderline(true);
        format.setUnderlineColor(colors.link);
        format.setAnchor(true);
        format.setAnchorHref(span.link);
    }
    return format;
}

void writeSpans(QTextCursor& cursor, const std::vector<SaidSpan>& spans, const QTextCharFormat& base) {
    for (const auto& span : spans) cursor.insertText(span.text, spanFormat(span, base));
}

SaidStyle messageTextStyle() { return SaidStyle{12, 1.65, ThemeColors{}.onSurface, {}}; }

Said::Said(QString text, QStringList botNames, SaidStyle style, LinkAction link, PhotoStripMaker photos,
           QWidget* parent)
    : QWidget(parent),
      _text(std::move(text)),
      _botNames(std::move(botNames)),
      _style(std::move(style)),
      _link(std::move(link)),
      _photos(std::move(photos)),
      _column(new QVBoxLayout(this)) {
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(7);
    const auto blocks = readBlocks(_text.toStdString());
    // A lone paragraph keeps the text as it came, its spaces and line breaks included.
    if (blocks.size() == 1 && std::holds_alternative<TextBlock>(blocks.front())) {
        _column->addWidget(paragraph(_text));
        showFromStart();
        return;
    }
    for (const auto& block : blocks) {
        QWidget* view = nullptr;
        if (const auto* words = std::get_if<TextBlock>(&block)) view = paragraph(saidQText(words->text));
        else if (const auto* items = std::get_if<ListBlock>(&block)) view = list(items->numbered, items->items);
        else if (const auto* grid = std::get_if<TableBlock>(&block)) view = table(grid->header, grid->rows);
        else if (const auto* strip = std::get_if<PhotosBlock>(&block); strip && _photos) {
            // The strip stands at the left; its own layout decides its width.
            QStringList addresses;
            for (const auto& photo : strip->photos) addresses << saidQText(photo);
            view = _photos(addresses);
        }
        if (view) _column->addWidget(view);
    }
    showFromStart();
}

void Said::showFromStart() {
    // Writing the text carried each view's caret to its end; a wide table scrolled after it
    // would open on its last columns.
    for (auto* view : findChildren<SaidText*>()) view->moveCursor(QTextCursor::Start);
}

void Said::setBotNames(QStringList botNames) {
    if (botNames == _botNames) return;
    _botNames = std::move(botNames);
    for (Written& written : _written) {
        auto spans = withMarks(written.source, _botNames);
        if (spans == written.spans) continue;
        // The same characters cut into runs anew: each run takes its format where it stands.
        QTextCursor cursor(written.view->document());
        int at = 0;
        for (const auto& span : spans) {
            cursor.setPosition(at);
            cursor.setPosition(at + int(span.text.size()), QTextCursor::KeepAnchor);
            cursor.setCharFormat(spanFormat(span, written.base));
            at += int(span.text.size());
        }
        written.spans = std::move(spans);
    }
}

QList<QWidget*> Said::blockViews() const {
    QList<QWidget*> views;
    for (int i = 0; i < _column->count(); ++i) views << _column->itemAt(i)->widget();
    return views;
}

QWidget* Said::paragraph(const QString& text) {
    const SaidParagraph shown = saidParagraph(text);
    auto* view = saidTextView(SaidText::Wrap::lines, _link, this);
    QTextCharFormat format = saidBaseFormat(_style, font());
    if (shown.heading) format.setFontWeight(700);
    QTextCursor cursor(view->document());
    cursor.setBlockFormat(saidLineFormat(_style.lineHeight));
    auto spans = withMarks(shown.shown, _botNames);
    writeSpans(cursor, spans, format);
    _written.push_back({view, shown.shown, format, std::move(spans)});
    view->setAccessibleName(shown.heading ? QStringLiteral("Heading") : QStringLiteral("Message text"));
    return view;
}

QWidget* Said::list(bool numbered, const std::vector<std::string>& items) {
    auto* box = new QWidget(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 5, 0, 2);
    rows->setSpacing(4);
    const ThemeColors colors;
    int number = 0;
    for (const auto& item : items) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        ++number;
        auto* marker = new QLabel(numbered ? QStringLiteral("%1.").arg(number) : QStringLiteral("\u2022"), box);
        marker->setTextFormat(Qt::PlainText);
        marker->setFixedWidth(18);
        marker->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QFont markerFont = font();
        markerFont.setPixelSize(_style.pixelSize);
        marker->setFont(markerFont);
        marker->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColor(colors.muted)));
        // The marker is read with the item, not as a line of its own.
        marker->setAccessibleName(QString());
        auto* text = saidTextView(SaidText::Wrap::lines, _link, box);
        QTextCursor cursor(text->document());
        cursor.setBlockFormat(saidLineFormat(_style.lineHeight));
        auto spans = withMarks(saidQText(item), _botNames);
        const QTextCharFormat base = saidBaseFormat(_style, font());
        writeSpans(cursor, spans, base);
        _written.push_back({text, saidQText(item), base, std::move(spans)});
        text->setAccessibleName(numbered ? QStringLiteral("Item %1").arg(number) : QStringLiteral("Item"));
        row->addWidget(marker, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        rows->addLayout(row);
    }
    box->setAccessibleName(numbered ? QStringLiteral("Numbered list") : QStringLiteral("List"));
    return box;
}

QWidget* Said::table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    if (header.empty()) return nullptr;
    const ThemeColors colors;
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("saidTable"));
    box->setStyleSheet(QStringLiteral("QFrame#saidTable { border: 1px solid %1; border-radius: 6px; }")
                           .arg(sheetColor(colors.outline)));
    auto* around = new QVBoxLayout(box);
    around->setContentsMargins(1, 1, 1, 1);
    auto* view = saidTextView(SaidText::Wrap::none, _link, box);
    view->setAccessibleName(QStringLiteral("Table"));
    around->addWidget(view);

    const int columns = int(header.size());
    QTextCursor cursor(view->document());
    QTextTableFormat tableFormat;
    tableFormat.setBorder(1);
    tableFormat.setBorderBrush(colors.outline);
    tableFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tableFormat.setBorderCollapse(true);
    tableFormat.setCellSpacing(0);
    tableFormat.setCellPadding(0);
    tableFormat.setMargin(0);
    QTextTable* grid = cursor.insertTable(int(rows.size()) + 1, columns, tableFormat);

    QTextCharFormat headFormat = saidBaseFormat(_style, font());
    QFont headFont = headFormat.font();
    headFont.setPixelSize(11);
    headFont.setWeight(QFont::DemiBold);
    headFormat.setFont(headFont);
    QTextCharFormat cellFormat = headFormat;
    QFont cellFont = headFont;
    cellFont.setWeight(QFont::Normal);
    cellFormat.setFont(cellFont);

    auto fill = [&](int row, int column, const QString& text, const QTextCharFormat& format, bool head) {
        QTextTableCell cell = grid->cellAt(row, column);
        QTextTableCellFormat look = cell.format().toTableCellFormat();
        look.setLeftPadding(9);
        look.setRightPadding(9);
        look.setTopPadding(6);
        look.setBottomPadding(6);
        if (head) look.setBackground(colors.tableHeader);
        cell.setFormat(look);
        QTextCursor at = cell.firstCursorPosition();
        at.setBlockFormat(saidLineFormat(head ? 1.0 : 1.5));
        // Cells are plain: no marks, mentions or links.
        at.insertText(text, format);
    };
    for (int column = 0; column < columns; ++column) fill(0, column, saidQText(header[column]), headFormat, true);
    for (int row = 0; row < int(rows.size()); ++row) {
        // A row longer than the header is cut, a shorter one filled with empty cells.
        for (int column = 0; column < columns; ++column) {
            const auto& cells = rows[row];
            fill(row + 1, column, column < int(cells.size()) ? saidQText(cells[column]) : QString(), cellFormat, false);
        }
    }
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

}  // namespace velka::app
