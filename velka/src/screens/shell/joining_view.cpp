/*
 * Draws the centred notice about joining a board, and an overlay that lays this notice over other
 * content. Both take their whole state through setFacts, which can be called again at any time.
 * The overlay makes its notice when facts first come, drops it when they go, and passes the
 * notice's sign-in request on as a signal of its own.
 */
#include "screens/shell/joining_view.hpp"

#include "components/drop_later.hpp"
#include "components/plain_text.hpp"
#include "components/spinner.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velka::app {

JoiningView::JoiningView(QWidget* parent) : QWidget(parent) {
    const ThemeColors& c = themeColors();
    setObjectName(QStringLiteral("joining"));
    // Without this attribute a plain QWidget subclass does not paint the background its style
    // sheet gives it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#joining { background: %1; }").arg(sheetColor(c.veil)));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(24, 24, 24, 24);
    _column->addStretch(1);
    // The board's name and its refusal are shown as written.
    _title = plainLabel({}, this);
    _title->setObjectName(QStringLiteral("joiningTitle"));
    _title->setAlignment(Qt::AlignCenter);
    _title->setProperty("role", QStringLiteral("titleLarge"));
    QFont titleFont = _title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    _title->setFont(titleFont);
    _column->addWidget(_title, 0, Qt::AlignHCenter);
    _text = plainLabel({}, this);
    _text->setObjectName(QStringLiteral("joiningText"));
    _text->setAlignment(Qt::AlignCenter);
    _text->setWordWrap(true);
    // At most 330 wide; a wrapping label is given its width, so its lines are not cut.
    _text->setFixedWidth(330);
    _text->setStyleSheet(QStringLiteral("color: %1;").arg(sheetColor(c.muted)));
    _column->addWidget(_text, 0, Qt::AlignHCenter);
    auto* again = new QPushButton(QStringLiteral("Sign in again"), this);
    again->setObjectName(QStringLiteral("signInAgain"));
    again->setProperty("kind", QStringLiteral("text"));
    again->setCursor(Qt::PointingHandCursor);
    again->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 8px; }")
                             .arg(sheetColor(c.primary)));
    connect(again, &QPushButton::clicked, this, [this] { Q_EMIT signInAgainAsked(); });
    _column->addWidget(again, 0, Qt::AlignHCenter);
    _column->addStretch(1);
}

void JoiningView::setFacts(const JoiningFacts& facts) {
    if (facts.spinning && !_spinner) {
        _spinner = new Spinner(26, themeColors().primary, this);
        // Index 0 of the column is the leading stretch, so 1 puts the spinner between that and the
        // title.
        _column->insertWidget(1, _spinner, 0, Qt::AlignHCenter);
    } else if (!facts.spinning && _spinner) {
        dropLater(_spinner);
    }
    _title->setText(QString::fromStdString(facts.title));
    _text->setText(QString::fromStdString(facts.text));
    // A screen reader gets the title as the name of the whole view, so it has to follow each
    // change of the facts.
    setAccessibleName(_title->text());
}

JoiningOverlay::JoiningOverlay(QWidget* covered, QWidget* parent) : QWidget(parent), _covered(covered) {
    setObjectName(QStringLiteral("joiningOverlay"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // Starts hidden, so nothing is covered until the first facts arrive.
    hide();
}

void JoiningOverlay::setFacts(const std::optional<JoiningFacts>& facts) {
    if (facts) {
        if (!_joining) {
            _joining = new JoiningView(this);
            connect(_joining, &JoiningView::signInAgainAsked, this, &JoiningOverlay::signInAgainAsked);
            _layout->addWidget(_joining);
        }
        _joining->setFacts(*facts);
    } else if (_joining) {
        dropLater(_joining);
    }
    // Disabling the covered widget also keeps the keyboard from its controls, which being painted
    // over would not do. The pointer is tested because the overlay does not own that widget.
    if (_covered) _covered->setEnabled(!facts);
    setVisible(facts.has_value());
    if (facts) raise();
}

}  // namespace velka::app
