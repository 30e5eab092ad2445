#pragma once
// What a screen reader hears of buttons the application draws as something else: a row of
// buttons that chooses what a dialog shows (its tabs, the settings' sections) is a page tab
// list of page tabs, and a button that keeps a checked state is a check box whose action does
// what a click does. Qt's own check box action only flips the state, so a control that acts on
// its click would do nothing when a screen reader presses it.

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QString>

class QAbstractButton;
class QWidget;

namespace velka::app {

// A button that stands for a page (a dialog's tab, a settings section): checkable, checked
// while its page is shown, heard as a page tab that is selected while checked, and pressed
// through the screen reader as a click.
class PageTabButton : public QPushButton {
    Q_OBJECT

public:
    explicit PageTabButton(const QString& label, QWidget* parent = nullptr);
};

// A check box whose screen reader toggle is a click. Every check box of the application is one:
// a plain QCheckBox's toggle only flips its state, so a setting saved on a click would be left
// unsaved when a screen reader ticks it.
class CheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit CheckBox(const QString& text = {}, QWidget* parent = nullptr);
};

// A choice among several whose screen reader toggle is a click, as with `CheckBox`.
class RadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit RadioButton(const QString& text = {}, QWidget* parent = nullptr);
};

// Heard as a page tab list by this name; its buttons heard as its page tabs.
void hearAsPageTabList(QWidget* strip, const QString& name);

// Check boxes and checkable buttons, from the moment this is installed: their toggle action is
// a click, so it runs what a click runs and changes the state as a click does. Until it is, Qt's
// own toggle only flips the state; `CheckBox` and `RadioButton` install it as they are made, so
// a screen that draws one before any dialog is heard the same. Installing twice does no harm.
void hearChecksAsClicks();

}  // namespace velka::app
