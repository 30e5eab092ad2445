#pragma once
// What the small dialogs share about their text fields: the trim every rule reads values
// through, and one-line fields masked with "•" that are never corrected or suggested.

#include <QString>

class QLineEdit;
class QWidget;

namespace velka::app {

// The text without white space at either end (the ECMAScript rule every value is trimmed by).
QString trimmedText(const QString& text);

// A one-line field; `masked` hides every character behind "•".
QLineEdit* dialogLine(const QString& placeholder, bool masked, QWidget* parent = nullptr);

// Masks the field or shows it plain; a masked field is never corrected, suggested or shown.
void setMasked(QLineEdit* field, bool masked);

}  // namespace velka::app
