#include "components/sidebar.hpp"

#include "components/heard_rows.hpp"
#include "components/kept_scroll_bar.hpp"
#include "theme/theme_colors.hpp"

#include "components/avatar.hpp"
#include "components/bot_options_menu.hpp"
#include "components/plain_text.hpp"
#include "components/wordmark.hpp"
#include "components/zoomed_panel.hpp"
#include "theme/theme.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace velka::app {

namespace {

// Where the pieces of a row stand, in the sidebar's units, for a row `width` wide.
struct BotGeometry {
    QRectF body;
    QRectF avatar;
    QRectF text;
    QRectF options;
};

constexpr double kBotPadding = 10;
constexpr double kOptionsSize = 22;
constexpr double kTaskPadding = 6;
// Where the grid's cells begin: the head's 6 of padding and 216 of blank.
constexpr double kCellsFrom = 6 + 216;
constexpr double kCellGap = 12;
constexpr double kCellWidths[] = {110, 112, 112};

double avatarSize(const SidebarRow& row) { return row.chief ? 38 : 31; }

BotGeometry botGeometry(const SidebarRow& row, double width) {
    BotGeometry at;
    const double size = avatarSize(row);
    if (row.compact) {
        at.body = QRectF(4, 4, std::max(0.0, width - 8), kBotRowHeight - 8);
        at.avatar = QRectF((width - size) / 2, (kBotRowHeight - size) / 2, size, size);
        return at;
    }
    const double left = row.branch ? kBranchLane : 0;
    at.body = QRectF(left, 4, std::max(0.0, width - left), kBotRowHeight - 8);
    at.avatar = QRectF(left + kBotPadding, (kBotRowHeight - size) / 2, size, size);
    at.options = QRectF(width - 8 - kOptionsSize, (kBotRowHeight - kOptionsSize) / 2, kOptionsSize, kOptionsSize);
    const double textLeft = at.avatar.right() + 10;
    at.text = QRectF(textLeft, 4, std::max(0.0, at.options.left() - 6 - textLeft), kBotRowHeight - 8);
    return at;
}

// The lane left of a task row and where its elbow runs.
double taskLaneLeft(const SidebarRow& row) { return row.branch ? kBranchLane : 0; }
double taskElbowX(const SidebarRow& row) { return taskLaneLeft(row) + row.indent / 2 + 10; }
double taskContentLeft(const SidebarRow& row) { return taskLaneLeft(row) + 12 + row.indent / 2 + 10; }

// The title and the cells of a task row; the cells stand under the head's titles, so a title
// deeper in the tree is narrower.
struct TaskGeometry {
    QRectF body;
    QRectF badge;
    QRectF title;
    std::vector<QRectF> cells;
};

TaskGeometry taskGeometry(const SidebarRow& row, double width) {
    TaskGeometry at;
    const double top = row.firstTask ? kGapAboveTasks : 0;
    const double left = taskContentLeft(row);
    at.body = QRectF(left, top, std::max(0.0, width - left), kTaskRowHeight);
    at.badge = QRectF(left + kTaskPadding, top + (kTaskRowHeight - 16) / 2, 16, 16);
    const double titleLeft = at.badge.right() + 8;
    const double end = width - kTaskPadding;
    if (row.cells.empty()) {
        at.title = QRectF(titleLeft, top, std::max(0.0, end - titleLeft), kTaskRowHeight);
        return at;
    }
    at.title = QRectF(titleLeft, top, std::max(0.0, kCellsFrom - kCellGap - titleLeft), kTaskRowHeight);
    double x = kCellsFrom;
    for (std::size_t cell = 0; cell < row.cells.size(); ++cell) {
        const double wide = cell < 3 ? kCellWidths[cell] : std::max(0.0, end - x);
        at.cells.push_back(QRectF(x, top, std::max(0.0, std::min(wide, end - x)), kTaskRowHeight));
        x += wide + kCellGap;
    }
    return at;
}

QFont pixelFont(const QFont& base, double pixels, int weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(QFont::Weight(weight));
    return font;
}

// One piece of the tree: down from the top to the middle (the last piece) or to the bottom,
// and across from the middle to the right edge.
void drawElbow(QPainter& painter, const QColor& colour, double x, double top, double h, double right, bool last,
               double bottom) {
    painter.setPen(QPen(colour, 1));
    const double middle = top + h / 2;
    painter.drawLine(QPointF(x, top), QPointF(x, last ? middle : bottom));
    painter.drawLine(QPointF(x, middle), QPointF(right, middle));
}

}  // namespace

