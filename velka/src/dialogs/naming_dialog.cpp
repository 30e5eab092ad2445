#include "dialogs/naming_dialog.hpp"

#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/form_body.hpp"
#include "fields/fields.hpp"
#include "theme/theme_colors.hpp"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

namespace velka::app {

QFuture<std::optional<std::string>> showNamingDialog(QWidget* context, NamingDialogSpec spec) {
    QPointer<QLineEdit> field;
    auto shown = showFramedDialog<std::string>(context, [&](DialogHandle<std::string> handle) -> QWidget* {
        const ThemeColors& colors = themeColors();
        auto* body = new FormBody(450 - 2 * DialogFrame::kPadding);
        auto* layout = body->column();
        auto* name = new QLineEdit(spec.name);
        name->setObjectName(QStringLiteral("name"));
        name->setPlaceholderText(spec.placeholder);
        name->setAccessibleName(spec.fieldLabel);
        field = name;
        layout->addWidget(
            fieldBlock({.label = spec.fieldLabel, .child = name, .hint = spec.hint, .first = true}, nullptr, colors));

        auto frame = std::make_shared<QPointer<DialogFrame>>();
        auto save = [frame, handle, name = QPointer<QLineEdit>(name), refusal = spec.refusal] {
            const std::string typed = name ? name->text().toStdString() : std::string();
            const std::string refused = refusal(typed);
            if (!refused.empty()) {
                if (*frame) (*frame)->setError(QString::fromStdString(refused));
                return;
            }
            handle.close(typed);
        };
        QObject::connect(name, &QLineEdit::textEdited, name, [frame] {
            if (*frame) (*frame)->setError({});
        });
        QObject::connect(name, &QLineEdit::returnPressed, name, save);
        auto* saveButton = filledButton(QStringLiteral("Save"), save, nullptr, std::nullopt, colors);
        saveButton->setObjectName(QStringLiteral("nameSave"));
        *frame = saveFormFrame(spec.title, QStringLiteral("What it is called. Drag it in the list to move it."), body,
                               saveButton, [handle] { handle.dismiss(); }, handle.context(), colors);
        return frame->data();
    });
    if (field) field->setFocus(Qt::OtherFocusReason);
    return shown;
}

}  // namespace velka::app
