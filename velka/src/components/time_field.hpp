#pragma once
// A time of day: the text "H:MM" in a framed box ("—" when there is none). A tap opens a small
// 24-hour picker starting at that time (9:00 when the text is no time); a picked time is
// reported as "HH:MM", and dismissing the picker reports nothing.

#include "theme/theme.hpp"

#include <QFrame>
#include <QPointer>
#include <QPushButton>

#include <functional>

class QTimeEdit;

namespace velka::app {

// The picker a time field opens: a "HH:mm" time editor and a "Set" button, in a popup that a
// click outside or Escape closes without a time.
class TimePicker final : public QFrame {
    Q_OBJECT

public:
    TimePicker(int minutes, std::function<void(int)> onPicked, QWidget* parent, const ThemeColors& colors = {});

    QTimeEdit* editor() const { return _editor; }
    // Takes the time shown, as "Set" or Enter does.
    void pick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTimeEdit* _editor = nullptr;
    std::function<void(int)> _onPicked;
};

class TimeField final : public QPushButton {
    Q_OBJECT

public:
    TimeField(const QString& text, std::function<void(QString)> onPicked, QWidget* parent = nullptr,
              const ThemeColors& colors = {});

    // The owner's text after a rebuild.
    void setTime(const QString& text);
    const QString& time() const { return _text; }
    // The picker while it is open, else none.
    TimePicker* picker() const { return _picker; }
    // Opens the picker, as a tap does.
    void openPicker();

private:
    void restyle();

    QString _text;
    std::function<void(QString)> _onPicked;
    ThemeColors _colors;
    QPointer<TimePicker> _picker;
};

// Minutes after midnight as "HH:MM".
QString timeOfDay(int minutes);

}  // namespace velka::app
