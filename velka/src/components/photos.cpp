/*
 * Shows a message's photos and steps through them in a modal viewer. Loading runs through
 * PhotoPicture: start() takes the bytes from the cache or fetches them, hold() stores them,
 * wantPixels() queues decodeForBox(), and decoded() takes the image that paintEvent draws. Missing
 * bytes and a refused decoding end in the same failed state, and an answer for an address no
 * longer shown is dropped. Photos lays out one picture or a PhotoGrid and opens the viewer on a
 * click. PhotoViewer keeps a single PhotoPicture and steps by changing its address.
 */
#include "components/photos.hpp"

#include "components/accessible_roles.hpp"
#include "components/plain_text.hpp"
#include "theme/theme.hpp"
#include "theme/theme_colors.hpp"

#include <QAccessibleWidget>
#include <QBitmap>
#include <QFontMetrics>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace velka::app {

namespace {

// Sets how many columns fit, not the size of a tile: the side is worked out from the width left
// after the gaps.
constexpr int kTile = 94;
constexpr int kGap = 6;

class AccessiblePicture final : public QAccessibleWidget {
public:
    explicit AccessiblePicture(PhotoPicture* picture) : QAccessibleWidget(picture, QAccessible::Button) {}
    QString text(QAccessible::Text kind) const override {
        const auto& picture = *static_cast<PhotoPicture*>(widget());
        if (kind == QAccessible::Name) return picture.failed() ? QStringLiteral("Photo unavailable") : QStringLiteral("Photo");
        if (kind == QAccessible::Description) return picture.address();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    // Emits the same signal as a tap, so pressing through assistive technology opens the viewer
    // too.
    void doAction(const QString& action) override {
        if (action == pressAction()) Q_EMIT static_cast<PhotoPicture*>(widget())->clicked();
    }
};

// Null for any other object lets Qt go on to the other accessibility factories.
QAccessibleInterface* photosInterface(const QString&, QObject* object) {
    if (auto* picture = qobject_cast<PhotoPicture*>(object)) return new AccessiblePicture(picture);
    return nullptr;
}

QPushButton* viewerButton(const QString& glyph, const QString& name, QSize size, QWidget* parent) {
    const ThemeColors& colors = themeColors();
    auto* button = new QPushButton(glyph, parent);
    button->setAccessibleName(name);
    button->setFixedSize(size);
    button->setCursor(Qt::PointingHandCursor);
    // Half the side makes a square button a circle (34 by 34 gives 17); an oblong one gets 9.
    const int radius = size.width() == size.height() ? size.width() / 2 : 9;
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: %3px;"
                                         " color: %4; font-size: 18px; }")
                              .arg(sheetColor(colors.viewerButton), sheetColor(colors.viewerButtonBorder))
                              .arg(radius)
                              .arg(sheetColor(colors.onSurface)));
    return button;
}

}  // namespace

PhotoPicture::PhotoPicture(PhotoSupply supply, QString address, Fit fit, QWidget* parent)
    : TapTarget(parent), _supply(std::move(supply)), _address(std::move(address)), _fit(fit) {
    installAccessibleFactory(photosInterface);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(74);
    start();
}

void PhotoPicture::setAddress(QString address) {
    // Also makes the viewer's opening step(0) free of a second load, as the address is then
    // unchanged.
    if (address == _address) return;
    _address = std::move(address);
    // The previous picture stays on screen until the new one is decoded.
    _failed = false;
    setToolTip({});
    start();
}

// A picture with bytes keeps them and takes the new supply for later decodings. One that failed,
// for want of a cache for instance, starts over.
void PhotoPicture::setSupply(PhotoSupply supply) {
    _supply = std::move(supply);
    if (hasPicture()) return;
    _failed = false;
    start();
}

// Forgets the bytes, the size and the box asked for, as they belong to the former load; without
// clearing _asked, the same box would not be decoded for a new address.
void PhotoPicture::start() {
    _bytes.reset();
    _source = {};
    _asked = {};
    // Without a cache the picture counts as failed until setSupply() brings one.
    if (!_supply.cache) {
        hold(std::nullopt);
        return;
    }
    if (auto known = _supply.cache->held(_address)) {
        hold(*known);
        return;
    }
    // Only a fetch blanks the picture at once. With bytes already held, the old image stays drawn
    // until decoded() replaces it.
    _image = {};
    update();
    const QString asked = _address;
    _supply.cache->fetch(_supply.source, _address, this, [this, asked](const PhotoBytes& bytes) {
        // An answer for an address this picture no longer shows is only kept by the cache.
        if (asked == _address) hold(bytes);
    });
}

