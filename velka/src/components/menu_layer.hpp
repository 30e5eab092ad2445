#pragma once
// What the application's in-window menus share: the raised, rounded panel, the rows that light
// under the pointer or the arrow keys, and the layer over the window that holds them, keeps the
// panel inside the window, gives the chosen row's index (or none when dismissed) and hands the
// keys back where they were once it closes.

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QWidget>

#include "components/accessible_view.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace velka::app {

// Where a box of `length` starting at `at` goes to stay inside `room`: moved back as far as it
// must, never before the start.
int keptWithin(int at, int length, int room);

// The panel of rows: a rounded box with a shadow that swallows clicks, so they never dismiss it.
class MenuPanelFrame : public QWidget {
public:
    MenuPanelFrame(QWidget* parent, const QString& name);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class MenuLayerBase;

// One row of a menu, the row at `index` on its layer: the pointer over it lights it, and a left
// click released on it or the press action chooses it. A row that cannot be chosen is never lit.
class MenuRowBase : public QWidget, public AccessibleView {
public:
    // A row of that height, named for the tests and the screen readers' tree, lit on hover.
    MenuRowBase(MenuLayerBase& layer, int index, QWidget* parent, const QString& name, int height);
    virtual bool choosable() const { return true; }
    bool isLit() const { return _lit; }
    void setLit(bool lit) {
        _lit = lit;
        update();
    }
    QAccessible::Role accessibleRole() const override { return QAccessible::MenuItem; }
    // The lit row is the one the keys are on; a row that cannot be chosen is disabled.
    QAccessible::State accessibleState() const override;
    bool accessiblePress() override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MenuLayerBase& _layer;
    int _index;
    bool _lit = false;
};

// Lays the rows out one under another in the panel, with room above the first and below the
// last; gives the height of the panel's inside they take.
int stackMenuRows(QWidget* panel, const std::vector<MenuRowBase*>& rows, int rowHeight);

// Covers the window while the menu is open: a click outside the panel dismisses it and reaches
// nothing beneath. A subclass builds its panel and rows, then calls `open`.
class MenuLayerBase : public QWidget {
public:
    MenuLayerBase(QWidget* window, const QString& name);
    ~MenuLayerBase() override;

    QFuture<std::optional<int>> future() const { return _promise->future(); }
    void finish(std::optional<int> chosen);
    // Finishes with the row, when it is one that can be chosen.
    void choose(int index);
    void light(int index);

protected:
    // Places the panel, shows the layer with the keys, and dismisses it when `source` goes away.
    void open(QWidget* panel, std::vector<MenuRowBase*> rows, QWidget* source);
    virtual void placePanel() = 0;
    QWidget* panel() const { return _panel; }
    const std::vector<MenuRowBase*>& rows() const { return _rows; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void step(int by);

    QPointer<QWidget> _focusBefore;
    std::shared_ptr<QPromise<std::optional<int>>> _promise;
    QWidget* _panel = nullptr;
    std::vector<MenuRowBase*> _rows;
    int _lit = -1;
    bool _finishing = false;
};

}  // namespace velka::app
