/*
 * Maps the way a start ended to an exit code; folderHeld and failed share 1, so only `ending`
 * tells them apart.
 */
#include "start/start_options.hpp"

namespace velka {

int StartEnd::exitCode() const {
    switch (ending) {
        case StartEnding::done: return 0;
        case StartEnding::folderHeld: return 1;
        case StartEnding::badOptions: return 2;
        case StartEnding::boardNotFound: return 3;
        case StartEnding::refused: return 4;
        case StartEnding::failed: return 1;
    }
    return 1;
}

}  // namespace velka
