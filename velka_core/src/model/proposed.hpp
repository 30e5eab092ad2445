#pragma once
// Where follow-up work lands: which bot takes each proposed task and the column it starts in.

#include "model/types.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velka {

// One follow-up task a run proposed.
struct Proposed {
    std::string title;
    std::string body;
    // A bot's id or name as the model wrote it, or empty.
    std::string assignTo;
    bool testingRequired = false;
    bool operator==(const Proposed&) const = default;
};

struct PlanOptions {
    // Every bot of the board.
    std::vector<Bot> bots;
    // The bot whose run proposed the tasks; it takes those assigned to no one.
    std::optional<Bot> fallback;
    // The column for a task whose owner has no start column.
    std::string column;
    // At most this many tasks are planned.
    int limit = 15;
};

// One task to file.
struct Planned {
    std::string title;
    std::string body;
    std::optional<std::string> botId;
    std::string columnId;
    bool testingRequired = false;
    bool operator==(const Planned&) const = default;
};

// The proposals to file, in their order: blank ones dropped, at most `limit`, each with its
// owner (by id, then by name, not case-sensitive) and that owner's start column.
std::vector<Planned> planProposed(const std::vector<Proposed>& proposals, const PlanOptions& options);

// The column a task filed for `owner` (nullptr for none) goes to: the owner's start column,
// unless the task was meant for the board's first column, which it keeps.
std::string columnForOwner(const Bot* owner, std::string_view column, std::string_view firstColumn);

}  // namespace velka
