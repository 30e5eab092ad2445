#include "dialogs/dialog_layer.hpp"

#include "components/accessible_roles.hpp"

#include <QAccessibleWidget>
#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cassert>
#include <unordered_set>

namespace velka::app {

namespace {

// Qt's blur radius spreads about twice as far as a Gaussian's sigma: this is close to sigma 5.
constexpr double kBlurRadius = 10;

QPixmap blurred(const QPixmap& picture) {
    if (picture.isNull()) return picture;
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(picture);
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(kBlurRadius);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(picture.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    const QRectF area(QPointF(0, 0), QSizeF(picture.size()) / picture.devicePixelRatio());
    scene.render(&painter, area, QRectF(QPointF(0, 0), QSizeF(picture.size())));
    painter.end();
    return QPixmap::fromImage(out);
}

struct LayoutWalk {
    std::vector<QWidget*> order;
    std::unordered_set<QWidget*> seen;

    void layout(QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (QWidget* child = item->widget()) widget(child);
            else if (QLayout* inner = item->layout()) this->layout(inner);
        }
    }

    void widget(QWidget* view) {
        if ((view->isWindow() && !order.empty()) || !seen.insert(view).second) return;
        order.push_back(view);
        if (QLayout* own = view->layout()) layout(own);
        // Views placed by their parent's own code (a row of fields, a scroll view's page), in
        // the order they were given.
        for (QObject* child : view->children())
            if (auto* inner = qobject_cast<QWidget*>(child)) widget(inner);
    }
};

QAccessibleInterface* layerInterface(const QString&, QObject* object) {
    if (auto* route = qobject_cast<DialogRoute*>(object)) return new QAccessibleWidget(route, QAccessible::Pane);
    return nullptr;
}

}  // namespace

std::vector<QWidget*> inLayoutOrder(QWidget* root) {
    LayoutWalk walk;
    if (root) walk.widget(root);
    return std::move(walk.order);
}

DialogLayer::DialogLayer(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("dialogLayer"));
    installAccessibleFactory(layerInterface);
    setGeometry(window->rect());
    window->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
    hide();
}

DialogLayer& DialogLayer::install(QWidget* window) {
    assert(window && "a dialog layer lies over a window");
    if (auto* layer = window->findChild<DialogLayer*>(QString(), Qt::FindDirectChildrenOnly)) return *layer;
    return *new DialogLayer(window);
}

DialogLayer& DialogLayer::of(QWidget* context) {
    assert(context && "a dialog opens over the window of a widget");
    return install(context->window());
}

