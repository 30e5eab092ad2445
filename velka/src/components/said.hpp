#pragma once
// The formatted, selectable text of a chat message or a task comment: paragraphs and headings,
// lists, tables and strips of photos, with bold, underlined and code marks, @mentions of the
// bots shown and https addresses as links. Text is written as runs with formats, so a message
// holding markup shows its characters.

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTextBrowser>
#include <QTextCharFormat>

#include "components/said_spans.hpp"

#include <functional>
#include <vector>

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

// One paragraph, list item or table as a borderless read-only text that is as tall as it is.
class SaidText final : public QTextBrowser {
    Q_OBJECT

public:
    enum class Wrap { lines, none };
    SaidText(Wrap wrap, LinkAction link, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _wrap == Wrap::lines; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    Wrap _wrap;
    LinkAction _link;
};

class Said final : public QWidget {
    Q_OBJECT

public:
    Said(QString text, QStringList botNames, SaidStyle style, LinkAction link, PhotoStripMaker photos = {},
         QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    // The views of the blocks, in the text's order (for tests and the message list's sizing).
    QList<QWidget*> blockViews() const;
    // Marks the mentions of these bots in place: only runs whose marks change are formatted
    // anew, and no view's text, caret or selection is touched.
    void setBotNames(QStringList botNames);

private:
    // A paragraph or list item as written: its view, its source text, its base format and the
    // runs it was written with.
    struct Written {
        SaidText* view;
        QString source;
        QTextCharFormat base;
        std::vector<SaidSpan> spans;
    };

    void showFromStart();
    QWidget* paragraph(const QString& text);
    QWidget* list(bool numbered, const std::vector<std::string>& items);
    QWidget* table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);

    QString _text;
    QStringList _botNames;
    SaidStyle _style;
    LinkAction _link;
    PhotoStripMaker _photos;
    QVBoxLayout* _column;
    std::vector<Written> _written;
};

// The default style of a message's text in the theme's colours and body font.
SaidStyle messageTextStyle();

// Writes runs at the cursor in the base format, each with its mark, mention or link added.
void writeSpans(QTextCursor& cursor, const std::vector<SaidSpan>& spans, const QTextCharFormat& base);
// The format of one run: the base with its mark, mention or link added.
QTextCharFormat spanFormat(const SaidSpan& span, const QTextCharFormat& base);

}  // namespace velka::app
