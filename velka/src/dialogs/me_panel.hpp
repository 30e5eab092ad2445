#pragma once
// The person's details: their name and how they appear in the chat (the plain tile or a photo
// they uploaded). There is no Save button: the name is saved shortly after the person stops
// typing, and a photo the moment it is picked or removed. The same panel is the "Me" dialog and
// the settings dialog's "Me" section.

#include "host/picture_picker.hpp"
#include "state/board_state.hpp"
#include "state/scope.hpp"

#include <QAbstractButton>
#include <QFuture>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velka::app {

class YouAvatar;

// The name is saved this long after the last keystroke.
inline constexpr int kNameSaveAfterMs = 600;

// The one-shot wait before a typed name is saved. The running app waits on a QTimer; tests
// fire it themselves.
class SaveTimer {
public:
    virtual ~SaveTimer() = default;
    virtual void start(int ms, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
    virtual bool pending() const = 0;
};
using SaveTimerMaker = std::function<std::unique_ptr<SaveTimer>()>;
// The running app's timer: a single-shot QTimer.
std::unique_ptr<SaveTimer> qtSaveTimer();

// What the panel reads and writes, made by the view that shows it.
struct MeOperations {
    // The board's record now; none while it has not loaded (or without a board).
    std::function<std::optional<Me>()> current;
    // Has `watcher` hear the board's record each time it loads or reloads (none while it has
    // not), for as long as the watch is kept.
    std::function<Subscription(QObject* watcher, std::function<void(std::optional<Me>)> changed)> follow;
    // Sends the record: the photo when it differs from `previousPhoto` (a board refusing it gets
    // the plain tile in the same save), the photo's removal when it went, then the name and
    // avatar, each request after the one before; a failure ends the save. None without a board:
    // nothing is sent.
    std::function<std::optional<QFuture<void>>(Me me, std::string previousPhoto)> save;
    // The largest photo the board keeps, exactly that size included.
    qint64 photoBytes = 0;
    // The file picker asked for a photo; none offers no photo.
    std::shared_ptr<PicturePicker> picker;
    // Makes the name-save timer; none makes the running app's.
    SaveTimerMaker saveTimer;
};

// The picture type of a file by its extension in lower case: "image/png" for png, "image/jpeg"
// for jpg and jpeg, "image/webp", "image/gif"; empty for anything else.
QString pictureType(const QString& fileName);
// Why a picked file cannot be the photo: not a picture the board draws, or larger than the
// `photoBytes` the board keeps (its size in MiB, rounded); none when it can.
std::optional<QString> pictureRefusal(const PickedPicture& picked, qint64 photoBytes);
// "data:", the type, ";base64," and the bytes in standard base64.
std::string photoDataUrl(const QString& type, const QByteArray& bytes);

// A picture the person can press: the avatar tile.
class AvatarTile final : public QAbstractButton {
    Q_OBJECT

public:
    AvatarTile(const Me& me, QWidget* parent = nullptr);
    void setPerson(const Me& me);
    YouAvatar& avatar() { return *_avatar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    YouAvatar* _avatar;
};

class MePanel final : public QWidget {
    Q_OBJECT

public:
    using Changed = std::function<void(const Me&)>;
    MePanel(MeOperations operations, Me me, Changed onChanged = {}, QWidget* parent = nullptr);
    ~MePanel() override;

    // A new record for the panel (the board's record reloaded).
    void setMe(Me me);
    // Keeps a watch for as long as the panel lives.
    void keep(Subscription watch);

    // The record as last given or saved: what the panel shows.
    const Me& now() const { return _now; }
    QString error() const { return _error; }
    // Saves the typed name now, unless it is blank or unchanged.
    void saveName();
    // Completes once every save begun so far is answered.
    QFuture<void> saving() const { return _saving; }
    bool nameSavePending() const { return _timer->pending(); }

    QLineEdit& nameField() { return *_name; }
    AvatarTile& avatarTile() { return *_tile; }
    QPushButton& pickButton() { return *_pick; }
    QPushButton& removeButton() { return *_remove; }
    QLabel& messageLine() { return *_message; }

private:
    void edited();
    void pickPhoto();
    void picked(const PickedPicture& picture);
    void removePhoto();
    void save(Me record);
    void saveEnded(const Me& record, const Me& before, std::optional<QString> failure);
    void showError(QString error);
    void redraw();

    MeOperations _operations;
    Changed _onChanged;
    Me _given;
    Me _now;
    QString _error;
    std::unique_ptr<SaveTimer> _timer;
    QFuture<void> _saving;
    std::vector<Subscription> _watches;
    QLineEdit* _name;
    AvatarTile* _tile;
    QPushButton* _pick;
    QPushButton* _remove;
    QLabel* _message;
};

// The "Me" dialog on `me`, or, when none is given, on the board's record as it loads and
// reloads (an empty record until it has). Gives the last record saved in it when closed with
// "Close" or its close button; nothing when nothing was saved, or on Escape or the barrier.
QFuture<std::optional<Me>> showMePanel(QWidget* context, MeOperations operations, std::optional<Me> me = std::nullopt);

// The settings dialog's "Me" section: the panel on the board's record, redrawn when it
// reloads, on an empty record while it has not loaded.
class MeForm final : public QWidget {
    Q_OBJECT

public:
    explicit MeForm(MeOperations operations, QWidget* parent = nullptr);
    MePanel& panel() { return *_panel; }

private:
    MePanel* _panel;
};

}  // namespace velka::app
