#include "components/said.hpp"

#include "components/said_spans.hpp"
#include "model/blocks.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QAbstractTableModel>
#include <QAbstractTextDocumentLayout>
#include <QDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextFragment>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>
#include <optional>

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

// The runs take their size from the view's font, which its own sheet sets: so the size holds
// under the application's sheet and follows the zoom of the panel the text stands in.
QTextCharFormat saidBaseFormat(const SaidStyle& style) {
    QTextCharFormat format;
    if (!style.family.isEmpty()) format.setFontFamilies(QStringList{style.family});
    format.setForeground(style.color);
    return format;
}

QTextBlockFormat saidLineFormat(double lineHeight) {
    QTextBlockFormat block;
    block.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    return block;
}

// What one text view holds, for the name a screen reader gives it.
enum class Held { nothing, heading, paragraph, bulleted, numbered, several };

QString heldName(Held held) {
    switch (held) {
        case Held::heading: return QStringLiteral("Heading");
        case Held::bulleted: return QStringLiteral("List");
        case Held::numbered: return QStringLiteral("Numbered list");
        case Held::nothing:
        case Held::paragraph:
        case Held::several: return QStringLiteral("Message text");
    }
    return QStringLiteral("Message text");
}

// Writes paragraphs and lists one after another into one document, 7 px apart, in one edit:
// the document is laid out once when the writing ends, not once for every run written.
class SaidWriter {
public:
    SaidWriter(SaidText* view, const SaidStyle& style, const QFont& font, const SaidMarks& marks,
               std::vector<Said::Written>& written)
        : _view(view), _document(view->document()), _cursor(_document), _marks(marks), _base(saidBaseFormat(style)),
          _line(saidLineFormat(style.lineHeight)), _record(written), _font(font) {
        _font.setPixelSize(style.pixelSize);
        if (!style.family.isEmpty()) _font.setFamily(style.family);
        // Nothing is ever undone in a text that is only read: no record of each run written.
        _document->setUndoRedoEnabled(false);
        _cursor.beginEditBlock();
    }
    SaidWriter(const SaidWriter&) = delete;
    SaidWriter& operator=(const SaidWriter&) = delete;
    ~SaidWriter() { _cursor.endEditBlock(); }

    Held held() const { return _held; }

    void paragraph(const QString& text) {
        const SaidParagraph shown = saidParagraph(text);
        QTextBlockFormat block = _line;
        block.setTopMargin(_written > 0 ? 7 : 0);
        startBlock(block);
        QTextCharFormat format = _base;
        if (shown.heading) format.setFontWeight(700);
        write(shown.shown, format);
        hold(shown.heading ? Held::heading : Held::paragraph);
    }

    void list(bool numbered, const std::vector<std::string>& items) {
        // Each item is a block whose marker stands in a hanging indent, 18 px or as wide as the
        // list's last number needs, in a muted colour; the item's text starts at the indent
        // and its wrapped lines keep to it. One block per item, however long the list.
        const QFontMetricsF metrics(_font);
        const QString widest = numbered ? QStringLiteral("%1.").arg(items.size()) : QStringLiteral("\u2022");
        const qreal indent = std::max<qreal>(18, std::ceil(metrics.horizontalAdvance(widest) + 4));
        QTextBlockFormat item = _line;
        item.setLeftMargin(indent);
        item.setTextIndent(-indent);
        item.setTabPositions({QTextOption::Tab(indent, QTextOption::LeftTab)});
        QTextCharFormat marker = _base;
        marker.setForeground(_colors.muted);
        for (std::size_t i = 0; i < items.size(); ++i) {
            QTextBlockFormat block = item;
            block.setTopMargin(i == 0 ? (_written > 0 ? 7 : 0) + 5 : 4);
            if (i + 1 == items.size()) block.setBottomMargin(2);
            startBlock(block);
            _cursor.insertText((numbered ? QStringLiteral("%1.").arg(i + 1) : QStringLiteral("\u2022")) +
                                   QLatin1Char('\t'),
                               marker);
            write(saidQText(items[i]), _base);
        }
        hold(numbered ? Held::numbered : Held::bulleted);
    }

private:
    void startBlock(const QTextBlockFormat& block) {
        if (_written++ == 0) {
            _cursor.setBlockFormat(block);
            _cursor.setBlockCharFormat(_base);
        } else {
            _cursor.insertBlock(block, _base);
        }
    }

