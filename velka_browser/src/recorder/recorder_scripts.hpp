#pragma once
// The scripts the recorder runs inside a page, kept as JavaScript text. The page script is
// added to every new document of a recorded tab and run once in the current one; it offers
// the page sketch as `__velkaSketch` and reports actions through the binding below.

#include <string>

namespace velka::browser {

// The binding the page script calls with the JSON text of one raw event.
inline constexpr const char* kRecordedBinding = "__velkaRecorded";

// The helpers both scripts share: clean text, generated names, CSS escaping and quoting.
const std::string& pageNamingScript();
// The page sketch's functions (`sketchOf`, `handleFor`, `widerThan`, `pathWithin`,
// `readsAsAValue`), written to sit inside a function body after the naming helpers.
const std::string& pageSketchScript();
// The whole recorder page script, one self-running expression; a second run in the same
// document does nothing.
const std::string& recorderPageScript();

}  // namespace velka::browser