// The texts the rows draw, cut to their boxes and laid out once per text, width and font: a
// list drawn again each frame shapes none of them again.
class SidebarTexts {
public:
    void draw(QPainter& painter, const QRectF& box, const QString& text) {
        if (box.width() <= 0) return;
        const QFont& font = painter.font();
        const int width = int(std::floor(box.width()));
        const Key key{text, font.family(), width, font.pixelSize(), int(font.weight()),
                      int(std::lround(font.letterSpacing() * 100))};
        auto found = _known.constFind(key);
        if (found == _known.constEnd()) {
            if (_known.size() >= kKept) _known.clear();
            // No more of a long title is measured than a row of the narrowest glyphs could hold.
            const QFontMetricsF metrics(font);
            const QString shown = metrics.elidedText(text.left(qsizetype(box.width()) * 2 + 16), Qt::ElideRight, width);
            Shaped shaped{QStaticText(shown), metrics.height()};
            shaped.text.setTextFormat(Qt::PlainText);
            shaped.text.setTextOption(QTextOption(Qt::AlignLeft));
            shaped.text.prepare(painter.transform(), font);
            found = _known.insert(key, shaped);
        }
        painter.drawStaticText(QPointF(box.left(), box.top() + (box.height() - found->height) / 2), found->text);
    }

private:
    static constexpr qsizetype kKept = 8192;
    struct Shaped {
        QStaticText text;
        double height = 0;
    };
    // A text as drawn in a box of a width, in a font.
    struct Key {
        QString text;
        QString family;
        int width = 0;
        int pixels = 0;
        int weight = 0;
        int spacing = 0;
        bool operator==(const Key&) const = default;
        friend size_t qHash(const Key& key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.family, key.width, key.pixels, key.weight, key.spacing);
        }
    };
    QHash<Key, Shaped> _known;
};

namespace {

}  // namespace

// The list of rows, painted from the row model; clicks, right clicks and long presses come back
// to the sidebar as calls.
class SidebarList final : public QListView {
public:
    std::function<void(const SidebarRow&)> chose;
    std::function<void(const SidebarRow&)> optionsAsked;
    std::function<void(const SidebarRow&)> taskAsked;

