/*
 * Turns a list of needed settings into a form with one input line per setting and hands back what
 * was typed, keyed by setting name. The collecting function reads the live fields each time it is
 * asked, and both the state of the Save button and the returned values come from it, so the two
 * cannot disagree. Handlers share one heap-held list of fields, which is filled while the form is
 * being built. The JSON functions carry the request in and out.
 */
#include "dialogs/credentials_dialog.hpp"

#include "components/layouts.hpp"
#include "dialogs/dialog_buttons.hpp"
#include "dialogs/dialog_frame.hpp"
#include "dialogs/dialog_inputs.hpp"
#include "fields/fields.hpp"
#include "theme/theme_colors.hpp"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace velka::app {

NeededCredential NeededCredential::fromJson(const Json& json) {
    return {.name = textOr(json, "name"), .label = textOr(json, "label"), .secret = isTrue(json, "secret")};
}

Json NeededCredential::toJson() const {
    return {{"name", name}, {"label", label}, {"secret", secret}};
}

CredentialTarget CredentialTarget::fromJson(const Json& json) {
    CredentialTarget target{.name = textOr(json, "name")};
    // Items that are not objects are skipped, so `needed` can be shorter than the list received.
    for (const Json& item : listOr(json, "needed"))
        if (item.is_object()) target.needed.push_back(NeededCredential::fromJson(item));
    return target;
}

Json CredentialTarget::toJson() const {
    Json json = Json::object();
    json["name"] = name;
    Json list = Json::array();
    for (const auto& setting : needed) list.push_back(setting.toJson());
    json["needed"] = std::move(list);
    return json;
}

QString credentialsSubtitle(std::size_t count) {
    // Only a count of 1 takes the singular; 3 gives "3 settings are".
    const QString counted = count == 1 ? QStringLiteral("One setting is")
                                       : QString::number(count) + QStringLiteral(" settings are");
    return counted + QStringLiteral(" needed before this can run. They are encrypted in the credentials file and never "
                                    "sent to a model.");
}

QFuture<std::optional<CredentialValues>> showCredentialsDialog(QWidget* context, CredentialTarget target) {
    // The finished future holds nothing, just as a closed dialog does, so a caller cannot tell the
    // two apart.
    if (target.needed.empty()) return QtFuture::makeReadyFuture(std::optional<CredentialValues>());
    // The builder borrows `target` by reference, so it must run during this call. The handlers
    // made inside run later and therefore capture copies.
    return showFramedDialogTyping<CredentialValues>(context, [&](DialogHandle<CredentialValues> handle,
                                                                 QPointer<QWidget>& first) -> QWidget* {
        const ThemeColors& colors = themeColors();
        auto* body = new QWidget;
        auto* column = columnIn(body);
        // Shared because the handlers are created before the loop adds any field; a plain copy of
        // the vector would stay empty in them.
        auto fields = std::make_shared<std::vector<std::pair<std::string, QPointer<QLineEdit>>>>();
        auto filled = [fields] {
            CredentialValues values;
            for (const auto& [name, field] : *fields) {
                const QString text = field ? trimmedText(field->text()) : QString();
                // A blank setting is left out, so one filled setting of several can be saved.
                if (!text.isEmpty()) values[name] = text.toStdString();
            }
            return values;
        };
        auto save = [filled, handle] {
            CredentialValues values = filled();
            // Return in a field gets here even while the button is disabled, so emptiness is
            // checked again.
            if (values.empty()) return;
            handle.close(std::move(values));
        };
        auto* saveButton = filledButton(QStringLiteral("Save"), save, nullptr, std::nullopt, colors);
        saveButton->setObjectName(QStringLiteral("credentialsSave"));
        QPointer<QPushButton> saving(saveButton);
        auto follow = [saving, filled] {
            if (saving) saving->setEnabled(!filled().empty());
        };
        for (std::size_t i = 0; i < target.needed.size(); ++i) {
            const NeededCredential& setting = target.needed[i];
            QLineEdit* field = dialogLine(QString(), setting.secret, body);
            field->setObjectName(QString::fromStdString(setting.name));
            field->setAccessibleName(QString::fromStdString(setting.label));
            // This call replaces the whole set of hints, so a masked field keeps the ones it
            // already has.
            if (!setting.secret) field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
            QObject::connect(field, &QLineEdit::textChanged, field, [follow] { follow(); });
            QObject::connect(field, &QLineEdit::returnPressed, field, [save] { save(); });
            fields->push_back({setting.name, field});
            if (i == 0) first = field;
            column->addWidget(fieldBlock({.label = QString::fromStdString(setting.label),
                                          .child = field,
                                          .hint = QString::fromStdString(setting.name),
                                          .first = i == 0},
                                         body, colors));
        }
        // No text has changed yet, so the button's first state is set by hand: disabled while all
        // fields are blank.
        follow();
        return saveFormFrame(QStringLiteral("Connect ") + QString::fromStdString(target.name), credentialsSubtitle(target.needed.size()), body, saveButton,
                             [handle] { handle.dismiss(); }, handle.context(), colors);
    });
}

}  // namespace velka::app
