#include "dialogs/dialog_frame.hpp"

#include "components/accessible_roles.hpp"
#include "components/heard_buttons.hpp"
#include "components/layouts.hpp"
#include "dialogs/asking_scroll.hpp"
#include "dialogs/dialog_text.hpp"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velka::app {

namespace {

QAccessibleInterface* frameInterface(const QString&, QObject* object) {
    if (auto* frame = qobject_cast<DialogFrame*>(object)) return new QAccessibleWidget(frame, QAccessible::Dialog);
    return nullptr;
}

// A fixed gap that shows only with what it stands before.
QWidget* gap(int height, QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setFixedHeight(height);
    space->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return space;
}

}  // namespace

// As tall as its rows, scrolling past the room it is given; a list emptied and filled again
// (another section) asks for its rows' height anew.
QScrollArea* fittingScroll(QWidget* parent) { return new AskingScroll(AskingScroll::Measure::hint, parent); }

DialogFrame::DialogFrame(DialogFrameSpec spec, QWidget* parent) : QWidget(parent), _spec(std::move(spec)) {
    installAccessibleFactory(frameInterface);
    // A dialog's check boxes do what a click does when a screen reader presses them.
    hearChecksAsClicks();
    setAccessibleName(_spec.title);
    setMaximumWidth(_spec.width);
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    _title = wrappedLine(_spec.title, _spec.colors.onSurface, 20, this);
    QFont title = _title->font();
    title.setFamily(velkaTheme().titleFamily);
    title.setWeight(QFont::Bold);
    title.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    _title->setFont(title);
    _title->setStyleSheet(_title->styleSheet() +
                          QStringLiteral(" font-weight: 700; font-family: \"%1\";").arg(title.family()));
    texts->addWidget(_title);
    _subtitleGap = gap(kSubtitleGap, this);
    texts->addWidget(_subtitleGap);
    _subtitle = wrappedLine(QString(), _spec.colors.dialogSubtitle, 11, this);
    texts->addWidget(_subtitle);
    heading->addLayout(texts, 1);
    if (_spec.showClose) {
        _close = new QToolButton(this);
        _close->setText(QStringLiteral("\u2715"));
        _close->setAccessibleName(QStringLiteral("Close"));
        // The dialog layer gives the keys to a card's first field, not to this.
        _close->setProperty("dialogClose", true);
        _close->setToolTip(QStringLiteral("Close"));
        _close->setMinimumSize(28, 28);
        _close->setAutoRaise(true);
        _close->setCursor(Qt::PointingHandCursor);
        QFont glyph = _close->font();
        glyph.setPixelSize(20);
        _close->setFont(glyph);
        _close->setStyleSheet(QStringLiteral("QToolButton { color: %1; padding: 0; border: none; background: transparent; font-size: 20px; }")
                                  .arg(sheetColor(_spec.colors.dialogClose)));
        connect(_close, &QToolButton::clicked, this, [this] { pressClose(); });
        heading->addWidget(_close, 0, Qt::AlignTop);
    }
    column->addLayout(heading);
    setSubtitle(_spec.subtitle);

    if (_spec.body) {
        column->addWidget(gap(kBodyGap, this));
        QWidget* slot = _spec.body;
        if (_spec.scrollable) {
            // The body asks for its whole height, so the card grows to its limit before the
            // body scrolls.
            auto* scroll = new AskingScroll(AskingScroll::Measure::atLeastMinimum, this);
            seeThroughScroll(scroll, QStringLiteral("dialogBody"));
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            scroll->setAskingWidget(_spec.body);
            // The scroll view fills its body with the window's colour: the card shows through.
            _spec.body->setAutoFillBackground(false);
            // The card gives up the body's height first when it reaches its limit.
            scroll->setMinimumHeight(0);
            slot = scroll;
        }
        slot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        column->addWidget(slot, 1);
    }

    _errorGap = gap(kErrorGap, this);
    column->addWidget(_errorGap);
    _error = wrappedLine(QString(), _spec.colors.dialogError, 11, this);
    column->addWidget(_error);
    setError(_spec.error);

    if (!_spec.actions.empty()) {
        column->addWidget(gap(kActionsGap, this));
        _buttons = dialogButtonRow(_spec.actions, this);
        column->addWidget(_buttons);
    }
}

void DialogFrame::setError(const QString& error) {
    _spec.error = error;
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    _errorGap->setVisible(!error.isEmpty());
}

void DialogFrame::setSubtitle(const QString& subtitle) {
    _spec.subtitle = subtitle;
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
    _subtitleGap->setVisible(!subtitle.isEmpty());
}

void DialogFrame::pressClose() {
    if (_spec.onClose) return _spec.onClose();
    if (auto* route = DialogRoute::holding(this)) route->dismiss();
}

void DialogFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn inside the card's edge.
    painter.setPen(QPen(_spec.colors.dialogBorder, 1));
    painter.setBrush(_spec.colors.dialogCard);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

QWidget* dialogButtonRow(const std::vector<QWidget*>& actions, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = rowIn(row, kDialogButtonGap);
    layout->addStretch(1);
    for (QWidget* action : actions) layout->addWidget(action);
    return row;
}

}  // namespace velka::app