    SidebarList(SidebarRowModel& rows, QWidget* parent) : QListView(parent), _rows(rows) {
        setObjectName(QStringLiteral("sidebarList"));
        setModel(&rows);
        // The rows are painted: a screen reader hears each by the model's words, and acting on
        // one does what a click on it does.
        hearRowsOf(this, HeardRowActions{
                             .pressable = [this](const QModelIndex& at) { return _rows.at(at.row()).kind != SidebarRowKind::head; },
                             .press = [this](const QModelIndex& at) { pressed(_rows.at(at.row())); },
                             .hasMenu =
                                 [this](const QModelIndex& at) {
                                     const auto& row = _rows.at(at.row());
                                     return row.kind == SidebarRowKind::bot && !row.compact;
                                 },
                             .showMenu =
                                 [this](const QModelIndex& at) {
                                     const SidebarRow row = _rows.at(at.row());
                                     if (row.kind == SidebarRowKind::bot && optionsAsked) optionsAsked(row);
                                 },
                             .selected = [this](const QModelIndex& at) { return _rows.at(at.row()).selected; }});
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The list is drawn whole when a row changes under a redraw of the window: its bar,
        // which stands still meanwhile, is laid from pictures.
        setVerticalScrollBar(new KeptScrollBar(Qt::Vertical, this));
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        // No style sheet of its own: one would make the list fill its whole area, clear, on
        // every redraw, under rows that draw their own looks on the sidebar's background.
        setAttribute(Qt::WA_TranslucentBackground);
        setResizeMode(QListView::Adjust);
        _press.setSingleShot(true);
        _press.setInterval(Sidebar::kLongPressMs);
        _clock.start();
        // While a row's look fades, the rows are drawn again each frame.
        _frames.setInterval(16);
        QObject::connect(&_frames, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.elapsed();
            bool moving = false;
            for (const auto* fades : {&_selectFades, &_hoverFades})
                for (const auto& [key, fade] : *fades) moving = moving || now - fade.start < qint64(kFadeMs);
            viewport()->update();
            if (!moving) _frames.stop();
        });
        // A row's tooltip shows once the pointer rested on it for 600 milliseconds.
        _tip.setSingleShot(true);
        _tip.setInterval(600);
        QObject::connect(&_tip, &QTimer::timeout, this, [this] {
            const QString tip = tooltipAt(_tipAt);
            if (!tip.isEmpty()) QToolTip::showText(viewport()->mapToGlobal(_tipAt), tip, viewport());
        });
        QObject::connect(&_press, &QTimer::timeout, this, [this] {
            if (auto row = rowAt(_pressedAt)) {
                _longPressed = true;
                if (row->kind == SidebarRowKind::bot && optionsAsked) optionsAsked(*row);
            }
        });
    }

    double zoom() const { return ZoomedPanel::zoomOf(this); }
    double logicalWidth() const { return viewport()->width() / zoom(); }

    const SidebarRow* rowAt(const QPoint& point) const {
        const auto index = indexAt(point);
        if (!index.isValid()) return nullptr;
        return &_rows.at(index.row());
    }
    QRect rectOf(const std::string& key) const {
        const int row = _rows.rowOf(key);
        if (row < 0) return {};
        return visualRect(_rows.index(row));
    }
    QRect optionsOf(const std::string& key) const {
        const int at = _rows.rowOf(key);
        if (at < 0) return {};
        const auto& row = _rows.at(at);
        if (row.kind != SidebarRowKind::bot || row.compact) return {};
        const QRect place = visualRect(_rows.index(at));
        const QRectF slot = botGeometry(row, place.width() / zoom()).options;
        return QRectF(place.left() + slot.left() * zoom(), place.top() + slot.top() * zoom(), slot.width() * zoom(),
                      slot.height() * zoom())
            .toAlignedRect();
    }

    void paintRow(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    // The fonts the rows are drawn in, made from the list's font once, not for every row drawn.
    struct SidebarFonts {
        QFont base;
        QFont head;
        QFont chiefName;
        QFont name;
        QFont role;
        QFont title;
        QFont cell;
        double chiefNameHeight = 0;
        double nameHeight = 0;
        double roleHeight = 0;
    };
    const SidebarFonts& fontsFor(const QFont& base) const {
        if (_fonts && _fonts->base == base && _fonts->base.resolveMask() == base.resolveMask()) return *_fonts;
        SidebarFonts made;
        made.base = base;
        made.head = pixelFont(base, 9.5, QFont::DemiBold);
        made.head.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        made.chiefName = pixelFont(base, 13, QFont::DemiBold);
        made.name = pixelFont(base, 12, QFont::DemiBold);
        made.role = pixelFont(base, 11);
        made.title = pixelFont(base, 11.5);
        made.cell = pixelFont(base, 11);
        made.chiefNameHeight = QFontMetricsF(made.chiefName).height();
        made.nameHeight = QFontMetricsF(made.name).height();
        made.roleHeight = QFontMetricsF(made.role).height();
        _fonts = std::move(made);
        return *_fonts;
    }

    // The badge of a task row, a checklist glyph on a rounded square: the same on every row,
    // so drawn once per zoom.
    QPixmap taskBadge(const SidebarColors& colours, double z) const {
        const qreal ratio = devicePixelRatioF();
        if (!_badge.isNull() && _badgeZoom == z && _badge.devicePixelRatio() == ratio) return _badge;
        const double side = 16;
        QPixmap badge((QSizeF(side * z, side * z) * ratio).toSize());
        badge.setDevicePixelRatio(ratio);
        badge.fill(Qt::transparent);
        QPainter painter(&badge);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(z, z);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(0, 0, side, side), 4, 4);
        painter.fillPath(tile, colours.badge);
        // A checklist glyph: two ticked lines.
        painter.setPen(QPen(colours.badgeGlyph, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (double y : {5.5, 10.5}) {
            painter.drawPolyline(std::vector<QPointF>{QPointF(3.5, y), QPointF(4.8, y + 1.3), QPointF(7, y - 1)}.data(), 3);
            painter.drawLine(QPointF(9, y), QPointF(13, y));
        }
        painter.end();
        _badge = badge;
        _badgeZoom = z;
        return _badge;
    }

    // A bot's portrait as the avatar view draws it, drawn once per picture and size.
    QPixmap portraitOf(const Bot& bot, int size) const {
        const auto key = std::make_pair(bot.avatar, size);
        if (auto found = _portraits.find(key); found != _portraits.end()) return found->second;
        Avatar avatar(bot, size, size / 4);
        avatar.setAttribute(Qt::WA_TranslucentBackground);
        avatar.resize(size, size);
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        avatar.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        return _portraits.emplace(key, picture).first->second;
    }

protected:
    // A changed row is drawn again in place. The list lays every row out again after any change
    // of a row, in case its size changed; a row's height follows only its kind, its place and
    // the zoom, and the sidebar lays the rows out itself when their heights change.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    }

    void mousePressEvent(QMouseEvent* event) override {
        const auto* row = rowAt(event->position().toPoint());
        if (!row) return;
        if (event->button() == Qt::RightButton) {
            if (row->kind == SidebarRowKind::bot && optionsAsked) optionsAsked(*row);
            return;
        }
        if (event->button() != Qt::LeftButton) return;
        _pressedAt = event->position().toPoint();
        _longPressed = false;
        _press.start();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const auto point = event->position().toPoint();
        if (_press.isActive() && (point - _pressedAt).manhattanLength() > QApplication::startDragDistance()) _press.stop();
        const auto* row = rowAt(point);
        viewport()->setCursor(row && row->kind != SidebarRowKind::head ? Qt::PointingHandCursor : Qt::ArrowCursor);
        if (tooltipAt(point) != tooltipAt(_tipAt)) QToolTip::hideText();
        _tipAt = point;
        _tip.start();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const bool clicked = _press.isActive();
        _press.stop();
        if (!clicked || _longPressed) return;
        const auto point = event->position().toPoint();
        const auto index = indexAt(point);
        if (!index.isValid() || index != indexAt(_pressedAt)) return;
        const SidebarRow row = _rows.at(index.row());
        // The options button stands in the slot while the row is hovered or selected.
        if (row.kind == SidebarRowKind::bot && optionsOf(row.key).contains(point)) {
            if (optionsAsked) optionsAsked(row);
            return;
        }
        pressed(row);
    }
    // A click on the row's body: a task opens, a bot is chosen.
    void pressed(SidebarRow row) {
        if (row.kind == SidebarRowKind::task) {
            if (taskAsked) taskAsked(row);
        } else if (row.kind == SidebarRowKind::bot) {
            if (chose) chose(row);
        }
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
public:
protected:
    bool viewportEvent(QEvent* event) override {
        // The rows time their own tooltips.
        if (event->type() == QEvent::ToolTip) return true;
        if (event->type() == QEvent::Leave) {
            _press.stop();
            _tip.stop();
            QToolTip::hideText();
        }
        return QListView::viewportEvent(event);
    }

private:
    // Where a row's look stands between two states: 0 to 1, moving over 180 ms towards `to`.
    struct Fade {
        double from = 0;
        double to = 0;
        qint64 start = 0;
    };
    static constexpr double kFadeMs = 180;

    double fadeAt(const Fade& fade, qint64 now) const {
        const double done = std::clamp(double(now - fade.start) / kFadeMs, 0.0, 1.0);
        return fade.from + (fade.to - fade.from) * done;
    }
    // The level of the row's fade now, starting a new fade when its target changed; a row seen
    // for the first time starts at its target.
    double fadeTo(std::unordered_map<std::string, Fade>& fades, const std::string& key, double to) const {
        const qint64 now = _clock.elapsed();
        auto [found, added] = fades.try_emplace(key, Fade{to, to, now});
        Fade& fade = found->second;
        if (!added && fade.to != to) {
            fade = Fade{fadeAt(fade, now), to, now};
            if (!_frames.isActive()) _frames.start();
        }
        return fadeAt(fade, now);
    }
    static QColor withAlpha(QColor colour, double level) {
        colour.setAlphaF(float(colour.alphaF() * level));
        return colour;
    }

public:
    // The tooltip of what stands at the point of the viewport: a cell's title, the options
    // button's name, or the task's number and title; empty over nothing. Names and titles are
    // the board's: the tooltip shows them as written.
    QString tooltipAt(const QPoint& point) const { return plainToolTip(tipTextAt(point)); }

private:
    QString tipTextAt(const QPoint& point) const {
        const auto index = indexAt(point);
        if (!index.isValid()) return {};
        const auto& row = _rows.at(index.row());
        const QRect place = visualRect(index);
        const QPointF at((point.x() - place.left()) / zoom(), (point.y() - place.top()) / zoom());
        if (row.kind == SidebarRowKind::bot) {
            const auto slot = botGeometry(row, place.width() / zoom()).options;
            return !row.compact && slot.contains(at) ? QStringLiteral("Options") : QString::fromStdString(row.bot->name);
        }
        if (row.kind != SidebarRowKind::task) return {};
        const auto shape = taskGeometry(row, place.width() / zoom());
        for (std::size_t cell = 0; cell < shape.cells.size(); ++cell)
            if (shape.cells[cell].contains(at)) return row.cells[cell].title;
        return QString::fromStdString(row.task->number) + QStringLiteral(" \u00b7 ") + QString::fromStdString(row.task->title);
    }

    SidebarRowModel& _rows;
    mutable SidebarTexts _texts;
    mutable std::optional<SidebarFonts> _fonts;
    mutable QPixmap _badge;
    mutable double _badgeZoom = 0;
    mutable std::map<std::pair<std::string, int>, QPixmap> _portraits;
    mutable std::unordered_map<std::string, Fade> _selectFades;
    mutable std::unordered_map<std::string, Fade> _hoverFades;
    QElapsedTimer _clock;
    mutable QTimer _frames;
    QTimer _press;
    QTimer _tip;
    QPoint _tipAt;
    QPoint _pressedAt;
    bool _longPressed = false;
};

namespace {

class SidebarDelegate final : public QStyledItemDelegate {
public:
    SidebarDelegate(SidebarList& list, const SidebarRowModel& rows) : QStyledItemDelegate(&list), _list(list), _rows(rows) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const double zoom = _list.zoom();
        return QSize(1, int(std::lround(_rows.at(index.row()).height() * zoom)));
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        _list.paintRow(*painter, option, index);
    }

private:
    SidebarList& _list;
    const SidebarRowModel& _rows;
};

}  // namespace

void SidebarList::paintRow(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto& row = _rows.at(index.row());
    const SidebarColors colours = themeColors().sidebar;
    const double z = zoom();
    const double width = option.rect.width() / z;
    const double height = option.rect.height() / z;
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(option.rect.topLeft());
    painter.scale(z, z);
    const SidebarFonts& fonts = fontsFor(font());

    if (row.kind == SidebarRowKind::head) {
        painter.setFont(fonts.head);
        painter.setPen(colours.head);
        const QRectF line(0, 0, width, height - 6);
        double x = kCellsFrom;
        const QString titles[] = {QStringLiteral("RUNS ON"), QStringLiteral("NEXT RUN"), QStringLiteral("LAST RUN"),
                                  QStringLiteral("LAST RESULT")};
        for (int at = 0; at < 4; ++at) {
            const double wide = at < 3 ? kCellWidths[at] : std::max(0.0, width - kTaskPadding - x);
            _texts.draw(painter, QRectF(x, line.top(), std::max(0.0, std::min(wide, width - kTaskPadding - x)), line.height()),
                       titles[at]);
            x += wide + kCellGap;
        }
        painter.restore();
        return;
    }

    if (row.kind == SidebarRowKind::bot) {
        const auto at = botGeometry(row, width);
        if (row.branch) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            drawElbow(painter, colours.line, kBranchLineX, 0, kBotRowHeight, kBranchLane, row.lastBranch, height);
            painter.setRenderHint(QPainter::Antialiasing);
        }
        QPainterPath body;
        body.addRoundedRect(at.body.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        // The look moves to the row's new state over 180 ms.
        const double chosen = fadeTo(_selectFades, row.key, row.selected ? 1 : 0);
        const double pointed = fadeTo(_hoverFades, row.key, hovered && !row.selected ? 1 : 0);
        if (pointed > 0) painter.fillPath(body, withAlpha(colours.hover, pointed));
        if (chosen > 0) {
            painter.fillPath(body, withAlpha(colours.selected, chosen));
            // The border is the ring between the row's edge and one pixel inside it, filled:
            // the pixels a pen of 1 along that line covers, without the thin pen's stroker,
            // which blends its curve pixel by pixel and cost more than the rest of the row.
            QPainterPath ring;
            ring.addRoundedRect(at.body, 9.5, 9.5);
            ring.addRoundedRect(at.body.adjusted(1, 1, -1, -1), 8.5, 8.5);
            painter.fillPath(ring, withAlpha(colours.selectedBorder, chosen));
            painter.save();
            painter.setClipPath(body);
            painter.fillRect(QRectF(at.body.left() + 1, at.body.top(), 3, at.body.height()), withAlpha(colours.accent, chosen));
            painter.restore();
        }
        const int size = int(avatarSize(row));
        painter.drawPixmap(at.avatar, portraitOf(*row.bot, int(std::lround(size * z))), QRectF());
        if (row.compact) {
            painter.restore();
            return;
        }
        const QFont& nameFont = row.chief ? fonts.chiefName : fonts.name;
        const QFont& roleFont = fonts.role;
        const double nameHeight = row.chief ? fonts.chiefNameHeight : fonts.nameHeight;
        const double roleHeight = fonts.roleHeight;
        const double top = (kBotRowHeight - nameHeight - roleHeight) / 2;
        painter.setFont(nameFont);
        painter.setPen(colours.name);
        _texts.draw(painter, QRectF(at.text.left(), top, at.text.width(), nameHeight), QString::fromStdString(row.bot->name));
        painter.setFont(roleFont);
        painter.setPen(colours.role);
        _texts.draw(painter, QRectF(at.text.left(), top + nameHeight, at.text.width(), roleHeight),
                   QString::fromStdString(row.bot->role));
        if (hovered || row.selected) {
            // A horizontal three-dot glyph.
            painter.setPen(Qt::NoPen);
            painter.setBrush(colours.options);
            const QPointF middle = at.options.center();
            for (int dot = -1; dot <= 1; ++dot) painter.drawEllipse(middle + QPointF(dot * 5.0, 0), 1.6, 1.6);
        }
        painter.restore();
        return;
    }

    // A task row.
    const auto at = taskGeometry(row, width);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (row.branch && !row.lastBranch) {
        painter.setPen(QPen(colours.line, 1));
        painter.drawLine(QPointF(kBranchLineX, 0), QPointF(kBranchLineX, height));
    }
    const double top = row.firstTask ? kGapAboveTasks : 0;
    {
        // Down from the top (through the gap under the bot) to the middle, for the last piece,
        // or to the bottom; and across to the row.
        painter.setPen(QPen(colours.line, 1));
        const double x = taskElbowX(row);
        const double middle = top + kTaskRowHeight / 2;
        painter.drawLine(QPointF(x, 0), QPointF(x, row.lineStops ? middle : height));
        painter.drawLine(QPointF(x, middle), QPointF(taskContentLeft(row), middle));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered) {
        QPainterPath body;
        body.addRoundedRect(at.body, 6, 6);
        painter.fillPath(body, colours.hover);
    }
    painter.drawPixmap(at.badge, taskBadge(colours, z), QRectF());
    painter.setFont(fonts.title);
    painter.setPen(hovered ? colours.taskHovered : colours.task);
    const auto& task = *row.task;
    _texts.draw(painter, at.title, QString::fromStdString(task.title.empty() ? task.number : task.title));
    painter.setFont(fonts.cell);
    for (std::size_t cell = 0; cell < at.cells.size(); ++cell) _texts.draw(painter, at.cells[cell], row.cells[cell].text);
    painter.restore();
}

ZoomRow::ZoomRow(ZoomPanel panel, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), _panel(panel), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("zoom:") + QString::fromUtf8(nameOf(panel).data(), qsizetype(nameOf(panel).size())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _label = new QLabel(QString::fromUtf8(labelOf(panel).data(), qsizetype(labelOf(panel).size())), this);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setRange(0, kSteps);
    _slider->setPageStep(1);
    _slider->setAccessibleName(_label->text() + QStringLiteral(" zoom"));
    _button = new QPushButton(this);
    _button->setObjectName(QStringLiteral("zoomReset"));
    _button->setToolTip(QStringLiteral("Back to 100%"));
    _button->setFlat(true);
    _button->setCursor(Qt::PointingHandCursor);
    row->addWidget(_label);
    row->addWidget(_slider, 1);
    row->addWidget(_button);
    setFactor(1.0);
    connect(_slider, &QSlider::valueChanged, this, [this](int position) {
        if (_onChanged) _onChanged(factorAt(position));
    });
    connect(_slider, &QSlider::sliderMoved, this, [this](int position) {
        // While dragged, the factor shows beside the handle.
        QToolTip::showText(_slider->mapToGlobal(QPoint(_slider->width() * position / kSteps, -_slider->height())),
                           percent(factorAt(position)), _slider);
    });
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_onChanged) _onChanged(1.0);
    });
}

