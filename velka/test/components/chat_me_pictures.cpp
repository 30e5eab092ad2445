// Pictures of the chat's composer while it dictates, with the application's theme: getting
// ready (a progress note), listening (the red pulsing microphone) and working out what was said
// (its note and the turning ring); and of the "Me" dialog with the plain tile, with a photo, and
// with a refused picture. `velka-chat-me-pictures FOLDER`, under Xvfb where there is no display.
#include "components/chat_panel.hpp"
#include "dialogs/dialog_layer.hpp"
#include "dialogs/me_panel.hpp"
#include "openers/dialog_operations.hpp"
#include "state/scope.hpp"
#include "theme/theme.hpp"

#include "../picture_program.hpp"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QPromise>
#include <QTest>

#include <cstdio>
#include <memory>

namespace velka::app::dictation_pictures {

// Starts and stops that wait for the picture to be taken.
class HeldDictation final : public Dictation {
public:
    QFuture<void> start() override {
        started = std::make_shared<QPromise<void>>();
        started->start();
        return started->future();
    }
    QFuture<QString> stop() override {
        stopped = std::make_shared<QPromise<QString>>();
        stopped->start();
        return stopped->future();
    }
    bool available() const override { return true; }
    void say(const QString& text) { Q_EMIT progress(text); }
    std::shared_ptr<QPromise<void>> started;
    std::shared_ptr<QPromise<QString>> stopped;
};

bool save(QWidget& window, const QString& path) {
    QTest::qWait(500);  // the pulse and the ring move on from their first frame
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

// A picker that hands out a file too large for the board.
class LargePicker final : public PicturePicker {
public:
    QFuture<std::optional<PickedPicture>> pick(QWidget*, qint64) override {
        return QtFuture::makeReadyFuture(std::optional<PickedPicture>(PickedPicture{"holiday.png", {}, 7'759'462}));
    }
};

using velka::testing::photoUrl;

int mePictures(const QString& folder) {
    int failures = 0;
    const Me people[] = {{"Sam", "", ""}, {"Sam", "photo", photoUrl()}};
    const char* names[] = {"me-plain.png", "me-photo.png"};
    for (int i = 0; i < 2; ++i) {
        Scope scope;
        scope.overrideWith(picturePickerProvider, Provider<std::shared_ptr<PicturePicker>>::with(
                                                      [](Ref&) { return std::shared_ptr<PicturePicker>(std::make_shared<LargePicker>()); }));
        QWidget window;
        window.resize(800, 520);
        DialogLayer::install(&window);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 10'000)) return 1;
        showMePanel(&window, scope, people[i]);
        failures += !save(window, folder + "/" + names[i]);
        if (i == 0) {
            // The refusal of a picture too large takes the place of the note.
            for (auto* button : window.findChildren<QPushButton*>())
                if (button->text() == "Upload") button->click();
            failures += !save(window, folder + "/me-refused.png");
        }
    }
    return failures;
}

int run(const QString& folder) {
    auto dictation = std::make_shared<HeldDictation>();
    ChatPanel panel([](const Opens&) {}, [](std::optional<UpdateKind>) {});
    MessageListFacts facts;
    facts.loaded = true;
    facts.person.name = "Sam";
    panel.setFacts(facts);
    panel.setDictation(dictation);
    panel.resize(720, 300);
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel, 10'000)) return 1;
    panel.field().showText(QStringLiteral("Please look at "));
    int failures = 0;
    panel.toggleDictation();
    dictation->say(QStringLiteral("getting the dictation model, 42%"));
    failures += !save(panel, folder + "/dictation-preparing.png");
    dictation->started->finish();
    QTest::qWaitFor([&] { return panel.dictating() == Dictating::listening; }, 10'000);
    failures += !save(panel, folder + "/dictation-listening.png");
    panel.toggleDictation();
    failures += !save(panel, folder + "/dictation-transcribing.png");
    dictation->stopped->addResult(QString());
    dictation->stopped->finish();
    QTest::qWaitFor([&] { return panel.dictating() == Dictating::idle; }, 10'000);
    failures += !save(panel, folder + "/dictation-nothing-heard.png");
    failures += mePictures(folder);
    return failures;
}

}  // namespace velka::app::dictation_pictures

int main(int argc, char** argv) {
    return velka::testing::picturesMain(argc, argv, "velka-dictation-pictures", velka::app::dictation_pictures::run);
}
