/*
 * Turns proposed follow-up tasks into planned ones by trimming their text, finding an owner and
 * choosing a column. Owner names are compared in lower case, so the planner lowers the wanted name
 * before the lookup. The order of the proposals is kept.
 */
#include "model/proposed.hpp"

#include "base/text.hpp"

namespace velka {

namespace {

// The bot a proposal names: by id first, then by name; none when neither matches.
const Bot* ownerNamed(const std::vector<Bot>& bots, const std::string& wanted) {
    // Ids get a full pass before names, so an id match on a later bot beats a name match on an
    // earlier one.
    for (const Bot& bot : bots) {
        if (lowerUnicode(bot.id) == wanted) return &bot;
    }
    for (const Bot& bot : bots) {
        if (lowerUnicode(bot.name) == wanted) return &bot;
    }
    return nullptr;
}

}  // namespace

std::vector<Planned> planProposed(const std::vector<Proposed>& proposals, const PlanOptions& options) {
    std::vector<Planned> planned;
    // A negative limit becomes 0 here; cast directly, it would wrap to a huge count. Skipped blank
    // proposals do not use up the limit.
    const std::size_t limit = options.limit > 0 ? static_cast<std::size_t>(options.limit) : 0;
    for (const Proposed& proposal : proposals) {
        if (planned.size() >= limit) break;
        std::string title = trimJs(proposal.title);
        std::string body = trimJs(proposal.body);
        if (title.empty() || body.empty()) continue;

        const std::string wanted = lowerUnicode(trimJs(proposal.assignTo));
        // The fallback bot steps in when no one was named. A name that matches no bot leaves the
        // task without an owner and in the default column.
        const Bot* owner = wanted.empty() ? (options.fallback ? &*options.fallback : nullptr)
                                          : ownerNamed(options.bots, wanted);
        const bool ownColumn = owner && !owner->startColumnId.empty();
        planned.push_back({
            .title = std::move(title),
            .body = std::move(body),
            .botId = owner ? std::optional<std::string>(owner->id) : std::nullopt,
            .columnId = ownColumn ? owner->startColumnId : options.column,
            .testingRequired = proposal.testingRequired,
        });
    }
    return planned;
}

std::string columnForOwner(const Bot* owner, std::string_view column, std::string_view firstColumn) {
    if (!owner || owner->startColumnId.empty() || column == firstColumn) return std::string(column);
    return owner->startColumnId;
}

}  // namespace velka
