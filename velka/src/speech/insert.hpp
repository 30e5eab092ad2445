#pragma once
// Putting recognised words into a text field's text at its selection.

#include <QString>

namespace velka::app {

// The text after the spoken words went in, and where the caret goes: a UTF-16 offset, as the
// field counts.
struct Inserted {
    QString text;
    qsizetype caret = 0;

    bool operator==(const Inserted&) const = default;
    // "Inserted(" text ", " caret ")".
    QString toString() const;
};

// The spoken words, trimmed, in place of the selection [start, end) of `text`, with a space on
// either side where the neighbouring text has none. A start outside the text counts as the
// text's end and an end before the start or outside the text as the start. Blank speech leaves
// the text as it was, with the caret at the selection's end.
Inserted insertSpoken(const QString& text, qsizetype start, qsizetype end, const QString& spoken);

}  // namespace velka::app
