#pragma once
// The client sessions let in now, in the order they were let in: what tells the board which
// machines are joined. The listener's sessions and the relay tunnel's share one list.

#include "base/json.hpp"

#include <string>
#include <vector>

namespace velka {

// A machine joined to this board now.
struct ConnectedMachine {
    std::string id;
    std::string name;
    std::string platform;
    std::string address;

    Json toJson() const;
    bool operator==(const ConnectedMachine&) const = default;
};

// Changed only on the event loop.
class PresentSessions {
public:
    // Lists the session as `machine`, or, when it is listed already, changes its machine in place.
    void enter(const void* session, ConnectedMachine machine);
    // Takes the session off the list; harmless when it is not on it.
    void leave(const void* session);
    // The machines joined now, one per machine id: an id keeps the place of its first session
    // and the content of its last.
    std::vector<ConnectedMachine> machines() const;

private:
    struct Present {
        const void* session = nullptr;
        ConnectedMachine machine;
    };
    std::vector<Present> _present;
};

}  // namespace velka
