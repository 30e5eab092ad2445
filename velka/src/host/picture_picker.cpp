/*
 * Turns a picture's path, picked in a dialog or given by the caller, into a future of its name,
 * bytes and size. Both ways start a promise, hand out its future and leave the reading to one pool
 * job, which settles the promise. A dialog closed without a choice settles it with no picture and
 * starts no job.
 */
#include "host/picture_picker.hpp"

#include "host/host_posix.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#include <stdexcept>

namespace velka::app {

namespace {

using Promise = QPromise<std::optional<PickedPicture>>;

// Settles `promise` with what the file at `path` holds; on a thread of the pool, so that a
// slow disk never holds the interface either.
void readInto(std::shared_ptr<Promise> promise, const QString& path, qint64 readAtMost) {
    // The job holds its own copies, so it may outlive the caller and the dialog.
    QThreadPool::globalInstance()->start([promise, path, readAtMost] {
        const QString name = QFileInfo(path).fileName();
        const auto file = host_posix::readChosenFile(path.toStdString(), readAtMost);
        using Kind = host_posix::ChosenFile::Kind;
        switch (file.kind) {
        case Kind::read:
        case Kind::tooLarge:
            // Too large is a result, not a failure: with a limit of 1000, a file of 5000 bytes
            // gives empty bytes and size 5000. The caller tells it from an empty file by the size.
            promise->addResult(PickedPicture{.name = name, .bytes = QByteArray::fromStdString(file.bytes), .size = file.size});
            break;
        case Kind::notAFile:
            promise->setException(std::make_exception_ptr(std::runtime_error(
                "The file " + name.toStdString() + " is not a regular file, so it was not read.")));
            break;
        case Kind::unreadable:
            promise->setException(std::make_exception_ptr(
                std::runtime_error("The file " + name.toStdString() + " could not be read.")));
            break;
        }
        // Needed after an exception too: a promise destroyed unfinished would cancel its future.
        promise->finish();
    });
}

class SystemPicturePicker final : public PicturePicker {
public:
    QFuture<std::optional<PickedPicture>> pick(QWidget* context, qint64 readAtMost) override {
        auto promise = std::make_shared<Promise>();
        promise->start();
        auto future = promise->future();
        auto* dialog = new QFileDialog(context ? context->window() : nullptr, QStringLiteral("Choose a picture"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setNameFilter(pictureFilter());
        // The dialog may have no parent, so closing is what frees it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // A chosen file settles the picker once read; closing without one settles it at once.
        auto chosen = std::make_shared<bool>(false);
        // Whichever handler runs first raises the shared flag and the other returns, so the
        // promise is settled once.
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise, chosen, readAtMost](const QString& path) {
            if (*chosen) return;
            *chosen = true;
            readInto(promise, path, readAtMost);
        });
        QObject::connect(dialog, &QDialog::finished, dialog, [promise, chosen](int) {
            if (*chosen) return;
            *chosen = true;
            promise->addResult(std::nullopt);
            promise->finish();
        });
        // Returns at once; the handlers settle the future later.
        dialog->open();
        return future;
    }
};

}  // namespace

QFuture<std::optional<PickedPicture>> readPictureFile(const QString& path, qint64 readAtMost) {
    auto promise = std::make_shared<Promise>();
    promise->start();
    auto future = promise->future();
    // The future was taken first, because the pointer is given away here.
    readInto(std::move(promise), path, readAtMost);
    return future;
}

QString pictureFilter() { return QStringLiteral("Pictures (*.png *.jpg *.jpeg *.webp *.gif)"); }

std::shared_ptr<PicturePicker> systemPicturePicker() { return std::make_shared<SystemPicturePicker>(); }

}  // namespace velka::app
