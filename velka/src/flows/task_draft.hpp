#pragma once
// The fields of a task that does not exist yet: what the task dialog closes with and what
// `BoardFlows::createTask` files, one record for both so that a field added to one cannot be
// left out of the other.

#include "model/recurrence.hpp"
#include "model/types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velka::app {

struct TaskDraft {
    std::string title;
    std::optional<std::string> botId;
    std::string columnId;
    // Empty: the first category.
    std::string categoryId;
    // Empty: a sentence saying whom the task is for.
    std::string body;
    bool testingRequired = true;
    // Credential name to value, in the order the names first appear; the names, in order, are
    // the task's secret names.
    SecretValues secrets;
    Recurrence recurrence = defaultRecurrence();
    Dependency dependency;
    // One comment each, trimmed; blank ones are left out.
    std::vector<std::string> comments;
    // Each empty one means none.
    std::string model;
    std::string machineId;
    std::string watch;
    bool operator==(const TaskDraft&) const = default;
};

}  // namespace velka::app
