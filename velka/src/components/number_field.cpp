#include "components/number_field.hpp"

#include "base/numbers.hpp"
#include "components/flow_layout.hpp"

#include <QLabel>

namespace velka::app {

namespace {

std::optional<std::int64_t> numberIn(const QString& text) { return wholeFromText(text.trimmed().toStdString()); }

QLabel* words(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    return label;
}

}  // namespace

NumberField::NumberField(std::int64_t value, std::function<void(std::int64_t)> onNumber, int width, QWidget* parent)
    : QLineEdit(QString::number(value), parent), _onNumber(std::move(onNumber)) {
    setAlignment(Qt::AlignCenter);
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    if (width > 0) setFixedWidth(width);
    // Only the person's typing reports: the owner's own values come back through setValue.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto number = numberIn(text); number && _onNumber) _onNumber(*number);
    });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        if (_onNumber) _onNumber(numberIn(text()).value_or(0));
    });
}

void NumberField::setValue(std::int64_t value) {
    if (numberIn(text()) == value) return;
    setText(QString::number(value));
}

NumberSentence::NumberSentence(const QString& before, std::int64_t value, const QString& after,
                               std::function<void(std::int64_t)> onNumber, QWidget* parent)
    : QWidget(parent) {
    auto* flow = new FlowLayout(this, 7, 6, Qt::AlignVCenter);
    auto* first = words(before, this);
    _field = new NumberField(value, std::move(onNumber), kFieldWidth, this);
    _field->setAccessibleName(before);
    auto* last = words(after, this);
    flow->addWidget(first);
    flow->addWidget(_field);
    flow->addWidget(last);
}

}  // namespace velka::app