    void write(const QString& source, const QTextCharFormat& base) {
        auto spans = _marks.spans(source);
        const int start = _cursor.position();
        // A paragraph's line breaks stay within its block, so its lines keep the block's spacing:
        // the same number of characters, so the runs' places hold for marking them again.
        auto shown = spans;
        for (auto& span : shown) span.text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        writeSpans(_cursor, shown, base);
        _record.push_back({_view, start, source, base, std::move(spans)});
    }

    void hold(Held what) { _held = _held == Held::nothing ? what : Held::several; }

    SaidText* _view;
    QTextDocument* _document;
    QTextCursor _cursor;
    const SaidMarks& _marks;
    const ThemeColors& _colors = themeColors();
    QTextCharFormat _base;
    QTextBlockFormat _line;
    std::vector<Said::Written>& _record;
    QFont _font;
    int _written = 0;
    Held _held = Held::nothing;
};

// The widest of the texts in the font, each on a line of its own: one layout of the whole
// column, where measuring each cell apart would set a text engine up for every one of them.
qreal widestLine(const QStringList& texts, const QFont& font) {
    QTextLayout layout(texts.join(QChar::LineSeparator), font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        widest = std::max(widest, line.naturalTextWidth());
    layout.endLayout();
    return widest;
}

}  // namespace

QString saidShownPart(const QString& text) {
    if (text.size() <= kSaidShownUnits) return text;
    qsizetype end = kSaidShownUnits;
    // A line cut halfway would read as a table row or a list item it never was.
    const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), end - 1);
    if (lineEnd >= end - kSaidShownUnits / 10) end = lineEnd;
    if (end > 0 && text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end);
}

SaidText::SaidText(LinkAction link, int pixelSize, QWidget* parent) : QTextBrowser(parent), _link(std::move(link)) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // The application's fields are padded and outlined; a message's text is neither, so its
    // height is its document's and no line is scrolled out of sight.
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0px; font-size: %1px; }")
                      .arg(pixelSize));
    document()->setDocumentMargin(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // The address as it stood in the text, not as a URL parser re-spelt it.
        if (_link) _link(url.toString(QUrl::FullyEncoded));
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        _natural = -1;
        updateGeometry();
    });
}

int SaidText::naturalWidth() const {
    if (_natural >= 0) return _natural;
    // The widest line as written, summed from the runs in their own fonts: no second layout of
    // the text is made (on a long message that costs as much as the view itself), and once a
    // line is wider than any screen the count stops, since the row's limit takes over there.
    constexpr qreal kWiderThanAnyRow = 8192;
    constexpr qsizetype kPiece = 256;
    const QFont base = document()->defaultFont();
    std::vector<std::pair<QFont, QFontMetricsF>> metrics;
    auto metricsOf = [&](const QTextCharFormat& format) -> const QFontMetricsF& {
        const QFont font = format.font().resolve(base);
        for (const auto& [known, measured] : metrics)
            if (known == font) return measured;
        metrics.emplace_back(font, QFontMetricsF(font));
        return metrics.back().second;
    };
    qreal widest = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && widest < kWiderThanAnyRow; block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        qreal line = format.leftMargin() + format.textIndent() + format.rightMargin();
        for (auto it = block.begin(); !it.atEnd() && widest < kWiderThanAnyRow; ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            const QFontMetricsF& measure = metricsOf(fragment.charFormat());
            const QString text = fragment.text();
            qsizetype from = 0;
            while (from < text.size() && widest < kWiderThanAnyRow) {
                qsizetype end = std::min(text.size(), from + kPiece);
                const qsizetype separator = text.indexOf(QChar::LineSeparator, from);
                const qsizetype tab = text.indexOf(QLatin1Char('\t'), from);
                const qsizetype stop = std::min(separator < 0 ? end : separator, tab < 0 ? end : tab);
                end = std::min(end, stop);
                line += measure.horizontalAdvance(text.mid(from, end - from));
                widest = std::max(widest, line);
                if (end < text.size() && text.at(end) == QChar::LineSeparator) {
                    line = format.leftMargin() + format.rightMargin();
                    ++end;
                } else if (end < text.size() && text.at(end) == QLatin1Char('\t')) {
                    // A list item's marker ends at the tab, which stands at the item's indent.
                    line = std::max(line, format.leftMargin() + format.rightMargin());
                    ++end;
                }
                from = end;
            }
        }
        widest = std::max(widest, line);
    }
    _natural = qCeil(std::min(widest, kWiderThanAnyRow)) + 1;
    return _natural;
}

