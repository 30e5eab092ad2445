#pragma once
// A one-line field for a whole number, and a sentence built around one. The field reports each
// number as it is typed; Enter reports what is there (0 when it is no number). The field
// always shows the number kept: the owner answers each report with the number it kept (a
// number it limited), and gives it a new value after a rebuild; the text becomes that number
// at once whenever it reads otherwise.

#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace velka::app {

class NumberField final : public QLineEdit {
    Q_OBJECT

public:
    // `width` 0 takes the width of its slot.
    // `onNumber` is given each number reported and answers the number kept.
    using OnNumber = std::function<std::int64_t(std::int64_t)>;

    NumberField(std::int64_t value, OnNumber onNumber, int width = 0, QWidget* parent = nullptr);

    // The owner's value after a rebuild.
    void setValue(std::int64_t value);

private:
    void report(std::int64_t number);

    OnNumber _onNumber;
};

// Words, a number field 62 wide, words: side by side, wrapping when narrow, centred on a line.
class NumberSentence final : public QWidget {
    Q_OBJECT

public:
    NumberSentence(const QString& before, std::int64_t value, const QString& after, NumberField::OnNumber onNumber,
                   QWidget* parent = nullptr);

    NumberField* field() const { return _field; }

    static constexpr int kFieldWidth = 62;

private:
    NumberField* _field = nullptr;
};

}  // namespace velka::app