// Empty bytes mean failure. Bytes that came are only stored here: the own size stays unknown until
// decoded(), so listeners to this first pictureChanged still read an empty pictureSize().
void PhotoPicture::hold(const PhotoBytes& bytes) {
    _bytes = bytes;
    _failed = !bytes;
    if (_failed) _image = {};
    // The address is the message's: its tooltip shows it as written.
    setToolTip(_failed ? plainToolTip(_address) : QString());
    update();
    Q_EMIT pictureChanged();
    wantPixels();
}

// Many calls in one turn, as during a series of resizes, end in one decoding. The queued call goes
// with the picture if it is destroyed first.
void PhotoPicture::wantPixels() {
    if (_pixelsWanted || !hasPicture()) return;
    _pixelsWanted = true;
    // Once the layout settled: a box still being laid out is not decoded for.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before decoding, so that a wish raised meanwhile queues another turn instead
            // of being lost.
            _pixelsWanted = false;
            decodeForBox();
        },
        Qt::QueuedConnection);
}

void PhotoPicture::decodeForBox() {
    // Nothing is decoded for a picture nobody sees.
    if (!hasPicture() || !_supply.cache || !isVisible()) return;
    const qreal ratio = devicePixelRatioF();
    // An unset _leastDecoded is -1 by -1, which leaves the widget's size as it is.
    const QSize logical = size().expandedTo(_leastDecoded);
    if (logical.isEmpty()) return;
    // Rounded up, so that a box growing by a few pixels is not decoded again each time.
    constexpr int kStep = 64;
    auto rounded = [](qreal length) { return (int(std::ceil(length)) + kStep - 1) / kStep * kStep; };
    // A 320 by 260 box at a ratio of 1.5 is 480 by 390 device pixels and asks for 512 by 448.
    const QSize box(rounded(logical.width() * ratio), rounded(logical.height() * ratio));
    // The image may still be the previous address's, whose size says nothing about this one. The
    // returns below also end the round that decoded() starts again through wantPixels().
    if (_imageAddress == _address && !_image.isNull()) {
        // Held whole, or already as large as this box needs.
        if (_image.size() == _source) return;
        QSize wanted = _source.scaled(box, _fit == Fit::contain ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        // No more is wanted than the picture has: one of 200 by 100 contained in 320 by 320 would
        // scale to 320 by 160, and counts as 200 by 100.
        wanted = wanted.boundedTo(_source);
        if (_image.width() >= wanted.width() && _image.height() >= wanted.height()) return;
    }
    // The same box is already being decoded; a different one is asked for beside it.
    if (_asked == box) return;
    _asked = box;
    const QString address = _address;
    _supply.cache->decode(address, *_bytes, box, _fit, this, [this, address, box](const DecodedPhoto& photo) {
        if (address != _address) return;
        // An answer for an earlier box is still drawn, but leaves the newer request marked as
        // under way.
        if (_asked == box) _asked = {};
        decoded(photo);
    });
}

// A refusal drops the image and adds its reason to the tooltip on a second line. hasPicture() is
// then false, so the closing wantPixels() does not try again.
void PhotoPicture::decoded(const DecodedPhoto& photo) {
    if (!photo.refusal.isEmpty()) {
        _failed = true;
        _image = {};
        _imageAddress = {};
        setToolTip(plainToolTip(_address + QLatin1Char('\n') + photo.refusal));
    } else {
        _image = photo.image;
        _imageAddress = _address;
        _source = photo.source;
    }
    update();
    // Sent after _source is set, because a single photo's box is refitted from pictureSize() in
    // answer to this signal.
    Q_EMIT pictureChanged();
    // The box may have grown while it was decoded.
    wantPixels();
}

bool PhotoPicture::event(QEvent* event) {
    const bool handled = TapTarget::event(event);
    // The pixels are decoded for the box it shows in: asked for once it shows, and again
    // whenever the box changes.
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize) wantPixels();
    return handled;
}

QFont PhotoPicture::unavailableFont() const {
    QFont small = font();
    small.setPixelSize(11);
    return small;
}

// Six pixels are kept free on each side, and at least one is left so that eliding has a positive
// width.
int PhotoPicture::unavailableWidth() const { return std::max(1, width() - 2 * 6); }

