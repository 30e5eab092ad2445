// Saves a picture of the whole screen of the display, or of one window of it: `velka-grab
// FILE [WINDOW]`, the window by its X id in decimal. The file's ending names its format (".png",
// or ".ppm" for a picture a script reads pixel by pixel). For the pictures and checks of the
// real application under Xvfb, where no other tool takes them.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: velka-grab FILE [WINDOW]\n");
        return 2;
    }
    const WId window = argc == 3 ? WId(std::strtoull(argv[2], nullptr, 10)) : WId(0);
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(window).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "the screen could not be saved to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
