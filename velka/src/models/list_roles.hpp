#pragma once
// The item roles every list model of the application answers beside its own.

#include <QString>
#include <Qt>

#include <string_view>

namespace velka::app {

enum ListRole : int {
    // The record's key: a task's, bot's or message's id.
    IdRole = Qt::UserRole + 1,
    // Where a model's own roles begin.
    FirstOwnRole = Qt::UserRole + 32,
};

inline QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace velka::app
