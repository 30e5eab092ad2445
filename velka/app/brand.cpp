// Draws the project's mark into the icon files the application finds beside it: `velka-brand
// FOLDER` writes FOLDER/icon.ico (every size a tray asks for) and FOLDER/icon.png (256 pixels).
#include "theme/brand_icon.hpp"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <vector>

namespace {

// QSaveFile writes to a temporary file and commit() puts it in place of the target, so a failed or
// short write leaves an earlier icon as it was.
void writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velka::app;
    // Exit code 2 means wrong usage, 1 a failure while drawing or writing, and 0 that both files
    // were written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: velka-brand FOLDER\n");
        return 2;
    }
    try {
        const QString folder = QString::fromLocal8Bit(argv[1]);
        if (!QDir().mkpath(folder)) throw std::runtime_error("cannot make the folder " + folder.toStdString());
        std::vector<QImage> pictures;
        for (const int size : brandIconSizes()) pictures.push_back(brandIcon(size));
        writeWhole(folder + QStringLiteral("/icon.ico"), icoFile(pictures));
        QByteArray png;
        {
            // The buffer has its own block, so it is closed before the bytes it collected in `png`
            // are written out.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // The PNG is the last picture drawn, so the order of brandIconSizes() decides its
            // size.
            if (!pictures.back().save(&buffer, "PNG")) throw std::runtime_error("cannot make the PNG picture.");
        }
        writeWhole(folder + QStringLiteral("/icon.png"), png);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
