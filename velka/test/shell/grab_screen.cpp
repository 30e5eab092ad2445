// Saves a picture of the whole screen of the display: `velka-grab FILE.png`. For the pictures
// of the real application under Xvfb, where no other tool takes them.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: velka-grab FILE.png\n");
        return 2;
    }
    auto* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "the screen could not be saved to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