void SaidText::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        _natural = -1;
        updateGeometry();
    }
}

bool SaidText::placed() const { return document()->textWidth() > 0; }

QSize SaidText::sizeHint() const {
    // The height fitted at the width it stands at; one line until it stands somewhere.
    const int height = placed() ? qCeil(document()->size().height()) : fontMetrics().height();
    return {naturalWidth(), height};
}

QSize SaidText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void SaidText::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    fitHeight();
}

void SaidText::fitHeight() {
    if (!placed()) return;
    const int height = qCeil(document()->size().height());
    if (height != this->height()) setFixedHeight(height);
}

namespace {

// The cells of a message's table, as the view asks for them.
class SaidTableModel final : public QAbstractTableModel {
public:
    SaidTableModel(QStringList header, std::vector<QStringList> rows, QObject* parent)
        : QAbstractTableModel(parent), _header(std::move(header)), _rows(std::move(rows)) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_header.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
        return _rows[std::size_t(index.row())][index.column()];
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= _header.size()) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return _header[section];
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    QStringList _header;
    std::vector<QStringList> _rows;
};

// 9 px on either side of a cell's text, 6 px above and below it.
constexpr int kCellSide = 9;
constexpr int kCellEnd = 6;

}  // namespace

SaidTable::SaidTable(QStringList header, std::vector<QStringList> rows, const QFont& font, QWidget* parent)
    : QTableView(parent) {
    const ThemeColors& colors = themeColors();
    QFont cellFont = font;
    cellFont.setPixelSize(11);
    cellFont.setWeight(QFont::Normal);
    QFont headFont = cellFont;
    headFont.setWeight(QFont::DemiBold);
    setFont(cellFont);
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setShowGrid(true);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QTableView { background: transparent; color: %1; gridline-color: %2; border: none; }"
                                 " QTableView::item { padding: 0px %3px; border: none; }"
                                 " QHeaderView::section { background: %4; color: %1; border: none;"
                                 " border-right: 1px solid %2; border-bottom: 1px solid %2; padding: %5px %3px;"
                                 " font-size: 11px; font-weight: 600; }")
                      .arg(sheetColor(colors.onSurface), sheetColor(colors.outline))
                      .arg(kCellSide)
                      .arg(sheetColor(colors.tableHeader))
                      .arg(kCellEnd));

    // Each column as wide as its widest cell: measured in one layout per column.
    const QFontMetricsF headMetrics(headFont);
    std::vector<int> widths(std::size_t(header.size()), 0);
    for (qsizetype column = 0; column < header.size(); ++column) {
        QStringList cells;
        for (const auto& row : rows) cells << row[column];
        const qreal widest = std::max(headMetrics.horizontalAdvance(header[column]), widestLine(cells, cellFont));
        // The cell's space on either side, and the item view's own margins beside the text.
        widths[std::size_t(column)] = int(std::ceil(widest)) + 2 * kCellSide + 8;
    }
    setModel(new SaidTableModel(std::move(header), std::move(rows), this));

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    // Line height 1.5 and the cell's space above and below.
    verticalHeader()->setDefaultSectionSize(int(std::ceil(QFontMetricsF(cellFont).height() * 1.5)) + 2 * kCellEnd);
    horizontalHeader()->setFont(headFont);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setFixedHeight(int(std::ceil(headMetrics.height())) + 2 * kCellEnd + 1);
    for (std::size_t column = 0; column < widths.size(); ++column) setColumnWidth(int(column), widths[column]);
}