QStringList PhotoPicture::unavailableLines() const {
    const QString text = QStringLiteral("Photo unavailable");
    const QFontMetrics metrics(unavailableFont());
    const int room = unavailableWidth();
    if (metrics.horizontalAdvance(text) <= room) return {text};
    // Four pixels stay free above and below: a height of 30 with a line spacing of 14 leaves 22,
    // so one line. It is at least 1, which keeps the fitting - 1 below from going negative.
    const int fitting = std::max(1, (height() - 2 * 4) / std::max(1, metrics.lineSpacing()));
    QStringList lines;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        if (!lines.isEmpty() && metrics.horizontalAdvance(lines.back() + QLatin1Char(' ') + word) <= room)
            lines.back() += QLatin1Char(' ') + word;
        else
            lines << word;
    }
    // Lines beyond the height are joined into the last one that fits, which is then cut with an
    // ellipsis, so no word vanishes without a sign.
    if (lines.size() > fitting) {
        const QString rest = lines.mid(fitting - 1).join(QLatin1Char(' '));
        lines = lines.mid(0, fitting - 1);
        lines << rest;
    }
    for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideRight, room);
    return lines;
}

void PhotoPicture::paintEvent(QPaintEvent*) {
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel inwards puts the one-pixel border on pixel centres, sharp and inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, _radius, _radius);
    const bool drawn = !_image.isNull() && !_failed;
    // While the bytes or pixels are still awaited, this empty fill is all that shows.
    painter.fillPath(shape, drawn ? colors.photoFill : colors.photoEmpty);
    painter.save();
    painter.setClipPath(shape);
    if (drawn) {
        // Covering overshoots the box and the clip trims it: 1000 by 500 in an 88 by 88 box
        // becomes 176 by 88, losing 44 on each side.
        QSizeF shown = QSizeF(_image.size())
                           .scaled(box.size(), _fit == Fit::contain ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(0, 0), shown);
        target.moveCenter(box.center());
        painter.drawImage(target, _image);
    } else if (_failed) {
        const QFont small = unavailableFont();
        painter.setFont(small);
        painter.setPen(colors.muted);
        const QStringList lines = unavailableLines();
        const QFontMetrics metrics(small);
        const int room = unavailableWidth();
        const int tall = int(lines.size()) * metrics.lineSpacing();
        int top = (height() - tall) / 2;
        for (const QString& line : lines) {
            painter.drawText(QRect((width() - room) / 2, top, room, metrics.lineSpacing()), Qt::AlignCenter, line);
            top += metrics.lineSpacing();
        }
    }
    if (hovered()) painter.fillPath(shape, colors.photoTint);
    painter.restore();
    // Drawn after the clip is lifted, which would cut off the outer half of the line.
    if (_framed) {
        painter.setPen(QPen(colors.photoBorder, 1));
        painter.drawPath(shape);
    }
}

PhotoGrid::PhotoGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Tiles get their place in resizeEvent() alone, so they are added before the grid is laid out. The
// minimum of 74 set by PhotoPicture is lifted because setGeometry() obeys it, and a narrower tile
// would not be square.
void PhotoGrid::add(PhotoPicture* tile) {
    tile->setParent(this);
    tile->setMinimumHeight(0);
    _tiles << tile;
    updateGeometry();
}

// A width of 60 still gives 1 column, 400 gives 4, and 1000 would give 10 but stops at 8.
int PhotoGrid::columnsFor(int width) { return std::clamp(width / kTile, 1, 8); }

// Five tiles at a width of 400 make 4 columns with a side of (400 - 18) / 4 = 95, so 2 rows and a
// height of 2 * 95 + 6 = 196.
int PhotoGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    const int side = std::max(1, (width - kGap * (columns - 1)) / columns);
    const int rows = (int(_tiles.size()) + columns - 1) / columns;
    return rows == 0 ? 0 : rows * side + (rows - 1) * kGap;
}

QSize PhotoGrid::sizeHint() const { return {kTile * 4, heightForWidth(kTile * 4)}; }

void PhotoGrid::resizeEvent(QResizeEvent*) {
    const int columns = columnsFor(width());
    // Must stay the same sum as in heightForWidth(), or the rows would not fill the height asked
    // for.
    const int side = std::max(1, (width() - kGap * (columns - 1)) / columns);
    for (int i = 0; i < int(_tiles.size()); ++i) {
        _tiles[i]->setGeometry((i % columns) * (side + kGap), (i / columns) * (side + kGap), side, side);
    }
    // Asks for a new layout only on a mismatch, so that it comes to rest once the height is right.
    if (height() != heightForWidth(width())) updateGeometry();
}

