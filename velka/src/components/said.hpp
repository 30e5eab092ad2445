#pragma once
// The formatted, selectable text of a chat message or a task comment: paragraphs and headings,
// lists, tables and strips of photos, with bold, underlined and code marks, @mentions of the
// bots shown and https addresses as links. Text is written as runs with formats, so a message
// holding markup shows its characters.
//
// What a message costs grows with its length: the paragraphs and lists that follow each other
// share one document, each document is written in one edit and laid out once for a width, a
// table draws only the rows in sight, and a message longer than a person reads in a chat is
// shown cut, with the whole a click away.

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QTextBrowser>
#include <QTextCharFormat>

#include "components/said_spans.hpp"

#include <functional>
#include <vector>

class QPushButton;
class QTextCursor;
class QVBoxLayout;

namespace velka::app {

// What a tap on a link does with its address.
using LinkAction = std::function<void(const QString& address)>;
// Makes the view of a message's photos (their addresses in the message's order).
using PhotoStripMaker = std::function<QWidget*(const QStringList& photos)>;

// The base text: both the chat and the task dialog give 12 px, line height 1.65, light text.
struct SaidStyle {
    int pixelSize = 12;
    double lineHeight = 1.65;
    QColor color;
    QString family;
};

// A message longer than this many UTF-16 code units is shown cut. It is some 3,000 words, about
// 250 lines at a chat bubble's width: several screens, more than anyone reads inside a chat,
// and a row of that length is built and laid out in a fraction of a second. A longer text is
// a document, read in the window that "Show all" opens.
inline constexpr qsizetype kSaidShownUnits = 20'000;

// A long text shown cut where it stands (the chat, a task's comments), or whole (the window
// that shows all of it).
enum class SaidLength { cut, whole };

// The start of a text that a cut view shows: the whole text when it is no longer than
// kSaidShownUnits; otherwise at most that many units, ending with a line when one ends within
// the last tenth, and never between the two halves of a surrogate pair.
QString saidShownPart(const QString& text);

// Paragraphs and lists as a borderless read-only text that is as tall as it is. Its height is
// fitted once for each width it is given: a layout asking for the height at other widths
// would have the whole document laid out again each time. It asks to be as wide as its
// longest line, so a short message gets a narrow bubble and a long one all the room there is;
// that width is measured once for each font it is drawn in.
class SaidText final : public QTextBrowser {
    Q_OBJECT

public:
    // The text is drawn in the given size (in pixels, at no zoom), whatever the sheets around
    // it say.
    SaidText(LinkAction link, int pixelSize = 12, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The width of its longest line, unwrapped.
    int naturalWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Whether the text has been given a width to wrap at: before that, its height is unknown
    // and laying it out would be wasted.
    bool placed() const;
    void fitHeight();
    LinkAction _link;
    // The natural width measured for the current text and font; -1 until measured.
    mutable int _natural = -1;
};

// A message's table: a header row, then its rows, each cell one line of plain text, columns
// as wide as their widest cell, as tall as all its rows and scrolling sideways when wider than
// the room. Only the rows in sight are drawn, so a table of thousands of rows costs about what
// its characters do.
class SaidTable final : public QTableView {
public:
    SaidTable(QStringList header, std::vector<QStringList> rows, const QFont& font, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight() const;
    int contentWidth() const;
    void fitHeight();
};

class Said final : public QWidget {
    Q_OBJECT

public:
    Said(QString text, QStringList botNames, SaidStyle style, LinkAction link, PhotoStripMaker photos = {},
         QWidget* parent = nullptr, SaidLength length = SaidLength::cut);

    // The whole text, also when the view shows it cut.
    const QString& text() const { return _text; }
    // Whether the view shows only the start of the text.
    bool cut() const { return _showAll != nullptr; }
    // The views of the blocks, in the text's order (for tests and the message list's sizing):
    // a text view holds the paragraphs and lists that follow each other.
    QList<QWidget*> blockViews() const;
    // The link under a cut text that opens the whole; none when nothing is cut.
    QPushButton* showAllButton() const { return _showAll; }
    // Opens a window that shows the whole text, and answers it.
    QWidget* showWhole();
    // Marks the mentions of these bots in place: only runs whose marks change are formatted
    // anew, and no view's text, caret or selection is touched.
    void setBotNames(QStringList botNames);

    // A paragraph or list item as written: its view, where its runs start in the view's
    // document, its source text, its base format and the runs it was written with.
    struct Written {
        SaidText* view;
        int start;
        QString source;
        QTextCharFormat base;
        std::vector<SaidSpan> spans;
    };

private:
    void showFromStart();
    void addTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);
    void addShowAll(qsizetype shownUnits);

    QString _text;
    QStringList _botNames;
    SaidStyle _style;
    LinkAction _link;
    PhotoStripMaker _photos;
    QVBoxLayout* _column;
    QPushButton* _showAll = nullptr;
    std::vector<Written> _written;
};

// The default style of a message's text in the theme's colours and body font.
SaidStyle messageTextStyle();

// Writes runs at the cursor in the base format, each with its mark, mention or link added.
void writeSpans(QTextCursor& cursor, const std::vector<SaidSpan>& spans, const QTextCharFormat& base);
// The format of one run: the base with its mark, mention or link added.
QTextCharFormat spanFormat(const SaidSpan& span, const QTextCharFormat& base);

}  // namespace velka::app
