/*
 * Splices dictated words into a field's text by first forcing the selection into range, then
 * building the result from the part before it, the words and the part after it.
 */
#include "speech/insert.hpp"

#include "base/text.hpp"

namespace velka::app {

namespace {

// Every character of ECMAScript white space is in the basic plane, so one UTF-16 unit decides.
bool isSpokenGap(QChar unit) { return isJsWhiteSpace(unit.unicode()); }

QString trimmedSpeech(const QString& spoken) {
    qsizetype from = 0;
    qsizetype to = spoken.size();
    while (from < to && isSpokenGap(spoken[from])) ++from;
    while (to > from && isSpokenGap(spoken[to - 1])) --to;
    return spoken.mid(from, to - from);
}

}  // namespace

QString Inserted::toString() const { return QStringLiteral("Inserted(%1, %2)").arg(text).arg(caret); }

Inserted insertSpoken(const QString& text, qsizetype start, qsizetype end, const QString& spoken) {
    const QString words = trimmedSpeech(spoken);
    if (start < 0 || start > text.size()) start = text.size();
    // Measured against the corrected start: in a text of 5 units, -1 and 3 become 5 and 5, so the
    // words are appended and nothing is replaced.
    if (end < start || end > text.size()) end = start;
    if (words.isEmpty()) return {text, end};

    const QString before = text.left(start);
    const QString after = text.mid(end);
    QString out = before;
    if (!before.isEmpty() && !isSpokenGap(before.back())) out += QLatin1Char(' ');
    out += words;
    // Taken before the closing space is added: "x" put into "abcd" at 2 gives "ab x cd" with the
    // caret at 4.
    const qsizetype caret = out.size();
    if (!after.isEmpty() && !isSpokenGap(after.front())) out += QLatin1Char(' ');
    out += after;
    return {out, caret};
}

}  // namespace velka::app