// Scales up as well as down, then clamps each side, and the picture is letterboxed in what is
// added: 1000 by 500 gives 320 by 160 and a box of 320 by 180, while 500 by 1000 gives 130 by 260
// and a box of 240 by 260.
QSize Photos::singleBox(QSize picture) {
    if (picture.isEmpty()) return kMinSingle;
    const QSize contained = picture.scaled(kMaxSingle, Qt::KeepAspectRatio);
    return {std::clamp(contained.width(), kMinSingle.width(), kMaxSingle.width()),
            std::clamp(contained.height(), kMinSingle.height(), kMaxSingle.height())};
}

void Photos::setSupply(PhotoSupply supply) {
    // Kept for viewers opened later; one already open stays with the supply it was given.
    _supply = supply;
    for (auto* picture : _pictures) picture->setSupply(supply);
}

Photos::Photos(QStringList photos, PhotoSupply supply, QWidget* parent)
    : QWidget(parent), _photos(std::move(photos)), _supply(std::move(supply)) {
    auto* column = new QVBoxLayout(this);
    if (_photos.isEmpty()) {
        column->setContentsMargins(0, 0, 0, 0);
        setFixedHeight(0);
        return;
    }
    column->setContentsMargins(0, 8, 0, 2);
    column->setSpacing(2);
    // The members are read at the click, so the viewer gets the supply of that moment.
    auto opener = [this](int index) {
        return [this, index] { showPhotoViewer(this, index, _photos, _supply); };
    };
    if (_photos.size() == 1) {
        auto* picture = new PhotoPicture(_supply, _photos.front(), PhotoPicture::Fit::contain, this);
        picture->setLeastDecoded(kMaxSingle);
        auto fit = [picture] { picture->setFixedSize(singleBox(picture->pictureSize())); };
        // Nothing is decoded yet, so this first call gives the smallest box; later calls follow
        // pictureChanged.
        fit();
        connect(picture, &PhotoPicture::pictureChanged, picture, fit);
        connect(picture, &PhotoPicture::clicked, this, opener(0));
        _pictures << picture;
        column->addWidget(picture, 0, Qt::AlignLeft);
        setAccessibleName(QStringLiteral("Photo"));
        return;
    }
    _grid = new PhotoGrid(this);
    for (int i = 0; i < int(_photos.size()); ++i) {
        auto* tile = new PhotoPicture(_supply, _photos[i], PhotoPicture::Fit::cover);
        _grid->add(tile);
        connect(tile, &PhotoPicture::clicked, this, opener(i));
        _pictures << tile;
    }
    column->addWidget(_grid);
    _caption = new QLabel(QStringLiteral("%1 photos").arg(_photos.size()), this);
    _caption->setTextFormat(Qt::PlainText);
    _caption->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(sheetColor(themeColors().muted)));
    column->addWidget(_caption);
    setAccessibleName(_caption->text());
}

QCursor zoomOutCursor() {
    QPixmap glyph(24, 24);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    // The wide black pass lies under the narrow white one and leaves an outline, so the pointer
    // shows on light and dark alike.
    for (const auto& [colour, width] : {std::pair{QColor(Qt::black), 4.0}, std::pair{QColor(Qt::white), 2.0}}) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(QPointF(10, 10), 7, 7);
        painter.drawLine(QPointF(15, 15), QPointF(21, 21));
        painter.drawLine(QPointF(6.5, 10), QPointF(13.5, 10));
    }
    painter.end();
    return QCursor(glyph, 10, 10);
}

