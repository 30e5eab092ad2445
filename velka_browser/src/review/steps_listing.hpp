#pragma once
// The recording's steps as the model is shown them: one block per step, depth first, with
// what it typed, chose, opened or read, and a mark on every step that happens once per item
// of a repeat. A typed secret is never shown.

#include "formats/recording_format.hpp"

#include <string>

namespace velka::review {

std::string stepsForModel(const Recording& recording);

}  // namespace velka::review
