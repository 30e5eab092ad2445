#pragma once
// The context of one request: which client asks. It travels explicitly down a request's
// chain of awaits, so requests that interleave each see their own.

#include "base/json.hpp"
#include "base/patch.hpp"

#include <optional>
#include <string>

namespace velka {

// Which client asks: the category whose board and conversation it looks at, and its machine.
// None and the empty text read alike.
struct Session {
    std::optional<std::string> boardId;
    std::optional<std::string> machineId;

    // Each key only when its field is set.
    Json toJson() const;
    Session copyWith(Patch<std::string> boardId = {}, Patch<std::string> machineId = {}) const;
    bool operator==(const Session&) const = default;
};

}  // namespace velka
