#include "host/picture_picker.hpp"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

#include <stdexcept>

namespace velka::app {

namespace {

class SystemPicturePicker final : public PicturePicker {
public:
    QFuture<std::optional<PickedPicture>> pick(QWidget* context, qint64 readAtMost) override {
        auto promise = std::make_shared<QPromise<std::optional<PickedPicture>>>();
        promise->start();
        auto future = promise->future();
        auto* dialog = new QFileDialog(context ? context->window() : nullptr, QStringLiteral("Choose a picture"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setNameFilter(pictureFilter());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto settled = std::make_shared<bool>(false);
        auto settle = [promise, settled](std::optional<PickedPicture> picked) {
            if (*settled) return;
            *settled = true;
            promise->addResult(std::move(picked));
            promise->finish();
        };
        auto fail = [promise, settled](const QString& name) {
            if (*settled) return;
            *settled = true;
            promise->setException(std::make_exception_ptr(
                std::runtime_error("The file " + name.toStdString() + " could not be read.")));
            promise->finish();
        };
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [settle, fail, readAtMost](const QString& path) {
            QFile file(path);
            PickedPicture picked{.name = QFileInfo(path).fileName(), .bytes = {}, .size = file.size()};
            if (picked.size <= readAtMost) {
                if (!file.open(QIODevice::ReadOnly)) return fail(picked.name);
                picked.bytes = file.readAll();
            }
            settle(std::move(picked));
        });
        // Closed without a file.
        QObject::connect(dialog, &QDialog::finished, dialog, [settle](int) { settle(std::nullopt); });
        dialog->open();
        return future;
    }
};

}  // namespace

QString pictureFilter() { return QStringLiteral("Pictures (*.png *.jpg *.jpeg *.webp *.gif)"); }

std::shared_ptr<PicturePicker> systemPicturePicker() { return std::make_shared<SystemPicturePicker>(); }

}  // namespace velka::app
