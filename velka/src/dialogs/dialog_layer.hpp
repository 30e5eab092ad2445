#pragma once
// The window's dialog layer: dialogs are cards laid over the window inside it, never a nested
// event loop. Each open dialog is a route: a barrier over a blurred picture of the window with
// the dialog's card centred on it. Routes stack; the top one takes the keys and the clicks:
// Tab and Shift+Tab go round the top card's fields and never reach the window behind it, and a
// closed card gives the keys back to whatever had them when it opened.

#include "theme/theme.hpp"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace velka::app {

class DialogRoute;

// `root` and the views under it in reading order: each view before what its layout holds, in
// the layout's order, then its children no layout places, in the order they were added.
std::vector<QWidget*> inLayoutOrder(QWidget* root);

class DialogLayer final : public QWidget {
    Q_OBJECT

public:
    // The layer of the window that holds `context`, laid over that window on first use.
    static DialogLayer& of(QWidget* context);
    // Lays a layer over `window` now (the application does so for its window at start).
    static DialogLayer& install(QWidget* window);

    // Opens a route whose card `build` makes; `ended` runs once when the route goes away,
    // however it goes.
    DialogRoute& open(const std::function<QWidget*(DialogRoute&)>& build, std::function<void()> ended);

    int count() const { return static_cast<int>(_routes.size()); }
    // The top route, or none.
    DialogRoute* top() const;
    // Dismisses the top route with no result.
    void dismissTop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit DialogLayer(QWidget* window);
    friend class DialogRoute;
    void removed(DialogRoute* route);
    // Keeps the keys inside the top card while one is open.
    void focusMoved(QWidget* now);
    // Whether `widget` lies in a view laid over the dialogs (a popup menu's layer).
    bool overDialogs(QWidget* widget) const;
    // The window as the route at `routes` stands on it: its views below the layer and the
    // first `routes` routes, not yet blurred.
    QPixmap pictureBelow(std::size_t routes) const;
    // The routes' pictures taken again, once for a burst of changes behind them.
    void windowChanged();
    void repaintBehind();
    bool behindTheDialogs(QObject* watched) const;

    bool _repaintQueued = false;

    std::vector<QPointer<DialogRoute>> _routes;
};

// One open dialog. Its card is the builder's view, at most its maximum width wide and at most
// the window's height less 40 tall, kept 16 from the sides and 20 from the top and bottom.
class DialogRoute final : public QWidget {
    Q_OBJECT

public:
    ~DialogRoute() override;

    QWidget* card() const { return _card; }
    // Ends the route with no result (the barrier, Escape, a close button).
    void dismiss();
    // Ends the route; whoever waits on it has been told already or hears nothing.
    void end();

    // The route holding `widget`, or none.
    static DialogRoute* holding(QWidget* widget);

    // The dialog's inset from the window's left and right, and from its top and bottom.
    static constexpr int kSideInset = 16;
    static constexpr int kEndInset = 20;

    // Gives the keys to the card's field that had them last, else its first field, else the
    // route itself.
    void takeFocus();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DialogLayer;
    DialogRoute(DialogLayer& layer, QPixmap behind, std::function<void()> ended);
    void setCard(QWidget* card);
    void placeCard();
    void finishOnce();
    // Whether this application-wide event is the second click of a double click whose first
    // click opened the card; such a click acts on nothing in it.
    bool secondClickOfOpening(QObject* watched, QEvent* event);

    // The card's fields that Tab reaches, in the order of the focus chain.
    std::vector<QWidget*> tabStops() const;

    QPointer<QWidget> _card;
    // What had the keys when the route opened; they go back to it when it ends.
    QPointer<QWidget> _focusBefore;
    QPixmap _behind;
    std::function<void()> _ended;
    ThemeColors _colors;
    bool _ending = false;
    // Until the first press reaches the card, a press that completes a double click is the
    // second click of the one that opened it; it is dropped with its release.
    bool _guardingOpening = true;
    bool _droppingSecondClick = false;
};

}  // namespace velka::app
