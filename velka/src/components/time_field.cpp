/*
 * Converts a stored time text to minutes for a popup editor, and the picked minutes back to text.
 * A click on the field opens one popup at a time; its button or Enter runs pick(), which closes
 * the popup and then hands the minutes to the field's callback. The field formats them and passes
 * them to its owner, but keeps its own text until setTime() is called.
 */
#include "components/time_field.hpp"

#include "model/recurrence.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimeEdit>

namespace velka::app {

namespace {

constexpr int kMorning = 9 * 60;

}  // namespace

// Pads both parts to two digits: 545 gives 545 / 60 = 9 and 545 % 60 = 5, so "09:05". Nothing
// wraps at midnight; 1500 would give "25:00".
QString timeOfDay(int minutes) {
    return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

TimePicker::TimePicker(int minutes, std::function<void(int)> onPicked, QWidget* parent, const ThemeColors& colors)
    : QFrame(parent, Qt::Popup), _onPicked(std::move(onPicked)) {
    // Closing also deletes the popup, which clears the field's QPointer and lets openPicker() make
    // a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("timePicker"));
    setStyleSheet(QStringLiteral("#timePicker { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                 "QTimeEdit { background: %3; color: %4; border: 1px solid %5; border-radius: 8px; "
                                 "padding: 8px 10px; font-size: 13px; }")
                      .arg(sheetColor(colors.dialogCard), sheetColor(colors.dialogBorder), sheetColor(colors.field),
                           sheetColor(colors.onSurface), sheetColor(colors.outline)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    _editor = new QTimeEdit(QTime(minutes / 60, minutes % 60), this);
    _editor->setDisplayFormat(QStringLiteral("HH:mm"));
    _editor->setAccessibleName(tr("Time of day"));
    // Key presses go to the focused editor first, so Enter is caught there by eventFilter().
    _editor->installEventFilter(this);
    auto* set = new QPushButton(tr("Set"), this);
    set->setDefault(true);
    connect(set, &QPushButton::clicked, this, &TimePicker::pick);
    row->addWidget(_editor);
    row->addWidget(set);
    setFocusProxy(_editor);
}

void TimePicker::pick() {
    const QTime time = _editor->time();
    // Copied before close(), which sets off this popup's deletion, so the call below does not rely
    // on the member. At 14:30 it reports 14 * 60 + 30 = 870.
    auto picked = _onPicked;
    close();
    if (picked) picked(time.hour() * 60 + time.minute());
}

bool TimePicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _editor && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pick();
            // Stops the key here, so the editor does not handle it as well.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void TimePicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

TimeField::TimeField(const QString& text, std::function<void(QString)> onPicked, QWidget* parent,
                     const ThemeColors& colors)
    : QPushButton(parent), _onPicked(std::move(onPicked)), _colors(colors) {
    setCursor(Qt::PointingHandCursor);
    QFont font = this->font();
    font.setPixelSize(13);
    setFont(font);
    connect(this, &QPushButton::clicked, this, &TimeField::openPicker);
    setTime(text);
}

// Only changes what is shown and never calls _onPicked, so the owner can call it from that
// callback without a loop.
void TimeField::setTime(const QString& text) {
    _text = text;
    setText(text.isEmpty() ? QStringLiteral("\u2014") : text);
    restyle();
}

void TimeField::restyle() {
    // Without a time the box looks like an empty field: grey text in a quiet frame. Padded as
    // the text fields beside it are, so a row's fields and their labels line up.
    const bool empty = _text.isEmpty();
    setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; "
                                 "padding: 10px 11px; text-align: left; }"
                                 "QPushButton:hover { border-color: %4; }"
                                 "QPushButton:focus { border-color: %4; }")
                      .arg(sheetColor(empty ? _colors.muted : _colors.onSurface),
                           sheetColor(empty ? _colors.empty : _colors.field),
                           sheetColor(empty ? _colors.outline : _colors.schedule.timeBorder),
                           sheetColor(_colors.primary)));
}

void TimeField::openPicker() {
    if (_picker) return;
    // Text that gives no minutes starts the picker at kMorning, 540.
    const int minutes = minutesOfDay(_text.toStdString()).value_or(kMorning);
    _picker = new TimePicker(
        minutes,
        [this](int picked) {
            setFocus(Qt::PopupFocusReason);
            if (_onPicked) _onPicked(timeOfDay(picked));
        },
        this, _colors);
    _picker->adjustSize();
    // A popup is placed in screen coordinates, hence the mapping; it opens 4 pixels below the
    // field.
    _picker->move(mapToGlobal(QPoint(0, height() + 4)));
    _picker->show();
    _picker->setFocus(Qt::PopupFocusReason);
    _picker->editor()->setFocus(Qt::PopupFocusReason);
}

}  // namespace velka::app
