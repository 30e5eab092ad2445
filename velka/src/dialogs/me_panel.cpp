#include "dialogs/me_panel.hpp"

#include "base/failure.hpp"
#include "components/layouts.hpp"
#include "components/you_avatar.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "fields/fields.hpp"
#include "state/future_coroutine.hpp"
#include "theme/theme_colors.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace velka::app {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

class QtSaveTimer final : public SaveTimer {
public:
    QtSaveTimer() { _timer.setSingleShot(true); }
    void start(int ms, std::function<void()> fire) override {
        _timer.disconnect();
        QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(fire));
        _timer.start(ms);
    }
    void cancel() override { _timer.stop(); }
    bool pending() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

bool photoInUse(const Me& me) { return me.avatar == "photo" && !me.photo.empty(); }

const QString kKeptNote = QStringLiteral(
    "A photo is kept beside the board, in its own folder, and never leaves the machine holding it. Remove it to "
    "go back to the plain tile.");

// Saves one record after the saves begun before it, so the board hears them in order.
QFuture<void> runSave(QPointer<MePanel> panel, QFuture<void> before,
                      std::function<std::optional<QFuture<void>>(Me, std::string)> send, Me record, Me previous,
                      std::function<void(const Me&, const Me&, std::optional<QString>)> ended) {
    try {
        QFuture<void> earlier = before;
        co_await earlier;
    } catch (...) {
        // That save's own failure was told when it ended.
    }
    std::exception_ptr failure;
    try {
        // Nothing is sent without a board, and nothing failed.
        if (auto sending = send ? send(record, previous.photo) : std::nullopt) {
            QFuture<void> saving = *sending;
            co_await saving;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!panel) co_return;
    ended(record, previous,
          failure ? std::optional<QString>(QString::fromStdString(failureSentence(failure))) : std::nullopt);
}

}  // namespace

std::unique_ptr<SaveTimer> qtSaveTimer() { return std::make_unique<QtSaveTimer>(); }

QString pictureType(const QString& fileName) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    const QString extension = fileName.mid(dot + 1).toLower();
    if (extension == QStringLiteral("png")) return QStringLiteral("image/png");
    if (extension == QStringLiteral("jpg") || extension == QStringLiteral("jpeg")) return QStringLiteral("image/jpeg");
    if (extension == QStringLiteral("webp")) return QStringLiteral("image/webp");
    if (extension == QStringLiteral("gif")) return QStringLiteral("image/gif");
    return {};
}

std::optional<QString> pictureRefusal(const PickedPicture& picked, qint64 photoBytes) {
    if (pictureType(picked.name).isEmpty())
        return QStringLiteral("That is not a picture the board can draw \u2014 PNG, JPEG, WebP or GIF.");
    // The board keeps photos up to its own limit, exactly that size included.
    if (picked.size > photoBytes)
        return QStringLiteral("That picture is %1MB; %2MB is the limit.")
            .arg(std::llround(double(picked.size) / kMiB))
            .arg(std::llround(double(photoBytes) / kMiB));
    return std::nullopt;
}

std::string photoDataUrl(const QString& type, const QByteArray& bytes) {
    return "data:" + type.toStdString() + ";base64," + bytes.toBase64().toStdString();
}

// ---- the avatar tile ----

AvatarTile::AvatarTile(const Me& me, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("meAvatar"));
    setFixedSize(36, 36);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    _avatar = new YouAvatar(me.avatar, me.photo, 36, this);
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setGeometry(0, 0, 36, 36);
    setPerson(me);
}

void AvatarTile::setPerson(const Me& me) {
    _avatar->setPerson(me.avatar, me.photo);
    const QString tip = photoInUse(me) ? QStringLiteral("Change photo") : QStringLiteral("Upload a photo");
    setToolTip(tip);
    setAccessibleName(tip);
}

void AvatarTile::paintEvent(QPaintEvent*) {
    // The avatar paints itself; the tile is only where it can be pressed.
}

// ---- the panel ----

