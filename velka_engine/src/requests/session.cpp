/*
 * Writes a request's session as JSON, where a set but empty text still gets its key, and makes
 * patched copies of it.
 */
#include "requests/session.hpp"

namespace velka {

Json Session::toJson() const {
    Json out = Json::object();
    if (boardId) out["boardId"] = *boardId;
    if (machineId) out["machineId"] = *machineId;
    return out;
}

Session Session::copyWith(Patch<std::string> nextBoardId, Patch<std::string> nextMachineId) const {
    return Session{.boardId = nextBoardId.apply(boardId), .machineId = nextMachineId.apply(machineId)};
}

}  // namespace velka
