/*
 * Draws the application's mark with QPainter and packs a set of square pictures into the bytes of
 * an icon file. The drawing works in fractions of the asked size, so small and large pictures
 * share one set of proportions. Packing encodes all the pictures first, as bitmap or PNG, because
 * the directory that goes ahead of the bodies must give the length and offset of each. Numbers
 * wider than a byte are written low byte first.
 */
#include "theme/brand_icon.hpp"

#include "theme/theme.hpp"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace velka::app {

namespace {

void brandPut16(QByteArray& out, std::uint16_t value) {
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void brandPut32(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.append(char((value >> shift) & 0xFF));
}

// A bitmap entry: its header, the colours bottom row first in BGRA, then the mask of
// transparent pixels (one bit each, rows padded to four bytes), which 32-bit readers ignore
// but older ones need.
QByteArray brandBitmap(const QImage& picture) {
    // Turns the premultiplied pixels that brandIcon draws into straight colours, and fixes four
    // bytes a pixel so that a scan line can be read as QRgb.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int side = image.width();
    QByteArray out;
    brandPut32(out, 40);
    brandPut32(out, std::uint32_t(side));
    // The height counts the colours and the mask.
    brandPut32(out, std::uint32_t(side * 2));
    brandPut16(out, 1);
    brandPut16(out, 32);
    brandPut32(out, 0);
    // One bit a pixel, rounded up to whole 32-bit words: a side of 24 gives 4 bytes a row, 48
    // gives 8.
    const int maskRow = ((side + 31) / 32) * 4;
    // For a side of 16 this is 1024 bytes of colour and 64 of mask; the 40 header bytes are not
    // counted.
    brandPut32(out, std::uint32_t(side * side * 4 + maskRow * side));
    for (int i = 0; i < 4; ++i) brandPut32(out, 0);
    for (int y = side - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            out.append(char(qBlue(row[x])));
            out.append(char(qGreen(row[x])));
            out.append(char(qRed(row[x])));
            out.append(char(qAlpha(row[x])));
        }
    }
    for (int y = side - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QByteArray bits(maskRow, '\0');
        // The leftmost pixel takes the highest bit: x = 10 sets 0x20 in byte 1. A half-transparent
        // pixel is not marked.
        for (int x = 0; x < side; ++x)
            if (qAlpha(row[x]) == 0) bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
        out.append(bits);
    }
    return out;
}

QByteArray brandPng(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("the icon could not be written as PNG.");
    return out;
}

}  // namespace

const std::vector<int>& brandIconSizes() {
    static const std::vector<int> sizes{16, 24, 32, 48, 64, 256};
    return sizes;
}

QImage brandIcon(int size) {
    const ThemeColors colours;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;

    // The ground: the page's background with the outline's edge, as the app's own panels.
    const QRectF ground(0.5, 0.5, s - 1, s - 1);
    // At least one pixel wide, so the edge survives at small sizes: 16 and 64 both give 1, 256
    // gives 4.
    painter.setPen(QPen(colours.outline, std::max(1.0, s / 64)));
    painter.setBrush(colours.background);
    painter.drawRoundedRect(ground, s * 0.22, s * 0.22);

    // The "v", in the text's colour.
    QPainterPath vee;
    vee.moveTo(s * 0.20, s * 0.30);
    vee.lineTo(s * 0.42, s * 0.72);
    vee.lineTo(s * 0.64, s * 0.30);
    painter.setPen(QPen(colours.onSurface, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(vee);

    // The wordmark's dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.secondary);
    const double radius = s * 0.10;
    painter.drawEllipse(QPointF(s * 0.78, s * 0.66), radius, radius);
    painter.end();
    return image;
}

// One unfit picture stops the whole call with an exception; a null image has width 0 and is
// refused too. An empty list gives just the six header bytes.
QByteArray icoFile(const std::vector<QImage>& pictures) {
    std::vector<QByteArray> bodies;
    for (const auto& picture : pictures) {
        if (picture.width() != picture.height() || picture.width() < 1 || picture.width() > 256)
            throw std::invalid_argument("an icon's picture must be square and at most 256 pixels.");
        bodies.push_back(picture.width() == 256 ? brandPng(picture) : brandBitmap(picture));
    }
    QByteArray out;
    brandPut16(out, 0);
    brandPut16(out, 1);
    brandPut16(out, std::uint16_t(pictures.size()));
    // Bodies follow the six-byte header and one 16-byte entry each: with six pictures the first
    // starts at 102. If that one is 16 pixels wide, its body takes 40 + 1088 bytes and the second
    // starts at 1230.
    std::uint32_t offset = 6 + 16 * std::uint32_t(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const int side = pictures[i].width();
        // 256 is written as 0.
        out.append(char(side & 0xFF));
        out.append(char(side & 0xFF));
        out.append(char(0));
        out.append(char(0));
        brandPut16(out, 1);
        brandPut16(out, 32);
        brandPut32(out, std::uint32_t(bodies[i].size()));
        brandPut32(out, offset);
        offset += std::uint32_t(bodies[i].size());
    }
    for (const auto& body : bodies) out.append(body);
    return out;
}

}  // namespace velka::app