MePanel::MePanel(MeOperations operations, Me me, Changed onChanged, QWidget* parent)
    : QWidget(parent), _operations(std::move(operations)), _onChanged(std::move(onChanged)), _given(me), _now(me),
      _timer(_operations.saveTimer ? _operations.saveTimer() : qtSaveTimer()), _saving(QtFuture::makeReadyFuture()) {
    setObjectName(QStringLiteral("mePanel"));
    const ThemeColors& colors = themeColors();
    auto* column = columnIn(this);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    _name = dialogLine(QStringLiteral("e.g. Andy"), false);
    _name->setObjectName(QStringLiteral("meName"));
    _name->setAccessibleName(QStringLiteral("Your name"));
    _name->setText(QString::fromStdString(me.name));
    row->addWidget(fieldBlock({.label = QStringLiteral("Your name"), .child = _name, .first = true}, nullptr, colors), 1,
                   Qt::AlignTop);

    auto* avatarRow = new QWidget;
    auto* avatars = rowIn(avatarRow, 9);
    _tile = new AvatarTile(me);
    _pick = outlinedButton(QStringLiteral("Upload"), [this] { pickPhoto(); }, nullptr, colors);
    _pick->setObjectName(QStringLiteral("mePick"));
    _remove = outlinedButton(QStringLiteral("Remove"), [this] { removePhoto(); }, nullptr, colors);
    _remove->setObjectName(QStringLiteral("meRemove"));
    avatars->addWidget(_tile);
    avatars->addWidget(_pick);
    avatars->addWidget(_remove);
    row->addWidget(fieldBlock({.label = QStringLiteral("Your avatar"), .child = avatarRow, .first = true}, nullptr, colors),
                   0, Qt::AlignTop);
    column->addLayout(row);
    column->addSpacing(10);
    _message = hint(kKeptNote, std::nullopt, nullptr, colors);
    _message->setObjectName(QStringLiteral("meMessage"));
    _message->setWordWrap(true);
    column->addWidget(_message);

    connect(_name, &QLineEdit::textEdited, this, [this] { edited(); });
    // Enter and the field losing the keys both save at once.
    connect(_name, &QLineEdit::editingFinished, this, [this] { saveName(); });
    connect(_tile, &QAbstractButton::clicked, this, [this] { pickPhoto(); });
    redraw();
}

MePanel::~MePanel() {
    // A panel that goes drops its pending save; the field losing the keys as it goes saves nothing.
    disconnect(_name, nullptr, this, nullptr);
    _timer->cancel();
}

void MePanel::keep(Subscription watch) { _watches.push_back(std::move(watch)); }

void MePanel::setMe(Me me) {
    const QString typed = trimmedText(_name->text());
    if (me.name != _given.name && QString::fromStdString(me.name) != typed) _name->setText(QString::fromStdString(me.name));
    if (me != _given) _now = me;
    _given = std::move(me);
    redraw();
}

void MePanel::edited() {
    showError({});
    _timer->cancel();
    const QString typed = trimmedText(_name->text());
    if (typed.isEmpty() || typed.toStdString() == _now.name) return;
    QPointer<MePanel> self = this;
    _timer->start(kNameSaveAfterMs, [self] {
        if (self) self->saveName();
    });
}

void MePanel::saveName() {
    _timer->cancel();
    const std::string typed = trimmedText(_name->text()).toStdString();
    // An empty name is never saved.
    if (typed.empty() || typed == _now.name) return;
    save(_now.copyWith({.name = typed}));
}

void MePanel::pickPhoto() {
    const auto picker = _operations.picker;
    if (!picker) return;
    QPointer<MePanel> self = this;
    // Only what the board could keep is read: a larger file is refused by its size alone.
    picker->pick(this, _operations.photoBytes)
        .then(this,
              [self](const std::optional<PickedPicture>& picture) {
                  if (self && picture) self->picked(*picture);
              })
        .onFailed(this, [self](const std::exception& failure) {
            if (self) self->showError(QString::fromStdString(withoutKind(failure.what())));
        });
}

void MePanel::picked(const PickedPicture& picture) {
    if (const auto refusal = pictureRefusal(picture, _operations.photoBytes)) {
        showError(*refusal);
        return;
    }
    showError({});
    save(_now.copyWith({.avatar = std::string("photo"), .photo = photoDataUrl(pictureType(picture.name), picture.bytes)}));
}

void MePanel::removePhoto() { save(_now.copyWith({.avatar = std::string(), .photo = std::string()})); }

