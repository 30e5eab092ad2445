#pragma once
// Texts as a board may send them, made at random from a seed: words and marks, links and
// mentions, list items and table rows, control and bidirectional characters, lone halves of
// surrogate pairs and long runs of one character.

#include <QString>
#include <QStringList>

#include <random>

namespace velka::testing {

class RandomTexts {
public:
    explicit RandomTexts(unsigned seed) : _random(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(_random); }

    // One piece of a message.
    QString piece() {
        static const QStringList kPieces{
            QStringLiteral("word"), QStringLiteral("**bold**"), QStringLiteral("__under__"), QStringLiteral("`code`"),
            QStringLiteral("**"), QStringLiteral("`"), QStringLiteral("__"), QStringLiteral("@Ada"), QStringLiteral("@ada:"),
            QStringLiteral("https://a.example/p?q=1&r=<b>"), QStringLiteral("https://a.example/(x))."),
            QStringLiteral("https://a.example/p.png"), QStringLiteral("http://plain.example"), QStringLiteral("# Heading"),
            QStringLiteral("- item"), QStringLiteral("* item"), QStringLiteral("1. first"), QStringLiteral("2) second"),
            QStringLiteral("| a | b |"), QStringLiteral("|---|---|"), QStringLiteral("| 1 | 2 | 3 |"), QStringLiteral("a | b"),
            QStringLiteral("![p](https://a.example/q.jpg)"), QStringLiteral("<img src=\"/nonexistent/p.png\">"),
            QStringLiteral("<b>x</b>"), QStringLiteral("&amp;"), QStringLiteral("a&b"), QStringLiteral("&lt;i&gt;"),
            QStringLiteral("\t"), QStringLiteral("\r"), QStringLiteral("\r\n"), QString(QChar(0x0001)), QString(QChar(0x007F)),
            QString(QChar(0x0085)), QString(QChar(0x2028)), QString(QChar(0x2029)), QString(QChar(0xFFFC)),
            QString(QChar(0xFEFF)), QString(QChar(0x200B)), QString(QChar(0x202E)), QString(QChar(0x202A)),
            QString(QChar(0x2066)), QString(QChar(0x2069)), QString(QChar(0x200F)),
            QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), QString::fromUtf8("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"),
            QString::fromUtf8("\xF0\x9F\x98\x80"), QString(QChar(0xD83D)), QString(QChar(0xDE00)), QString::fromUtf8("e\xCC\x81"),
        };
        const int kind = below(10);
        if (kind == 0) {
            // A long run of one character, the shapes that cost most.
            static const QStringList kRuns{QStringLiteral("."), QStringLiteral("*"), QStringLiteral("`"), QStringLiteral("|"),
                                           QStringLiteral("a"), QStringLiteral(")"), QStringLiteral("@"), QStringLiteral(" "),
                                           QStringLiteral("\n"), QStringLiteral("- x\n"), QStringLiteral("**b** ")};
            return kRuns[below(int(kRuns.size()))].repeated(1 + below(4'000));
        }
        return kPieces[below(int(kPieces.size()))];
    }

    // A text of up to `pieces` pieces, apart by blanks and line breaks.
    QString text(int pieces) {
        static const QStringList kApart{QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral("\n\n"), QString(),
                                        QStringLiteral(" \n")};
        QString made;
        const int count = below(pieces + 1);
        for (int i = 0; i < count; ++i) {
            if (i > 0) made += kApart[below(int(kApart.size()))];
            made += piece();
        }
        return made;
    }

private:
    std::mt19937 _random;
};

}  // namespace velka::testing
