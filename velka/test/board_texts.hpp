#pragma once
// Texts a board may hold that look like markup or carry a shortcut's mark, what a label, a
// tooltip or a button shows of a text, and a named pipe that tells whether anything opened it
// (a picture named by an <img> in a label read as rich text is opened from the disk).

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velka::testing {

// What a label draws: its text as written when Qt takes it as plain, else the characters of
// the rich text it becomes (a picture is one object character).
inline QString shownText(const QLabel& label) {
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich) return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

// A text with its line and paragraph separators and carriage returns as line breaks and its
// no-break spaces as blanks, as a text document gives back what it shows.
inline QString plainLines(QString text) {
    for (QChar& c : text) {
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QLatin1Char('\r')) c = QLatin1Char('\n');
        else if (c == QChar::Nbsp) c = QLatin1Char(' ');
    }
    return text;
}

// What a tooltip shows: Qt reads a tooltip as rich text when it looks like markup. Compared
// with plainLines of the text meant.
inline QString shownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) return plainLines(tip);
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// What a button, a radio button or a menu item shows: "&&" is one "&", a lone "&" marks the
// shortcut's letter and is not drawn.
inline QString shownButtonText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) {
            shown += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
            shown += QLatin1Char('&');
            ++i;
        }
    }
    return shown;
}

// A named pipe where a picture could be. Whoever opens it to read waits for a writer: a thread
// of this watch opens the writing end as soon as a reader is there, counts the open and closes
// it again, so the reader reads nothing and goes on.
class PipeWatch {
public:
    PipeWatch() : _path(_folder.filePath(QStringLiteral("picture.png"))) {
        _made = ::mkfifo(_path.toLocal8Bit().constData(), 0600) == 0;
        _watching = std::thread([this] {
            const QByteArray path = _path.toLocal8Bit();
            while (!_stop) {
                // Succeeds only while a reader holds the pipe open.
                const int end = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
                if (end >= 0) {
                    ++_opens;
                    ::close(end);
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;
    ~PipeWatch() {
        _stop = true;
        _watching.join();
    }

    bool made() const { return _made; }
    const QString& path() const { return _path; }
    int opens() const { return _opens; }

private:
    QTemporaryDir _folder;
    QString _path;
    bool _made = false;
    std::atomic<bool> _stop{false};
    std::atomic<int> _opens{0};
    std::thread _watching;
};

// Names as a board may give them: markup that would load a picture or make text bold, an
// entity, a shortcut's mark, an escaped tag.
inline QStringList hostileNames(const PipeWatch& pipe) {
    return {QStringLiteral("<img src=\"%1\">Sage").arg(pipe.path()), QStringLiteral("<b>x</b>"),
            QStringLiteral("&amp;"), QStringLiteral("a&b"), QStringLiteral("&lt;i&gt;"),
            QStringLiteral("<p style=\"white-space: pre\">Ada</p>")};
}

}  // namespace velka::testing
