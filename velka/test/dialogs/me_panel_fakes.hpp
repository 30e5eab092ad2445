#pragma once
// Stand-ins for the Me panel's outside: a name-save timer the test fires by hand and a file
// picker that hands out the pictures the test lines up.

#include "dialogs/me_panel.hpp"
#include "openers/dialog_operations.hpp"

#include <QtGlobal>

#include <deque>
#include <memory>
#include <optional>

namespace velka::testing {

// The panel's one pending name save: what it waits for and what it runs when fired.
struct HandTimerState {
    int ms = 0;
    bool pending = false;
    int starts = 0;
    std::function<void()> fire;
    // Runs the pending save as the timer would once its time is up.
    void elapse() {
        if (!pending) return;
        pending = false;
        auto run = fire;
        run();
    }
};

class HandTimer final : public app::SaveTimer {
public:
    explicit HandTimer(std::shared_ptr<HandTimerState> state) : _state(std::move(state)) {}
    void start(int ms, std::function<void()> fire) override {
        _state->ms = ms;
        _state->pending = true;
        ++_state->starts;
        _state->fire = std::move(fire);
    }
    void cancel() override { _state->pending = false; }
    bool pending() const override { return _state->pending; }

private:
    std::shared_ptr<HandTimerState> _state;
};

// Hands out the lined-up answers in order, reading a file's bytes only up to what it was asked
// to read, as the system's picker does; nothing once none are left.
class ScriptedPicker final : public app::PicturePicker {
public:
    QFuture<std::optional<app::PickedPicture>> pick(QWidget*, qint64 readAtMost) override {
        ++asked;
        asksToRead = readAtMost;
        if (files.empty()) return QtFuture::makeReadyFuture(std::optional<app::PickedPicture>());
        auto next = std::move(files.front());
        files.pop_front();
        if (next && next->size > readAtMost) next->bytes.clear();
        return QtFuture::makeReadyFuture(std::move(next));
    }
    // A file of that name holding `size` bytes of a repeating pattern.
    static app::PickedPicture file(QString name, qint64 size, char fill = 'p') {
        QByteArray bytes(size, fill);
        return {std::move(name), bytes, size};
    }
    std::deque<std::optional<app::PickedPicture>> files;
    int asked = 0;
    qint64 asksToRead = -1;
};

// Puts both stand-ins into a scope before the panel is made.
inline void standIns(app::Scope& scope, std::shared_ptr<HandTimerState> timer, std::shared_ptr<ScriptedPicker> picker) {
    scope.overrideWith(app::nameSaveTimerProvider, app::Provider<app::SaveTimerMaker>::with([timer](app::Ref&) {
        return app::SaveTimerMaker([timer] { return std::unique_ptr<app::SaveTimer>(std::make_unique<HandTimer>(timer)); });
    }));
    scope.overrideWith(app::picturePickerProvider, app::Provider<std::shared_ptr<app::PicturePicker>>::with(
                                                       [picker](app::Ref&) { return std::shared_ptr<app::PicturePicker>(picker); }));
}

}  // namespace velka::testing
