#include "components/number_field.hpp"

#include "base/numbers.hpp"
#include "components/flow_layout.hpp"

#include <QLabel>
#include <QPointer>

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

NumberField::NumberField(std::int64_t value, OnNumber onNumber, int width, QWidget* parent)
    : QLineEdit(QString::number(value), parent), _onNumber(std::move(onNumber)) {
    setAlignment(Qt::AlignCenter);
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    if (width > 0) setFixedWidth(width);
    // Only the person's typing reports: the owner's own values come back through setValue.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto number = numberIn(text)) report(*number);
    });
    connect(this, &QLineEdit::returnPressed, this, [this] { report(numberIn(text()).value_or(0)); });
}

void NumberField::report(std::int64_t number) {
    if (!_onNumber) return;
    // The owner may keep another number than the one typed (one it limits), and need not
    // rebuild the field when what it keeps did not change: the field shows what is kept.
    QPointer<NumberField> self(this);
    const std::int64_t kept = _onNumber(number);
    if (self) setValue(kept);
}

void NumberField::setValue(std::int64_t value) {
    // A number too long to keep reads as the largest one: the text is compared as written, so
    // it shows what is kept, not what was typed.
    const QString kept = QString::number(value);
    if (text().trimmed() == kept) return;
    setText(kept);
}

NumberSentence::NumberSentence(const QString& before, std::int64_t value, const QString& after, NumberField::OnNumber onNumber,
                               QWidget* parent)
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
