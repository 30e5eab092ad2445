/*
 * Keeps one entry for each client session and works out the list of joined machines from those
 * entries on each call. A session's pointer serves only as its identity: it is compared and never
 * followed, so leave has to be given the same pointer as enter.
 */
#include "requests/present_sessions.hpp"

#include <algorithm>
#include <utility>

namespace velka {

Json ConnectedMachine::toJson() const {
    return Json{{"id", id}, {"name", name}, {"platform", platform}, {"address", address}};
}

void PresentSessions::enter(const void* session, ConnectedMachine machine) {
    auto mine = std::find_if(_present.begin(), _present.end(), [session](const Present& p) { return p.session == session; });
    if (mine != _present.end()) mine->machine = std::move(machine);
    else _present.push_back(Present{.session = session, .machine = std::move(machine)});
}

void PresentSessions::leave(const void* session) {
    std::erase_if(_present, [session](const Present& p) { return p.session == session; });
}

std::vector<ConnectedMachine> PresentSessions::machines() const {
    std::vector<ConnectedMachine> out;
    for (const auto& entry : _present) {
        auto same = std::find_if(out.begin(), out.end(),
                                 [&entry](const ConnectedMachine& m) { return m.id == entry.machine.id; });
        // Sessions with machine ids a, b, a give two machines: a first, with the third session's
        // content, then b.
        if (same == out.end()) out.push_back(entry.machine);
        else *same = entry.machine;
    }
    return out;
}

}  // namespace velka