QString ZoomRow::percent(double factor) { return QString::number(std::lround(factor * 100)) + QStringLiteral("%"); }

int ZoomRow::positionOf(double factor) {
    const double kept = std::clamp(factor, kLowest, kHighest);
    return int(std::lround((kept - kLowest) / 0.05));
}

double ZoomRow::factorAt(int position) { return std::round((kLowest + position * 0.05) * 100) / 100; }

void ZoomRow::setFactor(double factor) {
    const QSignalBlocker quiet(_slider);
    _slider->setValue(positionOf(factor));
    _button->setText(percent(factor));
}

void ZoomRow::arrange(double zoom) {
    _label->setFixedWidth(int(std::lround(38 * zoom)));
    setFixedHeight(int(std::lround(32 * zoom)));
    // Small enough that the longest label fits its 38.
    _label->setStyleSheet(QStringLiteral("font-size: %1px;").arg(std::lround(11 * zoom)));
    _button->setStyleSheet(QStringLiteral("font-size: %1px; padding: 2px 4px;").arg(std::lround(11 * zoom)));
    _button->setMinimumWidth(int(std::lround(44 * zoom)));
    layout()->setSpacing(int(std::lround(6 * zoom)));
}

Sidebar::Sidebar(SidebarActions actions, const Clock& clock, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)), _clock(clock) {
    setObjectName(QStringLiteral("sidebar"));
    setAttribute(Qt::WA_StyledBackground, false);
    _now = _clock.now();
    _column = new QVBoxLayout(this);
    _column->setSpacing(0);

    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("sidebarHeader"));
    auto* headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    _letter = new QLabel(QStringLiteral("v"), _header);
    _letter->setObjectName(QStringLiteral("sidebarLetter"));
    _letter->setAlignment(Qt::AlignCenter);
    headerRow->addWidget(_letter);
    _column->addWidget(_header);
    _column->addSpacing(28);

    _list = new SidebarList(_rows, this);
    _list->setItemDelegate(new SidebarDelegate(*_list, _rows));
    _list->chose = [this](const SidebarRow& row) { choose(row); };
    _list->optionsAsked = [this](const SidebarRow& row) { openOptions(row); };
    _list->taskAsked = [this](const SidebarRow& row) { openTask(row); };
    _column->addWidget(_list, 1);
    _column->addSpacing(12);

    _zooms = new QWidget(this);
    _zooms->setObjectName(QStringLiteral("sidebarZooms"));
    auto* zooms = new QVBoxLayout(_zooms);
    zooms->setContentsMargins(0, 0, 0, 0);
    zooms->setSpacing(0);
    _rule = new QWidget(_zooms);
    _rule->setObjectName(QStringLiteral("sidebarRule"));
    zooms->addWidget(_rule);
    zooms->addSpacing(10);
    for (auto panel : {ZoomPanel::bots, ZoomPanel::board, ZoomPanel::chat}) {
        auto* row = new ZoomRow(
            panel, [this, panel](double factor) { Q_EMIT zoomChosen(panel, factor); }, _zooms);
        zooms->addWidget(row);
        _zoomRows.push_back(row);
    }
    _column->addWidget(_zooms);

    _timer.setInterval(kWorkLogEveryMs);
    connect(&_timer, &QTimer::timeout, this, [this] { readWorkLog(); });
    arrange();
}

