#pragma once
// The fixed instruction texts of the questions put to the model, one per question, each kept
// as text in a source file of its own.

#include <string>

namespace velka::review {

const std::string& siftInstruction();
const std::string& callingInstruction();
const std::string& loopInstruction();
const std::string& splitInstruction();
const std::string& extractInstruction();
const std::string& paramsInstruction();

// Sections two instructions share word for word: how a value is recognised by a pattern, and
// writing about the kind of thing rather than the one on screen.
const std::string& patternSections();
const std::string& kindOfThingSection();

}  // namespace velka::review