// The index is clamped against _photos, which is declared before _at and so already filled, while
// the parameter has been moved from. An empty list gives 0.
PhotoViewer::PhotoViewer(QStringList photos, int index, PhotoSupply supply, QWidget* window)
    : QDialog(window, Qt::FramelessWindowHint | Qt::Dialog),
      _photos(std::move(photos)),
      _at(std::clamp(index, 0, std::max(0, int(_photos.size()) - 1))) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setAccessibleName(QStringLiteral("Photo viewer"));
    setCursor(zoomOutCursor());
    _picture = new PhotoPicture(supply, _photos.value(_at), PhotoPicture::Fit::contain, this);
    _picture->setRadius(6);
    _picture->setFramed(false);
    // A click on the photo lands on the viewer, which closes.
    _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    _picture->setFocusPolicy(Qt::NoFocus);
    _picture->setCursor(zoomOutCursor());
    auto* close = viewerButton(QStringLiteral("\u2715"), QStringLiteral("Close"), {34, 34}, this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    _close = close;
    if (_photos.size() >= 2) {
        auto* previous = viewerButton(QStringLiteral("\u2039"), QStringLiteral("Previous photo"), {44, 64}, this);
        auto* next = viewerButton(QStringLiteral("\u203A"), QStringLiteral("Next photo"), {44, 64}, this);
        connect(previous, &QPushButton::clicked, this, [this] { step(-1); });
        connect(next, &QPushButton::clicked, this, [this] { step(1); });
        _previous = previous;
        _next = next;
        const ThemeColors& colors = themeColors();
        _position = new QLabel(this);
        _position->setTextFormat(Qt::PlainText);
        _position->setAlignment(Qt::AlignCenter);
        _position->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 9px;"
                                                " color: %3; padding: 3px 12px; font-size: 12px; }")
                                     .arg(sheetColor(colors.viewerButton), sheetColor(colors.viewerButtonBorder),
                                          sheetColor(colors.onSurface)));
    }
    // Focus stays on the viewer itself, so the arrow keys reach keyPressEvent() and not a button.
    for (auto* button : findChildren<QPushButton*>()) button->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    step(0);
}

void PhotoViewer::step(int by) {
    const int n = int(_photos.size());
    if (n == 0) return;
    // Adding n wraps a step back from the first photo: (0 - 1 + 5) % 5 = 4. This holds for steps
    // no lower than -n.
    _at = (_at + by + n) % n;
    _picture->setAddress(_photos[_at]);
    if (_position) {
        _position->setText(QStringLiteral("%1 / %2").arg(_at + 1).arg(n));
        // Sized before place(), which centres the label by its width.
        _position->adjustSize();
    }
    place();
}

QRect PhotoViewer::panel() const {
    const int dx = qRound(width() * 0.02);
    const int dy = qRound(height() * 0.03);
    return rect().adjusted(dx, dy, -dx, -dy);
}

void PhotoViewer::place() {
    const QRect inner = panel();
    _picture->setGeometry(inner.adjusted(40, 40, -40, -40));
    // QRect::right() is the last pixel inside, so 1 is added to measure from the true edge.
    _close->move(inner.right() + 1 - 16 - _close->width(), inner.top() + 14);
    // The two arrows and the counter are created together, so one test covers all three.
    if (_previous) {
        _previous->move(inner.left() + 14, inner.center().y() - _previous->height() / 2);
        _next->move(inner.right() + 1 - 14 - _next->width(), inner.center().y() - _next->height() / 2);
        _position->move(inner.center().x() - _position->width() / 2, inner.bottom() + 1 - 16 - _position->height());
        _position->raise();
    }
}

void PhotoViewer::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    place();
}

void PhotoViewer::paintEvent(QPaintEvent*) {
    const ThemeColors& colors = themeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), colors.viewerBarrier);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(panel()), 12, 12);
    painter.fillPath(shape, colors.viewerFill);
}

void PhotoViewer::keyPressEvent(QKeyEvent* event) {
    if (_photos.size() >= 2 && event->key() == Qt::Key_Right) {
        step(1);
        return;
    }
    if (_photos.size() >= 2 && event->key() == Qt::Key_Left) {
        step(-1);
        return;
    }
    // The base class closes the dialog on Escape.
    QDialog::keyPressEvent(event);
}

void PhotoViewer::mouseReleaseEvent(QMouseEvent* event) {
    // A click on the panel or on the barrier around it closes the viewer.
    if (event->button() == Qt::LeftButton) reject();
}

// The viewer deletes itself on closing, so the returned pointer must not be used after that.
// Without a window to cover, it opens at 900 by 700.
PhotoViewer* showPhotoViewer(QWidget* context, int index, const QStringList& photos, PhotoSupply supply) {
    QWidget* window = context ? context->window() : nullptr;
    auto* viewer = new PhotoViewer(photos, index, std::move(supply), window);
    if (window) viewer->setGeometry(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()));
    else viewer->resize(900, 700);
    viewer->open();
    viewer->activateWindow();
    viewer->setFocus();
    return viewer;
}

}  // namespace velka::app
