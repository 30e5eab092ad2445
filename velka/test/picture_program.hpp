#pragma once
// What the picture programs share: their `main` (a folder to save into, the application's
// theme), a window standing for the application's with a dialog laid over it, a numbered task
// and a small photo to show where a person's picture goes.

#include "dialogs/dialog_layer.hpp"
#include "model/types.hpp"
#include "theme/theme.hpp"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <string>

namespace velka::testing {

// Runs `run` on the folder named by the first argument, with the application's theme applied.
template <typename Run>
int picturesMain(int argc, char** argv, const char* program, Run run) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", program);
        return 2;
    }
    app::applyTheme(app, app::velkaTheme());
    return run(QString::fromLocal8Bit(argv[1]));
}

// Task number `number` ("TASK-" and the number), in the "work" category.
inline Task pictureTask(int number, const std::string& column, const std::string& bot, const std::string& title) {
    Task task;
    task.id = "t" + std::to_string(number);
    task.number = "TASK-" + std::to_string(number);
    task.title = title;
    task.categoryId = "work";
    task.columnId = column;
    task.botId = bot;
    return task;
}

// A window standing for the application's, with a dialog laid over it.
struct DialogPage {
    QWidget window;
    explicit DialogPage(QSize size = {1000, 760}) {
        window.setObjectName("page");
        window.resize(size);
        app::DialogLayer::install(&window);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window, 10'000);
    }
    QWidget* card() {
        auto* top = app::DialogLayer::of(&window).top();
        return top ? top->card() : nullptr;
    }
    QPushButton* button(const QString& text) {
        for (auto* button : card()->findChildren<QPushButton*>())
            if (button->text() == text) return button;
        return nullptr;
    }
    bool save(const QString& path) {
        QTest::qWait(300);  // let the styles settle before the picture
        return window.grab().save(path);
    }
};

// A plain orange square as a PNG data URL, the form the board keeps a person's photo in.
inline std::string photoUrl() {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(0xE0, 0x90, 0x40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

}  // namespace velka::testing