Sidebar::~Sidebar() = default;

double Sidebar::givenWidth() const { return width() / ZoomedPanel::zoomOf(this); }

QAbstractItemView* Sidebar::list() const { return _list; }
QWidget* Sidebar::header() const { return _header; }
QRect Sidebar::rowRect(const std::string& key) const { return _list->rectOf(key); }
QRect Sidebar::optionsRect(const std::string& key) const { return _list->optionsOf(key); }
QString Sidebar::tooltipAt(QPoint point) const { return _list->tooltipAt(point); }

void Sidebar::setBots(const std::vector<Bot>& bots) {
    _bots = sharedAll(bots);
    rebuild();
}

void Sidebar::setTasks(const std::vector<Task>& tasks) {
    // A task whose row shows nothing new keeps the record its row holds, so only changed rows
    // are made and compared again.
    std::unordered_map<std::string_view, const std::shared_ptr<const SidebarTask>*> before;
    before.reserve(_tasks.size());
    for (const auto& task : _tasks) before.emplace(task->id, &task);
    std::vector<std::shared_ptr<const SidebarTask>> next;
    next.reserve(tasks.size());
    for (const auto& task : tasks) {
        const auto found = before.find(task.id);
        if (found != before.end() && (*found->second)->shows(task)) next.push_back(*found->second);
        else next.push_back(std::make_shared<const SidebarTask>(SidebarTask::of(task)));
    }
    _tasks = std::move(next);
    rebuild();
}

