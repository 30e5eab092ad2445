#pragma once
// The server picker: the first step of adding a plug-in. It lists the board's templates,
// searches them as the person types, and closes with the one chosen; it sends nothing.

#include "model/types.hpp"

#include <QFuture>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace velka::app {

// The chosen template, or nothing when the picker was closed without a choice.
QFuture<std::optional<TemplateDefinition>> showServerPicker(QWidget* context, std::vector<TemplateDefinition> templates);

// The templates whose name, description, id and search words, joined, hold every word of the
// search (whatever its case), in the board's order; every template for a search of blanks.
std::vector<TemplateDefinition> pickerMatches(const std::vector<TemplateDefinition>& templates, const std::string& search);

}  // namespace velka::app
