#include "components/zoom_looks.hpp"

#include "components/zoomed_panel.hpp"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMargins>
#include <QPointer>
#include <QRegularExpression>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velka::app {

namespace {

// Properties kept on the widgets and layouts: what was given, and what is shown of it now. A
// value set anew by other code (it differs from what was shown) is taken as the new given.
constexpr char kRoot[] = "velkaZoomRoot";
constexpr char kSheetGiven[] = "velkaZoomSheetGiven";
constexpr char kSheetShown[] = "velkaZoomSheetShown";
constexpr char kFixedGiven[] = "velkaZoomFixedGiven";
constexpr char kMarginsGiven[] = "velkaZoomMarginsGiven";
constexpr char kMarginsShown[] = "velkaZoomMarginsShown";
constexpr char kSpacingGiven[] = "velkaZoomSpacingGiven";
constexpr char kSpacingShown[] = "velkaZoomSpacingShown";

int zoomedLength(int length, double zoom) {
    if (length <= 0) return length;
    return std::max(1, int(std::lround(length * zoom)));
}

bool underRoot(const QWidget* widget) {
    for (auto* at = widget; at; at = at->parentWidget())
        if (at->property(kRoot).toBool()) return true;
    return false;
}

void applySheet(QWidget* widget, double zoom) {
    const QString current = widget->styleSheet();
    const QVariant shown = widget->property(kSheetShown);
    QString given = widget->property(kSheetGiven).toString();
    if (!shown.isValid() || shown.toString() != current) given = current;
    if (given.isEmpty() && !shown.isValid()) return;
    const QString wanted = zoom == 1.0 ? given : zoomedSheet(given, zoom);
    widget->setProperty(kSheetGiven, given);
    widget->setProperty(kSheetShown, wanted);
    if (wanted != current) widget->setStyleSheet(wanted);
}

void applyFixed(QWidget* widget, double zoom) {
    const QVariant given = widget->property(kFixedGiven);
    if (!given.isValid()) return;
    const QSize size = given.toSize();
    if (size.width() >= 0) widget->setFixedWidth(zoomedLength(size.width(), zoom));
    if (size.height() >= 0) widget->setFixedHeight(zoomedLength(size.height(), zoom));
}

void applyLayout(QLayout* layout, double zoom) {
    if (!layout) return;
    const QMargins current = layout->contentsMargins();
    const QVariant shownMargins = layout->property(kMarginsShown);
    QMargins given = layout->property(kMarginsGiven).value<QMargins>();
    if (!shownMargins.isValid() || shownMargins.value<QMargins>() != current) given = current;
    const QMargins margins(zoomedLength(given.left(), zoom), zoomedLength(given.top(), zoom),
                           zoomedLength(given.right(), zoom), zoomedLength(given.bottom(), zoom));
    layout->setProperty(kMarginsGiven, QVariant::fromValue(given));
    layout->setProperty(kMarginsShown, QVariant::fromValue(margins));
    if (margins != current) layout->setContentsMargins(margins);

    // Only a spacing the layout was given; the style's own is left to the style.
    const int spacing = layout->spacing();
    const QVariant shownSpacing = layout->property(kSpacingShown);
    int givenSpacing = layout->property(kSpacingGiven).isValid() ? layout->property(kSpacingGiven).toInt() : spacing;
    if (!shownSpacing.isValid() || shownSpacing.toInt() != spacing) givenSpacing = spacing;
    if (givenSpacing >= 0) {
        const int wanted = zoomedLength(givenSpacing, zoom);
        layout->setProperty(kSpacingGiven, givenSpacing);
        layout->setProperty(kSpacingShown, wanted);
        if (wanted != spacing) layout->setSpacing(wanted);
    }
    for (int i = 0; i < layout->count(); ++i)
        if (auto* inner = layout->itemAt(i)->layout()) applyLayout(inner, zoom);
}

void applyOne(QWidget* widget, double zoom) {
    applySheet(widget, zoom);
    applyFixed(widget, zoom);
    applyLayout(widget->layout(), zoom);
}

// Widgets made after the zoom was set are shown at it as they are shown: a widget may be
// polished before it is put in the tree (a row measured as it is made), but it is shown only
// where it stands; and a sheet set while the widget is being polished is not taken. The zoom's
// changes reach the root, which shows its whole tree again.
class ZoomFollower final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (underRoot(widget)) {
                const double zoom = ZoomedPanel::zoomOf(widget);
                if (zoom != 1.0) applyOne(widget, zoom);
            }
        } else if (event->type() == ZoomedPanel::zoomChangeEvent() && watched->isWidgetType() &&
                   watched->property(kRoot).toBool()) {
            applyZoom(static_cast<QWidget*>(watched));
        }
        return false;
    }
};

void watchPolish() {
    static QPointer<ZoomFollower> follower;
    if (follower || !qApp) return;
    follower = new ZoomFollower(qApp);
    qApp->installEventFilter(follower);
}

}  // namespace

QString zoomedSheet(const QString& sheet, double zoom) {
    static const QRegularExpression length(QStringLiteral("(\\d+(?:\\.\\d+)?)px"));
    QString scaled;
    qsizetype from = 0;
    for (auto found = length.globalMatch(sheet); found.hasNext();) {
        const auto match = found.next();
        const double pixels = match.captured(1).toDouble();
        const long long zoomed = pixels == 0 ? 0 : std::max(1LL, std::llround(pixels * zoom));
        scaled += sheet.mid(from, match.capturedStart() - from) + QString::number(zoomed) + QStringLiteral("px");
        from = match.capturedEnd();
    }
    return scaled + sheet.mid(from);
}

void followZoom(QWidget* root) {
    root->setProperty(kRoot, true);
    watchPolish();
    applyZoom(root);
}

void applyZoom(QWidget* widget) {
    const double zoom = ZoomedPanel::zoomOf(widget);
    applyOne(widget, zoom);
    for (auto* child : widget->findChildren<QWidget*>()) applyOne(child, zoom);
}

void setZoomedSheet(QWidget* widget, const QString& sheet) {
    const double zoom = ZoomedPanel::zoomOf(widget);
    const QString wanted = zoom == 1.0 ? sheet : zoomedSheet(sheet, zoom);
    widget->setProperty(kSheetGiven, sheet);
    widget->setProperty(kSheetShown, wanted);
    if (wanted != widget->styleSheet()) widget->setStyleSheet(wanted);
}

void setZoomedFixedSize(QWidget* widget, int width, int height) {
    widget->setProperty(kFixedGiven, QSize(width, height));
    applyFixed(widget, ZoomedPanel::zoomOf(widget));
}

}  // namespace velka::app