void MePanel::save(Me record) {
    const Me previous = _now;
    _now = record;
    redraw();
    QPointer<MePanel> self = this;
    _saving = runSave(self, _saving, _operations.save, std::move(record), previous,
                      [self](const Me& saved, const Me& before, std::optional<QString> failure) {
                          if (self) self->saveEnded(saved, before, std::move(failure));
                      });
}

void MePanel::saveEnded(const Me& record, const Me& before, std::optional<QString> failure) {
    if (!failure) {
        if (_onChanged) _onChanged(record);
        return;
    }
    // A save the board did not take is told, and the panel shows what the board still holds,
    // so the same name or photo can be tried again.
    showError(*failure);
    if (_now == record) {
        _now = before;
        redraw();
    }
}

void MePanel::showError(QString error) {
    _error = std::move(error);
    redraw();
}

void MePanel::redraw() {
    const ThemeColors& colors = themeColors();
    const bool inUse = photoInUse(_now);
    _tile->setPerson(_now);
    _pick->setText(inUse ? QStringLiteral("Change") : QStringLiteral("Upload"));
    _pick->setAccessibleName(_pick->text());
    _remove->setVisible(inUse);
    const QColor tone = _error.isEmpty() ? colors.muted : colors.danger;
    _message->setText(_error.isEmpty() ? kKeptNote : _error);
    _message->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(sheetColor(tone)));
}

// ---- the dialog ----

QFuture<std::optional<Me>> showMePanel(QWidget* context, MeOperations operations, std::optional<Me> me) {
    auto last = std::make_shared<std::optional<Me>>();
    QPointer<MePanel> panel;
    auto shown = showFramedDialog<Me>(context, [&](DialogHandle<Me> handle) -> QWidget* {
        const ThemeColors& colors = themeColors();
        const Me first = me ? *me : (operations.current ? operations.current() : std::nullopt).value_or(Me{});
        const auto follow = operations.follow;
        panel = new MePanel(std::move(operations), first, [last](const Me& saved) { *last = saved; });
        if (!me && follow) {
            QPointer<MePanel> following = panel;
            panel->keep(follow(panel, [following](std::optional<Me> now) {
                if (following && now) following->setMe(std::move(*now));
            }));
        }
        // Closing waits for the saves under way, the typed name's included, so it gives the
        // record the board was last sent.
        // A save the board is slow to take shows on the button, so the wait is not a silent one.
        auto button = std::make_shared<QPointer<QPushButton>>();
        auto finish = [handle, last, button, closing = QPointer<MePanel>(panel)] {
            if (!closing) return handle.dismiss();
            closing->saveName();
            QFuture<void> saving = closing->saving();
            if (!saving.isFinished() && *button) {
                (*button)->setText(QStringLiteral("Saving…"));
                (*button)->setAccessibleName((*button)->text());
                (*button)->setEnabled(false);
            }
            saving.then(handle.context(), [handle, last](QFuture<void>) {
                if (!handle.open()) return;
                if (*last) handle.close(**last);
                else handle.dismiss();
            });
        };
        auto* close = outlinedButton(QStringLiteral("Close"), finish, nullptr, colors);
        close->setObjectName(QStringLiteral("meClose"));
        *button = close;
        return new DialogFrame({.title = QStringLiteral("Me"),
                                .subtitle = QStringLiteral("Your name, and how you appear in the conversation."),
                                .body = panel,
                                .actions = {close},
                                .width = 450,
                                .onClose = finish,
                                .scrollable = true},
                               handle.context());
    });
    if (panel) panel->nameField().setFocus(Qt::OtherFocusReason);
    return shown;
}

// ---- the settings section ----

MeForm::MeForm(MeOperations operations, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const Me first = (operations.current ? operations.current() : std::nullopt).value_or(Me{});
    const auto follow = operations.follow;
    _panel = new MePanel(std::move(operations), first);
    layout->addWidget(_panel);
    // The section is as tall as the settings body; the panel keeps its own height at the top.
    layout->addStretch(1);
    if (!follow) return;
    QPointer<MePanel> following = _panel;
    _panel->keep(follow(_panel, [following](std::optional<Me> now) {
        if (following) following->setMe(now.value_or(Me{}));
    }));
}

}  // namespace velka::app
