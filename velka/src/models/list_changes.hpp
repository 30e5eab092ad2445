#pragma once
// What one update of a list model told its views.

namespace velka::app {

struct ListChanges {
    int removed = 0;
    int inserted = 0;
    int moved = 0;
    int changed = 0;
    // The update was told as a reset: too many moves to tell one by one, or keys that repeat.
    bool reset = false;

    bool operator==(const ListChanges&) const = default;
};

}  // namespace velka::app