void Sidebar::setBotFilter(const std::string& filter) {
    if (filter == _botFilter) return;
    _botFilter = filter;
    rebuild();
}

void Sidebar::setBoardName(const QString& name) {
    if (name == _boardName) return;
    _boardName = name;
    rebuild();
}

void Sidebar::setWorkLog(WorkLog log) {
    _workLog = std::move(log);
    rebuild();
}

void Sidebar::setZooms(const std::map<ZoomPanel, double>& zooms) {
    for (auto* row : _zoomRows) {
        const auto found = zooms.find(row->panel());
        row->setFactor(found == zooms.end() ? 1.0 : found->second);
    }
}

void Sidebar::readWorkLog() {
    _now = _clock.now();
    rebuild();
    Q_EMIT workLogAsked();
}

CellContext Sidebar::cellContext() const { return CellContext::of(_tasks, _running, _boardName, _workLog, _now); }

void Sidebar::rebuild() {
    // A hidden sidebar makes its rows once it is shown, at the width it is given then.
    if (!isVisible()) {
        _stale = true;
        return;
    }
    _stale = false;
    SidebarInputs inputs;
    inputs.bots = _bots;
    inputs.tasks = _tasks;
    inputs.botFilter = _botFilter;
    inputs.layout = _layout;
    if (_layout.grid && !_layout.compact) inputs.cells = cellContext();
    _rows.setItems(sidebarRows(inputs));
    _cells = std::move(inputs.cells);
    std::vector<double> heights;
    heights.reserve(std::size_t(_rows.rowCount()));
    for (const auto& row : _rows.items()) heights.push_back(row.height());
    if (heights != _heights) {
        _heights = std::move(heights);
        _list->doItemsLayout();
    }
}

