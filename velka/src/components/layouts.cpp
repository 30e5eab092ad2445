/*
 * Makes the bare layouts and see-through scroll areas that views are built on, and clears a layout
 * so that it can be refilled. Both layout makers go through one template, so they differ only in
 * direction. The scroll helpers tie their style sheets to object names, so the transparent
 * background does not spread to other widgets inside.
 */
#include "components/layouts.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velka::app {

namespace {

template <typename Layout>
Layout* bareIn(QWidget* widget, int spacing) {
    auto* layout = new Layout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace

QVBoxLayout* columnIn(QWidget* widget, int spacing) { return bareIn<QVBoxLayout>(widget, spacing); }

QHBoxLayout* rowIn(QWidget* widget, int spacing) { return bareIn<QHBoxLayout>(widget, spacing); }

void seeThroughScroll(QScrollArea* scroll, const QString& name) {
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#%1 { background: transparent; }").arg(name));
    scroll->viewport()->setAutoFillBackground(false);
}

QWidget* handLaidScroll(QScrollArea* scroll, const QString& name, const QString& contentName, Qt::Orientation along,
                        QObject* owner) {
    scroll->setObjectName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    if (along == Qt::Horizontal) scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    else scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#%1, QWidget#%2 { background: transparent; }").arg(name, contentName));
    scroll->viewport()->setAutoFillBackground(false);
    // With resizing off the content does not follow the viewport, so the owner has to hear the
    // viewport's events, a resize among them.
    scroll->viewport()->installEventFilter(owner);
    auto* content = new QWidget;
    content->setObjectName(contentName);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return content;
}

void emptyLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) {
            // Hidden and unparented at once, so the old widget is out of sight while it waits for
            // its deletion.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (auto* inner = item->layout()) {
            emptyLayout(inner);
            // A nested layout is its own item, so this already frees what `item` points to;
            // without the `continue` it would be deleted twice.
            delete inner;
            continue;
        }
        delete item;
    }
}

}  // namespace velka::app