int SaidTable::contentHeight() const {
    return horizontalHeader()->height() + verticalHeader()->defaultSectionSize() * model()->rowCount() +
           2 * frameWidth();
}

int SaidTable::contentWidth() const { return horizontalHeader()->length() + 2 * frameWidth(); }

QSize SaidTable::sizeHint() const {
    const int bar = contentWidth() > width() ? horizontalScrollBar()->sizeHint().height() : 0;
    return {contentWidth(), contentHeight() + bar};
}

QSize SaidTable::minimumSizeHint() const { return {0, sizeHint().height()}; }

void SaidTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fitHeight();
}

void SaidTable::fitHeight() {
    // Every row shows; a bar below them when the columns are wider than the room.
    const int bar = contentWidth() > width() ? horizontalScrollBar()->sizeHint().height() : 0;
    const int height = contentHeight() + bar;
    if (height != this->height()) setFixedHeight(height);
}

QTextCharFormat spanFormat(const SaidSpan& span, const QTextCharFormat& base) {
    const ThemeColors& colors = themeColors();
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

SaidStyle messageTextStyle() { return SaidStyle{12, 1.65, themeColors().onSurface, {}}; }

Said::Said(QString text, QStringList botNames, SaidStyle style, LinkAction link, PhotoStripMaker photos,
           QWidget* parent, SaidLength length)
    : QWidget(parent),
      _text(std::move(text)),
      _botNames(std::move(botNames)),
      _style(std::move(style)),
      _link(std::move(link)),
      _photos(std::move(photos)),
      _column(new QVBoxLayout(this)) {
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(7);
    const QString shown = length == SaidLength::cut ? saidShownPart(_text) : _text;
    const SaidMarks marks(_botNames);
    // The paragraphs and lists that follow each other share one view; a table or a photo strip
    // ends it.
    SaidText* flowing = nullptr;
    std::optional<SaidWriter> writer;
    auto write = [&]() -> SaidWriter& {
        if (!writer) {
            flowing = new SaidText(_link, _style.pixelSize, this);
            _column->addWidget(flowing);
            writer.emplace(flowing, _style, font(), marks, _written);
        }
        return *writer;
    };
    auto endFlow = [&] {
        if (!writer) return;
        flowing->setAccessibleName(heldName(writer->held()));
        writer.reset();
        flowing = nullptr;
    };
    const auto blocks = readBlocks(shown.toStdString());
    if (blocks.size() == 1 && std::holds_alternative<TextBlock>(blocks.front())) {
        // A lone paragraph keeps the text as it came, its spaces and line breaks included.
        write().paragraph(shown);
    } else {
        for (const auto& block : blocks) {
            if (const auto* words = std::get_if<TextBlock>(&block)) {
                write().paragraph(saidQText(words->text));
            } else if (const auto* items = std::get_if<ListBlock>(&block)) {
                write().list(items->numbered, items->items);
            } else if (const auto* grid = std::get_if<TableBlock>(&block)) {
                if (grid->header.empty()) continue;
                endFlow();
                addTable(grid->header, grid->rows);
            } else if (const auto* strip = std::get_if<PhotosBlock>(&block); strip && _photos) {
                endFlow();
                // The strip stands at the left; its own layout decides its width.
                QStringList addresses;
                for (const auto& photo : strip->photos) addresses << saidQText(photo);
                if (QWidget* view = _photos(addresses)) _column->addWidget(view);
            }
        }
    }
    endFlow();
    if (shown.size() < _text.size()) addShowAll(shown.size());
    showFromStart();
}

void Said::showFromStart() {
    // Writing the text carried each view's caret to its end: a view scrolled after it would
    // open on its last lines.
    for (auto* view : findChildren<SaidText*>()) view->moveCursor(QTextCursor::Start);
}

void Said::setBotNames(QStringList botNames) {
    if (botNames == _botNames) return;
    _botNames = std::move(botNames);
    const SaidMarks marks(_botNames);
    for (Written& written : _written) {
        auto spans = marks.spans(written.source);
        if (spans == written.spans) continue;
        // The same characters cut into runs anew: each run takes its format where it stands.
        // Should the runs ever spell other characters, the piece keeps its old marks rather
        // than put formats on text they do not belong to.
        QString before, after;
        for (const auto& span : written.spans) before += span.text;
        for (const auto& span : spans) after += span.text;
        if (before != after) continue;
        QTextCursor cursor(written.view->document());
        int at = written.start;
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
    for (int i = 0; i < _column->count(); ++i)
        if (QWidget* view = _column->itemAt(i)->widget(); view && view != _showAll) views << view;
    return views;
}

void Said::addTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    const ThemeColors& colors = themeColors();
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("saidTable"));
    box->setStyleSheet(QStringLiteral("QFrame#saidTable { border: 1px solid %1; border-radius: 6px; }")
                           .arg(sheetColor(colors.outline)));
    auto* around = new QVBoxLayout(box);
    around->setContentsMargins(1, 1, 1, 1);

    // Cells are plain, one line each: no marks, mentions or links. A row longer than the
    // header is cut, a shorter one filled with empty cells.
    const std::size_t columns = header.size();
    auto cellText = [](const std::string& text) {
        QString cell = saidQText(text);
        for (QChar& c : cell)
            if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                c = QLatin1Char(' ');
        return cell;
    };
    QStringList head;
    for (const auto& cell : header) head << cellText(cell);
    std::vector<QStringList> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) {
        QStringList line;
        for (std::size_t column = 0; column < columns; ++column)
            line << (column < row.size() ? cellText(row[column]) : QString());
        cells.push_back(std::move(line));
    }
    auto* view = new SaidTable(std::move(head), std::move(cells), font(), box);
    view->setAccessibleName(QStringLiteral("Table"));
    around->addWidget(view);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _column->addWidget(box);
}

