// The icon files the build puts beside the application: the ".ico" the tray loads, with every
// size a tray asks for, and the PNG beside it, both the project's mark in the theme's colours.
#include "host/background_io.hpp"
#include "test_paths.hpp"
#include "theme/brand_icon.hpp"
#include "theme/theme.hpp"

#include <QBuffer>
#include <QFile>
#include <QIcon>
#include <QImageReader>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace velka::app {
namespace tray_icon_files_test {

namespace fs = std::filesystem;

// Whether the picture holds a pixel of about this colour, fully covered.
bool holdsColour(const QImage& picture, const QColor& colour) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (seen.alpha() == 255 && std::abs(seen.red() - colour.red()) < 8 &&
                std::abs(seen.green() - colour.green()) < 8 && std::abs(seen.blue() - colour.blue()) < 8)
                return true;
        }
    return false;
}

std::uint32_t littleEndian(const QByteArray& bytes, int at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

TEST(TrayIconFiles, LieBesideTheProgramWithEverySizeATrayAsksFor) {
    // The application as the build made it; its icon files lie beside it.
    const std::string path = trayIconBeside(std::string(VELKA_BINARY_DIR) + "/velka/velka");
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    // The directory, as a reader other than Qt's sees it: an icon (type 1) of six 32-bit entries.
    ASSERT_GE(bytes.size(), 6 + 6 * 16);
    EXPECT_EQ(littleEndian(bytes, 0, 2), 0u);
    EXPECT_EQ(littleEndian(bytes, 2, 2), 1u);
    ASSERT_EQ(littleEndian(bytes, 4, 2), 6u);
    std::vector<int> sides;
    for (int entry = 0; entry < 6; ++entry) {
        const int at = 6 + entry * 16;
        const int side = std::uint8_t(bytes[at]) == 0 ? 256 : std::uint8_t(bytes[at]);
        sides.push_back(side);
        EXPECT_EQ(std::uint8_t(bytes[at + 1]) == 0 ? 256 : std::uint8_t(bytes[at + 1]), side);
        EXPECT_EQ(littleEndian(bytes, at + 6, 2), 32u) << side;
        const auto size = littleEndian(bytes, at + 8, 4);
        const auto offset = littleEndian(bytes, at + 12, 4);
        EXPECT_LE(std::uint64_t(offset) + size, std::uint64_t(bytes.size())) << side;
    }
    EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 256}));

    // Every picture reads back at its size and shows the mark: the page's ground and the teal dot.
    const ThemeColors colours;
    QImageReader reader(QString::fromStdString(path));
    ASSERT_EQ(reader.imageCount(), 6) << reader.errorString().toStdString();
    std::set<int> read;
    for (int index = 0; index < reader.imageCount(); ++index) {
        ASSERT_TRUE(reader.jumpToImage(index));
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull()) << index << reader.errorString().toStdString();
        ASSERT_EQ(picture.width(), picture.height());
        read.insert(picture.width());
        EXPECT_TRUE(holdsColour(picture, colours.background)) << picture.width();
        EXPECT_TRUE(holdsColour(picture, colours.secondary)) << picture.width();
        // The corners are rounded off: transparent.
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << picture.width();
    }
    EXPECT_EQ(read, (std::set<int>{16, 24, 32, 48, 64, 256}));

    // The tray's icon offers each size.
    const QIcon icon(QString::fromStdString(path));
    EXPECT_GE(icon.availableSizes().size(), 6);

    // The PNG beside it is the largest picture.
    const QImage png(QString::fromStdString((fs::path(path).parent_path() / "icon.png").string()));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(256, 256));
    EXPECT_TRUE(holdsColour(png, colours.secondary));
}

TEST(TrayIconFiles, AnIconFileRefusesAPictureItCannotHold) {
    EXPECT_THROW(icoFile({QImage(32, 16, QImage::Format_ARGB32)}), std::invalid_argument);
    EXPECT_THROW(icoFile({QImage(512, 512, QImage::Format_ARGB32)}), std::invalid_argument);
    // A picture with see-through pixels keeps them, in its colours and in its mask.
    QImage half(16, 16, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) half.setPixelColor(x, y, QColor(0x3C, 0xD6, 0xE8));
    QByteArray bytes = icoFile({half});
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    const QImage back = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), QSize(16, 16)) << reader.errorString().toStdString();
    EXPECT_EQ(back.pixelColor(2, 3), QColor(0x3C, 0xD6, 0xE8));
    EXPECT_EQ(back.pixelColor(12, 3).alpha(), 0);
}

}  // namespace tray_icon_files_test
}  // namespace velka::app
