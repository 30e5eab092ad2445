#pragma once
// Tabs the application draws itself: a strip that a screen reader hears as a page tab list,
// its tabs (a category, a destination of the narrow layout) heard as page tabs with their
// selected state, and a lone glyph button heard by its name. Each control reports its role,
// its state and a name without glyphs.

#include "components/tap_target.hpp"

#include <QColor>
#include <QPushButton>
#include <QWidget>

#include <functional>

namespace velka::app {

// The colours a tab is drawn with.
struct TabColors {
    QColor text;
    QColor selectedText;
    QColor selectedFill;
    QColor hoveredText;
    QColor hoveredFill;
    QColor focus;
};

// Holds tabs; heard as a page tab list.
class TabStrip final : public QWidget {
    Q_OBJECT

public:
    explicit TabStrip(QString name, QWidget* parent = nullptr);
};

// One tab of a strip, or with `Kind::button` a lone control drawn the same way (the settings
// glyph). `shown` is what is drawn; the accessible name is the name without glyphs.
class TabButton final : public TapTarget {
    Q_OBJECT

public:
    enum class Kind { tab, button };

    TabButton(Kind kind, QString shown, QString name, TabColors colors, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    const QString& shown() const { return _shown; }
    // Another label in place (a category renamed elsewhere).
    void setLabel(QString shown, QString name);
    bool selected() const { return _selected; }
    void setSelected(bool selected);
    // What a click, Enter or Space does.
    void onTap(std::function<void()> tap) { _tap = std::move(tap); }
    // What the arrow keys do (-1 left, +1 right); only tabs take them.
    void onMove(std::function<void(int)> move) { _move = std::move(move); }
    // Runs what a tap runs.
    void activate();

    QSize sizeHint() const override;

protected:
    void tapped() override { activate(); }
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Kind _kind;
    QString _shown;
    TabColors _colors;
    std::function<void()> _tap;
    std::function<void(int)> _move;
    bool _selected = false;
};

// A checkable button that stands for a page (the narrow layout's "Team", "Board", "Chat"):
// heard as a page tab, selected while checked, by its name without the glyph drawn above it.
class PageButton final : public QPushButton {
    Q_OBJECT

public:
    PageButton(QString glyph, QString name, QWidget* parent = nullptr);
};

}  // namespace velka::app
