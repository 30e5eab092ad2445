#pragma once
// Choosing one picture file for the person's photo: its name and its bytes. The system's own
// file dialog in the running app; tests give a scripted picker behind the same interface.

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace velka::app {

struct PickedPicture {
    // The file's name as chosen, extension included.
    QString name;
    // The file's bytes; left empty when the file is larger than the picker was asked to read.
    QByteArray bytes;
    // The file's size in bytes.
    qint64 size = 0;
};

class PicturePicker {
public:
    virtual ~PicturePicker() = default;
    // One file, offering only pictures; nothing when none was chosen. A file larger than
    // `readAtMost` is reported by its size without being read, so a huge file never fills memory.
    virtual QFuture<std::optional<PickedPicture>> pick(QWidget* context, qint64 readAtMost) = 0;
};

// The extensions offered: png, jpg, jpeg, webp and gif.
QString pictureFilter();

// Reads the chosen file at `path` off the interface thread: its name and size, and its bytes
// when it holds at most `readAtMost` (never more than that plus one byte is taken from it).
// Only a regular file is read: a named pipe or a device fails with a sentence before a byte
// is read, and the interface thread never waits for one to be opened.
QFuture<std::optional<PickedPicture>> readPictureFile(const QString& path, qint64 readAtMost);

// The system's file dialog over the window of `context`.
std::shared_ptr<PicturePicker> systemPicturePicker();

}  // namespace velka::app
