#pragma once
// The secret dialog: asks for the secret values of a form's fields, which go straight to the
// encrypted vault and never into the chat. It sends nothing itself: it closes with the values
// as typed, and its caller sends them.

#include "model/types.hpp"

#include <QFuture>
#include <QString>

#include <optional>
#include <vector>

class QWidget;

namespace velka::app {

// Nothing, opening nothing, without fields. Otherwise each field's name with its text exactly
// as typed (empty optional values included), or nothing when the dialog was closed. `values`,
// the form's known values, only choose each field's help text: every field starts empty.
QFuture<std::optional<TemplateValues>> showSecretDialog(QWidget* context, std::vector<TemplateField> fields,
                                                        const QString& label, TemplateValues values = {});

}  // namespace velka::app
