/*
 * Provides the building blocks of the screens shown before the shell. A screen first calls
 * screenColumn, which sets up the scrolling frame and returns the column's layout; the add
 * functions then append to that layout in call order and return the widget they made, so the
 * caller can connect or update it. Object names and the "role" property are set on the widgets
 * here, while the style sheet is put on the screen as a whole.
 */
#include "screens/screen_frame.hpp"

#include "base/failure.hpp"
#include "components/alert_label.hpp"
#include "components/layouts.hpp"
#include "theme/theme.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velka::app {

std::string shownFailure(std::exception_ptr failure, std::span<const std::string_view> kinds) {
    return withoutKind(failureText(failure), kinds);
}

QVBoxLayout* screenColumn(QWidget& screen, int maxWidth) {
    // A name the screen set beforehand is kept; otherwise it becomes "screen".
    screen.setObjectName(screen.objectName().isEmpty() ? QStringLiteral("screen") : screen.objectName());
    screen.setStyleSheet(screenStyleSheet());
    auto* outer = new QVBoxLayout(&screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&screen);
    scroll->setFrameShape(QFrame::NoFrame);
    // The background then grows with the window, which gives the stretches around the column room
    // to centre it; when its content needs more, the area scrolls.
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);

    auto* background = new QWidget;
    background->setObjectName(QStringLiteral("screenBackground"));
    // A plain QWidget paints no style sheet background without this attribute.
    background->setAttribute(Qt::WA_StyledBackground);
    auto* centring = new QVBoxLayout(background);
    centring->setContentsMargins(24, 24, 24, 24);
    auto* row = new QHBoxLayout;
    centring->addStretch(1);
    centring->addLayout(row);
    centring->addStretch(1);

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("screenColumn"));
    column->setMaximumWidth(maxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The column takes the room up to its widest; the margins beside it share the rest.
    row->addStretch(1);
    // In a viewport 800 wide the margins leave 752; a column limited to 380 takes its 380 and the
    // two stretches get 186 each. In one 300 wide the column gets nearly all of the 252.
    row->addWidget(column, 1000);
    row->addStretch(1);
    scroll->setWidget(background);

    return columnIn(column, 12);
}

// The new field is handed back through `field`, since the return value is the box that holds
// caption, field and the line under it.
QWidget* labelledField(QLineEdit*& field, const QString& name, const QString& label, Hidden hidden,
                       const QString& autofillHint, const QString& lineUnder) {
    auto* box = new QWidget;
    auto* layout = columnIn(box, 4);
    auto* caption = new QLabel(label);
    caption->setProperty("role", "label");
    layout->addWidget(caption);
    field = new QLineEdit;
    field->setObjectName(name);
    // The buddy ties the caption to its field, which also lets screen readers name the field.
    caption->setBuddy(field);
    if (!autofillHint.isEmpty()) field->setProperty("autofillHint", autofillHint);
    Qt::InputMethodHints hints = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
    switch (hidden) {
    case Hidden::no:
        break;
    case Hidden::yes:
        field->setEchoMode(QLineEdit::Password);
        // These hints are added to the two above; they ask an on-screen keyboard not to show or
        // store what is typed.
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
        break;
    }
    field->setInputMethodHints(hints);
    layout->addWidget(field);
    if (!lineUnder.isEmpty()) {
        auto* under = new QLabel(lineUnder);
        under->setProperty("role", "under");
        under->setWordWrap(true);
        layout->addWidget(under);
    }
    return box;
}

QLineEdit* addField(QVBoxLayout& column, const QString& name, const QString& label, Hidden hidden,
                    const QString& autofillHint, const QString& lineUnder) {
    QLineEdit* field = nullptr;
    column.addWidget(labelledField(field, name, label, hidden, autofillHint, lineUnder));
    return field;
}

AlertLabel* addErrorLine(QVBoxLayout& column) {
    auto* line = new AlertLabel;
    line->setObjectName(QStringLiteral("error"));
    line->setProperty("role", "error");
    // Failure texts can come from elsewhere, so markup in them is shown as written.
    line->setTextFormat(Qt::PlainText);
    column.addWidget(line);
    return line;
}

void showError(AlertLabel& line, const QString& text) { line.setAlert(text); }

QLabel* addTitle(QVBoxLayout& column, const QString& text) {
    auto* title = new QLabel(text);
    title->setObjectName(QStringLiteral("title"));
    title->setProperty("role", "title");
    column.addWidget(title);
    return title;
}

QPushButton* addFormButton(QVBoxLayout& column, const QString& text, const QString& name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    column.addWidget(button);
    return button;
}

QPushButton* addSwitchLine(QVBoxLayout& column, const QString& question, const QString& text, const QString& name) {
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    line->addWidget(new QLabel(question));
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFlat(true);
    line->addWidget(button);
    line->addStretch(1);
    column.addLayout(line);
    return button;
}

}  // namespace velka::app