void Said::addShowAll(qsizetype shownUnits) {
    const ThemeColors& colors = themeColors();
    const QLocale numbers;
    _showAll = new QPushButton(QStringLiteral("Show all (%1 of %2 characters shown)")
                                   .arg(numbers.toString(shownUnits), numbers.toString(_text.size())),
                               this);
    _showAll->setObjectName(QStringLiteral("showAll"));
    _showAll->setAccessibleName(QStringLiteral("Show all of this message"));
    _showAll->setFlat(true);
    _showAll->setCursor(Qt::PointingHandCursor);
    _showAll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _showAll->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none;"
                                           " background: transparent; padding: 0px; min-width: 0px; min-height: 0px;"
                                           " font-size: 11px; text-align: left; }")
                                .arg(sheetColor(colors.link)));
    connect(_showAll, &QPushButton::clicked, this, [this] { showWhole(); });
    _column->addWidget(_showAll, 0, Qt::AlignLeft);
}

QWidget* Said::showWhole() {
    // A window of its own, beside the chat: the whole text scrolls there without moving the
    // conversation, and the row it came from stays as short as it was.
    auto* window = new QDialog(this->window());
    window->setObjectName(QStringLiteral("wholeMessage"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("The whole message"));
    window->setAccessibleName(QStringLiteral("The whole message"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* scroll = new QScrollArea(window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A text long enough to open here always scrolls: with its bar there from the start, its
    // width never changes under it, and it is laid out once.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(new Said(_text, _botNames, _style, _link, _photos, nullptr, SaidLength::whole));
    layout->addWidget(scroll);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableSize() : QSize(1024, 768);
    window->resize(std::min(760, room.width() * 9 / 10), std::min(720, room.height() * 9 / 10));
    window->show();
    return window;
}

}  // namespace velka::app