void Sidebar::setRunning(std::vector<std::string> running) {
    std::sort(running.begin(), running.end());
    std::vector<std::string> changed;
    std::set_symmetric_difference(running.begin(), running.end(), _running.begin(), _running.end(),
                                  std::back_inserter(changed));
    _running = std::move(running);
    // Without the grid no row shows the run status; only the rows of tasks that started or
    // stopped change.
    if (changed.empty() || !_layout.grid || _layout.compact) return;
    if (_stale) {
        rebuild();
        return;
    }
    // What the cells read from is as the last rebuild gathered it, but for the running tasks.
    _cells.running = _running;
    const CellContext& context = _cells;
    for (const auto& id : changed) {
        const int at = _rows.rowOf("task:" + id);
        if (at < 0) continue;
        SidebarRow row = _rows.at(at);
        row.cells = cellsFor(*row.task, *row.bot, context);
        _rows.replaceAt(at, std::move(row));
    }
}

void Sidebar::arrange() {
    const double zoom = ZoomedPanel::zoomOf(this);
    const bool zoomed = zoom != _zoom;
    _zoom = zoom;
    const auto layout = sidebarLayout(givenWidth());
    const bool rowsChange = layout.compact != _layout.compact || layout.grid != _layout.grid;
    _layout = layout;
    auto px = [this](double length) { return int(std::lround(length * _zoom)); };
    _column->setContentsMargins(px(layout.side), px(layout.top), px(layout.side), px(layout.bottom));
    // The header: the wordmark with 12 of side margin, or the first letter alone.
    if (!_wordmark || _wordmark->fontSize() != 22 * _zoom) {
        delete _wordmark;
        _wordmark = new Wordmark(22 * _zoom, _header);
        _header->layout()->addWidget(_wordmark);
    }
    _header->layout()->setContentsMargins(layout.compact ? 0 : px(12), 0, layout.compact ? 0 : px(12), 0);
    _wordmark->setVisible(!layout.compact);
    _letter->setVisible(layout.compact);
    _zooms->setVisible(!layout.compact);
    // What follows the zoom alone is set again only when the zoom changed: a style sheet set
    // again polishes its widget again, and the sidebar is arranged on every resize.
    if (zoomed || !_arranged) {
        _arranged = true;
        _letter->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 700; color: %2;")
                                   .arg(px(24))
                                   .arg(sheetColor(themeColors().sidebar.name)));
        // The spaces between the parts follow the zoom too.
        _column->itemAt(1)->spacerItem()->changeSize(0, px(28), QSizePolicy::Minimum, QSizePolicy::Fixed);
        _column->itemAt(3)->spacerItem()->changeSize(0, px(12), QSizePolicy::Minimum, QSizePolicy::Fixed);
        _rule->setFixedHeight(std::max(1, px(1)));
        _rule->setStyleSheet(QStringLiteral("background: %1;").arg(sheetColor(themeColors().sidebar.rule)));
        _rule->setAttribute(Qt::WA_StyledBackground);
        auto* zooms = static_cast<QVBoxLayout*>(_zooms->layout());
        zooms->itemAt(1)->spacerItem()->changeSize(0, px(10), QSizePolicy::Minimum, QSizePolicy::Fixed);
        for (auto* row : _zoomRows) row->arrange(_zoom);
    }
    _column->invalidate();
    if (rowsChange || _rows.rowCount() == 0) rebuild();
    // The rows' heights follow the zoom, not the width.
    if (zoomed) _list->doItemsLayout();
}

