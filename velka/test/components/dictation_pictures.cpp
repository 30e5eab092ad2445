// Pictures of the chat's composer while it dictates, with the application's theme: getting
// ready (a progress note), listening (the red pulsing microphone) and working out what was said
// (its note and the turning ring). `velka-dictation-pictures FOLDER`, under Xvfb where there
// is no display.
#include "components/chat_panel.hpp"
#include "theme/theme.hpp"

#include <QApplication>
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
    return failures;
}

}  // namespace velka::app::dictation_pictures

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velka-dictation-pictures FOLDER\n");
        return 2;
    }
    velka::app::applyTheme(app, velka::app::velkaTheme());
    return velka::app::dictation_pictures::run(QString::fromLocal8Bit(argv[1]));
}
