#include "screens/screen_frame.hpp"

#include "base/failure.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velka::app {

namespace {

// The sign-in screens' colours.
constexpr auto kScreenStyle = R"(
QWidget#screenBackground { background: #0b1118; }
QWidget#screenColumn { background: transparent; }
QLabel { color: #c9d6e5; }
QLabel[role="title"] { color: #eef3fa; font-size: 26px; font-weight: 600; }
QLabel[role="heading"] { color: #eef3fa; font-size: 17px; font-weight: 600; }
QLabel[role="label"] { color: #9fb0c4; font-size: 12px; }
QLabel[role="under"] { color: #7f8ea1; font-size: 11px; }
QLabel[role="error"] { color: #ff6b6b; }
QLabel[role="dim"] { color: #6b7a8d; }
QLineEdit { background: #121b26; color: #eef3fa; border: 1px solid #2b3b4e; border-radius: 8px;
            padding: 8px 10px; lineedit-password-character: 8226; }
QLineEdit:focus { border-color: #3cd6e8; }
QLineEdit:disabled { color: #6b7a8d; }
QPushButton { background: #1f6f8b; color: #eef3fa; border: none; border-radius: 8px; padding: 9px 16px; }
QPushButton:disabled { background: #1a2633; color: #6b7a8d; }
QPushButton[flat="true"] { background: transparent; color: #3cd6e8; padding: 2px 4px; }
QPushButton[flat="true"]:disabled { color: #6b7a8d; }
QPushButton[outlined="true"] { background: transparent; color: #c9d6e5; border: 1px solid #2b3b4e; }
QCheckBox { color: #eef3fa; }
QComboBox { background: #121b26; color: #eef3fa; border: 1px solid #2b3b4e; border-radius: 6px; padding: 4px 8px; }
QFrame[role="row"] { background: #111a24; border: 1px solid #1f2c3b; border-radius: 10px; }
QFrame[role="row"][ticked="true"] { border-color: #3cd6e8; }
)";

}  // namespace

std::string shownFailure(std::exception_ptr failure, std::span<const std::string_view> kinds) {
    return withoutKind(failureText(failure), kinds);
}

QVBoxLayout* screenColumn(QWidget& screen, int maxWidth) {
    screen.setObjectName(screen.objectName().isEmpty() ? QStringLiteral("screen") : screen.objectName());
    screen.setStyleSheet(QString::fromUtf8(kScreenStyle));
    auto* outer = new QVBoxLayout(&screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&screen);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);

    auto* background = new QWidget;
    background->setObjectName(QStringLiteral("screenBackground"));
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
    row->addWidget(column, 1000);
    row->addStretch(1);
    scroll->setWidget(background);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    return layout;
}

QWidget* labelledField(QLineEdit*& field, const QString& name, const QString& label, Hidden hidden,
                       const QString& autofillHint, const QString& lineUnder) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* caption = new QLabel(label);
    caption->setProperty("role", "label");
    layout->addWidget(caption);
    field = new QLineEdit;
    field->setObjectName(name);
    caption->setBuddy(field);
    if (!autofillHint.isEmpty()) field->setProperty("autofillHint", autofillHint);
    Qt::InputMethodHints hints = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
    switch (hidden) {
    case Hidden::no:
        break;
    case Hidden::yes:
        field->setEchoMode(QLineEdit::Password);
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

QLabel* addErrorLine(QVBoxLayout& column) {
    auto* line = new QLabel;
    line->setObjectName(QStringLiteral("error"));
    line->setProperty("role", "error");
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->hide();
    column.addWidget(line);
    return line;
}

void showError(QLabel& line, const QString& text) {
    line.setText(text);
    line.setVisible(!text.isEmpty());
}

QLabel* addTitle(QVBoxLayout& column, const QString& text) {
    auto* title = new QLabel(text);
    title->setObjectName(QStringLiteral("title"));
    title->setProperty("role", "title");
    column.addWidget(title);
    return title;
}

}  // namespace velka::app
