#pragma once
// A one-line field for a whole number, and a sentence built around one. The field reports each
// number as it is typed; Enter reports what is there (0 when it is no number). When its owner
// gives it a value that its text does not read as (a number the owner limited), the text
// becomes that value at once.

#include <QLineEdit>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace velka::app {

class NumberField final : public QLineEdit {
    Q_OBJECT

public:
    // `width` 0 takes the width of its slot.
    NumberField(std::int64_t value, std::function<void(std::int64_t)> onNumber, int width = 0,
                QWidget* parent = nullptr);

    // The owner's value after a rebuild.
    void setValue(std::int64_t value);

private:
    std::function<void(std::int64_t)> _onNumber;
};

// Words, a number field 62 wide, words: side by side, wrapping when narrow, centred on a line.
class NumberSentence final : public QWidget {
    Q_OBJECT

public:
    NumberSentence(const QString& before, std::int64_t value, const QString& after,
                   std::function<void(std::int64_t)> onNumber, QWidget* parent = nullptr);

    NumberField* field() const { return _field; }

    static constexpr int kFieldWidth = 62;

private:
    NumberField* _field = nullptr;
};

}  // namespace velka::app