bool Sidebar::event(QEvent* event) {
    if (event->type() == ZoomedPanel::zoomChangeEvent()) arrange();
    return QWidget::event(event);
}

void Sidebar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!_shownOnce) {
        // The work log is read when the sidebar is first shown, and every minute after; the
        // rows are made once, with that read's `now`.
        _shownOnce = true;
        _now = _clock.now();
        _timer.start();
        rebuild();
        Q_EMIT workLogAsked();
        return;
    }
    if (_stale) rebuild();
}

void Sidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), themeColors().sidebar.background);
}

void Sidebar::choose(const SidebarRow& row) {
    // The chief stands for every bot; another bot's row chosen again goes back to all of them.
    const std::string next = row.chief || _botFilter == row.bot->id ? std::string("all") : row.bot->id;
    Q_EMIT botFilterChosen(QString::fromStdString(next));
}

void Sidebar::openOptions(const SidebarRow& row) {
    // The compact sidebar has no options slot, so nothing opens there.
    const QRect slot = _list->optionsOf(row.key);
    if (slot.isEmpty()) return;
    const QRect inWindow(_list->viewport()->mapTo(window(), slot.topLeft()), slot.size());
    QPointer<Sidebar> self = this;
    const Bot bot = *row.bot;
    showBotOptionsMenu(this, inWindow).then(this, [self, bot](std::optional<BotAction> action) {
        if (!self || !action || !self->isVisible() || !self->_actions.openBot) return;
        switch (*action) {
        case BotAction::settings: self->_actions.openBot(self, bot); return;
        }
    });
}

void Sidebar::openTask(const SidebarRow& row) {
    if (row.task && _actions.openTask) _actions.openTask(this, row.task->id);
}

}  // namespace velka::app
