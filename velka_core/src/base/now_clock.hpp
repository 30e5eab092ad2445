#pragma once
// The one clock the engine reads "now" from: the run loop, the board's door, the stamps of
// new conversations and the pacing of browser playback all see the same time, the one that
// `useNowClock` points at.

#include "base/clock.hpp"

namespace velka {

const Clock& nowClock();

}  // namespace velka
