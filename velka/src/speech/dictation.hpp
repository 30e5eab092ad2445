#pragma once
// Speech to text for a text field: the chat's message field takes spoken words.

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velka::app {

class Dictation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Completes when the microphone listens, or quietly when a stop came first; fails with a
    // sentence for the person. Does nothing while a start is under way or dictation runs.
    virtual QFuture<void> start() = 0;
    // The text recognised since the start (empty when nothing was); ends a start under way.
    virtual QFuture<QString> stop() = 0;

Q_SIGNALS:
    // Short status texts for whoever listens at the time; an empty text means nothing to show.
    void progress(QString text);
};

// The dictation of this process: a `WhisperDictation` with the microphone, the recogniser of
// this build and the model under the per-user application support folder.
std::unique_ptr<Dictation> makeDictation();

// Gives the one dictation service of the process, made on first use; the application's root
// scope owns it, so the service and its recogniser thread live as long as the interface.
class DictationProvider {
public:
    using Maker = std::function<std::unique_ptr<Dictation>()>;
    explicit DictationProvider(Maker make = makeDictation) : _make(std::move(make)) {}

    Dictation& read() {
        if (!_dictation) _dictation = _make();
        return *_dictation;
    }

private:
    Maker _make;
    std::unique_ptr<Dictation> _dictation;
};

}  // namespace velka::app
