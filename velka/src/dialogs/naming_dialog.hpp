#pragma once
// The one-field dialog the category and column dialogs share: a name, checked on "Save" (and
// on Enter) by the caller's rule, refused with that rule's sentence on the error line.

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace velka::app {

struct NamingDialogSpec {
    QString title;
    QString fieldLabel;
    QString placeholder;
    // Under the field; none when empty.
    QString hint;
    QString name;
    // The sentence refusing what was typed (untrimmed), or "" when it may be saved.
    std::function<std::string(const std::string& typed)> refusal;
};

// The text as typed when it passed, or nothing when the dialog was closed.
QFuture<std::optional<std::string>> showNamingDialog(QWidget* context, NamingDialogSpec spec);

}  // namespace velka::app
