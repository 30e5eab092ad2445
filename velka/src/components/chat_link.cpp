/*
 * Offers a chat link as a button and, apart from that, opens web addresses with the system. The
 * button never calls openLink itself: a click passes the raw url to the action given at
 * construction. The label is cut to fit one line, while the url appears in a tooltip run by the
 * button's own timer, started on enter and stopped on leave.
 */
#include "components/chat_link.hpp"

#include "base/text.hpp"
#include "base/uri.hpp"
#include "components/cached_picture.hpp"
#include "components/plain_text.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QUrl>

namespace velka::app {

namespace {

// The open-in-a-new-window glyph, drawn in the link's colour.
QIcon linkOpenIcon(const QColor& colour) {
    // Painted at ratio 2, so 13 logical pixels are backed by 26 real ones and stay sharp on dense
    // screens. The box is left open at its top right corner, where the arrow passes through.
    return QIcon(drawnPicture(QSize(13, 13), 2, [&colour](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath box;
        box.moveTo(6, 2.5);
        box.lineTo(2.5, 2.5);
        box.lineTo(2.5, 10.5);
        box.lineTo(10.5, 10.5);
        box.lineTo(10.5, 7);
        painter.drawPath(box);
        painter.drawLine(QPointF(7, 6), QPointF(11, 2));
        painter.drawLine(QPointF(8, 2), QPointF(11, 2));
        painter.drawLine(QPointF(11, 2), QPointF(11, 5));
    }));
}

}  // namespace

// The address passes two parsers, and the trimmed text that was checked is the very text that is
// opened. A "mailto:" address fails for want of a host. False also covers a system that refused to
// open the url.
bool openLink(const QString& address) {
    const std::string trimmed = trimJs(address.toStdString());
    const auto uri = parseUri(trimmed);
    if (!uri || uri->host.empty()) return false;
    if (uri->scheme != "http" && uri->scheme != "https") return false;
    // Strict mode rejects a malformed address, where Qt's default would try to repair it.
    const QUrl url(QString::fromStdString(trimmed), QUrl::StrictMode);
    if (!url.isValid()) return false;
    return QDesktopServices::openUrl(url);
}

ChatLinkButton::ChatLinkButton(ChatLink link, std::function<void(const QString&)> action, QWidget* parent)
    : QPushButton(parent), _link(std::move(link)), _action(std::move(action)) {
    const ThemeColors& colors = themeColors();
    setIcon(linkOpenIcon(colors.link));
    setIconSize(QSize(13, 13));
    setCursor(Qt::PointingHandCursor);
    // Assistive tools get the full label, even when the visible text is cut.
    setAccessibleName(QString::fromStdString(_link.label));
    setAccessibleDescription(QString::fromStdString(_link.url));
    setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1; border-radius: 7px;"
                                 " padding: 3px 9px; font-size: 11px; text-align: left; }"
                                 "QPushButton:focus { border: 2px solid %1; }")
                      .arg(sheetColor(colors.link), sheetColor(colors.linkFill)));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    elide();
    _tooltip.setSingleShot(true);
    _tooltip.setInterval(kTooltipDelayMs);
    connect(&_tooltip, &QTimer::timeout, this, [this] {
        // Shown from the button's lower left corner, with the button as the tooltip's owner.
        QToolTip::showText(mapToGlobal(QPoint(0, height())), plainToolTip(QString::fromStdString(_link.url)), this);
    });
    connect(this, &QPushButton::clicked, this, [this] {
        if (_action) _action(QString::fromStdString(_link.url));
    });
}

void ChatLinkButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    _tooltip.start();
}

void ChatLinkButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    // Stopping the timer covers a tooltip still waiting, hiding covers one already on screen; a
    // quick pass over the button shows nothing.
    _tooltip.stop();
    QToolTip::hideText();
}

bool ChatLinkButton::event(QEvent* event) {
    // The url shows after its own delay, not the style's.
    if (event->type() == QEvent::ToolTip) return true;
    return QPushButton::event(event);
}

// Measures with the 11 pixels that the style sheet sets, since font() may not carry that size yet.
// The two numbers must be changed together.
void ChatLinkButton::elide() {
    QFont small = font();
    small.setPixelSize(11);
    // The label is the board's: an "&" in it is not a shortcut.
    const QString label = QFontMetrics(small).elidedText(QString::fromStdString(_link.label), Qt::ElideRight, kLabelWidth);
    // Escaping comes after the cut, so that the added characters do not count towards the width.
    setText(plainButtonText(label));
}

}  // namespace velka::app