QPixmap DialogLayer::pictureBelow(std::size_t routes) const {
    QWidget* window = parentWidget();
    const qreal ratio = window->devicePixelRatioF();
    QPixmap picture((QSizeF(window->size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    window->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    // The window's own views, up to the layer: what lies over the layer (a menu on its way
    // out) is no part of the window behind a dialog.
    for (QObject* child : window->children()) {
        auto* view = qobject_cast<QWidget*>(child);
        if (view == this) break;
        if (!view || view->isWindow() || view->isHidden()) continue;
        view->render(&painter, view->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    // The dialogs beneath, each over its own picture.
    for (std::size_t i = 0; i < routes && i < _routes.size(); ++i)
        if (DialogRoute* route = _routes[i]; route && !route->isHidden())
            route->render(&painter, pos() + route->pos(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter.end();
    return picture;
}

void DialogLayer::repaintBehind() {
    _repaintQueued = false;
    // Bottom first: each route's picture holds the routes beneath it as they are now.
    for (std::size_t i = 0; i < _routes.size(); ++i)
        if (DialogRoute* route = _routes[i]; route && !route->_ending) {
            route->_behind = blurred(pictureBelow(i));
            route->update();
        }
}

void DialogLayer::windowChanged() {
    if (_repaintQueued || _routes.empty()) return;
    _repaintQueued = true;
    // Once for a burst of changes: a list that loads shows its rows one after another.
    QMetaObject::invokeMethod(this, &DialogLayer::repaintBehind, Qt::QueuedConnection);
}

bool DialogLayer::behindTheDialogs(QObject* watched) const {
    auto* view = qobject_cast<QWidget*>(watched);
    QWidget* window = parentWidget();
    if (!view || view == window || view->window() != window || view == this || isAncestorOf(view)) return false;
    return !overDialogs(view);
}

DialogRoute& DialogLayer::open(const std::function<QWidget*(DialogRoute&)>& build, std::function<void()> ended) {
    // The picture behind is taken before the new route shows, so a dialog over a dialog blurs
    // the one beneath it as well.
    QWidget* window = parentWidget();
    const QPixmap behind = blurred(pictureBelow(_routes.size()));
    // The window behind goes on changing (its lists load, a view opens): the picture follows.
    if (_routes.empty()) qApp->installEventFilter(this);
    QWidget* focusBefore = QApplication::focusWidget();
    if (!focusBefore || focusBefore->window() != window) focusBefore = window->focusWidget();
    auto* route = new DialogRoute(*this, behind, std::move(ended));
    route->_focusBefore = focusBefore;
    route->setGeometry(rect());
    _routes.emplace_back(route);
    route->setCard(build(*route));
    setGeometry(window->rect());
    show();
    raise();
    route->show();
    route->raise();
    route->placeCard();
    route->takeFocus();
    return *route;
}

DialogRoute* DialogLayer::top() const {
    for (auto it = _routes.rbegin(); it != _routes.rend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

void DialogLayer::dismissTop() {
    if (auto* route = top()) route->dismiss();
}

void DialogLayer::removed(DialogRoute* route) {
    const bool wasTop = top() == route;
    const auto at = std::find(_routes.begin(), _routes.end(), route);
    // A card closed beneath another hands what it would give the keys back to to the card
    // above it, when that card opened from it.
    if (at != _routes.end() && at + 1 != _routes.end())
        if (DialogRoute* above = (at + 1)->data();
            above && (!above->_focusBefore || route->isAncestorOf(above->_focusBefore)))
            above->_focusBefore = route->_focusBefore;
    std::erase_if(_routes, [route](const QPointer<DialogRoute>& held) { return !held || held == route; });
    if (_routes.empty()) qApp->removeEventFilter(this);
    DialogRoute* next = top();
    if (!wasTop) return;
    QWidget* back = route->_focusBefore;
    const bool backShows = back && back->isVisible() && back->isEnabled() && !route->isAncestorOf(back);
    if (next) {
        if (backShows && next->isAncestorOf(back)) back->setFocus(Qt::OtherFocusReason);
        else next->takeFocus();
        return;
    }
    hide();
    if (backShows) back->setFocus(Qt::OtherFocusReason);
}

bool DialogLayer::overDialogs(QWidget* widget) const {
    QWidget* window = parentWidget();
    QWidget* own = widget;
    while (own && own->parentWidget() != window) own = own->parentWidget();
    if (!own || own == this) return false;
    const auto& stacked = window->children();
    return stacked.indexOf(own) > stacked.indexOf(const_cast<DialogLayer*>(this));
}

void DialogLayer::focusMoved(QWidget* now) {
    DialogRoute* route = top();
    if (!route || !now || now->window() != parentWidget()) return;
    if (route == now || route->isAncestorOf(now) || overDialogs(now)) return;
    // Something behind the card took the keys (a view focusing its own field): they go back.
    route->takeFocus();
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (const auto& route : _routes)
            if (route) route->setGeometry(rect());
        windowChanged();
    }
    // A view behind the dialogs that comes or goes changes the picture they stand on.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && !_routes.empty() && behindTheDialogs(watched))
        windowChanged();
    return QWidget::eventFilter(watched, event);
}

DialogRoute::DialogRoute(DialogLayer& layer, QPixmap behind, std::function<void()> ended)
    : QWidget(&layer), _behind(std::move(behind)), _ended(std::move(ended)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A card opened by a click (a card of the board opens on its release) may have opened on
    // the first click of a double click: the second arrives where the card now stands.
    qApp->installEventFilter(this);
}

DialogRoute::~DialogRoute() { finishOnce(); }

void DialogRoute::finishOnce() {
    if (!_ended) return;
    auto ended = std::move(_ended);
    _ended = nullptr;
    ended();
}

DialogRoute* DialogRoute::holding(QWidget* widget) {
    for (QWidget* at = widget; at; at = at->parentWidget())
        if (auto* route = qobject_cast<DialogRoute*>(at)) return route;
    return nullptr;
}

void DialogRoute::dismiss() { end(); }

void DialogRoute::end() {
    if (_ending) return;
    _ending = true;
    // The keys go back before the route hides, so they never pass through the window behind.
    if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->removed(this);
    hide();
    // Whoever waits hears it once the card is gone: what it opens next is laid over the
    // window as it stands, without this card.
    finishOnce();
    deleteLater();
}

std::vector<QWidget*> DialogRoute::tabStops() const {
    std::vector<QWidget*> stops;
    if (!_card) return stops;
    // Tab goes in reading order: the order the card's layouts place its views, whenever each
    // view was made. A view made later (a row that came, a hint shown once a list loaded) takes
    // its place among the others instead of coming after the buttons, as the window's focus
    // chain would have it.
    for (QWidget* at : inLayoutOrder(_card))
        if (at != _card && at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus) && !at->focusProxy())
            stops.push_back(at);
    return stops;
}

void DialogRoute::takeFocus() {
    if (_card) {
        if (QWidget* last = _card->focusWidget(); last && last->isVisible() && last->isEnabled()) {
            last->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The first field of the card takes the keys when it has one; the close button at the
        // heading's end, first in reading order, is not where a person starts.
        const auto stops = tabStops();
        for (QWidget* stop : stops)
            if (!stop->property("dialogClose").toBool()) {
                stop->setFocus(Qt::OtherFocusReason);
                return;
            }
        if (!stops.empty()) {
            stops.front()->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

bool DialogRoute::focusNextPrevChild(bool next) {
    // Tab goes round the card's own fields: the window behind the barrier is out of reach.
    const auto stops = tabStops();
    if (stops.empty()) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    const int count = static_cast<int>(stops.size());
    QWidget* now = QApplication::focusWidget();
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (stops[i] == now || (now && stops[i]->isAncestorOf(now))) at = i;
    const int to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void DialogRoute::setCard(QWidget* card) {
    _card = card;
    if (!card) return;
    card->setParent(this);
    card->installEventFilter(this);
    card->show();
}

void DialogRoute::placeCard() {
    if (!_card) return;
    const QRect room = rect().adjusted(kSideInset, kEndInset, -kSideInset, -kEndInset);
    const int width = std::max(0, std::min(_card->maximumWidth(), room.width()));
    const QLayout* layout = _card->layout();
    int wanted = layout && layout->hasHeightForWidth() ? _card->heightForWidth(width) : _card->sizeHint().height();
    if (wanted < 0) wanted = _card->sizeHint().height();
    const int height = std::max(0, std::min(wanted, std::min(_card->maximumHeight(), room.height())));
    _card->setGeometry(room.x() + (room.width() - width) / 2, room.y() + (room.height() - height) / 2, width, height);
}

bool DialogRoute::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) placeCard();
    return QWidget::event(event);
}

bool DialogRoute::secondClickOfOpening(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return false;
    // Mouse events reach the window before the view under the pointer: only views count.
    auto* view = qobject_cast<QWidget*>(watched);
    if (!view) return false;
    const bool inRoute = view == this || isAncestorOf(view);
    if (_droppingSecondClick) {
        if (type == QEvent::MouseButtonRelease) {
            _droppingSecondClick = false;
            qApp->removeEventFilter(this);
        }
        return inRoute;
    }
    if (type == QEvent::MouseButtonRelease) return false;
    // The first press settles it. The second click of a double click reaches a view as a
    // double click of its own (or as a press marked as making one): when it is the first to
    // reach the card, its first click was the one that opened it.
    _guardingOpening = false;
    const bool second = type == QEvent::MouseButtonDblClick ||
                        (static_cast<QMouseEvent*>(event)->flags() & Qt::MouseEventCreatedDoubleClick);
    if (inRoute && second) {
        _droppingSecondClick = true;
        return true;
    }
    qApp->removeEventFilter(this);
    return false;
}

bool DialogRoute::eventFilter(QObject* watched, QEvent* event) {
    if ((_guardingOpening || _droppingSecondClick) && secondClickOfOpening(watched, event)) return true;
    // The card's layout settles what it needs when what it shows changes (an error line set
    // later); the card is placed again once it has.
    if (watched == _card && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &DialogRoute::placeCard, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void DialogRoute::resizeEvent(QResizeEvent*) { placeCard(); }

void DialogRoute::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), _colors.background);
    if (!_behind.isNull()) painter.drawPixmap(rect(), _behind);
    painter.fillRect(rect(), _colors.dialogBarrier);
}

void DialogRoute::mousePressEvent(QMouseEvent* event) {
    if (_card && _card->geometry().contains(event->position().toPoint())) return;
    if (event->button() == Qt::LeftButton) dismiss();
}

void DialogRoute::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return dismiss();
    QWidget::keyPressEvent(event);
}

}  // namespace velka::app
