#pragma once
// The sections of the settings dialog, in their order.

#include <optional>
#include <string_view>

namespace velka::app {

enum class UpdateKind { me, categories, roles, bots, board, tasks, plugins, skills, workflows, scripts, secrets, recordings, machines };

std::string_view nameOf(UpdateKind kind);
std::optional<UpdateKind> updateKindFromName(std::string_view name);

}  // namespace velka::app
